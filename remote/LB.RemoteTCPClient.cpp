#include "remote/LB.RemoteTCPClient.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

namespace vx {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using TClock = std::chrono::steady_clock;

namespace {

enum class TWaitResult { Ready, TimedOut, Woken, Aborted, Failed };

// Completion state of one operation. Shared with its handler, so a handler that runs
// after its wait was given up (a cancelled name query ends in the background) only
// writes into state nobody reads any more.
struct TOperation {
  bool Done = false;
  error_code Error;
};

// The name lookups of one connection attempt. Each lookup runs on a thread of its
// own that holds its share of this state, so a lookup that outlasts the attempt only
// ends later in the background and never holds up the next attempt's lookups.
struct TLookups {
  std::mutex Lock;
  std::condition_variable Changed;
  int Pending = 0;
  std::vector<std::string> Addresses;  // of the first lookup that found any
  bool Aborted = false;
};

void StartLookup(const std::shared_ptr<TLookups>& lookups, const TvxNameLookup& lookup,
                 const std::string& host) {
  {
    std::lock_guard guard(lookups->Lock);
    ++lookups->Pending;
  }
  std::thread([lookups, lookup, host] {
    std::vector<std::string> addresses;
    try {
      addresses = lookup(host);
    } catch (const std::exception&) {
    }
    std::lock_guard guard(lookups->Lock);
    --lookups->Pending;
    if (lookups->Addresses.empty()) lookups->Addresses = std::move(addresses);
    lookups->Changed.notify_all();
  }).detach();
}

bool WouldBlock(const error_code& error) {
  return error == asio::error::would_block || error == asio::error::try_again;
}

}  // namespace

struct TvxRemoteTCPClient::TImpl {
  TImpl(uint32_t connectTimeout, TvxNameLookup lookup)
      : ConnectTimeout(connectTimeout), Lookup(std::move(lookup)) {}

  // Runs handlers until `done` holds.
  template <class Done>
  void RunUntil(const Done& done) {
    Context.restart();
    while (!done()) {
      if (Context.run_one() == 0) break;
    }
  }

  // Arms the timer for `deadline`; the returned state tells whether it expired.
  std::shared_ptr<TOperation> StartTimer(TClock::time_point deadline) {
    auto expired = std::make_shared<TOperation>();
    Timer.expires_at(deadline);
    Timer.async_wait([expired](const error_code& error) {
      expired->Done = true;
      expired->Error = error;
    });
    return expired;
  }

  void StopTimer(const std::shared_ptr<TOperation>& timer) {
    Timer.cancel();
    RunUntil([&] { return timer->Done; });
  }

  static bool Expired(const TOperation& timer) { return timer.Done && !timer.Error; }

  // Waits until the socket is ready for `type`, the time is up, the link is aborted,
  // or (when `wakeable`) a Wake arrives.
  TWaitResult WaitFor(tcp::socket::wait_type type, uint32_t timeoutMS, bool wakeable) {
    if (Aborted.load()) return TWaitResult::Aborted;
    if (wakeable && WakePending.load()) return TWaitResult::Woken;
    auto ready = std::make_shared<TOperation>();
    Socket.async_wait(type, [ready](const error_code& error) {
      ready->Done = true;
      ready->Error = error;
    });
    auto timer = StartTimer(TClock::now() + std::chrono::milliseconds(timeoutMS));
    RunUntil([&] {
      return ready->Done || timer->Done || Aborted.load() || (wakeable && WakePending.load());
    });
    if (!ready->Done) {
      error_code ignored;
      Socket.cancel(ignored);
    }
    StopTimer(timer);
    RunUntil([&] { return ready->Done; });
    if (Aborted.load()) return TWaitResult::Aborted;
    if (ready->Done && !ready->Error) return TWaitResult::Ready;
    if (ready->Error && ready->Error != asio::error::operation_aborted) return TWaitResult::Failed;
    if (Expired(*timer)) return TWaitResult::TimedOut;
    return TWaitResult::Woken;
  }

  // Looks up the host, and at the same time the host with ".local" when its name has
  // no dot (discovery hands over names without their ".local." suffix). The first
  // lookup that finds addresses wins; empty when none did by the deadline.
  std::vector<tcp::endpoint> Resolve(TClock::time_point deadline) {
    auto lookups = std::make_shared<TLookups>();
    {
      std::lock_guard guard(LookupLock);
      if (Aborted.load()) return {};
      CurrentLookups = lookups;
    }
    StartLookup(lookups, Lookup, Host);
    if (Host.find('.') == std::string::npos) StartLookup(lookups, Lookup, Host + ".local");
    std::vector<std::string> addresses;
    {
      std::unique_lock lock(lookups->Lock);
      lookups->Changed.wait_until(lock, deadline, [&] {
        return lookups->Aborted || !lookups->Addresses.empty() || lookups->Pending == 0;
      });
      if (!lookups->Aborted) addresses = lookups->Addresses;
    }
    {
      std::lock_guard guard(LookupLock);
      CurrentLookups.reset();
    }
    std::vector<tcp::endpoint> endpoints;
    for (const std::string& text : addresses) {
      error_code error;
      const asio::ip::address address = asio::ip::make_address(text, error);
      if (!error) endpoints.emplace_back(address, Port);
    }
    return endpoints;
  }

  // Ends the wait of a lookup in progress; any thread.
  void AbortLookups() {
    std::lock_guard guard(LookupLock);
    if (!CurrentLookups) return;
    std::lock_guard lookupGuard(CurrentLookups->Lock);
    CurrentLookups->Aborted = true;
    CurrentLookups->Changed.notify_all();
  }

  void CloseSocket() {
    if (!Socket.is_open()) return;
    error_code ignored;
    Socket.shutdown(tcp::socket::shutdown_both, ignored);
    Socket.close(ignored);
  }

  asio::io_context Context;
  tcp::socket Socket{Context};
  asio::steady_timer Timer{Context};
  const uint32_t ConnectTimeout;
  const TvxNameLookup Lookup;
  std::string Host;
  uint16_t Port = 0;
  std::atomic<bool> Aborted{false};
  std::atomic<bool> WakePending{false};
  std::atomic<uint64_t> Generation{0};
  std::mutex LookupLock;  // guards CurrentLookups
  std::shared_ptr<TLookups> CurrentLookups;
};

std::vector<std::string> TvxRemoteTCPClient::SystemNameLookup(const std::string& Host) {
  asio::io_context context;
  tcp::resolver resolver(context);
  error_code error;
  // The synchronous form asks the system on the calling thread.
  const tcp::resolver::results_type results = resolver.resolve(Host, "0", error);
  std::vector<std::string> addresses;
  if (error) return addresses;
  for (const auto& entry : results) addresses.push_back(entry.endpoint().address().to_string());
  return addresses;
}

TvxRemoteTCPClient::TvxRemoteTCPClient(uint32_t ConnectTimeout, TvxNameLookup Lookup)
    : FImpl(std::make_unique<TImpl>(ConnectTimeout, std::move(Lookup))) {}

TvxRemoteTCPClient::~TvxRemoteTCPClient() {
  FImpl->CloseSocket();
}

uint32_t TvxRemoteTCPClient::ConnectTimeout() const {
  return FImpl->ConnectTimeout;
}

void TvxRemoteTCPClient::SetTarget(const std::string& Host, uint16_t Port) {
  // Runs what the last session left queued (its Abort, its wake-ups) against the old
  // link, before the new session's generation begins.
  FImpl->Context.restart();
  FImpl->Context.poll();
  FImpl->CloseSocket();
  FImpl->Generation.fetch_add(1);
  FImpl->Host = Host;
  FImpl->Port = Port;
  FImpl->Aborted = false;
  FImpl->WakePending = false;
}

const std::string& TvxRemoteTCPClient::Host() const {
  return FImpl->Host;
}

uint16_t TvxRemoteTCPClient::Port() const {
  return FImpl->Port;
}

void TvxRemoteTCPClient::Wake() {
  // One queued handler is enough to end a wait; ClearWake allows the next one.
  if (!FImpl->WakePending.exchange(true)) asio::post(FImpl->Context, [] {});
}

void TvxRemoteTCPClient::Abort() {
  FImpl->Aborted = true;
  FImpl->AbortLookups();
  // The socket belongs to the thread that runs the context: the close runs there, as
  // a handler, and ends whatever that thread waits for.
  TImpl* impl = FImpl.get();
  asio::post(impl->Context, [impl, generation = impl->Generation.load()] {
    if (generation == impl->Generation.load()) impl->CloseSocket();
  });
}

bool TvxRemoteTCPClient::Connect() {
  TImpl& impl = *FImpl;
  impl.CloseSocket();
  if (impl.Aborted.load() || impl.Host.empty()) return false;
  const TClock::time_point deadline =
      TClock::now() + std::chrono::milliseconds(impl.ConnectTimeout);
  const std::vector<tcp::endpoint> endpoints = impl.Resolve(deadline);
  if (endpoints.empty() || impl.Aborted.load()) return false;

  auto attempt = std::make_shared<TOperation>();
  asio::async_connect(impl.Socket, endpoints,
                      [attempt](const error_code& error, const tcp::endpoint&) {
                        attempt->Done = true;
                        attempt->Error = error;
                      });
  auto timer = impl.StartTimer(deadline);
  impl.RunUntil([&] { return attempt->Done || timer->Done || impl.Aborted.load(); });
  if (!attempt->Done) impl.CloseSocket();  // cancels the attempt
  impl.StopTimer(timer);
  impl.RunUntil([&] { return attempt->Done; });
  if (!attempt->Done || attempt->Error || impl.Aborted.load()) {
    impl.CloseSocket();
    return false;
  }
  error_code ignored;
  // Lines are small and each one should leave at once.
  impl.Socket.set_option(tcp::no_delay(true), ignored);
  impl.Socket.non_blocking(true, ignored);
  return true;
}

bool TvxRemoteTCPClient::Connected() const {
  return FImpl->Socket.is_open();
}

void TvxRemoteTCPClient::ClearWake() {
  FImpl->WakePending = false;
}

bool TvxRemoteTCPClient::WriteLine(std::string_view Line) {
  TImpl& impl = *FImpl;
  size_t written = 0;
  while (written < Line.size()) {
    if (impl.Aborted.load() || !impl.Socket.is_open()) return false;
    error_code error;
    written +=
        impl.Socket.write_some(asio::buffer(Line.data() + written, Line.size() - written), error);
    if (!error) continue;
    if (!WouldBlock(error) ||
        impl.WaitFor(tcp::socket::wait_write, kStallTimeout, false) != TWaitResult::Ready) {
      impl.CloseSocket();
      return false;
    }
  }
  return true;
}

size_t TvxRemoteTCPClient::ReadSome(std::span<uint8_t> Buffer, uint32_t TimeoutMS) {
  TImpl& impl = *FImpl;
  const bool wakeable = TimeoutMS != kRSWaitInfinite;
  for (;;) {
    if (impl.Aborted.load() || !impl.Socket.is_open()) {
      throw EvxConnectionClosed("The connection is closed.");
    }
    if (Buffer.empty()) return 0;
    error_code error;
    const size_t count = impl.Socket.read_some(asio::buffer(Buffer.data(), Buffer.size()), error);
    if (!error) return count;
    if (error == asio::error::eof) {
      impl.CloseSocket();
      throw EvxConnectionClosed("The connection was closed by the peer.");
    }
    if (!WouldBlock(error)) {
      impl.CloseSocket();
      throw boost::system::system_error(error);
    }
    switch (impl.WaitFor(tcp::socket::wait_read, wakeable ? TimeoutMS : kStallTimeout, wakeable)) {
      case TWaitResult::Ready:
        break;
      case TWaitResult::TimedOut:
        if (wakeable) return 0;
        // A message that began and then stopped: the stream cannot be followed further.
        impl.CloseSocket();
        throw EvxConnectionClosed("The peer stopped inside a message.");
      case TWaitResult::Woken:
        return 0;
      case TWaitResult::Aborted:
        impl.CloseSocket();
        throw EvxConnectionClosed("The connection was closed.");
      case TWaitResult::Failed:
        impl.CloseSocket();
        throw EvxConnectionClosed("The connection broke.");
    }
  }
}

void TvxRemoteTCPClient::Close() {
  FImpl->CloseSocket();
}

}  // namespace vx
