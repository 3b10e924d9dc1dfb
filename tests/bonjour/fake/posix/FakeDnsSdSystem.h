// The stand-in DNS-SD library on POSIX systems: sockets are descriptors.
#pragma once

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace fakednssd {

using TSocket = int;
inline constexpr TSocket kNoSocket = -1;

}  // namespace fakednssd
