#include "plugin/VX.ESD.Link.h"

#include <utility>

#include "uses/VX.BonjourBase.h"
#include "uses/VX.Log.h"

namespace vx {

TvxRetryBackOff::TvxRetryBackOff(TClock Now) : FNow(std::move(Now)) {}

void TvxRetryBackOff::Paired() {
  if (!FPairedSince) FPairedSince = FNow();
}

void TvxRetryBackOff::Ended() {
  if (FPairedSince && FNow() - *FPairedSince >= kStablePairing) FAttempt = 0;
  FPairedSince.reset();
}

std::chrono::milliseconds TvxRetryBackOff::Next() {
  Ended();
  const std::chrono::milliseconds delay = RetryDelay(FAttempt);
  if (FAttempt + 1 < std::size(kRetryDelays)) ++FAttempt;
  return delay;
}

void TvxRetryBackOff::Reset() {
  FAttempt = 0;
  FPairedSince.reset();
}

TvxLink::TvxLink(std::recursive_mutex& OwnerLock, const TvxTexts& Texts, TvxEvents Events)
    : FOwnerLock(OwnerLock),
      FTexts(Texts),
      FEvents(std::move(Events)),
      FClient(std::make_unique<TvxRemoteClient>()),
      FRetryTimer(std::make_unique<TvxRetryTimer>([this] { DoRetryTimer(); })) {}

// The timer's callback uses the client, so the timer ends first.
TvxLink::~TvxLink() {
  Stop();
}

void TvxLink::SetDevice(std::string ID, std::string Name) {
  FDeviceID = std::move(ID);
  FDeviceName = std::move(Name);
}

void TvxLink::Open(TvxLinkTarget Target, const char* Cause) {
  FRetryPending = false;
  if (FRetryTimer) FRetryTimer->Cancel();
  DebugLog("Connecting to %s (%s)", Target.Label.c_str(), Cause);
  // The client ends the earlier session first, raising its OnDisconnect on this thread.
  FOwnSessionEnd = true;
  try {
    FClient->Connect(Target.Host, static_cast<uint16_t>(Target.Port), FDeviceID, FDeviceName,
                     rsdtStreamDeck);
  } catch (...) {
    FOwnSessionEnd = false;
    throw;
  }
  FOwnSessionEnd = false;
  FBackOff.Ended();
  FSessionOpen = true;
  FSessionTalked = false;
  FSessionRemoved = false;
  FTarget = std::move(Target);
  // Also when the old session had ended inside the client before this call, so that
  // Connect raised no end for it: its end notice, still on its way, is ignored as that of
  // a replaced session.
  FPaired = false;
  SetState(TvxLinkState::Connecting);
}

void TvxLink::Close() {
  FWanted = false;
  FRetrying = false;
  FRetryPending = false;
  if (FRetryTimer) FRetryTimer->Cancel();
  FOwnSessionEnd = true;
  try {
    FClient->Disconnect();
  } catch (...) {
    FOwnSessionEnd = false;
    throw;
  }
  FOwnSessionEnd = false;
  FSessionOpen = false;
  // A session that had already ended inside the client raised no end here; its notice,
  // still on its way, finds nothing left to do.
  FPaired = false;
  FBackOff.Reset();
  SetState(TvxLinkState::Disconnected);
}

void TvxLink::Stop() {
  {
    // A retry that waits for the lock finds the link stopped; one that runs is waited for
    // below, with the lock free for it.
    std::lock_guard guard(FOwnerLock);
    FStopped = true;
  }
  FRetryTimer.reset();
}

bool TvxLink::Reaches(std::string_view Address, int32_t Port) const {
  return FSessionOpen && !FSessionRemoved && FTarget.Port == Port &&
         SameBonjourName(FTarget.Host, Address);
}

void TvxLink::Removed(std::string_view Address) {
  if (FSessionOpen && SameBonjourName(FTarget.Host, Address)) FSessionRemoved = true;
}

bool TvxLink::DoPaired(TvxRemoteClient& Sender) {
  // Raised on the main thread: a session that was replaced meanwhile may still report its
  // pairing. Only the client's current session counts, and that one is not paired yet.
  if (!Sender.Paired()) {
    DebugLog("Connect notice of an ended session ignored");
    return false;
  }
  FPaired = true;
  // However "connected" and "paired" arrived, in one dispatch pass or in two.
  FSessionTalked = true;
  FBackOff.Paired();
  FRetryPending = false;
  FRetrying = false;
  if (FRetryTimer) FRetryTimer->Cancel();
  SetState(Sender.ControlAllowed() ? TvxLinkState::Connected : TvxLinkState::ViewOnly);
  return true;
}

bool TvxLink::DoEnded(TvxRemoteClient& Sender) {
  // Between its socket connecting and its first message a new session is neither
  // connecting nor connected, so only the client's own bookkeeping tells them apart.
  if (!FOwnSessionEnd && Sender.SessionOpen()) {
    DebugLog("Disconnect notice of an ended session ignored");
    return false;
  }
  FPaired = false;
  const bool talked = FSessionTalked;
  FSessionOpen = false;
  FSessionTalked = false;
  if (!FOwnSessionEnd) {
    if (FWanted) {
      ScheduleRetry(talked ? TvxText::ReasonLinkLost : TvxText::ReasonNoConnection);
    } else {
      SetState(TvxLinkState::Disconnected);
    }
  }
  return true;
}

void TvxLink::DoConnectionChange(TvxRemoteClient& Sender) {
  if (!FSessionOpen) return;
  if (FPaired && Sender.Paired()) {
    // Also a change of permissions.
    SetState(Sender.ControlAllowed() ? TvxLinkState::Connected : TvxLinkState::ViewOnly);
  } else if (Sender.Connected() && !Sender.Paired()) {
    FSessionTalked = true;
    SetState(TvxLinkState::Pairing);
  }
}

bool TvxLink::ReadPaired() {
  FPaired = FClient->Connected() && FClient->Paired();
  return FPaired;
}

bool TvxLink::Wake() {
  // After a sleep the wait of the back-off means nothing.
  FBackOff.Reset();
  if (FSessionOpen) {
    // The peer may have gone during the sleep without a word: ask it at once rather than
    // let the first press be lost.
    FClient->CheckLink();
    return false;
  }
  return FWanted && !FTarget.Host.empty();
}

void TvxLink::ScheduleRetry(TvxText Reason) {
  FReason = Reason;
  FRetryShown = FBackOff.Next();
  FRetryPending = true;
  FRetrying = true;
  if (FRetryTimer) FRetryTimer->Schedule(FRetryShown);
  DebugLog("Link to %s ended (%s); trying again in %d ms", FTarget.Label.c_str(),
           std::string(EnglishText(Reason)).c_str(), static_cast<int>(FRetryShown.count()));
  SetState(TvxLinkState::Retrying);
}

void TvxLink::DoRetryTimer() {
  std::lock_guard guard(FOwnerLock);
  // A press, a pick, a wake or a rediscovery may have come first.
  if (FStopped || !FRetryPending || !FWanted || FSessionOpen || FPaired) return;
  FRetryPending = false;
  FEvents.OnRetry();
}

std::string TvxLink::StateText(std::string_view Awaited) const {
  const std::string_view server = FTarget.Label;
  switch (FState) {
    case TvxLinkState::Connecting:
      return FTexts.Text(TvxText::StateConnecting, {{"server", server}});
    case TvxLinkState::Pairing:
      return FTexts.Text(TvxText::StatePairing, {{"server", server}});
    case TvxLinkState::Connected:
      return FTexts.Text(TvxText::StateConnected);
    case TvxLinkState::ViewOnly:
      return FTexts.Text(TvxText::StateViewOnly);
    case TvxLinkState::Retrying: {
      const std::string reason = FTexts.Text(FReason);
      const std::string seconds = std::to_string((FRetryShown.count() + 999) / 1000);
      return FTexts.Text(TvxText::StateRetrying,
                         {{"server", server}, {"reason", reason}, {"seconds", seconds}});
    }
    case TvxLinkState::Waiting:
      return FTexts.Text(TvxText::StateWaiting, {{"server", Awaited}});
    case TvxLinkState::Disconnected:
      break;
  }
  return FTexts.Text(TvxText::StateDisconnected);
}

void TvxLink::SetState(TvxLinkState State) {
  FState = State;
  FEvents.OnState();
}

}  // namespace vx
