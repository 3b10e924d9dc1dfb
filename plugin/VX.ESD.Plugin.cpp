#include "plugin/VX.ESD.Plugin.h"

#include <string_view>

#include "streamdeck/ESDSDKDefines.h"
#include "uses/VX.Application.h"
#include "uses/VX.JSONUtils.h"
#include "uses/VX.Log.h"

namespace vx {
namespace {

// Which screen flag of the controller a key shows; only these keys have a "released" picture.
enum class TvxKeyFlag { None, Logo, Black, Clear, LivePreview };

struct TvxActionPictures {
  const char* OnName;
  const char* OffName;  // nullptr when the action has no "released" picture
  const char* OfflineName;
  TvxKeyFlag Flag;
  bool Goto;
};

const std::unordered_map<std::string_view, TvxActionPictures> kActionPictures = {
    {kActionLogo, {"logo_pressed", "logo_released", "logo_offline", TvxKeyFlag::Logo, false}},
    {kActionBlack, {"black_pressed", "black_released", "black_offline", TvxKeyFlag::Black, false}},
    {kActionClear, {"clear_pressed", "clear_released", "clear_offline", TvxKeyFlag::Clear, false}},
    {kActionLivePreview,
     {"live_pressed", "live_released", "live_offline", TvxKeyFlag::LivePreview, false}},
    {kActionPrevSchedule,
     {"prevsched_pressed", nullptr, "prevsched_offline", TvxKeyFlag::None, false}},
    {kActionNextSchedule,
     {"nextsched_pressed", nullptr, "nextsched_offline", TvxKeyFlag::None, false}},
    {kActionPrevSlide,
     {"prevslide_pressed", nullptr, "prevslide_offline", TvxKeyFlag::None, false}},
    {kActionNextSlide,
     {"nextslide_pressed", nullptr, "nextslide_offline", TvxKeyFlag::None, false}},
    {kActionGotoSlide, {"gotoslide_pressed", nullptr, "gotoslide_offline", TvxKeyFlag::None, true}},
    // The goto-schedule pictures use the shorter stem.
    {kActionGotoSchedule,
     {"gotosched_pressed", nullptr, "gotosched_offline", TvxKeyFlag::None, true}},
    {kActionPrevBuild,
     {"prevbuild_pressed", nullptr, "prevbuild_offline", TvxKeyFlag::None, false}},
    {kActionNextBuild,
     {"nextbuild_pressed", nullptr, "nextbuild_offline", TvxKeyFlag::None, false}},
    {kActionPresStart,
     {"presstart_pressed", nullptr, "presstart_offline", TvxKeyFlag::None, false}},
    {kActionSlideStart,
     {"slidestart_pressed", nullptr, "slidestart_offline", TvxKeyFlag::None, false}},
    {kActionToggle, {"toggle_pressed", nullptr, "toggle_offline", TvxKeyFlag::None, false}},
    {kActionPlay, {"play_pressed", nullptr, "play_offline", TvxKeyFlag::None, false}},
    {kActionPause, {"pause_pressed", nullptr, "pause_offline", TvxKeyFlag::None, false}},
    {kActionLB, {"lb_pressed", nullptr, "lb_offline", TvxKeyFlag::None, false}},
};

const TvxActionPictures* FindActionPictures(std::string_view action) {
  const auto entry = kActionPictures.find(action);
  return entry == kActionPictures.end() ? nullptr : &entry->second;
}

// Members of a key's settings document and its commands.
constexpr char kSettingsCommand[] = "command";
constexpr char kSettingsValue[] = "value";
constexpr std::string_view kCommandServer = "server";
constexpr std::string_view kCommandSlide = "slide";
constexpr std::string_view kCommandSchedule = "schedule";

// The router's view of one event.
struct TvxESDEvent {
  const std::string& Context;
  const std::string& Action;
  const std::string& DeviceID;
  const TvxJSONValue& Message;
  const TvxJSONValue* Payload;
};

using TvxEventRoute = void (*)(TVXESDPlugin& plugin, const TvxESDEvent& e);

const std::unordered_map<std::string_view, TvxEventRoute> kRoutes = {
    {kESDSDKEventDidReceiveSettings,
     [](TVXESDPlugin& p, const TvxESDEvent& e) {
       if (e.Payload) p.DidReceiveSettings(e.Action, e.Context, e.DeviceID, e.Payload);
     }},
    {kESDSDKEventDidReceiveGlobalSettings,
     [](TVXESDPlugin& p, const TvxESDEvent& e) { p.DidReceiveGlobalSettings(e.Payload); }},
    {kESDSDKEventKeyDown,
     [](TVXESDPlugin& p, const TvxESDEvent& e) {
       p.KeyDownForAction(e.Action, e.Context, e.DeviceID, e.Payload);
     }},
    {kESDSDKEventKeyUp,
     [](TVXESDPlugin& p, const TvxESDEvent& e) {
       p.KeyUpForAction(e.Action, e.Context, e.DeviceID, e.Payload);
     }},
    {kESDSDKEventWillAppear,
     [](TVXESDPlugin& p, const TvxESDEvent& e) {
       p.WillAppearForAction(e.Action, e.Context, e.DeviceID, e.Payload);
     }},
    {kESDSDKEventWillDisappear,
     [](TVXESDPlugin& p, const TvxESDEvent& e) {
       p.WillDisappearForAction(e.Action, e.Context, e.DeviceID, e.Payload);
     }},
    {kESDSDKEventTitleParametersDidChange,
     [](TVXESDPlugin& p, const TvxESDEvent& e) {
       p.TitleParametersDidChange(e.Action, e.Context, e.DeviceID, e.Payload);
     }},
    {kESDSDKEventDeviceDidConnect,
     [](TVXESDPlugin& p, const TvxESDEvent& e) {
       // The host always sends an object; anything else is treated as no device info.
       const TvxJSONValue* device = e.Message.Find(kESDSDKCommonDeviceInfo);
       if (device && device->IsObject()) p.DeviceDidConnect(e.DeviceID, *device);
     }},
    {kESDSDKEventDeviceDidDisconnect,
     [](TVXESDPlugin& p, const TvxESDEvent& e) { p.DeviceDidDisconnect(e.DeviceID); }},
    {kESDSDKEventApplicationDidLaunch,
     [](TVXESDPlugin& p, const TvxESDEvent& e) {
       p.ApplicationDidLaunch(e.Action, e.Context, e.DeviceID, e.Payload);
     }},
    {kESDSDKEventApplicationDidTerminate,
     [](TVXESDPlugin& p, const TvxESDEvent& e) {
       p.ApplicationDidTerminate(e.Action, e.Context, e.DeviceID, e.Payload);
     }},
    {kESDSDKEventSystemDidWakeUp, [](TVXESDPlugin& p, const TvxESDEvent&) { p.SystemDidWakeUp(); }},
    {kESDSDKEventPropertyInspectorDidAppear,
     [](TVXESDPlugin& p, const TvxESDEvent& e) {
       p.PropertyInspectorDidAppear(e.Action, e.Context, e.DeviceID, e.Payload);
     }},
    {kESDSDKEventPropertyInspectorDidDisappear,
     [](TVXESDPlugin& p, const TvxESDEvent& e) {
       p.PropertyInspectorDidDisappear(e.Action, e.Context, e.DeviceID);
     }},
    {kESDSDKEventSendToPlugin,
     [](TVXESDPlugin& p, const TvxESDEvent& e) {
       p.SendToPlugin(e.Action, e.Context, e.DeviceID, e.Payload);
     }},
};

}  // namespace

bool IsKnownAction(std::string_view action) {
  return FindActionPictures(action) != nullptr;
}

ActionImage MakeActionImage(const std::string& action) {
  ActionImage image;
  image.Name = action;
  if (const TvxActionPictures* pictures = FindActionPictures(action)) {
    image.OnPng64 = GetBase64Image(pictures->OnName);
    if (pictures->OffName) image.OffPng64 = GetBase64Image(pictures->OffName);
    image.OfflinePng64 = GetBase64Image(pictures->OfflineName);
  }
  return image;
}

TVXESDPlugin::TVXESDPlugin() {
  FComputerName = ReadComputerName();
  FLBAddress = FComputerName;
  // The browser is created and set browsing here (discovery of remote-control servers).
  // The idle remote client is created here, with the controller's four handlers attached.
}

TVXESDPlugin::~TVXESDPlugin() {
  // Detach the handlers of the remote client and the browser first, so that no notification
  // reaches a controller in teardown; then release the browser and the remote client.
}

void TVXESDPlugin::DidReceiveEvent(const std::string& Event, const std::string& Context,
                                   const std::string& Action, const std::string& DeviceID,
                                   const TvxJSONValue& JSONMessage,
                                   const TvxJSONValue* JSONPayload) {
  std::lock_guard guard(FLock);
  DebugLog("Event %s", Event.c_str());
  const auto route = kRoutes.find(Event);
  if (route != kRoutes.end()) {
    route->second(*this, TvxESDEvent{Context, Action, DeviceID, JSONMessage, JSONPayload});
  }
}

void TVXESDPlugin::DidReceiveSettings(const std::string&, const std::string& Context,
                                      const std::string&, const TvxJSONValue* JSONPayload) {
  std::lock_guard guard(FLock);
  const TvxJSONValue* settings = JSONPayload ? JSONPayload->Find(kESDSDKPayloadSettings) : nullptr;
  // The host always stores an object; anything else carries no setting.
  if (!settings || !settings->IsObject()) return;
  const std::string command = GetJSONString(*settings, kSettingsCommand);
  const std::string value = GetJSONString(*settings, kSettingsValue);
  if (value.empty()) {
    FActionToPayload.erase(Context);
  } else {
    FActionToPayload.insert_or_assign(Context, value);
  }
  if (command == kCommandSlide || command == kCommandSchedule) {
    UpdateActions();
  } else if (command == kCommandServer) {
    FLBAddress = value;
  }
}

void TVXESDPlugin::DidReceiveGlobalSettings(const TvxJSONValue*) {}

void TVXESDPlugin::KeyDownForAction(const std::string&, const std::string&, const std::string&,
                                    const TvxJSONValue*) {
  // TODO: key actions through the remote client.
}

void TVXESDPlugin::KeyUpForAction(const std::string&, const std::string&, const std::string&,
                                  const TvxJSONValue*) {
  // TODO: ask the remote client for a fresh live status.
}

void TVXESDPlugin::WillAppearForAction(const std::string& Action, const std::string& Context,
                                       const std::string&, const TvxJSONValue*) {
  std::lock_guard guard(FLock);
  FContextToAction.insert_or_assign(Context, Action);
  if (IsKnownAction(Action)) {
    if (Action == kActionLB) FLBContext = Context;
    FIDToAction.insert_or_assign(Context, MakeActionImage(Action));
  }
  // Every key, known or not, asks for its settings: the host answers with didReceiveSettings.
  if (TESDCurrentConnectionManager manager; manager) manager->RequestSettings(Context);
  UpdateActions();
}

void TVXESDPlugin::WillDisappearForAction(const std::string&, const std::string& Context,
                                          const std::string&, const TvxJSONValue*) {
  std::lock_guard guard(FLock);
  FContextToAction.erase(Context);
  FActionToPayload.erase(Context);
  FIDToAction.erase(Context);
}

void TVXESDPlugin::TitleParametersDidChange(const std::string&, const std::string&,
                                            const std::string&, const TvxJSONValue*) {}

void TVXESDPlugin::DeviceDidConnect(const std::string& DeviceID, const TvxJSONValue& JSONDevice) {
  std::lock_guard guard(FLock);
  FDeviceID = DeviceID;
  FDeviceName = JSONDevice.Find(kESDSDKDeviceInfoName)
                    ? GetJSONString(JSONDevice, kESDSDKDeviceInfoName)
                    : std::string("ESD");
  FDeviceName += " (" + FComputerName + ")";
}

void TVXESDPlugin::DeviceDidDisconnect(const std::string&) {}

void TVXESDPlugin::ApplicationDidLaunch(const std::string&, const std::string&, const std::string&,
                                        const TvxJSONValue*) {}

void TVXESDPlugin::ApplicationDidTerminate(const std::string&, const std::string&,
                                           const std::string&, const TvxJSONValue*) {}

void TVXESDPlugin::SystemDidWakeUp() {}

void TVXESDPlugin::PropertyInspectorDidAppear(const std::string&, const std::string&,
                                              const std::string&, const TvxJSONValue*) {
  // TODO: server list and goto number for the property inspector.
}

void TVXESDPlugin::PropertyInspectorDidDisappear(const std::string&, const std::string&,
                                                 const std::string&) {
  // TODO: property inspector state of the LB key.
}

void TVXESDPlugin::SendToPlugin(const std::string&, const std::string&, const std::string&,
                                const TvxJSONValue*) {
  // TODO: choices from the property inspector.
}

void TVXESDPlugin::UpdateActions() {
  std::lock_guard guard(FLock);
  TESDCurrentConnectionManager manager;
  if (!manager) return;
  for (const auto& [context, image] : FIDToAction) {
    const auto action = FContextToAction.find(context);
    if (action == FContextToAction.end()) continue;
    const TvxActionPictures* pictures = FindActionPictures(action->second);
    if (!pictures) continue;

    bool lit = FConnected;
    switch (pictures->Flag) {
      case TvxKeyFlag::Logo:
        lit = FLogo;
        break;
      case TvxKeyFlag::Black:
        lit = FBlack;
        break;
      case TvxKeyFlag::Clear:
        lit = FClear;
        break;
      case TvxKeyFlag::LivePreview:
        lit = FLivePreview;
        break;
      case TvxKeyFlag::None:
        break;
    }
    const std::string_view picture =
        !FConnected ? image.OfflinePng64 : (lit ? image.OnPng64 : image.OffPng64);
    manager->SetImage(std::string(picture), context, kESDSDKTarget_HardwareAndSoftware,
                      kESDSDKMimeType_png);

    if (pictures->Goto) {
      const auto value = FActionToPayload.find(context);
      manager->SetTitle(value == FActionToPayload.end()
                            ? std::string("Goto")
                            : FormatString("Goto %s", value->second.c_str()),
                        context, kESDSDKTarget_HardwareAndSoftware);
    }
  }
}

}  // namespace vx
