// The vocabulary that the presentation product's remote-control server and its
// clients share: device kinds, the live status, slide information and images, and
// the schedule and live row lists as a two-level tree of presentations and slides.
// Plain data; only the row lists are touched by two threads, through their lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "uses/VX.Bitmap.h"
#include "uses/VX.CriticalSection.h"
#include "uses/VX.Interfaces.h"
#include "uses/VX.Streams.h"
#include "remote/LB.RemoteServerHash.h"

namespace vx {

// The ordinals travel on the wire. Values outside the named ones can arrive and are
// kept as they are.
enum TvxRSDeviceType : int32_t {
  rsdtUnknown = 0,
  rsdtWindowsPhone = 1,
  rsdtApplePhone = 2,
  rsdtAndriodPhone = 3,
  rsdtMixer = 4,
  rsdtMAC = 5,
  rsdtWindows = 6,
  rsdtStreamDeck = 7,
  rsdtCompanion = 8,
};

enum TvxRSDevicePermissions : int32_t {
  rsdpViewOnly = 0,  // may watch the status
  rsdpRemote = 1,    // may control the product
};

enum TvxRSRecordType : int32_t {
  rsrtSchedule = 0,  // the running order of presentations
  rsrtLive = 1,      // the presentation now live
};

enum TvxRSStatusChange : uint8_t {
  rscLBC = 0,
  rscRecord = 1,
  rscPermissions = 2,
  rscScheduleRev = 3,
  rscLiveRev = 4,
  rscImageHash = 5,
};

// A set of TvxRSStatusChange, one bit per member.
class TvxRSStatusChanges {
 public:
  constexpr TvxRSStatusChanges() = default;
  constexpr TvxRSStatusChanges(std::initializer_list<TvxRSStatusChange> changes) {
    for (const TvxRSStatusChange change : changes) Include(change);
  }

  constexpr void Include(TvxRSStatusChange change) { FBits |= uint8_t(1u << change); }
  constexpr bool Contains(TvxRSStatusChange change) const { return FBits & (1u << change); }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr uint8_t Bits() const { return FBits; }
  friend constexpr bool operator==(TvxRSStatusChanges, TvxRSStatusChanges) = default;

 private:
  uint8_t FBits = 0;
};

// What a client says about itself when it connects.
struct TvxRSConnectInfo {
  std::string UID;
  std::string DeviceName;
  TvxRSDeviceType DeviceType = rsdtUnknown;
  TvxRSDevicePermissions DevicePermissions = rsdpViewOnly;  // never sent

  std::unique_ptr<TvxRSConnectInfo> Clone() const;
  void Assign(const TvxRSConnectInfo& src);
};

// The live status of the product as one client sees it. A new status is all zero.
struct TvxRSStatus {
  bool LogoScreen = false;
  bool BlackScreen = false;
  bool ClearScreen = false;
  TvxRSRecordType RecType = rsrtSchedule;
  int64_t PresRowID = 0;
  int64_t SlideRowID = 0;
  int32_t PresNo = 0;
  int32_t SlideNo = 0;
  TvxRSDevicePermissions Permissions = rsdpViewOnly;
  int64_t ScheduleRevision = 0;
  int64_t LiveRevision = 0;
  std::string ImageHash;

  std::unique_ptr<TvxRSStatus> Clone() const;
  void Assign(const TvxRSStatus& src);
  // Takes the two revisions and the image hash of `src`, nothing else.
  void Merge(const TvxRSStatus& src);
  TvxRSStatusChanges Changes(const TvxRSStatus& src) const;
  bool Changed(const TvxRSStatus& src) const { return !Changes(src).Empty(); }
};

// What the server tells about one row.
struct TvxRSSlideInfo {
  TvxRSRecordType RecType = rsrtSchedule;
  int64_t PresRowID = 0;
  int64_t SlideRowID = 0;  // 0 for a presentation row
  std::string Title;
  std::string Content;
  int64_t Revision = 0;
  std::string ImageHash;
  std::string ClientDataUID;  // carried through unchanged
  int32_t Size = 0;           // bytes of an image payload that follows the message
  int64_t LabelBKColor = 0;
  int64_t LabelTXColor = 0;

  TvxRSSlideInfo() = default;
  TvxRSSlideInfo(const TvxRSSlideInfo&) = default;
  TvxRSSlideInfo& operator=(const TvxRSSlideInfo&) = default;
  virtual ~TvxRSSlideInfo() = default;

  std::unique_ptr<TvxRSSlideInfo> Clone() const;
  void Assign(const TvxRSSlideInfo& src);
};

// A slide's information with its picture, decoded or as JPEG bytes; owns both.
class TvxRSSlideImage : public TvxRSSlideInfo {
 public:
  // Keeps a copy of `image` (none when null).
  TvxRSSlideImage(TvxRSRecordType recType, int64_t presRowID, int64_t slideRowID,
                  const TvxBitmap* image, const std::string& imageHash);
  // Takes `stream` (null allowed).
  TvxRSSlideImage(TvxRSRecordType recType, int64_t presRowID, int64_t slideRowID,
                  std::unique_ptr<TvxMemoryStream> stream, const std::string& imageHash);
  ~TvxRSSlideImage() override;
  TvxRSSlideImage(const TvxRSSlideImage&) = delete;
  TvxRSSlideImage& operator=(const TvxRSSlideImage&) = delete;

  // Fills ImageHash and Size. A given hash is kept; the bytes are hashed only when
  // none is given. A bitmap without a stream is first encoded as JPEG into one.
  void CalcImageHash(const std::string& imageHash);

  std::unique_ptr<TvxBitmap> Image;
  std::unique_ptr<TvxMemoryStream> Stream;
};

// What the client knows about one row beyond its identifier.
class IvxRSClientRowItemData : public IvxUnknown {
 public:
  virtual std::string GetTitle() const = 0;
  virtual std::string GetContent() const = 0;
  virtual int64_t GetLabelBKColor() const = 0;
  virtual int64_t GetLabelTXColor() const = 0;
  virtual int64_t GetRevision() const = 0;
  virtual int64_t GetLastRev() const = 0;
  virtual int64_t GetLastImageRev() const = 0;
  virtual std::string GetImageHash() const = 0;
  virtual bool GetNeedSlideInfo() const = 0;
  virtual bool GetNeedSlideImage() const = 0;
  virtual TvxRef<IvxRSClientRowItemData> Clone() const = 0;
  // Takes the revision of `src`, then merges it.
  virtual void Assign(const IvxRSClientRowItemData& src) = 0;
  // Takes everything of `src` but the revision; true when the revisions differ.
  virtual bool Merge(const IvxRSClientRowItemData& src) = 0;
  // True at most once until a reply about another revision re-arms the request.
  virtual bool GetSlideInfoIfNeeded() = 0;

  // The setters of the one implementation, reachable through the row's reference.
  virtual void SetLastRev(int64_t value) = 0;
  virtual void SetLastImageRev(int64_t value) = 0;
  virtual void SetTitle(const std::string& value) = 0;
  virtual void SetContent(const std::string& value) = 0;
  virtual void SetLabelBKColor(int64_t value) = 0;
  virtual void SetLabelTXColor(int64_t value) = 0;
  virtual void SetImageHash(const std::string& value) = 0;
  virtual void SetNeedSlideImage(bool value) = 0;

 protected:
  ~IvxRSClientRowItemData() = default;
};

class TvxRSClientRowItemData final : public TvxInterfacedObject, public IvxRSClientRowItemData {
 public:
  explicit TvxRSClientRowItemData(int64_t revision) : FRevision(revision) {}
  VX_IMPLEMENT_REFCOUNT

  std::string GetTitle() const override { return FTitle; }
  std::string GetContent() const override { return FContent; }
  int64_t GetLabelBKColor() const override { return FLabelBKColor; }
  int64_t GetLabelTXColor() const override { return FLabelTXColor; }
  int64_t GetRevision() const override { return FRevision; }
  int64_t GetLastRev() const override { return FLastRev; }
  int64_t GetLastImageRev() const override { return FLastImageRev; }
  std::string GetImageHash() const override { return FImageHash; }
  bool GetNeedSlideInfo() const override { return FNeedSlideInfo; }
  bool GetNeedSlideImage() const override { return FNeedSlideImage; }
  TvxRef<IvxRSClientRowItemData> Clone() const override;
  void Assign(const IvxRSClientRowItemData& src) override;
  bool Merge(const IvxRSClientRowItemData& src) override;
  bool GetSlideInfoIfNeeded() override;

  void SetLastRev(int64_t value) override;
  void SetLastImageRev(int64_t value) override;
  void SetTitle(const std::string& value) override { FTitle = value; }
  void SetContent(const std::string& value) override { FContent = value; }
  void SetLabelBKColor(int64_t value) override { FLabelBKColor = value; }
  void SetLabelTXColor(int64_t value) override { FLabelTXColor = value; }
  void SetImageHash(const std::string& value) override { FImageHash = value; }
  void SetNeedSlideImage(bool value) override { FNeedSlideImage = value; }

 private:
  std::string FTitle;
  std::string FContent;
  int64_t FLabelBKColor = 0;
  int64_t FLabelTXColor = 0;
  int64_t FRevision;
  int64_t FLastRev = 0;
  int64_t FLastImageRev = 0;
  std::string FImageHash;
  // The owner's lookups clear these while the dispatch pass may be merging the row
  // into a newer list; everything else changes on the main thread only.
  std::atomic<bool> FNeedSlideInfo{true};
  std::atomic<bool> FNeedSlideImage{true};
};

// A counted reference that one thread may replace while another reads it. Reading
// takes its own reference; a short spin guards the moment between loading the
// pointer and counting it, so a reader never counts an object already released.
template <class T>
class TvxAtomicRef {
 public:
  TvxAtomicRef() = default;
  explicit TvxAtomicRef(TvxRef<T> value) : FValue(std::move(value)) {}
  TvxAtomicRef(const TvxAtomicRef&) = delete;
  TvxAtomicRef& operator=(const TvxAtomicRef&) = delete;

  TvxRef<T> Load() const {
    Acquire();
    TvxRef<T> result = FValue;
    FBusy.clear(std::memory_order_release);
    return result;
  }

  // Swaps in `value`; the old reference is dropped after the swap, outside the guard.
  void Store(TvxRef<T> value) {
    Acquire();
    std::swap(FValue, value);
    FBusy.clear(std::memory_order_release);
  }

 private:
  void Acquire() const {
    while (FBusy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }

  mutable std::atomic_flag FBusy;
  TvxRef<T> FValue;
};

class TvxRSClientRowItem;

// Where on-demand requests for slide information go.
using TvxRSRequestSlideInfoEvent =
    std::function<void(TvxRSClientRowItem& sender, TvxRSRecordType recType, int64_t presRowID,
                       int64_t slideRowID, int64_t revision)>;

// An ordered list of rows that owns them. A top-level list (schedule or live) holds
// presentation rows; a presentation row's SlideList holds its slides. Users take the
// list's re-entrant lock (Lock/UnLock, or a std::lock_guard on the list) around
// every lookup and change.
class TvxRSClientRowItems {
 public:
  explicit TvxRSClientRowItems(TvxRSRecordType recType);
  ~TvxRSClientRowItems();
  TvxRSClientRowItems(const TvxRSClientRowItems&) = delete;
  TvxRSClientRowItems& operator=(const TvxRSClientRowItems&) = delete;

  void Lock() const { FLock.Enter(); }
  void UnLock() const { FLock.Leave(); }
  void lock() const { Lock(); }
  void unlock() const { UnLock(); }

  // The parent row's record type for a nested list, else the list's own.
  TvxRSRecordType GetRecType() const;
  std::unique_ptr<TvxRSClientRowItems> Clone() const;
  // Replaces the items by clones of those of `src`; copies revision and hash.
  void Assign(const TvxRSClientRowItems& src);
  // This list is the newer one, `src` the list it replaces. Rows found in `src` take
  // their data over; new rows keep their fresh data. True when anything changed.
  bool Merge(const TvxRSClientRowItems& src);
  std::string CalcHash() const;

  // Linear lookups; the first match wins when identifiers repeat.
  int32_t IndexOf(int64_t rowID) const;
  TvxRSClientRowItem* GetRowItem(int64_t rowID) const;
  // The presentation row, or with a SlideRowID other than 0 its slide (null when absent).
  TvxRSClientRowItem* GetRowItem(int64_t presRowID, int64_t slideRowID) const;
  // With a PresRowID other than 0 the index-th slide of that presentation, else the
  // index-th row of this list; null outside the list.
  TvxRSClientRowItem* GetRowItemFromIndex(int64_t presRowID, int32_t index) const;

  // The list itself. Adding an item makes this list its parent.
  int32_t Count() const { return int32_t(FItems.size()); }
  TvxRSClientRowItem& operator[](int32_t index) const { return *FItems[size_t(index)]; }
  TvxRSClientRowItem& Add(std::unique_ptr<TvxRSClientRowItem> item);
  void Reserve(size_t count) { FItems.reserve(count); }
  void Delete(int32_t index);
  void Clear();

  int64_t GetRevision() const { return FRevision; }
  void SetRevision(int64_t value) { FRevision = value; }
  // Empty until a merge (or an assignment) stores one.
  std::string GetHash() const;
  const TvxRSRequestSlideInfoEvent& GetOnRequestSlideInfo() const { return FOnRequestSlideInfo; }
  void SetOnRequestSlideInfo(TvxRSRequestSlideInfoEvent value) {
    FOnRequestSlideInfo = std::move(value);
  }
  TvxRSClientRowItem* GetParent() const { return FParent; }

 private:
  friend class TvxRSClientRowItem;

  bool DoMerge(const TvxRSClientRowItems& src, TvxRSRecordType recType);
  TvxSHA1Hex HashHex(TvxRSRecordType recType) const;
  // Stores `hash` with the record type and revision it was computed over.
  void StoreHash(const TvxSHA1Hex& hash, TvxRSRecordType recType);
  // Whether a hash over this list's record type and revision can equal `src`'s stored
  // hash: only when both leading components match (the chain makes any difference
  // there a difference of the whole hash).
  bool MayMatchStoredHash(const TvxRSClientRowItems& src, TvxRSRecordType recType) const;

  std::vector<std::unique_ptr<TvxRSClientRowItem>> FItems;
  TvxRSClientRowItem* FParent = nullptr;
  TvxRSRecordType FRecType;
  int64_t FRevision;
  TvxSHA1Hex FHash{};
  bool FHasHash = false;
  TvxRSRecordType FHashRecType = rsrtSchedule;
  int64_t FHashRevision = 0;
  TvxRSRequestSlideInfoEvent FOnRequestSlideInfo;
  mutable TvxCriticalSection FLock;
};

// One row of a list: a presentation (with its slides in SlideList) or a slide.
class TvxRSClientRowItem {
 public:
  TvxRSClientRowItem(int64_t rowID, int64_t revision);
  ~TvxRSClientRowItem();
  TvxRSClientRowItem(const TvxRSClientRowItem&) = delete;
  TvxRSClientRowItem& operator=(const TvxRSClientRowItem&) = delete;

  std::unique_ptr<TvxRSClientRowItem> Clone() const;
  // A deep copy: a clone of the data, the row identifier, the slide list.
  void Assign(const TvxRSClientRowItem& src);
  // This item is the newer one, `src` the older one with the same row. The older
  // item's data carries over under the newer revision. True when anything changed.
  bool Merge(const TvxRSClientRowItem& src);

  int64_t GetRowID() const { return FRowID; }
  void SetRowID(int64_t value) { FRowID = value; }
  // Only presentation rows hold slides, so a row makes its slide list when first
  // asked for it; until then it reads as an empty list.
  TvxRSClientRowItems& GetSlideList();
  const TvxRSClientRowItems& GetSlideList() const;
  TvxRef<IvxRSClientRowItemData> GetRowItemData() const { return FRowItemData.Load(); }
  void SetRowItemData(TvxRef<IvxRSClientRowItemData> value) {
    FRowItemData.Store(std::move(value));
  }
  TvxRSClientRowItems* GetParent() const { return FParent; }

  TvxRSRecordType GetRecType() const;
  int64_t GetPresRowID() const;
  int64_t GetSlideRowID() const;
  // The data's values; the first read of a row asks for its information (see
  // DoRequestSlideInfo). The value returned is the one held before the answer.
  std::string GetTitle();
  std::string GetContent();
  int64_t GetLabelBKColor();
  int64_t GetLabelTXColor();

  std::string CalcHash() const;
  // Routes an on-demand request to the top-level list's OnRequestSlideInfo.
  void DoRequestSlideInfo(int64_t revision);

 private:
  friend class TvxRSClientRowItems;

  // The internal forms take the record type, the same for a whole tree, from the caller.
  bool DoMerge(const TvxRSClientRowItem& src, TvxRSRecordType recType);
  TvxSHA1Hex HashHex(TvxRSRecordType recType) const;
  // The hash of the slide list; a list never made hashes as an empty one at revision 0.
  TvxSHA1Hex SlideListHash(TvxRSRecordType recType) const;
  // The structure hash over a slide-list hash already at hand.
  TvxSHA1Hex HashOver(TvxRSRecordType recType, std::string_view slideListHash) const;
  // Runs the data's request check after a read.
  void RequestIfNeeded(IvxRSClientRowItemData& data);

  // The first three steps of the hash with the values they were taken over. A merge
  // hands them on to the newer row, which mostly has the same three.
  struct TPrefix {
    TvxSHA1Hex Hex{};
    TvxRSRecordType RecType = rsrtSchedule;
    int64_t RowID = 0;
    int64_t Revision = 0;
    bool Valid = false;
  };

  TvxRSClientRowItems* FParent = nullptr;
  int64_t FRowID;
  std::unique_ptr<TvxRSClientRowItems> FSlideList;  // null until first asked for
  TvxAtomicRef<IvxRSClientRowItemData> FRowItemData;
  mutable TPrefix FPrefix;
};

}  // namespace vx
