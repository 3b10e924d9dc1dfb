// A connected loopback TCP pair per query: its read end is the SOCKET that
// select() watches. Called under the library's lock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "tests/bonjour/fake/FakeDnsSdChannel.h"

namespace fakednssd {
namespace {

bool StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

void CloseSocket(TSocket& socket) {
  if (socket != INVALID_SOCKET) ::closesocket(socket);
  socket = INVALID_SOCKET;
}

}  // namespace

bool OpenChannel(TChannel& channel) {
  if (!StartSockets()) return false;
  TSocket listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  const bool listening =
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
      ::listen(listener, 1) == 0;
  TChannel opened;
  if (listening) {
    opened.writeEnd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (opened.writeEnd != INVALID_SOCKET &&
        ::connect(opened.writeEnd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      opened.readEnd = ::accept(listener, nullptr, nullptr);
    }
  }
  CloseSocket(listener);
  if (opened.readEnd == INVALID_SOCKET) {
    CloseChannel(opened);
    return false;
  }
  // One byte per reply part: it must leave at once.
  const BOOL noDelay = TRUE;
  ::setsockopt(opened.writeEnd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof noDelay);
  channel = opened;
  return true;
}

void CloseChannel(TChannel& channel) {
  CloseSocket(channel.readEnd);
  CloseSocket(channel.writeEnd);
}

void PutByte(const TChannel& channel) {
  const char byte = 1;
  ::send(channel.writeEnd, &byte, 1, 0);
}

void TakeByte(const TChannel& channel) {
  char byte;
  ::recv(channel.readEnd, &byte, 1, 0);
}

}  // namespace fakednssd

#ifdef FAKE_DNSSD_UNLOADABLE
#include <windows.h>

// Refuses to load, so LoadLibraryW fails as for an absent library.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE;
}
#endif
