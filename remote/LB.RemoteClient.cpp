#include "remote/LB.RemoteClient.h"

#include <algorithm>
#include <exception>
#include <string>
#include <unordered_map>

#include "uses/VX.HighResTickCount.h"
#include "uses/VX.JSONUtils.h"
#include "uses/VX.Log.h"
#include "uses/VX.MainThread.h"

namespace vx {

// The session's reading thread: one ReadingStep per pass. Its end queues the owner's
// completion (Disconnect) onto the main thread.
class TvxRemoteClient::TReadingThread final : public TvxThreadLoop {
 public:
  TReadingThread(TvxRemoteClient& Owner, uint64_t Session)
      : TvxThreadLoop(true), FOwner(Owner), FSession(Session) {}

  // Set, read and cleared on the main side under the owner's lock only.
  const std::function<void()>& OnThreadComplete() const { return FOnThreadComplete; }
  void SetOnThreadComplete(std::function<void()> Value) { FOnThreadComplete = std::move(Value); }

  // Queues the completion; it runs OnThreadComplete if this thread is still the
  // session's when the call runs. Tagged with the client, not the thread, so that
  // destroying the thread never waits for a main thread that waits for the client.
  void QueueThreadComplete() {
    TvxRemoteClient* owner = &FOwner;
    QueueMainThreadCall(owner, [owner, session = FSession] { owner->ThreadComplete(session); });
  }

  uint64_t Session() const { return FSession; }

 protected:
  void DoExecute() override { FOwner.ReadingStep(*this); }
  void DoTerminate() override {
    TvxThreadLoop::DoTerminate();
    QueueThreadComplete();
  }

 private:
  TvxRemoteClient& FOwner;
  const uint64_t FSession;
  std::function<void()> FOnThreadComplete;
};

// ---------------------------------------------------------------------------------------------
// Creation and the session

TvxRemoteClient::TvxRemoteClient()
    : FTCPClient(std::make_unique<TvxRemoteTCPClient>(kConnectTimeout)),
      FCurrentImage(std::make_unique<TvxMemoryStream>()),
      FScheduleRowIDs(std::make_unique<TvxRSClientRowItems>(rsrtSchedule)),
      FLiveRowIDs(std::make_unique<TvxRSClientRowItems>(rsrtLive)) {
  auto handler = [this](TvxRSClientRowItem& Sender, TvxRSRecordType RecType, int64_t PresRowID,
                        int64_t SlideRowID, int64_t Revision) {
    HandleRequestSlideInfo(Sender, RecType, PresRowID, SlideRowID, Revision);
  };
  FScheduleRowIDs->SetOnRequestSlideInfo(handler);
  FLiveRowIDs->SetOnRequestSlideInfo(handler);
}

TvxRemoteClient::~TvxRemoteClient() {
  Disconnect();
  RemoveQueuedCalls(this);
}

void TvxRemoteClient::Connect(const std::string& Host, uint16_t Port, const std::string& UID,
                              const std::string& DeviceName, TvxRSDeviceType DeviceType) {
  Disconnect();
  std::lock_guard guard(FOwnerLock);
  FConnectedOrAttempting = true;
  // Steps and screen wishes queued while the last link died were meant for that
  // server; questions about rows may go to any.
  if (!FTCPClient->Host().empty() && (FTCPClient->Host() != Host || FTCPClient->Port() != Port)) {
    FRequestQueue.RemoveIf(
        [](const TRequest& Request) { return Request.Kind != TRequestKind::Message; });
    // The new server's state is what counts now, not a wish the old one never answered.
    FWishVoid = FWishPut;
  }
  FTCPClient->SetTarget(Host, Port);
  // No reading thread runs now. The new session holds no list nor image of its own
  // yet (those of the last session may have been dropped unread), so it asks for
  // whatever its first status names.
  FThreadRemoteStatus = TvxRSStatus();
  FLastScheduleRevision = -1;
  FLastLiveRevision = -1;
  FLastImageHash.clear();
  FDeadQueued = false;
  FCheckLink = false;
  {
    std::lock_guard linkGuard(FLinkLock);
    FLinkCheckSent = 0;
  }
  FThreadConnectInfo.UID = UID;
  FThreadConnectInfo.DeviceName = DeviceName;
  FThreadConnectInfo.DeviceType = DeviceType;
  IvxRemoteMessageSink& sink = *this;
  FMessageReader = std::make_unique<TvxRemoteMessageReader>(*FTCPClient, sink);
  const uint64_t session = ++FSessionID;
  FReadingThread = MakeThread<TReadingThread>(*this, session);
  FReadingThread->SetName("RemoteReading");
  // A pass waits for its line itself (on the socket, a wake-up and the next time
  // due), so the next pass follows at once.
  FReadingThread->SetAutoRepeatTime(0);
  FReadingThread->SetOnThreadComplete([this, session] { EndSession(session); });
  FWantConnect = true;
  FReadingThread->UnPauseThread();
}

void TvxRemoteClient::Disconnect() {
  {
    std::lock_guard guard(FOwnerLock);
    if (!EndSessionLocked()) return;
  }
  RaiseSessionEnd();
}

bool TvxRemoteClient::EndSessionLocked() {
  if (!FConnectedOrAttempting) return false;
  if (FReadingThread) {
    FReadingThread->SetOnThreadComplete(nullptr);
    // Closing first ends at once a pass blocked in a connection attempt, in the rest of
    // a line or payload, or in a write. The reading thread never waits for the main
    // thread, so the wait runs no main-thread work: a dispatch pass run from here could
    // raise events while the owner holds its locks.
    FTCPClient->Abort();
    FReadingThread->WaitForTerminateNoEvents(0);
    FReadingThread.reset();
  }
  if (FTCPClient->Connected()) FTCPClient->Close();
  FConnectedOrAttempting = false;
  FWantConnect = false;
  FConnecting = false;
  FConnected = false;
  FPaired = false;
  // Notices of the ended session would otherwise reach the next one: a "paired" of the
  // old server must not pair the new session. Requests stay queued for the next one.
  FCommandQueue.Clear();
  FScheduleDataQueue.Clear();
  FLiveDataQueue.Clear();
  FMessageReader.reset();
  FEpoch.fetch_add(1);
  return true;
}

void TvxRemoteClient::RaiseSessionEnd() {
  RaiseNotify(FOnDisconnect);
  RaiseNotify(FOnConnectionChange);
  RaiseNotify(FOnConnectionChange2);
}

void TvxRemoteClient::ThreadComplete(uint64_t Session) {
  std::function<void()> complete;
  {
    std::lock_guard guard(FOwnerLock);
    if (FReadingThread && FReadingThread->Session() == Session) {
      complete = FReadingThread->OnThreadComplete();
    }
  }
  if (complete) complete();
}

void TvxRemoteClient::EndSession(uint64_t Session) {
  {
    std::lock_guard guard(FOwnerLock);
    if (FSessionID != Session || !EndSessionLocked()) return;
  }
  RaiseSessionEnd();
}

void TvxRemoteClient::RaiseNotify(const TEventSlot<TvxRCNotifyEvent>& Event) {
  if (TvxRCNotifyEvent handler = Event.Get()) handler(*this);
}

// ---------------------------------------------------------------------------------------------
// Owner side

std::string TvxRemoteClient::Host() const {
  std::lock_guard guard(FOwnerLock);
  return FTCPClient->Host();
}

TvxRSDevicePermissions TvxRemoteClient::Permissions() const {
  std::lock_guard guard(FOwnerLock);
  return FRemoteStatus.Permissions;
}

bool TvxRemoteClient::ControlAllowedLocked() const {
  return FConnected && FPaired && FRemoteStatus.Permissions == rsdpRemote;
}

bool TvxRemoteClient::ControlAllowed() const {
  std::lock_guard guard(FOwnerLock);
  return ControlAllowedLocked();
}

bool TvxRemoteClient::Connected() const {
  std::lock_guard guard(FOwnerLock);
  return FConnected;
}

bool TvxRemoteClient::SessionOpen() const {
  std::lock_guard guard(FOwnerLock);
  return FConnectedOrAttempting;
}

bool TvxRemoteClient::Paired() const {
  std::lock_guard guard(FOwnerLock);
  return FPaired;
}

void TvxRemoteClient::CheckLink() {
  std::lock_guard guard(FOwnerLock);
  if (!FReadingThread) return;
  FCheckLink = true;
  FTCPClient->Wake();
  FReadingThread->UnPauseThread();
}

bool TvxRemoteClient::WaitForRequestsTaken(std::chrono::microseconds Limit) {
  return Paired() && FHandOff.WaitTaken(Limit);
}

bool TvxRemoteClient::PutRequest(TRequest Request) {
  Request.HandOff = FHandOff.Put();
  // A full queue keeps what it holds: dropping its oldest entry would lose an earlier
  // press without a word, while the owner can tell the user of this one.
  if (!FRequestQueue.TryPut(std::move(Request))) return false;
  // A request must not wait for the pause between passes nor for the read time-out.
  FTCPClient->Wake();
  if (FReadingThread) FReadingThread->UnPauseThread();
  return true;
}

bool TvxRemoteClient::SendCommand(TvxRSCommand Command, uint32_t Number) {
  std::lock_guard guard(FOwnerLock);
  if (!ControlAllowedLocked()) return true;
  TRequest request{TRequestKind::Command, nullptr, std::nullopt, Number};
  request.Command = Command;
  return PutRequest(std::move(request));
}

bool TvxRemoteClient::PutStatusRequest(const TvxRSStatus& Wish) {
  if (!PutRequest(TRequest{TRequestKind::Status, Wish.Clone(), std::nullopt, 0, 0, FWishPut + 1})) {
    return false;
  }
  ++FWishPut;
  FRemoteStatus = Wish;
  return true;
}

bool TvxRemoteClient::PrevBuild() {
  return SendCommand(TvxRSCommand::PrevBuild);
}
bool TvxRemoteClient::NextBuild() {
  return SendCommand(TvxRSCommand::NextBuild);
}
bool TvxRemoteClient::PrevSlide() {
  return SendCommand(TvxRSCommand::PrevSlide);
}
bool TvxRemoteClient::NextSlide() {
  return SendCommand(TvxRSCommand::NextSlide);
}
bool TvxRemoteClient::Toggle() {
  return SendCommand(TvxRSCommand::Toggle);
}
bool TvxRemoteClient::Play() {
  return SendCommand(TvxRSCommand::Play);
}
bool TvxRemoteClient::Pause() {
  return SendCommand(TvxRSCommand::Pause);
}
bool TvxRemoteClient::GotoSlideStart() {
  return SendCommand(TvxRSCommand::SlideStart);
}
bool TvxRemoteClient::GotoPresStart() {
  return SendCommand(TvxRSCommand::PresStart);
}
bool TvxRemoteClient::GotoSlideNo(uint32_t Value) {
  return SendCommand(TvxRSCommand::GotoSlide, Value);
}
bool TvxRemoteClient::GotoScheduleNo(uint32_t Value) {
  return SendCommand(TvxRSCommand::GotoSchedule, Value);
}

bool TvxRemoteClient::GetLogoScreen() const {
  std::lock_guard guard(FOwnerLock);
  return FRemoteStatus.LogoScreen;
}

bool TvxRemoteClient::GetBlackScreen() const {
  std::lock_guard guard(FOwnerLock);
  return FRemoteStatus.BlackScreen;
}

bool TvxRemoteClient::GetClearScreen() const {
  std::lock_guard guard(FOwnerLock);
  return FRemoteStatus.ClearScreen;
}

bool TvxRemoteClient::SetLogoScreen(bool Value) {
  std::lock_guard guard(FOwnerLock);
  if (!ControlAllowedLocked() || Value == FRemoteStatus.LogoScreen) return true;
  TvxRSStatus wish = FRemoteStatus;
  wish.LogoScreen = Value;
  wish.BlackScreen = false;
  return PutStatusRequest(wish);
}

bool TvxRemoteClient::SetBlackScreen(bool Value) {
  std::lock_guard guard(FOwnerLock);
  if (!ControlAllowedLocked() || Value == FRemoteStatus.BlackScreen) return true;
  TvxRSStatus wish = FRemoteStatus;
  wish.BlackScreen = Value;
  wish.LogoScreen = false;
  return PutStatusRequest(wish);
}

bool TvxRemoteClient::SetClearScreen(bool Value) {
  std::lock_guard guard(FOwnerLock);
  if (!ControlAllowedLocked() || Value == FRemoteStatus.ClearScreen) return true;
  TvxRSStatus wish = FRemoteStatus;
  wish.ClearScreen = Value;
  return PutStatusRequest(wish);
}

TvxRSRecordType TvxRemoteClient::GetRecType() const {
  std::lock_guard guard(FOwnerLock);
  return FRemoteStatus.RecType;
}

int64_t TvxRemoteClient::GetPresRowID() const {
  std::lock_guard guard(FOwnerLock);
  return FRemoteStatus.PresRowID;
}

int64_t TvxRemoteClient::GetSlideRowID() const {
  std::lock_guard guard(FOwnerLock);
  return FRemoteStatus.SlideRowID;
}

bool TvxRemoteClient::WishSlide(TvxRSRecordType RecType, int64_t PresRowID, int64_t SlideRowID,
                                bool& Queued) {
  Queued = true;
  if (!ControlAllowedLocked()) return false;
  if (RecType == FRemoteStatus.RecType && PresRowID == FRemoteStatus.PresRowID &&
      SlideRowID == FRemoteStatus.SlideRowID) {
    return false;
  }
  TvxRSStatus wish = FRemoteStatus;
  wish.RecType = RecType;
  wish.PresRowID = PresRowID;
  wish.SlideRowID = SlideRowID;
  Queued = PutStatusRequest(wish);
  return Queued;
}

bool TvxRemoteClient::GotoSlide(TvxRSRecordType RecType, int64_t PresRowID, int64_t SlideRowID) {
  bool queued;
  {
    std::lock_guard guard(FOwnerLock);
    if (!WishSlide(RecType, PresRowID, SlideRowID, queued)) return queued;
  }
  if (TvxRCSlideChangeEvent handler = FOnSlideChange.Get()) {
    handler(*this, RecType, PresRowID, SlideRowID);
  }
  return true;
}

bool TvxRemoteClient::StepScheduleItem(int32_t Delta) {
  int64_t presRowID = 0;
  int64_t slideRowID = 0;
  {
    std::lock_guard guard(FOwnerLock);
    if (!ControlAllowedLocked()) return true;
    {
      std::lock_guard listGuard(*FScheduleRowIDs);
      const int32_t position = FScheduleRowIDs->IndexOf(FRemoteStatus.PresRowID);
      const int32_t target = position + Delta;
      if (position < 0 || target < 0 || target >= FScheduleRowIDs->Count()) return true;
      TvxRSClientRowItem& item = (*FScheduleRowIDs)[target];
      if (item.GetSlideList().Count() < 1) return true;
      presRowID = item.GetRowID();
      slideRowID = item.GetSlideList()[0].GetRowID();
    }
    bool queued;
    if (!WishSlide(rsrtSchedule, presRowID, slideRowID, queued)) return queued;
  }
  if (TvxRCSlideChangeEvent handler = FOnSlideChange.Get()) {
    handler(*this, rsrtSchedule, presRowID, slideRowID);
  }
  return true;
}

bool TvxRemoteClient::PrevScheduleItem() {
  return StepScheduleItem(-1);
}
bool TvxRemoteClient::NextScheduleItem() {
  return StepScheduleItem(1);
}

void TvxRemoteClient::RequestStatus() {
  RequestSlideInfo(rsrtLive, -1, -1, -1);
}

void TvxRemoteClient::RequestSlideInfo(TvxRSRecordType RecType, int64_t PresRowID,
                                       int64_t SlideRowID, int64_t Revision) {
  std::lock_guard guard(FOwnerLock);
  PutRequest(TRequest{
      TRequestKind::Message, nullptr,
      TvxRemoteServerData::WriteGetSlideInfo(RecType, PresRowID, SlideRowID, Revision), 0});
}

void TvxRemoteClient::RequestSlideImage(TvxRSRecordType RecType, int64_t PresRowID,
                                        int64_t SlideRowID, int64_t Revision,
                                        const std::string& ImageHash) {
  std::lock_guard guard(FOwnerLock);
  PutRequest(TRequest{
      TRequestKind::Message, nullptr,
      TvxRemoteServerData::WriteGetSlideImage(RecType, PresRowID, SlideRowID, Revision, ImageHash),
      0});
}

void TvxRemoteClient::HandleRequestSlideInfo(TvxRSClientRowItem&, TvxRSRecordType RecType,
                                             int64_t PresRowID, int64_t SlideRowID,
                                             int64_t Revision) {
  RequestSlideInfo(RecType, PresRowID, SlideRowID, Revision);
}

// ---------------------------------------------------------------------------------------------
// Reading thread

void TvxRemoteClient::ReadingStep(TReadingThread& Thread) {
  if (FTCPClient->Connected()) {
    // Before the requests are taken, so a request put from now on ends the read wait.
    FTCPClient->ClearWake();
    std::unique_ptr<TvxRSStatus> pending;
    uint64_t taken = 0;
    while (std::optional<TRequest> request = FRequestQueue.Take()) {
      HandleRequest(*request, pending);
      taken = request->HandOff;
    }
    FlushStatus(pending);
    if (taken != 0) FHandOff.Taken(taken);
    // The server answers a heartbeat at once; any message will do as the answer.
    if (FCheckLink.exchange(false) && SendAction("heartbeat", false)) {
      std::lock_guard guard(FLinkLock);
      FLinkCheckSent = FLastMsgSent;
    }

    int64_t lastMsgSent, lastReqRec;
    {
      std::lock_guard guard(FLinkLock);
      lastMsgSent = FLastMsgSent;
      lastReqRec = FLastReqRec;
    }
    if (lastReqRec > lastMsgSent && GetHighResTickCountUS() - lastMsgSent > kKeepAliveUS) {
      SendAction("heartbeat", false);
    }
    bool dead;
    {
      std::lock_guard guard(FLinkLock);
      const int64_t now = NextTick();
      dead = (FLastReqSent > FLastMsgRec && now - FLastReqSent > kDeadPeerUS) ||
             (FLinkCheckSent > FLastMsgRec && now - FLinkCheckSent > kLinkCheckUS);
    }
    // The completion ends the session on the main thread. Queued once: the passes
    // that follow until it runs would otherwise queue it without pause.
    if (dead && !FDeadQueued) {
      FDeadQueued = true;
      Thread.QueueThreadComplete();
    }
    pending.reset();
    FMessageReader->ReadMessage(LineWaitMS());
  } else if (FWantConnect.load()) {
    FWantConnect = false;
    FCheckLink = false;  // a link made from now on is fresh
    FConnecting = true;
    if (!FTCPClient->Connect()) {
      FConnecting = false;
      return;
    }
    SendJSON(TvxRemoteServerData::WriteConnectMsg(FThreadConnectInfo), false, true);
    FConnecting = false;
  } else {
    // A failed attempt or a lost link: the loop ends after this pass and its end
    // queues Disconnect onto the main thread.
    Thread.Terminate();
  }
}

void TvxRemoteClient::HandleRequest(TRequest& Request, std::unique_ptr<TvxRSStatus>& Pending) {
  switch (Request.Kind) {
    case TRequestKind::Status:
      Pending = std::move(Request.Status);
      Pending->Merge(FThreadRemoteStatus);
      FWishPending = Request.Wish;
      return;
    case TRequestKind::Message:
      SendJSON(std::move(*Request.Message), false, true);
      return;
    case TRequestKind::Command:
      FlushStatus(Pending);
      SendJSON(TvxRemoteServerData::WriteCommand(Request.Command, Request.Number),
               TvxRemoteServerData::CommandText(Request.Command).Advance, true);
      return;
  }
}

bool TvxRemoteClient::SendJSON(TvxJSONValue JSON, bool Advance, bool IsRequest) {
  if (Advance) ++FLastRequestRev;
  JSON.AddPair("requestrev", TvxRemoteServerData::WideNumber(FLastRequestRev));
  if (!FTCPClient->WriteLine(TvxRemoteServerData::FormatLine(JSON))) return false;
  std::lock_guard guard(FLinkLock);
  const int64_t tick = NextTick();
  FLastMsgSent = tick;
  if (IsRequest) FLastReqSent = tick;
  return true;
}

bool TvxRemoteClient::SendAction(std::string_view Action, bool Advance) {
  return SendJSON(TvxRemoteServerData::CreateJSONAction(Action), Advance, Action != "heartbeat");
}

void TvxRemoteClient::FlushStatus(std::unique_ptr<TvxRSStatus>& Pending) {
  if (!Pending) return;
  const bool sent = SendJSON(TvxRemoteServerData::WriteStatus(*Pending), true, true);
  // A wish that could not be written counts as sent with the counter it took: the link
  // is gone, and the first status of the next session, which has seen that counter,
  // answers it.
  FWishSent = FWishPending;
  FWishSentRev = FLastRequestRev;
  if (sent) {
    FThreadRemoteStatus = std::move(*Pending);
    Pending.reset();
  }
}

int64_t TvxRemoteClient::NextTick() {
  int64_t tick = GetHighResTickCountUS();
  if (tick <= FLastHighResTC) tick = FLastHighResTC + 1;
  FLastHighResTC = tick;
  return tick;
}

uint32_t TvxRemoteClient::LineWaitMS() {
  int64_t due = INT64_MAX;
  {
    std::lock_guard guard(FLinkLock);
    if (FLastReqRec > FLastMsgSent) due = FLastMsgSent + kKeepAliveUS + 1;
    if (FLastReqSent > FLastMsgRec && !FDeadQueued) {
      due = std::min(due, FLastReqSent + kDeadPeerUS + 1);
    }
    if (FLinkCheckSent > FLastMsgRec && !FDeadQueued) {
      due = std::min(due, FLinkCheckSent + kLinkCheckUS + 1);
    }
  }
  if (due == INT64_MAX) return kIdleWaitMS;
  const int64_t left = due - GetHighResTickCountUS();
  if (left <= 0) return 0;
  return uint32_t(std::min<int64_t>((left + 999) / 1000, kIdleWaitMS));
}

void TvxRemoteClient::MessageArrived(std::string_view Action) {
  std::lock_guard guard(FLinkLock);
  FLastMsgRec = NextTick();
  if (Action != "heartbeat") FLastReqRec = FLastMsgRec;
}

void TvxRemoteClient::StatusRead(TvxJSONValue& Message) {
  // The counter first: a stale status is dropped before its members are read.
  const int64_t requestRev = TvxRemoteServerData::ReadWideNumber(Message, "requestrev");
  if (FLastRequestRev != 0 && requestRev != 0 && requestRev < FLastRequestRev) {
    return;  // made before the server saw our latest counted request
  }
  std::unique_ptr<TvxRSStatus> status = TvxRemoteServerData::ReadStatus(Message);
  if (!status) return;
  if (FLastRequestRev == 0) FLastRequestRev = requestRev;
  // The server has seen the newest wish written once its counter reaches the wish's; a
  // status with counter 0 is the server's own change and answers no wish.
  if (requestRev != 0 && requestRev >= FWishSentRev) FWishAnswered = FWishSent;
  ApplyStatus(std::move(status), FWishAnswered);
}

void TvxRemoteClient::ApplyStatus(std::unique_ptr<TvxRSStatus> Status, uint64_t WishAnswered) {
  if (Status->ScheduleRevision != FThreadRemoteStatus.ScheduleRevision &&
      Status->ScheduleRevision != FLastScheduleRevision && SendAction("GetScheduleData", false)) {
    FLastScheduleRevision = Status->ScheduleRevision;
  }
  if (Status->LiveRevision != FThreadRemoteStatus.LiveRevision &&
      Status->LiveRevision != FLastLiveRevision && SendAction("GetLiveData", false)) {
    FLastLiveRevision = Status->LiveRevision;
  }
  bool fromCache = false;
  if (Status->ImageHash != FThreadRemoteStatus.ImageHash && Status->ImageHash != FLastImageHash) {
    if (FCache.IsCached(Status->ImageHash)) {
      FThreadRemoteStatus.ImageHash = Status->ImageHash;
      FLastImageHash = Status->ImageHash;
      fromCache = true;
    } else if (RequestCurrentImage(FThreadRemoteStatus.ImageHash)) {
      // Asks with the hash of the image held, so the server can answer "OK".
      FLastImageHash = Status->ImageHash;
    }
  }
  // The reading thread's revisions advance only when the lists arrive, its image hash
  // only when the image is at hand.
  Status->Merge(FThreadRemoteStatus);
  FThreadRemoteStatus = *Status;
  // A status that the main thread has not taken yet is only replaced: in a flood the
  // main thread applies the newest status once instead of every one in turn.
  const bool replaced = FCommandQueue.UpdateNewest([&](TNotice& Newest) {
    if (Newest.Kind != TNoticeKind::Status) return false;
    Newest.Status = std::move(Status);
    Newest.WishAnswered = WishAnswered;
    return true;
  });
  if (!replaced) {
    EnqueueNotice(
        TNotice{TNoticeKind::Status, std::move(Status), std::nullopt, nullptr, WishAnswered});
  }
  if (fromCache) {
    EnqueueNotice(TNotice{TNoticeKind::CurrentImageFromCache, nullptr, std::nullopt, nullptr});
  }
}

void TvxRemoteClient::RowIDsRead(TvxRSRecordType RecType,
                                 std::unique_ptr<TvxRSClientRowItems> RowIDs) {
  if (!RowIDs) {
    // Not recorded as received: the next status that names the revision asks again.
    (RecType == rsrtLive ? FLastLiveRevision : FLastScheduleRevision) = -1;
    return;
  }
  (RecType == rsrtLive ? FThreadRemoteStatus.LiveRevision : FThreadRemoteStatus.ScheduleRevision) =
      RowIDs->GetRevision();
  EnqueueRowIDs(std::move(RowIDs));
}

void TvxRemoteClient::EnqueueRowIDs(std::unique_ptr<TvxRSClientRowItems> RowIDs) {
  if (RowIDs->GetRecType() == rsrtLive) {
    FLiveDataQueue.Put(std::move(RowIDs));
    EnqueueNotice(TNotice{TNoticeKind::LiveData, nullptr, std::nullopt, nullptr});
  } else {
    FScheduleDataQueue.Put(std::move(RowIDs));
    EnqueueNotice(TNotice{TNoticeKind::ScheduleData, nullptr, std::nullopt, nullptr});
  }
}

void TvxRemoteClient::SlideImageRead(std::unique_ptr<TvxRSSlideImage> Image) {
  EnqueueNotice(TNotice{TNoticeKind::SlideImage, nullptr, std::nullopt, std::move(Image)});
}

void TvxRemoteClient::CurrentImageOKRead(const TvxRSSlideInfo& Info) {
  FThreadRemoteStatus.ImageHash = Info.ImageHash;
  FLastImageHash = Info.ImageHash;
}

void TvxRemoteClient::CurrentImageRead(std::unique_ptr<TvxRSSlideImage> Image) {
  FThreadRemoteStatus.ImageHash = Image->ImageHash;
  FLastImageHash = Image->ImageHash;
  EnqueueNotice(TNotice{TNoticeKind::CurrentImage, nullptr, std::nullopt, std::move(Image)});
}

void TvxRemoteClient::OtherRead(TvxJSONValue Message) {
  EnqueueNotice(TNotice{TNoticeKind::Message, nullptr, std::move(Message), nullptr});
}

bool TvxRemoteClient::RequestCurrentImage(const std::string& ImageHash) {
  return SendJSON(TvxRemoteServerData::WriteGetCurrentImage(ImageHash), false, true);
}

void TvxRemoteClient::EnqueueNotice(TNotice Notice) {
  FCommandQueue.Put(std::move(Notice));
  // Each pass drains every notice, so one queued pass is enough: a flood does not
  // wake the main thread once per notice.
  if (!FDispatchQueued.exchange(true)) QueueMainThreadCall(this, [this] { ProcessCommandQueue(); });
}

// ---------------------------------------------------------------------------------------------
// Main thread: the dispatch pass

void TvxRemoteClient::ProcessCommandQueue() {
  // Cleared before draining: a notice put from now on queues the next pass.
  FDispatchQueued = false;
  TPass pass;
  pass.Epoch = FEpoch.load();
  // The lock is taken per notice and released while the events that a notice raises at
  // once run; the end-of-pass events follow without it.
  for (;;) {
    std::vector<std::function<void()>> immediate;
    std::optional<TNotice> notice;
    {
      std::lock_guard guard(FOwnerLock);
      if (FEpoch.load() != pass.Epoch) return;  // a session ended: its changes are void
      notice = FCommandQueue.Take();
      if (!notice) break;
    }
    // A list is merged before the owner lock is taken again, so that no owner call
    // waits for the merge of a long list; only the switch happens under the lock. The
    // lists are switched on this thread only, so the one in use stays while merging.
    std::unique_ptr<TvxRSClientRowItems> newRowIDs;
    std::unique_ptr<TvxRSClientRowItems> oldRowIDs;  // released after the owner lock
    bool rowsChanged = false;
    try {
      if (notice->Kind == TNoticeKind::ScheduleData) {
        newRowIDs = MergeNewRowIDs(FScheduleDataQueue, *FScheduleRowIDs, rowsChanged);
      } else if (notice->Kind == TNoticeKind::LiveData) {
        newRowIDs = MergeNewRowIDs(FLiveDataQueue, *FLiveRowIDs, rowsChanged);
      }
    } catch (const std::exception& error) {
      DebugLog("Remote row list dropped: %s", error.what());
    }
    {
      std::lock_guard guard(FOwnerLock);
      if (FEpoch.load() != pass.Epoch) return;
      try {
        if (notice->Kind == TNoticeKind::ScheduleData) {
          if (newRowIDs) oldRowIDs = SwitchRowIDs(FScheduleRowIDs, std::move(newRowIDs));
          if (rowsChanged) pass.Schedule = true;
          if (pass.Schedule) pass.Record = true;
          FRemoteStatus.ScheduleRevision = FScheduleRowIDs->GetRevision();
        } else if (notice->Kind == TNoticeKind::LiveData) {
          if (newRowIDs) oldRowIDs = SwitchRowIDs(FLiveRowIDs, std::move(newRowIDs));
          if (rowsChanged) pass.Live = true;
          if (pass.Live) pass.Record = true;
          FRemoteStatus.LiveRevision = FLiveRowIDs->GetRevision();
        } else {
          ApplyNotice(*notice, pass);
        }
      } catch (const std::exception& error) {
        DebugLog("Remote notice dropped: %s", error.what());
      }
      immediate.swap(pass.Immediate);
    }
    for (const std::function<void()>& raise : immediate) {
      if (FEpoch.load() == pass.Epoch) raise();
    }
  }

  bool logo, black, clear;
  TvxRSRecordType recType;
  int64_t presRowID, slideRowID;
  {
    std::lock_guard guard(FOwnerLock);
    logo = FRemoteStatus.LogoScreen;
    black = FRemoteStatus.BlackScreen;
    clear = FRemoteStatus.ClearScreen;
    recType = FRemoteStatus.RecType;
    presRowID = FRemoteStatus.PresRowID;
    slideRowID = FRemoteStatus.SlideRowID;
  }
  const auto current = [&] { return FEpoch.load() == pass.Epoch; };
  if (pass.Schedule && current()) RaiseNotify(FOnDataChange);
  if (pass.Live && current()) RaiseNotify(FOnLiveChange);
  if (pass.Flags && current()) {
    if (TvxRCStatusChangeEvent handler = FOnStatusChange.Get()) handler(*this, logo, black, clear);
  }
  if (pass.Record && current()) {
    if (TvxRCSlideChangeEvent handler = FOnSlideChange.Get()) {
      handler(*this, recType, presRowID, slideRowID);
    }
  }
  // The current image changes only on this thread, so it needs no lock here.
  if (pass.Image && current()) {
    if (TvxRCCurrentImageEvent handler = FOnCurrentImage.Get()) handler(*this, *FCurrentImage);
  }
  if (pass.Connection && current()) {
    RaiseNotify(FOnConnectionChange);
    RaiseNotify(FOnConnectionChange2);
  }
}

void TvxRemoteClient::ApplyNotice(TNotice& Notice, TPass& Pass) {
  switch (Notice.Kind) {
    case TNoticeKind::Status:
      ApplyStatusNotice(*Notice.Status, Notice.WishAnswered, Pass);
      break;
    case TNoticeKind::ScheduleData:
    case TNoticeKind::LiveData:
      break;  // merged and switched by the pass itself
    case TNoticeKind::Message:
      ApplyMessage(*Notice.Message, Pass);
      break;
    case TNoticeKind::SlideImage:
      ApplySlideImage(std::move(Notice.Image), Pass);
      break;
    case TNoticeKind::CurrentImage:
      ApplyCurrentImage(*Notice.Image, Pass);
      break;
    case TNoticeKind::CurrentImageFromCache:
      ApplyCurrentImageFromCache(Pass);
      break;
  }
}

void TvxRemoteClient::ApplyStatusNotice(TvxRSStatus& Status, uint64_t WishAnswered, TPass& Pass) {
  if (FWishPut > std::max(WishAnswered, FWishVoid)) {
    // The server made this status before it saw the newest wish: the wish's screens and
    // record stand, and the next wish is built on them, not on this status.
    Status.LogoScreen = FRemoteStatus.LogoScreen;
    Status.BlackScreen = FRemoteStatus.BlackScreen;
    Status.ClearScreen = FRemoteStatus.ClearScreen;
    Status.RecType = FRemoteStatus.RecType;
    Status.PresRowID = FRemoteStatus.PresRowID;
    Status.SlideRowID = FRemoteStatus.SlideRowID;
    Status.PresNo = FRemoteStatus.PresNo;
    Status.SlideNo = FRemoteStatus.SlideNo;
  }
  if (Status.LogoScreen != FRemoteStatus.LogoScreen ||
      Status.BlackScreen != FRemoteStatus.BlackScreen ||
      Status.ClearScreen != FRemoteStatus.ClearScreen) {
    Pass.Flags = true;
  }
  if (Status.RecType != FRemoteStatus.RecType || Status.PresRowID != FRemoteStatus.PresRowID ||
      Status.SlideRowID != FRemoteStatus.SlideRowID) {
    Pass.Record = true;
  }
  if (Status.Permissions != FRemoteStatus.Permissions) Pass.Connection = true;
  FLastStatusImageHash = Status.ImageHash;
  // The main side's revisions follow its lists, its image hash its current image.
  Status.Merge(FRemoteStatus);
  FRemoteStatus = Status;
}

std::unique_ptr<TvxRSClientRowItems> TvxRemoteClient::MergeNewRowIDs(
    TRowIDsQueue& Queue, const TvxRSClientRowItems& Current, bool& Changed) {
  std::optional<std::unique_ptr<TvxRSClientRowItems>> entry = Queue.Take();
  if (!entry) return nullptr;
  std::unique_ptr<TvxRSClientRowItems> rowIDs = std::move(*entry);
  Changed = rowIDs->Merge(Current);
  rowIDs->SetOnRequestSlideInfo([this](TvxRSClientRowItem& Sender, TvxRSRecordType RecType,
                                       int64_t PresRowID, int64_t SlideRowID, int64_t Revision) {
    HandleRequestSlideInfo(Sender, RecType, PresRowID, SlideRowID, Revision);
  });
  return rowIDs;
}

std::unique_ptr<TvxRSClientRowItems> TvxRemoteClient::SwitchRowIDs(
    std::unique_ptr<TvxRSClientRowItems>& RowIDs, std::unique_ptr<TvxRSClientRowItems> NewRowIDs) {
  // The guard keeps the old list (now in NewRowIDs) locked until the switch is done.
  std::lock_guard guard(*RowIDs);
  std::swap(RowIDs, NewRowIDs);
  return NewRowIDs;
}

void TvxRemoteClient::ApplyMessage(const TvxJSONValue& Message, TPass& Pass) {
  static const std::unordered_map<std::string_view, TMessageHandler> kHandlers = {
      {"paired", &TvxRemoteClient::DoPaired},
      {"slideInfo", &TvxRemoteClient::ApplySlideInfo},
      {"slideImageOK", &TvxRemoteClient::ApplySlideImageOK},
  };
  const std::string action = GetJSONString(Message, "action");
  if (action.empty()) return;
  if (!FConnected) {
    FConnected = true;
    Pass.Connection = true;
  }
  if (const auto handler = kHandlers.find(action); handler != kHandlers.end()) {
    (this->*handler->second)(Message, Pass);
  }
}

void TvxRemoteClient::DoPaired(const TvxJSONValue&, TPass& Pass) {
  FPaired = true;
  Pass.Immediate.push_back([this] {
    RaiseNotify(FOnConnect);
    RaiseNotify(FOnConnectionChange);
    RaiseNotify(FOnConnectionChange2);
  });
}

// ---------------------------------------------------------------------------------------------
// Slide information and images

TvxRSClientRowItems& TvxRemoteClient::RowIDs(TvxRSRecordType RecType) const {
  // Record types other than the two defined ones count as live.
  return RecType == rsrtSchedule ? *FScheduleRowIDs : *FLiveRowIDs;
}

TvxRSClientRowItem* TvxRemoteClient::FindRowItem(TvxRSRecordType RecType, int64_t PresRowID,
                                                 int64_t SlideRowID) const {
  return RowIDs(RecType).GetRowItem(PresRowID, SlideRowID);
}

void TvxRemoteClient::ApplySlideInfo(const TvxJSONValue& Message, TPass& Pass) {
  std::shared_ptr<const TvxRSSlideInfo> info = TvxRemoteServerData::ReadSlideInfo(Message);
  if (!info) return;
  TvxRSRecordType recType;
  int64_t presRowID, slideRowID;
  {
    std::lock_guard guard(RowIDs(info->RecType));
    TvxRSClientRowItem* row = FindRowItem(info->RecType, info->PresRowID, info->SlideRowID);
    if (!row) return;  // not asked again by itself
    TvxRef<IvxRSClientRowItemData> data = row->GetRowItemData();
    data->SetLastRev(info->Revision);
    data->SetTitle(info->Title);
    data->SetContent(info->Content);
    data->SetLabelBKColor(info->LabelBKColor);
    data->SetLabelTXColor(info->LabelTXColor);
    recType = row->GetRecType();
    presRowID = row->GetPresRowID();
    slideRowID = row->GetSlideRowID();
  }
  Pass.Immediate.push_back([this, info, recType, presRowID, slideRowID] {
    if (TvxRCSlideInfoEvent handler = FOnSlideInfo.Get()) {
      handler(*this, recType, presRowID, slideRowID, info->Title, info->Content, info->LabelBKColor,
              info->LabelTXColor);
    }
  });
}

void TvxRemoteClient::ApplySlideImageOK(const TvxJSONValue& Message, TPass&) {
  std::unique_ptr<TvxRSSlideInfo> info = TvxRemoteServerData::ReadSlideInfo(Message);
  if (!info) return;
  std::lock_guard guard(RowIDs(info->RecType));
  TvxRSClientRowItem* row = FindRowItem(info->RecType, info->PresRowID, info->SlideRowID);
  if (!row) return;
  TvxRef<IvxRSClientRowItemData> data = row->GetRowItemData();
  data->SetLastImageRev(info->Revision);
  data->SetImageHash(info->ImageHash);
}

void TvxRemoteClient::ApplySlideImage(std::unique_ptr<TvxRSSlideImage> Image, TPass& Pass) {
  TvxRSRecordType recType;
  int64_t presRowID, slideRowID;
  {
    std::lock_guard guard(RowIDs(Image->RecType));
    TvxRSClientRowItem* row = FindRowItem(Image->RecType, Image->PresRowID, Image->SlideRowID);
    if (!row) return;
    TvxRef<IvxRSClientRowItemData> data = row->GetRowItemData();
    data->SetLastImageRev(Image->Revision);
    data->SetImageHash(Image->ImageHash);
    recType = row->GetRecType();
    presRowID = row->GetPresRowID();
    slideRowID = row->GetSlideRowID();
  }
  // A failed write only costs a later fetch; it never ends the pass.
  if (Image->Stream && !FCache.IsCached(Image->ImageHash)) {
    FCache.SaveToCache(Image->ImageHash, *Image->Stream);
  }
  std::shared_ptr<TvxRSSlideImage> image(std::move(Image));
  Pass.Immediate.push_back([this, image, recType, presRowID, slideRowID] {
    if (TvxRCSlideImageEvent handler = FOnSlideImage.Get()) {
      handler(*this, recType, presRowID, slideRowID, image->Image.get());
    }
  });
}

void TvxRemoteClient::ApplyCurrentImage(TvxRSSlideImage& Image, TPass& Pass) {
  FCurrentImage = Image.Stream ? std::move(Image.Stream) : std::make_unique<TvxMemoryStream>();
  FRemoteStatus.ImageHash = Image.ImageHash;
  Pass.Image = true;
}

void TvxRemoteClient::ApplyCurrentImageFromCache(TPass& Pass) {
  // The status notice just before this one named the cached image.
  FRemoteStatus.ImageHash = FLastStatusImageHash;
  FCurrentImage = FCache.LoadCurrentImage(FLastStatusImageHash);
  Pass.Image = true;
}

bool TvxRemoteClient::GetSlideInfo(TvxRSRecordType RecType, int64_t PresRowID, int64_t SlideRowID,
                                   std::string& Title, std::string& Content) {
  std::lock_guard guard(FOwnerLock);
  std::lock_guard listGuard(RowIDs(RecType));
  TvxRSClientRowItem* row = FindRowItem(RecType, PresRowID, SlideRowID);
  if (!row) return false;
  Title = row->GetTitle();
  Content = row->GetContent();
  return true;
}

bool TvxRemoteClient::GetSlideInfoFromIndex(TvxRSRecordType RecType, int32_t PresIndex,
                                            int32_t SlideIndex, int64_t& PresRowID,
                                            int64_t& SlideRowID, std::string& Title,
                                            std::string& Content) {
  std::lock_guard guard(FOwnerLock);
  TvxRSClientRowItems& list = RowIDs(RecType);
  std::lock_guard listGuard(list);
  TvxRSClientRowItem* row = list.GetRowItemFromIndex(0, PresIndex);
  if (row && SlideIndex != -1) row = row->GetSlideList().GetRowItemFromIndex(0, SlideIndex);
  if (!row) return false;
  PresRowID = row->GetPresRowID();
  SlideRowID = row->GetSlideRowID();
  Title = row->GetTitle();
  Content = row->GetContent();
  return true;
}

std::string TvxRemoteClient::GetSlideImage(TvxRSRecordType RecType, int64_t PresRowID,
                                           int64_t SlideRowID, TvxBitmap* Bitmap) {
  std::string hash;
  {
    std::lock_guard guard(FOwnerLock);
    std::lock_guard listGuard(RowIDs(RecType));
    TvxRSClientRowItem* row = FindRowItem(RecType, PresRowID, SlideRowID);
    if (!row) return {};
    TvxRef<IvxRSClientRowItemData> data = row->GetRowItemData();
    hash = data->GetImageHash();
    if (data->GetNeedSlideImage()) {
      RequestSlideImage(row->GetRecType(), row->GetPresRowID(), row->GetSlideRowID(),
                        data->GetRevision(), data->GetImageHash());
      data->SetNeedSlideImage(false);
    }
  }
  if (Bitmap && !hash.empty()) FCache.LoadCachedImage(hash, *Bitmap);
  return hash;
}

}  // namespace vx
