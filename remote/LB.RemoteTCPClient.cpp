#include "remote/LB.RemoteTCPClient.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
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

// One name lookup of a connection attempt. The lookup runs on a thread of its own that
// holds its share of this state, so a lookup that outlasts the attempt only ends later
// in the background and never holds up the next attempt's lookups.
struct TLookup {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Done = false;
  bool Aborted = false;
  std::vector<std::string> Addresses;
};

void StartLookup(const std::shared_ptr<TLookup>& state, const TvxNameLookup& lookup,
                 const std::string& host) {
  std::thread([state, lookup, host] {
    std::vector<std::string> addresses;
    try {
      addresses = lookup(host);
    } catch (const std::exception&) {
    }
    std::lock_guard guard(state->Lock);
    state->Done = true;
    state->Addresses = std::move(addresses);
    state->Changed.notify_all();
  }).detach();
}

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kHexDigits = "0123456789abcdefABCDEF";

// Whether the resolver would read the host as a number: its last label (before an
// optional final dot) is decimal digits, or "0x" and hexadecimal digits.
bool EndsInNumber(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  const size_t dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  if (last.find_first_not_of(kDigits) == std::string_view::npos) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         last.find_first_not_of(kHexDigits, 2) == std::string_view::npos;
}

// Exactly four decimal numbers from 0 to 255, separated by dots.
std::optional<asio::ip::address_v4> ReadIPv4(std::string_view text) {
  asio::ip::address_v4::bytes_type bytes{};
  size_t part = 0;
  for (;;) {
    const size_t dot = text.find('.');
    const std::string_view number = text.substr(0, dot);
    if (part == bytes.size() || number.empty() ||
        number.find_first_not_of(kDigits) != std::string_view::npos) {
      return std::nullopt;
    }
    unsigned value = 0;
    for (const char digit : number) {
      value = value * 10 + static_cast<unsigned>(digit - '0');
      if (value > 255) return std::nullopt;
    }
    bytes[part++] = static_cast<unsigned char>(value);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (part != bytes.size()) return std::nullopt;
  return asio::ip::address_v4(bytes);
}

// An IPv6 address without brackets or zone. An IPv4 part at its end is read as strictly
// as IPv4 itself, whatever the system's parser would take.
std::optional<asio::ip::address_v6> ReadIPv6(std::string_view text) {
  if (text.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string usual(text);
  if (text.find('.') != std::string_view::npos) {
    const size_t colon = text.rfind(':');
    const std::optional<asio::ip::address_v4> tail = ReadIPv4(text.substr(colon + 1));
    if (!tail) return std::nullopt;
    usual = std::string(text.substr(0, colon + 1)) + tail->to_string();
  }
  error_code error;
  const asio::ip::address_v6 address = asio::ip::make_address_v6(usual, error);
  if (error) return std::nullopt;
  return address;
}

// The address the host names itself; empty for a name. `invalid` tells a host that is
// neither.
std::optional<asio::ip::address> ReadAddress(std::string_view host, bool& invalid) {
  invalid = false;
  std::optional<asio::ip::address> address;
  if (host.find(':') != std::string_view::npos) {
    if (const auto v6 = ReadIPv6(host)) address = *v6;
  } else if (EndsInNumber(host)) {
    if (const auto v4 = ReadIPv4(host)) address = *v4;
  } else {
    return std::nullopt;
  }
  invalid = !address;
  return address;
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

  // The addresses of `name`; empty when it has none, or none by the deadline.
  std::vector<std::string> LookUp(const std::string& name, TClock::time_point deadline) {
    auto lookup = std::make_shared<TLookup>();
    {
      std::lock_guard guard(LookupLock);
      if (Aborted.load()) return {};
      CurrentLookup = lookup;
    }
    StartLookup(lookup, Lookup, name);
    std::vector<std::string> addresses;
    {
      std::unique_lock lock(lookup->Lock);
      lookup->Changed.wait_until(lock, deadline, [&] { return lookup->Aborted || lookup->Done; });
      if (!lookup->Aborted) addresses = std::move(lookup->Addresses);
    }
    std::lock_guard guard(LookupLock);
    CurrentLookup.reset();
    return addresses;
  }

  // Looks up the host name as given and, only when that finds nothing and the name has
  // no dot, with ".local": discovery hands over names without their ".local." suffix,
  // and a name that resolves as given must never lose to another machine's.
  std::vector<tcp::endpoint> Resolve(TClock::time_point deadline) {
    std::vector<std::string> addresses = LookUp(Host, deadline);
    if (addresses.empty() && Host.find('.') == std::string::npos && !Aborted.load() &&
        TClock::now() < deadline) {
      addresses = LookUp(Host + ".local", deadline);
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
    if (!CurrentLookup) return;
    std::lock_guard lookupGuard(CurrentLookup->Lock);
    CurrentLookup->Aborted = true;
    CurrentLookup->Changed.notify_all();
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
  std::mutex LookupLock;  // guards CurrentLookup
  std::shared_ptr<TLookup> CurrentLookup;
};

TvxHost ReadHost(std::string_view Host) {
  bool invalid = false;
  const std::optional<asio::ip::address> address = ReadAddress(Host, invalid);
  if (invalid) return {};
  if (address) return {TvxHostKind::Address, address->to_string()};
  return {TvxHostKind::Name, std::string(Host)};
}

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
  bool invalid = false;
  const std::optional<asio::ip::address> address = ReadAddress(impl.Host, invalid);
  if (invalid) return false;
  // An address never goes through the resolver, which reads numbers its own way.
  const std::vector<tcp::endpoint> endpoints =
      address ? std::vector<tcp::endpoint>{{*address, impl.Port}} : impl.Resolve(deadline);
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
