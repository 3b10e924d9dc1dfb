// The client's message reader over its own TCP link, whose client end the test connects;
// the test writes as the server and records what the reader hands over.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <string>
#include <thread>
#include <vector>

#include "remote/LB.RemoteMessageReader.h"
#include "remote/LB.RemoteTCPClient.h"
#include "uses/VX.JSONUtils.h"

using namespace vx;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// One line of text per call, in order.
class TRecordingSink : public IvxRemoteMessageSink {
 public:
  // MessageArrived and the read callbacks append to the same list, so a test can check that an
  // action is announced before its parsed content is handed over.
  void MessageArrived(std::string_view Action) override {
    Calls.push_back("arrived " + std::string(Action));
  }
  void StatusRead(TvxJSONValue& Message) override {
    Calls.push_back("status " + GetJSONString(Message, "imagehash"));
  }
  void RowIDsRead(TvxRSRecordType RecType, std::unique_ptr<TvxRSClientRowItems> RowIDs) override {
    // A null list is recorded as "unreadable", which keeps a payload that failed to parse apart
    // from a valid but empty list such as "schedule 7".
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

class RemoteMessageReaderTest : public testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which the client is then given. Connect can return
  // before accept is called because the listening socket already queues the connection, so one
  // thread is enough here.
  RemoteMessageReaderTest() {
    tcp::acceptor acceptor(FContext, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    FSource.SetTarget("127.0.0.1", acceptor.local_endpoint().port());
    EXPECT_TRUE(FSource.Connect());
    acceptor.accept(FServer);
  }

  // Blocks until the bytes are all written to the socket, so a payload larger than the socket
  // buffers needs a reader running at the same time.
  void Send(std::string_view bytes) { asio::write(FServer, asio::buffer(bytes)); }

  // Reads until `count` messages were read or the reads stop bringing any.
  void ReadMessages(int count) {
    // A read that brings nothing uses up an attempt without lowering count, so a missing message
    // ends the loop after 300 calls instead of hanging the test.
    for (int attempt = 0; count > 0 && attempt < 300; ++attempt) {
      if (FReader.ReadMessage(kRSLineWaitMS)) --count;
    }
  }

  // Declaration order matters: the socket is built from the context, and the reader from the
  // source and the sink, so each must come after what it is built from and be destroyed before it.
  asio::io_context FContext;
  tcp::socket FServer{FContext};
  TvxRemoteTCPClient FSource;
  TRecordingSink FSink;
  TvxRemoteMessageReader FReader{FSource, FSink};
};

// A row-identifier payload of no presentations at `revision`.
std::string EmptyRowList(int64_t revision) {
  // The first four bytes stay zero as the count, and the revision follows with its low byte first:
  // for 7, byte 4 is 7 and the rest are zero.
  std::string bytes(12, '\0');
  for (int i = 0; i < 8; ++i) bytes[4 + i] = char(uint64_t(revision) >> (8 * i));
  return bytes;
}

}  // namespace

TEST_F(RemoteMessageReaderTest, HandsOverEachMessageAndKeepsTheStreamInStep) {
  // Payload bytes start right after the newline of their JSON line and have no terminator, so each
  // size must match exactly: 12 for the empty row list, 3 for "abc". One wrong length would make
  // the reader take payload for the next line.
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
  // The first slideImage leaves just its arrival, since its rectype is unreadable, and the line
  // without an action leaves no entry. The second slideImage shows row 5 with 2 payload bytes.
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
  EXPECT_TRUE(FSource.Connected());
}

TEST_F(RemoteMessageReaderTest, SkipsARowListTooLongToKeep) {
  const int32_t size = kRSMaxRowPayloadBytes + 1;
  // The write needs its own thread: with no one reading, it could fill the socket buffers and
  // block for good.
  std::thread writer([&] {
    Send(R"({"action":"LiveData","size":)" + std::to_string(size) + "}\n" +
         std::string(size_t(size), 'x') + R"({"action":"after"})" + "\n");
  });
  ReadMessages(2);
  writer.join();
  // The oversized list gives no "live" entry, not even "live unreadable". Reading "after" as the
  // next action shows that exactly size bytes were skipped.
  const std::vector<std::string> expected = {"arrived LiveData", "arrived after", "other after"};
  EXPECT_EQ(FSink.Calls, expected);
  EXPECT_TRUE(FSource.Connected());
}

// The bytes that follow a negative size cannot be told from the next line: the link ends.
TEST_F(RemoteMessageReaderTest, NegativePayloadSizeEndsTheLink) {
  Send(R"({"action":"currentImage","size":-1})"
       "\nabc\n");
  ReadMessages(1);
  // The action is announced before the size is judged, so the arrival is recorded although no
  // image follows.
  EXPECT_EQ(FSink.Calls, std::vector<std::string>{"arrived currentImage"});
  EXPECT_FALSE(FSource.Connected());
}
