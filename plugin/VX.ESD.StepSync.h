// Keeping a follower server in step with the leader: two machines run the same show, and
// the follower is brought to the leader's place whenever they drift apart. A place is a
// position, not a row: the same schedule item and the same slide in it, so the follower
// gets its own row identifiers. That is only known when both schedules have the same
// shape. Pure logic over snapshots; the caller takes them from the two remote clients.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "remote/LB.RemoteServerTypes.h"

namespace vx {

// One presentation row of a list and its slides, in order.
struct TvxShapeItem {
  int64_t RowID = 0;
  std::string Title;  // empty while the server has not told it
  std::vector<int64_t> Slides;

  bool operator==(const TvxShapeItem&) const = default;
};
using TvxShape = std::vector<TvxShapeItem>;

// The shape of a top-level list (schedule or live), read under the list's lock. Reads no
// title that the client does not hold yet, so it never asks the server for one.
TvxShape ShapeOf(const TvxRSClientRowItems& List);

// Empty when the two shapes are the same: as many items, as many slides in each, and the
// same title where both are known. Otherwise how they differ, for the log.
std::optional<std::string> ShapeDifference(const TvxShape& Leader, const TvxShape& Follower);

// What a server shows: its record and its screens.
struct TvxShownPlace {
  TvxRSRecordType RecType = rsrtSchedule;
  int64_t PresRowID = 0;
  int64_t SlideRowID = 0;  // 0: the presentation itself
  bool Logo = false;
  bool Black = false;
  bool Clear = false;

  bool operator==(const TvxShownPlace&) const = default;
};

// The follower's rows at the leader's place; empty when the leader's rows are not in the
// leader's shape or the follower's shape has no such position.
std::optional<TvxShownPlace> FollowerPlace(const TvxShownPlace& Leader, const TvxShape& LeaderShape,
                                           const TvxShape& FollowerShape);

struct TvxStepCheck {
  // Empty when in step; otherwise why the follower cannot be kept in step.
  std::optional<std::string> OutOfStep;
  // What to wish of the follower; empty when it already shows the leader's place, or
  // when it is out of step.
  std::optional<TvxShownPlace> Wish;
};

// Compares the follower with the leader. The shapes are those of the leader's record
// type, the schedule or the live list.
TvxStepCheck CheckStep(const TvxShownPlace& Leader, const TvxShape& LeaderShape,
                       const TvxShownPlace& Follower, const TvxShape& FollowerShape);

}  // namespace vx
