// The plug-in controller: the one object that knows what the keys mean. Every
// Stream Deck event reaches it on the link's reading thread; the remote client
// and discovery reach it on the main thread and the DNS-SD polling thread. The
// controller lock guards all of its state.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "plugin/VX.ESD.Actions.h"
#include "plugin/VX.ESD.DialSteps.h"
#include "plugin/VX.ESD.Images.h"
#include "plugin/VX.ESD.Link.h"
#include "plugin/VX.ESD.LiveKeys.h"
#include "plugin/VX.ESD.RetryTimer.h"
#include "plugin/VX.ESD.ServerChoice.h"
#include "plugin/VX.ESD.Texts.h"
#include "remote/LB.RemoteClient.h"
#include "streamdeck/ESDConnectionManager.h"
#include "uses/VX.Bonjour.h"
#include "uses/VX.Interfaces.h"
#include "uses/VX.JSON.h"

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
  void DialDownForAction(const std::string& Action, const std::string& Context);
  void TouchTapForAction(const std::string& Action, const std::string& Context);

  // Sends every visible key of a known action its picture and every goto key its title,
  // each only when it differs from what that key was sent last.
  void UpdateActions();

 private:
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
  // Sends the dial's step that is due and sets the timer for the next one.
  void SendDialSteps();
  void DoDialTimer();  // the timer's thread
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
  void Alert(const std::string& Context);
  // Sends a dial what turning, pushing and touching it do, in the user's language.
  void DescribeDial(const std::string& Context);
  // For the notifications, which run off the host link's thread: a closed link is logged
  // there instead of unwinding into the remote client or discovery.
  template <class F>
  void ToHost(const char* What, F&& Send);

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
  // Sends the dial's carried steps; teardown ends it before the remote client.
  std::unique_ptr<TvxRetryTimer> FDialTimer;
};

}  // namespace vx
