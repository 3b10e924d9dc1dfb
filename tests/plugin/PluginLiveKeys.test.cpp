// The live keys with the real executable between the simulated host and a simulated
// presentation server: the current-slide key, the next-slide preview key and the
// slides dial, their pictures, and how often they change under a burst.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugin/VX.ESD.KeyPicture.h"
#include "plugin/VX.ESD.LiveKeys.h"
#include "plugin/VX.ESD.LiveText.h"
#include "plugin/VX.ESD.Plugin.h"
#include "tests/plugin/PluginTestSupport.h"
#include "tests/support/Base64.h"
#include "tests/support/PollUntil.h"
#include "tests/support/RemoteSim.h"
#include "uses/VX.BitmapCodecs.h"
#include "uses/VX.JSON.h"

using vx::TvxJSONValue;
using vxtest::ImageValue;
using vxtest::MemberText;
using vxtest::Spec;
using vxtest::TRemoteSim;

namespace {

using vxtest::DecodeBase64;

constexpr char kPngPrefix[] = "data:image/png;base64,";

// A frame that sets the picture of `context`.
vxtest::TFramePredicate ImageFrame(std::string context) {
  return [context = std::move(context)](const TvxJSONValue& m) {
    return MemberText(m, "event") == "setImage" && MemberText(m, "context") == context;
  };
}

std::string ImageOf(const TvxJSONValue& frame) {
  const TvxJSONValue* payload = frame.Find("payload");
  return payload ? MemberText(*payload, "image") : std::string();
}

class PluginLiveKeys : public vxtest::TPluginWithAServer {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TPluginWithAServer::SetUp());
    Appear("NEXT", vx::kActionNextSlide);
    Appear("SLIDE", vx::kActionSlide);
    Appear("PREVIEW", vx::kActionNextPreview);
    Appear("DIAL", vx::kActionDial);
  }

  void Connect() {
    const std::size_t from = Mark();
    ASSERT_NO_FATAL_FAILURE(ConnectWithControl());
    ASSERT_TRUE(KeysShow({{"LB", "lb_pressed"}, {"NEXT", "nextslide_pressed"}}, from));
  }

  void ShowOutput(const std::string& context, bool show) {
    Send(Spec("didReceiveSettings", context)
             .AddPair("payload",
                      TvxJSONValue::Object().AddPair(
                          "settings", TvxJSONValue::Object().AddPair("showOutput", show))));
  }

  bool SetStatus(TvxJSONValue change) { return FServer->Do(change.AddPair("cmd", "setStatus")); }

  // What the keys should show for the server's slide now: "n/N" and the title, and the
  // next slide's title.
  struct TExpected {
    std::string Slide;
    std::string Next;
  };
  TExpected Expected() {
    const auto state = FServer->Command(TvxJSONValue::Object().AddPair("cmd", "state"));
    const auto rows = FServer->Command(TvxJSONValue::Object().AddPair("cmd", "rows"));
    if (!state || !rows) return {};
    const TvxJSONValue& show = *state->Find("state");
    const bool schedule = MemberText(show, "rectype") == "0";
    const TvxJSONValue* list = rows->Find(schedule ? "schedule" : "live");
    const auto& presentations = list->Find("presentations")->Items();
    const int presNo = schedule ? std::stoi(MemberText(show, "pres_no")) : 1;
    const auto& slides = presentations[size_t(presNo - 1)].Find("slides")->Items();
    const int slideNo = std::stoi(MemberText(show, "slide_no"));
    TExpected expected;
    expected.Slide = std::to_string(slideNo) + "/" + std::to_string(slides.size()) + "\n" +
                     MemberText(slides[size_t(slideNo - 1)], "title");
    if (size_t(slideNo) < slides.size()) {
      expected.Next = MemberText(slides[size_t(slideNo)], "title");
    } else if (schedule && size_t(presNo) < presentations.size()) {
      expected.Next = MemberText(presentations[size_t(presNo)].Find("slides")->Items()[0], "title");
    }
    return expected;
  }

  // True once the latest picture sent to `context` is `image`.
  bool ImageBecomes(const std::string& context, const std::string& image) {
    const auto until = std::chrono::steady_clock::now() + vxtest::kWaitDeadline;
    do {
      std::string latest;
      std::size_t at = 0;
      while (const auto frame = NextFrame(at, ImageFrame(context), std::chrono::milliseconds(0))) {
        latest = ImageOf(*frame);
      }
      if (latest == image) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  // The lines of `action` the server received from its `from`-th line on.
  int Lines(const std::string& action, std::size_t from) {
    const std::vector<TvxJSONValue> received = FServer->Received();
    int count = 0;
    for (std::size_t index = from; index < received.size(); ++index) {
      if (MemberText(received[index], "action") == action) ++count;
    }
    return count;
  }

  // True once the server has received `count` lines of `action` from its `from`-th on.
  bool LinesReach(const std::string& action, std::size_t from, int count) {
    return vxtest::PollUntil([&] { return Lines(action, from) >= count; }, vxtest::kWaitDeadline);
  }

  // Turns the dial as the host reports it, with nothing of the simulator's own filled in.
  void Turn(const TvxJSONValue& payload) {
    ASSERT_TRUE(FSim->Send(TvxJSONValue::Object()
                               .AddPair("action", vx::kActionDial)
                               .AddPair("event", "dialRotate")
                               .AddPair("context", "DIAL")
                               .AddPair("device", FDeviceID)
                               .AddPair("payload", payload)));
  }
  void Turn(int ticks) { Turn(TvxJSONValue::Object().AddPair("ticks", ticks)); }

  // Once the press of the current-slide key reaches the server, the plug-in has handled
  // every event sent before it.
  // True once no "nextSlide" line has come for four times the dial's pace, within two seconds.
  bool StepsStop() {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::seconds(2);
    int seen = Lines("nextSlide", 0);
    auto quietSince = Clock::now();
    while (Clock::now() < until) {
      std::this_thread::sleep_for(vx::kDialStepInterval / 2);
      const int now = Lines("nextSlide", 0);
      if (now != seen) {
        seen = now;
        quietSince = Clock::now();
      } else if (Clock::now() - quietSince >= 4 * vx::kDialStepInterval) {
        return true;
      }
    }
    return false;
  }

  void Handled() {
    FServer->SkipReceived();
    Press("SLIDE");
    ASSERT_TRUE(FServer->NextReceived("gotoStartSlide"));
  }
};

TEST_F(PluginLiveKeys, OfflineUntilConnectedThenTheSlideAndTheNextOne) {
  EXPECT_TRUE(KeysShow({{"SLIDE", "slide_offline"}, {"PREVIEW", "nextpreview_offline"}}, 0));
  EXPECT_TRUE(TitleBecomes("SLIDE", ""));

  ASSERT_NO_FATAL_FAILURE(Connect());
  TExpected expected = Expected();
  EXPECT_TRUE(TitleBecomes("SLIDE", expected.Slide)) << expected.Slide;
  EXPECT_TRUE(TitleBecomes("PREVIEW", expected.Next)) << expected.Next;

  // The operator moves on; the titles follow, the non-ASCII ones whole.
  for (const int slide : {2, 3}) {
    ASSERT_TRUE(SetStatus(TvxJSONValue::Object().AddPair("pres_no", 2).AddPair("slide_no", slide)));
    expected = Expected();
    EXPECT_TRUE(TitleBecomes("SLIDE", expected.Slide)) << expected.Slide;
    EXPECT_TRUE(TitleBecomes("PREVIEW", expected.Next)) << expected.Next;
  }

  // The preview key shows the next slide's picture once the client has it.
  std::size_t from = 0;
  const auto preview = NextFrame(from, [](const TvxJSONValue& m) {
    return ImageFrame("PREVIEW")(m) && ImageOf(m).starts_with(kPngPrefix) &&
           ImageOf(m) != ImageValue("nextpreview_pressed") &&
           ImageOf(m) != ImageValue("nextpreview_offline");
  });
  EXPECT_TRUE(preview);

  // Disconnected, the keys go offline with empty titles.
  from = Mark();
  Press("LB");
  EXPECT_TRUE(KeysShow({{"SLIDE", "slide_offline"}, {"PREVIEW", "nextpreview_offline"}}, from));
  EXPECT_TRUE(TitleBecomes("SLIDE", ""));
}

TEST_F(PluginLiveKeys, OutputPictureIsAKeySizedPngLetterBoxedOnBlack) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  std::size_t from = Mark();
  ShowOutput("SLIDE", true);
  const auto frame = NextFrame(from, [](const TvxJSONValue& m) {
    return ImageFrame("SLIDE")(m) && ImageOf(m) != ImageValue("slide_pressed");
  });
  ASSERT_TRUE(frame);
  const std::string image = ImageOf(*frame);
  ASSERT_TRUE(image.starts_with(kPngPrefix)) << image.substr(0, 40);
  const std::vector<uint8_t> png = DecodeBase64(image.substr(sizeof kPngPrefix - 1));
  ASSERT_EQ(vx::DetectImageKind(png), ".png");
  const auto shown = vx::DecodeImage(png, ".png");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->Width, vx::kKeyPictureSize);
  EXPECT_EQ(shown->Height, vx::kKeyPictureSize);
  // The server's pictures are 16:9: black bands above and below, opaque.
  for (const int y : {0, vx::kKeyPictureSize - 1}) {
    const uint8_t* pixel = shown->ScanLine(y) + 72 * 4;
    EXPECT_LT(pixel[0] + pixel[1] + pixel[2], 24) << y;
    EXPECT_EQ(pixel[3], 0xFF) << y;
  }
  // The dial's strip carries the same picture.
  from = 0;
  EXPECT_TRUE(NextFrame(from, [&](const TvxJSONValue& m) {
    const TvxJSONValue* payload = m.Find("payload");
    return MemberText(m, "event") == "setFeedback" && MemberText(m, "context") == "DIAL" &&
           payload && MemberText(*payload, "picture") == image;
  }));

  // Turned off, the key shows its own picture again.
  from = Mark();
  ShowOutput("SLIDE", false);
  EXPECT_TRUE(KeysShow({{"SLIDE", "slide_pressed"}}, from));
}

struct TTurnCase {
  const char* payload;  // the dialRotate payload, as JSON
  const char* line;     // what the server receives
  int lines;
};

TEST_F(PluginLiveKeys, DialTicksStepSlidesCappedPerTurn) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  const TTurnCase cases[] = {
      {R"({"ticks":2})", "nextSlide", 2},
      {R"({"ticks":-3})", "prevSlide", 3},
      {R"({"ticks":500})", "nextSlide", vx::kMaxDialSteps},
      {R"({"ticks":0})", "nextSlide", 0},
      {R"({"ticks":"4"})", "nextSlide", 0},
      {R"({"ticks":1e300})", "nextSlide", vx::kMaxDialSteps},
      {R"({"pressed":false})", "prevSlide", 0},
  };
  for (const TTurnCase& c : cases) {
    SCOPED_TRACE(c.payload);
    const std::size_t from = FServer->Received().size();
    ASSERT_NO_FATAL_FAILURE(Turn(vx::ParseJSON(c.payload)));
    ASSERT_NO_FATAL_FAILURE(Handled());
    // The steps follow at the dial's pace; a step too many shows in the next case.
    EXPECT_TRUE(LinesReach(c.line, from, c.lines));
    EXPECT_EQ(Lines(c.line, from), c.lines);
  }
  // A step back comes through only when nothing of the turns above is left over.
  const std::size_t from = FServer->Received().size();
  ASSERT_NO_FATAL_FAILURE(Turn(-1));
  EXPECT_TRUE(LinesReach("prevSlide", from, 1));
  EXPECT_EQ(Lines("nextSlide", from), 0);
}

// A flood of turns goes out at the dial's pace, as one count, and a key pressed amid it
// reaches the server at once instead of behind every step.
TEST_F(PluginLiveKeys, ADialFloodIsPacedAndNeverCostsAPress) {
  Appear("BLACK", vx::kActionBlack);
  ASSERT_NO_FATAL_FAILURE(Connect());
  const std::size_t from = FServer->Received().size();
  FServer->SkipReceived();
  constexpr int kTurns = 2000;
  for (int i = 0; i < kTurns; ++i) ASSERT_NO_FATAL_FAILURE(Turn(1));
  Send(Spec("dialDown", "DIAL"));
  const auto black = FServer->NextReceived("status");
  ASSERT_TRUE(black);
  EXPECT_TRUE(black->Find("black")->AsBoolean());
  const std::vector<TvxJSONValue> received = FServer->Received();
  int before = 0;
  for (std::size_t index = from; index < received.size(); ++index) {
    const std::string action = MemberText(received[index], "action");
    if (action == "status") break;
    if (action == "nextSlide") ++before;
  }
  // Without the pace all of them would have come first.
  EXPECT_LT(before, kTurns / 2);
  EXPECT_GT(before, 0);
}

// A press that the client cannot queue any more shows the alert instead of being lost
// (or pushing out an earlier one) without a word.
TEST_F(PluginLiveKeys, APressTheFullQueueCannotTakeShowsTheAlert) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // The next current picture stops halfway and the server falls silent: the client's
  // reading thread waits for the rest and takes no request meanwhile.
  ASSERT_TRUE(FServer->Do(TvxJSONValue::Object()
                              .AddPair("cmd", "fault")
                              .AddPair("mode", "truncated")
                              .AddPair("action", "currentImage")
                              .AddPair("then", "stall")));
  Press("NEXT");
  ASSERT_TRUE(FServer->Tool().WaitFor([](const TvxJSONValue& line) {
    return MemberText(line, "event") == "sent" && MemberText(line, "fault") == "truncated";
  }));
  std::size_t from = Mark();
  // Each press asks for a step and, on release, for the status: two requests.
  const int presses = int(vx::TvxRemoteClient::kRequestQueueSize) / 2 + 10;
  for (int i = 0; i < presses; ++i) Press("NEXT");
  EXPECT_TRUE(NextFrame(from, [](const TvxJSONValue& m) {
    return MemberText(m, "event") == "showAlert" && MemberText(m, "context") == "NEXT";
  }));
}

// Turns either way that cancel out leave the show where it was.
TEST_F(PluginLiveKeys, DialTurnsThatCancelOutMoveNothing) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // Room either way: the turns may run a few steps ahead before they cancel.
  ASSERT_TRUE(SetStatus(TvxJSONValue::Object().AddPair("pres_no", 2).AddPair("slide_no", 1)));
  const auto where = [this] {
    const auto state = FServer->Command(TvxJSONValue::Object().AddPair("cmd", "state"));
    if (!state) return std::string();
    const TvxJSONValue& show = *state->Find("state");
    return MemberText(show, "pres_no") + "/" + MemberText(show, "slide_no");
  };
  const std::string start = where();
  const std::size_t from = FServer->Received().size();
  for (int i = 0; i < 500; ++i) {
    ASSERT_NO_FATAL_FAILURE(Turn(3));
    ASSERT_NO_FATAL_FAILURE(Turn(-3));
  }
  ASSERT_NO_FATAL_FAILURE(Handled());
  // Every turn is counted now: the count is back at zero once as many steps went either way.
  EXPECT_TRUE(vxtest::PollUntil(
      [&] { return Lines("nextSlide", from) == Lines("prevSlide", from); }, vxtest::kWaitDeadline));
  EXPECT_LE(Lines("nextSlide", from), 1500);
  EXPECT_EQ(where(), start);
}

// Steps still carried when the session ends or the dial leaves the page are dropped: they
// never reach the next session nor move the show out of sight.
TEST_F(PluginLiveKeys, CarriedDialStepsEndWithTheSessionAndTheDial) {
  const struct {
    const char* what;
    std::function<void()> meet;
  } kCases[] = {
      {"the user disconnects and connects again",
       [this] {
         const int closed = FServer->ClientEvents("closed");
         Press("LB");
         ASSERT_TRUE(FServer->WaitForClient("closed", closed + 1));
         ASSERT_NO_FATAL_FAILURE(Connect());
       }},
      {"the dial leaves the page and comes back",
       [this] {
         Send(Spec("willDisappear", "DIAL").AddPair("action", vx::kActionDial));
         Appear("DIAL", vx::kActionDial);
       }},
  };
  ASSERT_NO_FATAL_FAILURE(Connect());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < 10; ++i) ASSERT_NO_FATAL_FAILURE(Turn(10));
    ASSERT_NO_FATAL_FAILURE(Handled());
    ASSERT_NO_FATAL_FAILURE(c.meet());
    // A step already on its way may still reach the server, but none follows it: carried
    // steps would go on at the dial's pace of one per 50 ms.
    ASSERT_TRUE(StepsStop());
    // A step back nets with whatever is still carried: it only goes out if nothing is.
    const std::size_t from = FServer->Received().size();
    ASSERT_NO_FATAL_FAILURE(Turn(-1));
    EXPECT_TRUE(LinesReach("prevSlide", from, 1));
    EXPECT_EQ(Lines("nextSlide", from), 0);
  }
}

TEST_F(PluginLiveKeys, DialPressTogglesBlackAndTouchStepsOn) {
  Appear("BLACK", vx::kActionBlack);
  ASSERT_NO_FATAL_FAILURE(Connect());
  const auto black = [this] {
    const auto state = FServer->Command(TvxJSONValue::Object().AddPair("cmd", "state"));
    const TvxJSONValue* flag = state ? state->Find("state")->Find("black") : nullptr;
    return flag && flag->AsBoolean();
  };
  for (const bool expected : {true, false}) {
    std::size_t from = Mark();
    Send(Spec("dialDown", "DIAL"));
    Send(Spec("dialUp", "DIAL"));
    const auto until = std::chrono::steady_clock::now() + vxtest::kWaitDeadline;
    while (black() != expected && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(black(), expected);
    EXPECT_TRUE(KeysShow({{"BLACK", expected ? "black_pressed" : "black_released"}}, from));
  }
  FServer->SkipReceived();
  Send(Spec("touchTap", "DIAL").AddPair("payload", TvxJSONValue::Object()));
  EXPECT_TRUE(FServer->NextReceived("nextSlide"));
}

TEST_F(PluginLiveKeys, ABurstOfSlideChangesIsThrottledAndTheLastOneWins) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ShowOutput("SLIDE", true);
  ASSERT_TRUE(TitleBecomes("SLIDE", Expected().Slide));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // Thirty slide changes in a second, made by the server itself.
  const std::size_t from = Mark();
  const auto start = std::chrono::steady_clock::now();
  constexpr int kChanges = 30;
  ASSERT_TRUE(FServer->Do(TvxJSONValue::Object()
                              .AddPair("cmd", "burst")
                              .AddPair("count", kChanges)
                              .AddPair("rate", 30)));
  const auto done = FServer->Tool().WaitFor(
      [](const TvxJSONValue& line) { return MemberText(line, "event") == "burstDone"; });
  ASSERT_TRUE(done);
  const TExpected last = Expected();
  EXPECT_TRUE(TitleBecomes("SLIDE", last.Slide)) << last.Slide;
  EXPECT_TRUE(TitleBecomes("PREVIEW", last.Next)) << last.Next;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::map<std::string, int> pictures, titles;
  std::string lastTitle;
  int feedback = 0;
  std::size_t at = from;
  while (const auto frame = NextFrame(
             at, [](const TvxJSONValue&) { return true; }, std::chrono::milliseconds(0))) {
    const std::string event = MemberText(*frame, "event");
    const std::string context = MemberText(*frame, "context");
    if (event == "setImage") {
      ++pictures[context];
      // The specified keys never show a slide picture.
      if (context == "NEXT") {
        EXPECT_EQ(ImageOf(*frame), ImageValue("nextslide_pressed"));
      }
    }
    if (event == "setTitle") ++titles[context];
    if (event == "setFeedback" && context == "DIAL") ++feedback;
  }
  // One update per key at once, then at most one per interval.
  const int bound = int(seconds * 10) + 1;  // ten a second
  std::printf(
      "[ burst    ] %d changes in %s ms; over %.2f s the keys got: SLIDE %d pictures %d titles, "
      "PREVIEW %d pictures %d titles, DIAL %d strips; allowed at most %d each\n",
      kChanges, MemberText(*done, "ms").c_str(), seconds, pictures["SLIDE"], titles["SLIDE"],
      pictures["PREVIEW"], titles["PREVIEW"], feedback, bound);
  EXPECT_LE(pictures["SLIDE"], bound);
  EXPECT_LE(titles["SLIDE"], bound);
  EXPECT_LE(pictures["PREVIEW"], bound);
  EXPECT_LE(titles["PREVIEW"], bound);
  EXPECT_LE(feedback, bound);
  // The output changed with every slide: the key still saw several of them.
  EXPECT_GE(pictures["SLIDE"], 2);
}

TEST_F(PluginLiveKeys, DamagedOrHugeOutputPicturesNeverReachAKey) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  std::size_t from = Mark();
  ShowOutput("SLIDE", true);
  ASSERT_TRUE(NextFrame(from, [](const TvxJSONValue& m) {
    return ImageFrame("SLIDE")(m) && ImageOf(m) != ImageValue("slide_pressed");
  }));

  // Not an image at all; bytes that start as a JPEG but carry no kind's signature; and
  // a JPEG whose frame header claims 60000 × 60000 pixels.
  std::vector<uint8_t> garbage(3000, 0x5A);
  std::vector<uint8_t> bare = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0xEA,
                               0x60, 0xEA, 0x60, 0x03, 0x01, 0x22, 0x00, 0x02,
                               0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9};
  vx::TvxBitmapSurface white(16, 16);
  std::fill(white.Pixels.begin(), white.Pixels.end(), uint8_t{0xFF});
  std::vector<uint8_t> huge = vx::EncodeImage(white, ".jpg").value();
  for (size_t at = 2; at + 9 < huge.size(); ++at) {
    if (huge[at] == 0xFF && (huge[at + 1] == 0xC0 || huge[at + 1] == 0xC2)) {
      huge[at + 5] = huge[at + 7] = 0xEA;  // 60000 = 0xEA60, big-endian
      huge[at + 6] = huge[at + 8] = 0x60;
      break;
    }
  }
  // A JPEG whose headers end where its frame should begin.
  std::vector<uint8_t> cut = vx::EncodeImage(white, ".jpg").value();
  for (size_t at = 2; at + 1 < cut.size(); ++at) {
    if (cut[at] == 0xFF && (cut[at + 1] == 0xC0 || cut[at + 1] == 0xC2)) {
      cut.resize(at);
      break;
    }
  }
  // Each refusal's line says why.
  const auto line = [](const std::vector<uint8_t>& bytes, const char* why) {
    return "Output picture of " + std::to_string(bytes.size()) + " bytes " + why + ";";
  };
  const std::pair<const std::vector<uint8_t>*, std::string> refusals[] = {
      {&garbage, line(garbage, "is not a picture kind the plug-in reads")},
      {&bare, line(bare, "is not a picture kind the plug-in reads")},
      {&huge, line(huge, "is too large")},
      {&cut, line(cut, "is damaged")},
  };
  int refused = 0;
  for (const auto& [bytes, logLine] : refusals) {
    // The line and its bytes in one write, so that no other answer comes between them.
    const std::string line =
        vx::WriteJSON(TvxJSONValue::Object()
                          .AddPair("action", "currentImage")
                          .AddPair("rectype", 1)
                          .AddPair("pres_rowid", "1")
                          .AddPair("slide_rowid", "1")
                          .AddPair("revision", "1")
                          .AddPair("imagehash", "bad" + std::to_string(refused))
                          .AddPair("size", int32_t(bytes->size()))) +
        "\r\n";
    std::vector<uint8_t> wire(line.begin(), line.end());
    wire.insert(wire.end(), bytes->begin(), bytes->end());
    ASSERT_TRUE(FServer->Do(
        TvxJSONValue::Object().AddPair("cmd", "send").AddPair("base64", vx::EncodeBase64(wire))));
    ++refused;
    ASSERT_TRUE(WaitForLog(logLine)) << logLine;
    // The key shows its own picture rather than a stale or broken one.
    EXPECT_TRUE(ImageBecomes("SLIDE", ImageValue("slide_pressed")));
  }

  // The others go on: the next slide still reaches every live key.
  ASSERT_TRUE(SetStatus(TvxJSONValue::Object().AddPair("pres_no", 1).AddPair("slide_no", 2)));
  const TExpected expected = Expected();
  EXPECT_TRUE(TitleBecomes("SLIDE", expected.Slide));
  EXPECT_TRUE(TitleBecomes("PREVIEW", expected.Next));
  from = 0;
  EXPECT_TRUE(NextFrame(from, [](const TvxJSONValue& m) {
    return ImageFrame("SLIDE")(m) && ImageOf(m).starts_with(kPngPrefix) &&
           ImageOf(m) != ImageValue("slide_pressed") && ImageOf(m) != ImageValue("slide_offline");
  }));
}

TEST_F(PluginLiveKeys, WithoutLiveKeysTheClientAsksForNoSlideInformation) {
  for (const char* context : {"SLIDE", "PREVIEW", "DIAL"}) Send(Spec("willDisappear", context));
  ASSERT_NO_FATAL_FAILURE(Connect());
  for (const int slide : {2, 3, 1}) {
    ASSERT_TRUE(SetStatus(TvxJSONValue::Object().AddPair("pres_no", 1).AddPair("slide_no", slide)));
  }
  Press("NEXT");
  ASSERT_TRUE(FServer->NextReceived("nextSlide"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A status request is a "getSlideInfo" of no row; no other is asked for.
  int rows = 0;
  for (const TvxJSONValue& line : FServer->Received()) {
    rows += MemberText(line, "action") == "getSlideInfo" && MemberText(line, "slide_rowid") != "-1";
  }
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(Lines("getSlideImage", 0), 0);
}

}  // namespace
