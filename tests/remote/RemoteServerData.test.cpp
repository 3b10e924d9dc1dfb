/*
 * Checks both directions of the remote protocol's data layer: messages written as JSON lines, JSON
 * objects read into status and slide records, and binary row lists read into nested presentation
 * and slide rows. Most tests run a table of cases, pairing an input with the exact text or fields
 * expected. Parse supplies the JSON objects, and TPayload builds the binary input number by
 * number. The functions under test are called without an object, so the tests share no state and
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "remote/LB.RemoteServerData.h"

using namespace vx;
using RSD = TvxRemoteServerData;

namespace {

// Bad JSON is reported with its text, but an empty object is returned so that the calling test can
// go on; ASSERT cannot be used in a function that returns a value.
TvxJSONValue Parse(std::string_view text) {
  auto json = ParseJSONObject(text);
  EXPECT_TRUE(json) << text;
  return json ? *json : TvxJSONValue::Object();
}

// Builds a row-identifier payload the way the server writes it.
class TPayload {
 public:
  TPayload& Int32(int32_t value) { return Put(value); }
  TPayload& Int64(int64_t value) { return Put(value); }
  // The reference points into the payload, so a caller that chains on a temporary has to copy or
  // use the bytes within the same expression.
  const std::vector<uint8_t>& Bytes() const { return FBytes; }

 private:
  template <class T>
  TPayload& Put(T value) {
    // Writes the low byte first, whatever the host's byte order. Widening to 64 bits keeps the
    // sign pattern, so Int32(-5) becomes FB FF FF FF.
    for (size_t i = 0; i < sizeof(T); ++i) FBytes.push_back(uint8_t(uint64_t(value) >> (8 * i)));
    return *this;
  }
  std::vector<uint8_t> FBytes;
};

// Two presentations; the second has three slides.
TPayload TwoPresentations() {
  TPayload payload;
  // The header is a 4-byte count and an 8-byte list revision. A presentation then takes 28 bytes:
  // row ID, revision, slide count and the revision of its slide list. Its slides follow at once
  // with 16 bytes apiece, row ID and revision, which makes 12 + 28 + 28 + 48 = 116 bytes here.
  payload.Int32(2).Int64(1000);
  payload.Int64(10).Int64(11).Int32(0).Int64(12);
  payload.Int64(20).Int64(21).Int32(3).Int64(22);
  payload.Int64(201).Int64(1).Int64(202).Int64(2).Int64(203).Int64(-3);
  return payload;
}

}  // namespace

TEST(RemoteServerData, WritesMessagesAsSevenBitLines) {
  TvxRSConnectInfo connect;
  connect.UID = "U-1";
  // The three characters take 2, 3 and 4 bytes in UTF-8, yet the expected line has one question
  // mark for each, so replacement works by character and not by byte. The quotes check escaping.
  connect.DeviceName = "Desk \xC3\x84\xE2\x82\xAC\xF0\x9F\x98\x80 \"1\"";  // Ä € and an emoji
  connect.DeviceType = rsdtStreamDeck;
  connect.DevicePermissions = rsdpRemote;  // never sent

  TvxRSStatus status;
  status.LogoScreen = true;
  status.ClearScreen = true;
  status.RecType = rsrtLive;
  status.PresRowID = 9007199254740993;  // beyond what a double holds
  status.SlideRowID = -2;
  status.PresNo = 3;
  status.SlideNo = 4;
  status.ScheduleRevision = 5;
  status.LiveRevision = 6;
  status.ImageHash = "ab";
  status.Permissions = rsdpRemote;

  struct Case {
    TvxJSONValue json;
    std::string line;
  };
  // Row IDs, slide numbers and revisions are expected as quoted strings, which keeps
  // 9007199254740993 exact for a peer that parses numbers as doubles. The record type, device type
  // and permissions stay plain numbers, and a control character is written as an escape.
  const Case cases[] = {
      {RSD::CreateJSONAction("nextSlide"), R"({"action":"nextSlide"})"},
      {RSD::CreateJSONAction("gotoSlide 300"), R"({"action":"gotoSlide 300"})"},
      {RSD::CreateJSONAction("x", true), R"({"action":"x","value":true})"},
      {RSD::WriteConnectMsg(connect),
       R"({"action":"connect","uid":"U-1","device_name":"Desk ??? \"1\"","device_type":7})"},
      {RSD::WriteStatus(status),
       R"({"action":"status","logo":true,"black":false,"clear":true,"rectype":1,)"
       R"("pres_rowid":"9007199254740993","slide_rowid":"-2","pres_no":"3","slide_no":"4",)"
       R"("schedulerev":"5","liverev":"6","imagehash":"ab","permissions":1})"},
      {RSD::WriteGetSlideInfo(rsrtLive, -1, -1, -1),
       R"({"action":"getSlideInfo","rectype":1,"pres_rowid":"-1","slide_rowid":"-1","revision":"-1"})"},
      {RSD::WriteGetSlideImage(rsrtSchedule, 7, 0, 8, ""),
       R"({"action":"getSlideImage","rectype":0,"pres_rowid":"7","slide_rowid":"0","revision":"8","imagehash":""})"},
      {RSD::WriteGetCurrentImage("h\x01"), R"({"action":"getCurrentImage","imagehash":"h\u0001"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RSD::FormatLine(c.json), c.line + "\r\n");
  }

  // The session appends the request counter as a wide number.
  TvxJSONValue heartbeat = RSD::CreateJSONAction("heartbeat");
  // The smallest 64-bit value is written as a subtraction because 9223372036854775808 without its
  // sign does not fit a signed 64-bit literal.
  heartbeat.AddPair("requestrev", RSD::WideNumber(-9223372036854775807 - 1));
  EXPECT_EQ(RSD::FormatLine(heartbeat),
            "{\"action\":\"heartbeat\",\"requestrev\":\"-9223372036854775808\"}\r\n");
}

// Each command's action on the wire, with its number where it takes one, and whether it
// advances the request counter.
TEST(RemoteServerData, CommandsOnTheWire) {
  struct Case {
    TvxRSCommand command;
    uint32_t number;
    std::string line;
    bool advance;
  };
  // The number is joined to the action text after a space, and a 0 is written too. NextSlide is
  // given 9 to show that a command without a number drops it, and 4294967295 checks that the
  // number is not treated as signed.
  const Case cases[] = {
      {TvxRSCommand::PrevBuild, 0, R"({"action":"prevBuild"})", true},
      {TvxRSCommand::NextBuild, 0, R"({"action":"nextBuild"})", true},
      {TvxRSCommand::PrevSlide, 0, R"({"action":"prevSlide"})", true},
      {TvxRSCommand::NextSlide, 9, R"({"action":"nextSlide"})", true},
      {TvxRSCommand::Toggle, 0, R"({"action":"Toggle"})", false},
      {TvxRSCommand::Play, 0, R"({"action":"Play"})", false},
      {TvxRSCommand::Pause, 0, R"({"action":"Pause"})", false},
      {TvxRSCommand::GotoSlide, 300, R"({"action":"gotoSlide 300"})", false},
      {TvxRSCommand::GotoSchedule, 4294967295, R"({"action":"gotoSchedule 4294967295"})", false},
      {TvxRSCommand::GotoSchedule, 0, R"({"action":"gotoSchedule 0"})", false},
      {TvxRSCommand::PresStart, 0, R"({"action":"gotoStartPresentation"})", false},
      {TvxRSCommand::SlideStart, 0, R"({"action":"gotoStartSlide"})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RSD::FormatLine(RSD::WriteCommand(c.command, c.number)), c.line + "\r\n");
    EXPECT_EQ(RSD::CommandText(c.command).Advance, c.advance) << c.line;
  }
}

TEST(RemoteServerData, ReadStatusValueEncodings) {
  struct Case {
    const char* members;  // inside {"action":"status", ... }
    bool readable;
    int64_t presRowID;
    TvxRSRecordType recType;
    bool logo;
  };
  // A value of the wrong kind usually falls back to the default and leaves the message readable:
  // "12x", 1.0 and true all give row ID 0. A rectype or permissions number that is not a plain
  // 32-bit integer rejects the whole status, even 1e0, while the quoted "1" is just ignored. With
  // a repeated member the first one counts. For logo, 1 is true but 256 is false.
  static const Case kCases[] = {
      {R"("pres_rowid":12)", true, 12, rsrtSchedule, false},
      {R"("pres_rowid":"12")", true, 12, rsrtSchedule, false},
      {R"("pres_rowid":true)", true, 0, rsrtSchedule, false},
      {R"("pres_rowid":"12x")", true, 0, rsrtSchedule, false},
      {R"("pres_rowid":1.0)", true, 0, rsrtSchedule, false},
      {R"("pres_rowid":"-9223372036854775808")", true, std::numeric_limits<int64_t>::min(),
       rsrtSchedule, false},
      {R"("pres_rowid":"9223372036854775808")", true, 0, rsrtSchedule, false},
      {R"("pres_rowid":"12","pres_rowid":"13")", true, 12, rsrtSchedule, false},
      {R"("rectype":1)", true, 0, rsrtLive, false},
      {R"("rectype":"1")", true, 0, rsrtSchedule, false},
      {R"("rectype":1.5)", false, 0, rsrtSchedule, false},
      {R"("rectype":1e0)", false, 0, rsrtSchedule, false},
      {R"("rectype":2147483648)", false, 0, rsrtSchedule, false},
      {R"("permissions":0.5)", false, 0, rsrtSchedule, false},
      {R"("logo":1)", true, 0, rsrtSchedule, true},
      {R"("logo":"true")", true, 0, rsrtSchedule, false},
      {R"("logo":true)", true, 0, rsrtSchedule, true},
      {R"("logo":256)", true, 0, rsrtSchedule, false},
      {R"("logo":null)", true, 0, rsrtSchedule, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.members);
    const auto status =
        RSD::ReadStatus(Parse(std::string(R"({"action":"status",)") + c.members + "}"));
    // A null result is how an unreadable status shows. The assertion ends the test on a mismatch,
    // and expected nulls are skipped because they have no fields to compare.
    ASSERT_EQ(status != nullptr, c.readable);
    if (!status) continue;
    EXPECT_EQ(status->PresRowID, c.presRowID);
    EXPECT_EQ(status->RecType, c.recType);
    EXPECT_EQ(status->LogoScreen, c.logo);
  }
}

TEST(RemoteServerData, ReadStatusAllMembers) {
  const auto status = RSD::ReadStatus(Parse(
      R"({"action":"status","logo":false,"black":true,"clear":1,"rectype":1,"pres_rowid":"7",)"
      R"("slide_rowid":"8","pres_no":"2","slide_no":"4294967297","schedulerev":"11",)"
      R"("liverev":"12","imagehash":"abc","permissions":1,"requestrev":"5"})"));
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->LogoScreen);
  EXPECT_TRUE(status->BlackScreen);
  EXPECT_TRUE(status->ClearScreen);
  EXPECT_EQ(status->RecType, rsrtLive);
  EXPECT_EQ(status->PresRowID, 7);
  EXPECT_EQ(status->SlideRowID, 8);
  EXPECT_EQ(status->PresNo, 2);
  // The value is 2^32 + 1, so cutting it to 32 bits would give 1; the expected 0 shows that it is
  // dropped instead.
  EXPECT_EQ(status->SlideNo, 0);  // does not fit in 32 bits
  EXPECT_EQ(status->ScheduleRevision, 11);
  EXPECT_EQ(status->LiveRevision, 12);
  EXPECT_EQ(status->ImageHash, "abc");
  EXPECT_EQ(status->Permissions, rsdpRemote);

  // Members left out keep their defaults, so a bare status shows no changes against a newly built
  // one.
  const auto empty = RSD::ReadStatus(Parse(R"({"action":"status"})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Changes(TvxRSStatus()).Empty());
}

TEST(RemoteServerData, ReadSlideInfo) {
  // Mixes quoted and plain numbers, as both forms are accepted for row IDs. The two label colours,
  // -16777216 and 4294967295, do not fit one 32-bit type together, so they must be kept in
  // something wider.
  const auto info = RSD::ReadSlideInfo(Parse(
      R"({"action":"slideInfo","rectype":0,"pres_rowid":"7","slide_rowid":8,"title":"T\u00c4",)"
      R"("content":12.50,"revision":"9","imagehash":"h","size":100,"label_bkcolor":"-16777216",)"
      R"("label_txcolor":"4294967295","clientdatauid":"c"})"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->RecType, rsrtSchedule);
  EXPECT_EQ(info->PresRowID, 7);
  EXPECT_EQ(info->SlideRowID, 8);
  EXPECT_EQ(info->Title, "T\xC3\x84");
  EXPECT_EQ(info->Content, "12.50");  // a number reads as its text
  EXPECT_EQ(info->Revision, 9);
  EXPECT_EQ(info->ImageHash, "h");
  EXPECT_EQ(info->Size, 100);
  EXPECT_EQ(info->LabelBKColor, -16777216);
  EXPECT_EQ(info->LabelTXColor, 4294967295);
  EXPECT_EQ(info->ClientDataUID, "c");

  // The size is read apart from the rest of the slide. A size of 12.5 leaves the payload length
  // unknown, but with a bad rectype the 12 bytes are still known and can be read past to reach the
  // next message.
  const TvxJSONValue malformed = Parse(R"({"action":"slideImage","title":"x","size":12.5})");
  EXPECT_FALSE(RSD::ReadSlideInfo(malformed));
  EXPECT_EQ(RSD::ReadPayloadSize(malformed), std::nullopt);
  const TvxJSONValue badTitle = Parse(R"({"action":"slideImage","rectype":0.5,"size":12})");
  EXPECT_FALSE(RSD::ReadSlideInfo(badTitle));
  EXPECT_EQ(RSD::ReadPayloadSize(badTitle), 12);
  // A quoted size counts as 0, meaning no payload, which differs from nullopt, where the length
  // cannot be known.
  EXPECT_EQ(RSD::ReadPayloadSize(Parse(R"({"size":"12"})")), 0);
  // No byte count can be trusted from a negative size either.
  EXPECT_EQ(RSD::ReadPayloadSize(Parse(R"({"size":-1})")), std::nullopt);
  EXPECT_EQ(RSD::ReadPayloadSize(Parse(R"({"size":0})")), 0);
}

TEST(RemoteServerData, ReadDataStreamTwoPresentations) {
  TvxMemoryStream stream;
  const std::vector<uint8_t> bytes = TwoPresentations().Bytes();
  stream.Write(bytes.data(), int64_t(bytes.size()));
  const uint8_t extra[3] = {1, 2, 3};  // trailing bytes are ignored
  stream.Write(extra, 3);

  TvxRSClientRowItems rows(rsrtSchedule);
  // Writing has left the stream at its end, so without the rewind there would be nothing to read.
  ASSERT_TRUE(RSD::ReadDataStream(stream, rows));  // rewinds first
  EXPECT_EQ(rows.GetRevision(), 1000);
  ASSERT_EQ(rows.Count(), 2);
  EXPECT_EQ(rows[0].GetRowID(), 10);
  // A presentation has two revisions: 11 belongs to the row itself and 12 to its slide list, which
  // has one even when it holds no slides.
  EXPECT_EQ(rows[0].GetRowItemData()->GetRevision(), 11);
  EXPECT_EQ(rows[0].GetSlideList().Count(), 0);
  EXPECT_EQ(rows[0].GetSlideList().GetRevision(), 12);

  const TvxRSClientRowItems& slides = rows[1].GetSlideList();
  EXPECT_EQ(slides.GetRevision(), 22);
  ASSERT_EQ(slides.Count(), 3);
  const int64_t expected[3][2] = {{201, 1}, {202, 2}, {203, -3}};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(slides[i].GetRowID(), expected[i][0]);
    EXPECT_EQ(slides[i].GetRowItemData()->GetRevision(), expected[i][1]);
    // The payload gives a slide just its own row ID and revision. The presentation's row ID, 20,
    // and the record type come from the enclosing row and list.
    EXPECT_EQ(slides[i].GetPresRowID(), 20);
    EXPECT_EQ(slides[i].GetSlideRowID(), expected[i][0]);
    EXPECT_EQ(slides[i].GetRecType(), rsrtSchedule);
    // Rows fresh from a payload carry identifiers but no content, so both the info and the image
    // are still marked as needed.
    EXPECT_TRUE(slides[i].GetRowItemData()->GetNeedSlideInfo());
    EXPECT_TRUE(slides[i].GetRowItemData()->GetNeedSlideImage());
  }
}

// Truncated payloads and counts the bytes cannot hold are unreadable as a whole.
TEST(RemoteServerData, ReadDataStreamShortOrOddPayloads) {
  const std::vector<uint8_t> full = TwoPresentations().Bytes();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool complete;
    int32_t presentations;
    int32_t slidesOfSecond;  // -1: no second presentation
  };
  // The cuts follow the 116-byte layout: 4 ends after the count, 20 ends 8 bytes into the first
  // presentation, 68 ends just where the second's three slides should begin, and the last case
  // lacks one byte. Negative counts are not errors: they read as zero, so a negative slide count
  // still leaves its presentation in place. Three presentations would need 84 bytes after the
  // header, but that case supplies 28.
  const Case cases[] = {
      {"empty", {}, false, 0, -1},
      {"count only", std::vector<uint8_t>(full.begin(), full.begin() + 4), false, 0, -1},
      {"cut in the first entry", std::vector<uint8_t>(full.begin(), full.begin() + 20), false, 0,
       -1},
      {"cut before the second's slides",
       std::vector<uint8_t>(full.begin(), full.begin() + 12 + 28 + 28), false, 0, -1},
      {"cut in the last slide", std::vector<uint8_t>(full.begin(), full.end() - 1), false, 0, -1},
      {"count 0", TPayload().Int32(0).Int64(77).Bytes(), true, 0, -1},
      {"negative count", TPayload().Int32(-5).Int64(77).Int64(1).Int64(1).Bytes(), true, 0, -1},
      {"huge count, short payload", TPayload().Int32(INT32_MAX).Int64(77).Bytes(), false, 0, -1},
      // A count that the bytes cannot hold is refused before any row is built.
      {"count beyond the bytes",
       TPayload().Int32(3).Int64(77).Int64(5).Int64(6).Int32(0).Int64(8).Bytes(), false, 0, -1},
      {"slide count beyond the bytes",
       TPayload()
           .Int32(1)
           .Int64(77)
           .Int64(5)
           .Int64(6)
           .Int32(INT32_MAX)
           .Int64(8)
           .Int64(1)
           .Int64(2)
           .Bytes(),
       false, 0, -1},
      {"negative slide count",
       TPayload().Int32(1).Int64(77).Int64(5).Int64(6).Int32(-1).Int64(8).Bytes(), true, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new list for each case means that a count of 0 after a failure shows that no partly read
    // rows were left in it.
    TvxRSClientRowItems rows(rsrtLive);
    EXPECT_EQ(RSD::ReadDataStream(c.bytes, rows), c.complete);
    EXPECT_EQ(rows.Count(), c.presentations);
    if (c.slidesOfSecond >= 0 && rows.Count() > 1) {
      EXPECT_EQ(rows[1].GetSlideList().Count(), c.slidesOfSecond);
    }
  }

  // An empty list is still a valid answer, and its revision must be taken over even though there
  // are no rows.
  TvxRSClientRowItems zero(rsrtLive);
  ASSERT_TRUE(RSD::ReadDataStream(TPayload().Int32(0).Int64(77).Bytes(), zero));
  EXPECT_EQ(zero.GetRevision(), 77);
}
