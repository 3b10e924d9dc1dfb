// Names and ordinals of the Stream Deck WebSocket protocol: event and command
// names, message members and the two enumerations that travel as ordinals.
#pragma once

#include <cstdint>

// Where a title or image is shown.
enum ESDSDKTarget : int32_t {
  kESDSDKTarget_HardwareAndSoftware = 0,
  kESDSDKTarget_HardwareOnly = 1,
  kESDSDKTarget_SoftwareOnly = 2,
};

// The kind of picture given to setImage; selects the prefix of the "image" value.
enum ESDSDKMimeTypes : int32_t {
  kESDSDKMimeType_png = 0,
  kESDSDKMimeType_jpg = 1,
  kESDSDKMimeType_bmp = 2,
  kESDSDKMimeType_svg = 3,
};

inline constexpr char kESDSDKImagePrefix_png[] = "data:image/png;base64,";
inline constexpr char kESDSDKImagePrefix_jpg[] = "data:image/jpg;base64,";
inline constexpr char kESDSDKImagePrefix_bmp[] = "data:image/bmp;base64,";
inline constexpr char kESDSDKImagePrefix_svg[] = "data:image/svg+xml;charset=utf8,";

// Events sent by the Stream Deck application.
inline constexpr char kESDSDKEventDidReceiveSettings[] = "didReceiveSettings";
inline constexpr char kESDSDKEventDidReceiveGlobalSettings[] = "didReceiveGlobalSettings";
inline constexpr char kESDSDKEventKeyDown[] = "keyDown";
inline constexpr char kESDSDKEventKeyUp[] = "keyUp";
inline constexpr char kESDSDKEventWillAppear[] = "willAppear";
inline constexpr char kESDSDKEventWillDisappear[] = "willDisappear";
inline constexpr char kESDSDKEventTitleParametersDidChange[] = "titleParametersDidChange";
inline constexpr char kESDSDKEventDeviceDidConnect[] = "deviceDidConnect";
inline constexpr char kESDSDKEventDeviceDidDisconnect[] = "deviceDidDisconnect";
inline constexpr char kESDSDKEventApplicationDidLaunch[] = "applicationDidLaunch";
inline constexpr char kESDSDKEventApplicationDidTerminate[] = "applicationDidTerminate";
inline constexpr char kESDSDKEventSystemDidWakeUp[] = "systemDidWakeUp";
inline constexpr char kESDSDKEventPropertyInspectorDidAppear[] = "propertyInspectorDidAppear";
inline constexpr char kESDSDKEventPropertyInspectorDidDisappear[] = "propertyInspectorDidDisappear";
inline constexpr char kESDSDKEventSendToPlugin[] = "sendToPlugin";
inline constexpr char kESDSDKEventDialRotate[] = "dialRotate";
inline constexpr char kESDSDKEventDialDown[] = "dialDown";
inline constexpr char kESDSDKEventDialUp[] = "dialUp";
inline constexpr char kESDSDKEventTouchTap[] = "touchTap";

// Commands sent by the plug-in.
inline constexpr char kESDSDKEventSetTitle[] = "setTitle";
inline constexpr char kESDSDKEventSetImage[] = "setImage";
inline constexpr char kESDSDKEventShowAlert[] = "showAlert";
inline constexpr char kESDSDKEventShowOK[] = "showOk";
inline constexpr char kESDSDKEventSetSettings[] = "setSettings";
inline constexpr char kESDSDKEventSetState[] = "setState";
inline constexpr char kESDSDKEventSendToPropertyInspector[] = "sendToPropertyInspector";
inline constexpr char kESDSDKEventSwitchToProfile[] = "switchToProfile";
inline constexpr char kESDSDKEventLogMessage[] = "logMessage";
inline constexpr char kESDSDKEventSetGlobalSettings[] = "setGlobalSettings";
inline constexpr char kESDSDKEventGetSettings[] = "getSettings";
inline constexpr char kESDSDKEventGetGlobalSettings[] = "getGlobalSettings";
inline constexpr char kESDSDKEventSetFeedback[] = "setFeedback";
inline constexpr char kESDSDKEventSetTriggerDescription[] = "setTriggerDescription";

// Members common to messages in both directions.
inline constexpr char kESDSDKCommonEvent[] = "event";
inline constexpr char kESDSDKCommonContext[] = "context";
inline constexpr char kESDSDKCommonAction[] = "action";
inline constexpr char kESDSDKCommonDevice[] = "device";
inline constexpr char kESDSDKCommonPayload[] = "payload";
inline constexpr char kESDSDKCommonDeviceInfo[] = "deviceInfo";

// Members of the registration message.
inline constexpr char kESDSDKRegisterUUID[] = "uuid";

// Members of payloads.
inline constexpr char kESDSDKPayloadSettings[] = "settings";
inline constexpr char kESDSDKPayloadIsInMultiAction[] = "isInMultiAction";
inline constexpr char kESDSDKPayloadTarget[] = "target";
inline constexpr char kESDSDKPayloadTitle[] = "title";
inline constexpr char kESDSDKPayloadImage[] = "image";
inline constexpr char kESDSDKPayloadState[] = "state";
inline constexpr char kESDSDKPayloadProfile[] = "profile";
inline constexpr char kESDSDKPayloadMessage[] = "message";

// Members of the "-info" document of the command line.
inline constexpr char kESDSDKInfoApplication[] = "application";
inline constexpr char kESDSDKInfoLanguage[] = "language";

// Members of a "setTriggerDescription" payload: what a dial's turn, push and touch do.
inline constexpr char kESDSDKPayloadRotate[] = "rotate";
inline constexpr char kESDSDKPayloadPush[] = "push";
inline constexpr char kESDSDKPayloadTouch[] = "touch";

// Members of "deviceInfo".
inline constexpr char kESDSDKDeviceInfoName[] = "name";
inline constexpr char kESDSDKDeviceInfoType[] = "type";
inline constexpr char kESDSDKDeviceInfoSize[] = "size";
