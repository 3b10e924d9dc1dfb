/*
 * Speaks the Stream Deck plugin protocol over a local WebSocket: commands become JSON text frames,
 * and frames from the host are parsed and handed to a delegate. Run opens the link, the handshake
 * handler registers the plugin, and incoming frames then reach the delegate through DispatchFrame.
 * Title, image and feedback commands carry a key under which a newer frame can replace one still
 * waiting. The newest manager is also published in a global, reached through
 * TESDCurrentConnectionManager, and the destructor waits until such holders are gone.
 */
#include "streamdeck/ESDConnectionManager.h"

#include <boost/core/demangle.hpp>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "streamdeck/ESDText.h"
#include "uses/VX.JSONUtils.h"
#include "uses/VX.Log.h"

namespace {

// Guards gCurrent and the managers' FHolds counts together, so a manager cannot be destroyed
// between being found and being held.
std::mutex gCurrentLock;
std::condition_variable gCurrentReleased;
TESDConnectionManager* gCurrent = nullptr;
std::atomic<uint64_t> gLinkSerials{0};

// A type without a case of its own gets the PNG prefix.
std::string_view ImagePrefix(ESDSDKMimeTypes MimeType) {
  switch (MimeType) {
    case kESDSDKMimeType_jpg:
      return kESDSDKImagePrefix_jpg;
    case kESDSDKMimeType_bmp:
      return kESDSDKImagePrefix_bmp;
    case kESDSDKMimeType_svg:
      return kESDSDKImagePrefix_svg;
    default:
      return kESDSDKImagePrefix_png;
  }
}

// True when the JSON writer would copy `text` as it stands and it is valid UTF-8: printable
// ASCII without quote or backslash, as base64 pictures are. Tested a word at a time: a
// picture goes by on every refresh of every key.
bool IsPlainJSONText(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  // True when some byte of the word is zero. Subtracting 1 turns 0x00 into 0xFF, whose top bit is
  // set, while 0x41 becomes 0x40; ~word drops bytes that had the top bit from the start.
  const auto hasZeroByte = [](uint64_t word) { return ((word - kOnes) & ~word & kHighs) != 0; };
  std::size_t at = 0;
  for (; at + sizeof(uint64_t) <= text.size(); at += sizeof(uint64_t)) {
    uint64_t word;
    // Copied because the text may start at an address not aligned for a 64-bit read. Byte order
    // does not matter, as the tests only ask whether any byte matches.
    std::memcpy(&word, text.data() + at, sizeof word);
    // 0x1F - 0x20 wraps to 0xFF and is caught; 0x20 - 0x20 gives 0x00 and passes.
    const bool control = ((word - 0x20 * kOnes) & ~word & kHighs) != 0;  // a byte below 0x20
    // Adding 1 takes 0x7F to 0x80 but 0x7E only to 0x7F. The OR with the word itself catches bytes
    // from 0x80 up, even 0xFF, which the addition wraps to 0x00.
    const bool high = (((word + kOnes) | word) & kHighs) != 0;           // a byte above 0x7E
    // XOR with a word full of the sought character turns each match into a zero byte.
    if (control || high || hasZeroByte(word ^ ('"' * kOnes)) ||
        hasZeroByte(word ^ ('\\' * kOnes))) {
      return false;
    }
  }
  // The last bytes, at most seven, are tested singly: a text of 20 bytes takes two words and then
  // four steps here.
  for (; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

// What a later frame replaces while this one waits: the same command for the same key and
// target. Event names and targets hold no NUL.
std::string FrameKey(std::string_view event, const std::string& context, ESDSDKTarget target) {
  // The target is part of the key, so a title for one target does not replace a waiting title for
  // another on the same key.
  std::string key(event);
  key += '\0';
  key += std::to_string(static_cast<int>(target));
  key += '\0';
  key += context;
  return key;
}

vx::TvxJSONValue Command(const char* event) {
  return vx::TvxJSONValue::Object().AddPair(kESDSDKCommonEvent, event);
}

}  // namespace

TESDConnectionManager::TESDConnectionManager(int32_t Port, std::string PluginUUID,
                                             std::string RegisterEvent, std::string Info,
                                             vx::TvxRef<IESDConnectionDelegate> Delegate)
    : FLinkSerial(++gLinkSerials),
      FPort(Port),
      FPluginUUID(std::move(PluginUUID)),
      FRegisterEvent(std::move(RegisterEvent)),
      FInfo(std::move(Info)),
      FWebSocket(CreateWebSocket()),
      FDelegate(std::move(Delegate)) {
  // Published in the constructor's body, when all members exist, so another thread cannot pick up
  // a half-built manager. A later manager takes the place of an earlier one.
  std::lock_guard lock(gCurrentLock);
  gCurrent = this;
}

TESDConnectionManager::~TESDConnectionManager() {
  {
    // Clearing the global first keeps new holders away; the wait then releases the lock so that
    // present holders can count down. A thread must not destroy the manager while it has a holder
    // on it itself, since the count would never reach zero.
    std::unique_lock lock(gCurrentLock);
    if (gCurrent == this) gCurrent = nullptr;
    gCurrentReleased.wait(lock, [this] { return FHolds == 0; });
  }
  // Set before the link goes, so a disconnect reported during the teardown does not call
  // FOnLinkEnded. The link goes before the delegate because its message handler dereferences
  // FDelegate.
  FReleasing = true;
  FWebSocket.reset();
  FDelegate.reset();
}

// The client exists from construction on, so that a command from another
// thread never meets a half-made link: until Run opens it, commands raise.
std::unique_ptr<TESDHostLink> TESDConnectionManager::CreateWebSocket() {
  TESDHostLink::THandlers handlers;
  handlers.OnHandshakeLine = [](const std::string& line) { vx::DebugLog("%s", line.c_str()); };
  // Announces the plugin with the event name and UUID given to the constructor. Doing it in the
  // handler ties it to the handshake, so the caller of Run has no separate step to take.
  handlers.OnHandshakeDone = [this] {
    const std::string registration = vx::WriteJSON(vx::TvxJSONValue::Object()
                                                       .AddPair(kESDSDKCommonEvent, FRegisterEvent)
                                                       .AddPair(kESDSDKRegisterUUID, FPluginUUID));
    FWebSocket->WriteText(vx::ValidUTF8(registration));
    vx::DebugLogLine(registration);
  };
  handlers.OnUpgrade = [this] {
    FLinkOpened = true;
    vx::DebugLog("%s", "Upgrade");
  };
  handlers.OnMessage = [this](const std::string& text) { DispatchFrame(text); };
  // The payload is a view without a terminating NUL, so its length is passed as the precision.
  handlers.OnPing = [](std::string_view payload) {
    vx::DebugLog("%.*s", static_cast<int>(payload.size()), payload.data());
  };
  handlers.OnError = [](const std::string& type, const std::string& message,
                        const std::string& text) {
    vx::DebugLog("%s : %s - %s", type.c_str(), message.c_str(), text.c_str());
  };
  handlers.OnDisconnected = [this] {
    vx::DebugLog("%s", "Disconnected");
    // An attempt that never reached the upgrade is no ended link: Run reports that failure through
    // its result. The callback is optional.
    if (FLinkOpened && !FReleasing && FOnLinkEnded) FOnLinkEnded();
  };
  return std::make_unique<TESDHostLink>(std::move(handlers), kESDOutboxLimit);
}

// Call it before Run: the disconnect handler reads the function without a lock.
void TESDConnectionManager::SetOnLinkEnded(std::function<void()> OnLinkEnded) {
  FOnLinkEnded = std::move(OnLinkEnded);
}

bool TESDConnectionManager::Run() {
  try {
    // Checked before the cast to 16 bits, which would turn 70000 into 4464 and reach another port.
    // The error raised here is caught below, so a bad port is logged and gives false like a failed
    // connection.
    if (FPort <= 0 || FPort > 0xFFFF) {
      throw EESDConnectionError("Port " + std::to_string(FPort) + " is out of range");
    }
    FWebSocket->Connect("127.0.0.1", static_cast<uint16_t>(FPort), "/");
    const bool connected = FWebSocket->Connected();
    vx::DebugLog("%s connection to the Stream Deck", connected ? "Successful" : "Unsuccessful");
    return connected;
  } catch (const std::exception& error) {
    // The typeid of the reference gives the class actually thrown, not std::exception.
    vx::DebugLog("%s : %s", boost::core::demangle(typeid(error).name()).c_str(), error.what());
    return false;
  }
}

// The payload pointer refers into the local message, so the delegate must copy what it wants to
// keep after the call. A message without a payload passes null; one whose payload is, say, an
// array is refused before the delegate sees it.
void DispatchESDMessage(std::string_view Text, IESDConnectionDelegate& Delegate) {
  const vx::TvxJSONValue message = vx::ParseJSON(Text);
  if (!message.IsObject()) throw EESDConnectionError("The message is not a JSON object");
  const vx::TvxJSONValue* payload = message.Find(kESDSDKCommonPayload);
  if (payload && !payload->IsObject()) {
    throw EESDConnectionError("The \"payload\" of the message is not a JSON object");
  }
  Delegate.DidReceiveEvent(vx::GetJSONString(message, kESDSDKCommonEvent),
                           vx::GetJSONString(message, kESDSDKCommonContext),
                           vx::GetJSONString(message, kESDSDKCommonAction),
                           vx::GetJSONString(message, kESDSDKCommonDevice), message, payload);
}

// The delegate is served first, so a frame that makes it or the parser raise is not logged here.
void TESDConnectionManager::DispatchFrame(const std::string& text) {
  DispatchESDMessage(text, *FDelegate);
  // Inspector payloads may be large; the log shows their start.
  vx::DebugLogLine(vx::LogExcerpt(text));
}

void TESDConnectionManager::Send(const vx::TvxJSONValue& message, std::string key) {
  // Texts from the network (service and host names, server texts) reach the
  // host here; a host may close a link that carries invalid UTF-8.
  FWebSocket->WriteText(vx::ValidUTF8(vx::WriteJSON(message)), std::move(key));
}

void TESDConnectionManager::SetTitle(const std::string& Title, const std::string& Context,
                                     ESDSDKTarget Target) {
  Send(Command(kESDSDKEventSetTitle)
           .AddPair(kESDSDKCommonContext, Context)
           .AddPair(kESDSDKCommonPayload,
                    vx::TvxJSONValue::Object()
                        .AddPair(kESDSDKPayloadTarget, static_cast<int32_t>(Target))
                        .AddPair(kESDSDKPayloadTitle, Title)),
       FrameKey(kESDSDKEventSetTitle, Context, Target));
}

void TESDConnectionManager::SetImage(std::string_view Image, const std::string& Context,
                                     ESDSDKTarget Target, ESDSDKMimeTypes MimeType) {
  const std::string_view prefix = ImagePrefix(MimeType);
  // An empty image stays empty, without a prefix, and a picture that already starts with the
  // prefix for its type does not get it twice.
  const bool addPrefix = !Image.empty() && !Image.starts_with(prefix);
  const auto message = [&](std::string value) {
    return Command(kESDSDKEventSetImage)
        .AddPair(kESDSDKCommonContext, Context)
        .AddPair(kESDSDKCommonPayload,
                 vx::TvxJSONValue::Object()
                     .AddPair(kESDSDKPayloadTarget, static_cast<int32_t>(Target))
                     .AddPair(kESDSDKPayloadImage, std::move(value)));
  };
  std::string key = FrameKey(kESDSDKEventSetImage, Context, Target);
  // Text that needs escaping, such as raw SVG with its quotes, takes the slower way through the
  // JSON writer.
  if (!IsPlainJSONText(Image)) {
    std::string value = addPrefix ? std::string(prefix) : std::string();
    value += Image;
    Send(message(std::move(value)), std::move(key));
    return;
  }
  // A picture of every key on each refresh: its text goes into the frame as it stands,
  // between the quotes of an empty picture at the frame's end ("image":""}}).
  const std::string empty = vx::ValidUTF8(vx::WriteJSON(message({})));
  // The tail is the closing quote and two braces. For this the image must stay the last pair of
  // the payload, and the payload the last of the message; a pair added after either would put the
  // picture in the wrong place. The prefix is not tested by IsPlainJSONText, so it must itself
  // need no escaping.
  constexpr std::size_t kTail = 3;
  std::string frame;
  frame.reserve(empty.size() + prefix.size() + Image.size());
  frame.append(empty, 0, empty.size() - kTail);
  if (addPrefix) frame += prefix;
  frame += Image;
  frame.append(empty, empty.size() - kTail);
  FWebSocket->WriteText(std::move(frame), std::move(key));
}

// The target serves only to build the replacement key; the message itself carries none.
void TESDConnectionManager::SetFeedback(const vx::TvxJSONValue& Payload,
                                        const std::string& Context) {
  Send(Command(kESDSDKEventSetFeedback)
           .AddPair(kESDSDKCommonContext, Context)
           .AddPair(kESDSDKCommonPayload, Payload),
       FrameKey(kESDSDKEventSetFeedback, Context, kESDSDKTarget_HardwareAndSoftware));
}

// The three texts are sent even when empty.
void TESDConnectionManager::SetTriggerDescription(const std::string& Rotate,
                                                  const std::string& Push, const std::string& Touch,
                                                  const std::string& Context) {
  Send(Command(kESDSDKEventSetTriggerDescription)
           .AddPair(kESDSDKCommonContext, Context)
           .AddPair(kESDSDKCommonPayload, vx::TvxJSONValue::Object()
                                              .AddPair(kESDSDKPayloadRotate, Rotate)
                                              .AddPair(kESDSDKPayloadPush, Push)
                                              .AddPair(kESDSDKPayloadTouch, Touch)));
}

void TESDConnectionManager::ShowAlertForContext(const std::string& Context) {
  Send(Command(kESDSDKEventShowAlert).AddPair(kESDSDKCommonContext, Context));
}

void TESDConnectionManager::ShowOKForContext(const std::string& Context) {
  Send(Command(kESDSDKEventShowOK).AddPair(kESDSDKCommonContext, Context));
}

// Null settings leave the payload out altogether, while an empty object is sent as one.
void TESDConnectionManager::SetSettings(const vx::TvxJSONValue& JSONSettings,
                                        const std::string& Context) {
  vx::TvxJSONValue message = Command(kESDSDKEventSetSettings);
  message.AddPair(kESDSDKCommonContext, Context);
  if (!JSONSettings.IsNull()) message.AddPair(kESDSDKCommonPayload, JSONSettings);
  Send(message);
}

void TESDConnectionManager::SetState(int32_t State, const std::string& Context) {
  Send(Command(kESDSDKEventSetState)
           .AddPair(kESDSDKCommonContext, Context)
           .AddPair(kESDSDKCommonPayload,
                    vx::TvxJSONValue::Object().AddPair(kESDSDKPayloadState, State)));
}

void TESDConnectionManager::SendToPropertyInspector(const std::string& Action,
                                                    const std::string& Context,
                                                    const vx::TvxJSONValue& Payload) {
  vx::TvxJSONValue message = Command(kESDSDKEventSendToPropertyInspector);
  message.AddPair(kESDSDKCommonContext, Context).AddPair(kESDSDKCommonAction, Action);
  if (!Payload.IsNull()) message.AddPair(kESDSDKCommonPayload, Payload);
  Send(message);
}

// The context here is the plugin's own UUID, not that of a key. Without a device nothing is sent;
// without a profile name the command goes out with no payload.
void TESDConnectionManager::SwitchToProfile(const std::string& DeviceID,
                                            const std::string& ProfileName) {
  if (DeviceID.empty()) return;
  vx::TvxJSONValue message = Command(kESDSDKEventSwitchToProfile);
  message.AddPair(kESDSDKCommonContext, FPluginUUID).AddPair(kESDSDKCommonDevice, DeviceID);
  if (!ProfileName.empty()) {
    message.AddPair(kESDSDKCommonPayload,
                    vx::TvxJSONValue::Object().AddPair(kESDSDKPayloadProfile, ProfileName));
  }
  Send(message);
}

void TESDConnectionManager::LogMessage(const std::string& Message) {
  if (Message.empty()) return;
  Send(Command(kESDSDKEventLogMessage)
           .AddPair(kESDSDKCommonPayload,
                    vx::TvxJSONValue::Object().AddPair(kESDSDKPayloadMessage, Message)));
}

// Global settings belong to the plugin as a whole, so its UUID stands where SetSettings puts a
// key's context.
void TESDConnectionManager::SetGlobalSettings(const vx::TvxJSONValue& Settings) {
  vx::TvxJSONValue message = Command(kESDSDKEventSetGlobalSettings);
  message.AddPair(kESDSDKCommonContext, FPluginUUID);
  if (!Settings.IsNull()) message.AddPair(kESDSDKCommonPayload, Settings);
  Send(message);
}

void TESDConnectionManager::RequestSettings(const std::string& Context) {
  Send(Command(kESDSDKEventGetSettings).AddPair(kESDSDKCommonContext, Context));
}

void TESDConnectionManager::RequestGlobalSettings() {
  Send(Command(kESDSDKEventGetGlobalSettings).AddPair(kESDSDKCommonContext, FPluginUUID));
}

// ---------------------------------------------------------------------------

TESDCurrentConnectionManager::TESDCurrentConnectionManager() {
  // Finding the manager and counting the hold happen under one lock, which keeps the destructor
  // from finishing in between. FManager stays null when no manager exists, so users must test for
  // that.
  std::lock_guard lock(gCurrentLock);
  FManager = gCurrent;
  if (FManager) ++FManager->FHolds;
}

TESDCurrentConnectionManager::~TESDCurrentConnectionManager() {
  if (!FManager) return;
  std::lock_guard lock(gCurrentLock);
  // Once the count is zero and the lock is released, the manager may be gone, so nothing may touch
  // FManager after this.
  if (--FManager->FHolds == 0) gCurrentReleased.notify_all();
}
