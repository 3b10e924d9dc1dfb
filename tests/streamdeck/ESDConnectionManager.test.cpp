// The Stream Deck link against a simulated host (tools/deck-sim) on a real
// loopback socket; handshake failures against a bare TCP peer.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "streamdeck/ESDConnectionManager.h"
#include "streamdeck/ESDText.h"
#include "tests/support/DeckSim.h"
#include "tests/support/PollUntil.h"
#include "tests/support/StalledHost.h"
#include "uses/VX.Log.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using vx::TvxJSONValue;
using vxtest::kWaitDeadline;
using vxtest::MemberText;
using vxtest::TStalledHost;

// Collects the diagnostic log of the test process.
class TLogCapture {
 public:
  // The sink holds a pointer to this object, so a capture must stay where it was built and outlive
  // the threads that may still log. Making it first in a test, ahead of the manager, gives that
  // order.
  TLogCapture() {
    vx::SetDebugLogSink([this](std::string_view line) {
      // Lines come in from the reading thread as well as the test thread, so each append and each
      // look at FLines takes FLock.
      std::lock_guard lock(FLock);
      FLines.emplace_back(line);
      FChanged.notify_all();
    });
  }
  // Sets an empty sink and does not bring back an earlier one: after a nested capture ends, a
  // capture around it gets no further lines.
  ~TLogCapture() { vx::SetDebugLogSink({}); }

  // Hands out a copy, so a caller can index and iterate while the reading thread goes on logging.
  std::vector<std::string> Lines() const {
    std::lock_guard lock(FLock);
    return FLines;
  }

  // Matches whole lines, and searches from the first line on, so a line logged before the call
  // counts too. Returns false once kWaitDeadline passes without it.
  bool WaitFor(const std::string& line) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, kWaitDeadline, [&] {
      return std::find(FLines.begin(), FLines.end(), line) != FLines.end();
    });
  }

 private:
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FLines;
};

// The three-part line of an error on the link: "type : message - text".
bool IsLinkErrorLine(const std::string& line) {
  // With "a : b - c" the first separator is found at 1 and the search for " - " starts at 4, past
  // it. A header such as "Upgrade: websocket" fails, as it has no blank before its colon, and a
  // line with an empty type fails through colon > 0.
  const auto colon = line.find(" : ");
  return colon != std::string::npos && colon > 0 &&
         line.find(" - ", colon + 3) != std::string::npos;
}

// A copy of one callback that stays valid after the callback returns. Message and Payload hold
// JSON text written anew, not the bytes received. Aggregate initialisers rely on this member
// order, and those that leave Thread out get the id that stands for no thread.
struct TEventRecord {
  std::string Event, Context, Action, DeviceID, Message, Payload;
  std::thread::id Thread{};
};

// Bridges the reading thread, which calls DidReceiveEvent, and the test thread, which waits for or
// copies the records. It is reference counted, so the test and the manager can both hold it, and
// tests check the count to see that the manager let go.
class TRecordingDelegate : public IESDConnectionDelegate, public vx::TvxInterfacedObject {
 public:
  VX_IMPLEMENT_REFCOUNT

  // Runs first in each call, on the reading thread; may send or raise.
  std::function<void(const std::string& Event, const std::string& Context)> OnEvent;

  // Records one event after the hook has run. A missing payload arrives as a null pointer and is
  // stored as the text "null", which keeps it apart from an empty object, stored as "{}".
  void DidReceiveEvent(const std::string& Event, const std::string& Context,
                       const std::string& Action, const std::string& DeviceID,
                       const TvxJSONValue& JSONMessage, const TvxJSONValue* JSONPayload) override {
    // Runs before FLock is taken, so a hook may block while other threads call Events(). If it
    // throws, the event is not recorded, which is how ExpectLinkEndsAt can expect "before" to be
    // the last record.
    if (OnEvent) OnEvent(Event, Context);
    std::lock_guard lock(FLock);
    FEvents.push_back({Event, Context, Action, DeviceID, vx::WriteJSON(JSONMessage),
                       JSONPayload ? vx::WriteJSON(*JSONPayload) : "null",
                       std::this_thread::get_id()});
    FChanged.notify_all();
  }

  // Waits for at least count records, but returns whatever is there when the deadline passes. The
  // result can be shorter or longer than count, so callers check its size before they index.
  std::vector<TEventRecord> WaitForEvents(std::size_t count) {
    std::unique_lock lock(FLock);
    FChanged.wait_for(lock, kWaitDeadline, [&] { return FEvents.size() >= count; });
    return FEvents;
  }

  // A snapshot without waiting, for checks that something did not arrive; call it only after some
  // other signal shows that the link is done.
  std::vector<TEventRecord> Events() {
    std::lock_guard lock(FLock);
    return FEvents;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<TEventRecord> FEvents;
};

// Gives each test its own log capture, delegate, host and manager. The host and manager stay null
// until Open(), so a test can first set the delegate's hook or work without a host at all.
class ESDConnectionManagerTest : public ::testing::Test {
 protected:
  // Starts a host and opens the link to it; the registration frame is taken.
  void Open() {
    FSim = std::make_unique<vxtest::TDeckSim>(vxtest::TDeckSimOptions{.AutoReply = false});
    // The port, identifier, event name and info text all come from the simulated host, so the
    // registration is the one that host expects.
    FManager = std::make_unique<TESDConnectionManager>(
        FSim->Port(), FSim->PluginUUID(), FSim->RegisterEvent(), FSim->InfoText(), FDelegate);
    // ASSERT_TRUE returns from the enclosing function on failure, which is why this helper is void
    // and gives the host back through FSim.
    ASSERT_TRUE(FManager->Run());
    // Taking the registration frame here means that the first NextRaw() of a test yields the frame
    // of its first command.
    ASSERT_TRUE(FSim->NextMessage());
  }

  // The fallback text equals no real frame, so a missing frame fails the caller's comparison with
  // a readable message.
  std::string NextRaw() {
    const auto frame = FSim->NextMessage();
    return frame ? MemberText(*frame, "raw") : "<no frame>";
  }

  // Waits until the host saw the link close; its close code.
  int WaitForClosed() {
    // Yields -1 when no close was seen in time. Close codes are not negative, so a caller that
    // accepts any code can test for 0 or more.
    const auto closed = FSim->WaitForEvent("closed");
    return closed ? std::stoi(MemberText(*closed, "code")) : -1;
  }

  // Members are destroyed in reverse order: first the manager, which closes the link and drops its
  // delegate reference, then the host, the fixture's delegate reference and last the log, so lines
  // written during the shutdown still find their capture.
  TLogCapture FLog;
  vx::TvxRef<TRecordingDelegate> FDelegate = vx::MakeRef<TRecordingDelegate>();
  std::unique_ptr<vxtest::TDeckSim> FSim;
  std::unique_ptr<TESDConnectionManager> FManager;
};

TEST_F(ESDConnectionManagerTest, RegistersRightAfterTheHandshake) {
  Open();
  // The host reports the registration as an event apart from the frame that Open() has already
  // taken.
  const auto registered = FSim->WaitForEvent("registered");
  ASSERT_TRUE(registered);
  EXPECT_TRUE(registered->Find("ok")->AsBoolean());
  const std::string registration =
      R"({"event":"registerPlugin","uuid":")" + FSim->PluginUUID() + R"("})";
  // Compared as raw text, so the order of the members and the absence of blanks are part of what
  // is checked.
  EXPECT_EQ(MemberText(*registered, "raw"), registration);

  const auto connected = FSim->WaitForEvent("connected");
  ASSERT_TRUE(connected);
  EXPECT_EQ(MemberText(*connected, "url"), "/");
  const TvxJSONValue& headers = *connected->Find("headers");
  EXPECT_EQ(MemberText(headers, "host"), "127.0.0.1:" + std::to_string(FSim->Port()));
  EXPECT_EQ(MemberText(headers, "user-agent"), "Lyrabell.ESD.Plugin");
  EXPECT_EQ(MemberText(headers, "sec-websocket-version"), "13");
  // The plug-in offers neither a subprotocol nor an extension, so frames go uncompressed and can
  // be compared byte for byte.
  EXPECT_EQ(headers.Find("sec-websocket-protocol"), nullptr);
  EXPECT_EQ(headers.Find("sec-websocket-extensions"), nullptr);

  // The answer's lines, then registration, "Upgrade" and the success line.
  const std::vector<std::string> lines = FLog.Lines();
  // Five is the least that fits: the status line, one header and the three closing lines. The
  // iterator arithmetic below depends on it.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "HTTP/1.1 101 Switching Protocols");
  const std::vector<std::string> tail(lines.end() - 3, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{registration, "Upgrade",
                                            "Successful connection to the Stream Deck"}));
  // What lies between the status line and the last three lines is the answer's header block. Its
  // headers may come in a varying order and number, so it is searched for one header and checked
  // for the "name: value" shape.
  const std::vector<std::string> answer(lines.begin() + 1, lines.end() - 3);
  EXPECT_NE(std::find(answer.begin(), answer.end(), "Upgrade: websocket"), answer.end());
  for (const std::string& line : answer) EXPECT_NE(line.find(": "), std::string::npos) << line;
}

TEST_F(ESDConnectionManagerTest, RunFailsWhenNothingListens) {
  // A bound socket that does not listen refuses connections for sure.
  asio::io_context io;
  // Port 0 lets the system choose a free port, and the socket keeps it bound until the test ends,
  // so no other process can start listening there meanwhile.
  tcp::socket blocker(io, {asio::ip::address_v4::loopback(), 0});

  TESDConnectionManager manager(blocker.local_endpoint().port(), "UUID", "registerPlugin", "{}",
                                FDelegate);
  EXPECT_FALSE(manager.Run());
  const std::vector<std::string> lines = FLog.Lines();
  // A refused connection leaves its error line and nothing more. The "Disconnected" line belongs
  // to attempts that got as far as a TCP connection, as in the declined handshakes below.
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 looks only at the start of the string, so this is a prefix test; the
  // rest of the text depends on the system.
  EXPECT_EQ(lines[0].rfind("boost::system::system_error : ", 0), 0u) << lines[0];
  EXPECT_THROW(manager.RequestGlobalSettings(), EESDConnectionError);
}

// A TCP peer that answers the opening handshake with a fixed text.
class TFixedAnswerServer {
 public:
  // The acceptor listens as soon as it is constructed, so a client may connect before the thread
  // reaches accept(). Port 0 takes any free port, and the real one is read back here, before the
  // thread starts.
  explicit TFixedAnswerServer(std::string answer)
      : FAcceptor(FIo, {asio::ip::address_v4::loopback(), 0}),
        FPort(FAcceptor.local_endpoint().port()) {
    FThread = std::thread([this, answer = std::move(answer)] {
      boost::system::error_code error;
      tcp::socket peer(FIo);
      FAcceptor.accept(peer, error);
      if (error) return;
      std::string request;
      // Reads through the blank line that ends the request headers before answering, so the answer
      // follows a complete request.
      asio::read_until(peer, asio::dynamic_buffer(request), "\r\n\r\n", error);
      asio::write(peer, asio::buffer(answer), error);
      // Ends only the sending side, so the client sees the whole answer and then the end of the
      // stream. The loop after it reads until the client closes; closing at once with unread input
      // could reset the connection and lose the answer.
      peer.shutdown(tcp::socket::shutdown_send, error);
      char buffer[1024];
      while (!error) peer.read_some(asio::buffer(buffer), error);
    });
  }
  // Waits for the thread, which ends after one client has connected and closed again. Each server
  // therefore needs a connection attempt, and the manager must be declared after the server so
  // that it is destroyed, and its socket closed, first.
  ~TFixedAnswerServer() { FThread.join(); }
  int Port() const { return FPort; }

 private:
  // The context must be declared before the acceptor that is built on it, and the acceptor before
  // the port that is read from it.
  asio::io_context FIo;
  tcp::acceptor FAcceptor;
  int FPort;
  std::thread FThread;
};

TEST_F(ESDConnectionManagerTest, RunFailsWhenTheHandshakeIsDeclined) {
  // Three ways to decline: a status other than 101, a 101 without the Upgrade header, and a 101
  // with the headers in place but a fixed accept value. A valid accept value is derived from the
  // random key of each request, so a fixed one does not match.
  static const struct {
    const char* answer;
    const char* statusLine;
  } kCases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 200 OK"},
      {"HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Accept: AAAA\r\n\r\n",
       "HTTP/1.1 101 Switching Protocols"},
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Accept: bm90IHRoZSByaWdodCBrZXk=\r\n\r\n",
       "HTTP/1.1 101 Switching Protocols"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.answer);
    // A capture for each case makes the first line that case's own status line, whatever the
    // earlier cases logged.
    TLogCapture log;
    TFixedAnswerServer server(c.answer);
    TESDConnectionManager manager(server.Port(), "UUID", "registerPlugin", "{}", FDelegate);
    EXPECT_FALSE(manager.Run());
    const std::vector<std::string> lines = log.Lines();
    // At least the status line and three closing lines: the error, "Disconnected" and the verdict.
    // Header lines of the answer may stand between, hence the indexing from the end.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), c.statusLine);
    EXPECT_TRUE(IsLinkErrorLine(lines[lines.size() - 3])) << lines[lines.size() - 3];
    EXPECT_EQ(lines[lines.size() - 2], "Disconnected");
    EXPECT_EQ(lines.back(), "Unsuccessful connection to the Stream Deck");
    // A failed Run() leaves a manager without a link, and a command on it throws instead of being
    // dropped quietly.
    EXPECT_THROW(manager.SetTitle("t", "c", kESDSDKTarget_HardwareAndSoftware),
                 EESDConnectionError);
  }
}

TEST_F(ESDConnectionManagerTest, CommandsWriteTheirExactFrames) {
  Open();
  // Commands that belong to no single key, such as the global settings and the profile switch,
  // carry the plug-in's identifier as their context.
  const std::string uuid = FSim->PluginUUID();
  const TvxJSONValue settings = vx::ParseJSON(R"({"goto":"12","server":"studio"})");
  const TvxJSONValue servers = vx::ParseJSON(R"({"servers":[{"name":"A","port":5000}]})");
  // A null value, unlike an empty object, makes SetSettings leave the payload member out of the
  // frame.
  const TvxJSONValue null;
  // Put on both sides of a backslash below, so the one character to be escaped lies deep inside a
  // 301-character picture, far from either end.
  const std::string longPicture(150, 'A');
  using M = TESDConnectionManager;
  const struct {
    std::function<void(M&)> issue;
    std::string frame;  // empty: nothing is sent
  } kCases[] = {
      {[](M& m) { m.SetTitle("Next", "ctx1", kESDSDKTarget_HardwareAndSoftware); },
       R"({"event":"setTitle","context":"ctx1","payload":{"target":0,"title":"Next"}})"},
      {[](M& m) { m.SetTitle("", "", kESDSDKTarget_SoftwareOnly); },
       R"({"event":"setTitle","context":"","payload":{"target":2,"title":""}})"},
      {[](M& m) { m.SetTitle("a\"b\\c\n", "k", kESDSDKTarget_HardwareOnly); },
       R"({"event":"setTitle","context":"k","payload":{"target":1,"title":"a\"b\\c\n"}})"},
      {[](M& m) {
         // Bare base64 gets the data prefix of its type. An empty picture, in the next case, stays
         // empty and gets none.
         m.SetImage("iVBORw0KGgo=", "i1", kESDSDKTarget_HardwareAndSoftware, kESDSDKMimeType_png);
       },
       R"({"event":"setImage","context":"i1","payload":{"target":0,"image":"data:image/png;base64,iVBORw0KGgo="}})"},
      {[](M& m) { m.SetImage("", "i2", kESDSDKTarget_HardwareAndSoftware, kESDSDKMimeType_jpg); },
       R"({"event":"setImage","context":"i2","payload":{"target":0,"image":""}})"},
      {[](M& m) {
         // A picture that already begins with the prefix of the type passed in is sent unchanged.
         m.SetImage("data:image/png;base64,AAAA", "i3", kESDSDKTarget_HardwareAndSoftware,
                    kESDSDKMimeType_png);
       },
       R"({"event":"setImage","context":"i3","payload":{"target":0,"image":"data:image/png;base64,AAAA"}})"},
      {[](M& m) {
         // The check is made against the type passed in: with jpg, a png prefix is not recognised
         // and a second prefix goes in front of it.
         m.SetImage("data:image/png;base64,AAAA", "i4", kESDSDKTarget_HardwareAndSoftware,
                    kESDSDKMimeType_jpg);
       },
       R"({"event":"setImage","context":"i4","payload":{"target":0,"image":"data:image/jpg;base64,data:image/png;base64,AAAA"}})"},
      {[](M& m) {
         // The prefix check is case sensitive, so "DATA:" counts as bare picture text and is
         // prefixed.
         m.SetImage("DATA:image/png;base64,AAAA", "i5", kESDSDKTarget_HardwareAndSoftware,
                    kESDSDKMimeType_png);
       },
       R"({"event":"setImage","context":"i5","payload":{"target":0,"image":"data:image/png;base64,DATA:image/png;base64,AAAA"}})"},
      {[](M& m) { m.SetImage("Qk0=", "i6", kESDSDKTarget_HardwareOnly, kESDSDKMimeType_bmp); },
       R"({"event":"setImage","context":"i6","payload":{"target":1,"image":"data:image/bmp;base64,Qk0="}})"},
      {[](M& m) { m.SetImage("<svg/>", "i7", kESDSDKTarget_SoftwareOnly, kESDSDKMimeType_svg); },
       R"({"event":"setImage","context":"i7","payload":{"target":2,"image":"data:image/svg+xml;charset=utf8,<svg/>"}})"},
      {[](M& m) {
         // A type outside the enumeration, whether above its values or negative as in the next
         // case, is treated as png.
         m.SetImage("AAAA", "i8", kESDSDKTarget_HardwareAndSoftware,
                    static_cast<ESDSDKMimeTypes>(7));
       },
       R"({"event":"setImage","context":"i8","payload":{"target":0,"image":"data:image/png;base64,AAAA"}})"},
      {[](M& m) {
         m.SetImage("AAAA", "i9", kESDSDKTarget_HardwareAndSoftware,
                    static_cast<ESDSDKMimeTypes>(-1));
       },
       R"({"event":"setImage","context":"i9","payload":{"target":0,"image":"data:image/png;base64,AAAA"}})"},
      // Pictures that the writer must escape or mend, and a key whose name it must.
      {[](M& m) {
         // The quotes and the line feed inside the picture must leave as \" and \n, or the frame
         // would not be valid JSON.
         m.SetImage("<svg a=\"1\">\n</svg>", "i10", kESDSDKTarget_HardwareAndSoftware,
                    kESDSDKMimeType_svg);
       },
       R"({"event":"setImage","context":"i10","payload":{"target":0,"image":"data:image/svg+xml;charset=utf8,<svg a=\"1\">\n</svg>"}})"},
      {[](M& m) {
         // FF cannot occur in UTF-8 and becomes the replacement character EF BF BD, while the
         // valid pair C3 A9 right after it passes untouched.
         m.SetImage("<svg>\xFF\xC3\xA9</svg>", "i11", kESDSDKTarget_HardwareAndSoftware,
                    kESDSDKMimeType_svg);
       },
       "{\"event\":\"setImage\",\"context\":\"i11\",\"payload\":{\"target\":0,\"image\":"
       "\"data:image/svg+xml;charset=utf8,<svg>\xEF\xBF\xBD\xC3\xA9</svg>\"}}"},
      {[](M& m) {
         // The context goes through the same writer as the picture: its quote is escaped and its
         // stray FF replaced.
         m.SetImage("AAAA", "k\"\xFF", kESDSDKTarget_HardwareAndSoftware, kESDSDKMimeType_png);
       },
       "{\"event\":\"setImage\",\"context\":\"k\\\"\xEF\xBF\xBD\",\"payload\":{\"target\":0,"
       "\"image\":\"data:image/png;base64,AAAA\"}}"},
      {[&](M& m) {
         m.SetImage(longPicture + "\\" + longPicture, "i12", kESDSDKTarget_HardwareAndSoftware,
                    kESDSDKMimeType_png);
       },
       R"({"event":"setImage","context":"i12","payload":{"target":0,"image":"data:image/png;base64,)" +
           longPicture + R"(\\)" + longPicture + R"("}})"},
      {[](M& m) { m.SetTriggerDescription("Vorige oder nächste Folie", "", "\"x\"", "dial"); },
       R"({"event":"setTriggerDescription","context":"dial","payload":{"rotate":"Vorige oder nächste Folie","push":"","touch":"\"x\""}})"},
      {[](M& m) { m.ShowAlertForContext("ctx"); }, R"({"event":"showAlert","context":"ctx"})"},
      {[](M& m) { m.ShowOKForContext("ctx"); }, R"({"event":"showOk","context":"ctx"})"},
      {[&](M& m) { m.SetSettings(settings, "ctx"); },
       R"({"event":"setSettings","context":"ctx","payload":{"goto":"12","server":"studio"}})"},
      {[&](M& m) { m.SetSettings(null, "ctx"); }, R"({"event":"setSettings","context":"ctx"})"},
      {[](M& m) { m.SetState(1, "ctx"); },
       R"({"event":"setState","context":"ctx","payload":{"state":1}})"},
      {[](M& m) { m.SetState(-2, ""); },
       R"({"event":"setState","context":"","payload":{"state":-2}})"},
      {[&](M& m) { m.SendToPropertyInspector("com.ambrell.lyrabell.lb", "ctx", servers); },
       R"({"event":"sendToPropertyInspector","context":"ctx","action":"com.ambrell.lyrabell.lb","payload":{"servers":[{"name":"A","port":5000}]}})"},
      {[](M& m) { m.SwitchToProfile("", "Live"); }, ""},
      {[](M& m) { m.SwitchToProfile("DEV-1", ""); },
       R"({"event":"switchToProfile","context":")" + uuid + R"(","device":"DEV-1"})"},
      {[](M& m) { m.SwitchToProfile("DEV-1", "Live"); },
       R"({"event":"switchToProfile","context":")" + uuid +
           R"(","device":"DEV-1","payload":{"profile":"Live"}})"},
      {[](M& m) { m.LogMessage(""); }, ""},
      {[](M& m) { m.LogMessage("Goto key has no number"); },
       R"({"event":"logMessage","payload":{"message":"Goto key has no number"}})"},
      {[](M& m) { m.SetGlobalSettings(vx::ParseJSON(R"({"a":true})")); },
       R"({"event":"setGlobalSettings","context":")" + uuid + R"(","payload":{"a":true}})"},
      {[](M& m) { m.RequestSettings("ctx"); }, R"({"event":"getSettings","context":"ctx"})"},
      {[](M& m) { m.RequestGlobalSettings(); },
       R"({"event":"getGlobalSettings","context":")" + uuid + R"("})"},
  };
  // Each picture on a key of its own: a key's unsent picture would give way to its next.
  for (const auto& c : kCases) c.issue(*FManager);
  // Frames arrive in the order issued, so a command that sends nothing shows
  // as the next command's frame coming next.
  for (const auto& c : kCases) {
    // A case with an empty frame takes nothing from the host. Had its command sent something, the
    // next case would read that frame and fail.
    if (!c.frame.empty()) {
      EXPECT_EQ(NextRaw(), c.frame);
    }
  }
  // Title text leaves as UTF-8.
  FManager->SetTitle("Süß ♪ 日本", "k", kESDSDKTarget_HardwareAndSoftware);
  // Reads the title from the parsed message, so the check concerns the characters that arrive and
  // not how the writer spells them.
  const auto frame = FSim->NextMessage();
  ASSERT_TRUE(frame);
  EXPECT_EQ(MemberText(*frame->Find("message")->Find("payload"), "title"), "Süß ♪ 日本");
}

// A picture frame is what the JSON writer makes of the whole message, whichever byte a
// picture holds where: the bytes that need escaping or mending, and their neighbours that do not.
TEST_F(ESDConnectionManagerTest, PictureFramesMatchTheWriterForEveryByteAndPlace) {
  Open();
  // A brace list instead of a literal, because the NUL would end a literal. Next to the bytes that
  // need escaping stand harmless neighbours such as the blank and '~'; 80 is a continuation byte
  // without a lead, C3 a lead without its continuation.
  const std::string bytes = {'\0', '\x1F', ' ', '"', '\\', '~', '\x7F', '\x80', '\xC3', '\xFF'};
  std::vector<std::string> expected;
  int key = 0;
  for (const char byte : bytes) {
    // Ten bytes in 18 places give 180 frames. At place 0 the byte follows the comma of the data
    // prefix, and at place 17 it stands before the closing quote, so a lone C3 is also tried
    // against the end of the string.
    for (std::size_t place = 0; place < 18; ++place) {
      std::string picture(18, 'Q');
      picture[place] = byte;
      // Contexts run from p0 to p179 without repeats, so no picture can replace one that is still
      // waiting and every frame is sent.
      const std::string context = "p" + std::to_string(key++);
      FManager->SetImage(picture, context, kESDSDKTarget_HardwareAndSoftware, kESDSDKMimeType_png);
      // Builds the reference the plain way: the whole message goes through the JSON writer first
      // and is mended to valid UTF-8 afterwards. SetImage must give the same bytes, however it
      // assembles its frame.
      expected.push_back(vx::ValidUTF8(vx::WriteJSON(
          TvxJSONValue::Object()
              .AddPair("event", "setImage")
              .AddPair("context", context)
              .AddPair("payload", TvxJSONValue::Object()
                                      .AddPair("target", 0)
                                      .AddPair("image", "data:image/png;base64," + picture)))));
    }
  }
  // ASSERT stops at the first mismatch, since one missing or extra frame would shift all later
  // comparisons.
  for (const std::string& frame : expected) ASSERT_EQ(NextRaw(), frame);
}

TEST_F(ESDConnectionManagerTest, FramesOfManyThreadsStayWhole) {
  Open();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 25;
  // Frames of 16 KiB each give four concurrent senders ample chance to mix their bytes if writes
  // were not kept apart.
  const std::string filler(16 * 1024, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Contexts such as "2:7" name the thread and its step. As no two are alike, no waiting
        // title is replaced, and all 100 frames must arrive.
        FManager->SetTitle(filler, std::to_string(t) + ":" + std::to_string(i),
                           kESDSDKTarget_HardwareAndSoftware);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Holds the step expected next from each thread. Frames of different threads may interleave in
  // any way, but within one thread the steps must run 0, 1, 2 and so on.
  std::vector<int> next(kThreads, 0);
  for (int n = 0; n < kThreads * kPerThread; ++n) {
    const auto frame = FSim->NextMessage();
    ASSERT_TRUE(frame);
    const TvxJSONValue* message = frame->Find("message");
    // The raw text is cut to 200 characters so that a failure does not print a whole 16 KiB frame.
    ASSERT_TRUE(message && message->IsObject()) << MemberText(*frame, "raw").substr(0, 200);
    ASSERT_EQ(MemberText(*message->Find("payload"), "title"), filler);
    const std::string context = MemberText(*message, "context");
    // From "2:7" the part before the colon gives thread 2, and next[2] must then be 7.
    const int t = std::stoi(context.substr(0, context.find(':')));
    // Each thread's frames keep their order.
    EXPECT_EQ(context, std::to_string(t) + ":" + std::to_string(next[t]++));
  }
}

TEST_F(ESDConnectionManagerTest, PingIsAnsweredWithItsPayload) {
  Open();
  ASSERT_TRUE(FSim->Ping("heartbeat-7"));
  const auto pong = FSim->WaitForEvent("pong");
  ASSERT_TRUE(pong);
  EXPECT_EQ(MemberText(*pong, "data"), "heartbeat-7");
  // The log line is written on the plug-in's side and may come later than the pong seen by the
  // host, so it is waited for.
  EXPECT_TRUE(FLog.WaitFor("heartbeat-7"));
  // The link carries on.
  FManager->RequestSettings("after-ping");
  EXPECT_EQ(NextRaw(), R"({"event":"getSettings","context":"after-ping"})");
}

TEST_F(ESDConnectionManagerTest, EveryInboundMessageReachesTheDelegateInOrder) {
  Open();
  // Members that are not strings follow fixed rules: a number gives its text, while true, null, an
  // object or an array gives an empty string, as a missing member does. Of two members with the
  // same name the first counts, and names are case sensitive, so "Context" is not taken for
  // "context".
  const struct {
    std::string text;
    TEventRecord expected;  // Message is not compared
  } kCases[] = {
      {R"({"action":"com.ambrell.lyrabell.nextslide","event":"keyDown","context":"C1","device":"D-1","payload":{"settings":{},"coordinates":{"column":1,"row":0},"state":0,"isInMultiAction":false}})",
       {"keyDown", "C1", "com.ambrell.lyrabell.nextslide", "D-1", "",
        R"({"settings":{},"coordinates":{"column":1,"row":0},"state":0,"isInMultiAction":false})"}},
      {R"({"event":"deviceDidConnect","device":"D-2","deviceInfo":{"name":"Deck","type":0}})",
       {"deviceDidConnect", "", "", "D-2", "", "null"}},
      {R"({"event":5,"context":-7,"action":"KeyDown"})", {"5", "-7", "KeyDown", "", "", "null"}},
      {R"({"event":true,"context":null,"action":{},"device":[1]})", {"", "", "", "", "", "null"}},
      {R"({"event":"a","event":"b","Context":"x","payload":{}})", {"a", "", "", "", "", "{}"}},
      {R"({})", {"", "", "", "", "", "null"}},
  };
  for (const auto& c : kCases) ASSERT_TRUE(FSim->SendRaw(c.text));
  const std::vector<TEventRecord> events = FDelegate->WaitForEvents(std::size(kCases));
  // Also fails when there are too many records, and guards the indexing of kCases below.
  ASSERT_EQ(events.size(), std::size(kCases));
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(kCases[i].text);
    const TEventRecord& got = events[i];
    const TEventRecord& want = kCases[i].expected;
    EXPECT_EQ(got.Event, want.Event);
    EXPECT_EQ(got.Context, want.Context);
    EXPECT_EQ(got.Action, want.Action);
    EXPECT_EQ(got.DeviceID, want.DeviceID);
    EXPECT_EQ(got.Payload, want.Payload);
    // The recorded text was written anew by the delegate, so both sides are parsed and compared as
    // values.
    EXPECT_EQ(vx::ParseJSON(got.Message), vx::ParseJSON(kCases[i].text));
    // One reading thread delivers everything.
    EXPECT_EQ(got.Thread, events[0].Thread);
    EXPECT_NE(got.Thread, std::this_thread::get_id());
  }
  // Each message's text is logged after it was handled.
  ASSERT_TRUE(FLog.WaitFor(kCases[std::size(kCases) - 1].text));
  const std::vector<std::string> lines = FLog.Lines();
  std::vector<std::string> logged;
  // Looks each text up instead of relying on positions, because the handshake lines stand in the
  // same log.
  for (const auto& c : kCases) {
    if (std::find(lines.begin(), lines.end(), c.text) != lines.end()) logged.push_back(c.text);
  }
  EXPECT_EQ(logged.size(), std::size(kCases));
}

TEST_F(ESDConnectionManagerTest, NumbersKeepTheirTextInMembers) {
  Open();
  // Converting to a number and back would turn 1.50 into 1.5 and 2e3 into 2000; the members must
  // keep the spelling they were sent with.
  ASSERT_TRUE(FSim->SendRaw(R"({"event":"keyUp","context":1.50,"device":2e3})"));
  const auto events = FDelegate->WaitForEvents(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Context, "1.50");
  EXPECT_EQ(events[0].DeviceID, "2e3");
}

// Sends `bad` between two good events; the link must end at `bad`, with one
// error line before "Disconnected", and the process carries on.
void ExpectLinkEndsAt(const std::string& bad,
                      vx::TvxRef<TRecordingDelegate> delegate = vx::MakeRef<TRecordingDelegate>()) {
  // Declared first so that it is destroyed last, after the manager and the host have finished.
  TLogCapture log;
  vxtest::TDeckSim sim({.AutoReply = false});
  TESDConnectionManager manager(sim.Port(), sim.PluginUUID(), sim.RegisterEvent(), sim.InfoText(),
                                delegate);
  ASSERT_TRUE(manager.Run());
  const std::string before = R"({"event":"before"})";
  ASSERT_TRUE(sim.SendRaw(before));
  // Goes out right behind a good event, so the link is known to work up to this very message.
  sim.SendRaw(bad);
  sim.SendRaw(R"({"event":"after"})");  // may find the link closed already

  const auto closed = sim.WaitForEvent("closed");
  ASSERT_TRUE(closed);
  // 1006 is the code reported for a connection that ended without a close frame; any other code
  // shows that the plug-in closed the link by the protocol.
  EXPECT_NE(MemberText(*closed, "code"), "1006") << "no close frame from the plug-in";
  // The host can see the close before the plug-in has written its last line, so the log is read
  // only after this one has appeared.
  ASSERT_TRUE(log.WaitFor("Disconnected"));

  const std::vector<TEventRecord> events = delegate->Events();
  ASSERT_GE(events.size(), 1u);
  // Neither the bad message nor "after" may leave a record. A delegate that throws does so in its
  // hook, before recording, so this holds for that case as well.
  EXPECT_EQ(events.back().Event, "before");
  const std::vector<std::string> lines = log.Lines();
  const auto at = std::find(lines.begin(), lines.end(), before);
  ASSERT_NE(at, lines.end());
  // The text of "before" is logged once it was handled, and only two lines may follow it. So the
  // bad message's own text is not logged, and at[1] and at[2] below stay in range.
  ASSERT_EQ(lines.end() - at, 3) << "one error line, then Disconnected";
  EXPECT_TRUE(IsLinkErrorLine(at[1])) << at[1];
  EXPECT_EQ(at[2], "Disconnected");
  EXPECT_THROW(manager.RequestSettings("ctx"), EESDConnectionError);
}

TEST(ESDConnectionManagerErrors, TextThatIsNotAnObjectEndsTheLink) {
  // Covers broken JSON, valid JSON that is not an object, an object cut short, and a payload that
  // is present but not an object. An explicit null payload ends the link, whereas a message
  // without a payload is delivered.
  for (const char* bad :
       {"not json", "[1,2,3]", "\"text\"", "{\"event\":\"x\"",
        R"({"event":"keyDown","payload":[1]})", R"({"event":"keyDown","payload":"x"})",
        R"({"event":"keyDown","payload":null})"}) {
    SCOPED_TRACE(bad);
    ExpectLinkEndsAt(bad);
  }
}

TEST(ESDConnectionManagerErrors, AnErrorOutOfTheDelegateEndsTheLink) {
  auto delegate = vx::MakeRef<TRecordingDelegate>();
  delegate->OnEvent = [](const std::string& Event, const std::string&) {
    // Throws only for the one event, so "before" is recorded and the link is seen to work first.
    if (Event == "explode") throw std::runtime_error("boom");
  };
  ExpectLinkEndsAt(R"({"event":"explode"})", delegate);
}

TEST_F(ESDConnectionManagerTest, CloseFrameOfTheHostIsAnswered) {
  Open();
  ASSERT_TRUE(FSim->Close(1000, "bye"));
  EXPECT_EQ(WaitForClosed(), 1000);  // the code of the plug-in's answer
  ASSERT_TRUE(FLog.WaitFor("Disconnected"));
  // An orderly close by the host is no error: "Disconnected" appears without an error line before
  // it.
  for (const std::string& line : FLog.Lines()) EXPECT_FALSE(IsLinkErrorLine(line)) << line;
  // After the host's close, commands throw just as they do on a link that failed.
  EXPECT_THROW(FManager->SetState(0, "ctx"), EESDConnectionError);
}

TEST_F(ESDConnectionManagerTest, DroppedConnectionEndsTheLink) {
  Open();
  // Cuts the connection without a close frame, so here an error line comes before "Disconnected",
  // unlike after an orderly close.
  ASSERT_TRUE(FSim->Terminate());
  ASSERT_TRUE(FLog.WaitFor("Disconnected"));
  const std::vector<std::string> lines = FLog.Lines();
  EXPECT_TRUE(IsLinkErrorLine(lines[lines.size() - 2])) << lines[lines.size() - 2];
  EXPECT_THROW(FManager->LogMessage("late"), EESDConnectionError);
}

TEST_F(ESDConnectionManagerTest, TheDelegateCommandsThroughTheCurrentManager) {
  // Set before Open(), because the reading thread calls the hook and must not meet it half
  // assigned.
  FDelegate->OnEvent = [](const std::string& Event, const std::string& Context) {
    if (Event != "keyDown") return;
    // The delegate is given no manager; it finds the current one through this handle, which tests
    // false when there is none. SetTitle is then called on the reading thread, inside the
    // callback, so sending must not depend on that callback returning first.
    TESDCurrentConnectionManager manager;
    if (manager) manager->SetTitle("pressed", Context, kESDSDKTarget_HardwareAndSoftware);
  };
  Open();
  ASSERT_TRUE(FSim->SendRaw(R"({"event":"keyDown","context":"K7"})"));
  EXPECT_EQ(NextRaw(),
            R"({"event":"setTitle","context":"K7","payload":{"target":0,"title":"pressed"}})");
}

TEST_F(ESDConnectionManagerTest, CurrentManagerIsTheLatestUntilReleased) {
  // The fixture makes no manager until Open(), so none is current yet.
  EXPECT_FALSE(TESDCurrentConnectionManager());
  auto manager =
      std::make_unique<TESDConnectionManager>(1, "UUID", "registerPlugin", "{}", FDelegate);
  // Construction alone makes the manager current; Run() is not called, so port 1 is never
  // contacted.
  EXPECT_EQ(TESDCurrentConnectionManager().get(), manager.get());
  // Not run yet: commands have no link.
  EXPECT_THROW(manager->RequestGlobalSettings(), EESDConnectionError);
  manager.reset();
  EXPECT_FALSE(TESDCurrentConnectionManager());
  // Only the fixture's own reference is left, so the manager released its one on destruction.
  EXPECT_EQ(FDelegate->RefCount(), 1);
}

TEST_F(ESDConnectionManagerTest, ReleasingTheManagerClosesTheLink) {
  Open();
  // One reference is the fixture's and the other the manager's.
  EXPECT_EQ(FDelegate->RefCount(), 2);
  FManager.reset();
  // Any close code will do here; only the -1 for a close that was never seen fails.
  EXPECT_GE(WaitForClosed(), 0);
  EXPECT_TRUE(FLog.WaitFor("Disconnected"));
  EXPECT_EQ(FDelegate->RefCount(), 1);
}

// Text from the network may carry any bytes; what reaches the host is UTF-8, which a host
// that checks it (as this one does) would otherwise answer by closing the link.
TEST_F(ESDConnectionManagerTest, InvalidUTF8NeverReachesTheHost) {
  Open();
  // Three faulty spots: FF and FE, which cannot occur in UTF-8, and a C3 at the very end without
  // its second byte. Each becomes one EF BF BD, three replacements in all, with the text around
  // them unchanged.
  const std::string bad = "bad\xFF\xFE name \xC3";
  const std::string replaced = "bad\xEF\xBF\xBD\xEF\xBF\xBD name \xEF\xBF\xBD";
  FManager->SetTitle(bad, "k", kESDSDKTarget_HardwareAndSoftware);
  // The faulty text serves as both the name and the value of a payload member, so names must be
  // mended as well.
  FManager->SendToPropertyInspector(
      "com.ambrell.lyrabell.lb", "k",
      vx::ParseJSON(R"({"servers":[]})").AddPair(bad, TvxJSONValue(bad)));
  FManager->LogMessage(bad);
  EXPECT_EQ(NextRaw(), R"({"event":"setTitle","context":"k","payload":{"target":0,"title":")" +
                           replaced + R"("}})");
  EXPECT_EQ(NextRaw(), R"({"event":"sendToPropertyInspector","context":"k","action":)"
                       R"("com.ambrell.lyrabell.lb","payload":{"servers":[],")" +
                           replaced + R"(":")" + replaced + R"("}})");
  EXPECT_EQ(NextRaw(), R"({"event":"logMessage","payload":{"message":")" + replaced + R"("}})");
  // A host that had met invalid UTF-8 would have closed the link by now, so this frame shows that
  // it did not.
  FManager->RequestSettings("still-open");
  EXPECT_EQ(NextRaw(), R"({"event":"getSettings","context":"still-open"})");
}

// However the open link ends, the manager says so once; its own release and a link that
// never opened are not such an end.
TEST(ESDConnectionManagerLinkEnd, EveryEndOfAnOpenLinkIsReportedOnce) {
  const struct {
    const char* what;
    std::function<void(vxtest::TDeckSim&)> end;
  } kCases[] = {
      {"the host closes", [](vxtest::TDeckSim& sim) { ASSERT_TRUE(sim.Close(1001, "restart")); }},
      {"the host vanishes", [](vxtest::TDeckSim& sim) { ASSERT_TRUE(sim.Terminate()); }},
      {"a bad frame", [](vxtest::TDeckSim& sim) { ASSERT_TRUE(sim.SendRaw("[not an object]")); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TLogCapture log;
    vxtest::TDeckSim sim({.AutoReply = false});
    // Raised from the manager's callback while the test thread reads it, hence atomic. It is
    // declared before the manager so that it outlives any call.
    std::atomic<int> ended{0};
    TESDConnectionManager manager(sim.Port(), sim.PluginUUID(), sim.RegisterEvent(), sim.InfoText(),
                                  vx::MakeRef<TRecordingDelegate>());
    // Set before Run(), so that an end right after the handshake cannot slip past unreported.
    manager.SetOnLinkEnded([&ended] { ++ended; });
    ASSERT_TRUE(manager.Run());
    EXPECT_EQ(ended, 0);
    c.end(sim);
    // Waits for the first report only. The exact count is checked after "Disconnected" is logged,
    // when a second report would have had time to show.
    EXPECT_TRUE(vxtest::PollUntil([&] { return ended > 0; }));
    EXPECT_TRUE(log.WaitFor("Disconnected"));
    EXPECT_EQ(ended, 1);
  }

  // Counts over both blocks below and is read after each manager is gone, so a report during
  // destruction would be seen too.
  std::atomic<int> ended{0};
  {
    vxtest::TDeckSim sim({.AutoReply = false});
    TESDConnectionManager manager(sim.Port(), sim.PluginUUID(), sim.RegisterEvent(), sim.InfoText(),
                                  vx::MakeRef<TRecordingDelegate>());
    manager.SetOnLinkEnded([&ended] { ++ended; });
    // The block ends with the link open. The manager is declared after the host and so is
    // destroyed first, which makes this its own release and not an end caused by the host.
    ASSERT_TRUE(manager.Run());
  }
  {
    // The handshake is declined, so the link never opens and its failure shows only in the result
    // of Run().
    TFixedAnswerServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    TESDConnectionManager manager(server.Port(), "UUID", "registerPlugin", "{}",
                                  vx::MakeRef<TRecordingDelegate>());
    manager.SetOnLinkEnded([&ended] { ++ended; });
    EXPECT_FALSE(manager.Run());
  }
  EXPECT_EQ(ended, 0);
}

// A host that sends a burst of events and then ends the link, all at once, while the
// plug-in is still busy with the first of them.
TEST(ESDConnectionManagerLinkEnd, EventsQueuedBeforeTheEndAreNotHandled) {
  namespace beast = boost::beast;
  constexpr int kFrames = 300;
  const struct {
    const char* what;
    bool closeFrame;
  } kCases[] = {{"close frame, then the connection ends", true},
                {"the connection ends without a close frame", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    // This lock and condition guard the two flags below, by which the host thread and the
    // plug-in's reading thread take turns.
    std::mutex lock;
    std::condition_variable changed;
    bool handling = false;  // the plug-in is in its first event
    bool sent = false;      // the host has sent the rest and ended the link
    std::thread host([&] {
      boost::system::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      beast::websocket::stream<tcp::socket> stream(std::move(socket));
      if (!ec) stream.accept(ec);
      beast::flat_buffer registration;
      // Takes the registration frame, so that it is out of the way before the events go out.
      if (!ec) stream.read(registration, ec);
      stream.text(true);
      for (int i = 0; i < kFrames && !ec; ++i) {
        stream.write(
            asio::buffer(R"({"event":"dialRotate","context":"D)" + std::to_string(i) + R"("})"),
            ec);
        // After the first frame the host waits until the plug-in is inside its handler. The other
        // 299 frames are then written while the reading thread is held there, so they pile up
        // unhandled.
        if (i == 0) {
          std::unique_lock guard(lock);
          changed.wait_for(guard, kWaitDeadline, [&] { return handling; });
        }
      }
      // An unmasked close frame with code 1000, written past the stream's own close.
      static const char kClose[] = {char(0x88), char(0x02), char(0x03), char(0xE8)};
      if (!ec && c.closeFrame) asio::write(stream.next_layer(), asio::buffer(kClose), ec);
      // Ends the sending side, so the plug-in meets the end of the stream right behind the last
      // frame, with or without a close frame.
      stream.next_layer().shutdown(tcp::socket::shutdown_send, ec);
      {
        // Set under the lock, so the handler cannot miss the change between testing the flag and
        // going to sleep. It is set after a write error too, which keeps the handler from waiting
        // out its deadline.
        std::lock_guard guard(lock);
        sent = true;
      }
      changed.notify_all();
      // Drain what the plug-in still writes until it closes.
      char sink[4096];
      while (!ec) stream.next_layer().read_some(asio::buffer(sink), ec);
    });

    auto delegate = vx::MakeRef<TRecordingDelegate>();
    // The first event reports itself and then holds the reading thread until the host has sent
    // everything. For a later event the flag is already set, so the hook returns at once.
    delegate->OnEvent = [&](const std::string&, const std::string&) {
      std::unique_lock guard(lock);
      handling = true;
      changed.notify_all();
      changed.wait_for(guard, kWaitDeadline, [&] { return sent; });
    };
    std::atomic<int> ended{0};
    std::atomic<std::size_t> handledAtEnd{0};
    {
      // The inner block destroys the manager before host.join(): the host thread reads until the
      // plug-in closes, so joining first could wait on a link that is still open.
      TESDConnectionManager manager(acceptor.local_endpoint().port(), "UUID", "registerPlugin",
                                    "{}", delegate);
      manager.SetOnLinkEnded([&] {
        // Stored before the counter is raised, so a test thread that sees ended above 0 also sees
        // the final count.
        handledAtEnd = delegate->Events().size();
        ++ended;
      });
      ASSERT_TRUE(manager.Run());
      EXPECT_TRUE(vxtest::PollUntil([&] { return ended > 0; }));
    }
    host.join();
    // The first event was being handled when the rest and the end arrived; reading them
    // all meets the end before the next one is handled.
    const std::size_t handled = delegate->Events().size();
    EXPECT_GE(handled, 1u);
    // The bound is 30 of 300 frames, which tells stopping at the end from working through the
    // queue, without demanding that exactly one was handled.
    EXPECT_LT(handled, std::size_t(kFrames / 10));
    // An equal count shows that no event was handled after the end had been reported.
    EXPECT_EQ(handled, handledAtEnd.load());
  }
}

// The frame expected for a png picture. The context and the picture are pasted in as they are, so
// pass only text that needs no JSON escaping.
std::string ImageFrame(const std::string& context, int target, const std::string& picture) {
  return R"({"event":"setImage","context":")" + context + R"(","payload":{"target":)" +
         std::to_string(target) + R"(,"image":"data:image/png;base64,)" + picture + R"("}})";
}

// The title counterpart of ImageFrame, fixed to target 0 and likewise without escaping.
std::string TitleFrame(const std::string& context, const std::string& title) {
  return R"({"event":"setTitle","context":")" + context + R"(","payload":{"target":0,"title":")" +
         title + R"("}})";
}

// Many refreshes while the host is busy cost one picture and one title per key: the newest,
// sent where the key's first unsent one waited. Other frames keep their order.
TEST(ESDConnectionManagerOutbox, AWaitingPictureOrTitleIsReplacedWhereItWaits) {
  TStalledHost host;
  TESDConnectionManager manager(host.Port(), "UUID", "registerPlugin", "{}",
                                vx::MakeRef<TRecordingDelegate>());
  ASSERT_TRUE(manager.Run());
  // More than the sockets hold: everything after it waits in the outbox.
  const std::string blocker(6 * 1024 * 1024, 'b');
  manager.LogMessage(blocker);
  // Three rounds for three keys issue 18 pictures and titles, of which six frames remain. K1's
  // picture takes its place in round 0 as P0, becomes P1 and then P2 there, and leaves as P2 ahead
  // of R0, which was queued after round 0.
  for (int round = 0; round < 3; ++round) {
    for (const char* key : {"K1", "K2", "K3"}) {
      manager.SetImage("P" + std::to_string(round), key, kESDSDKTarget_HardwareAndSoftware,
                       kESDSDKMimeType_png);
      manager.SetTitle("T" + std::to_string(round), key, kESDSDKTarget_HardwareAndSoftware);
    }
    // These requests are not merged: R0, R1 and R2 all go out, in the order issued.
    manager.RequestSettings("R" + std::to_string(round));
  }
  // Another target is another picture.
  manager.SetImage("S", "K1", kESDSDKTarget_SoftwareOnly, kESDSDKMimeType_png);
  // Only now does the host start to read, so everything above was queued behind the blocker.
  host.Resume();

  // Twelve frames: the registration, the blocker, six for the keys, three requests and the picture
  // for the other target. That last one has K1's context but target 2, so it replaces nothing and
  // stays at the end.
  const std::vector<std::string> expected = {
      R"({"event":"registerPlugin","uuid":"UUID"})",
      R"({"event":"logMessage","payload":{"message":")" + blocker + R"("}})",
      ImageFrame("K1", 0, "P2"),
      TitleFrame("K1", "T2"),
      ImageFrame("K2", 0, "P2"),
      TitleFrame("K2", "T2"),
      ImageFrame("K3", 0, "P2"),
      TitleFrame("K3", "T2"),
      R"({"event":"getSettings","context":"R0"})",
      R"({"event":"getSettings","context":"R1"})",
      R"({"event":"getSettings","context":"R2"})",
      ImageFrame("K1", 2, "S"),
  };
  // Comparing whole vectors checks the order and the number of frames along with their text.
  EXPECT_EQ(host.WaitForFrames(expected.size()), expected);

  // Once sent, a key's next picture is a frame of its own.
  manager.SetImage("P3", "K1", kESDSDKTarget_HardwareAndSoftware, kESDSDKMimeType_png);
  const std::vector<std::string> frames = host.WaitForFrames(expected.size() + 1);
  ASSERT_EQ(frames.size(), expected.size() + 1);
  EXPECT_EQ(frames.back(), ImageFrame("K1", 0, "P3"));
}

TEST(ESDConnectionManagerOutbox, AHostThatStopsReadingEndsTheLink) {
  TStalledHost host;
  TLogCapture log;
  std::atomic<int> ended{0};
  TESDConnectionManager manager(host.Port(), "UUID", "registerPlugin", "{}",
                                vx::MakeRef<TRecordingDelegate>());
  manager.SetOnLinkEnded([&ended] { ++ended; });
  ASSERT_TRUE(manager.Run());

  // Log messages are not merged, so each 256 KiB chunk adds to what is waiting while the host does
  // not read.
  const std::string chunk(256 * 1024, 'c');
  std::size_t accepted = 0;
  bool refused = false;
  // The cap of 200 chunks, 50 MiB in all, keeps the loop from running on if nothing is ever
  // refused.
  for (int i = 0; i < 200 && !refused; ++i) {
    try {
      manager.LogMessage(chunk);
      // Skipped when LogMessage throws, so only chunks that were taken are counted and the refused
      // one is added separately in the lower bound.
      accepted += chunk.size();
    } catch (const EESDConnectionError&) {
      refused = true;
    }
  }
  ASSERT_TRUE(refused);
  // The bound, plus what the sockets took.
  EXPECT_GE(accepted + chunk.size(), kESDOutboxLimit);
  // What left the outbox for the socket buffers does not count against the bound, so up to 8 MiB
  // more may have been accepted.
  EXPECT_LE(accepted, kESDOutboxLimit + 8 * 1024 * 1024);

  EXPECT_TRUE(log.WaitFor("Disconnected"));
  // The report may come after the "Disconnected" line, so it is polled for and not read just once.
  EXPECT_TRUE(vxtest::PollUntil([&] { return ended == 1; }));
  const std::vector<std::string> lines = log.Lines();
  // Finds the error line by content: it must have the three-part shape and name the limit in
  // decimal digits. Its position in the log is left open.
  const auto bound = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return IsLinkErrorLine(line) && line.find(std::to_string(kESDOutboxLimit)) != std::string::npos;
  });
  EXPECT_NE(bound, lines.end());
  EXPECT_THROW(manager.RequestSettings("late"), EESDConnectionError);
  // Lets the host read again, so that it can get through what is still buffered and see that the
  // connection has ended.
  host.Resume();
  EXPECT_TRUE(host.WaitForEnd());
}

}  // namespace
