/*
 * Copies, compares, merges and hashes the remote-control data. Plain records copy field by field;
 * the row lists form a tree through which merges and hashes recurse. When a newer list merges the
 * one it replaces, rows pair by identifier, take over the older data and merge their slide lists
 * the same way, and a difference found below gives the lists above it a fresh revision. Each merge
 * ends by storing a hash for the next one to compare against. Parent pointers, set on adding, lead
 * a row to its record type and request callback. Nothing here takes the list lock, so callers must
 * hold it.
 */
#include "remote/LB.RemoteServerTypes.h"

#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "uses/VX.GUID.h"

namespace vx {

namespace {

// Draws from the process-wide shared sequence, so lists made or changed separately do not start
// from a common counter of their own.
int64_t FreshRevision() {
  return SharedGUID()->GetSeq64Int();
}

// The view points into `hex` and owns nothing. Passing a temporary is fine inside one call
// expression, as the hashing code does, but the view must not be kept beyond it.
std::string_view HexView(const TvxSHA1Hex& hex) {
  return {hex.data(), hex.size()};
}

}  // namespace

// TvxRSConnectInfo

std::unique_ptr<TvxRSConnectInfo> TvxRSConnectInfo::Clone() const {
  auto result = std::make_unique<TvxRSConnectInfo>();
  result->Assign(*this);
  return result;
}

void TvxRSConnectInfo::Assign(const TvxRSConnectInfo& src) {
  UID = src.UID;
  DeviceName = src.DeviceName;
  DeviceType = src.DeviceType;
  DevicePermissions = src.DevicePermissions;
}

// TvxRSStatus

std::unique_ptr<TvxRSStatus> TvxRSStatus::Clone() const {
  auto result = std::make_unique<TvxRSStatus>();
  result->Assign(*this);
  return result;
}

// Clone goes through here, so a field added to the struct must be copied here too, and compared in
// Changes if clients are to hear of it.
void TvxRSStatus::Assign(const TvxRSStatus& src) {
  LogoScreen = src.LogoScreen;
  BlackScreen = src.BlackScreen;
  ClearScreen = src.ClearScreen;
  RecType = src.RecType;
  PresRowID = src.PresRowID;
  SlideRowID = src.SlideRowID;
  PresNo = src.PresNo;
  SlideNo = src.SlideNo;
  Permissions = src.Permissions;
  ScheduleRevision = src.ScheduleRevision;
  LiveRevision = src.LiveRevision;
  ImageHash = src.ImageHash;
}

void TvxRSStatus::Merge(const TvxRSStatus& src) {
  ScheduleRevision = src.ScheduleRevision;
  LiveRevision = src.LiveRevision;
  ImageHash = src.ImageHash;
}

// Compares this status with `src` and reports one flag per group of fields, so the three screen
// switches share a single flag.
TvxRSStatusChanges TvxRSStatus::Changes(const TvxRSStatus& src) const {
  TvxRSStatusChanges result;
  if (ClearScreen != src.ClearScreen || BlackScreen != src.BlackScreen ||
      LogoScreen != src.LogoScreen) {
    result.Include(rscLBC);
  }
  // Rows identify the record when both are known; otherwise only the position numbers can.
  if (PresRowID != 0 && SlideRowID != 0) {
    // This side's rows decide which test runs. With rows 10 and 3 here and 0 and 0 in `src`, the
    // record counts as changed; a move from PresNo 2 to 3 under unchanged rows does not. With
    // SlideRowID 0 here, only PresNo and SlideNo are looked at.
    if (RecType != src.RecType || PresRowID != src.PresRowID || SlideRowID != src.SlideRowID) {
      result.Include(rscRecord);
    }
  } else if (PresNo != src.PresNo || SlideNo != src.SlideNo) {
    result.Include(rscRecord);
  }
  if (Permissions != src.Permissions) result.Include(rscPermissions);
  if (ScheduleRevision != src.ScheduleRevision) result.Include(rscScheduleRev);
  if (LiveRevision != src.LiveRevision) result.Include(rscLiveRev);
  if (ImageHash != src.ImageHash) result.Include(rscImageHash);
  return result;
}

// TvxRSSlideInfo

std::unique_ptr<TvxRSSlideInfo> TvxRSSlideInfo::Clone() const {
  // Not virtual: called on a slide image it yields the plain information without the picture.
  auto result = std::make_unique<TvxRSSlideInfo>();
  result->Assign(*this);
  return result;
}

void TvxRSSlideInfo::Assign(const TvxRSSlideInfo& src) {
  RecType = src.RecType;
  PresRowID = src.PresRowID;
  SlideRowID = src.SlideRowID;
  Title = src.Title;
  Content = src.Content;
  Revision = src.Revision;
  ImageHash = src.ImageHash;
  ClientDataUID = src.ClientDataUID;
  Size = src.Size;
  LabelBKColor = src.LabelBKColor;
  LabelTXColor = src.LabelTXColor;
}

// TvxRSSlideImage

TvxRSSlideImage::TvxRSSlideImage(TvxRSRecordType recType, int64_t presRowID, int64_t slideRowID,
                                 const TvxBitmap* image, const std::string& imageHash) {
  RecType = recType;
  PresRowID = presRowID;
  SlideRowID = slideRowID;
  // The picture is copied, so the caller keeps its own. Without one, no stream is made either and
  // Size ends as 0.
  if (image) {
    Image = std::make_unique<TvxBitmap>();
    Image->Assign(*image);
  }
  CalcImageHash(imageHash);
}

TvxRSSlideImage::TvxRSSlideImage(TvxRSRecordType recType, int64_t presRowID, int64_t slideRowID,
                                 std::unique_ptr<TvxMemoryStream> stream,
                                 const std::string& imageHash)
    : Stream(std::move(stream)) {
  RecType = recType;
  PresRowID = presRowID;
  SlideRowID = slideRowID;
  CalcImageHash(imageHash);
}

TvxRSSlideImage::~TvxRSSlideImage() = default;

void TvxRSSlideImage::CalcImageHash(const std::string& imageHash) {
  // Works on a local copy that is moved into ImageHash at the end, so a caller may pass this
  // object's own ImageHash.
  std::string hash = imageHash;
  // An existing stream wins over the bitmap; it is not encoded again, even if Image has changed
  // since.
  if (!Stream && Image) {
    const std::vector<uint8_t> jpeg = Image->SaveToBytes(".jpg");
    Stream = std::make_unique<TvxMemoryStream>();
    Stream->Write(jpeg.data(), int64_t(jpeg.size()));
  }
  if (Stream) {
    const std::span<const uint8_t> bytes(std::as_const(*Stream).Memory(), size_t(Stream->Size()));
    if (hash.empty()) hash = SHA1HexString(bytes);
    // Size is 32-bit while a stream length is 64-bit, so longer streams are capped at 2147483647
    // instead of wrapping to a negative number.
    Size = int32_t(std::min<int64_t>(Stream->Size(), std::numeric_limits<int32_t>::max()));
    // Writing leaves the position at the end; rewinding lets the next reader start from the first
    // byte.
    Stream->SetPosition(0);
  } else {
    Size = 0;
  }
  ImageHash = std::move(hash);
}

// TvxRSClientRowItemData

TvxRef<IvxRSClientRowItemData> TvxRSClientRowItemData::Clone() const {
  // The constructor needs a revision, and Assign then sets the same one again with the rest. The
  // request flags are copied as well, so a clone does not ask again for what its source already
  // asked.
  auto result = MakeRef<TvxRSClientRowItemData>(FRevision);
  result->Assign(*this);
  return result;
}

void TvxRSClientRowItemData::Assign(const IvxRSClientRowItemData& src) {
  // Must come before Merge, which leaves the revision alone. Merge's result is then always false
  // and is ignored.
  FRevision = src.GetRevision();
  Merge(src);
}

bool TvxRSClientRowItemData::Merge(const IvxRSClientRowItemData& src) {
  // The verdict rests on the revisions alone: a different title or colour under equal revisions is
  // copied but returns false.
  const bool result = FRevision != src.GetRevision();
  FTitle = src.GetTitle();
  FContent = src.GetContent();
  FLabelBKColor = src.GetLabelBKColor();
  FLabelTXColor = src.GetLabelTXColor();
  FNeedSlideInfo = src.GetNeedSlideInfo();
  FNeedSlideImage = src.GetNeedSlideImage();
  FLastRev = src.GetLastRev();
  FLastImageRev = src.GetLastImageRev();
  FImageHash = src.GetImageHash();
  return result;
}

bool TvxRSClientRowItemData::GetSlideInfoIfNeeded() {
  // The atomic exchange lets one of several simultaneous readers win. The flag is used up even
  // when the revisions agree: at revision 7 with last revision 0 the first call returns true and
  // the second false.
  if (!FNeedSlideInfo.exchange(false)) return false;
  return FRevision != FLastRev;
}

void TvxRSClientRowItemData::SetLastRev(int64_t value) {
  // A repeated reply leaves the flag as it is, so it cannot start another request. For a row at
  // revision 7, a first reply of 6 arms the flag again, and a reply of 7 clears it.
  if (value == FLastRev) return;
  FLastRev = value;
  FNeedSlideInfo = FRevision != value;
}

void TvxRSClientRowItemData::SetLastImageRev(int64_t value) {
  // Same rule as SetLastRev, applied to the picture.
  if (value == FLastImageRev) return;
  FLastImageRev = value;
  FNeedSlideImage = FRevision != value;
}

// TvxRSClientRowItem

TvxRSClientRowItem::TvxRSClientRowItem(int64_t rowID, int64_t revision)
    : FRowID(rowID), FRowItemData(MakeRef<TvxRSClientRowItemData>(revision)) {}

TvxRSClientRowItem::~TvxRSClientRowItem() = default;

std::unique_ptr<TvxRSClientRowItem> TvxRSClientRowItem::Clone() const {
  auto result = std::make_unique<TvxRSClientRowItem>(FRowID, GetRowItemData()->GetRevision());
  result->Assign(*this);
  return result;
}

void TvxRSClientRowItem::Assign(const TvxRSClientRowItem& src) {
  if (&src == this) return;
  // The data is cloned, so later setters on either row do not reach the other. FParent is left
  // alone, because the row stays in whatever list holds it.
  SetRowItemData(src.GetRowItemData()->Clone());
  FRowID = src.FRowID;
  FPrefix = src.FPrefix;
  if (src.FSlideList) {
    GetSlideList().Assign(*src.FSlideList);
  } else {
    FSlideList.reset();
  }
}

TvxRSClientRowItems& TvxRSClientRowItem::GetSlideList() {
  if (!FSlideList) {
    // At revision 0, so that making the list leaves the row's hash as it was.
    FSlideList = std::make_unique<TvxRSClientRowItems>(rsrtLive);
    // With a parent set, the list's record type comes from this row, and the rsrtLive passed above
    // no longer matters.
    FSlideList->FParent = this;
    // The constructor drew a fresh revision, which has to be replaced: SlideListHash treats a
    // missing list as an empty one at revision 0.
    FSlideList->FRevision = 0;
  }
  return *FSlideList;
}

const TvxRSClientRowItems& TvxRSClientRowItem::GetSlideList() const {
  if (FSlideList) return *FSlideList;
  // One shared empty list, built on first use, answers for all rows without slides. It has no
  // parent, and being const to callers it must stay empty.
  static const std::unique_ptr<TvxRSClientRowItems> kNoSlides = [] {
    auto list = std::make_unique<TvxRSClientRowItems>(rsrtLive);
    list->FRevision = 0;
    return list;
  }();
  return *kNoSlides;
}

bool TvxRSClientRowItem::Merge(const TvxRSClientRowItem& src) {
  return DoMerge(src, GetRecType());
}

bool TvxRSClientRowItem::DoMerge(const TvxRSClientRowItem& src, TvxRSRecordType recType) {
  // A new data object under this item's revision takes the older item's data; it is
  // complete before it replaces the old one, so readers see either object whole.
  auto data = MakeRef<TvxRSClientRowItemData>(GetRowItemData()->GetRevision());
  // The new data object carries this row's revision, so the result is true exactly when the newer
  // row's revision differs from the older one's.
  bool result = data->Merge(*src.GetRowItemData());
  SetRowItemData(std::move(data));
  if (!FPrefix.Valid) FPrefix = src.FPrefix;  // checked against this row's values on use
  // Slide rows have no slide lists on either side: nothing to merge there.
  if ((FSlideList || src.FSlideList) && GetSlideList().DoMerge(src.GetSlideList(), recType)) {
    result = true;
  }
  return result;
}

TvxRSRecordType TvxRSClientRowItem::GetRecType() const {
  // A row outside any list reports rsrtSchedule, so its hash may change once it is added to a live
  // list.
  return FParent ? FParent->GetRecType() : rsrtSchedule;
}

int64_t TvxRSClientRowItem::GetPresRowID() const {
  // A list with a parent row is a slide list, which makes this row a slide. Slide 3 of
  // presentation 10 gives 10 here and 3 from GetSlideRowID; the presentation itself gives 10 and
  // 0.
  if (FParent && FParent->FParent) return FParent->FParent->FRowID;
  return FRowID;
}

int64_t TvxRSClientRowItem::GetSlideRowID() const {
  if (FParent && FParent->FParent) return FRowID;
  return 0;
}

void TvxRSClientRowItem::RequestIfNeeded(IvxRSClientRowItemData& data) {
  if (data.GetSlideInfoIfNeeded()) DoRequestSlideInfo(data.GetRevision());
}

std::string TvxRSClientRowItem::GetTitle() {
  // Holding a reference keeps this object alive if another thread swaps the row's data meanwhile,
  // and makes the value and the request check use the same object. The other getters below do
  // likewise.
  const auto data = GetRowItemData();
  std::string result = data->GetTitle();
  RequestIfNeeded(*data);
  return result;
}

std::string TvxRSClientRowItem::GetContent() {
  const auto data = GetRowItemData();
  std::string result = data->GetContent();
  RequestIfNeeded(*data);
  return result;
}

int64_t TvxRSClientRowItem::GetLabelBKColor() {
  const auto data = GetRowItemData();
  const int64_t result = data->GetLabelBKColor();
  RequestIfNeeded(*data);
  return result;
}

int64_t TvxRSClientRowItem::GetLabelTXColor() {
  const auto data = GetRowItemData();
  const int64_t result = data->GetLabelTXColor();
  RequestIfNeeded(*data);
  return result;
}

void TvxRSClientRowItem::DoRequestSlideInfo(int64_t revision) {
  // A row in no list has nobody to ask, and the request is dropped; the same happens when the top
  // list has no callback.
  if (!FParent) return;
  // Only top-level lists carry the callback.
  if (const TvxRSClientRowItem* presentation = FParent->FParent) {
    const TvxRSClientRowItems* top = presentation->FParent;
    if (top && top->FOnRequestSlideInfo) {
      top->FOnRequestSlideInfo(*this, FParent->GetRecType(), presentation->FRowID, FRowID,
                               revision);
    }
  } else if (FParent->FOnRequestSlideInfo) {
    // Slide row 0 marks a request about the presentation itself.
    FParent->FOnRequestSlideInfo(*this, FParent->GetRecType(), FRowID, 0, revision);
  }
}

std::string TvxRSClientRowItem::CalcHash() const {
  const TvxSHA1Hex hash = HashHex(GetRecType());
  return std::string(hash.data(), hash.size());
}

TvxSHA1Hex TvxRSClientRowItem::HashHex(TvxRSRecordType recType) const {
  // Covers record type, row identifier, revision and slide-list hash. Titles, contents and colours
  // do not enter, so a change to them alone leaves the hash equal.
  return HashOver(recType, HexView(SlideListHash(recType)));
}

TvxSHA1Hex TvxRSClientRowItem::SlideListHash(TvxRSRecordType recType) const {
  if (FSlideList) return FSlideList->HashHex(recType);
  auto emptyHash = [](TvxRSRecordType type) {
    TvxSHA1Chain chain;
    chain.AddFirst(type);
    chain.Add(int64_t(0));
    return chain.Hex();
  };
  // The array is indexed by ordinal, which works because rsrtSchedule is 0 and rsrtLive is 1.
  // Other ordinals can arrive from the wire and are computed on each call.
  static const TvxSHA1Hex kEmpty[2] = {emptyHash(rsrtSchedule), emptyHash(rsrtLive)};
  if (recType == rsrtSchedule || recType == rsrtLive) return kEmpty[recType];
  return emptyHash(recType);
}

TvxSHA1Hex TvxRSClientRowItem::HashOver(TvxRSRecordType recType,
                                        std::string_view slideListHash) const {
  const int64_t revision = GetRowItemData()->GetRevision();
  // The cached prefix is used only if all three inputs still match: one taken over row 12 at
  // revision 5 is rebuilt when the revision becomes 6. This is also what makes a prefix handed
  // over from an older row usable. FPrefix is mutable, so even this const call writes to the row.
  if (!FPrefix.Valid || FPrefix.RecType != recType || FPrefix.RowID != FRowID ||
      FPrefix.Revision != revision) {
    TvxSHA1Chain prefix;
    prefix.AddFirst(recType);
    prefix.Add(FRowID);
    prefix.Add(revision);
    FPrefix = {prefix.Hex(), recType, FRowID, revision, true};
  }
  // Continuing from the prefix gives the same digits as running all four steps from the start.
  TvxSHA1Chain chain(FPrefix.Hex);
  chain.Add(slideListHash);
  return chain.Hex();
}

// TvxRSClientRowItems

TvxRSClientRowItems::TvxRSClientRowItems(TvxRSRecordType recType)
    : FRecType(recType), FRevision(FreshRevision()) {}

// Defined here because the row type is still incomplete where the header declares this class, and
// destroying the items needs it complete.
TvxRSClientRowItems::~TvxRSClientRowItems() = default;

TvxRSRecordType TvxRSClientRowItems::GetRecType() const {
  // A nested list asks its parent row, which asks its own list, until a list without a parent
  // gives its stored type.
  return FParent ? FParent->GetRecType() : FRecType;
}

std::unique_ptr<TvxRSClientRowItems> TvxRSClientRowItems::Clone() const {
  auto result = std::make_unique<TvxRSClientRowItems>(FRecType);
  result->Assign(*this);
  return result;
}

void TvxRSClientRowItems::Assign(const TvxRSClientRowItems& src) {
  // Without this check, Clear would destroy the very rows about to be cloned.
  if (&src == this) return;
  Clear();
  FRevision = src.FRevision;
  // The hash travels with the record type and revision it was computed over, so MayMatchStoredHash
  // judges the copy as it would the original. The parent and the request callback are not copied.
  FHash = src.FHash;
  FHasHash = src.FHasHash;
  FHashRecType = src.FHashRecType;
  FHashRevision = src.FHashRevision;
  FItems.reserve(src.FItems.size());
  for (const auto& item : src.FItems) Add(item->Clone());
}

std::string TvxRSClientRowItems::CalcHash() const {
  const TvxSHA1Hex hash = HashHex(GetRecType());
  return std::string(hash.data(), hash.size());
}

TvxSHA1Hex TvxRSClientRowItems::HashHex(TvxRSRecordType recType) const {
  TvxSHA1Chain chain;
  chain.AddFirst(recType);
  chain.Add(FRevision);
  // Rows enter in list order, so the same rows in another order give another hash.
  for (const auto& item : FItems) chain.Add(HexView(item->HashHex(recType)));
  return chain.Hex();
}

std::string TvxRSClientRowItems::GetHash() const {
  return FHasHash ? std::string(FHash.data(), FHash.size()) : std::string();
}

void TvxRSClientRowItems::StoreHash(const TvxSHA1Hex& hash, TvxRSRecordType recType) {
  FHash = hash;
  FHasHash = true;
  FHashRecType = recType;
  FHashRevision = FRevision;
}

bool TvxRSClientRowItems::MayMatchStoredHash(const TvxRSClientRowItems& src,
                                             TvxRSRecordType recType) const {
  // A cheap test on two values that spares hashing the whole tree. A list that never stored a hash
  // cannot match, so merging against it counts as a change.
  return src.FHasHash && src.FHashRecType == recType && src.FHashRevision == FRevision;
}

bool TvxRSClientRowItems::Merge(const TvxRSClientRowItems& src) {
  return DoMerge(src, GetRecType());
}

// The first comparison must run before any row is merged, since merging changes nested revisions.
// It also catches rows added, removed or moved, which the pairing loop below does not report.
bool TvxRSClientRowItems::DoMerge(const TvxRSClientRowItems& src, TvxRSRecordType recType) {
  // The hash is compared only for its verdict (the stored one is recomputed at the
  // end), and a differing record type or revision already decides it.
  bool result = !MayMatchStoredHash(src, recType) || HashHex(recType) != src.FHash;

  // Partners are the first rows of `src` with the same identifier; a table keeps long
  // lists from turning the pairing quadratic.
  constexpr size_t kScanLimit = 64;
  std::unordered_map<int64_t, const TvxRSClientRowItem*> partners;
  if (src.FItems.size() > kScanLimit) {
    partners.reserve(src.FItems.size());
    // `emplace` keeps the first entry for a repeated identifier, the same choice IndexOf makes, so
    // lists of 64 and 65 rows pair alike. The table points into `src`, which must not change
    // during the merge.
    for (const auto& item : src.FItems) partners.emplace(item->FRowID, item.get());
  }
  auto findPartner = [&](int64_t rowID) -> const TvxRSClientRowItem* {
    if (src.FItems.size() > kScanLimit) {
      const auto found = partners.find(rowID);
      return found == partners.end() ? nullptr : found->second;
    }
    const int32_t index = src.IndexOf(rowID);
    return index < 0 ? nullptr : src.FItems[size_t(index)].get();
  };

  std::vector<bool> merged(FItems.size(), false);
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (const TvxRSClientRowItem* partner = findPartner(FItems[i]->FRowID)) {
      merged[i] = true;
      if (FItems[i]->DoMerge(*partner, recType)) result = true;
    }
  }

  // The revision is part of the hash, so it has to be settled before the chain below. An unchanged
  // list keeps the older revision, for example 40; any change, even in one slide, replaces it.
  FRevision = result ? FreshRevision() : src.FRevision;

  // A merged row's slide list has just stored the hash of its final state.
  TvxSHA1Chain chain;
  chain.AddFirst(recType);
  chain.Add(FRevision);
  for (size_t i = 0; i < FItems.size(); ++i) {
    const TvxRSClientRowItem& item = *FItems[i];
    // The stored hash is read only for merged rows with a slide list, because DoMerge has then run
    // on that list. A row without a partner may hold a list that never stored one, so it is hashed
    // in full.
    chain.Add(HexView(merged[i] && item.FSlideList
                          ? item.HashOver(recType, HexView(item.FSlideList->FHash))
                          : item.HashHex(recType)));
  }
  StoreHash(chain.Hex(), recType);
  return result;
}

int32_t TvxRSClientRowItems::IndexOf(int64_t rowID) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (FItems[i]->FRowID == rowID) return int32_t(i);
  }
  return -1;
}

TvxRSClientRowItem* TvxRSClientRowItems::GetRowItem(int64_t rowID) const {
  const int32_t index = IndexOf(rowID);
  return index < 0 ? nullptr : FItems[size_t(index)].get();
}

TvxRSClientRowItem* TvxRSClientRowItems::GetRowItem(int64_t presRowID, int64_t slideRowID) const {
  TvxRSClientRowItem* presentation = GetRowItem(presRowID);
  if (!presentation || slideRowID == 0) return presentation;
  // Reads the member directly, so looking for a slide does not create a slide list.
  return presentation->FSlideList ? presentation->FSlideList->GetRowItem(slideRowID) : nullptr;
}

TvxRSClientRowItem* TvxRSClientRowItems::GetRowItemFromIndex(int64_t presRowID,
                                                             int32_t index) const {
  const TvxRSClientRowItems* list = this;
  if (presRowID != 0) {
    const TvxRSClientRowItem* presentation = GetRowItem(presRowID);
    if (!presentation) return nullptr;
    // The const form returns the shared empty list for a row without slides, so the range check
    // below yields null and nothing is created.
    list = &std::as_const(*presentation).GetSlideList();
  }
  if (index < 0 || index >= list->Count()) return nullptr;
  return list->FItems[size_t(index)].get();
}

TvxRSClientRowItem& TvxRSClientRowItems::Add(std::unique_ptr<TvxRSClientRowItem> item) {
  if (!item) throw std::invalid_argument("TvxRSClientRowItems.Add: no item");
  item->FParent = this;
  FItems.push_back(std::move(item));
  // Rows live on the heap, so this reference stays valid when the vector grows, until the row is
  // deleted or the list cleared. Repeated identifiers are accepted.
  return *FItems.back();
}

void TvxRSClientRowItems::Delete(int32_t index) {
  if (index < 0 || index >= Count()) throw std::out_of_range("TvxRSClientRowItems.Delete");
  // Destroys the row with its slides and moves later rows down by one, so pointers to the row and
  // indexes past it no longer hold.
  FItems.erase(FItems.begin() + index);
}

void TvxRSClientRowItems::Clear() {
  // Revision and stored hash stay as they were; Assign overwrites them right afterwards.
  FItems.clear();
}

}  // namespace vx
