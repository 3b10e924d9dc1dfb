// Frames from the host through the inbound reader into a delegate: any text either makes
// exactly one call, with the members read as the host link reads them, or is refused with
// an error and makes none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "streamdeck/ESDConnectionManager.h"
#include "uses/VX.JSON.h"
#include "uses/VX.JSONUtils.h"

namespace {

class TCountingDelegate : public IESDConnectionDelegate, public vx::TvxInterfacedObject {
 public:
  VX_IMPLEMENT_REFCOUNT

  int Calls = 0;

  void DidReceiveEvent(const std::string& Event, const std::string& Context,
                       const std::string& Action, const std::string& DeviceID,
                       const vx::TvxJSONValue& JSONMessage,
                       const vx::TvxJSONValue* JSONPayload) override {
    ++Calls;
    if (!JSONMessage.IsObject() || (JSONPayload && !JSONPayload->IsObject())) std::abort();
    if (JSONPayload != JSONMessage.Find("payload")) std::abort();
    if (Event != vx::GetJSONString(JSONMessage, "event") ||
        Context != vx::GetJSONString(JSONMessage, "context") ||
        Action != vx::GetJSONString(JSONMessage, "action") ||
        DeviceID != vx::GetJSONString(JSONMessage, "device")) {
      std::abort();
    }
    // What a handler writes back from these members must stay a frame the host can read.
    vx::WriteJSON(JSONMessage);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const vx::TvxRef<TCountingDelegate> delegate = vx::MakeRef<TCountingDelegate>();
  try {
    DispatchESDMessage(text, *delegate);
  } catch (const EESDConnectionError&) {
    if (delegate->Calls != 0) std::abort();
    return 0;
  } catch (const vx::EvxJSONError&) {
    if (delegate->Calls != 0) std::abort();
    return 0;
  }
  if (delegate->Calls != 1) std::abort();
  return 0;
}
