// The stand-in DNS-SD library on Windows: select() takes only sockets, so
// each query owns a connected pair on the loopback interface.
#pragma once

#include <winsock2.h>

#define FAKE_EXPORT extern "C" __declspec(dllexport)

namespace fakednssd {

using TSocket = SOCKET;
inline constexpr TSocket kNoSocket = INVALID_SOCKET;

// Handlers registered with atexit run when the library is detached, after the process's
// other threads were ended without a trace: a join would wait for ever.
inline constexpr bool kJoinThreadsAtExit = false;

}  // namespace fakednssd
