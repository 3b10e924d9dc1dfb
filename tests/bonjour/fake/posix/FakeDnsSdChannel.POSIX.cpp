// A pipe per query: its read end is the descriptor select() watches.
#include <unistd.h>

#include "tests/bonjour/fake/FakeDnsSdChannel.h"

namespace fakednssd {

bool OpenChannel(TChannel& channel) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  channel.readEnd = fds[0];
  channel.writeEnd = fds[1];
  return true;
}

void CloseChannel(TChannel& channel) {
  ::close(channel.readEnd);
  ::close(channel.writeEnd);
  channel = {};
}

void PutByte(const TChannel& channel) {
  const char byte = 1;
  [[maybe_unused]] ssize_t written = ::write(channel.writeEnd, &byte, 1);
}

void TakeByte(const TChannel& channel) {
  char byte;
  [[maybe_unused]] ssize_t got = ::read(channel.readEnd, &byte, 1);
}

}  // namespace fakednssd

#ifdef FAKE_DNSSD_UNLOADABLE
// Refers to a symbol nobody defines, so the dynamic linker refuses the library.
extern "C" int FakeDnsSdSymbolNobodyDefines;
FAKE_EXPORT int* FakeDnsSdUnresolved;
int* FakeDnsSdUnresolved = &FakeDnsSdSymbolNobodyDefines;
#endif
