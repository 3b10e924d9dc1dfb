// The stand-in DNS-SD library on POSIX systems: sockets are descriptors.
#pragma once

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace fakednssd {

using TSocket = int;
inline constexpr TSocket kNoSocket = -1;

// Threads still run when atexit handlers do: one that reads the library's state must end
// before that state goes.
inline constexpr bool kJoinThreadsAtExit = true;

}  // namespace fakednssd
