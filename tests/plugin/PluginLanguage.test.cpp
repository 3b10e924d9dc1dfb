// The real executable started in the user's language by the simulated host's "-info"
// document: what it shows is in that language, its log stays English, and a language it
// cannot have leaves it in English, saying why once, and working as ever.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "plugin/VX.ESD.Actions.h"
#include "tests/plugin/PluginTestSupport.h"
#include "tests/support/DeckSim.h"
#include "tests/support/RemoteSim.h"
#include "tests/support/TcpLineServer.h"
#include "uses/VX.JSON.h"
#include "uses/VX.JSONUtils.h"

using vx::TvxJSONValue;
using vxtest::Compact;
using vxtest::Frame;
using vxtest::InspectorFrame;
using vxtest::MemberText;
using vxtest::Spec;
using vxtest::TRemoteSim;

namespace {

// A host's "-info" document on Linux in `language`; the device id carries hyphens as a
// host's does.
std::string InfoIn(const std::string& language) {
  return R"({"application":{"font":"ui-sans-serif","language":")" + language +
         R"(","platform":"linux","platformVersion":"6.1.0","version":"6.6.1.20596"},)"
         R"("devicePixelRatio":1,"devices":[{"id":"5E1F0C2A-7B3D-4A9E-8C61-0D2F4B6A8E13",)"
         R"("name":"Stream Deck","size":{"columns":5,"rows":3},"type":0}],)"
         R"("plugin":{"uuid":"com.ambrell.lyrabell","version":"1.0.0"}})";
}

// The text `key` of a language file in the sources.
std::string SourceText(const std::string& language, const std::string& key) {
  std::ifstream file(
      std::filesystem::path(vxtest::SourceRoot()) / "bundle" / "lang" / (language + ".json"),
      std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  const auto document = vx::ParseJSONObject(text.str());
  const TvxJSONValue* localization = document ? document->Find("Localization") : nullptr;
  return localization ? vx::GetJSONString(*localization, key) : std::string();
}

class PluginLanguage : public vxtest::TPluginWithServers {
 protected:
  vxtest::TDeckSimOptions Options() override {
    vxtest::TDeckSimOptions options = TPluginWithServers::Options();
    options.Info = InfoIn(Language());
    return options;
  }
  virtual std::string Language() const = 0;

  // The state line the LB key's inspector gets next from `from` on.
  std::string NextState(std::size_t& from) {
    const auto frame = NextFrame(from, InspectorFrame("LB", "state"));
    return frame ? MemberText(*frame->Find("payload"), "state") : "(none)";
  }
  // Each state line up to `state`; false when it does not come in time.
  bool StateComes(std::size_t& from, const std::string& state) {
    const auto until = std::chrono::steady_clock::now() + vxtest::kWaitDeadline;
    while (std::chrono::steady_clock::now() < until) {
      const auto frame = NextFrame(from, InspectorFrame("LB", "state"),
                                   std::chrono::duration_cast<std::chrono::milliseconds>(
                                       until - std::chrono::steady_clock::now()));
      if (!frame) return false;
      if (MemberText(*frame->Find("payload"), "state") == state) return true;
    }
    return false;
  }
  // The log lines so far that tell which language the plug-in speaks.
  std::vector<std::string> LanguageLines() {
    std::vector<std::string> lines;
    for (const TvxJSONValue& line : FSim->Tool().Lines()) {
      const std::string text = MemberText(line, "line");
      if (MemberText(line, "event") == "log" &&
          (text.starts_with("Language") || text.starts_with("No language"))) {
        lines.push_back(text);
      }
    }
    return lines;
  }
  // The inspector of the LB key opens on an empty network: the server list, then the
  // state line.
  void OpenInspector(std::string& servers, std::string& state) {
    std::size_t from = Mark();
    Send(Spec("propertyInspectorDidAppear", "LB"));
    const auto list = NextFrame(from, InspectorFrame("LB", "servers"));
    servers = list ? Compact(list->Find("payload")) : "(none)";
    state = NextState(from);
  }
};

class PluginLanguageGerman : public PluginLanguage {
  std::string Language() const override { return "de"; }
};

TEST_F(PluginLanguageGerman, StateLineInspectorMessagesTitlesAndDialAreGerman) {
  const std::string disconnected = SourceText("de", "state.disconnected");
  ASSERT_FALSE(disconnected.empty());
  ASSERT_NE(disconnected, "disconnected");

  std::size_t from = Mark();
  Appear("LB", vx::kActionLB);
  std::string servers, state;
  OpenInspector(servers, state);
  EXPECT_EQ(servers, R"({"servers":[{"name":")" + SourceText("de", "servers.none") +
                         R"(","address":"nothing","selected":"true"}]})");
  EXPECT_EQ(state, disconnected);

  // A refused address: the inspector reads why in German, the log in English.
  ToPlugin("LB", TvxJSONValue::Object().AddPair("server", "stage:99999"));
  const auto refused = NextFrame(from, InspectorFrame("LB", "addressError"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(MemberText(*refused->Find("payload"), "addressError"),
            SourceText("de", "address.badPort"));
  EXPECT_TRUE(WaitForLog(
      "Server address \"stage:99999\" refused: The port must be a number from 1 to 65535."));

  // Connecting and connected, with the server's address in its place.
  TRemoteSim server;
  const std::string address = "127.0.0.1:" + std::to_string(server.Port());
  ToPlugin("LB", TvxJSONValue::Object().AddPair("server", address));
  Press("LB");
  EXPECT_TRUE(StateComes(from, "verbinde mit " + address));
  EXPECT_TRUE(StateComes(from, SourceText("de", "state.connected")));
  EXPECT_TRUE(WaitForLog("Connecting to " + address + " (key)"));

  // The goto key's title, with and without its number.
  Appear("GOTO", vx::kActionGotoSlide);
  EXPECT_TRUE(TitleBecomes("GOTO", SourceText("de", "title.goto")));
  ToPlugin("GOTO", TvxJSONValue::Object().AddPair("slide", "12"));
  EXPECT_TRUE(TitleBecomes("GOTO", "Gehe zu 12"));

  // The dial says what turning, pushing and touching it do.
  Appear("DIAL", vx::kActionDial);
  const auto described = NextFrame(from, Frame("setTriggerDescription", "DIAL"));
  ASSERT_TRUE(described);
  const TvxJSONValue triggers = TvxJSONValue::Object()
                                    .AddPair("rotate", SourceText("de", "dial.rotate"))
                                    .AddPair("push", SourceText("de", "dial.push"))
                                    .AddPair("touch", SourceText("de", "dial.touch"));
  EXPECT_EQ(Compact(described->Find("payload")), Compact(&triggers));

  // Any line on the language would have come before the connection's.
  EXPECT_TRUE(LanguageLines().empty()) << LanguageLines().front();
}

// A server that cannot be reached: the waiting and retry lines fill in their values.
TEST_F(PluginLanguageGerman, RetryLineNamesTheServerReasonAndWait) {
  Appear("LB", vx::kActionLB);
  std::string servers, state;
  OpenInspector(servers, state);
  const uint16_t port = vxtest::TTcpLineServer().Port();  // nothing listens there any more
  const std::string address = "127.0.0.1:" + std::to_string(port);
  std::size_t from = Mark();
  ToPlugin("LB", TvxJSONValue::Object().AddPair("server", address));
  Press("LB");
  EXPECT_TRUE(
      StateComes(from, address + " nicht erreichbar: keine Verbindung, neuer Versuch in 1 s"));
  EXPECT_TRUE(WaitForLog("Link to " + address + " ended (no connection); trying again in 1000 ms"));
}

class PluginLanguageUnknown : public PluginLanguage {
  std::string Language() const override { return "xx"; }
};

TEST_F(PluginLanguageUnknown, EnglishWithOneLogLine) {
  Appear("LB", vx::kActionLB);
  std::string servers, state;
  OpenInspector(servers, state);
  EXPECT_EQ(servers,
            R"({"servers":[{"name":"No servers found","address":"nothing","selected":"true"}]})");
  EXPECT_EQ(state, "disconnected");
  Appear("GOTO", vx::kActionGotoSlide);
  EXPECT_TRUE(TitleBecomes("GOTO", "Goto"));

  // The manifest's English stands for the dial: nothing to send. The plug-in would have
  // sent it before it asked for the dial's settings, which Appear waits for.
  std::size_t from = Mark();
  Appear("DIAL", vx::kActionDial);
  EXPECT_FALSE(
      NextFrame(from, Frame("setTriggerDescription", "DIAL"), std::chrono::milliseconds(0)));

  // Written at start, before anything else: once a later line is in, so is it.
  EXPECT_TRUE(WaitForLog("Event willAppear", 2));
  EXPECT_EQ(LanguageLines(), std::vector<std::string>{
                                 "Language \"xx\" is not one the plug-in has; texts in English"});
}

// The bundle's German file is broken: English, one line, and the keys work.
class PluginLanguageBrokenFile : public PluginLanguage {
 protected:
  std::string Language() const override { return "de"; }
  vxtest::TDeckSimOptions Options() override {
    // The plug-in's own folder, copied, as the host's working directory.
    const std::filesystem::path bundle = std::filesystem::path(FFolder.Path()) / "bundle";
    std::filesystem::create_directories(bundle);
    for (const auto& entry : std::filesystem::directory_iterator(vxtest::PluginDir())) {
      const std::filesystem::path name = entry.path().filename();
      if (entry.path().extension() == ".json" || name == vx::kBase64ImagesFile) {
        std::filesystem::copy_file(entry.path(), bundle / name);
      }
    }
    std::ofstream(bundle / "de.json", std::ios::trunc) << R"({"Localization":{"state.connected")";
    vxtest::TDeckSimOptions options = PluginLanguage::Options();
    options.Cwd = bundle.string();
    return options;
  }
};

TEST_F(PluginLanguageBrokenFile, EnglishWithOneLogLineAndTheKeysWork) {
  Appear("LB", vx::kActionLB);
  Appear("NEXT", vx::kActionNextSlide);
  std::string servers, state;
  OpenInspector(servers, state);
  EXPECT_EQ(state, "disconnected");

  TRemoteSim server;
  const std::string address = "127.0.0.1:" + std::to_string(server.Port());
  std::size_t from = Mark();
  const std::size_t keysFrom = from;
  ToPlugin("LB", TvxJSONValue::Object().AddPair("server", address));
  Press("LB");
  ASSERT_TRUE(server.NextReceived("connect"));
  EXPECT_TRUE(StateComes(from, "connected"));
  // The pictures come from the same folder as the texts.
  EXPECT_TRUE(KeysShow({{"LB", "lb_pressed"}, {"NEXT", "nextslide_pressed"}}, keysFrom));
  Press("NEXT");
  EXPECT_TRUE(server.NextReceived("nextSlide"));
  EXPECT_TRUE(WaitForLog("Connecting to " + address));

  EXPECT_EQ(LanguageLines(),
            std::vector<std::string>{"Language file \"de.json\" is malformed; texts in English"});
}

}  // namespace
