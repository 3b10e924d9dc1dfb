// TvxRemoteClient: the client of one presentation product's remote-control server.
// Its owner calls it from any thread, one call at a time. A reading thread per session
// owns the TCP link: it connects, writes every request and reads every message. What
// it reads reaches the main thread as notices, and the client's events are raised
// there. Slide information, slide images and the image cache are part of it too.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "remote/LB.BoundedQueue.h"
#include "remote/LB.RemoteClientCache.h"
#include "remote/LB.RemoteMessageReader.h"
#include "remote/LB.RemoteServerData.h"
#include "remote/LB.RemoteServerTypes.h"
#include "remote/LB.RemoteTCPClient.h"
#include "remote/LB.RequestHandOff.h"
#include "uses/VX.Bitmap.h"
#include "uses/VX.CriticalSection.h"
#include "uses/VX.JSON.h"
#include "uses/VX.Streams.h"
#include "uses/VX.ThreadLoop.h"

namespace vx {

class TvxRemoteClient;

using TvxRCNotifyEvent = std::function<void(TvxRemoteClient& Sender)>;
using TvxRCStatusChangeEvent =
    std::function<void(TvxRemoteClient& Sender, bool Logo, bool Black, bool Clear)>;
using TvxRCSlideChangeEvent = std::function<void(TvxRemoteClient& Sender, TvxRSRecordType RecType,
                                                 int64_t PresRowID, int64_t SlideRowID)>;
using TvxRCCurrentImageEvent =
    std::function<void(TvxRemoteClient& Sender, TvxMemoryStream& ImageStream)>;
// Images arrive as JPEG bytes, so Bitmap is null for them.
using TvxRCSlideImageEvent =
    std::function<void(TvxRemoteClient& Sender, TvxRSRecordType RecType, int64_t PresRowID,
                       int64_t SlideRowID, TvxBitmap* Bitmap)>;
using TvxRCSlideInfoEvent =
    std::function<void(TvxRemoteClient& Sender, TvxRSRecordType RecType, int64_t PresRowID,
                       int64_t SlideRowID, const std::string& Title, const std::string& Content,
                       int64_t LabelBKColor, int64_t LabelTXColor)>;

class TvxRemoteClient : private IvxRemoteMessageSink {
 public:
  static constexpr uint32_t kConnectTimeout = TvxRemoteTCPClient::kDefaultConnectTimeout;
  // The longest a pass waits for a line when no keep-alive or dead-peer time is due.
  // Requests and Disconnect wake it, so it only bounds how long it sleeps.
  static constexpr uint32_t kIdleWaitMS = 60'000;
  static constexpr size_t kCommandQueueSize = 500;
  static constexpr size_t kRequestQueueSize = 500;
  static constexpr int64_t kKeepAliveUS = 2'000'000;
  static constexpr int64_t kDeadPeerUS = 6'000'000;
  // How long the answer to a link check may take before the session ends.
  static constexpr int64_t kLinkCheckUS = 2'000'000;

  // An idle client. Empties (or creates) the image cache folder.
  TvxRemoteClient();
  // Disconnect, then releases everything and empties the image cache folder. Drops the
  // client's queued main-thread work first; off the main thread it waits for a running
  // dispatch pass, so do not destroy it off the main thread while holding a lock that
  // the event handlers take.
  ~TvxRemoteClient() override;
  TvxRemoteClient(const TvxRemoteClient&) = delete;
  TvxRemoteClient& operator=(const TvxRemoteClient&) = delete;

  // Ends any session (raising its events on the calling thread) and starts a new one in
  // the background: OnConnect tells of the pairing, OnDisconnect of a failure.
  void Connect(const std::string& Host, uint16_t Port, const std::string& UID,
               const std::string& DeviceName, TvxRSDeviceType DeviceType);
  // Ends the session, if any; OnDisconnect and the two connection-change events are
  // raised on the calling thread before it returns.
  void Disconnect();

  std::string Host() const;
  TvxRSDevicePermissions Permissions() const;
  // Paired, and the last status allows control.
  bool ControlAllowed() const;
  bool Connecting() const { return FConnecting.load(); }
  bool Connected() const;
  // A session is open, from Connect until its end is raised, whatever its progress. An end
  // notice that arrives while this holds belongs to a session that was replaced meanwhile.
  bool SessionOpen() const;
  bool Paired() const;
  // Asks the server for a heartbeat at once; when nothing at all arrives within
  // kLinkCheckUS, the session ends as for a dead peer. For a link that may have died
  // unnoticed, as over a sleep of the computer. Does nothing without a session.
  void CheckLink();
  // Waits at most `Limit` until the reading thread has taken every request put so far.
  // Only a paired session takes them at once; otherwise returns false without waiting.
  bool WaitForRequestsTaken(std::chrono::microseconds Limit);

  // Commands: each puts its request when control is allowed and does nothing otherwise.
  // A full request queue refuses the request rather than drop an earlier one: the command
  // then changes nothing and returns false, so that the owner can tell the user. Every
  // other case returns true. `Number` only for a command that takes one.
  bool SendCommand(TvxRSCommand Command, uint32_t Number = 0);
  bool PrevBuild();
  bool NextBuild();
  bool PrevSlide();
  bool NextSlide();
  bool Toggle();
  bool Play();
  bool Pause();
  bool GotoSlideStart();
  bool GotoPresStart();
  bool GotoSlideNo(uint32_t Value);
  bool GotoScheduleNo(uint32_t Value);
  bool PrevScheduleItem();
  bool NextScheduleItem();
  // Wishes the record; raises OnSlideChange on the calling thread when it did.
  bool GotoSlide(TvxRSRecordType RecType, int64_t PresRowID, int64_t SlideRowID);

  // The screen flags: the last status, or the owner's wish since then. A wish's screens
  // and record stand until the server has answered it: a status that the server made
  // before it changes neither.
  bool GetLogoScreen() const;
  bool GetBlackScreen() const;
  bool GetClearScreen() const;
  bool SetLogoScreen(bool Value);
  bool SetBlackScreen(bool Value);
  bool SetClearScreen(bool Value);
  bool LogoScreen() const { return GetLogoScreen(); }
  bool BlackScreen() const { return GetBlackScreen(); }
  bool ClearScreen() const { return GetClearScreen(); }

  TvxRSRecordType GetRecType() const;
  int64_t GetPresRowID() const;
  int64_t GetSlideRowID() const;
  TvxRSRecordType RecType() const { return GetRecType(); }
  int64_t PresRowID() const { return GetPresRowID(); }
  int64_t SlideRowID() const { return GetSlideRowID(); }

  // Requests without condition, from any thread; kept while no session exists.
  void RequestStatus();
  void RequestSlideInfo(TvxRSRecordType RecType, int64_t PresRowID, int64_t SlideRowID,
                        int64_t Revision);
  void RequestSlideImage(TvxRSRecordType RecType, int64_t PresRowID, int64_t SlideRowID,
                         int64_t Revision, const std::string& ImageHash);

  // Main thread. The lists are replaced by the dispatch pass; lock one (Lock/UnLock)
  // while reading it.
  TvxRSClientRowItems& ScheduleRowIDs() { return *FScheduleRowIDs; }
  TvxRSClientRowItems& LiveRowIDs() { return *FLiveRowIDs; }

  // Main thread. The row's title and content (reading them may ask for them); false,
  // leaving both untouched, when the row is unknown.
  bool GetSlideInfo(TvxRSRecordType RecType, int64_t PresRowID, int64_t SlideRowID,
                    std::string& Title, std::string& Content);
  // The PresIndex-th presentation, or with a SlideIndex other than -1 its SlideIndex-th
  // slide; false when either position does not exist.
  bool GetSlideInfoFromIndex(TvxRSRecordType RecType, int32_t PresIndex, int32_t SlideIndex,
                             int64_t& PresRowID, int64_t& SlideRowID, std::string& Title,
                             std::string& Content);
  // The row's image hash (empty for an unknown row), asking for the image once per
  // revision; draws the cached image, or opaque black, into Bitmap when given.
  std::string GetSlideImage(TvxRSRecordType RecType, int64_t PresRowID, int64_t SlideRowID,
                            TvxBitmap* Bitmap);

  // The image cache folder, ending with a separator; empty when there is none.
  const std::string& DataPath() const { return FCache.DataPath(); }

  // Events. Set them from any thread; they are raised without the client's lock held.
  TvxRCNotifyEvent OnConnect() const { return FOnConnect.Get(); }
  void SetOnConnect(TvxRCNotifyEvent Value) { FOnConnect.Set(std::move(Value)); }
  TvxRCNotifyEvent OnDisconnect() const { return FOnDisconnect.Get(); }
  void SetOnDisconnect(TvxRCNotifyEvent Value) { FOnDisconnect.Set(std::move(Value)); }
  TvxRCNotifyEvent OnConnectionChange() const { return FOnConnectionChange.Get(); }
  void SetOnConnectionChange(TvxRCNotifyEvent Value) { FOnConnectionChange.Set(std::move(Value)); }
  TvxRCNotifyEvent OnConnectionChange2() const { return FOnConnectionChange2.Get(); }
  void SetOnConnectionChange2(TvxRCNotifyEvent Value) {
    FOnConnectionChange2.Set(std::move(Value));
  }
  TvxRCStatusChangeEvent OnStatusChange() const { return FOnStatusChange.Get(); }
  void SetOnStatusChange(TvxRCStatusChangeEvent Value) { FOnStatusChange.Set(std::move(Value)); }
  TvxRCSlideChangeEvent OnSlideChange() const { return FOnSlideChange.Get(); }
  void SetOnSlideChange(TvxRCSlideChangeEvent Value) { FOnSlideChange.Set(std::move(Value)); }
  TvxRCNotifyEvent OnDataChange() const { return FOnDataChange.Get(); }
  void SetOnDataChange(TvxRCNotifyEvent Value) { FOnDataChange.Set(std::move(Value)); }
  TvxRCNotifyEvent OnLiveChange() const { return FOnLiveChange.Get(); }
  void SetOnLiveChange(TvxRCNotifyEvent Value) { FOnLiveChange.Set(std::move(Value)); }
  TvxRCCurrentImageEvent OnCurrentImage() const { return FOnCurrentImage.Get(); }
  void SetOnCurrentImage(TvxRCCurrentImageEvent Value) { FOnCurrentImage.Set(std::move(Value)); }
  TvxRCSlideImageEvent OnSlideImage() const { return FOnSlideImage.Get(); }
  void SetOnSlideImage(TvxRCSlideImageEvent Value) { FOnSlideImage.Set(std::move(Value)); }
  TvxRCSlideInfoEvent OnSlideInfo() const { return FOnSlideInfo.Get(); }
  void SetOnSlideInfo(TvxRCSlideInfoEvent Value) { FOnSlideInfo.Set(std::move(Value)); }

 private:
  class TReadingThread;
  friend class TReadingThread;

  template <class F>
  class TEventSlot {
   public:
    F Get() const {
      std::lock_guard guard(FLock);
      return FHandler;
    }
    void Set(F Value) {
      std::lock_guard guard(FLock);
      std::swap(FHandler, Value);
    }

   private:
    mutable std::mutex FLock;
    F FHandler;
  };

  enum class TRequestKind : uint8_t {
    Status,
    Message,
    Command,
  };

  struct TRequest {
    TRequestKind Kind;
    std::unique_ptr<TvxRSStatus> Status;  // handed over
    std::optional<TvxJSONValue> Message;  // handed over
    uint32_t Number = 0;
    uint64_t HandOff = 0;  // its number in FHandOff
    uint64_t Wish = 0;     // a status request's number among the owner's wishes
    TvxRSCommand Command{};
  };

  enum class TNoticeKind : uint8_t {
    Status,
    ScheduleData,
    LiveData,
    Message,
    SlideImage,
    CurrentImage,
    CurrentImageFromCache,
  };

  struct TNotice {
    TNoticeKind Kind;
    std::unique_ptr<TvxRSStatus> Status;
    std::optional<TvxJSONValue> Message;
    std::unique_ptr<TvxRSSlideImage> Image;
    uint64_t WishAnswered = 0;  // a status: the newest wish the server had seen
  };

  using TRowIDsQueue = TvxBoundedQueue<std::unique_ptr<TvxRSClientRowItems>>;

  // What one dispatch pass has changed, and the events it raises at once.
  struct TPass {
    uint64_t Epoch = 0;
    bool Schedule = false;
    bool Live = false;
    bool Flags = false;
    bool Record = false;
    bool Image = false;
    bool Connection = false;
    std::vector<std::function<void()>> Immediate;
  };

  using TMessageHandler = void (TvxRemoteClient::*)(const TvxJSONValue& Message, TPass& Pass);

  // Owner side, under FOwnerLock.
  bool ControlAllowedLocked() const;
  // False when the request queue is full.
  bool PutRequest(TRequest Request);
  // Puts `Wish` as the next status request and, once queued, shows it.
  bool PutStatusRequest(const TvxRSStatus& Wish);
  // Whether the record changed; false in `Queued` when the queue refused it.
  bool WishSlide(TvxRSRecordType RecType, int64_t PresRowID, int64_t SlideRowID, bool& Queued);
  bool StepScheduleItem(int32_t Delta);
  bool EndSessionLocked();
  void RaiseSessionEnd();
  // Main thread: the completion queued by a session's reading thread.
  void ThreadComplete(uint64_t Session);
  void EndSession(uint64_t Session);

  // Reading thread.
  void ReadingStep(TReadingThread& Thread);
  void HandleRequest(TRequest& Request, std::unique_ptr<TvxRSStatus>& Pending);
  bool SendJSON(TvxJSONValue JSON, bool Advance, bool IsRequest);
  bool SendAction(std::string_view Action, bool Advance);
  void FlushStatus(std::unique_ptr<TvxRSStatus>& Pending);
  int64_t NextTick();  // FLinkLock held
  // How long the pass may wait for a line: until the next keep-alive or dead-peer time.
  uint32_t LineWaitMS();
  // What the session's message reader found.
  void MessageArrived(std::string_view Action) override;
  void StatusRead(TvxJSONValue& Message) override;
  void RowIDsRead(TvxRSRecordType RecType, std::unique_ptr<TvxRSClientRowItems> RowIDs) override;
  void SlideImageRead(std::unique_ptr<TvxRSSlideImage> Image) override;
  void CurrentImageOKRead(const TvxRSSlideInfo& Info) override;
  void CurrentImageRead(std::unique_ptr<TvxRSSlideImage> Image) override;
  void OtherRead(TvxJSONValue Message) override;
  void ApplyStatus(std::unique_ptr<TvxRSStatus> Status, uint64_t WishAnswered);
  void EnqueueRowIDs(std::unique_ptr<TvxRSClientRowItems> RowIDs);
  void EnqueueNotice(TNotice Notice);
  bool RequestCurrentImage(const std::string& ImageHash);

  // Main thread (dispatch), under FOwnerLock.
  void ProcessCommandQueue();
  void ApplyNotice(TNotice& Notice, TPass& Pass);
  void ApplyStatusNotice(TvxRSStatus& Status, uint64_t WishAnswered, TPass& Pass);
  // The list waiting in `Queue`, merged with the one in use, without the owner lock.
  std::unique_ptr<TvxRSClientRowItems> MergeNewRowIDs(TRowIDsQueue& Queue,
                                                      const TvxRSClientRowItems& Current,
                                                      bool& Changed);
  // Returns the list it replaced.
  std::unique_ptr<TvxRSClientRowItems> SwitchRowIDs(std::unique_ptr<TvxRSClientRowItems>& RowIDs,
                                                    std::unique_ptr<TvxRSClientRowItems> NewRowIDs);
  void ApplyMessage(const TvxJSONValue& Message, TPass& Pass);
  void DoPaired(const TvxJSONValue& Message, TPass& Pass);
  void ApplySlideInfo(const TvxJSONValue& Message, TPass& Pass);
  void ApplySlideImageOK(const TvxJSONValue& Message, TPass& Pass);
  void ApplySlideImage(std::unique_ptr<TvxRSSlideImage> Image, TPass& Pass);
  void ApplyCurrentImage(TvxRSSlideImage& Image, TPass& Pass);
  void ApplyCurrentImageFromCache(TPass& Pass);
  void RaiseNotify(const TEventSlot<TvxRCNotifyEvent>& Event);

  // Lists and rows (Part of the owner side, under FOwnerLock).
  TvxRSClientRowItems& RowIDs(TvxRSRecordType RecType) const;
  TvxRSClientRowItem* FindRowItem(TvxRSRecordType RecType, int64_t PresRowID,
                                  int64_t SlideRowID) const;
  void HandleRequestSlideInfo(TvxRSClientRowItem& Sender, TvxRSRecordType RecType,
                              int64_t PresRowID, int64_t SlideRowID, int64_t Revision);

  // Declared first so that it goes last: the folder is emptied after everything else.
  TvxRemoteImageCache FCache;

  // Serialises the owner's calls and the dispatch pass. Never held while an event is
  // raised, and nothing that holds it waits for the main thread, so an owner that calls
  // under its own lock cannot deadlock with a pass whose handlers take that lock.
  mutable TvxCriticalSection FOwnerLock;

  std::unique_ptr<TvxRemoteTCPClient> FTCPClient;
  TvxThreadPtr<TReadingThread> FReadingThread;
  uint64_t FSessionID = 0;  // names the current session's reading thread
  // Advanced whenever a session ends: events of a dispatch pass that a Disconnect
  // overtook are not raised any more.
  std::atomic<uint64_t> FEpoch{0};
  bool FConnectedOrAttempting = false;
  std::atomic<bool> FWantConnect{false};
  std::atomic<bool> FConnecting{false};
  std::atomic<bool> FCheckLink{false};  // the owner asked for a link check
  bool FConnected = false;
  bool FPaired = false;
  std::unique_ptr<TvxMemoryStream> FCurrentImage;

  TEventSlot<TvxRCNotifyEvent> FOnConnect;
  TEventSlot<TvxRCNotifyEvent> FOnDisconnect;
  TEventSlot<TvxRCNotifyEvent> FOnConnectionChange;
  TEventSlot<TvxRCNotifyEvent> FOnConnectionChange2;
  TEventSlot<TvxRCStatusChangeEvent> FOnStatusChange;
  TEventSlot<TvxRCSlideChangeEvent> FOnSlideChange;
  TEventSlot<TvxRCNotifyEvent> FOnDataChange;
  TEventSlot<TvxRCNotifyEvent> FOnLiveChange;
  TEventSlot<TvxRCCurrentImageEvent> FOnCurrentImage;
  TEventSlot<TvxRCSlideImageEvent> FOnSlideImage;
  TEventSlot<TvxRCSlideInfoEvent> FOnSlideInfo;

  TvxBoundedQueue<TNotice> FCommandQueue{kCommandQueueSize};
  std::atomic<bool> FDispatchQueued{false};  // a dispatch pass is queued, not yet begun
  TRowIDsQueue FLiveDataQueue{1};
  TRowIDsQueue FScheduleDataQueue{1};
  TvxBoundedQueue<TRequest> FRequestQueue{kRequestQueueSize};
  TvxRequestHandOff FHandOff;

  // The reading thread's side. Filled before a session's thread runs, then its own.
  TvxRSConnectInfo FThreadConnectInfo;
  std::unique_ptr<TvxRemoteMessageReader> FMessageReader;

  std::unique_ptr<TvxRSClientRowItems> FScheduleRowIDs;
  std::unique_ptr<TvxRSClientRowItems> FLiveRowIDs;
  TvxRSStatus FRemoteStatus;        // main side: the last status, or the owner's wish
  TvxRSStatus FThreadRemoteStatus;  // reading thread: the last status sent or accepted
  // The owner's wishes are numbered: FRemoteStatus holds the newest one until a status
  // answers it. Wishes up to FWishVoid went to a server that is no longer asked.
  uint64_t FWishPut = 0;
  uint64_t FWishVoid = 0;
  // Reading thread: the wish pending in this pass, the newest one written (with the
  // counter it carried), and the newest one that an accepted status has answered.
  uint64_t FWishPending = 0;
  uint64_t FWishSent = 0;
  int64_t FWishSentRev = 0;
  uint64_t FWishAnswered = 0;
  int64_t FLastScheduleRevision = -1;
  int64_t FLastLiveRevision = -1;
  std::string FLastImageHash;
  std::string FLastStatusImageHash;
  int64_t FLastRequestRev = 0;
  bool FDeadQueued = false;  // this session's end for a dead peer is queued

  std::mutex FLinkLock;  // the link times
  int64_t FLastHighResTC = 0;
  int64_t FLastReqSent = 0;
  int64_t FLastMsgSent = 0;
  int64_t FLastReqRec = 0;
  int64_t FLastMsgRec = 0;
  int64_t FLinkCheckSent = 0;  // when the last link check was written
};

}  // namespace vx
