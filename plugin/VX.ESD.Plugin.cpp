#include "plugin/VX.ESD.Plugin.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string_view>

#include "plugin/VX.ESD.KeyActions.h"
#include "plugin/VX.ESD.KeyPicture.h"
#include "plugin/VX.ESD.LiveText.h"
#include "streamdeck/ESDSDKDefines.h"
#include "uses/VX.Application.h"
#include "uses/VX.JSONUtils.h"
#include "uses/VX.Log.h"
#include "uses/VX.MainThread.h"

namespace vx {
namespace {

// Pictures are views into the key image table, so the same picture is mostly the same view;
// the text is compared only when the views differ.
bool SamePicture(const std::optional<std::string_view>& sent, std::string_view picture) {
  if (!sent) return false;
  return (sent->data() == picture.data() && sent->size() == picture.size()) || *sent == picture;
}

// Members of a key's settings document.
constexpr char kSettingsCommand[] = "command";
constexpr char kSettingsValue[] = "value";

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
    {kESDSDKEventDialRotate,
     [](TVXESDPlugin& p, const TvxESDEvent& e) {
       p.DialRotateForAction(e.Action, e.Context, e.Payload);
     }},
    {kESDSDKEventDialDown,
     [](TVXESDPlugin& p, const TvxESDEvent& e) {
       p.DialDownForAction(e.Action, e.Context, e.Payload);
     }},
    {kESDSDKEventTouchTap,
     [](TVXESDPlugin& p, const TvxESDEvent& e) {
       p.TouchTapForAction(e.Action, e.Context, e.Payload);
     }},
};

}  // namespace

TVXESDPlugin::TVXESDPlugin(TvxTexts Texts) : FTexts(std::move(Texts)) {
  FComputerName = ReadComputerName();
  FLBAddress = FComputerName;

  // The idle client first: a resolve on the polling thread may call it as soon as the
  // browser is active.
  FLink = std::make_unique<TvxLink>(
      FLock, FTexts, TvxLink::TvxEvents{[this] { SendLinkState(); }, [this] { DoRetry(); }});
  FBackupLink = std::make_unique<TvxLink>(
      FLock, FTexts, TvxLink::TvxEvents{[this] { SendLinkState(); }, [this] { DoBackupRetry(); }});
  FRemoteClient = &FLink->Client();
  FLeaderClient = FRemoteClient;
  FKeyTimer = std::make_unique<TvxRetryTimer>([this] { DoKeyTimer(); });
  FStepTimer = std::make_unique<TvxRetryTimer>([this] { DoStepTimer(); });
  // The live keys follow the client's slides and pictures; without a live key they ask
  // the client nothing.
  FLiveKeys = std::make_unique<TvxLiveKeys>(*FRemoteClient);
  WireClient(FLink->Client());
  WireClient(FBackupLink->Client());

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
  // controller lock and may still call the remote client and the link's retries. A retry
  // does the same, so the link with its client goes last.
  UnwireClient(FLink->Client());
  UnwireClient(FBackupLink->Client());
  FBonjourListener->SetOnServicesChanged(nullptr);
  FBonjourListener->SetOnBonjourResolve(nullptr);
  FBonjourListener->SetOnBonjourRemoved(nullptr);
  FBonjourListener.reset();
  FLink->Stop();
  FBackupLink->Stop();
  FKeyTimer.reset();
  FStepTimer.reset();
  RemoveQueuedCalls(this);
  FLiveKeys.reset();
  FBackupLink.reset();
  FLink.reset();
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

void TVXESDPlugin::DidReceiveSettings(const std::string& Action, const std::string& Context,
                                      const std::string&, const TvxJSONValue* JSONPayload) {
  std::lock_guard guard(FLock);
  const TvxJSONValue* settings = JSONPayload ? JSONPayload->Find(kESDSDKPayloadSettings) : nullptr;
  // The host always stores an object; anything else carries no setting.
  if (!settings || !settings->IsObject()) return;
  ResetGuard(Action, Context, JSONPayload);
  if (IsLiveAction(Action)) {
    const TvxJSONValue* showOutput = settings->Find(kSettingsShowOutput);
    FLiveKeys->SetShowOutput(Context, showOutput && showOutput->AsBoolean());
    return;
  }
  const std::string command = GetJSONString(*settings, kSettingsCommand);
  std::string value = GetJSONString(*settings, kSettingsValue);
  const TvxServerValue server =
      command == kCommandServer ? ReadServerValue(value) : TvxServerValue{};
  if (!server.Error.empty()) {
    // Not what the inspector stores: treated as no stored server.
    DebugLog("Settings of %s: server \"%s\" ignored: %s", Context.c_str(), value.c_str(),
             server.Error.c_str());
    value.clear();
  }
  if (server.Typed) value = server.Text;
  if (value.empty()) {
    FActionToPayload.erase(Context);
  } else {
    FActionToPayload.insert_or_assign(Context, value);
  }
  if (command == kCommandSlide || command == kCommandSchedule) {
    UpdateActions();
  } else if (command == kCommandServer) {
    if (server.Error.empty()) ChooseServer(value, server, false);
    bool wrongType = false;
    const std::optional<bool> autoConnect = ReadAutoConnect(*settings, wrongType);
    if (wrongType) DebugLog("Settings of %s: autoconnect is not true or false", Context.c_str());
    FLBAutoConnect = autoConnect;
    const TvxJSONValue* backup = settings->Find(kSettingsBackup);
    if (backup && !backup->IsString()) {
      DebugLog("Settings of %s: backup is not text", Context.c_str());
    }
    ChooseBackup(
        backup && backup->IsString() ? GetJSONString(*settings, kSettingsBackup) : std::string(),
        Context, false);
    // Connecting at start: once the user has connected, disconnected or picked, a key that
    // appears again (a page switch, a wake) brings back no older wish.
    if (autoConnect.value_or(false) && !FUserTookOver && !FLink->Wanted() &&
        !FLink->SessionOpen() && server.Error.empty() && !value.empty()) {
      FLink->SetWanted(true);
      if (ChoiceReady()) {
        OpenSession(FLBAddress, FLBPort, "autoconnect");
      } else {
        FLink->Await();  // connects once discovery finds it
      }
      OpenBackup("autoconnect");
    }
  }
}

void TVXESDPlugin::DidReceiveGlobalSettings(const TvxJSONValue*) {}

void TVXESDPlugin::KeyDownForAction(const std::string& Action, const std::string& Context,
                                    const std::string&, const TvxJSONValue* JSONPayload) {
  std::lock_guard guard(FLock);
  if (GuardPress(Context, JSONPayload)) PressForAction(Action, Context);
}

void TVXESDPlugin::PressForAction(const std::string& Action, const std::string& Context) {
  if (Action == kActionLB) {
    // The keys follow from the client's notifications; a disconnection runs
    // DoRemoteDisconnect on this thread before Disconnect returns.
    // Pressed while connected, or during any attempt (opening, waiting for pairing or for
    // the server to be found, or trying a lost link again): the user disconnects, and the
    // attempt and its retries end.
    FUserTookOver = true;
    if (FConnected || FLink->Retrying() || FLink->SessionOpen() || FLink->Wanted()) {
      if (FLink->Retrying()) {
        DebugLog("Connect: retries stopped");
      } else if (!FConnected) {
        DebugLog("Connect: attempt stopped");
      }
      CloseSession();
      FLBLastAddress.clear();
      StoreAutoConnect(Context, false);
      return;
    }
    if (!ChoiceReady()) {
      if (!FLBNamed && !FLBHosts.empty()) {
        FLBAddress = FLBHosts.front().Address;
        FLBPort = FLBHosts.front().Port;
      } else {
        // Never another server than the one named; it is taken once discovery finds it.
        DebugLog(FLBNamed ? "Connect: server \"%s\" is not found yet" : "Connect: no server known",
                 FLBAddress.c_str());
        Alert(Context);
        return;
      }
    }
    FLink->SetWanted(true);
    FLink->ResetBackOff();
    OpenSession(FLBAddress, FLBPort, "key");
    FBackupLink->ResetBackOff();
    OpenBackup("key");
    StoreAutoConnect(Context, true);
    return;
  }

  if (const TvxActionRow* live = FindAction(Action); live && live->Kind == TvxActionKind::Live) {
    bool queued = true;
    if (AsksClient(*live) && LiveCommandAllowed(Context)) {
      queued = PressEverySession(*live);
    }
    if (!queued) Alert(Context);  // the request queue is full
    if (FConnected) ReadBackAndUpdate();
    return;
  }

  const auto image = FIDToAction.find(Context);
  const TvxActionRow* row = image == FIDToAction.end() ? nullptr : FindAction(image->second.Name);
  const bool commands = row && AsksClient(*row);
  if (!FConnected) {
    if (commands) Alert(Context);
    return;
  }

  bool requested = false;
  if (commands && !FRemoteClient->ControlAllowed()) {
    Alert(Context);  // view only
  } else if (commands) {
    const std::string& action = image->second.Name;
    if (row->Press != TvxKeyPress::Goto) {
      requested = PressEverySession(*row);
      if (!requested) Alert(Context);  // the request queue is full
    } else {
      const auto value = FActionToPayload.find(Context);
      if (value == FActionToPayload.end()) {
        if (TESDCurrentConnectionManager manager; manager) {
          manager->LogMessage(
              FormatString("%s has not been assigned a value to goto", action.c_str()));
        }
        Alert(Context);
      } else if (const auto number = ParseGotoNumber(value->second)) {
        requested = PressEverySession(*row, *number);
        if (!requested) Alert(Context);  // the request queue is full
      } else {
        // Only stored settings can hold such a value; the inspector never stores one.
        DebugLog("Goto value \"%s\" of %s is not a number", value->second.c_str(), action.c_str());
        Alert(Context);
      }
    }
  }

  // The request leaves before this thread turns to the refresh, which would otherwise
  // compete with the reading thread for the processor.
  if (requested) FRemoteClient->WaitForRequestsTaken(kRequestHandOffLimit);
  ReadBackAndUpdate();
}

void TVXESDPlugin::ReadBackAndUpdate() {
  // Connected means paired: a session that has answered but not paired has no control.
  FConnected = LinkOf(*FRemoteClient).ReadPaired();
  FLogo = FRemoteClient->LogoScreen();
  FBlack = FRemoteClient->BlackScreen();
  FClear = FRemoteClient->ClearScreen();
  UpdateActions();
}

bool TVXESDPlugin::LiveCommandAllowed(const std::string& Context) {
  if (FConnected && FRemoteClient->ControlAllowed()) return true;
  Alert(Context);
  return false;
}

void TVXESDPlugin::DialRotateForAction(const std::string& Action, const std::string& Context,
                                       const TvxJSONValue* JSONPayload) {
  std::lock_guard guard(FLock);
  if (Action != kActionDial) return;
  const int32_t steps = DialSteps(JSONPayload);
  if (steps == 0 || !LiveCommandAllowed(Context) || !GuardPress(Context, JSONPayload, false)) {
    return;
  }
  FDialContext = Context;
  FDialSteps.Add(steps);
  SendDialSteps();
}

void TVXESDPlugin::DialDownForAction(const std::string& Action, const std::string& Context,
                                     const TvxJSONValue* JSONPayload) {
  std::lock_guard guard(FLock);
  if (Action != kActionDial || !LiveCommandAllowed(Context) || !GuardPress(Context, JSONPayload)) {
    return;
  }
  const bool black = !FRemoteClient->BlackScreen();
  if (!FRemoteClient->SetBlackScreen(black)) Alert(Context);
  if (TvxRemoteClient* follower = Follower()) follower->SetBlackScreen(black);
  ReadBackAndUpdate();  // the black keys show the wish
}

void TVXESDPlugin::TouchTapForAction(const std::string& Action, const std::string& Context,
                                     const TvxJSONValue* JSONPayload) {
  std::lock_guard guard(FLock);
  if (Action != kActionDial || !LiveCommandAllowed(Context) || !GuardPress(Context, JSONPayload)) {
    return;
  }
  FDialContext = Context;
  FDialSteps.Add(1);
  SendDialSteps();
}

void TVXESDPlugin::SendDialSteps() {
  const auto now = TvxDialSteps::TClock::now();
  if (const int32_t step = FDialSteps.Take(now)) {
    if (!FConnected || !FRemoteClient->ControlAllowed()) {
      FDialSteps.Clear();  // meant for a session that is gone
      return;
    }
    // A full request queue keeps the step for the next send.
    if (!(step > 0 ? FRemoteClient->NextSlide() : FRemoteClient->PrevSlide())) {
      FDialSteps.Add(step);
    } else if (TvxRemoteClient* follower = Follower()) {
      if (!(step > 0 ? follower->NextSlide() : follower->PrevSlide())) {
        DebugLog("Backup: request queue full");
      }
      FLastPress = std::chrono::steady_clock::now();
      ScheduleStepCheck();
    }
  }
  ScheduleKeyTimer();
}

void TVXESDPlugin::DoKeyTimer() {
  std::lock_guard guard(FLock);
  TickGuards();
  SendDialSteps();
  ScheduleKeyTimer();
}

void TVXESDPlugin::ScheduleKeyTimer() {
  using TClock = TvxKeyGuard::TClock;
  const TClock::time_point now = TClock::now();
  std::optional<TClock::time_point> due;
  if (const auto dial = FDialSteps.NextDue(now)) due = now + *dial;
  for (const auto& [context, key] : FGuards) {
    if (const auto next = key.Guard.NextDue(); next && (!due || *next < *due)) due = next;
  }
  // Rounded up: a timer that fires early would find nothing due and fire again.
  if (due) {
    FKeyTimer->Schedule(std::chrono::ceil<std::chrono::milliseconds>(
        std::max(*due - now, TClock::duration::zero())));
  }
}

bool TVXESDPlugin::GuardPress(const std::string& Context, const TvxJSONValue* JSONPayload,
                              bool Other) {
  bool redraw = false;
  if (Other) {
    for (auto& [context, key] : FGuards) {
      if (context != Context && key.Guard.OtherKeyDown().Do == TvxGuardDo::Disarm) redraw = true;
    }
  }
  bool press = true;
  const auto key = FGuards.find(Context);
  if (key != FGuards.end()) ReadGuard(Context, key->second, JSONPayload);
  // A press that cannot be carried out is not guarded: the key alerts at once. A key with
  // the default settings asks nothing more of the client than its press does.
  if (key != FGuards.end() &&
      (key->second.Settings == TvxGuardSettings() || !AsksClient(*key->second.Row) ||
       (FConnected && FRemoteClient->ControlAllowed()))) {
    const TvxJSONValue* multi =
        JSONPayload ? JSONPayload->Find(kESDSDKPayloadIsInMultiAction) : nullptr;
    const TvxGuardVerdict verdict = key->second.Guard.KeyDown(
        key->second.Settings, multi && multi->AsBoolean(), TvxKeyGuard::TClock::now());
    switch (verdict.Do) {
      case TvxGuardDo::Fire:
        break;
      case TvxGuardDo::Ignore:
        Alert(Context);
        press = false;
        break;
      case TvxGuardDo::Arm:
        redraw = true;
        press = false;
        ScheduleKeyTimer();
        break;
      default:
        press = false;
        break;
    }
  }
  if (redraw) UpdateActions();
  return press;
}

void TVXESDPlugin::ReadGuard(const std::string& Context, TvxGuardedKey& Key,
                             const TvxJSONValue* JSONPayload) {
  const TvxJSONValue* settings = JSONPayload ? JSONPayload->Find(kESDSDKPayloadSettings) : nullptr;
  if (!settings) return;
  TvxGuardRead read = ReadGuardSettings(settings, *Key.Row);
  Key.Settings = read.Settings;
  if (read.Problems == Key.Logged) return;
  for (const std::string& problem : read.Problems) {
    DebugLog("Settings of %s: %s", Context.c_str(), problem.c_str());
  }
  Key.Logged = std::move(read.Problems);
}

void TVXESDPlugin::ResetGuard(const std::string& Action, const std::string& Context,
                              const TvxJSONValue* JSONPayload) {
  const TvxActionRow* row = FindAction(Action);
  if (!row || !(MayConfirm(*row) || MayIgnoreRepeat(*row))) return;
  TvxGuardedKey& key = FGuards[Context];
  if (key.Row != row) {
    key = TvxGuardedKey();
    key.Row = row;
  }
  ReadGuard(Context, key, JSONPayload);
  if (key.Guard.Cancel().Do == TvxGuardDo::Disarm) UpdateActions();
}

bool TVXESDPlugin::CancelGuards() {
  bool disarmed = false;
  for (auto& [context, key] : FGuards) {
    if (key.Guard.Cancel().Do == TvxGuardDo::Disarm) disarmed = true;
  }
  return disarmed;
}

void TVXESDPlugin::TickGuards() {
  const auto now = TvxKeyGuard::TClock::now();
  bool redraw = false;
  std::vector<std::pair<std::string, std::string>> fire;
  for (auto& [context, key] : FGuards) {
    const auto due = key.Guard.NextDue();
    if (!due || *due > now) continue;
    switch (key.Guard.Tick(now).Do) {
      case TvxGuardDo::Fire:
        fire.emplace_back(key.Row->Action, context);
        redraw = true;  // back to its usual picture
        break;
      case TvxGuardDo::Redraw:
      case TvxGuardDo::Disarm:
        redraw = true;
        break;
      default:
        break;
    }
  }
  // Carried out once every guard is ticked: a press may end the session, which cancels them.
  // The press refreshes the keys itself, after its request has left.
  for (const auto& press : fire) {
    ToHost("Guard", [&] { PressForAction(press.first, press.second); });
  }
  if (redraw) ToHost("Guard", [this] { UpdateActions(); });
}

std::string_view TVXESDPlugin::GuardPicture(std::string_view Usual, const TvxKeyGuard& Guard,
                                            TvxKeyGuard::TClock::time_point Now) {
  // A held key's picture in a few steps: finer ones would not be seen at ten a second.
  constexpr int kLevels = 10;
  const std::optional<double> fraction = Guard.ArmingFraction(Now);
  const int level = fraction ? static_cast<int>(*fraction * kLevels) : -1;
  auto& pictures = FGuardPictures[Usual.data()];
  auto made = pictures.find(level);
  if (made == pictures.end()) {
    std::optional<std::string> picture = MakeGuardPicture(
        Usual, fraction ? std::optional<double>(double(level) / kLevels) : std::nullopt);
    if (!picture) return Usual;
    made = pictures.emplace(level, std::move(*picture)).first;
  }
  return made->second;
}

void TVXESDPlugin::KeyUpForAction(const std::string& Action, const std::string& Context,
                                  const std::string&, const TvxJSONValue*) {
  std::lock_guard guard(FLock);
  if (const auto key = FGuards.find(Context); key != FGuards.end()) {
    switch (key->second.Guard.KeyUp(TvxKeyGuard::TClock::now()).Do) {
      case TvxGuardDo::Fire:
        PressForAction(Action, Context);
        UpdateActions();
        break;
      case TvxGuardDo::Disarm:
        UpdateActions();
        break;
      default:
        break;
    }
  }
  FRemoteClient->RequestStatus();
}

void TVXESDPlugin::WillAppearForAction(const std::string& Action, const std::string& Context,
                                       const std::string&, const TvxJSONValue* JSONPayload) {
  std::lock_guard guard(FLock);
  FContextToAction.insert_or_assign(Context, Action);
  FKeysShown.erase(Context);  // the host shows the key's default look until it is sent one
  if (IsKnownAction(Action)) {
    if (Action == kActionLB) FLBContext = Context;
    FIDToAction.insert_or_assign(Context, MakeActionImage(Action));
  } else if (IsLiveAction(Action)) {
    FLiveKeys->Appear(Context, Action);
    if (Action == kActionDial) DescribeDial(Context);
  }
  ResetGuard(Action, Context, JSONPayload);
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
  FKeysShown.erase(Context);
  FGuards.erase(Context);
  FLiveKeys->Disappear(Context);
  // Steps of a dial that is no longer shown are not carried out of sight.
  if (Context == FDialContext) {
    FDialSteps.Clear();
    FDialContext.clear();
  }
}

void TVXESDPlugin::TitleParametersDidChange(const std::string&, const std::string& Context,
                                            const std::string&, const TvxJSONValue*) {
  std::lock_guard guard(FLock);
  // The user may have edited the title in the host: the next refresh puts the key's back.
  const auto shown = FKeysShown.find(Context);
  if (shown != FKeysShown.end()) shown->second.Title.reset();
}

void TVXESDPlugin::DeviceDidConnect(const std::string& DeviceID, const TvxJSONValue& JSONDevice) {
  std::lock_guard guard(FLock);
  // The device may have been replaced or reset: its keys get everything at the next refresh.
  FKeysShown.clear();
  FDeviceID = DeviceID;
  std::string name = JSONDevice.Find(kESDSDKDeviceInfoName)
                         ? GetJSONString(JSONDevice, kESDSDKDeviceInfoName)
                         : std::string("ESD");
  FLink->SetDevice(DeviceID, name + " (" + FComputerName + ")");
}

void TVXESDPlugin::DeviceDidDisconnect(const std::string&) {}

void TVXESDPlugin::ApplicationDidLaunch(const std::string&, const std::string&, const std::string&,
                                        const TvxJSONValue*) {}

void TVXESDPlugin::ApplicationDidTerminate(const std::string&, const std::string&,
                                           const std::string&, const TvxJSONValue*) {}

void TVXESDPlugin::SystemDidWakeUp() {
  std::lock_guard guard(FLock);
  if (CancelGuards()) UpdateActions();
  if (FLink->Wake()) OpenSession(FLink->Target().Host, RetryPort(), "wake");
  if (BackupChosen() && FBackupLink->Wake()) OpenBackup("wake");
}

void TVXESDPlugin::PropertyInspectorDidAppear(const std::string& Action, const std::string& Context,
                                              const std::string&, const TvxJSONValue*) {
  std::lock_guard guard(FLock);
  TvxJSONValue payload;
  if (Action == kActionLB) {
    FPropertyInspector = true;
    payload = ServersPayload(FLBHosts, FLBAddress, FTexts.Text(TvxText::ServersNone));
  } else if (IsGotoAction(Action)) {
    const auto value = FActionToPayload.find(Context);
    if (value != FActionToPayload.end() && !value->second.empty()) {
      payload = GotoPayload(value->second);
    }
  }
  if (payload.IsNull()) return;
  if (TESDCurrentConnectionManager manager; manager) {
    manager->SendToPropertyInspector(Action, Context, payload);
    if (Action == kActionLB) {
      FLinkStateSent = LinkStateText();
      manager->SendToPropertyInspector(
          Action, Context, StatePayload(FLinkStateSent, FLBTyped ? ChoiceText() : std::string()));
    }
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
  if (Action == kActionLB && JSONPayload && JSONPayload->IsObject() &&
      JSONPayload->Find(kSettingsBackup)) {
    PickBackup(Context, GetJSONString(*JSONPayload, kSettingsBackup));
    return;
  }
  TvxInspectorChoice choice = ReadInspectorChoice(JSONPayload);
  if (choice.Command == kCommandServer) {
    TvxServerValue server = ReadServerValue(choice.Value);
    if (server.Error.empty() && BackupChosen() && !choice.Value.empty() &&
        SameServer(choice.Value, FBackup, FLBHosts)) {
      server.Fault = TvxText::AddressSameAsBackup;
      server.Error = EnglishText(server.Fault);
    }
    if (!server.Error.empty()) {
      // The page checks what is typed; whatever else arrives is refused, never stored.
      DebugLog("Server address \"%s\" refused: %s", choice.Value.c_str(), server.Error.c_str());
      if (TESDCurrentConnectionManager manager; manager) {
        manager->SendToPropertyInspector(Action, Context,
                                         AddressErrorPayload(FTexts.Text(server.Fault)));
      }
      return;
    }
    if (server.Typed) choice.Value = server.Text;  // stored as shown
    if (choice.Value.empty()) {
      FActionToPayload.erase(Context);
    } else {
      FActionToPayload.insert_or_assign(Context, choice.Value);
    }
    ChooseServer(choice.Value, server, true);
    FUserTookOver = true;
    // No connection here: the user connects with the LB key. Any pick ends the attempts
    // and retries for the old server. A running link ends too, unless the pick names a
    // server not found yet: then it serves until it ends, and is not tried again.
    if (FConnected && !ChoiceReady()) {
      FLink->SetWanted(false);
    } else if (FConnected || FLink->SessionOpen() || FLink->Wanted()) {
      CloseSession();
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
    TvxJSONValue document =
        SettingsDocument(choice.Command, choice.Value, Context, std::nullopt,
                         choice.Command == kCommandServer ? FBackup : std::string());
    if (const auto key = FGuards.find(Context); key != FGuards.end()) {
      WriteGuardSettings(key->second.Settings, document);
    }
    if (TESDCurrentConnectionManager manager; manager) manager->SetSettings(document, Context);
  }
}

void TVXESDPlugin::RefreshServerList() {
  PropertyInspectorDidAppear(kActionLB, FLBContext, FDeviceID, nullptr);
}

void TVXESDPlugin::ChooseServer(const std::string& Value, const TvxServerValue& Read, bool Picked) {
  // Stored settings arrive again at every page switch: they keep what is known of the
  // server, and the server of the last connection is still the one to get back.
  if (Picked) FLBLastAddress.clear();
  if (Read.Typed) {
    FLBNamed = true;
    FLBTyped = true;
    FLBAddress = Read.Typed->Host;
    FLBPort = Read.Typed->Port;
    return;
  }
  // The port of a discovered server is known once it is resolved; the same server named
  // again while it is not listed keeps the port it had.
  const bool same = FLBNamed && !FLBTyped && FLBAddress == Value;
  FLBNamed = true;
  FLBTyped = false;
  FLBAddress = Value;
  if (const LBHost* host = FindLBHost(FLBHosts, Value)) {
    FLBPort = host->Port;
  } else if (!same) {
    FLBPort = 0;
  }
}

std::string TVXESDPlugin::ChoiceText() const {
  if (!FLBTyped) return FLBAddress;
  return FormatServerAddress(FLBAddress, static_cast<uint16_t>(FLBPort));
}

void TVXESDPlugin::OpenSession(const std::string& Host, int32_t Port, const char* Cause) {
  const LBHost* listed = FLBTyped ? nullptr : FindLBHost(FLBHosts, Host);
  TvxLinkTarget target{Host, Port, FLBTyped, listed && !listed->Name.empty() ? listed->Name : Host};
  if (FLBTyped || !listed) target.Label = FormatServerAddress(Host, static_cast<uint16_t>(Port));
  FLink->Open(std::move(target), Cause);
  if (BackupChosen()) {
    FMainCatchingUp = false;
    FollowLeader();  // the backup leads while the main session pairs
    return;
  }
  const bool disarmed = CancelGuards();
  // The new session is not paired, whether or not the client raised the old one's end.
  if (FConnected || disarmed) {
    FConnected = false;
    ToHost("Connect", [this] { UpdateActions(); });
  }
}

void TVXESDPlugin::CloseSession() {
  // The backup first, so that the keys never show it for a moment as the main one ends.
  FBackupLink->Close();
  FLink->Close();
  const bool disarmed = CancelGuards();
  if (FConnected || disarmed) {
    FConnected = false;
    ToHost("Disconnect", [this] { UpdateActions(); });
  }
}

void TVXESDPlugin::DoRetry() {
  ToHost("Retry", [this] { OpenSession(FLink->Target().Host, RetryPort(), "retry"); });
}

int32_t TVXESDPlugin::RetryPort() const {
  const TvxLinkTarget& target = FLink->Target();
  if (target.Typed) return target.Port;
  for (const LBHost& host : FLBHosts) {
    if (SameBonjourName(host.Address, target.Host)) return host.Port;
  }
  return target.Port;
}

void TVXESDPlugin::SendLinkState() {
  if (!FPropertyInspector || FLBContext.empty()) return;
  const std::string text = LinkStateText();
  if (text == FLinkStateSent) return;
  FLinkStateSent = text;
  ToHost("State", [&] {
    if (TESDCurrentConnectionManager manager; manager) {
      manager->SendToPropertyInspector(kActionLB, FLBContext, StatePayload(text));
    }
  });
}

void TVXESDPlugin::StoreAutoConnect(const std::string& Context, bool AutoConnect) {
  FLBAutoConnect = AutoConnect;
  // A disconnection keeps the server the key names; a connection stores where it went.
  const auto stored = FActionToPayload.find(Context);
  const std::string value =
      !AutoConnect && stored != FActionToPayload.end() ? stored->second : ChoiceText();
  if (value.empty()) {
    FActionToPayload.erase(Context);
  } else {
    FActionToPayload.insert_or_assign(Context, value);
  }
  if (TESDCurrentConnectionManager manager; manager) {
    manager->SetSettings(SettingsDocument(kCommandServer, value, Context, AutoConnect, FBackup),
                         Context);
  }
}

void TVXESDPlugin::DescribeDial(const std::string& Context) {
  // The manifest says it in English, and the host shows that until told otherwise.
  if (FTexts.Language() == kEnglish) return;
  if (TESDCurrentConnectionManager manager; manager) {
    manager->SetTriggerDescription(FTexts.Text(TvxText::DialRotate), FTexts.Text(TvxText::DialPush),
                                   FTexts.Text(TvxText::DialTouch), Context);
  }
}

void TVXESDPlugin::Alert(const std::string& Context) {
  if (TESDCurrentConnectionManager manager; manager) manager->ShowAlertForContext(Context);
}

void TVXESDPlugin::DoRemoteConnect(TvxRemoteClient& Sender) {
  std::lock_guard guard(FLock);
  if (&Sender == &FBackupLink->Client()) {
    if (!FBackupLink->DoPaired(Sender)) return;
    FollowLeader();
    ScheduleStepCheck();
    ToHost("Connect", [this] { UpdateActions(); });  // the LB key's mark
    return;
  }
  if (!FLink->DoPaired(Sender)) return;
  if (FRemoteClient != &Sender) {
    // The backup led meanwhile: the main session leads once it stands at the backup's place.
    if (!FLBTyped) FLBLastAddress = Sender.Host();
    FMainCatchingUp = true;
    ScheduleStepCheck();
    return;
  }
  FConnected = true;
  FLogo = Sender.LogoScreen();
  FBlack = Sender.BlackScreen();
  FClear = Sender.ClearScreen();
  // The address this session connected to: the choice may have moved on meanwhile. A
  // typed address is not one that discovery reconnects.
  if (!FLBTyped) FLBLastAddress = Sender.Host();
  ToHost("Connect", [this] { UpdateActions(); });
}

void TVXESDPlugin::DoRemoteDisconnect(TvxRemoteClient& Sender) {
  std::lock_guard guard(FLock);
  if (&Sender == &FBackupLink->Client()) {
    if (!FBackupLink->DoEnded(Sender)) return;
    FOutOfStep.clear();
    FollowLeader();
    ToHost("Disconnect", [this] { UpdateActions(); });  // the LB key's mark
    return;
  }
  // The dial's pending steps were meant for that session, never for the next one.
  if (FRemoteClient == &Sender) FDialSteps.Clear();
  if (!FLink->DoEnded(Sender)) return;
  FMainCatchingUp = false;
  if (BackupChosen() && FBackupLink->Paired()) {
    FollowLeader();  // the backup leads at once; an armed key stays armed
    return;
  }
  CancelGuards();
  FConnected = false;
  ToHost("Disconnect", [this] { UpdateActions(); });
}

void TVXESDPlugin::DoRemoteConnectionChange(TvxRemoteClient& Sender) {
  std::lock_guard guard(FLock);
  LinkOf(Sender).DoConnectionChange(Sender);
  // The leader turned view-only: no armed key may fire.
  if (&Sender == FRemoteClient && !Sender.ControlAllowed() && CancelGuards()) {
    ToHost("Permissions", [this] { UpdateActions(); });
  }
}

void TVXESDPlugin::DoRemoteStatusChange(TvxRemoteClient& Sender, bool Logo, bool Black,
                                        bool Clear) {
  std::lock_guard guard(FLock);
  if (!Sender.Paired()) return;  // a replaced session's; the next pairing reads the flags
  if (FBackupActive.load()) ScheduleStepCheck();
  if (&Sender != FRemoteClient) return;  // the follower's screens show nowhere
  if (!Sender.ControlAllowed()) CancelGuards();
  FLogo = Logo;
  FBlack = Black;
  FClear = Clear;
  ToHost("Status", [this] { UpdateActions(); });
}

void TVXESDPlugin::DoRemoteLiveChange(TvxRemoteClient& Sender) {
  // Shown at the next refresh that something else causes.
  std::lock_guard guard(FLock);
  if (&Sender != FRemoteClient) return;
  FLivePreview = true;
  FLiveKeys->SourceChanged();
}

void TVXESDPlugin::DoServicesChanged(TvxBonjourListenerBase* Sender) {
  // No controller state here, and never the controller lock: resolving takes item locks,
  // which come before it.
  const int32_t count = Sender->GetServiceItemCount();
  std::unordered_map<const IvxBonjourServiceItem*, std::pair<TvxBonjourServiceItemRef, bool>>
      listed;
  listed.reserve(static_cast<size_t>(count));
  for (int32_t index = 0; index < count; ++index) {
    const TvxBonjourServiceItemRef item = Sender->GetServiceItem(index);
    if (!item) break;  // the list shrank meanwhile
    if (!item->Resolved()) item->Resolve(kLBResolveTimeOut);
    // One line per service that is new or changed since the last change, not one per
    // listed service: a network of many services would flood the log.
    const bool resolved = item->Resolved();
    const auto logged = FBonjourLogged.find(item.get());
    if (logged == FBonjourLogged.end() || logged->second.second != resolved) {
      DebugLog("Bonjour Change: Broadcast Name=\"%s\" Resolved=\"%s\"",
               LogExcerpt(item->Name()).c_str(), resolved ? "True" : "False");
    }
    listed.insert_or_assign(item.get(), std::make_pair(item, resolved));
  }
  FBonjourLogged = std::move(listed);
}

void TVXESDPlugin::DoBonjourResolve(TvxBonjourListenerBase*,
                                    const TvxBonjourServiceItemRef& IServiceItem) {
  LBHost host{IServiceItem->Name(), IServiceItem->Address(), IServiceItem->Port()};
  {
    std::lock_guard guard(FLock);
    // A second resolve of the server whose session is opening or open changes nothing,
    // unless the server left the network meanwhile: then it may have restarted.
    const bool sameSession = FLink->Reaches(host.Address, host.Port);
    if (FLBPort == 0 && !FLBNamed && !FLBTyped && SameBonjourName(host.Address, FComputerName)) {
      // A server on this computer, the initial choice: its port, and no connection yet.
      FLBPort = host.Port;
    } else if (!FLBTyped && !FLBLastAddress.empty() &&
               SameBonjourName(FLBLastAddress, host.Address)) {
      // The server of the last connection is back.
      if (!sameSession) {
        FLBAddress = FLBLastAddress;
        FLBPort = host.Port;
        OpenSession(FLBAddress, FLBPort, "found again");
      }
    } else if (!FLBTyped && FLBNamed && FLBAddress == host.Address) {
      // The named server is found: its port, and the link the user asked for.
      FLBPort = host.Port;
      if (FLink->Wanted() && !FLink->SessionOpen() && !FConnected) {
        OpenSession(FLBAddress, FLBPort, "found");
      }
    }
    const bool added = AddLBHost(FLBHosts, host);
    if (BackupChosen() && FBackup == host.Address && FBackupLink->Wanted() &&
        !FBackupLink->Reaches(host.Address, host.Port)) {
      OpenBackup("found");
    }
    if (added && FPropertyInspector) {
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
    FLink->Removed(host.Address);
    FBackupLink->Removed(host.Address);
    // Only the first choice, the computer's own name, follows the list: a server the user or
    // the stored settings named is never replaced by another without the user's pick. A
    // running connection stays.
    if (!FLBHosts.empty() && !FLBNamed && !FLBTyped) {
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
  FLiveKeys->SetOnline(FConnected);
  TESDCurrentConnectionManager manager;
  if (!manager) return;
  // A new host link shows nothing of what an earlier one was sent.
  if (manager->LinkSerial() != FKeysShownLink) {
    FKeysShown.clear();
    FKeysShownLink = manager->LinkSerial();
  }
  for (const auto& [context, image] : FIDToAction) {
    const auto action = FContextToAction.find(context);
    if (action == FContextToAction.end()) continue;
    const TvxActionRow* row = FindAction(action->second);
    if (!row) continue;

    bool lit = FConnected;
    switch (row->Flag) {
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
    std::string_view picture =
        !FConnected ? image.OfflinePng64 : (lit ? image.OnPng64 : image.OffPng64);
    if (row->Press == TvxKeyPress::Connect) picture = ConnectPicture(picture);
    if (const auto key = FGuards.find(context); key != FGuards.end() && key->second.Guard.Armed()) {
      picture = GuardPicture(picture, key->second.Guard, TvxKeyGuard::TClock::now());
    }
    // Recorded once queued: a frame that waits unsent is replaced by the key's next one.
    TvxKeyShown& shown = FKeysShown[context];
    if (!SamePicture(shown.Picture, picture)) {
      manager->SetImage(picture, context, kESDSDKTarget_HardwareAndSoftware, kESDSDKMimeType_png);
      shown.Picture = picture;
    }

    if (row->Press == TvxKeyPress::Goto) {
      const auto value = FActionToPayload.find(context);
      std::string title = value == FActionToPayload.end()
                              ? FTexts.Text(TvxText::TitleGoto)
                              : FTexts.Text(TvxText::TitleGotoNumber, {{"number", value->second}});
      if (shown.Title != title) {
        manager->SetTitle(title, context, kESDSDKTarget_HardwareAndSoftware);
        shown.Title = std::move(title);
      }
    }
  }
}

}  // namespace vx
