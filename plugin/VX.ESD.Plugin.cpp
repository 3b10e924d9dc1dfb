#include "plugin/VX.ESD.Plugin.h"

#include <exception>
#include <string_view>

#include "plugin/VX.ESD.KeyActions.h"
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

// Members of a key's settings document.
constexpr char kSettingsCommand[] = "command";
constexpr char kSettingsValue[] = "value";

bool IsGotoAction(std::string_view action) {
  const TvxActionPictures* pictures = FindActionPictures(action);
  return pictures && pictures->Goto;
}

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

  // The idle client first: a resolve on the polling thread may call it as soon as the
  // browser is active.
  FRemoteClient = std::make_unique<TvxRemoteClient>();
  FRemoteClient->SetOnConnect([this](TvxRemoteClient& Sender) { DoRemoteConnect(Sender); });
  FRemoteClient->SetOnDisconnect([this](TvxRemoteClient& Sender) { DoRemoteDisconnect(Sender); });
  FRemoteClient->SetOnStatusChange(
      [this](TvxRemoteClient& Sender, bool Logo, bool Black, bool Clear) {
        DoRemoteStatusChange(Sender, Logo, Black, Clear);
      });
  FRemoteClient->SetOnLiveChange([this](TvxRemoteClient& Sender) { DoRemoteLiveChange(Sender); });

  FBonjourListener = std::make_unique<TvxBonjourListener>();
  FBonjourListener->SetDomain(kLBDomain);
  FBonjourListener->SetServiceType(kLBServiceType);
  FBonjourListener->SetOnServicesChanged(
      [this](TvxBonjourListenerBase* Sender) { DoServicesChanged(Sender); });
  FBonjourListener->SetOnBonjourResolve(
      [this](TvxBonjourListenerBase* Sender, const TvxBonjourServiceItemRef& IServiceItem) {
        DoBonjourResolve(Sender, IServiceItem);
      });
  FBonjourListener->SetOnBonjourRemoved(
      [this](TvxBonjourListenerBase* Sender, const TvxBonjourServiceItemRef& IServiceItem) {
        DoBonjourRemoved(Sender, IServiceItem);
      });
  // Stays inactive without the DNS-SD library; the server list then stays empty.
  FBonjourListener->SetActive(true);
}

TVXESDPlugin::~TVXESDPlugin() {
  // No notification may reach a controller in teardown. Neither lock is held here: the
  // browser waits for a resolve handler that is still running, and that handler takes the
  // controller lock and may still call the remote client, which therefore goes last.
  FRemoteClient->SetOnConnect(nullptr);
  FRemoteClient->SetOnDisconnect(nullptr);
  FRemoteClient->SetOnStatusChange(nullptr);
  FRemoteClient->SetOnLiveChange(nullptr);
  FBonjourListener->SetOnServicesChanged(nullptr);
  FBonjourListener->SetOnBonjourResolve(nullptr);
  FBonjourListener->SetOnBonjourRemoved(nullptr);
  FBonjourListener.reset();
  FRemoteClient.reset();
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

void TVXESDPlugin::KeyDownForAction(const std::string& Action, const std::string& Context,
                                    const std::string&, const TvxJSONValue*) {
  std::lock_guard guard(FLock);
  if (Action == kActionLB) {
    // The keys follow from the client's notifications; a disconnection runs
    // DoRemoteDisconnect on this thread before Disconnect returns.
    if (FConnected) {
      FRemoteClient->Disconnect();
      FLBLastAddress.clear();
    } else {
      if (FLBPort == 0 && !FLBHosts.empty()) {
        FLBAddress = FLBHosts.front().Address;
        FLBPort = FLBHosts.front().Port;
      }
      FRemoteClient->Connect(FLBAddress, static_cast<uint16_t>(FLBPort), FDeviceID, FDeviceName,
                             FClientType);
    }
    return;
  }
  if (!FConnected) return;

  if (const auto image = FIDToAction.find(Context); image != FIDToAction.end()) {
    const std::string& action = image->second.Name;
    if (const TvxKeyAction* row = FindKeyAction(action)) {
      if (row->Command) {
        row->Command(*FRemoteClient);
      } else if (row->Goto) {
        const auto value = FActionToPayload.find(Context);
        if (value == FActionToPayload.end()) {
          if (TESDCurrentConnectionManager manager; manager) {
            manager->LogMessage(
                FormatString("%s has not been assigned a value to goto", action.c_str()));
          }
        } else if (const auto number = ParseGotoNumber(value->second)) {
          row->Goto(*FRemoteClient, *number);
        } else {
          // Only stored settings can hold such a value; the inspector never stores one.
          DebugLog("Goto value \"%s\" of %s is not a number", value->second.c_str(),
                   action.c_str());
        }
      }
    }
  }

  FConnected = FRemoteClient->Connected();
  FLogo = FRemoteClient->LogoScreen();
  FBlack = FRemoteClient->BlackScreen();
  FClear = FRemoteClient->ClearScreen();
  UpdateActions();
}

void TVXESDPlugin::KeyUpForAction(const std::string&, const std::string&, const std::string&,
                                  const TvxJSONValue*) {
  std::lock_guard guard(FLock);
  FRemoteClient->RequestStatus();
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

void TVXESDPlugin::PropertyInspectorDidAppear(const std::string& Action, const std::string& Context,
                                              const std::string&, const TvxJSONValue*) {
  std::lock_guard guard(FLock);
  TvxJSONValue payload;
  if (Action == kActionLB) {
    FPropertyInspector = true;
    payload = ServersPayload(FLBHosts, FLBAddress);
  } else if (IsGotoAction(Action)) {
    const auto value = FActionToPayload.find(Context);
    if (value != FActionToPayload.end() && !value->second.empty()) {
      payload = GotoPayload(value->second);
    }
  }
  if (payload.IsNull()) return;
  if (TESDCurrentConnectionManager manager; manager) {
    manager->SendToPropertyInspector(Action, Context, payload);
  }
}

void TVXESDPlugin::PropertyInspectorDidDisappear(const std::string& Action, const std::string&,
                                                 const std::string&) {
  std::lock_guard guard(FLock);
  if (Action == kActionLB) FPropertyInspector = false;
}

void TVXESDPlugin::SendToPlugin(const std::string& Action, const std::string& Context,
                                const std::string&, const TvxJSONValue* JSONPayload) {
  std::lock_guard guard(FLock);
  TvxInspectorChoice choice = ReadInspectorChoice(JSONPayload);
  if (choice.Command == kCommandServer) {
    if (choice.Value.empty()) {
      FActionToPayload.erase(Context);
    } else {
      FActionToPayload.insert_or_assign(Context, choice.Value);
    }
    FLBAddress = choice.Value;
    // No connection here: the user connects with the LB key.
    if (const LBHost* host = FindLBHost(FLBHosts, choice.Value)) {
      FLBPort = host->Port;
      if (FConnected) {
        FRemoteClient->Disconnect();
        FLBLastAddress.clear();
      }
    }
  } else if (choice.Value.empty()) {
    FActionToPayload.erase(Context);
  } else if (IsStorableGotoNumber(choice.Value)) {
    FActionToPayload.insert_or_assign(Context, choice.Value);
  } else {
    // Refused: the inspector's field gets the last valid number back.
    const auto stored = FActionToPayload.find(Context);
    choice.Value = stored == FActionToPayload.end() ? std::string() : stored->second;
    if (TESDCurrentConnectionManager manager; manager) {
      manager->SendToPropertyInspector(Action, Context, GotoPayload(choice.Value));
    }
  }

  UpdateActions();
  if (!choice.Command.empty()) {
    if (TESDCurrentConnectionManager manager; manager) {
      manager->SetSettings(SettingsDocument(choice.Command, choice.Value, Context), Context);
    }
  }
}

template <class F>
void TVXESDPlugin::ToHost(const char* What, F&& Send) {
  try {
    Send();
  } catch (const std::exception& error) {
    DebugLog("%s: %s", What, error.what());
  }
}

void TVXESDPlugin::RefreshServerList() {
  PropertyInspectorDidAppear(kActionLB, FLBContext, FDeviceID, nullptr);
}

void TVXESDPlugin::DoRemoteConnect(TvxRemoteClient& Sender) {
  std::lock_guard guard(FLock);
  FConnected = true;
  FLogo = Sender.LogoScreen();
  FBlack = Sender.BlackScreen();
  FClear = Sender.ClearScreen();
  // The address this session connected to: the choice may have moved on meanwhile.
  FLBLastAddress = Sender.Host();
  ToHost("Connect", [this] { UpdateActions(); });
}

void TVXESDPlugin::DoRemoteDisconnect(TvxRemoteClient&) {
  std::lock_guard guard(FLock);
  FConnected = false;
  ToHost("Disconnect", [this] { UpdateActions(); });
}

void TVXESDPlugin::DoRemoteStatusChange(TvxRemoteClient&, bool Logo, bool Black, bool Clear) {
  std::lock_guard guard(FLock);
  FLogo = Logo;
  FBlack = Black;
  FClear = Clear;
  ToHost("Status", [this] { UpdateActions(); });
}

void TVXESDPlugin::DoRemoteLiveChange(TvxRemoteClient&) {
  // Shown at the next refresh that something else causes.
  std::lock_guard guard(FLock);
  FLivePreview = true;
}

void TVXESDPlugin::DoServicesChanged(TvxBonjourListenerBase* Sender) {
  // No controller state here, and never the controller lock: resolving takes item locks,
  // which come before it.
  const int32_t count = Sender->GetServiceItemCount();
  for (int32_t index = 0; index < count; ++index) {
    const TvxBonjourServiceItemRef item = Sender->GetServiceItem(index);
    if (!item) break;  // the list shrank meanwhile
    if (!item->Resolved()) item->Resolve(kLBResolveTimeOut);
    DebugLog("Bonjour Change: Broadcast Name=\"%s\" Resolved=\"%s\"", item->Name().c_str(),
             item->Resolved() ? "True" : "False");
  }
}

void TVXESDPlugin::DoBonjourResolve(TvxBonjourListenerBase*,
                                    const TvxBonjourServiceItemRef& IServiceItem) {
  LBHost host{IServiceItem->Name(), IServiceItem->Address(), IServiceItem->Port()};
  {
    std::lock_guard guard(FLock);
    if (FLBPort == 0 && SameBonjourName(host.Address, FComputerName)) {
      // A server on this computer, the initial choice: its port, and no connection yet.
      FLBPort = host.Port;
    } else if (!FLBLastAddress.empty() && SameBonjourName(FLBLastAddress, host.Address)) {
      // The server of the last connection is back.
      FLBAddress = FLBLastAddress;
      FLBPort = host.Port;
      FRemoteClient->Connect(FLBAddress, static_cast<uint16_t>(FLBPort), FDeviceID, FDeviceName,
                             FClientType);
    }
    if (AddLBHost(FLBHosts, host) && FPropertyInspector) {
      ToHost("Resolve", [this] { RefreshServerList(); });
    }
  }
  DebugLog("Bonjour Resolve: Broadcast Name=\"%s\" Broadcast Address=\"%s\" Broadcast Port=\"%d\"",
           host.Name.c_str(), host.Address.c_str(), host.Port);
}

void TVXESDPlugin::DoBonjourRemoved(TvxBonjourListenerBase*,
                                    const TvxBonjourServiceItemRef& IServiceItem) {
  const LBHost host{IServiceItem->Name(), IServiceItem->Address(), IServiceItem->Port()};
  {
    std::lock_guard guard(FLock);
    RemoveLBHost(FLBHosts, host.Address);
    // Also when another server was chosen; a running connection stays.
    if (!FLBHosts.empty()) {
      FLBAddress = FLBHosts.front().Address;
      FLBPort = FLBHosts.front().Port;
    }
    if (FPropertyInspector) ToHost("Remove", [this] { RefreshServerList(); });
  }
  DebugLog("Bonjour Remove: Broadcast Name=\"%s\" Broadcast Address=\"%s\" Broadcast Port=\"%d\"",
           host.Name.c_str(), host.Address.c_str(), host.Port);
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
