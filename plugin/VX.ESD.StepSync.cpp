/*
 * Carries a place shown by one server over to another server's rows by list index. ShapeOf takes
 * the snapshots. CheckStep then lets ShapeDifference decide whether the two lists are alike, and
 * only after that has FollowerPlace look up the leader's rows and read the follower's at the same
 * indexes. Only ShapeOf takes a lock, and no state is kept between calls.
 */
#include "plugin/VX.ESD.StepSync.h"

#include <mutex>

namespace vx {
namespace {

std::string Quoted(const std::string& Text) {
  return "\"" + Text + "\"";
}

// The item and slide positions of a row pair in a shape.
struct TvxPosition {
  size_t Item = 0;
  std::optional<size_t> Slide;  // empty: the presentation itself
};

// The first item with PresRowID settles the search: if the slide is not in it, later items are not
// tried and the result is empty.
std::optional<TvxPosition> PositionOf(const TvxShape& Shape, int64_t PresRowID,
                                      int64_t SlideRowID) {
  for (size_t item = 0; item < Shape.size(); ++item) {
    if (Shape[item].RowID != PresRowID) continue;
    if (SlideRowID == 0) return TvxPosition{item, std::nullopt};
    const std::vector<int64_t>& slides = Shape[item].Slides;
    for (size_t slide = 0; slide < slides.size(); ++slide)
      if (slides[slide] == SlideRowID) return TvxPosition{item, slide};
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

TvxShape ShapeOf(const TvxRSClientRowItems& List) {
  // Held for the whole walk, so that the counts and the rows read belong to one state of the list.
  std::lock_guard listLock(List);
  TvxShape shape;
  shape.reserve(size_t(List.Count()));
  for (int32_t i = 0; i < List.Count(); ++i) {
    const TvxRSClientRowItem& row = List[i];
    TvxShapeItem item;
    item.RowID = row.GetRowID();
    // Without row data the title stays empty, and ShapeDifference then leaves it out of the
    // comparison.
    if (TvxRef<IvxRSClientRowItemData> data = row.GetRowItemData()) item.Title = data->GetTitle();
    const TvxRSClientRowItems& slides = row.GetSlideList();
    item.Slides.reserve(size_t(slides.Count()));
    for (int32_t s = 0; s < slides.Count(); ++s) item.Slides.push_back(slides[s].GetRowID());
    shape.push_back(std::move(item));
  }
  return shape;
}

std::optional<std::string> ShapeDifference(const TvxShape& Leader, const TvxShape& Follower) {
  if (Leader.size() != Follower.size())
    return std::to_string(Follower.size()) + " items against the leader's " +
           std::to_string(Leader.size());
  for (size_t i = 0; i < Leader.size(); ++i) {
    const TvxShapeItem& lead = Leader[i];
    const TvxShapeItem& follow = Follower[i];
    const std::string where = "item " + std::to_string(i + 1);
    if (lead.Slides.size() != follow.Slides.size())
      return where + " has " + std::to_string(follow.Slides.size()) +
             " slides against the leader's " + std::to_string(lead.Slides.size());
    // An unknown title counts as no difference, so lists that pass now can still differ once both
    // titles are known.
    if (!lead.Title.empty() && !follow.Title.empty() && lead.Title != follow.Title)
      return where + " is " + Quoted(follow.Title) + " against the leader's " + Quoted(lead.Title);
  }
  return std::nullopt;
}

// With leader item 10 holding slides 11 and 12, and follower item 70 holding 71 and 72, the
// leader's slide 12 is at item 0, slide 1, and gives rows 70 and 72.
std::optional<TvxShownPlace> FollowerPlace(const TvxShownPlace& Leader, const TvxShape& LeaderShape,
                                           const TvxShape& FollowerShape) {
  const std::optional<TvxPosition> at =
      PositionOf(LeaderShape, Leader.PresRowID, Leader.SlideRowID);
  if (!at || at->Item >= FollowerShape.size()) return std::nullopt;
  const TvxShapeItem& item = FollowerShape[at->Item];
  // The copy brings the record type and the screens along; only the two row identifiers are
  // replaced.
  TvxShownPlace place = Leader;
  place.PresRowID = item.RowID;
  place.SlideRowID = 0;
  if (at->Slide) {
    if (*at->Slide >= item.Slides.size()) return std::nullopt;
    place.SlideRowID = item.Slides[*at->Slide];
  }
  return place;
}

TvxStepCheck CheckStep(const TvxShownPlace& Leader, const TvxShape& LeaderShape,
                       const TvxShownPlace& Follower, const TvxShape& FollowerShape) {
  TvxStepCheck check;
  check.OutOfStep = ShapeDifference(LeaderShape, FollowerShape);
  if (check.OutOfStep) return check;
  // A place the leader's lists do not hold yet (its data is on the way) moves nothing, but
  // the screens still follow.
  TvxShownPlace target = Follower;
  // Starting from the follower's own place keeps its record type and rows when the lookup below
  // finds nothing.
  target.Logo = Leader.Logo;
  target.Black = Leader.Black;
  target.Clear = Leader.Clear;
  if (std::optional<TvxShownPlace> place = FollowerPlace(Leader, LeaderShape, FollowerShape))
    target = *place;
  if (target != Follower) check.Wish = target;
  return check;
}

}  // namespace vx
