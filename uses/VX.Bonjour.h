// The service listener the system instantiates: the DNS-SD listener of the
// platform under its common name. Typical use (main thread):
//   FBonjourListener = std::make_unique<vx::TvxBonjourListener>();
//   FBonjourListener->SetDomain("local.");
//   FBonjourListener->SetServiceType("_lybremote._tcp.");
//   FBonjourListener->SetOnServicesChanged(...);  // then Resolve(4000) the unresolved items
//   FBonjourListener->SetOnBonjourResolve(...);   // polling thread, item lock held
//   FBonjourListener->SetOnBonjourRemoved(...);
//   FBonjourListener->SetActive(true);            // stays false without the DNS-SD library
#pragma once

#include "uses/posix/VX.Bonjour.POSIX.h"

namespace vx {

class TvxBonjourListener final : public TvxBonjourListenerPosix {
 public:
  TvxBonjourListener();
  ~TvxBonjourListener() override;
};

}  // namespace vx
