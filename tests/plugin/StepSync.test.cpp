// Keeping a follower in step: when two schedules count as the same, and what the follower
// is asked to show so that it stands where the leader stands.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin/VX.ESD.StepSync.h"
#include "remote/LB.RemoteServerTypes.h"

namespace {

using vx::TvxShape;
using vx::TvxShownPlace;

// Three items of 2, 3 and 1 slides; the follower's rows have other identifiers.
const TvxShape kLeader = {
    {10, "Welcome", {11, 12}}, {20, "Song", {21, 22, 23}}, {30, "Sermon", {31}}};
// The third title is empty although the leader's is "Sermon"; the shapes still count as the same,
// because an empty title is one not known yet.
const TvxShape kFollower = {
    {110, "Welcome", {111, 112}}, {120, "Song", {121, 122, 123}}, {130, "", {131}}};

TvxShownPlace At(int64_t Pres, int64_t Slide, bool Black = false) {
  TvxShownPlace place;
  place.PresRowID = Pres;
  place.SlideRowID = Slide;
  place.Black = Black;
  return place;
}

// Differences are worded with items counted from 1: the slide added to index 1 is reported as item
// 2, with 4 slides against 3.
TEST(StepSync, SchedulesAreTheSameWhenCountsAndKnownTitlesAgree) {
  struct TCase {
    const char* Name;
    TvxShape Follower;
    std::optional<std::string> Difference;
  };
  TvxShape fewer = kFollower;
  fewer.pop_back();
  TvxShape slideMore = kFollower;
  slideMore[1].Slides.push_back(124);
  TvxShape retitled = kFollower;
  retitled[0].Title = "Announcements";
  TvxShape untitled = kFollower;
  untitled[1].Title.clear();
  const TCase cases[] = {
      {"same", kFollower, std::nullopt},
      {"a title not told yet", untitled, std::nullopt},
      {"an item fewer", fewer, "2 items against the leader's 3"},
      {"a slide more", slideMore, "item 2 has 4 slides against the leader's 3"},
      {"another title", retitled, "item 1 is \"Announcements\" against the leader's \"Welcome\""},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(vx::ShapeDifference(kLeader, c.Follower), c.Difference) << c.Name;
}

// Rows are matched by position, not by identifier. Leader row 20 with slide 23 is the second
// item's third slide, which in the follower's lists is row 120 with slide 123. No wish means there
// is nothing to ask for.
TEST(StepSync, TheFollowerIsAskedForItsOwnRowsAtTheLeadersPlace) {
  struct TCase {
    const char* Name;
    TvxShownPlace Leader;
    TvxShownPlace Follower;
    std::optional<TvxShownPlace> Wish;
  };
  // The wish must carry the leader's record type along with the translated rows.
  TvxShownPlace liveLeader = At(20, 23);
  liveLeader.RecType = vx::rsrtLive;
  TvxShownPlace liveWish = At(120, 123);
  liveWish.RecType = vx::rsrtLive;
  // Slide 0 stands for no slide and stays 0 in the wish. When the leader's place can't be found,
  // the follower keeps its own rows and takes over only the screens: 40/41 with Black gives
  // 120/122 with Black. Slide 21 belongs to item 20, not 10, so that place isn't found either, and
  // with equal screens no wish is left.
  const TCase cases[] = {
      {"in step", At(20, 22), At(120, 122), std::nullopt},
      {"a slide on", At(20, 23), At(120, 122), At(120, 123)},
      {"another item", At(30, 31), At(120, 122), At(130, 131)},
      {"a presentation without slide", At(10, 0), At(120, 122), At(110, 0)},
      {"screens only", At(20, 22, true), At(120, 122), At(120, 122, true)},
      {"the leader's row not in its lists yet: screens only", At(40, 41, true), At(120, 122),
       At(120, 122, true)},
      {"a slide row of another item", At(10, 21), At(120, 122), std::nullopt},
      {"the live record", liveLeader, At(120, 122), liveWish},
  };
  for (const TCase& c : cases) {
    const vx::TvxStepCheck check = vx::CheckStep(c.Leader, kLeader, c.Follower, kFollower);
    EXPECT_EQ(check.OutOfStep, std::nullopt) << c.Name;
    EXPECT_EQ(check.Wish, c.Wish) << c.Name;
  }
}

// The leader differs here in both place and Black, yet neither is asked for: a difference in shape
// is reported in OutOfStep and rules out even a wish for the screens alone.
TEST(StepSync, AFollowerWithAnotherScheduleIsNeverMoved) {
  TvxShape other = kFollower;
  other[2].Slides.clear();
  const vx::TvxStepCheck check = vx::CheckStep(At(30, 31, true), kLeader, At(120, 122), other);
  EXPECT_EQ(check.OutOfStep, "item 3 has 0 slides against the leader's 1");
  EXPECT_EQ(check.Wish, std::nullopt);
}

TEST(StepSync, TheShapeIsReadFromTheClientsListWithoutAskingForTitles) {
  vx::TvxRSClientRowItems list(vx::rsrtSchedule);
  int requests = 0;
  // Counts what the list asks for, so that reading a shape can be shown to cause no request.
  list.SetOnRequestSlideInfo([&requests](vx::TvxRSClientRowItem&, vx::TvxRSRecordType, int64_t,
                                         int64_t, int64_t) { ++requests; });
  vx::TvxRSClientRowItem& first = list.Add(std::make_unique<vx::TvxRSClientRowItem>(10, 1));
  first.GetRowItemData()->SetTitle("Welcome");
  first.GetSlideList().Add(std::make_unique<vx::TvxRSClientRowItem>(11, 1));
  first.GetSlideList().Add(std::make_unique<vx::TvxRSClientRowItem>(12, 1));
  // This item gets neither title nor slides. It must come out with an empty title and an empty
  // slide list, and its missing title is what could tempt the list into a request.
  list.Add(std::make_unique<vx::TvxRSClientRowItem>(20, 1));

  const TvxShape expected = {{10, "Welcome", {11, 12}}, {20, "", {}}};
  EXPECT_EQ(vx::ShapeOf(list), expected);
  EXPECT_EQ(requests, 0);
}

}  // namespace
