// Manual-reset events built on condition variables, waits over several events
// at once, and the process-wide MainThreadSyncEvent. Safe from any thread.
//
// An event's "handle" is its shared state: TvxEventObj::Create(OtherEvent->Handle())
// gives a second object over the same event. Wait codes are those of the
// multi-wait: 0..Count-1 the index of a set event (0 alone when all are required),
// Count for main-thread work (message-aware wait on the main thread only),
// kWaitAbandoned, kWaitTimeout, kWaitFailed. Time-outs are milliseconds; kInfinite
// waits without limit.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "uses/VX.Interfaces.h"
#include "uses/VX.SyncObject.h"

namespace vx {

constexpr uint32_t kInfinite = 0xFFFFFFFF;
constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitAbandoned = 128;
constexpr uint32_t kWaitIOCompletion = 192;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
constexpr uint32_t kMaxWaitObjects = 64;

// Wake masks of the message-aware wait. There are no window messages here: any
// mask other than 0 wakes the main thread for queued main-thread work.
constexpr uint32_t kWakeSentMessages = 0x0040;
constexpr uint32_t kWakeAllInput = 0x04FF;

// The shared state of one event: its flag and the waits that watch it.
struct TvxEventState;
using TvxEventHandle = std::shared_ptr<TvxEventState>;

class IvxEventObj : public IvxUnknown {
 public:
  // Returns the event to the state it was created with.
  virtual void Default() = 0;
  virtual void SetEvent() = 0;
  virtual void ResetEvent() = 0;
  virtual bool IsSet() = 0;
  virtual bool IsAbandoned() = 0;
  // 0 when set within Timeout, kWaitTimeout otherwise, kWaitFailed without a handle.
  virtual uint32_t WaitFor(uint32_t Timeout) = 0;
  virtual bool WaitForSet(uint32_t Timeout) = 0;
  virtual TvxEventHandle Handle() = 0;
  // Replaces the state by one supplied from outside (shared, never owned alone).
  virtual void SetHandle(TvxEventHandle Handle) = 0;

 protected:
  ~IvxEventObj() = default;
};

using TvxEventObjArray = std::array<TvxRef<IvxEventObj>, kMaxWaitObjects>;
using TvxEventHandlesArray = std::array<TvxEventHandle, kMaxWaitObjects>;

class TvxEventObj : public TvxSyncObject, public IvxEventObj {
 public:
  // A new event, set when InitialSet is true. Events with the same non-empty
  // Name share one state within the process (names do not cross processes).
  explicit TvxEventObj(bool InitialSet = false, const std::string& Name = {});
  // An object over an existing event's state.
  explicit TvxEventObj(TvxEventHandle Handle);
  ~TvxEventObj() override;

  // The same, owned by the returned reference.
  static TvxRef<TvxEventObj> Create(bool InitialSet = false, const std::string& Name = {});
  static TvxRef<TvxEventObj> Create(TvxEventHandle Handle);

  int32_t _AddRef() override { return DoAddRef(); }
  int32_t _Release() override { return DoRelease(); }

  void Default() override;
  void SetEvent() override;
  void ResetEvent() override;
  bool IsSet() override;
  bool IsAbandoned() override;
  uint32_t WaitFor(uint32_t Timeout) override;
  bool WaitForSet(uint32_t Timeout) override;
  TvxEventHandle Handle() override;
  void SetHandle(TvxEventHandle Handle) override;
  // Whether the state was supplied from outside.
  bool HandleOverride() const { return FHandleOverride; }

  // Nil-tolerant forms: with none, the first three do nothing, IsSet is false,
  // IsAbandoned true, WaitFor answers kWaitAbandoned and WaitForSet false, at once.
  static void Default(const TvxRef<IvxEventObj>& Event);
  static void SetEvent(const TvxRef<IvxEventObj>& Event);
  static void ResetEvent(const TvxRef<IvxEventObj>& Event);
  static bool IsSet(const TvxRef<IvxEventObj>& Event);
  static bool IsAbandoned(const TvxRef<IvxEventObj>& Event);
  static uint32_t WaitFor(const TvxRef<IvxEventObj>& Event, uint32_t Timeout);
  static bool WaitForSet(const TvxRef<IvxEventObj>& Event, uint32_t Timeout);

  // The multi-waits use the first Count entries (1 to 64). A Count outside that
  // range raises EvxAssertionFailed, as does a none entry once nothing is set.
  //
  // A wait code without blocking; none entries are skipped.
  static uint32_t QuickCheck(uint32_t Count, const TvxEventObjArray& EventObjs, bool bWaitAll);
  static TvxEventHandlesArray GetEventHandles(uint32_t Count, const TvxEventObjArray& EventObjs);
  static uint32_t WaitForMultipleObjects(uint32_t Count, const TvxEventObjArray& EventObjs,
                                         bool bWaitAll, uint32_t Timeout);
  // Also wakes the main thread with code Count when main-thread work is queued
  // (dwWakeMask not 0); an event that is already set is reported first. On other
  // threads it is a plain wait. Count at most 63.
  static uint32_t MsgWaitForMultipleObjects(uint32_t Count, const TvxEventObjArray& EventObjs,
                                            bool fWaitAll, uint32_t Timeout, uint32_t dwWakeMask);

 private:
  bool FInitialSet = false;
  bool FHandleOverride = false;
  TvxEventHandle FHandle;  // guarded by the process-wide event lock
};

// Set while calls wait in the main-thread work queue; reset once the queue is empty.
TvxRef<IvxEventObj> MainThreadSyncEvent();

}  // namespace vx
