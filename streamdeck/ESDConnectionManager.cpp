#include "streamdeck/ESDConnectionManager.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/core/demangle.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "streamdeck/ESDText.h"
#include "uses/VX.JSONUtils.h"
#include "uses/VX.Log.h"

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
class TESDWebSocketClient {
 public:
  struct THandlers {
    std::function<void(const std::string& line)> OnHandshakeLine;
    std::function<void()> OnHandshakeDone;  // runs before reception starts; may write
    std::function<void()> OnUpgrade;        // reception is about to start
    std::function<void(const std::string& text)> OnMessage;  // I/O thread; may raise
    std::function<void(std::string_view payload)> OnPing;
    std::function<void(const std::string& type, const std::string& message,
                       const std::string& text)>
        OnError;
    std::function<void()> OnDisconnected;
  };

  TESDWebSocketClient(THandlers handlers, std::size_t outboxLimit)
      : FHandlers(std::move(handlers)), FStream(FIo), FOutboxLimit(outboxLimit) {}

  ~TESDWebSocketClient() {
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

  // Raises boost::system::system_error when the TCP connection fails. A failed
  // handshake is reported through OnError and OnDisconnected instead.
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

  // Queues one text frame; with a key, replaces the unsent frame of that key in
  // place instead. Safe from any thread, also from OnMessage. Raises
  // EESDConnectionError when the link is not open, or when the frame would
  // take the outbox past its bound, which ends the link.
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

// ---------------------------------------------------------------------------

namespace {

std::mutex gCurrentLock;
std::condition_variable gCurrentReleased;
TESDConnectionManager* gCurrent = nullptr;
std::atomic<uint64_t> gLinkSerials{0};

std::string_view ImagePrefix(ESDSDKMimeTypes MimeType) {
  switch (MimeType) {
    case kESDSDKMimeType_jpg:
      return kESDSDKImagePrefix_jpg;
    case kESDSDKMimeType_bmp:
      return kESDSDKImagePrefix_bmp;
    case kESDSDKMimeType_svg:
      return kESDSDKImagePrefix_svg;
    default:
      return kESDSDKImagePrefix_png;
  }
}

// True when the JSON writer would copy `text` as it stands and it is valid UTF-8: printable
// ASCII without quote or backslash, as base64 pictures are. Tested a word at a time: a
// picture goes by on every refresh of every key.
bool IsPlainJSONText(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  const auto hasZeroByte = [](uint64_t word) { return ((word - kOnes) & ~word & kHighs) != 0; };
  std::size_t at = 0;
  for (; at + sizeof(uint64_t) <= text.size(); at += sizeof(uint64_t)) {
    uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    const bool control = ((word - 0x20 * kOnes) & ~word & kHighs) != 0;  // a byte below 0x20
    const bool high = (((word + kOnes) | word) & kHighs) != 0;           // a byte above 0x7E
    if (control | high | hasZeroByte(word ^ ('"' * kOnes)) | hasZeroByte(word ^ ('\\' * kOnes))) {
      return false;
    }
  }
  for (; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

// What a later frame replaces while this one waits: the same command for the same key and
// target. Event names and targets hold no NUL.
std::string FrameKey(std::string_view event, const std::string& context, ESDSDKTarget target) {
  std::string key(event);
  key += '\0';
  key += std::to_string(static_cast<int>(target));
  key += '\0';
  key += context;
  return key;
}

vx::TvxJSONValue Command(const char* event) {
  return vx::TvxJSONValue::Object().AddPair(kESDSDKCommonEvent, event);
}

}  // namespace

TESDConnectionManager::TESDConnectionManager(int32_t Port, std::string PluginUUID,
                                             std::string RegisterEvent, std::string Info,
                                             vx::TvxRef<IESDConnectionDelegate> Delegate)
    : FLinkSerial(++gLinkSerials),
      FPort(Port),
      FPluginUUID(std::move(PluginUUID)),
      FRegisterEvent(std::move(RegisterEvent)),
      FInfo(std::move(Info)),
      FWebSocket(CreateWebSocket()),
      FDelegate(std::move(Delegate)) {
  std::lock_guard lock(gCurrentLock);
  gCurrent = this;
}

TESDConnectionManager::~TESDConnectionManager() {
  {
    std::unique_lock lock(gCurrentLock);
    if (gCurrent == this) gCurrent = nullptr;
    gCurrentReleased.wait(lock, [this] { return FHolds == 0; });
  }
  FReleasing = true;
  FWebSocket.reset();
  FDelegate.reset();
}

// The client exists from construction on, so that a command from another
// thread never meets a half-made link: until Run opens it, commands raise.
std::unique_ptr<TESDWebSocketClient> TESDConnectionManager::CreateWebSocket() {
  TESDWebSocketClient::THandlers handlers;
  handlers.OnHandshakeLine = [](const std::string& line) { vx::DebugLog("%s", line.c_str()); };
  handlers.OnHandshakeDone = [this] {
    const std::string registration = vx::WriteJSON(vx::TvxJSONValue::Object()
                                                       .AddPair(kESDSDKCommonEvent, FRegisterEvent)
                                                       .AddPair(kESDSDKRegisterUUID, FPluginUUID));
    FWebSocket->WriteText(vx::ValidUTF8(registration));
    vx::DebugLogLine(registration);
  };
  handlers.OnUpgrade = [this] {
    FLinkOpened = true;
    vx::DebugLog("%s", "Upgrade");
  };
  handlers.OnMessage = [this](const std::string& text) { DispatchFrame(text); };
  handlers.OnPing = [](std::string_view payload) {
    vx::DebugLog("%.*s", static_cast<int>(payload.size()), payload.data());
  };
  handlers.OnError = [](const std::string& type, const std::string& message,
                        const std::string& text) {
    vx::DebugLog("%s : %s - %s", type.c_str(), message.c_str(), text.c_str());
  };
  handlers.OnDisconnected = [this] {
    vx::DebugLog("%s", "Disconnected");
    if (FLinkOpened && !FReleasing && FOnLinkEnded) FOnLinkEnded();
  };
  return std::make_unique<TESDWebSocketClient>(std::move(handlers), kESDOutboxLimit);
}

void TESDConnectionManager::SetOnLinkEnded(std::function<void()> OnLinkEnded) {
  FOnLinkEnded = std::move(OnLinkEnded);
}

bool TESDConnectionManager::Run() {
  try {
    if (FPort <= 0 || FPort > 0xFFFF) {
      throw EESDConnectionError("Port " + std::to_string(FPort) + " is out of range");
    }
    FWebSocket->Connect("127.0.0.1", static_cast<uint16_t>(FPort), "/");
    const bool connected = FWebSocket->Connected();
    vx::DebugLog("%s connection to the Stream Deck", connected ? "Successful" : "Unsuccessful");
    return connected;
  } catch (const std::exception& error) {
    vx::DebugLog("%s : %s", TypeName(error).c_str(), error.what());
    return false;
  }
}

void DispatchESDMessage(std::string_view Text, IESDConnectionDelegate& Delegate) {
  const vx::TvxJSONValue message = vx::ParseJSON(Text);
  if (!message.IsObject()) throw EESDConnectionError("The message is not a JSON object");
  const vx::TvxJSONValue* payload = message.Find(kESDSDKCommonPayload);
  if (payload && !payload->IsObject()) {
    throw EESDConnectionError("The \"payload\" of the message is not a JSON object");
  }
  Delegate.DidReceiveEvent(vx::GetJSONString(message, kESDSDKCommonEvent),
                           vx::GetJSONString(message, kESDSDKCommonContext),
                           vx::GetJSONString(message, kESDSDKCommonAction),
                           vx::GetJSONString(message, kESDSDKCommonDevice), message, payload);
}

void TESDConnectionManager::DispatchFrame(const std::string& text) {
  DispatchESDMessage(text, *FDelegate);
  // Inspector payloads may be large; the log shows their start.
  vx::DebugLogLine(vx::LogExcerpt(text));
}

void TESDConnectionManager::Send(const vx::TvxJSONValue& message, std::string key) {
  // Texts from the network (service and host names, server texts) reach the
  // host here; a host may close a link that carries invalid UTF-8.
  FWebSocket->WriteText(vx::ValidUTF8(vx::WriteJSON(message)), std::move(key));
}

void TESDConnectionManager::SetTitle(const std::string& Title, const std::string& Context,
                                     ESDSDKTarget Target) {
  Send(Command(kESDSDKEventSetTitle)
           .AddPair(kESDSDKCommonContext, Context)
           .AddPair(kESDSDKCommonPayload,
                    vx::TvxJSONValue::Object()
                        .AddPair(kESDSDKPayloadTarget, static_cast<int32_t>(Target))
                        .AddPair(kESDSDKPayloadTitle, Title)),
       FrameKey(kESDSDKEventSetTitle, Context, Target));
}

void TESDConnectionManager::SetImage(std::string_view Image, const std::string& Context,
                                     ESDSDKTarget Target, ESDSDKMimeTypes MimeType) {
  const std::string_view prefix = ImagePrefix(MimeType);
  const bool addPrefix = !Image.empty() && !Image.starts_with(prefix);
  const auto message = [&](std::string value) {
    return Command(kESDSDKEventSetImage)
        .AddPair(kESDSDKCommonContext, Context)
        .AddPair(kESDSDKCommonPayload,
                 vx::TvxJSONValue::Object()
                     .AddPair(kESDSDKPayloadTarget, static_cast<int32_t>(Target))
                     .AddPair(kESDSDKPayloadImage, std::move(value)));
  };
  std::string key = FrameKey(kESDSDKEventSetImage, Context, Target);
  if (!IsPlainJSONText(Image)) {
    std::string value = addPrefix ? std::string(prefix) : std::string();
    value += Image;
    Send(message(std::move(value)), std::move(key));
    return;
  }
  // A picture of every key on each refresh: its text goes into the frame as it stands,
  // between the quotes of an empty picture at the frame's end ("image":""}}).
  const std::string empty = vx::ValidUTF8(vx::WriteJSON(message({})));
  constexpr std::size_t kTail = 3;
  std::string frame;
  frame.reserve(empty.size() + prefix.size() + Image.size());
  frame.append(empty, 0, empty.size() - kTail);
  if (addPrefix) frame += prefix;
  frame += Image;
  frame.append(empty, empty.size() - kTail);
  FWebSocket->WriteText(std::move(frame), std::move(key));
}

void TESDConnectionManager::SetFeedback(const vx::TvxJSONValue& Payload,
                                        const std::string& Context) {
  Send(Command(kESDSDKEventSetFeedback)
           .AddPair(kESDSDKCommonContext, Context)
           .AddPair(kESDSDKCommonPayload, Payload),
       FrameKey(kESDSDKEventSetFeedback, Context, kESDSDKTarget_HardwareAndSoftware));
}

void TESDConnectionManager::ShowAlertForContext(const std::string& Context) {
  Send(Command(kESDSDKEventShowAlert).AddPair(kESDSDKCommonContext, Context));
}

void TESDConnectionManager::ShowOKForContext(const std::string& Context) {
  Send(Command(kESDSDKEventShowOK).AddPair(kESDSDKCommonContext, Context));
}

void TESDConnectionManager::SetSettings(const vx::TvxJSONValue& JSONSettings,
                                        const std::string& Context) {
  vx::TvxJSONValue message = Command(kESDSDKEventSetSettings);
  message.AddPair(kESDSDKCommonContext, Context);
  if (!JSONSettings.IsNull()) message.AddPair(kESDSDKCommonPayload, JSONSettings);
  Send(message);
}

void TESDConnectionManager::SetState(int32_t State, const std::string& Context) {
  Send(Command(kESDSDKEventSetState)
           .AddPair(kESDSDKCommonContext, Context)
           .AddPair(kESDSDKCommonPayload,
                    vx::TvxJSONValue::Object().AddPair(kESDSDKPayloadState, State)));
}

void TESDConnectionManager::SendToPropertyInspector(const std::string& Action,
                                                    const std::string& Context,
                                                    const vx::TvxJSONValue& Payload) {
  vx::TvxJSONValue message = Command(kESDSDKEventSendToPropertyInspector);
  message.AddPair(kESDSDKCommonContext, Context).AddPair(kESDSDKCommonAction, Action);
  if (!Payload.IsNull()) message.AddPair(kESDSDKCommonPayload, Payload);
  Send(message);
}

void TESDConnectionManager::SwitchToProfile(const std::string& DeviceID,
                                            const std::string& ProfileName) {
  if (DeviceID.empty()) return;
  vx::TvxJSONValue message = Command(kESDSDKEventSwitchToProfile);
  message.AddPair(kESDSDKCommonContext, FPluginUUID).AddPair(kESDSDKCommonDevice, DeviceID);
  if (!ProfileName.empty()) {
    message.AddPair(kESDSDKCommonPayload,
                    vx::TvxJSONValue::Object().AddPair(kESDSDKPayloadProfile, ProfileName));
  }
  Send(message);
}

void TESDConnectionManager::LogMessage(const std::string& Message) {
  if (Message.empty()) return;
  Send(Command(kESDSDKEventLogMessage)
           .AddPair(kESDSDKCommonPayload,
                    vx::TvxJSONValue::Object().AddPair(kESDSDKPayloadMessage, Message)));
}

void TESDConnectionManager::SetGlobalSettings(const vx::TvxJSONValue& Settings) {
  vx::TvxJSONValue message = Command(kESDSDKEventSetGlobalSettings);
  message.AddPair(kESDSDKCommonContext, FPluginUUID);
  if (!Settings.IsNull()) message.AddPair(kESDSDKCommonPayload, Settings);
  Send(message);
}

void TESDConnectionManager::RequestSettings(const std::string& Context) {
  Send(Command(kESDSDKEventGetSettings).AddPair(kESDSDKCommonContext, Context));
}

void TESDConnectionManager::RequestGlobalSettings() {
  Send(Command(kESDSDKEventGetGlobalSettings).AddPair(kESDSDKCommonContext, FPluginUUID));
}

// ---------------------------------------------------------------------------

TESDCurrentConnectionManager::TESDCurrentConnectionManager() {
  std::lock_guard lock(gCurrentLock);
  FManager = gCurrent;
  if (FManager) ++FManager->FHolds;
}

TESDCurrentConnectionManager::~TESDCurrentConnectionManager() {
  if (!FManager) return;
  std::lock_guard lock(gCurrentLock);
  if (--FManager->FHolds == 0) gCurrentReleased.notify_all();
}
