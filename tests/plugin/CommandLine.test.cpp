/*
 * Follows a host's arguments through the three steps that turn them into start options.
 * ReadCommandLine joins them into one line, ParseCommandLine cuts that line into a table of
 * lower-case option names and values, and GetStartOptions takes the port, plugin id, event and
 * info from the table or returns nothing. Tables of cases drive most tests, with a trace naming
 * the case that failed. Lines written out by hand begin with a blank, as the joined ones do.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/VX.ESD.Init.h"

using vx::TvxESDInit;
using vx::TvxOptionTable;

namespace {

// A device list as a Linux host writes it: its font and two devices of one model with
// hyphens, which the option pattern cuts into pieces with equal names.
const std::string kLinuxInfo =
    R"({"application":{"font":"ui-sans-serif","language":"en","platform":"linux",)"
    R"("platformVersion":"6.1.0-18-amd64","version":"6.5.1"},"colors":{"buttonPressedBackgroundColor":"#303030FF"},)"
    R"("devicePixelRatio":2,"devices":[{"id":"sd-0123-4567","name":"Stream Deck-Mini","size":{"columns":3,"rows":2},"type":1},)"
    R"({"id":"sd-89ab-cdef","name":"Stream Deck-Mini","size":{"columns":3,"rows":2},"type":1}],)"
    R"("plugin":{"uuid":"com.ambrell.lyrabell","version":"1.0.0"}})";

// The whole table is compared with options, so a surplus entry fails a case just as a wrong value
// does.
struct ParseCase {
  const char* what;
  std::vector<std::string> arguments;
  TvxOptionTable options;
};

// In the first case the host's blank inside a value has split it in two. Joining gives
// {\a\:{\b\:\c d\}}, and with quotes for backslashes {"a":{"b":"c d"}}, so the blank between c and
// d is back.
const ParseCase kParseCases[] = {
    {"the host's example, split at blanks with backslashes kept",
     {"-port", "28196", "-pluginUUID", "0A1B2C3D", "-registerEvent", "registerPlugin", "-info",
      R"({\a\:{\b\:\c)", R"(d\}})"},
     {{"-port", "28196"},
      {"-pluginuuid", "0A1B2C3D"},
      {"-registerevent", "registerPlugin"},
      {"-info", R"({"a":{"b":"c d"}})"}}},
    {"names in any case",
     {"-PORT", "1", "-PluginUuid", "x", "-REGISTEREVENT", "r", "-Info", "{}"},
     {{"-port", "1"}, {"-pluginuuid", "x"}, {"-registerevent", "r"}, {"-info", "{}"}}},
    {"colon and equals separate like a blank; quotes around a value drop",
     {"-port:28196", "-pluginUUID=x", "-registerEvent", "\"r\"", "-info", "{}"},
     {{"-port", "28196"}, {"-pluginuuid", "x"}, {"-registerevent", "r"}, {"-info", "{}"}}},
    {"a hyphen inside a value starts a further option",
     {"-port", "1", "-pluginUUID", "AB-CD", "-registerEvent", "r", "-info", "{}"},
     {{"-port", "1"},
      {"-pluginuuid", "AB"},
      {"-cd", ""},
      {"-registerevent", "r"},
      {"-info", "{}"}}},
    {"options not named are kept and the port may be missing",
     {"-pluginUUID", "x", "-registerEvent", "r", "-info", "{}", "-extra", "7"},
     {{"-pluginuuid", "x"}, {"-registerevent", "r"}, {"-info", "{}"}, {"-extra", "7"}}},
};

// Each argument gets a blank in front, the first included, while an empty list gives an empty
// string and not a lone blank. The last argument is the three characters x, backslash, y.
TEST(CommandLine, ReadCommandLineJoinsAndTurnsBackslashesIntoQuotes) {
  const std::vector<std::string> arguments = {"-info", R"({\a\:{\b\:\c)", R"(d\}})", "x\\y"};
  EXPECT_EQ(TvxESDInit::ReadCommandLine(arguments), R"( -info {"a":{"b":"c d"}} x"y)");
  EXPECT_EQ(TvxESDInit::ReadCommandLine(std::vector<std::string>{}), "");
}

TEST(CommandLine, ParseTable) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TvxESDInit::ParseCommandLine(TvxESDInit::ReadCommandLine(c.arguments)), c.options);
  }
}

TEST(CommandLine, SameOptionTwiceRaises) {
  // The second line repeats a name in another case and with the same value, so equal values do not
  // excuse a repeat. The third shows that the rule also covers options the plugin does not name.
  const char* const lines[] = {
      " -port 1 -port 2 -pluginUUID x -registerEvent r -info {}",
      " -PORT 1 -pluginUUID x -registerEvent r -info {} -Port 1",
      " -port 1 -pluginUUID x -registerEvent r -info {} -extra 1 -EXTRA 2",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    EXPECT_THROW(TvxESDInit::ParseCommandLine(line), vx::EvxDuplicateOption);
  }
}

// Info documents as hosts write them: hyphens after blanks in device names, negative numbers
// in a pretty-printed document, fonts and ids with hyphens inside words.
const std::string kInfoDocuments[] = {
    kLinuxInfo,
    R"({"devices":[{"id":"A1","name":"Deck - Left","type":0},)"
    R"({"id":"B2","name":"Deck - Right","type":0}],"plugin":{"version":"1.0"}})",
    "{\n  \"application\": {\n    \"language\": \"en\"\n  },\n  \"colors\": {\n"
    "    \"offset\": -1,\n    \"scale\": -1\n  }\n}",
    R"({"a":"-port 1","b":"-info {}","c":[-1,-2e-3],"d":" - "})",
};

// A document cut at its hyphens would lose text or yield stray options. The last document even
// holds "-port 1" and "-info {}" inside strings, which would clash with the real options and raise
// EvxDuplicateOption.
TEST(CommandLine, AnyInfoDocumentArrivesWhole) {
  for (const std::string& info : kInfoDocuments) {
    SCOPED_TRACE(info);
    // The document last, as hosts pass it, and also between the other options.
    const std::vector<std::vector<std::string>> lines = {
        {"-port", "28196", "-pluginUUID", "5B0D27A1C3", "-registerEvent", "registerPlugin", "-info",
         info},
        {"-port", "28196", "-info", info, "-pluginUUID", "5B0D27A1C3", "-registerEvent",
         "registerPlugin"},
    };
    // With the document in the middle, its end must be found exactly, or the plugin id and event
    // after it would be swallowed.
    for (const std::vector<std::string>& arguments : lines) {
      TvxOptionTable options;
      ASSERT_NO_THROW(options =
                          TvxESDInit::ParseCommandLine(TvxESDInit::ReadCommandLine(arguments)));
      const auto start = TvxESDInit::GetStartOptions(options);
      ASSERT_TRUE(start);
      EXPECT_EQ(start->Port, 28196);
      EXPECT_EQ(start->PluginUUID, "5B0D27A1C3");
      EXPECT_EQ(start->RegisterEvent, "registerPlugin");
      EXPECT_EQ(start->Info, info);
      // Four entries mean that no piece of the document became an option of its own.
      EXPECT_EQ(options.size(), 4u);
    }
  }
}

// The object is never closed, so the ordinary hyphen rule applies to it: info keeps {"a": and -1
// becomes an option with an empty value.
TEST(CommandLine, InfoThatIsNotJSONEndsAtTheNextHyphen) {
  EXPECT_EQ(
      TvxESDInit::ParseCommandLine(" -port 1 -info {\"a\":-1 -pluginUUID x"),
      (TvxOptionTable{{"-port", "1"}, {"-info", R"({"a":)"}, {"-1", ""}, {"-pluginuuid", "x"}}));
}

// The port is compared only where ok is true; the 0 in the other rows is a filler.
struct StartCase {
  const char* line;
  bool ok;
  int32_t port;
};

// A leading plus is accepted, but 0, trailing letters and an empty value are not. 4294967297 is
// 2^32 + 1 and would wrap to 1 in 32 bits, so it must be refused and not cut down. The parser
// accepts a line without a port; the refusal comes from GetStartOptions.
const StartCase kStartCases[] = {
    {" -port 28196 -pluginUUID x -registerEvent r -info {}", true, 28196},
    {" -port +7 -pluginUUID x -registerEvent r -info {}", true, 7},
    {" -port -pluginUUID x -registerEvent r -info {}", false, 0},
    {" -port 0 -pluginUUID x -registerEvent r -info {}", false, 0},
    {" -pluginUUID x -registerEvent r -info {}", false, 0},
    {" -port 12ab -pluginUUID x -registerEvent r -info {}", false, 0},
    {" -port 4294967297 -pluginUUID x -registerEvent r -info {}", false, 0},
    {" -port 1 -pluginUUID -registerEvent r -info {}", false, 0},
    {" -port 1 -pluginUUID x -registerEvent r", false, 0},
    {" -port 1 -pluginUUID x -info {}", false, 0},
    {" -port 1 -pluginUUID x -registerEvent r -info", false, 0},
};

TEST(CommandLine, StartOptionsTable) {
  for (const StartCase& c : kStartCases) {
    SCOPED_TRACE(c.line);
    const auto start = TvxESDInit::GetStartOptions(TvxESDInit::ParseCommandLine(c.line));
    // Stops at a mismatch, so that the port is read only from a result that was expected.
    ASSERT_EQ(start.has_value(), c.ok);
    if (start) {
      EXPECT_EQ(start->Port, c.port);
    }
  }
}

}  // namespace
