/*
 * Exercises the status, slide image and row list types with fixed inputs, from comparing two
 * statuses up to merging whole lists. The row list tests build a tree with MakeList: presentations
 * at the top, slides in the list nested under their presentation. Reading a row can raise a
 * request through the handler set on the outer list, which RecordRequests turns into plain values
 * to compare. Merge runs on the newly received list and takes the older one as its argument; it
 * carries data over from matching rows, stores hashes and reports whether the list counts as
 * changed. The last test replaces a row's data on one thread while another reads it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "remote/LB.RemoteServerTypes.h"

using namespace vx;

namespace {

// One call of the slide info handler. The defaulted comparison lets whole vectors of calls be
// checked with a single EXPECT_EQ.
struct Request {
  TvxRSRecordType recType;
  int64_t presRowID, slideRowID, revision;
  bool operator==(const Request&) const = default;
};

// A list of presentations; each entry is {rowID, revision, {{slideRowID, revision}...}}.
struct Pres {
  int64_t rowID, revision;
  std::vector<std::pair<int64_t, int64_t>> slides;
};

// Builds the tree from the top down: Add takes ownership and returns the stored row, whose nested
// list is then filled. The record type and list revision go to the outer list only; a test that
// depends on a nested list's revision sets it itself.
std::unique_ptr<TvxRSClientRowItems> MakeList(TvxRSRecordType recType, int64_t revision,
                                              const std::vector<Pres>& presentations) {
  auto list = std::make_unique<TvxRSClientRowItems>(recType);
  list->SetRevision(revision);
  for (const Pres& p : presentations) {
    TvxRSClientRowItem& item = list->Add(std::make_unique<TvxRSClientRowItem>(p.rowID, p.revision));
    for (const auto& [rowID, rev] : p.slides) {
      item.GetSlideList().Add(std::make_unique<TvxRSClientRowItem>(rowID, rev));
    }
  }
  return list;
}

// The handler keeps a reference to the vector, so the vector must still exist whenever a row of
// the list is read.
void RecordRequests(TvxRSClientRowItems& list, std::vector<Request>& requests) {
  list.SetOnRequestSlideInfo([&requests](TvxRSClientRowItem&, TvxRSRecordType recType,
                                         int64_t presRowID, int64_t slideRowID, int64_t revision) {
    requests.push_back({recType, presRowID, slideRowID, revision});
  });
}

// Whether the hash stored by the last merge of every list in the tree is the hash of
// the list as it stands.
void ExpectStoredHashesCurrent(const TvxRSClientRowItems& list) {
  EXPECT_EQ(list.GetHash(), list.CalcHash());
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TvxRSClientRowItems& slides = std::as_const(list[i]).GetSlideList();
    // A nested list without a stored hash has nothing to compare, so it is skipped together with
    // everything below it.
    if (!slides.GetHash().empty()) ExpectStoredHashesCurrent(slides);
  }
}

}  // namespace

// Each case copies one status, alters the copy and asks the original what differs. Position
// numbers stand in for row IDs: a new PresNo is ignored with rows 5 and 6, but counts as rscRecord
// with rows 5 and 0. A new RecType is not reported while both row IDs are 0.
TEST(RSStatus, ChangesTable) {
  struct Case {
    const char* name;
    void (*change)(TvxRSStatus&);
    int64_t presRowID, slideRowID;  // of the status that compares
    TvxRSStatusChanges expected;
  };
  static const Case kCases[] = {
      {"same", [](TvxRSStatus&) {}, 5, 6, {}},
      {"logo", [](TvxRSStatus& s) { s.LogoScreen = true; }, 5, 6, {rscLBC}},
      {"black", [](TvxRSStatus& s) { s.BlackScreen = true; }, 5, 6, {rscLBC}},
      {"clear", [](TvxRSStatus& s) { s.ClearScreen = true; }, 5, 6, {rscLBC}},
      {"rectype, rows set", [](TvxRSStatus& s) { s.RecType = rsrtLive; }, 5, 6, {rscRecord}},
      {"slide row", [](TvxRSStatus& s) { s.SlideRowID = 7; }, 5, 6, {rscRecord}},
      {"pres no, rows set", [](TvxRSStatus& s) { s.PresNo = 3; }, 5, 6, {}},
      {"pres no, slide row 0", [](TvxRSStatus& s) { s.PresNo = 3; }, 5, 0, {rscRecord}},
      {"slide no, pres row 0", [](TvxRSStatus& s) { s.SlideNo = 3; }, 0, 6, {rscRecord}},
      {"rectype, rows 0", [](TvxRSStatus& s) { s.RecType = rsrtLive; }, 0, 0, {}},
      {"permissions", [](TvxRSStatus& s) { s.Permissions = rsdpRemote; }, 5, 6, {rscPermissions}},
      {"schedule rev", [](TvxRSStatus& s) { s.ScheduleRevision = 9; }, 5, 6, {rscScheduleRev}},
      {"live rev", [](TvxRSStatus& s) { s.LiveRevision = 9; }, 5, 6, {rscLiveRev}},
      {"hash case", [](TvxRSStatus& s) { s.ImageHash = "ABC"; }, 5, 6, {rscImageHash}},
      {"several",
       [](TvxRSStatus& s) {
         // Differences add up in one result: the screen flag contributes rscLBC and the revision
         // rscLiveRev.
         s.BlackScreen = true;
         s.LiveRevision = 2;
       },
       5,
       6,
       {rscLBC, rscLiveRev}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TvxRSStatus self;
    self.PresRowID = c.presRowID;
    self.SlideRowID = c.slideRowID;
    // Lower case on purpose: the "hash case" entry changes it to "ABC" and expects a difference,
    // so hashes compare case-sensitively.
    self.ImageHash = "abc";
    TvxRSStatus src;
    // The copy comes before the change, which leaves the altered fields as the sole difference
    // between the two statuses.
    src.Assign(self);
    c.change(src);
    EXPECT_EQ(self.Changes(src).Bits(), c.expected.Bits());
    // Changed must agree with Changes: true exactly when the set is not empty.
    EXPECT_EQ(self.Changed(src), !c.expected.Empty());
  }
}

TEST(RSStatus, MergeTakesRevisionsAndHashOnly) {
  TvxRSStatus src;
  // Every field gets a value that can be told apart, so a field that Merge wrongly copied could
  // show up in the target.
  src.LogoScreen = src.BlackScreen = src.ClearScreen = true;
  src.RecType = rsrtLive;
  src.PresRowID = 1;
  src.SlideRowID = 2;
  src.PresNo = 3;
  src.SlideNo = 4;
  src.Permissions = rsdpRemote;
  src.ScheduleRevision = 5;
  src.LiveRevision = 6;
  src.ImageHash = "h";

  TvxRSStatus merged;
  merged.Merge(src);
  TvxRSStatus expected;
  expected.ScheduleRevision = 5;
  expected.LiveRevision = 6;
  expected.ImageHash = "h";
  EXPECT_TRUE(merged.Changes(expected).Empty());
  EXPECT_FALSE(merged.LogoScreen || merged.BlackScreen || merged.ClearScreen);
  EXPECT_EQ(merged.PresNo, 0);

  const auto copy = src.Clone();
  EXPECT_TRUE(copy->Changes(src).Empty());
  // The row IDs are 1 and 2 here, and with both set Changes ignores a differing PresNo, as the
  // table above shows. An empty result therefore does not prove that the number was copied, so it
  // is read directly.
  EXPECT_EQ(copy->PresNo, 3);
  EXPECT_EQ(copy->SlideNo, 4);
}

TEST(RSSlideImage, HashAndSize) {
  // The length is given because the data starts with a zero byte, at which a plain C string would
  // end: 3 control bytes plus 4 letters make 7.
  const std::string bytes("\x00\x01\x02jpeg", 7);
  // A new stream for every image, since the constructor takes ownership of the one it gets.
  auto stream = [&] {
    auto s = std::make_unique<TvxMemoryStream>();
    s->Write(bytes.data(), int64_t(bytes.size()));
    return s;
  };

  const TvxRSSlideImage hashed(rsrtLive, 1, 2, stream(), "");
  EXPECT_EQ(hashed.ImageHash, "4b66a041b89429f08a77380e6d49912bcbb99148");
  EXPECT_EQ(hashed.Size, 7);
  // The stream was handed over straight after writing, yet it must stand at the start so that a
  // reader gets all 7 bytes.
  EXPECT_EQ(hashed.Stream->Position(), 0);
  EXPECT_EQ(hashed.RecType, rsrtLive);
  EXPECT_EQ(hashed.PresRowID, 1);
  EXPECT_EQ(hashed.SlideRowID, 2);

  const TvxRSSlideImage given(rsrtSchedule, 1, 2, stream(), "Given");
  // A hash passed by the caller is kept as it is, while the size still comes from the stream.
  EXPECT_EQ(given.ImageHash, "Given");
  EXPECT_EQ(given.Size, 7);

  // A bitmap is kept as a copy and encoded as JPEG, whose bytes are hashed.
  TvxBitmap bitmap;
  bitmap.Clear(8, 4);
  const TvxRSSlideImage fromBitmap(rsrtLive, 1, 2, &bitmap, "");
  ASSERT_TRUE(fromBitmap.Image && fromBitmap.Stream);
  EXPECT_NE(fromBitmap.Image.get(), &bitmap);
  EXPECT_EQ(fromBitmap.Image->Width(), 8);
  const TvxMemoryStream& jpeg = *fromBitmap.Stream;
  // An assertion rather than an expectation, because the next lines read the first two bytes.
  ASSERT_GT(jpeg.Size(), 2);
  // FF D8 is the marker that opens every JPEG file.
  EXPECT_EQ(jpeg.Memory()[0], 0xFF);
  EXPECT_EQ(jpeg.Memory()[1], 0xD8);
  EXPECT_EQ(fromBitmap.Size, jpeg.Size());
  EXPECT_EQ(fromBitmap.ImageHash, SHA1HexString({jpeg.Memory(), size_t(jpeg.Size())}));
  EXPECT_EQ(TvxRSSlideImage(rsrtLive, 1, 2, &bitmap, "Given").ImageHash, "Given");

  // The null has a stream type so that the stream constructor is chosen and not the bitmap one. A
  // missing stream gives size 0.
  const TvxRSSlideImage none(rsrtSchedule, 1, 2, std::unique_ptr<TvxMemoryStream>(), "x");
  EXPECT_EQ(none.ImageHash, "x");
  EXPECT_EQ(none.Size, 0);
  EXPECT_EQ(none.Title, "");
  EXPECT_EQ(none.Revision, 0);
}

// MakeList gives the record type to the outer list alone, so the nested list and the slides must
// obtain it through their owners.
TEST(RSClientRowItems, RowsReportTheirRecord) {
  auto list = MakeList(rsrtLive, 1, {{10, 1, {{11, 1}, {12, 1}}}, {20, 1, {}}});
  const TvxRSClientRowItem& pres = (*list)[0];
  const TvxRSClientRowItem& slide = pres.GetSlideList()[1];
  // A presentation reports its own row ID as the presentation and 0 as the slide; a slide reports
  // both IDs.
  EXPECT_EQ(std::tuple(pres.GetRecType(), pres.GetPresRowID(), pres.GetSlideRowID()),
            std::tuple(rsrtLive, 10, 0));
  EXPECT_EQ(std::tuple(slide.GetRecType(), slide.GetPresRowID(), slide.GetSlideRowID()),
            std::tuple(rsrtLive, 10, 12));
  EXPECT_EQ(pres.GetSlideList().GetRecType(), rsrtLive);
  EXPECT_EQ(slide.GetParent(), &pres.GetSlideList());
  EXPECT_EQ(pres.GetSlideList().GetParent(), &pres);
}

TEST(RSClientRowItems, LookupsTable) {
  // Row 10 appears twice: the first wins.
  auto list =
      MakeList(rsrtSchedule, 1, {{10, 1, {{11, 1}, {12, 1}}}, {20, 1, {}}, {10, 2, {{13, 1}}}});
  const TvxRSClientRowItem* first = &(*list)[0];
  const TvxRSClientRowItem* second = &(*list)[1];
  const TvxRSClientRowItem* slide12 = &first->GetSlideList()[1];

  EXPECT_EQ(list->IndexOf(10), 0);
  EXPECT_EQ(list->IndexOf(20), 1);
  EXPECT_EQ(list->IndexOf(99), -1);

  struct Case {
    int64_t presRowID, slideRowID;
    const TvxRSClientRowItem* expected;
  };
  // Slide 13 exists, but under the second row 10. The lookup settles on the first row 10, does not
  // find the slide there and returns null instead of searching on.
  for (const Case& c : {Case{10, 0, first}, Case{10, 12, slide12}, Case{10, 13, nullptr},
                        Case{99, 0, nullptr}, Case{20, 0, second}}) {
    SCOPED_TRACE(testing::Message() << c.presRowID << "/" << c.slideRowID);
    EXPECT_EQ(list->GetRowItem(c.presRowID, c.slideRowID), c.expected);
  }

  // Presentation 0 means that the index counts in the outer list; another value selects that
  // presentation's slides. The outer list holds 3 rows, so 0 to 2 are valid, and 3 or -1 gives
  // null, as does an unknown presentation.
  struct IndexCase {
    int64_t presRowID;
    int32_t index;
    const TvxRSClientRowItem* expected;
  };
  for (const IndexCase& c :
       {IndexCase{0, 0, first}, IndexCase{0, 1, second}, IndexCase{0, 3, nullptr},
        IndexCase{0, -1, nullptr}, IndexCase{10, 1, slide12}, IndexCase{10, 2, nullptr},
        IndexCase{99, 0, nullptr}}) {
    SCOPED_TRACE(testing::Message() << c.presRowID << "#" << c.index);
    EXPECT_EQ(list->GetRowItemFromIndex(c.presRowID, c.index), c.expected);
  }
}

TEST(RSClientRowItems, ReadingAsksForSlideInfoOnDemand) {
  auto list = MakeList(rsrtLive, 1, {{10, 7, {{11, 8}}}});
  std::vector<Request> requests;
  RecordRequests(*list, requests);
  TvxRSClientRowItem& pres = (*list)[0];
  TvxRSClientRowItem& slide = pres.GetSlideList()[0];

  pres.GetTitle();
  pres.GetContent();
  // Two reads, one request: the first read uses up the need for information, and the second finds
  // it already asked for. The request carries the row's revision, 7, not the list's.
  EXPECT_EQ(requests, (std::vector<Request>{{rsrtLive, 10, 0, 7}}));

  slide.GetTitle();
  slide.GetLabelBKColor();
  // A slide asks for itself, naming its presentation as well, and is unaffected by the
  // presentation's earlier request.
  EXPECT_EQ(requests.back(), (Request{rsrtLive, 10, 11, 8}));
  EXPECT_EQ(requests.size(), 2u);

  // An answer about another revision re-arms the request; one about the row's does not.
  slide.GetRowItemData()->SetLastRev(5);
  slide.GetLabelTXColor();
  EXPECT_EQ(requests.size(), 3u);
  slide.GetRowItemData()->SetLastRev(8);
  slide.GetTitle();
  EXPECT_EQ(requests.size(), 3u);

  // The value returned is the one held when it was read.
  slide.GetRowItemData()->SetTitle("Verse 1");
  EXPECT_EQ(slide.GetTitle(), "Verse 1");
}

TEST(RSClientRowItems, StructureHashChainsSHA1) {
  auto list = MakeList(rsrtSchedule, 5, {{10, 7, {{11, 8}}}});
  TvxRSClientRowItem& pres = (*list)[0];
  // MakeList leaves the nested lists' revisions alone, so they are set here before comparing with
  // fixed digests.
  pres.GetSlideList().SetRevision(9);
  pres.GetSlideList()[0].GetSlideList().SetRevision(3);
  // Literal digests pin the exact input and order of the hashing, from the slide up to the list.
  // Other tests compare CalcHash with itself and would not notice a changed format.
  EXPECT_EQ(pres.GetSlideList()[0].CalcHash(), "606289eff4d27d6a843437d1d349a0d53c7ca2c7");
  EXPECT_EQ(pres.CalcHash(), "084ab5fd4ca31d7c523e604583cd0736bc363e4e");
  EXPECT_EQ(list->CalcHash(), "c61438678907e65e6a953ae31cbd7f4f23fe363b");
  // Titles take no part in it.
  pres.GetRowItemData()->SetTitle("t");
  EXPECT_EQ(list->CalcHash(), "c61438678907e65e6a953ae31cbd7f4f23fe363b");
}

TEST(RSClientRowItems, AssignCopiesDeeply) {
  auto src = MakeList(rsrtLive, 42, {{10, 7, {{11, 8}, {12, 9}}}, {20, 3, {}}});
  (*src)[0].GetSlideList()[1].GetRowItemData()->SetTitle("Chorus");
  auto other = MakeList(rsrtLive, 1, {});
  src->Merge(*other);  // gives src a stored hash

  auto copy = src->Clone();
  // Compared with the source's current revision rather than 42, because a merge that finds a
  // change replaces it.
  EXPECT_EQ(copy->GetRevision(), src->GetRevision());
  EXPECT_EQ(copy->GetHash(), src->GetHash());
  EXPECT_EQ(copy->CalcHash(), src->CalcHash());
  ASSERT_EQ(copy->Count(), 2);
  TvxRSClientRowItem& copied = (*copy)[0].GetSlideList()[1];
  EXPECT_EQ(copied.GetRowItemData()->GetTitle(), "Chorus");
  EXPECT_EQ(copied.GetPresRowID(), 10);

  // Alters the copy at both levels, a row's data and the list's rows, to show that the source
  // shares neither. Deleting slide 0 moves the altered row to index 0 of the copy.
  copied.GetRowItemData()->SetTitle("Changed");
  (*copy)[0].GetSlideList().Delete(0);
  EXPECT_EQ((*src)[0].GetSlideList()[1].GetRowItemData()->GetTitle(), "Chorus");
  EXPECT_EQ((*src)[0].GetSlideList().Count(), 2);
}

TEST(RSClientRowItems, MergeCarriesDataAndKeepsFreshFlagsForNewRows) {
  auto old = MakeList(rsrtSchedule, 100, {{10, 1, {{11, 1}}}, {20, 1, {}}});
  // The old list's rows have been read and answered.
  for (TvxRSClientRowItem* row : {&(*old)[0], &(*old)[0].GetSlideList()[0], &(*old)[1]}) {
    row->GetRowItemData()->SetTitle("old " + std::to_string(row->GetRowID()));
    row->GetRowItemData()->SetLastRev(1);
    row->GetRowItemData()->SetNeedSlideImage(false);
    row->GetTitle();
  }

  // Row 10 keeps its revision, slide 11 is new at revision 2, row 20 is gone, 30 is new.
  auto received = MakeList(rsrtSchedule, 200, {{10, 1, {{11, 2}}}, {30, 1, {}}});
  EXPECT_TRUE(received->Merge(*old));

  const auto kept = (*received)[0].GetRowItemData();
  EXPECT_EQ(kept->GetTitle(), "old 10");
  EXPECT_FALSE(kept->GetNeedSlideInfo());
  EXPECT_FALSE(kept->GetNeedSlideImage());

  // A changed revision keeps the old data but the older answer no longer matches.
  const auto changed = (*received)[0].GetSlideList()[0].GetRowItemData();
  EXPECT_EQ(changed->GetRevision(), 2);
  EXPECT_EQ(changed->GetTitle(), "old 11");
  EXPECT_EQ(changed->GetLastRev(), 1);

  const auto fresh = (*received)[1].GetRowItemData();
  EXPECT_EQ(fresh->GetTitle(), "");
  EXPECT_TRUE(fresh->GetNeedSlideInfo());
  EXPECT_TRUE(fresh->GetNeedSlideImage());
  std::vector<Request> requests;
  // Set after the merge, so what is recorded comes from the read that follows.
  RecordRequests(*received, requests);
  (*received)[1].GetTitle();
  EXPECT_EQ(requests, (std::vector<Request>{{rsrtSchedule, 30, 0, 1}}));

  // The old list is left as it was.
  EXPECT_EQ((*old)[0].GetSlideList()[0].GetRowItemData()->GetRevision(), 1);
  // Slide 11 carries revision 2 in the merged list and still 1 in the old one, so the two rows
  // cannot share a data object. The merge found changes, hence the received revision 200 gave way
  // to a fresh one.
  EXPECT_NE(received->GetRevision(), 200);
  ExpectStoredHashesCurrent(*received);
}

TEST(RSClientRowItems, MergeOfAnUnchangedListKeepsItsRevision) {
  auto first = MakeList(rsrtLive, 7, {{10, 1, {{11, 1}, {12, 1}}}, {20, 4, {}}});
  auto second = first->Clone();
  EXPECT_TRUE(second->Merge(*first));  // the first list never stored a hash
  ExpectStoredHashesCurrent(*second);

  // The same structure under the same revisions: nothing changed.
  auto same = second->Clone();
  // Here the older list has a stored hash to compare with, so equal structure is recognised and
  // the merge returns false.
  EXPECT_FALSE(same->Merge(*second));
  EXPECT_EQ(same->GetRevision(), second->GetRevision());
  EXPECT_EQ(same->GetHash(), second->GetHash());
  ExpectStoredHashesCurrent(*same);

  // One slide at a new revision changes the list, which takes a fresh revision.
  auto changed = same->Clone();
  (*changed)[0].GetSlideList()[1].SetRowItemData(MakeRef<TvxRSClientRowItemData>(2));
  // Slide 12 went from revision 1 to 2 two levels down, which is enough to change the hash of the
  // outer list.
  EXPECT_TRUE(changed->Merge(*same));
  EXPECT_NE(changed->GetRevision(), same->GetRevision());
  EXPECT_NE(changed->GetHash(), same->GetHash());
  ExpectStoredHashesCurrent(*changed);

  // Reordered rows change the structure even with equal revisions.
  auto reordered = MakeList(rsrtLive, same->GetRevision(), {});
  // The outer revision and the rows are copies from the same list, so the order, 20 before 10, is
  // what differs.
  reordered->Add((*same)[1].Clone());
  reordered->Add((*same)[0].Clone());
  EXPECT_TRUE(reordered->Merge(*same));
  ExpectStoredHashesCurrent(*reordered);
}

TEST(RSClientRowItems, MergeWithLongListsPairsFirstMatches) {
  std::vector<Pres> rows;
  for (int64_t i = 1; i <= 100; ++i) rows.push_back({i, i, {}});
  rows.push_back({50, 999, {}});  // a repeated row: its partner is the first 50
  // Row 50 sits at index 49 and its repeat at index 100. An index over the old rows that let later
  // entries overwrite earlier ones would return "second fifty" below.
  auto old = MakeList(rsrtSchedule, 1, rows);
  (*old)[49].GetRowItemData()->SetTitle("first fifty");
  (*old)[100].GetRowItemData()->SetTitle("second fifty");

  auto received = MakeList(rsrtSchedule, 2, {{50, 50, {}}, {101, 1, {}}});
  received->Merge(*old);
  EXPECT_EQ((*received)[0].GetRowItemData()->GetTitle(), "first fifty");
  EXPECT_EQ((*received)[1].GetRowItemData()->GetTitle(), "");
}

// Walks through the request flags of a row at revision 7. Asking succeeds once and clears the
// flag; an answer about revision 3 sets it again, since 3 is not 7. Repeating 3 does not, so the
// same outdated answer cannot cause request after request.
TEST(RSClientRowItemData, RequestFlags) {
  TvxRSClientRowItemData data(7);
  EXPECT_TRUE(data.GetSlideInfoIfNeeded());
  EXPECT_FALSE(data.GetSlideInfoIfNeeded());
  data.SetLastRev(3);
  EXPECT_TRUE(data.GetNeedSlideInfo());
  EXPECT_TRUE(data.GetSlideInfoIfNeeded());
  data.SetLastRev(3);  // equal value: nothing changes
  EXPECT_FALSE(data.GetNeedSlideInfo());
  data.SetLastRev(7);
  EXPECT_FALSE(data.GetSlideInfoIfNeeded());

  // The image flag follows the same rule but is cleared by its setter: answer 4 sets it again,
  // answer 7 matches the row and leaves it off.
  data.SetNeedSlideImage(false);
  data.SetLastImageRev(4);
  EXPECT_TRUE(data.GetNeedSlideImage());
  data.SetNeedSlideImage(false);
  data.SetLastImageRev(7);
  EXPECT_FALSE(data.GetNeedSlideImage());

  // A row whose revision matches its last answer never asks.
  TvxRSClientRowItemData answered(0);
  // Revision 0 equals the last answer a new object starts with, so no request is due even before
  // the first answer.
  EXPECT_FALSE(answered.GetSlideInfoIfNeeded());

  data.SetTitle("t");
  data.SetImageHash("h");
  const auto clone = data.Clone();
  EXPECT_EQ(clone->GetRevision(), 7);
  EXPECT_EQ(clone->GetTitle(), "t");
  EXPECT_EQ(clone->GetImageHash(), "h");
  EXPECT_EQ(clone->GetLastRev(), 7);
  EXPECT_EQ(clone->GetLastImageRev(), 7);
}

TEST(RSClientRowItem, DataReferenceSwapsWhileRead) {
  // One thread keeps replacing the row's data while another reads it: each read sees
  // one whole object, never one already released.
  TvxRSClientRowItem row(1, 0);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int64_t revision = 1; revision <= 20000; ++revision) {
      auto data = MakeRef<TvxRSClientRowItemData>(revision);
      // The title is set before the object is handed to the row; afterwards the reader may already
      // be using it.
      data->SetTitle("title " + std::to_string(revision));
      row.SetRowItemData(data);
    }
    done = true;
  });
  int64_t last = 0;
  while (!done) {
    // The local reference keeps this object alive for the whole pass, even if the writer replaces
    // it meanwhile. Fetching it again for the title could return a later object whose title does
    // not fit the revision.
    const auto data = row.GetRowItemData();
    const int64_t revision = data->GetRevision();
    // A single writer counts upwards, so a smaller revision than the last one seen would mean a
    // stale reference.
    ASSERT_GE(revision, last);
    // The row starts with data at revision 0, which did not come from the writer and has no
    // numbered title.
    if (revision > 0) {
      ASSERT_EQ(data->GetTitle(), "title " + std::to_string(revision));
    }
    last = revision;
  }
  writer.join();
  EXPECT_EQ(row.GetRowItemData()->GetRevision(), 20000);
}
