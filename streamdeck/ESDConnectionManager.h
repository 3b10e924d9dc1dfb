// The plug-in's only link to the Stream Deck application, as the commands the
// controller calls: over a WebSocket transport to 127.0.0.1 (ESDHostLink) it
// registers the plug-in, hands every inbound message to its delegate on the
// link's reading thread, and writes one frame per command from any thread. It
// knows no event's meaning.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "streamdeck/ESDHostLink.h"
#include "streamdeck/ESDSDKDefines.h"
#include "uses/VX.Interfaces.h"
#include "uses/VX.JSON.h"

// Receives every inbound Stream Deck message, one at a time, in arrival order,
// on the link's reading thread. `JSONMessage` is the whole message and
// `JSONPayload` its "payload" member (null when absent); both live only for the
// call. An error that escapes the call ends the link.
class IESDConnectionDelegate : public vx::IvxUnknown {
 public:
  virtual void DidReceiveEvent(const std::string& Event, const std::string& Context,
                               const std::string& Action, const std::string& DeviceID,
                               const vx::TvxJSONValue& JSONMessage,
                               const vx::TvxJSONValue* JSONPayload) = 0;

 protected:
  ~IESDConnectionDelegate() = default;
};

// The inbound reader: parses one message's text and makes the one delegate call it stands
// for. Raises (EESDConnectionError, vx::EvxJSONError) for a text that is not a JSON object
// or whose "payload" is not an object; the delegate is then not called.
void DispatchESDMessage(std::string_view Text, IESDConnectionDelegate& Delegate);

// Bytes of frames that may wait for a host that does not read; past them the link ends.
inline constexpr std::size_t kESDOutboxLimit = 16 * 1024 * 1024;

class TESDConnectionManager {
 public:
  // Stores the values and becomes the current connection manager.
  TESDConnectionManager(int32_t Port, std::string PluginUUID, std::string RegisterEvent,
                        std::string Info, vx::TvxRef<IESDConnectionDelegate> Delegate);
  // Stops being current (waiting for holders of the current reference), closes
  // an open link, ends the reading thread, then drops the delegate. Must not
  // run on the reading thread, nor while the calling thread holds a
  // TESDCurrentConnectionManager.
  ~TESDConnectionManager();
  TESDConnectionManager(const TESDConnectionManager&) = delete;
  TESDConnectionManager& operator=(const TESDConnectionManager&) = delete;

  // Called once when an open link ends: the host closed it, vanished, or the
  // manager closed it after an error. Not for a link that never opened, nor
  // when the manager is released. Runs on the link's reading thread (or on
  // the thread in Run). Set it before Run.
  void SetOnLinkEnded(std::function<void()> OnLinkEnded);

  // Connects and runs the opening handshake on the calling thread, registers
  // and starts the reading thread. True when the link is open. Call once.
  bool Run();

  // Tells this manager's link from any earlier one: never 0, never reused in the process.
  uint64_t LinkSerial() const { return FLinkSerial; }

  // Commands. Each queues one text frame and returns; frames go out whole, in
  // the order queued, with any invalid UTF-8 replaced by U+FFFD. A key's
  // picture or title replaces that key's picture or title that waits unsent,
  // where it waits. They raise EESDConnectionError when the link is not open or
  // the outbox is full (which ends the link).
  // JSON arguments are borrowed; a null one leaves its member out.
  void SetTitle(const std::string& Title, const std::string& Context, ESDSDKTarget Target);
  void SetImage(std::string_view Image, const std::string& Context, ESDSDKTarget Target,
                ESDSDKMimeTypes MimeType);
  // A dial's strip: the layout's items by key. Replaces the strip's update that waits unsent.
  void SetFeedback(const vx::TvxJSONValue& Payload, const std::string& Context);
  // What turning, pushing and touching a dial do, in place of the manifest's words.
  void SetTriggerDescription(const std::string& Rotate, const std::string& Push,
                             const std::string& Touch, const std::string& Context);
  void ShowAlertForContext(const std::string& Context);
  void ShowOKForContext(const std::string& Context);
  void SetSettings(const vx::TvxJSONValue& JSONSettings, const std::string& Context);
  void SetState(int32_t State, const std::string& Context);
  void SendToPropertyInspector(const std::string& Action, const std::string& Context,
                               const vx::TvxJSONValue& Payload);
  // Sends nothing when DeviceID is empty; no "payload" when ProfileName is empty.
  void SwitchToProfile(const std::string& DeviceID, const std::string& ProfileName);
  // Sends nothing when Message is empty.
  void LogMessage(const std::string& Message);
  void SetGlobalSettings(const vx::TvxJSONValue& Settings);
  void RequestSettings(const std::string& Context);
  void RequestGlobalSettings();

 private:
  friend class TESDCurrentConnectionManager;

  std::unique_ptr<TESDHostLink> CreateWebSocket();
  // `key` names what a newer frame of the same key replaces while this one waits.
  void Send(const vx::TvxJSONValue& message, std::string key = {});
  // Not DispatchMessage: Windows headers define that name as a macro.
  void DispatchFrame(const std::string& text);

  const uint64_t FLinkSerial;
  int32_t FPort;
  std::string FPluginUUID;
  std::string FRegisterEvent;
  std::string FInfo;
  std::unique_ptr<TESDHostLink> FWebSocket;
  vx::TvxRef<IESDConnectionDelegate> FDelegate;
  std::function<void()> FOnLinkEnded;
  std::atomic<bool> FLinkOpened{false};  // the handshake succeeded
  std::atomic<bool> FReleasing{false};   // the manager is releasing the client
  int FHolds = 0;  // live TESDCurrentConnectionManager holds; under the current-manager lock
};

// A hold on the process-wide current connection manager, through which the
// plug-in's parts issue commands without owning the manager. While a hold
// lives the manager is not destroyed; hold it only for a few commands. Empty
// when no manager is current. Holds may nest on one thread.
class TESDCurrentConnectionManager {
 public:
  TESDCurrentConnectionManager();
  ~TESDCurrentConnectionManager();
  TESDCurrentConnectionManager(const TESDCurrentConnectionManager&) = delete;
  TESDCurrentConnectionManager& operator=(const TESDCurrentConnectionManager&) = delete;

  explicit operator bool() const { return FManager != nullptr; }
  TESDConnectionManager* operator->() const { return FManager; }
  TESDConnectionManager* get() const { return FManager; }

 private:
  TESDConnectionManager* FManager;
};
