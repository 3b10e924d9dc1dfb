// The plug-in controller: the one object that knows what the keys mean. Every
// Stream Deck event reaches it on the link's reading thread; the remote client
// and discovery reach it on the main thread and the DNS-SD polling thread, the
// dial's steps and the key guards' moments on its key timer's thread. The
// controller lock guards all of its state.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "plugin/VX.ESD.Actions.h"
#include "plugin/VX.ESD.DialSteps.h"
#include "plugin/VX.ESD.Images.h"
#include "plugin/VX.ESD.KeyGuard.h"
#include "plugin/VX.ESD.Link.h"
#include "plugin/VX.ESD.LiveKeys.h"
#include "plugin/VX.ESD.RetryTimer.h"
#include "plugin/VX.ESD.ServerChoice.h"
#include "plugin/VX.ESD.StepSync.h"
#include "plugin/VX.ESD.Texts.h"
#include "remote/LB.RemoteClient.h"
#include "streamdeck/ESDConnectionManager.h"
#include "uses/VX.Bonjour.h"
#include "uses/VX.Interfaces.h"
#include "uses/VX.JSON.h"
#include "uses/VX.Log.h"

namespace vx {

// Where discovery looks for remote-control servers, and how long one resolve may take.
inline constexpr char kLBDomain[] = "local.";
inline constexpr char kLBServiceType[] = "_lybremote._tcp.";
inline constexpr uint32_t kLBResolveTimeOut = 4000;

// How long a key press waits for its request to leave before the refresh; the reading
// thread takes it within microseconds unless the processor is busy elsewhere.
inline constexpr std::chrono::microseconds kRequestHandOffLimit{2000};

class TVXESDPlugin : public TvxInterfacedObject, public IESDConnectionDelegate {
 public:
  // Everything the plug-in shows is worded by `Texts`.
  explicit TVXESDPlugin(TvxTexts Texts = TvxTexts());
  ~TVXESDPlugin() override;
  VX_IMPLEMENT_REFCOUNT

  // Takes the controller lock, logs "Event %s" and routes the event. Reading thread.
  void DidReceiveEvent(const std::string& Event, const std::string& Context,
                       const std::string& Action, const std::string& DeviceID,
                       const TvxJSONValue& JSONMessage, const TvxJSONValue* JSONPayload) override;

  // Handlers of the router. JSON arguments are only read; a payload may be null.
  void DidReceiveSettings(const std::string& Action, const std::string& Context,
                          const std::string& DeviceID, const TvxJSONValue* JSONPayload);
  void DidReceiveGlobalSettings(const TvxJSONValue* JSONPayload);
  void KeyDownForAction(const std::string& Action, const std::string& Context,
                        const std::string& DeviceID, const TvxJSONValue* JSONPayload);
  void KeyUpForAction(const std::string& Action, const std::string& Context,
                      const std::string& DeviceID, const TvxJSONValue* JSONPayload);
  void WillAppearForAction(const std::string& Action, const std::string& Context,
                           const std::string& DeviceID, const TvxJSONValue* JSONPayload);
  void WillDisappearForAction(const std::string& Action, const std::string& Context,
                              const std::string& DeviceID, const TvxJSONValue* JSONPayload);
  void TitleParametersDidChange(const std::string& Action, const std::string& Context,
                                const std::string& DeviceID, const TvxJSONValue* JSONPayload);
  void DeviceDidConnect(const std::string& DeviceID, const TvxJSONValue& JSONDevice);
  void DeviceDidDisconnect(const std::string& DeviceID);
  void ApplicationDidLaunch(const std::string& Action, const std::string& Context,
                            const std::string& DeviceID, const TvxJSONValue* JSONPayload);
  void ApplicationDidTerminate(const std::string& Action, const std::string& Context,
                               const std::string& DeviceID, const TvxJSONValue* JSONPayload);
  void SystemDidWakeUp();
  void PropertyInspectorDidAppear(const std::string& Action, const std::string& Context,
                                  const std::string& DeviceID, const TvxJSONValue* JSONPayload);
  void PropertyInspectorDidDisappear(const std::string& Action, const std::string& Context,
                                     const std::string& DeviceID);
  void SendToPlugin(const std::string& Action, const std::string& Context,
                    const std::string& DeviceID, const TvxJSONValue* JSONPayload);
  // The slides dial: turning steps slides, pressing toggles the black screen, touching
  // the strip steps to the next slide. Turns and touches add to one step count that goes
  // out at a bounded pace (TvxDialSteps); a session's end drops what is still pending.
  void DialRotateForAction(const std::string& Action, const std::string& Context,
                           const TvxJSONValue* JSONPayload);
  void DialDownForAction(const std::string& Action, const std::string& Context,
                         const TvxJSONValue* JSONPayload);
  void TouchTapForAction(const std::string& Action, const std::string& Context,
                         const TvxJSONValue* JSONPayload);

  // Sends every visible key of a known action its picture and every goto key its title,
  // each only when it differs from what that key was sent last.
  void UpdateActions();

 private:
  // A key's guard with the settings it was given last.
  struct TvxGuardedKey {
    const TvxActionRow* Row = nullptr;
    TvxGuardSettings Settings;
    TvxKeyGuard Guard;
    std::vector<std::string> Logged;  // the problems of its settings logged last
  };

  // Remote client notifications: main thread, except a disconnection, which runs on the
  // thread that ends the link.
  void DoRemoteConnect(TvxRemoteClient& Sender);
  void DoRemoteDisconnect(TvxRemoteClient& Sender);
  void DoRemoteStatusChange(TvxRemoteClient& Sender, bool Logo, bool Black, bool Clear);
  void DoRemoteLiveChange(TvxRemoteClient& Sender);
  void DoRemoteConnectionChange(TvxRemoteClient& Sender);

  // Discovery: the list events on the main thread, the resolve on the DNS-SD polling
  // thread with the item's lock held.
  void DoServicesChanged(TvxBonjourListenerBase* Sender);
  void DoBonjourResolve(TvxBonjourListenerBase* Sender,
                        const TvxBonjourServiceItemRef& IServiceItem);
  void DoBonjourRemoved(TvxBonjourListenerBase* Sender,
                        const TvxBonjourServiceItemRef& IServiceItem);

  void RefreshServerList();
  // Carries out a key's press, from its key down or from its guard's timer.
  void PressForAction(const std::string& Action, const std::string& Context);
  // Sends the dial's step that is due and sets the timer for the next one.
  void SendDialSteps();
  // The timer's thread: the dial's step and the guards that are due.
  void DoKeyTimer();
  // Sets the timer for the earliest of the dial's next step and the guards' next moments.
  void ScheduleKeyTimer();

  // The guards of the keys (TvxKeyGuard). A press of any key first tells the other guards;
  // true when this key's press is carried out now. `Other` false for a dial's turn, which
  // disarms no other key.
  bool GuardPress(const std::string& Context, const TvxJSONValue* JSONPayload, bool Other = true);
  // A guard's key appeared or got new settings: what it was doing is dropped.
  void ResetGuard(const std::string& Action, const std::string& Context,
                  const TvxJSONValue* JSONPayload);
  // Takes a key event's or stored settings' guard members into the key's guard, when the
  // payload carries settings; each set of problems is logged once.
  void ReadGuard(const std::string& Context, TvxGuardedKey& Key, const TvxJSONValue* JSONPayload);
  // Every guard disarms: the keys' actions became impossible. True when one did.
  bool CancelGuards();
  void TickGuards();
  // The picture of a key whose guard is armed, made once per picture and fill level.
  std::string_view GuardPicture(std::string_view Usual, const TvxKeyGuard& Guard,
                                TvxKeyGuard::TClock::time_point Now);
  // For the live keys' commands: true when connected with control, else the key alerts.
  bool LiveCommandAllowed(const std::string& Context);
  // The client's state read back after a command, and every key refreshed.
  void ReadBackAndUpdate();

  // The choice of server from a stored or picked value, typed or discovered. Only the
  // user's pick forgets the server of the last connection.
  void ChooseServer(const std::string& Value, const TvxServerValue& Read, bool Picked);
  // "host:port" for a typed choice, otherwise the discovered server's address.
  std::string ChoiceText() const;
  // True when the choice has a port to connect to.
  bool ChoiceReady() const { return FLBTyped || FLBPort != 0; }
  // Starts a session with Host and Port, dropping any earlier one. Cause goes to the log.
  void OpenSession(const std::string& Host, int32_t Port, const char* Cause);
  // The user's disconnection: ends the session and every retry.
  void CloseSession();
  // The port for the next attempt: a discovered server may be back on another one.
  int32_t RetryPort() const;
  // The link's wait is over: the session's server again, where it is now.
  void DoRetry();
  // Sends the link's state line to the LB key's inspector when it shows and the line changed.
  void SendLinkState();
  void StoreAutoConnect(const std::string& Context, bool AutoConnect);

  // The backup server (VX.ESD.PluginBackup.cpp). Every command goes to each paired session
  // that allows control. The keys show the leader: the main session while it is paired,
  // otherwise the backup's. The follower is brought to the leader's place when they drift.
  void WireClient(TvxRemoteClient& Client);
  void UnwireClient(TvxRemoteClient& Client);
  TvxLink& LinkOf(const TvxRemoteClient& Client);
  bool BackupChosen() const { return !FBackup.empty(); }
  // The paired session beside the leader that allows control; null when none.
  TvxRemoteClient* Follower();
  // A press on the leader, then on the follower, each asked for the same. False when the
  // leader's request queue refused it.
  bool PressEverySession(const TvxActionRow& Row, uint32_t Number = 0);
  // The backup from stored settings (Picked false) or the inspector. A value that cannot be
  // read or that names the main server counts as none; the reason is returned, in words for
  // the user.
  std::string ChooseBackup(const std::string& Value, const std::string& Context, bool Picked);
  // Opens the backup's session when one is chosen and the user wants a link.
  void OpenBackup(const char* Cause);
  void DoBackupRetry();
  // The inspector's pick of a backup, stored with the key's settings or refused.
  void PickBackup(const std::string& Context, const std::string& Value);
  // Makes the leader's client the keys' source, and reads it back when the leader changed.
  void FollowLeader();
  // Client notices that may move a place: the check follows once presses have settled.
  void DoSourceChange(TvxRemoteClient& Sender);
  void ScheduleStepCheck();
  void DoStepTimer();  // the timer's thread
  void KeepInStep();
  // The LB key's picture: marked while a chosen pair of servers is not whole (one of them
  // not paired, or the backup out of step), otherwise `Usual`.
  std::string_view ConnectPicture(std::string_view Usual) const;
  // The state line: the main link's, and the backup's beside it when one is chosen.
  std::string LinkStateText() const;
  void Alert(const std::string& Context);
  // Sends a dial what turning, pushing and touching it do, in the user's language.
  void DescribeDial(const std::string& Context);
  // For the notifications, which run off the host link's thread: a closed link is logged
  // there instead of unwinding into the remote client or discovery.
  template <class F>
  void ToHost(const char* What, F&& Send) {
    try {
      Send();
    } catch (const std::exception& error) {
      DebugLog("%s: %s", What, error.what());
    }
  }

  // The controller lock: re-entrant, so a disconnection may run inside a key handler. A
  // resolve takes it with its service item's lock held; so nothing under it ever waits for
  // discovery (DoServicesChanged resolves without it).
  std::recursive_mutex FLock;

  // Read-only after construction; the link words its state line with them.
  const TvxTexts FTexts;

  std::string FComputerName;
  std::string FDeviceID;
  // The keys show a paired session: the link's view, read back after each command.
  bool FConnected = false;
  std::unordered_map<std::string, std::string> FContextToAction;
  std::unordered_map<std::string, ActionImage> FIDToAction;
  std::unordered_map<std::string, std::string> FActionToPayload;  // the key value table
  // What each key was sent last over the link FKeysShownLink; the host keeps showing a
  // picture or title until it gets another. Forgotten when the key appears or disappears
  // and when a device connects, so that those keys get everything again.
  struct TvxKeyShown {
    std::optional<std::string_view> Picture;  // a view into the key image table
    std::optional<std::string> Title;
  };
  std::unordered_map<std::string, TvxKeyShown> FKeysShown;
  uint64_t FKeysShownLink = 0;
  std::string FLBAddress;
  std::string FLBLastAddress;
  int32_t FLBPort = 0;
  TvxLBHosts FLBHosts;
  // The link to the chosen server; teardown ends it last, as it owns the remote client.
  std::unique_ptr<TvxLink> FLink;
  TvxRemoteClient* FRemoteClient = nullptr;  // the link's client: commands and key state
  std::unique_ptr<TvxBonjourListener> FBonjourListener;
  // Main thread: the services of the last list change and whether each was resolved
  // then, so that a change logs only the services that changed. The references keep
  // an address from being reused by another item meanwhile.
  std::unordered_map<const IvxBonjourServiceItem*, std::pair<TvxBonjourServiceItemRef, bool>>
      FBonjourLogged;
  bool FLogo = false;
  bool FBlack = false;
  bool FClear = false;
  bool FLivePreview = false;
  std::string FLBContext;
  bool FPropertyInspector = false;

  bool FLBTyped = false;  // the choice is a typed "host:port"
  bool FLBNamed =
      false;  // named by the user or stored settings: never replaced by another on a press
  // The user has pressed a Connect key or picked a server: a key's stored connect-at-start
  // no longer applies, so a page switch or a wake never undoes a disconnection.
  bool FUserTookOver = false;
  std::string FLinkStateSent;  // the state line the inspector was sent last
  // Reads the remote client; teardown ends it before the client.
  std::unique_ptr<TvxLiveKeys> FLiveKeys;
  TvxDialSteps FDialSteps;
  std::string FDialContext;  // the dial turned last; its steps go when it disappears
  // The guard of each visible key that may confirm or ignore a repeat.
  std::unordered_map<std::string, TvxGuardedKey> FGuards;
  // Pictures of armed keys by usual picture (a view into the key image table) and fill
  // level; kept for the controller's life, as the keys' shown pictures are views into it.
  std::unordered_map<const char*, std::unordered_map<int, std::string>> FGuardPictures;
  // Sends the dial's carried steps and times the guards; teardown ends it before the
  // remote client.
  std::unique_ptr<TvxRetryTimer> FKeyTimer;

  // The backup: a discovered server's address or a typed "host:port"; empty for none.
  std::string FBackup;
  std::optional<bool> FLBAutoConnect;  // as the LB key's settings hold it
  // Its link, idle while none is chosen; teardown ends it with the main one.
  std::unique_ptr<TvxLink> FBackupLink;
  // The main session paired again while the backup led: it leads once brought to the
  // backup's place.
  bool FMainCatchingUp = false;
  // Why the follower cannot be kept in step; empty while it is, or nothing is known yet.
  std::string FOutOfStep;
  // The wish the follower was sent last, until it stands at the leader's place.
  std::optional<TvxShownPlace> FWishSent;
  std::chrono::steady_clock::time_point FLastPress{};
  // For the client notices that run without the controller lock.
  std::atomic<const TvxRemoteClient*> FLeaderClient{nullptr};
  std::atomic<bool> FBackupActive{false};
  // Runs the step check; teardown ends it before the links.
  std::unique_ptr<TvxRetryTimer> FStepTimer;
};

}  // namespace vx
