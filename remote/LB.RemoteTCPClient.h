// The TCP link of the remote client to one remote-control server. The session's
// reading thread alone resolves, connects, writes and reads. Wake and Abort may come
// from any thread: Wake ends the wait for the start of a line, so a queued request
// goes out at once; Abort closes the link, so Disconnect never waits for the peer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "remote/LB.RemoteServerData.h"

namespace vx {

// Looks up a host name and gives its addresses as text ("127.0.0.1", "::1"), empty
// when none. It may take long; it runs on a thread of its own.
using TvxNameLookup = std::function<std::vector<std::string>(const std::string& Host)>;

// How the link reads a host. An IP address is connected to as written, without a lookup.
// Dotted IPv4 is four decimal numbers from 0 to 255, leading zeros read as decimal: the
// resolver's older forms (octal and hexadecimal parts, fewer parts, one number) would
// reach another machine, so a host that ends in a number and is no such address is
// refused.
enum class TvxHostKind { Name, Address, Invalid };
struct TvxHost {
  TvxHostKind Kind = TvxHostKind::Invalid;
  std::string Text;  // an address in its usual form ("192.168.1.10", "fe80::1"), a name as given
};
TvxHost ReadHost(std::string_view Host);

class TvxRemoteTCPClient final : public IvxByteSource {
 public:
  // The system's resolver.
  static std::vector<std::string> SystemNameLookup(const std::string& Host);

  static constexpr uint32_t kDefaultConnectTimeout = 4000;
  // A line or payload that has begun but gets no byte for this long, or a write that
  // cannot go out for this long, ends the link: the peer counts as dead.
  static constexpr uint32_t kStallTimeout = 6000;

  explicit TvxRemoteTCPClient(uint32_t ConnectTimeout = kDefaultConnectTimeout,
                              TvxNameLookup Lookup = SystemNameLookup);
  ~TvxRemoteTCPClient() override;
  TvxRemoteTCPClient(const TvxRemoteTCPClient&) = delete;
  TvxRemoteTCPClient& operator=(const TvxRemoteTCPClient&) = delete;

  uint32_t ConnectTimeout() const;
  // While no thread uses the link: the peer of the next session. Closes the previous
  // link and forgets its wake-ups and abort.
  void SetTarget(const std::string& Host, uint16_t Port);
  const std::string& Host() const;
  uint16_t Port() const;

  // Any thread.
  void Wake();
  void Abort();

  // The reading thread, or another thread once that one has ended.
  //
  // Looks up a host name (one without a dot with ".local" when it is not found as
  // given) and connects, all within the connect time-out; an address is connected to
  // without a lookup, and an invalid host fails at once. Each attempt has lookups of
  // its own, so one that hangs never holds up the next attempt. False on failure.
  bool Connect();
  bool Connected() const;
  // Forgets a Wake that came before: called before the requests are taken.
  void ClearWake();
  // Writes all of the line; false, with the link closed, when that fails.
  bool WriteLine(std::string_view Line);
  // With a time limit the wait also ends on Wake (returning 0); without one it is
  // bounded by kStallTimeout. A closed, broken or stalled link raises, closed.
  size_t ReadSome(std::span<uint8_t> Buffer, uint32_t TimeoutMS) override;
  void Close() override;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace vx
