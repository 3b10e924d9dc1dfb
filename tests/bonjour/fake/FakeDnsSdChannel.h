// The stand-in DNS-SD library's system half: a one-way byte channel per query
// whose read end is the socket the binding waits on.
#pragma once

#include "FakeDnsSdSystem.h"  // TSocket, kNoSocket, FAKE_EXPORT of this system

namespace fakednssd {

struct TChannel {
  TSocket readEnd = kNoSocket;
  TSocket writeEnd = kNoSocket;
};

bool OpenChannel(TChannel& channel);
void CloseChannel(TChannel& channel);
// One byte in, so that select() sees the read end ready; one byte out.
void PutByte(const TChannel& channel);
void TakeByte(const TChannel& channel);

}  // namespace fakednssd
