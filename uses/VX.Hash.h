// SHA-1 of the system's crypto library. Safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vx {

using TvxSHA1Digest = std::array<uint8_t, 20>;

// SHA-1 of `first` followed by `second`.
TvxSHA1Digest SHA1Digest(std::span<const uint8_t> first, std::span<const uint8_t> second = {});

namespace sys {

// The system half (libcrypto, CNG). Raises std::runtime_error when the system
// cannot hash.
TvxSHA1Digest SHA1Digest(std::span<const uint8_t> first, std::span<const uint8_t> second);

}  // namespace sys
}  // namespace vx
