#include "streamdeck/ESDHostLink.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/core/demangle.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "uses/VX.JSON.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

namespace {

constexpr char kUserAgent[] = "Lyrabell.ESD.Plugin";
constexpr auto kConnectTimeout = std::chrono::seconds(30);
// Bounds the opening and the closing handshake; the host is local.
constexpr auto kHandshakeTimeout = std::chrono::seconds(30);
// A drained outbox that held more frames than this frees its bookkeeping.
constexpr std::size_t kOutboxShrinkFrames = 64;
// Bytes of received frames that may wait for the delegate; past them reading waits.
constexpr std::size_t kInboxLimit = 4 * 1024 * 1024;

template <class E>
std::string TypeName(const E& error) {
  return boost::core::demangle(typeid(error).name());
}

// Only errors need it: demangling at start would cost page faults for nothing.
const std::string& SystemErrorName() {
  static const std::string name = boost::core::demangle(typeid(boost::system::system_error).name());
  return name;
}

}  // namespace

// RFC 6455 client over Boost.Beast. The opening handshake runs on the calling
// thread; afterwards one I/O thread runs every read, write, pong and close, so
// the stream is only ever touched from one thread at a time. Callers on other
// threads queue whole frames under the write lock; Beast keeps its own pong and
// close frames from cutting into a frame being written.
//
// Whatever has arrived is read before the next frame is handled, so that the end of
// the link is seen at once: frames received before it but not yet handled are dropped,
// since nothing they ask for could be shown any more.
//
// The outbox is bounded in bytes: a host that stops reading ends the link
// rather than letting frames pile up. A frame queued under a key replaces the
// unsent frame of the same key where it stands, so a state the host has not
// been sent yet is sent once, in its newest form.
class TESDHostLink::TImpl {
 public:
  TImpl(THandlers handlers, std::size_t outboxLimit)
      : FHandlers(std::move(handlers)), FStream(FIo), FOutboxLimit(outboxLimit) {}

  ~TImpl() {
    {
      std::lock_guard lock(FWriteLock);
      FOpen = false;
      FStopping = true;
    }
    if (FReadingThread.joinable()) {
      // Closing the socket aborts the pending operations, after which the I/O
      // thread runs out of work and ends.
      net::post(FIo, [this] { beast::get_lowest_layer(FStream).close(); });
      FReadingThread.join();
    }
  }

  void Connect(const std::string& host, uint16_t port, const std::string& target) {
    if (std::exchange(FConnectCalled, true)) throw std::logic_error("The link can be opened once");
    auto& tcp = beast::get_lowest_layer(FStream);
    tcp.expires_after(kConnectTimeout);
    error_code ec = RunOperation([&](auto handler) {
      tcp.async_connect(net::ip::tcp::endpoint(net::ip::make_address(host), port),
                        std::move(handler));
    });
    if (ec) throw boost::system::system_error(ec);
    tcp.expires_never();
    // A frame that follows another at once (a dial's strip, then a key's picture) must not
    // wait for the host to acknowledge the one before.
    error_code ignored;
    tcp.socket().set_option(net::ip::tcp::no_delay(true), ignored);

    websocket::stream_base::timeout timeouts =
        websocket::stream_base::timeout::suggested(beast::role_type::client);
    timeouts.handshake_timeout = kHandshakeTimeout;
    FStream.set_option(timeouts);
    // A longer message could not be parsed anyway; refuse it before buffering it.
    FStream.read_message_max(vx::kJSONMaxSize);
    FStream.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set(beast::http::field::user_agent, kUserAgent);
    }));
    FStream.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::ping) FHandlers.OnPing(payload);
    });

    websocket::response_type response;
    response.result(0);  // stays 0 unless an HTTP answer arrives
    const std::string hostField = host + ":" + std::to_string(port);
    ec = RunOperation([&](auto handler) {
      FStream.async_handshake(response, hostField, target, std::move(handler));
    });
    if (response.result_int() != 0) LogAnswer(response);
    if (ec) {
      FHandlers.OnError(SystemErrorName(), ec.message(), "The opening handshake failed");
      Finish();
      return;
    }
    {
      std::lock_guard lock(FWriteLock);
      FOpen = true;
    }
    FHandlers.OnHandshakeDone();
    // Whatever the hook wrote goes out before reception starts.
    RunUntil([this] {
      std::lock_guard lock(FWriteLock);
      return FOutbox.empty() || !FOpen;
    });
    if (!Connected()) return;
    FHandlers.OnUpgrade();
    FIo.restart();
    Read();
    FReadingThread = std::thread([this] { Receive(); });
  }

  bool Connected() const {
    std::lock_guard lock(FWriteLock);
    return FOpen;
  }

  void WriteText(std::string text, std::string key = {}) {
    {
      std::lock_guard lock(FWriteLock);
      if (!FOpen) throw EESDConnectionError("The link to the Stream Deck application is not open");
      if (!key.empty()) {
        const auto queued = FQueuedByKey.find(key);
        // The frame being written is out of reach; a newer one goes behind it.
        if (queued != FQueuedByKey.end() && !(queued->second == FFrontSequence && FWriting)) {
          std::string& frame = FOutbox[queued->second - FFrontSequence].Text;
          if (FOutboxBytes - frame.size() + text.size() <= FOutboxLimit) {
            FOutboxBytes = FOutboxBytes - frame.size() + text.size();
            frame = std::move(text);
            return;
          }
        }
      }
      if (FOutboxBytes + text.size() <= FOutboxLimit) {
        FOutboxBytes += text.size();
        if (!key.empty()) FQueuedByKey.insert_or_assign(key, FFrontSequence + FOutbox.size());
        FOutbox.push_back({std::move(text), std::move(key)});
        FOutboxPeak = std::max(FOutboxPeak, FOutbox.size());
        if (FOutbox.size() == 1) net::post(FIo, [this] { WriteNext(); });
        return;
      }
      FOpen = false;
      FEnding = true;
    }
    const std::string message =
        "The outbound queue would exceed " + std::to_string(FOutboxLimit) + " bytes";
    FHandlers.OnError(TypeName(EESDConnectionError("")), message,
                      "The Stream Deck does not read its messages");
    // Nothing more can reach a host that does not read: drop the connection.
    net::post(FIo, [this] { Finish(); });
    throw EESDConnectionError(message);
  }

 private:
  // Runs the I/O context on the calling thread until the operation completes.
  template <class Initiate>
  error_code RunOperation(Initiate initiate) {
    error_code result;
    bool done = false;
    initiate([&](error_code ec, auto&&...) {
      result = ec;
      done = true;
    });
    RunUntil([&] { return done; });
    return result;
  }

  template <class Condition>
  void RunUntil(Condition condition) {
    FIo.restart();
    while (!condition() && FIo.run_one() != 0) {
    }
  }

  void LogAnswer(const websocket::response_type& response) {
    const unsigned version = response.version();
    FHandlers.OnHandshakeLine(
        "HTTP/" + std::to_string(version / 10) + "." + std::to_string(version % 10) + " " +
        std::to_string(response.result_int()) + " " + std::string(response.reason()));
    for (const auto& field : response) {
      FHandlers.OnHandshakeLine(std::string(field.name_string()) + ": " +
                                std::string(field.value()));
    }
  }

  // I/O thread from here on.

  // The reading thread: every I/O step that is ready runs before the next received frame
  // is handled, so reading keeps ahead of handling and meets the end of the link as soon
  // as it has arrived.
  void Receive() {
    for (;;) {
      if (FInboxBytes < kInboxLimit) FIo.poll();
      if (!FInbox.empty()) {
        HandleNext();
        continue;
      }
      if (FIo.stopped() || FIo.run_one() == 0) return;
    }
  }

  void Read() {
    FStream.async_read(FBuffer, [this](error_code ec, std::size_t) { OnRead(ec); });
  }

  void OnRead(error_code ec) {
    if (ec) {
      // A close frame from the host has been answered by now; our own shutdown
      // and an error already reported need no further line.
      if (ec != websocket::error::closed && !Ending()) {
        FHandlers.OnError(SystemErrorName(), ec.message(), "Reading from the Stream Deck failed");
      }
      Finish();
      return;
    }
    std::string text = beast::buffers_to_string(FBuffer.data());
    FBuffer.consume(FBuffer.size());
    // A closing link reads no further; its close handshake reads on by itself.
    if (Ending()) return;
    FInboxBytes += text.size();
    FInbox.push_back(std::move(text));
    Read();
  }

  void HandleNext() {
    if (Ending()) {
      DropInbox();
      return;
    }
    const std::string text = std::move(FInbox.front());
    FInbox.pop_front();
    FInboxBytes -= text.size();
    try {
      FHandlers.OnMessage(text);
    } catch (const std::exception& error) {
      Fail(TypeName(error), error.what(), websocket::close_code::policy_error);
    } catch (...) {
      Fail("unknown error", "", websocket::close_code::internal_error);
    }
  }

  void DropInbox() {
    std::deque<std::string>().swap(FInbox);
    FInboxBytes = 0;
  }

  // Ends a healthy link after an error of ours: the host gets a close frame.
  void Fail(const std::string& type, const std::string& message, websocket::close_code code) {
    FHandlers.OnError(type, message, "Handling a message from the Stream Deck failed");
    {
      std::lock_guard lock(FWriteLock);
      FOpen = false;
      FEnding = true;
    }
    DropInbox();
    FStream.async_close(code, [this](error_code) { Finish(); });
  }

  void WriteNext() {
    const std::string* text;
    {
      std::lock_guard lock(FWriteLock);
      if (FOutbox.empty() || !FOpen) return;
      // Stays put while written: the deque only grows at the back meanwhile, and a
      // frame being written is never replaced.
      text = &FOutbox.front().Text;
      FWriting = true;
    }
    FStream.text(true);
    FStream.async_write(net::buffer(*text), [this](error_code ec, std::size_t) {
      if (ec) {
        if (!Ending()) {
          FHandlers.OnError(SystemErrorName(), ec.message(), "Writing to the Stream Deck failed");
        }
        Finish();
        return;
      }
      bool more;
      {
        std::lock_guard lock(FWriteLock);
        FWriting = false;
        TOutFrame& sent = FOutbox.front();
        FOutboxBytes -= sent.Text.size();
        if (!sent.Key.empty()) {
          const auto queued = FQueuedByKey.find(sent.Key);
          if (queued != FQueuedByKey.end() && queued->second == FFrontSequence) {
            FQueuedByKey.erase(queued);
          }
        }
        FOutbox.pop_front();
        ++FFrontSequence;
        more = !FOutbox.empty();
        if (!more && FOutboxPeak > kOutboxShrinkFrames) {
          // A burst is over: give its bookkeeping back.
          std::deque<TOutFrame>().swap(FOutbox);
          std::unordered_map<std::string, uint64_t>().swap(FQueuedByKey);
          FOutboxPeak = 0;
        }
      }
      if (more) WriteNext();
    });
  }

  bool Ending() const {
    std::lock_guard lock(FWriteLock);
    return FEnding || FStopping;
  }

  // The link is over: close the socket and report it once.
  void Finish() {
    {
      std::lock_guard lock(FWriteLock);
      FOpen = false;
      FEnding = true;
      if (FFinished) return;
      FFinished = true;
    }
    DropInbox();
    beast::get_lowest_layer(FStream).close();
    FHandlers.OnDisconnected();
  }

  THandlers FHandlers;
  net::io_context FIo;
  websocket::stream<beast::tcp_stream> FStream;
  beast::flat_buffer FBuffer;
  // Frames received and not yet handled; the reading thread's own.
  std::deque<std::string> FInbox;
  std::size_t FInboxBytes = 0;
  std::thread FReadingThread;
  bool FConnectCalled = false;

  struct TOutFrame {
    std::string Text;
    std::string Key;  // empty for a frame that nothing replaces
  };

  mutable std::mutex FWriteLock;  // guards the fields below
  std::deque<TOutFrame> FOutbox;
  std::size_t FOutboxBytes = 0;  // text bytes in FOutbox
  const std::size_t FOutboxLimit;
  // Key of each replaceable frame in FOutbox to its sequence number; the front
  // frame's number is FFrontSequence.
  std::unordered_map<std::string, uint64_t> FQueuedByKey;
  uint64_t FFrontSequence = 0;
  std::size_t FOutboxPeak = 0;  // most frames queued since the outbox last shrank
  bool FWriting = false;        // the front frame is being written
  bool FOpen = false;
  bool FEnding = false;    // an error or a close is under way
  bool FStopping = false;  // the owner is releasing the client
  bool FFinished = false;
};

TESDHostLink::TESDHostLink(THandlers handlers, std::size_t outboxLimit)
    : FImpl(std::make_unique<TImpl>(std::move(handlers), outboxLimit)) {}

TESDHostLink::~TESDHostLink() = default;

void TESDHostLink::Connect(const std::string& host, uint16_t port, const std::string& target) {
  FImpl->Connect(host, port, target);
}

bool TESDHostLink::Connected() const {
  return FImpl->Connected();
}

void TESDHostLink::WriteText(std::string text, std::string key) {
  FImpl->WriteText(std::move(text), std::move(key));
}
