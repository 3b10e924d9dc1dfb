#include "uses/VX.Bonjour.h"

namespace vx {

TvxBonjourListener::TvxBonjourListener() = default;

TvxBonjourListener::~TvxBonjourListener() = default;

}  // namespace vx
