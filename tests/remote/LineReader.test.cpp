// The line reader, and the client's message reader behind it, over the remote client's
// own TCP link, whose client end the test connects; the test writes as the server.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "remote/LB.RemoteMessageReader.h"
#include "remote/LB.RemoteTCPClient.h"
#include "uses/VX.JSONUtils.h"

using namespace vx;
namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

class LineReaderTest : public testing::Test {
 protected:
  LineReaderTest() {
    tcp::acceptor acceptor(FContext, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    FSource.SetTarget("127.0.0.1", acceptor.local_endpoint().port());
    EXPECT_TRUE(FSource.Connect());
    acceptor.accept(FServer);
  }

  void Send(std::string_view bytes) { asio::write(FServer, asio::buffer(bytes)); }
  void CloseServer() { FServer.close(); }
  bool LinkOpen() const { return FSource.Connected(); }

  // The next object, skipping empty answers while skipped bytes are still arriving.
  std::optional<TvxJSONValue> NextObject(int attempts = 50) {
    for (int i = 0; i < attempts; ++i) {
      if (auto json = FReader.ReadJSONObject()) return json;
    }
    return std::nullopt;
  }

  std::string Action(const std::optional<TvxJSONValue>& json) {
    if (!json) return "<none>";
    const TvxJSONValue* action = json->Find("action");
    return action ? action->Text() : "<no action>";
  }

  asio::io_context FContext;
  tcp::socket FServer{FContext};
  TvxRemoteTCPClient FSource;
  TvxLineReader FReader{FSource};
};

std::string Line(std::string_view action) {
  return std::string(R"({"action":")") + std::string(action) + "\"}\n";
}

// A JSON object line of exactly `bytes` bytes before its LF.
std::string LineOfSize(size_t bytes) {
  std::string line = R"({"action":"long","pad":")";
  line.append(bytes - line.size() - 2, 'x');
  line.append("\"}");
  return line;
}

// One line of text per call, in order.
class TRecordingSink : public IvxRemoteMessageSink {
 public:
  void MessageArrived(std::string_view Action) override {
    Calls.push_back("arrived " + std::string(Action));
  }
  void StatusRead(TvxJSONValue& Message) override {
    Calls.push_back("status " + GetJSONString(Message, "imagehash"));
  }
  void RowIDsRead(TvxRSRecordType RecType, std::unique_ptr<TvxRSClientRowItems> RowIDs) override {
    Calls.push_back(std::string(RecType == rsrtLive ? "live " : "schedule ") +
                    (RowIDs ? std::to_string(RowIDs->GetRevision()) : "unreadable"));
  }
  void SlideImageRead(std::unique_ptr<TvxRSSlideImage> Image) override {
    Calls.push_back("slide image " + std::to_string(Image->SlideRowID) + " " +
                    (Image->Stream ? std::to_string(Image->Stream->Size()) : "none"));
  }
  void CurrentImageOKRead(const TvxRSSlideInfo& Info) override {
    Calls.push_back("current ok " + Info.ImageHash);
  }
  void CurrentImageRead(std::unique_ptr<TvxRSSlideImage> Image) override {
    Calls.push_back("current " + Image->ImageHash + " " + std::to_string(Image->Stream->Size()));
  }
  void OtherRead(TvxJSONValue Message) override {
    Calls.push_back("other " + GetJSONString(Message, "action"));
  }

  std::vector<std::string> Calls;
};

// The client's message reader over the same link, recording what it hands over.
class RemoteMessageReaderTest : public LineReaderTest {
 protected:
  // Reads until `count` messages were read or the reads stop bringing any.
  void ReadMessages(int count) {
    for (int attempt = 0; count > 0 && attempt < 300; ++attempt) {
      if (FMessages.ReadMessage(kRSLineWaitMS)) --count;
    }
  }

  TRecordingSink FSink;
  TvxRemoteMessageReader FMessages{FSource, FSink};
};

// A row-identifier payload of no presentations at `revision`.
std::string EmptyRowList(int64_t revision) {
  std::string bytes(12, '\0');
  for (int i = 0; i < 8; ++i) bytes[4 + i] = char(uint64_t(revision) >> (8 * i));
  return bytes;
}

}  // namespace

TEST_F(LineReaderTest, FramesLines) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> actions;  // "<none>" for a dropped line
  };
  const Case cases[] = {
      {"LF", Line("a"), {"a"}},
      {"CR LF",
       R"({"action":"a"})"
       "\r\n",
       {"a"}},
      {"two in one write", Line("a") + Line("b"), {"a", "b"}},
      {"not JSON", "hello\n" + Line("a"), {"<none>", "a"}},
      {"not an object", "[1]\n\n" + Line("a"), {"<none>", "<none>", "a"}},
      {"two CRs", "{\"action\":\"a\"}\r\r\n", {"a"}},
      {"NUL byte", std::string("{\"action\":\"a\0\"}\n", 16) + Line("b"), {"<none>", "b"}},
      {"at the limit", LineOfSize(16384) + "\n", {"long"}},
      {"at the limit with CR", LineOfSize(16383) + "\r\n", {"long"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Send(c.bytes);
    for (const std::string& action : c.actions) EXPECT_EQ(Action(FReader.ReadJSONObject()), action);
    EXPECT_FALSE(FReader.HasBuffered());
  }
}

TEST_F(LineReaderTest, DecodesSevenBitText) {
  // Raw UTF-8 bytes each become U+FFFD; \u escapes arrive intact.
  Send("{\"title\":\"\xC3\x84!\"}\n{\"title\":\"\\u00c4!\"}\n");
  const auto raw = FReader.ReadJSONObject();
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->Find("title")->Text(), "\xEF\xBF\xBD\xEF\xBF\xBD!");
  const auto escaped = FReader.ReadJSONObject();
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->Find("title")->Text(), "\xC3\x84!");
}

TEST_F(LineReaderTest, SkipsOverLongLinesAndStaysInStep) {
  // In one write, and in pieces that arrive while the reader is already skipping.
  Send(LineOfSize(16385) + "\n" + Line("after"));
  EXPECT_EQ(Action(NextObject()), "after");

  Send(std::string(40000, 'y'));
  EXPECT_FALSE(FReader.ReadJSONObject());
  Send(std::string(40000, 'z'));
  Send("\n" + Line("resynced"));
  EXPECT_EQ(Action(NextObject()), "resynced");
  EXPECT_TRUE(LinkOpen());
}

TEST_F(LineReaderTest, WaitsForABegunLineButNotForANewOne) {
  EXPECT_FALSE(FReader.ReadJSONObject());  // nothing arrives: empty after the wait
  EXPECT_TRUE(LinkOpen());

  Send(R"({"action":)");
  std::thread late([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Send(R"("late"})"
         "\n");
  });
  EXPECT_EQ(Action(FReader.ReadJSONObject()), "late");
  late.join();
}

TEST_F(LineReaderTest, PeerCloseEndsTheConnection) {
  Send(Line("last") + R"({"action":"cut)");
  CloseServer();
  EXPECT_EQ(Action(FReader.ReadJSONObject()), "last");
  EXPECT_FALSE(FReader.ReadJSONObject());
  EXPECT_FALSE(LinkOpen());
  EXPECT_FALSE(FReader.ReadJSONObject());
}

TEST_F(LineReaderTest, ReadsExactPayloads) {
  const std::string image(200000, '\xFF');
  Send(R"({"action":"slideImage","size":5})"
       "\nABCDE" +
       Line("next"));
  EXPECT_EQ(Action(FReader.ReadJSONObject()), "slideImage");
  auto payload = FReader.ReadPayload(5);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->Position(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(std::as_const(*payload).Memory()),
                        size_t(payload->Size())),
            "ABCDE");
  EXPECT_EQ(Action(FReader.ReadJSONObject()), "next");

  // A payload larger than what one read brings, partly behind its line.
  std::thread writer([&] { Send(Line("big") + image + Line("after")); });
  // The writer may start late on a loaded machine: a read that times out reads nothing.
  std::optional<TvxJSONValue> big;
  for (int attempt = 0; attempt < 300 && !big; ++attempt) big = FReader.ReadJSONObject();
  EXPECT_EQ(Action(big), "big");
  payload = FReader.ReadPayload(int32_t(image.size()));
  writer.join();
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->Size(), int64_t(image.size()));
  EXPECT_EQ(Action(FReader.ReadJSONObject()), "after");

  payload = FReader.ReadPayload(0);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->Size(), 0);
}

TEST_F(LineReaderTest, RefusesImpossiblePayloadSizes) {
  // A negative size reads nothing: the next line is still in place.
  Send(Line("next"));
  EXPECT_FALSE(FReader.ReadPayload(-1));
  EXPECT_EQ(Action(FReader.ReadJSONObject()), "next");
  EXPECT_TRUE(LinkOpen());

  // A size beyond any real payload ends the connection rather than wait for it.
  Send(Line("unread"));
  EXPECT_FALSE(FReader.ReadPayload(kRSMaxPayloadBytes + 1));
  EXPECT_FALSE(LinkOpen());
  EXPECT_FALSE(FReader.ReadJSONObject());
}

TEST_F(LineReaderTest, PayloadCutByPeerClose) {
  Send("ABC");
  CloseServer();
  EXPECT_FALSE(FReader.ReadPayload(10));
  EXPECT_FALSE(LinkOpen());
}

TEST_F(LineReaderTest, SkipsPayloadsWithoutKeepingThem) {
  std::thread writer([&] { Send(std::string(300000, 'x') + Line("after")); });
  EXPECT_TRUE(FReader.SkipPayload(300000));
  writer.join();
  EXPECT_EQ(Action(FReader.ReadJSONObject()), "after");
}

// A wake-up ends the wait for a new line at once and leaves the link open; an abort
// ends even a begun payload at once and closes the link.
TEST_F(LineReaderTest, WakeAndAbortEndWaits) {
  std::thread waker([&] {
    std::this_thread::sleep_for(100ms);
    FSource.Wake();
  });
  // Without the wake-up this wait would outlast the test's time limit.
  EXPECT_FALSE(FReader.ReadJSONObject(kRSWaitInfinite - 1));
  waker.join();
  EXPECT_TRUE(LinkOpen());
  FSource.ClearWake();

  Send("ABC");
  std::thread aborter([&] {
    std::this_thread::sleep_for(100ms);
    FSource.Abort();
  });
  EXPECT_FALSE(FReader.ReadPayload(10));
  aborter.join();
  EXPECT_FALSE(LinkOpen());
}

// A peer that stops inside a message is dead: the read gives up after the stall limit.
TEST_F(LineReaderTest, StalledPeerEndsTheLink) {
  Send(R"({"action":"cut)");
  EXPECT_FALSE(FReader.ReadJSONObject());
  EXPECT_FALSE(LinkOpen());
}

TEST_F(RemoteMessageReaderTest, HandsOverEachMessageAndKeepsTheStreamInStep) {
  Send(R"({"action":"status","imagehash":"h1"})"
       "\n"
       R"({"action":"ScheduleData","size":12})"
       "\n" +
       EmptyRowList(7) +
       R"({"action":"LiveData","size":3})"
       "\nabc"
       // An unreadable slide still has its payload read past.
       R"({"action":"slideImage","rectype":0.5,"size":4})"
       "\nWXYZ"
       R"({"action":"slideImage","slide_rowid":"5","imagehash":"i","size":2})"
       "\nJK"
       R"({"action":"currentImageOK","imagehash":"h2"})"
       "\n"
       R"({"action":"currentImage","imagehash":"h3","size":3})"
       "\nPQR"
       R"({"nothing":1})"
       "\n"
       R"({"action":"paired"})"
       "\n");
  ReadMessages(9);
  const std::vector<std::string> expected = {
      "arrived status",       "status h1",
      "arrived ScheduleData", "schedule 7",
      "arrived LiveData",     "live unreadable",
      "arrived slideImage",   "arrived slideImage",
      "slide image 5 2",      "arrived currentImageOK",
      "current ok h2",        "arrived currentImage",
      "current h3 3",         "arrived paired",
      "other paired",
  };
  EXPECT_EQ(FSink.Calls, expected);
  EXPECT_TRUE(LinkOpen());
}

TEST_F(RemoteMessageReaderTest, SkipsARowListTooLongToKeep) {
  const int32_t size = kRSMaxRowPayloadBytes + 1;
  std::thread writer([&] {
    Send(R"({"action":"LiveData","size":)" + std::to_string(size) + "}\n" +
         std::string(size_t(size), 'x') + R"({"action":"after"})" + "\n");
  });
  ReadMessages(2);
  writer.join();
  const std::vector<std::string> expected = {"arrived LiveData", "arrived after", "other after"};
  EXPECT_EQ(FSink.Calls, expected);
  EXPECT_TRUE(LinkOpen());
}

// The bytes that follow a negative size cannot be told from the next line: the link ends.
TEST_F(RemoteMessageReaderTest, NegativePayloadSizeEndsTheLink) {
  Send(R"({"action":"currentImage","size":-1})"
       "\nabc\n");
  ReadMessages(1);
  EXPECT_EQ(FSink.Calls, std::vector<std::string>{"arrived currentImage"});
  EXPECT_FALSE(LinkOpen());
}
