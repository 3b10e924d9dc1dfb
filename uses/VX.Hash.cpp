/*
 * Passes both spans on to the system half for hashing.
 */
#include "uses/VX.Hash.h"

namespace vx {

TvxSHA1Digest SHA1Digest(std::span<const uint8_t> first, std::span<const uint8_t> second) {
  return sys::SHA1Digest(first, second);
}

}  // namespace vx
