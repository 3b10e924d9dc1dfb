// The remote client against a loopback peer that the test scripts line by line: the
// session, its requests and their counters, statuses, row lists, slide images and the
// image cache, and what bad input and dead peers do.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "remote/LB.RemoteClient.h"
#include "support/NodeTool.h"
#include "support/TcpLineServer.h"
#include "support/TestSystem.h"
#include "uses/VX.MainThread.h"
#include "uses/VX.Paths.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
using vxtest::IsAction;
using vxtest::TTcpLineServer;
using TLine = TTcpLineServer::TLine;
namespace fs = std::filesystem;

constexpr auto kDeadline = 30s;

// ---------------------------------------------------------------------------------------------
// What the peer sends

struct TStatusLine {
  bool logo = false;
  bool black = false;
  bool clear = false;
  int rectype = 0;
  int64_t pres = 0;
  int64_t slide = 0;
  int64_t schedulerev = 0;
  int64_t liverev = 0;
  std::string imagehash = {};
  int permissions = 1;
  int64_t requestrev = 0;
};

std::string Wide(int64_t value) {
  return std::to_string(value);
}

std::string StatusLine(const TStatusLine& s) {
  TvxJSONValue json = TvxJSONValue::Object();
  json.AddPair("action", "status");
  json.AddPair("logo", s.logo);
  json.AddPair("black", s.black);
  json.AddPair("clear", s.clear);
  json.AddPair("rectype", s.rectype);
  json.AddPair("pres_rowid", Wide(s.pres));
  json.AddPair("slide_rowid", Wide(s.slide));
  json.AddPair("pres_no", "1");
  json.AddPair("slide_no", "1");
  json.AddPair("schedulerev", Wide(s.schedulerev));
  json.AddPair("liverev", Wide(s.liverev));
  json.AddPair("imagehash", s.imagehash);
  json.AddPair("permissions", s.permissions);
  json.AddPair("requestrev", Wide(s.requestrev));
  return WriteJSON(json) + "\r\n";
}

const std::string kPairing = "{\"action\":\"connected\"}\r\n{\"action\":\"paired\"}\r\n";

struct TRow {
  int64_t id;
  int64_t revision;
  std::vector<std::pair<int64_t, int64_t>> slides;  // row id, revision
};

// The row-identifier payload: little-endian counts, revisions and rows.
std::string RowList(int64_t revision, const std::vector<TRow>& rows) {
  std::string out;
  auto put = [&](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
  };
  put(rows.size(), 4);
  put(uint64_t(revision), 8);
  for (const TRow& row : rows) {
    put(uint64_t(row.id), 8);
    put(uint64_t(row.revision), 8);
    put(row.slides.size(), 4);
    put(uint64_t(row.revision + 1), 8);
    for (const auto& [id, slideRevision] : row.slides) {
      put(uint64_t(id), 8);
      put(uint64_t(slideRevision), 8);
    }
  }
  return out;
}

std::string WithPayload(const std::string& action, const std::string& members,
                        const std::string& payload) {
  return "{\"action\":\"" + action + "\"" + members +
         ",\"size\":" + std::to_string(payload.size()) + "}\r\n" + payload;
}

std::string ImageAnswer(const std::string& action, int rectype, int64_t pres, int64_t slide,
                        int64_t revision, const std::string& hash, const std::string& jpeg = {}) {
  TvxJSONValue members = TvxJSONValue::Object();
  members.AddPair("rectype", rectype);
  members.AddPair("pres_rowid", Wide(pres));
  members.AddPair("slide_rowid", Wide(slide));
  members.AddPair("revision", Wide(revision));
  members.AddPair("imagehash", hash);
  std::string text = WriteJSON(members);  // {...}: the members without the braces
  return WithPayload(action, "," + text.substr(1, text.size() - 2), jpeg);
}

// A small JPEG of one grey level.
std::string Jpeg(uint8_t level) {
  TvxBitmap bitmap(16, 8);
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x) {
      row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = level;
      row[4 * x + 3] = 255;
    }
  }
  const std::vector<uint8_t> bytes = bitmap.SaveToBytes(".jpg");
  return std::string(bytes.begin(), bytes.end());
}

// The average green level of a bitmap.
int AverageLevel(const TvxBitmap& bitmap) {
  int64_t sum = 0;
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x) sum += row[4 * x + 1];
  }
  const int64_t count = int64_t(bitmap.Width()) * bitmap.Height();
  return count ? int(sum / count) : -1;
}

// File names are UTF-8 text; the user's folder may hold any character.
fs::path At(const std::string& name) {
  return PathFromUTF8(name);
}

std::string FileText(const std::string& name) {
  std::ifstream file(At(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string Member(const TLine& line, std::string_view name) {
  const TvxJSONValue* member = line.JSON.Find(name);
  return member ? member->Text() : std::string();
}

// Runs the main thread's queued work until none is left.
void DrainMainThread() {
  while (CheckSynchronize(0)) {
  }
}

// ---------------------------------------------------------------------------------------------
// What the owner sees

class TRecorder {
 public:
  void Attach(TvxRemoteClient& client) {
    client.SetOnConnect([this](TvxRemoteClient&) { Add("connect"); });
    client.SetOnDisconnect([this](TvxRemoteClient&) { Add("disconnect"); });
    client.SetOnConnectionChange([this](TvxRemoteClient&) { Add("connectionChange"); });
    client.SetOnConnectionChange2([this](TvxRemoteClient&) { Add("connectionChange2"); });
    client.SetOnStatusChange([this](TvxRemoteClient&, bool logo, bool black, bool clear) {
      Add("status " + std::to_string(logo) + std::to_string(black) + std::to_string(clear));
    });
    client.SetOnSlideChange(
        [this](TvxRemoteClient&, TvxRSRecordType recType, int64_t pres, int64_t slide) {
          Add("slide " + std::to_string(recType) + " " + Wide(pres) + " " + Wide(slide));
        });
    client.SetOnDataChange([this](TvxRemoteClient&) { Add("data"); });
    client.SetOnLiveChange([this](TvxRemoteClient&) { Add("live"); });
    client.SetOnCurrentImage([this](TvxRemoteClient&, TvxMemoryStream& stream) {
      {
        std::lock_guard guard(FLock);
        const TvxMemoryStream& bytes = stream;
        FCurrentImage.assign(reinterpret_cast<const char*>(bytes.Memory()), size_t(bytes.Size()));
      }
      Add("currentImage");
    });
    client.SetOnSlideImage([this](TvxRemoteClient&, TvxRSRecordType recType, int64_t pres,
                                  int64_t slide, TvxBitmap* bitmap) {
      Add("slideImage " + std::to_string(recType) + " " + Wide(pres) + " " + Wide(slide) +
          (bitmap ? " bitmap" : " null"));
    });
    client.SetOnSlideInfo([this](TvxRemoteClient&, TvxRSRecordType recType, int64_t pres,
                                 int64_t slide, const std::string& title,
                                 const std::string& content, int64_t bk, int64_t tx) {
      Add("slideInfo " + std::to_string(recType) + " " + Wide(pres) + " " + Wide(slide) + " " +
          title + "|" + content + " " + Wide(bk) + " " + Wide(tx));
    });
  }

  void Add(std::string event) {
    std::lock_guard guard(FLock);
    if (!IsMainThread()) FOffMain.push_back(event);
    FEvents.push_back(std::move(event));
  }

  std::vector<std::string> Events() const {
    std::lock_guard guard(FLock);
    return FEvents;
  }
  int Count(std::string_view event) const {
    std::lock_guard guard(FLock);
    return int(std::count(FEvents.begin(), FEvents.end(), event));
  }
  std::vector<std::string> OffMain() const {
    std::lock_guard guard(FLock);
    return FOffMain;
  }
  std::string CurrentImage() const {
    std::lock_guard guard(FLock);
    return FCurrentImage;
  }
  void Clear() {
    std::lock_guard guard(FLock);
    FEvents.clear();
  }

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FEvents;
  std::vector<std::string> FOffMain;
  std::string FCurrentImage;
};

class RemoteClientTest : public testing::Test {
 protected:
  void SetUp() override {
    FDataFolder = std::make_unique<vxtest::TUserDataFolder>();
    FDataHome = FDataFolder->Path();
    FClient = std::make_unique<TvxRemoteClient>();
    FEvents.Attach(*FClient);
  }

  void TearDown() override {
    FClient.reset();
    // The folder may be the user's own: only what the client made there goes.
    std::error_code ignored;
    fs::remove_all(At(FDataHome) / "Ambrell", ignored);
    FDataFolder.reset();
    // The owner is the main thread in these tests: every event must come there.
    if (FOwnerIsMain) {
      EXPECT_EQ(FEvents.OffMain(), std::vector<std::string>{});
    }
  }

  // Runs main-thread work until `done` holds; false at the deadline.
  static bool Pump(const std::function<bool()>& done,
                   std::chrono::milliseconds deadline = kDeadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      CheckSynchronize(5);
    }
    return true;
  }

  bool PumpFor(const std::string& event, int count = 1) {
    return Pump([&] { return FEvents.Count(event) >= count; });
  }

  void Connect(TTcpLineServer& server) {
    FClient->Connect("127.0.0.1", server.Port(), "uid-7", "Deck \xC3\xA9", rsdtStreamDeck);
  }

  // Connects and pairs, with `status` as the first status.
  void PairWith(TTcpLineServer& server, const TStatusLine& status = {}) {
    const int connection = server.Connections() + 1;
    Connect(server);
    ASSERT_TRUE(server.WaitForLine(IsAction("connect", connection), kDeadline));
    server.Send(kPairing + StatusLine(status));
    ASSERT_TRUE(Pump([&] {
      return FClient->Paired() &&
             FClient->Permissions() == TvxRSDevicePermissions(status.permissions);
    }));
  }

  // Once it returns, every message request queued before has been written.
  void Flush(TTcpLineServer& server) {
    const int64_t marker = ++FMarker;
    FClient->RequestSlideInfo(rsrtSchedule, 4242, 0, marker);
    ASSERT_TRUE(server.WaitForLine(
        [&](const TLine& line) {
          return Member(line, "pres_rowid") == "4242" && Member(line, "revision") == Wide(marker);
        },
        kDeadline));
  }

  // A schedule of two presentations with two and three slides, all at revision 5.
  static void SendSchedule(TTcpLineServer& server, int64_t revision = 7) {
    server.Send(WithPayload("ScheduleData", "",
                            RowList(revision, {{100, 10, {{101, 5}, {102, 5}}},
                                               {200, 20, {{201, 5}, {202, 5}, {203, 5}}}})));
  }

  void PairWithSchedule(TTcpLineServer& server) {
    PairWith(server, {.schedulerev = 7});
    ASSERT_TRUE(server.WaitForLine(IsAction("GetScheduleData"), kDeadline));
    SendSchedule(server, 7);
    ASSERT_TRUE(PumpFor("data"));
  }

  std::unique_ptr<vxtest::TUserDataFolder> FDataFolder;
  std::string FDataHome;
  std::unique_ptr<TvxRemoteClient> FClient;
  TRecorder FEvents;
  int64_t FMarker = 0;
  bool FOwnerIsMain = true;
};

// ---------------------------------------------------------------------------------------------
// Session and requests

TEST_F(RemoteClientTest, PairsOnlyOnPairedAndSendsItsIdentity) {
  TTcpLineServer server;
  Connect(server);
  const auto connect = server.WaitForLine(IsAction("connect"), kDeadline);
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->Raw,
            R"({"action":"connect","uid":"uid-7","device_name":"Deck ?","device_type":7,)"
            R"("requestrev":"0"})");

  server.Send("{\"action\":\"connected\"}\r\n" + StatusLine({}));
  ASSERT_TRUE(Pump([&] { return FClient->Connected(); }));
  EXPECT_FALSE(FClient->Paired());
  FClient->NextSlide();  // talking but not paired: ignored
  FClient->SetLogoScreen(true);
  EXPECT_FALSE(FClient->GetLogoScreen());
  EXPECT_EQ(FEvents.Count("connect"), 0);

  server.Send("{\"action\":\"paired\"}\r\n");
  ASSERT_TRUE(PumpFor("connect"));
  EXPECT_TRUE(FClient->ControlAllowed());
  const std::vector<std::string> events = FEvents.Events();
  const auto paired = std::find(events.begin(), events.end(), "connect");
  ASSERT_GE(events.end() - paired, 3);
  EXPECT_EQ(paired[1], "connectionChange");
  EXPECT_EQ(paired[2], "connectionChange2");
  Flush(server);
  EXPECT_EQ(server.CountLines(IsAction("nextSlide")), 0);
  EXPECT_EQ(server.CountLines(IsAction("status")), 0);
}

TEST_F(RemoteClientTest, CountedAndUncountedRequestsCarryTheCounter) {
  TTcpLineServer server;
  PairWith(server, {.requestrev = 40});  // adopted: nothing counted was sent yet
  struct Case {
    std::function<void(TvxRemoteClient&)> call;
    std::string action;
    int64_t requestrev;
  };
  const Case cases[] = {
      {[](TvxRemoteClient& c) { c.NextSlide(); }, "nextSlide", 41},
      {[](TvxRemoteClient& c) { c.Toggle(); }, "Toggle", 41},
      {[](TvxRemoteClient& c) { c.PrevSlide(); }, "prevSlide", 42},
      {[](TvxRemoteClient& c) { c.Play(); }, "Play", 42},
      {[](TvxRemoteClient& c) { c.NextBuild(); }, "nextBuild", 43},
      {[](TvxRemoteClient& c) { c.Pause(); }, "Pause", 43},
      {[](TvxRemoteClient& c) { c.PrevBuild(); }, "prevBuild", 44},
      {[](TvxRemoteClient& c) { c.GotoSlideNo(300); }, "gotoSlide 300", 44},
      {[](TvxRemoteClient& c) { c.GotoScheduleNo(4294967295u); }, "gotoSchedule 4294967295", 44},
      {[](TvxRemoteClient& c) { c.GotoSlideStart(); }, "gotoStartSlide", 44},
      {[](TvxRemoteClient& c) { c.GotoPresStart(); }, "gotoStartPresentation", 44},
      {[](TvxRemoteClient& c) { c.SetClearScreen(true); }, "status", 45},
      {[](TvxRemoteClient& c) { c.RequestStatus(); }, "getSlideInfo", 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    c.call(*FClient);
    const auto line = server.WaitForLine(IsAction(c.action), kDeadline);
    ASSERT_TRUE(line);
    EXPECT_EQ(Member(*line, "requestrev"), Wide(c.requestrev));
  }
  EXPECT_EQ(server.WaitForLine(IsAction("getSlideInfo"), 0s)->Raw,
            R"({"action":"getSlideInfo","rectype":1,"pres_rowid":"-1","slide_rowid":"-1",)"
            R"("revision":"-1","requestrev":"45"})");
  EXPECT_EQ(server.WaitForLine(IsAction("status"), 0s)->Raw,
            R"({"action":"status","logo":false,"black":false,"clear":true,"rectype":0,)"
            R"("pres_rowid":"0","slide_rowid":"0","pres_no":"1","slide_no":"1",)"
            R"("schedulerev":"0","liverev":"0","imagehash":"","permissions":1,"requestrev":"45"})");
}

TEST_F(RemoteClientTest, RequestsQueuedWithoutSessionFollowTheNextConnect) {
  TTcpLineServer server;
  for (int i = 0; i < 600; ++i) FClient->RequestSlideInfo(rsrtLive, i, 0, 1);
  Connect(server);
  ASSERT_TRUE(server.WaitForLine(
      [](const TLine& line) { return Member(line, "pres_rowid") == "499"; }, kDeadline));
  const std::vector<TLine> lines = server.Lines();
  ASSERT_EQ(lines.size(), 501u);
  EXPECT_EQ(Member(lines[0], "action"), "connect");
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(Member(lines[i], "pres_rowid"), Wide(int64_t(i) - 1));  // the newest 100 refused
  }
}

TEST_F(RemoteClientTest, StatusWishesCollapseAndSurviveTheSessionEnd) {
  TTcpLineServer server;
  PairWith(server, {.logo = true, .requestrev = 41});
  ASSERT_TRUE(FClient->GetLogoScreen());

  // The peer ends the link and the client closes its side at once; its session ends
  // only when the main thread runs. Until then control is still allowed, and what is
  // asked now can only go out in the next session.
  server.ShutdownSend();
  ASSERT_TRUE(server.WaitForPeerClosed(kDeadline));
  FClient->SetClearScreen(true);
  FClient->SetClearScreen(false);
  FClient->SetClearScreen(true);
  FClient->SetBlackScreen(true);
  EXPECT_FALSE(FClient->GetLogoScreen());  // the wish shows at once
  EXPECT_TRUE(FClient->GetBlackScreen());
  EXPECT_TRUE(FClient->GetClearScreen());
  FClient->RequestStatus();
  ASSERT_TRUE(PumpFor("disconnect"));
  EXPECT_FALSE(FClient->ControlAllowed());

  Connect(server);
  const auto status = server.WaitForLine(IsAction("status", 2), kDeadline);
  ASSERT_TRUE(status);
  Flush(server);
  std::vector<std::string> actions;
  for (const TLine& line : server.Lines()) {
    if (line.Connection == 2) {
      actions.push_back(Member(line, "action") + " " + Member(line, "requestrev"));
    }
  }
  // The message overtakes the pending status; the four wishes leave as one.
  ASSERT_GE(actions.size(), 3u);
  EXPECT_EQ(actions[0], "connect 41");
  EXPECT_EQ(actions[1], "getSlideInfo 41");
  EXPECT_EQ(actions[2], "status 42");
  EXPECT_EQ(server.CountLines(IsAction("status", 2)), 1);
  EXPECT_FALSE(status->JSON.Find("logo")->AsBoolean());
  EXPECT_TRUE(status->JSON.Find("black")->AsBoolean());
  EXPECT_TRUE(status->JSON.Find("clear")->AsBoolean());
}

// Steps and screen wishes queued while a link dies belong to that server: another
// server never gets them, while questions about rows still go out.
TEST_F(RemoteClientTest, QueuedControlIsDroppedForAnotherServer) {
  TTcpLineServer first;
  TTcpLineServer second;
  PairWith(first);
  first.ShutdownSend();
  ASSERT_TRUE(first.WaitForPeerClosed(kDeadline));
  FClient->NextSlide();
  FClient->SetBlackScreen(true);
  FClient->RequestStatus();
  ASSERT_TRUE(PumpFor("disconnect"));

  Connect(second);
  ASSERT_TRUE(second.WaitForLine(IsAction("connect"), kDeadline));
  Flush(second);
  EXPECT_EQ(second.CountLines(IsAction("getSlideInfo")), 2);  // RequestStatus and the flush
  EXPECT_EQ(second.CountLines(IsAction("nextSlide")), 0);
  EXPECT_EQ(second.CountLines(IsAction("status")), 0);
}

// A new session holds none of the last session's lists or image, whether they
// arrived or were lost with the link: its first status asks for all of them.
TEST_F(RemoteClientTest, NewSessionFetchesWhatItDoesNotHold) {
  TTcpLineServer server;
  const TStatusLine status = {.schedulerev = 7, .liverev = 3, .imagehash = "img1"};
  PairWith(server, status);
  ASSERT_TRUE(server.WaitForLine(IsAction("GetScheduleData", 1), kDeadline));
  ASSERT_TRUE(server.WaitForLine(IsAction("getCurrentImage", 1), kDeadline));
  SendSchedule(server, 7);  // the schedule arrives; the live list and image never do
  ASSERT_TRUE(PumpFor("data"));
  server.CloseClient();
  ASSERT_TRUE(PumpFor("disconnect"));

  PairWith(server, status);
  for (const char* action : {"GetScheduleData", "GetLiveData", "getCurrentImage"}) {
    SCOPED_TRACE(action);
    EXPECT_TRUE(server.WaitForLine(IsAction(action, 2), kDeadline));
  }
}

// A list that cannot be read leaves the list in use and is asked for again.
TEST_F(RemoteClientTest, UnreadableListKeepsTheListInUse) {
  TTcpLineServer server;
  PairWithSchedule(server);
  auto put = [](std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
  };
  std::string lyingCount;  // claims 2^31-1 presentations, holds one
  put(lyingCount, 0x7FFFFFFF, 4);
  put(lyingCount, 8, 8);
  lyingCount += RowList(8, {{300, 30, {{301, 5}}}}).substr(12);
  const std::string cases[] = {
      "{\"action\":\"ScheduleData\"}\r\n",  // no size: nothing follows
      WithPayload("ScheduleData", "", lyingCount),
      WithPayload("ScheduleData", "", RowList(8, {{300, 30, {{301, 5}}}}).substr(0, 40)),
  };
  server.Send(StatusLine({.schedulerev = 8}));
  int asked = 2;
  ASSERT_TRUE(server.WaitForCount(IsAction("GetScheduleData"), asked, kDeadline));
  bool logo = false;
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.substr(0, 30));
    server.Send(bytes);
    // The next status naming the revision asks again; once the main thread shows it,
    // it has also handled whatever the bad list left.
    logo = !logo;
    server.Send(StatusLine({.logo = logo, .schedulerev = 8}));
    ASSERT_TRUE(server.WaitForCount(IsAction("GetScheduleData"), ++asked, kDeadline));
    ASSERT_TRUE(Pump([&] { return FClient->GetLogoScreen() == logo; }));
    EXPECT_EQ(FEvents.Count("data"), 1);
    TvxRSClientRowItems& schedule = FClient->ScheduleRowIDs();
    std::lock_guard guard(schedule);
    EXPECT_EQ(schedule.Count(), 2);
  }
  EXPECT_TRUE(FClient->Paired());
}

TEST_F(RemoteClientTest, StaleStatusIsDropped) {
  TTcpLineServer server;
  PairWith(server, {.requestrev = 5});
  FClient->NextSlide();
  const auto next = server.WaitForLine(IsAction("nextSlide"), kDeadline);
  ASSERT_TRUE(next);
  ASSERT_EQ(Member(*next, "requestrev"), "6");
  server.Send(StatusLine({.logo = true, .requestrev = 5}) +  // made before our request
              StatusLine({.black = true, .requestrev = 6}));
  ASSERT_TRUE(PumpFor("status 010"));
  server.Send(StatusLine({.black = true, .clear = true, .requestrev = 0}));  // never stale
  ASSERT_TRUE(PumpFor("status 011"));
  EXPECT_EQ(FEvents.Count("status 100"), 0);
  EXPECT_FALSE(FClient->GetLogoScreen());
}

// A wish stands until the server has seen it: a status the server made before (its own
// change, counter 0, or an older counter) neither undoes the wish nor becomes the base of
// the next one. Once a status answers the newest wish, the server's state counts again.
TEST_F(RemoteClientTest, WishStandsUntilTheServerHasAnsweredIt) {
  TTcpLineServer server;
  PairWith(server, {.pres = 100, .slide = 101, .schedulerev = 7, .requestrev = 40});
  ASSERT_TRUE(server.WaitForLine(IsAction("GetScheduleData"), kDeadline));
  SendSchedule(server, 7);
  ASSERT_TRUE(PumpFor("data"));
  // Applied once the main thread shows the slide information that follows it.
  int marks = 0;
  const auto sendAndApply = [&](const TStatusLine& status) {
    ++marks;
    server.Send(StatusLine(status) +
                R"({"action":"slideInfo","rectype":0,"pres_rowid":"100","slide_rowid":"0",)"
                R"("title":"M","content":")" +
                std::to_string(marks) + R"(","revision":"1"})" + "\r\n");
    return PumpFor("slideInfo 0 100 0 M|" + std::to_string(marks) + " 0 0");
  };

  FClient->SetBlackScreen(true);
  const auto black = server.WaitForLine(IsAction("status"), kDeadline);
  ASSERT_TRUE(black);
  EXPECT_EQ(Member(*black, "requestrev"), "41");
  // The operator's change from before the wish: still unblacked, counter 0.
  ASSERT_TRUE(sendAndApply({.pres = 100, .slide = 101, .schedulerev = 7, .requestrev = 0}));
  EXPECT_TRUE(FClient->GetBlackScreen());
  EXPECT_EQ(FClient->GetPresRowID(), 100);
  EXPECT_EQ(FEvents.Count("status 000"), 0);

  FClient->NextScheduleItem();  // built on the black wish
  ASSERT_TRUE(server.WaitForCount(IsAction("status"), 2, kDeadline));
  std::vector<TLine> wishes;
  for (const TLine& line : server.Lines()) {
    if (Member(line, "action") == "status") wishes.push_back(line);
  }
  ASSERT_EQ(wishes.size(), 2u);
  EXPECT_EQ(Member(wishes[1], "requestrev"), "42");
  EXPECT_TRUE(wishes[1].JSON.Find("black")->AsBoolean());
  EXPECT_EQ(Member(wishes[1], "pres_rowid"), "200");

  // The answer to the first wish only: the second, its record included, still stands.
  ASSERT_TRUE(
      sendAndApply({.black = true, .pres = 100, .slide = 101, .schedulerev = 7, .requestrev = 41}));
  EXPECT_EQ(FClient->GetPresRowID(), 200);
  EXPECT_EQ(FClient->GetSlideRowID(), 201);

  // The server answers the newest wish and leaves the screen unblacked: that counts.
  ASSERT_TRUE(sendAndApply({.pres = 200, .slide = 201, .schedulerev = 7, .requestrev = 42}));
  EXPECT_FALSE(FClient->GetBlackScreen());
  EXPECT_EQ(FEvents.Count("status 000"), 1);
  // With no wish waiting, the operator's own changes show again.
  ASSERT_TRUE(sendAndApply({.clear = true, .pres = 100, .slide = 102, .schedulerev = 7}));
  EXPECT_TRUE(FClient->GetClearScreen());
  EXPECT_EQ(FClient->GetSlideRowID(), 102);
}

// A full request queue keeps what it holds: a command it cannot take changes nothing and
// says so, and every request it took is sent.
TEST_F(RemoteClientTest, FullRequestQueueRefusesRatherThanDrops) {
  TTcpLineServer server;
  PairWith(server, {.requestrev = 10});
  // The status asks for the live list; the pass after it waits for the list's bytes,
  // which have not come yet, so from then on nothing is taken.
  server.Send(StatusLine({.liverev = 3, .requestrev = 10}) + "{\"action\":\"LiveData\",\"size\":" +
              std::to_string(RowList(3, {}).size()) + "}\r\n");
  ASSERT_TRUE(server.WaitForLine(IsAction("GetLiveData"), kDeadline));
  const int limit = 100 * int(TvxRemoteClient::kRequestQueueSize);
  int queued = 0;
  // Filled again until it stays full: the reading thread may take a few more before it
  // settles into that wait.
  for (int added = -1; added != 0;) {
    added = 0;
    while (queued < limit && FClient->NextSlide()) ++queued, ++added;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_LT(queued, limit);
  EXPECT_GE(queued, int(TvxRemoteClient::kRequestQueueSize));
  EXPECT_FALSE(FClient->SetBlackScreen(true));
  EXPECT_FALSE(FClient->GetBlackScreen());
  EXPECT_FALSE(FClient->GotoSlideNo(3));

  server.Send(RowList(3, {}));
  ASSERT_TRUE(server.WaitForCount(IsAction("nextSlide"), queued, kDeadline));
  EXPECT_TRUE(FClient->SetBlackScreen(true));
  const auto black = server.WaitForLine(IsAction("status"), kDeadline);
  ASSERT_TRUE(black);
  EXPECT_EQ(Member(*black, "requestrev"), std::to_string(10 + queued + 1));
  EXPECT_EQ(server.CountLines(IsAction("gotoSlide 3")), 0);
}

TEST_F(RemoteClientTest, ViewOnlyStatusWithdrawsControl) {
  TTcpLineServer server;
  PairWith(server);
  FEvents.Clear();
  server.Send(StatusLine({.permissions = 0}));
  ASSERT_TRUE(PumpFor("connectionChange2"));
  EXPECT_EQ(FEvents.Events(), (std::vector<std::string>{"connectionChange", "connectionChange2"}));
  EXPECT_FALSE(FClient->ControlAllowed());
  EXPECT_EQ(FClient->Permissions(), rsdpViewOnly);
  FClient->NextSlide();
  FClient->GotoSlideNo(3);
  FClient->SetLogoScreen(true);
  FClient->GotoSlide(rsrtLive, 5, 6);
  EXPECT_FALSE(FClient->GetLogoScreen());
  EXPECT_EQ(FClient->GetPresRowID(), 0);
  Flush(server);
  EXPECT_EQ(server.CountLines(IsAction("nextSlide")), 0);
  EXPECT_EQ(server.CountLines(IsAction("gotoSlide 3")), 0);
  EXPECT_EQ(server.CountLines(IsAction("status")), 0);
  EXPECT_EQ(FEvents.Events().size(), 2u);
}

TEST_F(RemoteClientTest, ScheduleListIsAskedOncePerRevisionAndOnlyTheNewestMerged) {
  TTcpLineServer server;
  PairWith(server);
  server.Send(StatusLine({.schedulerev = 7}) + StatusLine({.logo = true, .schedulerev = 7}));
  ASSERT_TRUE(PumpFor("status 100"));
  // The question leaves on the reading thread; the main thread may see the status first.
  Flush(server);
  EXPECT_EQ(server.CountLines(IsAction("GetScheduleData")), 1);

  // Two lists before the main thread runs: the reading thread has read both once it
  // asks for the next revision.
  SendSchedule(server, 7);
  server.Send(WithPayload("ScheduleData", "", RowList(8, {{300, 30, {{301, 5}}}})) +
              StatusLine({.logo = true, .schedulerev = 9}));
  ASSERT_TRUE(server.WaitForCount(IsAction("GetScheduleData"), 2, kDeadline));
  DrainMainThread();
  EXPECT_EQ(FEvents.Count("data"), 1);
  TvxRSClientRowItems& schedule = FClient->ScheduleRowIDs();
  std::lock_guard guard(schedule);
  ASSERT_EQ(schedule.Count(), 1);
  EXPECT_EQ(schedule[0].GetRowID(), 300);
  EXPECT_EQ(schedule[0].GetSlideList()[0].GetPresRowID(), 300);
}

TEST_F(RemoteClientTest, ScheduleStepsJumpToTheFirstSlideOfTheNeighbour) {
  TTcpLineServer server;
  PairWith(server, {.pres = 100, .slide = 102, .schedulerev = 7});
  SendSchedule(server, 7);
  ASSERT_TRUE(PumpFor("data"));

  FEvents.Clear();
  FClient->NextScheduleItem();
  EXPECT_EQ(FEvents.Events(), (std::vector<std::string>{"slide 0 200 201"}));  // at once
  const auto wish = server.WaitForLine(IsAction("status"), kDeadline);
  ASSERT_TRUE(wish);
  EXPECT_EQ(Member(*wish, "pres_rowid"), "200");
  EXPECT_EQ(Member(*wish, "slide_rowid"), "201");

  FEvents.Clear();
  FClient->NextScheduleItem();  // the last item: nothing
  FClient->PrevScheduleItem();
  EXPECT_EQ(FEvents.Events(), (std::vector<std::string>{"slide 0 100 101"}));
  FClient->PrevScheduleItem();  // before the first: nothing
  EXPECT_EQ(FEvents.Events().size(), 1u);

  // A presentation that is not in the schedule has no neighbours.
  FClient->GotoSlide(rsrtLive, 999, 1);
  FEvents.Clear();
  FClient->NextScheduleItem();
  FClient->PrevScheduleItem();
  EXPECT_EQ(FEvents.Events(), std::vector<std::string>{});
}

TEST_F(RemoteClientTest, ConnectWhilePairedEndsTheOldSessionFirst) {
  TTcpLineServer first;
  TTcpLineServer second;
  PairWith(first);
  FEvents.Clear();
  PairWith(second);
  ASSERT_TRUE(PumpFor("connect"));
  const std::vector<std::string> events = FEvents.Events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0], "disconnect");
  EXPECT_EQ(events[1], "connectionChange");
  EXPECT_EQ(events[2], "connectionChange2");
  EXPECT_EQ(std::count(events.begin(), events.end(), "connect"), 1);
  EXPECT_EQ(FClient->Host(), "127.0.0.1");
  EXPECT_TRUE(first.WaitForPeerClosed(kDeadline));
}

TEST_F(RemoteClientTest, DisconnectDropsTheEndedSessionsNotices) {
  TTcpLineServer server;
  Connect(server);
  ASSERT_TRUE(server.WaitForLine(IsAction("connect"), kDeadline));
  // Once the status after it asks for the schedule, "paired" has been read; the main
  // thread has not applied it when the owner disconnects.
  server.Send(kPairing + StatusLine({.schedulerev = 3}));
  ASSERT_TRUE(server.WaitForLine(IsAction("GetScheduleData"), kDeadline));
  FClient->Disconnect();
  EXPECT_EQ(FEvents.Events(),
            (std::vector<std::string>{"disconnect", "connectionChange", "connectionChange2"}));
  DrainMainThread();
  EXPECT_EQ(FEvents.Count("connect"), 0);
  EXPECT_FALSE(FClient->Paired());
  EXPECT_FALSE(FClient->Connected());
  FClient->Disconnect();  // no session: nothing
  EXPECT_EQ(FEvents.Count("disconnect"), 1);
}

TEST_F(RemoteClientTest, UnreachablePeersEndQuietlyOnTheMainThread) {
  // A bound socket that does not listen refuses connections for sure.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket bound(io, {boost::asio::ip::address_v4::loopback(), 0});
  const int closedPort = bound.local_endpoint().port();
  const std::pair<std::string, int> peers[] = {
      {"127.0.0.1", closedPort},
      {"no-such-host.invalid", 1},
      {"nosuchhostlybremote", 1},  // also tried with ".local"
      {"", 1},
  };
  int ended = 0;
  for (const auto& [host, port] : peers) {
    SCOPED_TRACE(host);
    FClient->Connect(host, uint16_t(port), "uid", "Deck", rsdtStreamDeck);
    ASSERT_TRUE(PumpFor("disconnect", ++ended));
    EXPECT_FALSE(FClient->Connected());
    EXPECT_FALSE(FClient->Connecting());
  }
  TTcpLineServer server;
  PairWith(server);  // a later Connect works
}

TEST_F(RemoteClientTest, SilentOrStalledPeerEndsTheSession) {
  // Both wait out the dead-peer time, side by side.
  TTcpLineServer silent;
  TvxRemoteClient other;
  TRecorder otherEvents;
  otherEvents.Attach(other);
  other.Connect("127.0.0.1", silent.Port(), "uid", "Deck", rsdtStreamDeck);
  ASSERT_TRUE(silent.WaitForLine(IsAction("connect"), kDeadline));  // never answered

  TTcpLineServer stalled;
  PairWith(stalled);
  // Half a payload, then nothing: the read must not wait for ever.
  stalled.Send("{\"action\":\"LiveData\",\"size\":100}\r\n0123456789");
  ASSERT_TRUE(Pump([&] { return otherEvents.Count("disconnect") == 1; }));
  ASSERT_TRUE(PumpFor("disconnect"));
  EXPECT_EQ(FEvents.Count("live"), 0);
  EXPECT_EQ(otherEvents.Count("connect"), 0);
  EXPECT_EQ(otherEvents.OffMain(), std::vector<std::string>{});
}

// A link check asks for a heartbeat at once: a peer that answers keeps the session, one
// that has gone silent ends it, although no request of the owner is waiting for an answer.
TEST_F(RemoteClientTest, LinkCheckEndsASilentSessionAndKeepsAnAnsweringOne) {
  TTcpLineServer server;
  PairWith(server);
  const int heartbeats = server.CountLines(IsAction("heartbeat"));
  FClient->CheckLink();
  ASSERT_TRUE(server.WaitForCount(IsAction("heartbeat"), heartbeats + 1, kDeadline));
  server.Send("{\"action\":\"heartbeat\"}\r\n");
  Pump([] { return false; },
       std::chrono::milliseconds(TvxRemoteClient::kLinkCheckUS / 1000 + 1000));
  EXPECT_EQ(FEvents.Count("disconnect"), 0);

  // From now on the peer answers nothing.
  FClient->CheckLink();
  ASSERT_TRUE(PumpFor("disconnect"));
  EXPECT_EQ(FEvents.Count("connect"), 1);
}

// A flood of statuses is read as fast as it comes: the last state shows soon after
// it, and a key press in the middle neither waits for the flood nor ends the session.
TEST_F(RemoteClientTest, StatusFloodIsFollowedAndKeepsTheSession) {
  TTcpLineServer server;
  PairWith(server);
  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += StatusLine({.logo = i % 2 == 0});
  server.Send(flood.substr(0, flood.size() / 2));
  FClient->NextSlide();
  server.Send(flood.substr(flood.size() / 2) + StatusLine({.clear = true}));
  ASSERT_TRUE(server.WaitForLine(IsAction("nextSlide"), kDeadline));
  ASSERT_TRUE(Pump([&] { return FClient->GetClearScreen(); }));
  EXPECT_FALSE(FClient->GetLogoScreen());
  // Past the dead-peer time after the press, the session is still there.
  Pump([] { return false; }, std::chrono::milliseconds(TvxRemoteClient::kDeadPeerUS / 1000 + 1000));
  EXPECT_EQ(FEvents.Count("disconnect"), 0);
  EXPECT_TRUE(FClient->ControlAllowed());
}

// ---------------------------------------------------------------------------------------------
// Bad input

TEST_F(RemoteClientTest, BadLinesAreDroppedAndTheSessionStaysInStep) {
  TTcpLineServer server;
  PairWith(server);
  server.Send(
      "not json\r\n[1,2]\r\n\"text\"\r\n{}\r\n{\"action\":\"\"}\r\n{\"action\":true}\r\n"
      "{\"action\":\"status\",\"rectype\":1.5,\"logo\":true}\r\n{\"action\":\"status\",\"lo\r\n"
      "\xFF\xFE\x80{}\r\n\r\n"
      "{\"action\":\"slideInfo\",\"rectype\":\"x\",\"pres_rowid\":true,\"title\":[1]}\r\n"
      "{\"action\":\"status\",\"pad\":\"" +
      std::string(20000, 'x') + "\",\"logo\":true}\r\n");
  server.Send(StatusLine({.clear = true}));
  ASSERT_TRUE(PumpFor("status 001"));
  EXPECT_EQ(FEvents.Count("status 100"), 0);
  EXPECT_TRUE(FClient->ControlAllowed());
  FClient->NextSlide();
  EXPECT_TRUE(server.WaitForLine(IsAction("nextSlide"), kDeadline));
}

TEST_F(RemoteClientTest, PayloadsThatCannotBeFollowedEndTheSession) {
  struct Case {
    std::string bytes;
    bool close;
  };
  const Case cases[] = {
      {"{\"action\":\"slideImage\",\"size\":-1}\r\n" + Jpeg(200), false},
      {"{\"action\":\"currentImage\",\"size\":1.5}\r\n" + Jpeg(200), false},
      {"{\"action\":\"ScheduleData\",\"size\":2147483647}\r\n", false},
      {"{\"action\":\"LiveData\",\"size\":50}\r\n0123456789", true},  // truncated, closed
  };
  TTcpLineServer server;
  int ended = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    PairWith(server);
    server.Send(c.bytes);
    if (c.close) server.CloseClient();
    ASSERT_TRUE(PumpFor("disconnect", ++ended));
  }
  EXPECT_EQ(FEvents.Count("live"), 0);
  EXPECT_EQ(FEvents.Count("data"), 0);
  EXPECT_EQ(FEvents.Count("currentImage"), 0);
}

// ---------------------------------------------------------------------------------------------
// Slide information, images and the cache

TEST_F(RemoteClientTest, SlideInformationIsAskedOnDemandAndApplied) {
  TTcpLineServer server;
  PairWithSchedule(server);

  std::string title = "untouched", content = "untouched";
  EXPECT_FALSE(FClient->GetSlideInfo(rsrtSchedule, 100, 109, title, content));
  EXPECT_EQ(title, "untouched");
  ASSERT_TRUE(FClient->GetSlideInfo(rsrtSchedule, 200, 202, title, content));
  EXPECT_EQ(title, "");
  int64_t pres = 0, slide = -5;
  ASSERT_TRUE(FClient->GetSlideInfoFromIndex(rsrtSchedule, 1, -1, pres, slide, title, content));
  EXPECT_EQ(pres, 200);
  EXPECT_EQ(slide, 0);
  EXPECT_FALSE(FClient->GetSlideInfoFromIndex(rsrtSchedule, 1, 3, pres, slide, title, content));
  EXPECT_FALSE(FClient->GetSlideInfoFromIndex(rsrtSchedule, 2, -1, pres, slide, title, content));
  EXPECT_FALSE(FClient->GetSlideInfoFromIndex(rsrtSchedule, -1, -1, pres, slide, title, content));
  EXPECT_FALSE(FClient->GetSlideInfoFromIndex(rsrtLive, 0, -1, pres, slide, title, content));
  ASSERT_TRUE(FClient->GetSlideInfoFromIndex(rsrtSchedule, 1, 2, pres, slide, title, content));
  EXPECT_EQ(slide, 203);
  ASSERT_TRUE(FClient->GetSlideInfo(rsrtSchedule, 200, 202, title, content));  // asked once
  Flush(server);
  const auto asked = [&](const std::string& pres, const std::string& slide) {
    return server.CountLines([&](const TLine& line) {
      return IsAction("getSlideInfo")(line) && Member(line, "pres_rowid") == pres &&
             Member(line, "slide_rowid") == slide;
    });
  };
  EXPECT_EQ(asked("200", "202"), 1);
  EXPECT_EQ(asked("200", "0"), 1);
  EXPECT_EQ(asked("200", "203"), 1);
  const auto line = server.WaitForLine(IsAction("getSlideInfo"), 0s);
  EXPECT_EQ(Member(*line, "revision"), "5");

  // An answer about another revision than the row's re-arms the request; one about an
  // unknown row is dropped.
  server.Send(
      "{\"action\":\"slideInfo\",\"rectype\":0,\"pres_rowid\":\"9\",\"slide_rowid\":\"9\"}\r\n"
      "{\"action\":\"slideInfo\",\"rectype\":0,\"pres_rowid\":\"200\",\"slide_rowid\":\"202\","
      "\"title\":\"Gr\\u00fc\\u00dfe\",\"content\":\"c\",\"revision\":\"4\","
      "\"label_bkcolor\":\"-1\",\"label_txcolor\":\"255\"}\r\n");
  const std::string answered =
      "slideInfo 0 200 202 Gr\xC3\xBC\xC3\x9F"
      "e|c -1 255";
  ASSERT_TRUE(PumpFor(answered));
  EXPECT_EQ(FEvents.Events().back(), answered);  // the unknown row raised nothing
  ASSERT_TRUE(FClient->GetSlideInfo(rsrtSchedule, 200, 202, title, content));
  EXPECT_EQ(title,
            "Gr\xC3\xBC\xC3\x9F"
            "e");
  Flush(server);
  EXPECT_EQ(asked("200", "202"), 2);
}

TEST_F(RemoteClientTest, SlideImageIsCachedAndReused) {
  TTcpLineServer server;
  PairWithSchedule(server);

  TvxBitmap bitmap(4, 4);
  EXPECT_EQ(FClient->GetSlideImage(rsrtSchedule, 100, 101, &bitmap), "");
  EXPECT_EQ(FClient->GetSlideImage(rsrtSchedule, 100, 101, nullptr), "");
  EXPECT_EQ(FClient->GetSlideImage(rsrtSchedule, 100, 199, &bitmap), "");  // unknown row
  Flush(server);
  EXPECT_EQ(server.CountLines(IsAction("getSlideImage")), 1);
  EXPECT_EQ(server.WaitForLine(IsAction("getSlideImage"), 0s)->Raw,
            R"({"action":"getSlideImage","rectype":0,"pres_rowid":"100","slide_rowid":"101",)"
            R"("revision":"5","imagehash":"","requestrev":"0"})");

  const std::string jpeg = Jpeg(220);
  server.Send(ImageAnswer("slideImage", 0, 100, 101, 5, "abc123", jpeg));
  ASSERT_TRUE(PumpFor("slideImage 0 100 101 null"));
  EXPECT_EQ(FileText(FClient->DataPath() + "abc123.jpg"), jpeg);
  EXPECT_FALSE(fs::exists(At(FClient->DataPath() + "abc123.tmp")));
  EXPECT_EQ(FClient->GetSlideImage(rsrtSchedule, 100, 101, &bitmap), "abc123");
  EXPECT_EQ(bitmap.Width(), 16);
  EXPECT_NEAR(AverageLevel(bitmap), 220, 8);

  // The output shows that image: it comes from the cache and nothing is asked.
  server.Send(StatusLine({.schedulerev = 7, .imagehash = "abc123"}));
  ASSERT_TRUE(PumpFor("currentImage"));
  EXPECT_EQ(FEvents.CurrentImage(), jpeg);
  Flush(server);
  EXPECT_EQ(server.CountLines(IsAction("getCurrentImage")), 0);

  // "OK" about another revision re-arms the request, which sends the hash held.
  server.Send(ImageAnswer("slideImageOK", 0, 100, 101, 4, "abc123"));
  ASSERT_TRUE(Pump([&] {
    FClient->GetSlideImage(rsrtSchedule, 100, 101, nullptr);
    return server.CountLines(IsAction("getSlideImage")) == 2;
  }));
  EXPECT_EQ(server.CountLines([](const TLine& line) {
    return IsAction("getSlideImage")(line) && Member(line, "imagehash") == "abc123";
  }),
            1);
}

TEST_F(RemoteClientTest, CurrentImageIsAskedWithTheHeldHashAndNotCached) {
  TTcpLineServer server;
  PairWith(server);
  server.Send(StatusLine({.imagehash = "f00d01"}) + StatusLine({.imagehash = "f00d01"}));
  const auto asked = server.WaitForLine(IsAction("getCurrentImage"), kDeadline);
  ASSERT_TRUE(asked);
  EXPECT_EQ(Member(*asked, "imagehash"), "");  // the client holds none yet
  const std::string jpeg = Jpeg(40);
  server.Send(ImageAnswer("currentImage", 1, 5, 6, 1, "f00d01", jpeg));
  ASSERT_TRUE(PumpFor("currentImage"));
  EXPECT_EQ(FEvents.CurrentImage(), jpeg);
  EXPECT_EQ(server.CountLines(IsAction("getCurrentImage")), 1);
  EXPECT_FALSE(fs::exists(At(FClient->DataPath() + "f00d01.jpg")));

  server.Send(StatusLine({.imagehash = "beef02"}));
  EXPECT_TRUE(server.WaitForLine(
      [](const TLine& line) {
        return IsAction("getCurrentImage")(line) && Member(line, "imagehash") == "f00d01";
      },
      kDeadline));
  server.Send(ImageAnswer("currentImageOK", 1, 5, 6, 1, "f00d01"));
  Flush(server);
  DrainMainThread();
  EXPECT_EQ(FEvents.Count("currentImage"), 1);
}

TEST_F(RemoteClientTest, UnloadableCacheFilesAreDeletedAndShowBlack) {
  TTcpLineServer server;
  PairWithSchedule(server);
  FClient->GetSlideImage(rsrtSchedule, 200, 201, nullptr);
  FClient->GetSlideImage(rsrtSchedule, 200, 202, nullptr);
  server.Send(ImageAnswer("slideImage", 0, 200, 201, 5, "aaa111", Jpeg(200)) +
              ImageAnswer("slideImage", 0, 200, 202, 5, "bbb222", Jpeg(200)));
  ASSERT_TRUE(PumpFor("slideImage 0 200 202 null"));
  const std::string broken = FClient->DataPath() + "aaa111.jpg";
  const std::string foreign = FClient->DataPath() + "bbb222.jpg";
  std::ofstream(At(broken), std::ios::binary) << std::string("\xFF\xD8\xFF\xE0garbage", 11);
  std::ofstream(At(foreign), std::ios::binary) << "not an image at all";

  TvxBitmap bitmap(6, 6);
  EXPECT_EQ(FClient->GetSlideImage(rsrtSchedule, 200, 201, &bitmap), "aaa111");
  EXPECT_EQ(AverageLevel(bitmap), 0);
  EXPECT_EQ(bitmap.ScanLine(0)[3], 255);  // opaque
  EXPECT_FALSE(fs::exists(At(broken)));
  TvxBitmap other(6, 6);
  EXPECT_EQ(FClient->GetSlideImage(rsrtSchedule, 200, 202, &other), "bbb222");
  EXPECT_EQ(AverageLevel(other), 0);
  EXPECT_FALSE(fs::exists(At(foreign)));  // named ".jpg", so taken for a broken JPEG

  // A current image whose file cannot be read becomes the black placeholder.
  fs::create_directory(At(FClient->DataPath() + "dead01.jpg"));
  server.Send(StatusLine({.schedulerev = 7, .imagehash = "dead01"}));
  ASSERT_TRUE(PumpFor("currentImage"));
  const std::string placeholder = FEvents.CurrentImage();
  std::unique_ptr<TvxBitmap> black = TvxBitmap::CreateFromBytes(
      std::span(reinterpret_cast<const uint8_t*>(placeholder.data()), placeholder.size()));
  EXPECT_LT(AverageLevel(*black), 4);
  EXPECT_FALSE(fs::exists(At(FClient->DataPath() + "dead01.jpg")));
}

TEST_F(RemoteClientTest, HashesThatNameNoFileNeverTouchTheDisk) {
  TTcpLineServer server;
  PairWithSchedule(server);
  // (An empty hash is no case here: the image's own SHA-1 takes its place.)
  const std::string hashes[] = {"../escape", "a.b", "a/b", "..", "ab\\c", "abc-1", "abc 1"};
  int64_t slide = 101;
  for (const std::string& hash : hashes) {
    SCOPED_TRACE(hash);
    FClient->GetSlideImage(rsrtSchedule, 100, slide, nullptr);
    server.Send(ImageAnswer("slideImage", 0, 100, slide, 5, hash, Jpeg(100)));
    ASSERT_TRUE(PumpFor("slideImage 0 100 " + Wide(slide) + " null"));
    TvxBitmap bitmap(2, 2);
    const std::string held = FClient->GetSlideImage(rsrtSchedule, 100, slide, &bitmap);
    EXPECT_EQ(held, hash);
    EXPECT_EQ(AverageLevel(bitmap), 0);
    FEvents.Clear();
    slide = slide == 101 ? 102 : 101;
  }
  EXPECT_TRUE(fs::is_empty(At(FClient->DataPath())));
  EXPECT_FALSE(fs::exists(At(FDataHome) / "Ambrell" / "LYBRemote" / "escape.jpg"));
}

TEST_F(RemoteClientTest, CacheFolderIsEmptiedAtCreationAndDestruction) {
  // Built from the system's own name of the user's folder, which may hold any character.
  const fs::path cache = At(FDataHome) / u8"Ambrell" / u8"LYBRemote" / u8"Cache";
  ASSERT_TRUE(fs::is_directory(cache));
  const std::string folder = UTF8FromPath(cache / u8"");
  ASSERT_EQ(FClient->DataPath(), folder);
  std::ofstream(cache / "left.jpg") << "x";
  fs::create_directory(cache / "sub");
  std::ofstream(cache / "sub" / "kept.jpg") << "x";
  auto second = std::make_unique<TvxRemoteClient>();
  EXPECT_FALSE(fs::exists(cache / "left.jpg"));
  EXPECT_TRUE(fs::exists(cache / "sub" / "kept.jpg"));  // subfolders are not visited
  std::ofstream(cache / "late.jpg") << "x";
  second.reset();
  EXPECT_FALSE(fs::exists(cache / "late.jpg"));
}

// Links made by the system's own means (a junction where symbolic links need a
// privilege): emptying the cache must never reach the files they lead to.
TEST_F(RemoteClientTest, CacheFolderThatIsALinkIsNeverEmptied) {
  const fs::path scratch = At(vxtest::MakeTempFolder("lbclient-"));
  const fs::path elsewhere = scratch / "elsewhere";
  fs::create_directories(elsewhere / "inner");
  std::ofstream(elsewhere / "keep.jpg") << "x";
  std::ofstream(elsewhere / "inner" / "keep.jpg") << "x";
  fs::create_directories(scratch / "linked");
  const std::string linked = UTF8FromPath(scratch / "linked" / "Cache");
  const std::string missing = vxtest::MakeFolderLink(linked, UTF8FromPath(elsewhere));
  if (!missing.empty()) {
    fs::remove_all(scratch);
    GTEST_SKIP() << missing;
  }
  {
    TvxRemoteImageCache cache(linked);
    EXPECT_EQ(cache.DataPath(), "");
  }
  EXPECT_TRUE(fs::exists(elsewhere / "keep.jpg"));

  // A link in the folder stays, and so does what it leads to.
  const fs::path real = scratch / "real";
  fs::create_directories(real);
  const std::string inner = UTF8FromPath(real / "inner");
  ASSERT_EQ(vxtest::MakeFolderLink(inner, UTF8FromPath(elsewhere / "inner")), "");
  std::ofstream(real / "stale.jpg") << "x";
  { TvxRemoteImageCache cache(UTF8FromPath(real)); }
  EXPECT_FALSE(fs::exists(real / "stale.jpg"));
  EXPECT_TRUE(sys::IsLinkOrJunction(real / "inner"));
  EXPECT_TRUE(fs::exists(elsewhere / "inner" / "keep.jpg"));
  EXPECT_TRUE(fs::exists(elsewhere / "keep.jpg"));

  vxtest::RemoveFolderLink(inner);
  vxtest::RemoveFolderLink(linked);
  fs::remove_all(scratch);
}

TEST_F(RemoteClientTest, CacheWriteFailureNeverEndsThePass) {
  TTcpLineServer server;
  PairWithSchedule(server);
  const std::string folder = FClient->DataPath();
  fs::remove_all(At(folder));
  std::ofstream(At(folder.substr(0, folder.size() - 1))) << "a file where the folder was";
  FClient->GetSlideImage(rsrtSchedule, 100, 101, nullptr);
  server.Send(ImageAnswer("slideImage", 0, 100, 101, 5, "abc123", Jpeg(100)) +
              StatusLine({.clear = true, .schedulerev = 7}));
  ASSERT_TRUE(PumpFor("status 001"));
  EXPECT_EQ(FEvents.Count("slideImage 0 100 101 null"), 1);
  EXPECT_EQ(FClient->GetSlideImage(rsrtSchedule, 100, 101, nullptr), "abc123");
}

// ---------------------------------------------------------------------------------------------
// Against the simulated server, a second implementation of the protocol

int SimReceived(const vxtest::TNodeTool& sim, std::string_view action) {
  int count = 0;
  for (const TvxJSONValue& line : sim.Lines()) {
    const TvxJSONValue* message = line.Find("message");
    if (vxtest::MemberText(line, "event") == "received" && message &&
        vxtest::MemberText(*message, "action") == action) {
      ++count;
    }
  }
  return count;
}

TEST_F(RemoteClientTest, WorksWithTheSimulatedServer) {
  vxtest::TNodeTool sim("tools/remote-sim/main.mjs", {});
  const auto listening = sim.WaitFor(vxtest::IsEvent("listening"));
  ASSERT_TRUE(listening);
  sim.Send(ParseJSON(R"({"cmd":"rows"})"));
  const auto rows = sim.WaitFor(vxtest::IsEvent("rows"));
  ASSERT_TRUE(rows);
  // Row identifiers of the schedule: a presentation (slide -1) or one of its slides.
  const auto rowID = [&](size_t pres, int slide) {
    const TvxJSONValue& presentation = rows->Find("schedule")->Find("presentations")->Items()[pres];
    const TvxJSONValue& row =
        slide < 0 ? presentation : presentation.Find("slides")->Items()[size_t(slide)];
    return std::stoll(vxtest::MemberText(row, "rowid"));
  };
  // Markers show that what was asked before them has reached the simulator.
  const auto flush = [&] {
    const int64_t marker = ++FMarker;
    FClient->RequestSlideInfo(rsrtSchedule, 4242, 0, marker);
    ASSERT_TRUE(sim.WaitFor([&](const TvxJSONValue& line) {
      const TvxJSONValue* message = line.Find("message");
      return message && vxtest::MemberText(*message, "revision") == Wide(marker);
    }));
  };

  FClient->Connect("localhost", uint16_t(std::stoi(vxtest::MemberText(*listening, "port"))),
                   "uid-sim", "Deck", rsdtStreamDeck);
  ASSERT_TRUE(PumpFor("connect"));
  ASSERT_TRUE(PumpFor("data"));
  ASSERT_TRUE(PumpFor("live"));
  ASSERT_TRUE(PumpFor("currentImage"));

  // Titles come on demand; text beyond ASCII arrives through JSON escapes.
  std::string title, content;
  int64_t pres = 0, slide = 0;
  ASSERT_TRUE(FClient->GetSlideInfoFromIndex(rsrtSchedule, 1, -1, pres, slide, title, content));
  EXPECT_EQ(pres, rowID(1, -1));
  ASSERT_TRUE(Pump([&] {
    FClient->GetSlideInfo(rsrtSchedule, pres, 0, title, content);
    return title == "Caf\xC3\xA9 songs";
  }));

  // A slide image is fetched and cached; the output showing it later comes from the cache.
  const int64_t welcome = rowID(0, -1);
  const int64_t first = rowID(0, 0);
  FClient->GetSlideImage(rsrtSchedule, welcome, first, nullptr);
  ASSERT_TRUE(PumpFor("slideImage 0 " + Wide(welcome) + " " + Wide(first) + " null"));
  TvxBitmap bitmap;
  const std::string hash = FClient->GetSlideImage(rsrtSchedule, welcome, first, &bitmap);
  EXPECT_TRUE(fs::exists(At(FClient->DataPath() + hash + ".jpg")));
  EXPECT_EQ(bitmap.Width(), 320);
  FClient->NextSlide();
  ASSERT_TRUE(Pump([&] { return FClient->GetSlideRowID() == rowID(0, 1); }));
  ASSERT_TRUE(PumpFor("currentImage", 2));
  FClient->PrevSlide();
  ASSERT_TRUE(Pump([&] { return FClient->GetSlideRowID() == first; }));
  ASSERT_TRUE(PumpFor("currentImage", 3));
  flush();
  EXPECT_EQ(SimReceived(sim, "getCurrentImage"), 2);

  FClient->SetBlackScreen(true);
  EXPECT_TRUE(sim.WaitFor([](const TvxJSONValue& line) {
    const TvxJSONValue* state = line.Find("state");
    return vxtest::MemberText(line, "event") == "changed" && state &&
           state->Find("black")->AsBoolean();
  }));

  // View-only: commands stay on the client.
  sim.Send(ParseJSON(R"({"cmd":"viewOnly","on":true})"));
  ASSERT_TRUE(Pump([&] { return !FClient->ControlAllowed(); }));
  FClient->NextSlide();
  flush();
  EXPECT_EQ(SimReceived(sim, "nextSlide"), 1);
  sim.Send(ParseJSON(R"({"cmd":"viewOnly","on":false})"));
  ASSERT_TRUE(Pump([&] { return FClient->ControlAllowed(); }));

  // Bad lines leave the session in step; a truncated payload ends it.
  sim.Send(ParseJSON(R"({"cmd":"fault","mode":"garbage"})"));
  sim.Send(ParseJSON(R"({"cmd":"fault","mode":"longline"})"));
  FClient->NextSlide();
  ASSERT_TRUE(Pump([&] { return FClient->GetSlideRowID() == rowID(0, 1); }));
  EXPECT_EQ(FEvents.Count("disconnect"), 0);
  sim.Send(ParseJSON(R"({"cmd":"fault","mode":"truncated"})"));
  ASSERT_TRUE(Pump([&] {  // armed: the third fault command is answered
    const std::vector<TvxJSONValue> lines = sim.Lines();
    return std::count_if(lines.begin(), lines.end(), [](const TvxJSONValue& line) {
             return vxtest::MemberText(line, "event") == "ok" &&
                    vxtest::MemberText(line, "cmd") == "fault";
           }) == 3;
  }));
  FClient->GetSlideImage(rsrtSchedule, rowID(1, -1), rowID(1, 0), nullptr);
  ASSERT_TRUE(PumpFor("disconnect"));
}

// ---------------------------------------------------------------------------------------------
// Threads

// The owner calls under its own lock from another thread while the event handlers take
// that lock on the main thread, as the plug-in controller does.
TEST_F(RemoteClientTest, OwnerOnAnotherThreadNeverDeadlocksWithTheDispatch) {
  FOwnerIsMain = false;
  TTcpLineServer server;
  server.SetResponder([](const TLine& line) -> std::string {
    const std::string action = Member(line, "action");
    if (action == "connect") return kPairing + StatusLine({});
    if (action == "nextSlide" || action == "getSlideInfo" || action == "status") {
      return StatusLine({.logo = action == "status"});
    }
    return {};
  });
  std::recursive_mutex ownerLock;
  std::atomic<int> handled{0};
  const auto takeOwnerLock = [&](TvxRemoteClient& client) {
    std::lock_guard guard(ownerLock);
    client.GetLogoScreen();
    ++handled;
  };
  FClient->SetOnConnect(takeOwnerLock);
  FClient->SetOnDisconnect(takeOwnerLock);
  FClient->SetOnStatusChange(
      [&](TvxRemoteClient& client, bool, bool, bool) { takeOwnerLock(client); });
  std::atomic<bool> done{false};
  std::atomic<int> pairedRounds{0};
  std::thread owner([&] {
    for (int round = 0; round < 20; ++round) {
      {
        std::lock_guard guard(ownerLock);
        Connect(server);
      }
      for (int i = 0; i < 5000 && !FClient->Paired(); ++i) std::this_thread::sleep_for(1ms);
      if (FClient->Paired()) ++pairedRounds;
      std::lock_guard guard(ownerLock);
      FClient->NextSlide();
      FClient->SetLogoScreen(!FClient->GetLogoScreen());
      FClient->RequestStatus();
      if (round % 2) std::this_thread::sleep_for(2ms);
      FClient->Disconnect();
    }
    done = true;
  });
  const bool finished = Pump([&] { return done.load(); }, 90s);
  owner.join();
  ASSERT_TRUE(finished);
  EXPECT_EQ(pairedRounds.load(), 20);  // every round's session paired, not only ended
  EXPECT_GE(handled.load(), 20);
  EXPECT_FALSE(FClient->Connected());
}

}  // namespace
}  // namespace vx
