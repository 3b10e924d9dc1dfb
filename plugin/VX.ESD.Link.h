// The link to one remote-control server: it owns the remote client, opens and closes its
// session, follows the pairing, tries a lost session again on the back-off schedule, and
// words what the LB key's inspector shows of it. The link has no lock of its own: its
// owner's lock guards it. The owner calls it with that lock held, from the host link's
// thread, the main thread and the DNS-SD polling thread; the link takes the lock itself
// only on its timer's thread and in Stop. Its events reach the owner with the lock held.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "plugin/VX.ESD.RetryTimer.h"
#include "plugin/VX.ESD.Texts.h"
#include "remote/LB.RemoteClient.h"

namespace vx {

// The waits before the attempts to get a lost link back, in order; the last one repeats.
inline constexpr std::chrono::milliseconds kRetryDelays[] = {
    std::chrono::milliseconds{1000}, std::chrono::milliseconds{2000},
    std::chrono::milliseconds{4000}, std::chrono::milliseconds{8000},
    std::chrono::milliseconds{10000}};
// How long a session must stay paired before the waits start from the first again.
inline constexpr std::chrono::milliseconds kStablePairing{30000};

// The wait before attempt `Attempt` of a series, counted from 0.
constexpr std::chrono::milliseconds RetryDelay(size_t Attempt) {
  constexpr size_t last = std::size(kRetryDelays) - 1;
  return kRetryDelays[Attempt < last ? Attempt : last];
}

// The waits between attempts to get a lost link back, along kRetryDelays. A server that
// pairs and drops at once must not be hammered, so the waits start from the first again
// only after a session has stayed paired for kStablePairing. Not thread-safe.
class TvxRetryBackOff {
 public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;

  explicit TvxRetryBackOff(TClock Now = [] { return std::chrono::steady_clock::now(); });

  // The session paired; a later pairing of the same session keeps the first time.
  void Paired();
  // The session ended, whoever ended it.
  void Ended();
  // A link was lost or an attempt failed: the wait before the next attempt.
  std::chrono::milliseconds Next();
  // The user asked anew, or the computer woke: the next wait is the first.
  void Reset();

 private:
  const TClock FNow;
  size_t FAttempt = 0;
  std::optional<std::chrono::steady_clock::time_point> FPairedSince;
};

// What the LB key's inspector shows of the link.
enum class TvxLinkState {
  Disconnected,
  Connecting,
  Pairing,
  Connected,
  ViewOnly,
  Retrying,
  Waiting  // for the chosen server to be found
};

// Where a session goes.
struct TvxLinkTarget {
  std::string Host;  // as the client resolves it
  int32_t Port = 0;
  bool Typed = false;  // a typed address, not a discovered server
  std::string Label;   // how the log and the state line name it
};

class TvxLink {
 public:
  struct TvxEvents {
    std::function<void()> OnState;  // the state line changed
    std::function<void()> OnRetry;  // the wait is over: the owner opens the session again
  };

  // The texts word the state line; they must outlive the link.
  TvxLink(std::recursive_mutex& OwnerLock, const TvxTexts& Texts, TvxEvents Events);
  ~TvxLink();
  TvxLink(const TvxLink&) = delete;
  TvxLink& operator=(const TvxLink&) = delete;

  TvxRemoteClient& Client() { return *FClient; }
  // Who the plug-in is to the server, for the sessions opened from now on.
  void SetDevice(std::string ID, std::string Name);

  // Starts a session, dropping any earlier one. Cause goes to the log.
  void Open(TvxLinkTarget Target, const char* Cause);
  // The user's disconnection: ends the session and every retry.
  void Close();
  // Teardown, without the owner's lock held: no retry starts once this returns; a running
  // one is waited for.
  void Stop();

  // The user wants a link (a press, or "autoconnect"); a session that ends by itself is then
  // tried again until one pairs, the user disconnects or picks a server.
  bool Wanted() const { return FWanted; }
  void SetWanted(bool Wanted) { FWanted = Wanted; }
  // The user asked anew: the next wait is the first.
  void ResetBackOff() { FBackOff.Reset(); }
  // Nothing to open yet: the chosen server is not found.
  void Await() { SetState(TvxLinkState::Waiting); }

  // The session opened last, from its Connect to its end; its target stays for the retries.
  bool SessionOpen() const { return FSessionOpen; }
  const TvxLinkTarget& Target() const { return FTarget; }
  // Connected means paired: a session that has answered but not paired has no control.
  bool Paired() const { return FPaired; }
  // Attempts since a link was lost, until one pairs.
  bool Retrying() const { return FRetrying; }
  // True when the open session goes to this server and it has not left the network since.
  bool Reaches(std::string_view Address, int32_t Port) const;
  // The server left the network: a later resolve of it may be a restart.
  void Removed(std::string_view Address);

  // The client's notifications, with the owner's lock held. Each returns false for the
  // notice of a session that was replaced meanwhile, which changes nothing.
  bool DoPaired(TvxRemoteClient& Sender);
  bool DoEnded(TvxRemoteClient& Sender);
  void DoConnectionChange(TvxRemoteClient& Sender);
  // The client's own view after a command, which may run ahead of its notices.
  bool ReadPaired();
  // The computer woke: checks an open session at once. True when a wanted link is down, so
  // that the owner opens it again now.
  bool Wake();

  // The state line in the user's language; Awaited names the server that discovery has not
  // found yet.
  std::string StateText(std::string_view Awaited) const;

 private:
  void ScheduleRetry(TvxText Reason);
  void DoRetryTimer();  // the timer's thread
  void SetState(TvxLinkState State);

  std::recursive_mutex& FOwnerLock;
  const TvxTexts& FTexts;
  const TvxEvents FEvents;
  std::unique_ptr<TvxRemoteClient> FClient;
  std::string FDeviceID;
  std::string FDeviceName;
  bool FWanted = false;
  bool FPaired = false;
  bool FOwnSessionEnd = false;  // set while the link itself ends or replaces a session
  bool FSessionOpen = false;
  bool FSessionTalked = false;   // its server has answered
  bool FSessionRemoved = false;  // its server left the network since it was opened
  TvxLinkTarget FTarget;
  bool FRetryPending = false;  // the timer is set for the next attempt
  bool FRetrying = false;
  TvxRetryBackOff FBackOff;
  std::chrono::milliseconds FRetryShown{0};
  TvxLinkState FState = TvxLinkState::Disconnected;
  TvxText FReason = TvxText::ReasonNoConnection;
  bool FStopped = false;  // teardown has begun: no retry starts
  // Its thread takes the owner's lock; it ends before the client.
  std::unique_ptr<TvxRetryTimer> FRetryTimer;
};

}  // namespace vx
