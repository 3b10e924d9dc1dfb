// Helpers of the end-to-end tests that run the plug-in with discovery: a
// folder per test for the single-instance lock, the image cache and the
// network of the stand-in DNS-SD library, reading the host's frames, and a
// fixture that starts it all.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plugin/VX.ESD.Actions.h"
#include "plugin/VX.ESD.Images.h"
#include "tests/support/DeckSim.h"
#include "tests/support/PluginLaunch.h"
#include "tests/support/RemoteSim.h"
#include "uses/VX.JSON.h"

#ifndef VX_FAKE_NETWORK_DIR
#error "VX_FAKE_NETWORK_DIR names the stand-in DNS-SD library with a network"
#endif

namespace vxtest {

// The base64 text of a key picture, as the plug-in reads it.
inline std::string Picture(const std::string& name) {
  static const vx::TvxImageTable table =
      vx::LoadBase64Images(PluginDir() + "/" + vx::kBase64ImagesFile);
  const auto entry = table.find(name);
  return entry == table.end() ? std::string() : entry->second;
}

// The services the plug-in's DNS-SD library sees, kept in a file that the library reads.
class TFakeNetwork {
 public:
  explicit TFakeNetwork(std::string path) : FPath(std::move(path)) { Write(); }

  const std::string& Path() const { return FPath; }

  void Publish(const std::string& name, const std::string& host, int port) {
    FServices[name] = {host, port};
    Write();
  }
  void Withdraw(const std::string& name) {
    FServices.erase(name);
    Write();
  }

 private:
  // Replaced by renaming, so that the library never reads half a file.
  void Write() {
    const std::string next = FPath + ".next";
    {
      std::ofstream file(next, std::ios::trunc);
      for (const auto& [name, where] : FServices) {
        file << name << '\t' << where.first << '\t' << where.second << '\n';
      }
    }
    std::filesystem::rename(next, FPath);
  }

  std::string FPath;
  std::map<std::string, std::pair<std::string, int>> FServices;
};

// A folder of its own for one run of the plug-in.
class TPluginFolder {
 public:
  TPluginFolder() {
    std::string pattern = testing::TempDir() + "plugin-keys-XXXXXX";
    if (::mkdtemp(pattern.data())) FPath = pattern;
  }
  ~TPluginFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TPluginFolder(const TPluginFolder&) = delete;
  TPluginFolder& operator=(const TPluginFolder&) = delete;

  const std::string& Path() const { return FPath; }

  // The plug-in's environment: its own lock folder and image cache, and the stand-in
  // DNS-SD library on the network of `network`.
  std::vector<std::string> Env(const TFakeNetwork& network) const {
    return {"XDG_RUNTIME_DIR=" + FPath, "XDG_DATA_HOME=" + FPath + "/data",
            LibraryPathEntry(VX_FAKE_NETWORK_DIR),
            "VX_FAKE_DNSSD_NETWORK=" + PluginPath(network.Path())};
  }

 private:
  std::string FPath;
};

// The "data:" value a setImage frame carries for a picture.
inline std::string ImageValue(const std::string& pictureName) {
  const std::string picture = Picture(pictureName);
  return picture.empty() ? std::string() : "data:image/png;base64," + picture;
}

using TFramePredicate = std::function<bool(const vx::TvxJSONValue& message)>;

// An inspector payload for `context` that carries `member` ("servers", "state", ...).
inline TFramePredicate InspectorFrame(std::string context, std::string member) {
  return
      [context = std::move(context), member = std::move(member)](const vx::TvxJSONValue& message) {
        const vx::TvxJSONValue* payload = message.Find("payload");
        return MemberText(message, "event") == "sendToPropertyInspector" &&
               MemberText(message, "context") == context && payload && payload->Find(member);
      };
}

// The computer's name as the plug-in under test reads it: the host name on
// Linux; on Windows its NetBIOS form (up to the first dot, at most 15
// characters, upper case), which is what Wine derives from the host name.
inline std::string ComputerName() {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
  std::string name = buffer;
  if (WindowsBuild().empty()) return name;
  name = name.substr(0, std::min(name.find('.'), std::string::size_type{15}));
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

inline std::string Compact(const vx::TvxJSONValue* value) {
  return value ? vx::WriteJSON(*value) : std::string();
}

inline vx::TvxJSONValue Spec(const char* event, const std::string& context) {
  return vx::TvxJSONValue::Object().AddPair("event", event).AddPair("context", context);
}

// A frame the plug-in sent: its event and context.
inline TFramePredicate Frame(std::string event, std::string context) {
  return [event = std::move(event), context = std::move(context)](const vx::TvxJSONValue& message) {
    return MemberText(message, "event") == event && MemberText(message, "context") == context;
  };
}

// A free port of 127.0.0.1 for a server that is stopped and started again on it.
inline int FreePort() {
  const TRemoteSim probe;
  return probe.Port();
}

// A server that keeps its port when it is stopped and started again.
struct TRestartableServer {
  explicit TRestartableServer(std::string host = "127.0.0.2") : Host(std::move(host)) {}

  std::string Host;
  int Port = FreePort();
  std::vector<std::string> Args{"--port", std::to_string(Port)};
  std::unique_ptr<TRemoteSim> Sim = std::make_unique<TRemoteSim>(Host, Args);

  void Stop() { Sim.reset(); }
  void Start() { Sim = std::make_unique<TRemoteSim>(Host, Args); }
};

// A server's address as the user types it.
inline std::string Typed(const TRemoteSim& server) {
  return server.Host() + ":" + std::to_string(server.Port());
}

// An LB key's settings as the host stores them.
inline vx::TvxJSONValue ServerSettings(const std::string& value,
                                       std::optional<vx::TvxJSONValue> autoConnect = {}) {
  vx::TvxJSONValue settings =
      vx::TvxJSONValue::Object().AddPair("command", "server").AddPair("value", value);
  if (autoConnect) settings.AddPair("autoconnect", *autoConnect);
  return settings;
}

// A fixture: the plug-in started by the simulated host, with a device connected and an
// empty network of servers. At the end it checks that the host link stayed open (unless
// a test ends the plug-in itself) and that no sanitizer reported anything; on failure it
// prints the plug-in's log.
class TPluginWithServers : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(FFolder.Path().empty());
    FNetwork = std::make_unique<TFakeNetwork>(FFolder.Path() + "/network");
    FSim = std::make_unique<TDeckSim>(Options());
    ASSERT_TRUE(FSim->WaitForEvent("registered"));
    ASSERT_TRUE(FSim->SendEvent(vx::TvxJSONValue::Object().AddPair("event", "deviceDidConnect")));
    const vx::TvxJSONValue* devices = FSim->Info().Find("devices");
    ASSERT_TRUE(devices && !devices->Items().empty());
    FDeviceID = MemberText(devices->Items().front(), "id");
  }

  void TearDown() override {
    // Whatever a test sent, the link stayed open and nothing reported a fault.
    const std::vector<vx::TvxJSONValue> lines = FSim->Tool().Lines();
    for (const vx::TvxJSONValue& line : lines) {
      const std::string event = MemberText(line, "event");
      if (FLinkStaysOpen) {
        EXPECT_NE(event, "closed") << "the host link was closed";
      }
      if (event == "log") {
        const std::string text = MemberText(line, "line");
        EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
        EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
      }
    }
    if (HasFailure()) {
      // The plug-in's own account of what happened.
      for (const vx::TvxJSONValue& line : lines) {
        if (MemberText(line, "event") == "log")
          std::printf("  | %s\n", MemberText(line, "line").c_str());
      }
    }
  }

  // How the simulated host starts the plug-in.
  virtual TDeckSimOptions Options() { return LaunchingOptions(FFolder.Env(*FNetwork)); }

  void Send(const vx::TvxJSONValue& spec) { ASSERT_TRUE(FSim->SendEvent(spec)); }
  // Also waits until the host has answered the key's request for its settings: what a test
  // sends afterwards reaches the plug-in after that answer, which would otherwise overwrite
  // a value the test gives the key.
  void Appear(const std::string& context, const std::string& action) {
    AppearAs(context, Spec("willAppear", context).AddPair("action", action));
  }
  // A key that the host already holds settings for, as after a restart.
  void AppearWith(const std::string& context, const std::string& action,
                  const vx::TvxJSONValue& settings) {
    AppearAs(context,
             Spec("willAppear", context)
                 .AddPair("action", action)
                 .AddPair("payload", vx::TvxJSONValue::Object().AddPair("settings", settings)));
  }
  void AppearAs(const std::string& context, const vx::TvxJSONValue& willAppear) {
    std::size_t from = Mark();
    Send(willAppear);
    ASSERT_TRUE(FSim->Tool().WaitForFrom(from, [&](const vx::TvxJSONValue& line) {
      const vx::TvxJSONValue* message = line.Find("message");
      return MemberText(line, "event") == "sent" && message &&
             MemberText(*message, "event") == "didReceiveSettings" &&
             MemberText(*message, "context") == context;
    })) << context;
  }
  void Down(const std::string& context) { Send(Spec("keyDown", context)); }
  void Up(const std::string& context) { Send(Spec("keyUp", context)); }
  void Press(const std::string& context) {
    Down(context);
    Up(context);
  }
  void ToPlugin(const std::string& context, const vx::TvxJSONValue& payload) {
    Send(Spec("sendToPlugin", context).AddPair("payload", payload));
  }

  // Where the host's record stands now: later waits look only at what comes after.
  std::size_t Mark() { return FSim->Tool().Lines().size(); }

  // The next frame from `from` on that matches; moves `from` past it.
  std::optional<vx::TvxJSONValue> NextFrame(std::size_t& from, const TFramePredicate& predicate,
                                            std::chrono::milliseconds deadline = kWaitDeadline) {
    const auto line = FSim->Tool().WaitForFrom(
        from,
        [&](const vx::TvxJSONValue& line) {
          if (MemberText(line, "event") != "message") return false;
          const vx::TvxJSONValue* message = line.Find("message");
          return message && predicate(*message);
        },
        deadline);
    if (!line) return std::nullopt;
    return *line->Find("message");
  }

  // True once the latest title sent to `context` is `title`. A title still waiting to leave
  // is replaced in place by a newer one, so the newest frame may sit before any mark.
  bool TitleBecomes(const std::string& context, const std::string& title) {
    const auto until = std::chrono::steady_clock::now() + kWaitDeadline;
    do {
      std::string latest;
      std::size_t at = 0;
      while (const auto frame = NextFrame(
                 at,
                 [&](const vx::TvxJSONValue& m) {
                   return MemberText(m, "event") == "setTitle" &&
                          MemberText(m, "context") == context;
                 },
                 std::chrono::milliseconds(0))) {
        const vx::TvxJSONValue* payload = frame->Find("payload");
        latest = payload ? MemberText(*payload, "title") : "";
      }
      if (latest == title) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  // True once the latest pictures sent since `from` are the expected ones (context to
  // picture name).
  bool KeysShow(const std::map<std::string, std::string>& expected, std::size_t from) {
    std::map<std::string, std::string> latest;
    const auto until = std::chrono::steady_clock::now() + kWaitDeadline;
    while (std::chrono::steady_clock::now() < until) {
      bool all = true;
      for (const auto& [context, picture] : expected) {
        const auto shown = latest.find(context);
        all = all && shown != latest.end() && shown->second == ImageValue(picture);
      }
      if (all) return true;
      const auto frame = NextFrame(
          from, [](const vx::TvxJSONValue& m) { return MemberText(m, "event") == "setImage"; },
          std::chrono::milliseconds(200));
      if (frame) {
        const vx::TvxJSONValue* payload = frame->Find("payload");
        latest[MemberText(*frame, "context")] = payload ? MemberText(*payload, "image") : "";
      }
    }
    return false;
  }

  // The state line the LB key's inspector gets next, from `from` on, that starts with `prefix`
  // (or, `exact`, is it).
  bool StateShows(std::size_t& from, const std::string& prefix, bool exact = false) {
    return NextFrame(from,
                     [&](const vx::TvxJSONValue& m) {
                       const vx::TvxJSONValue* payload = m.Find("payload");
                       if (!InspectorFrame("LB", "state")(m)) return false;
                       const std::string state = MemberText(*payload, "state");
                       return exact ? state == prefix : state.starts_with(prefix);
                     })
        .has_value();
  }

  bool Alerted(std::size_t& from, const std::string& context,
               std::chrono::milliseconds deadline = kWaitDeadline) {
    return NextFrame(from, Frame("showAlert", context), deadline).has_value();
  }

  // The LB key's settings that the plug-in stored next.
  std::optional<vx::TvxJSONValue> StoredSettings(std::size_t& from) {
    const auto frame = NextFrame(from, Frame("setSettings", "LB"));
    if (!frame || !frame->Find("payload")) return std::nullopt;
    return *frame->Find("payload");
  }

  // The n-th diagnostic line (1-based) that starts with `prefix`.
  std::optional<std::string> LogLine(const std::string& prefix, int n = 1) {
    int seen = 0;
    const auto line = FSim->Tool().WaitFor([&](const vx::TvxJSONValue& l) {
      return MemberText(l, "event") == "log" && MemberText(l, "line").starts_with(prefix) &&
             ++seen == n;
    });
    if (!line) return std::nullopt;
    return MemberText(*line, "line");
  }

  static bool Fault(TRemoteSim& server, const char* mode) {
    return server.Do(vx::TvxJSONValue::Object().AddPair("cmd", "fault").AddPair("mode", mode));
  }

  // The diagnostic line that starts with `prefix`, the n-th of them (1-based).
  bool WaitForLog(const std::string& prefix, int n = 1) {
    int seen = 0;
    return FSim->Tool()
        .WaitFor([&](const vx::TvxJSONValue& line) {
          return MemberText(line, "event") == "log" &&
                 MemberText(line, "line").starts_with(prefix) && ++seen == n;
        })
        .has_value();
  }

  static std::string ResolveLine(const std::string& name) {
    return "Bonjour Resolve: Broadcast Name=\"" + name + "\"";
  }

  // Announces a server and waits until the plug-in has resolved it (the n-th time).
  void Publish(const std::string& name, const TRemoteSim& server, int n = 1) {
    FNetwork->Publish(name, server.Host(), server.Port());
    ASSERT_TRUE(WaitForLog(ResolveLine(name), n)) << name;
  }

  // First, so that it goes last: the plug-in and its simulators end before the folder.
  TPluginFolder FFolder;
  std::unique_ptr<TDeckSim> FSim;
  std::unique_ptr<TFakeNetwork> FNetwork;
  std::string FDeviceID;
  bool FLinkStaysOpen = true;
};

// The fixture with one server, announced as "Stage", and the LB key shown.
class TPluginWithAServer : public TPluginWithServers {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TPluginWithServers::SetUp());
    FServer = std::make_unique<TRemoteSim>();
    ASSERT_NO_FATAL_FAILURE(Publish("Stage", *FServer));
    Appear("LB", vx::kActionLB);
  }

  // Presses the LB key and waits until the server has given control: the keys light at
  // pairing, but control comes with the server's first status after it, and a press before
  // that is refused. The inspector's state line tells when it has come.
  void ConnectWithControl() {
    std::size_t from = Mark();
    Send(Spec("propertyInspectorDidAppear", "LB"));
    Press("LB");
    ASSERT_TRUE(FServer->NextReceived("connect"));
    ASSERT_TRUE(StateShows(from, "connected", true));
  }

  std::unique_ptr<TRemoteSim> FServer;
};

}  // namespace vxtest
