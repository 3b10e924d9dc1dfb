// The polling thread's wait on Linux: poll() on the queries' sockets and the read
// end of a wake-up pipe. poll() takes any descriptor, however high.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "uses/VX.Bonjour.h"
#include "uses/posix/VX.BonjourApi.POSIX.h"

namespace vx::sys {
namespace {

// A closed or broken socket counts too: the library then reports the fault.
constexpr short kReadable = POLLIN | POLLHUP | POLLERR | POLLNVAL;

}  // namespace

struct TvxReplyWait::TImpl {
  int WakeRead = -1;
  int WakeWrite = -1;
  std::vector<pollfd> Polled;

  TImpl() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      throw std::system_error(errno, std::generic_category(), "wake-up pipe");
    }
    WakeRead = fds[0];
    WakeWrite = fds[1];
  }
  ~TImpl() {
    ::close(WakeRead);
    ::close(WakeWrite);
  }

  void Drain() {
    char bytes[64];
    while (::read(WakeRead, bytes, sizeof bytes) > 0) {
    }
  }
};

TvxReplyWait::TvxReplyWait() : FImpl(std::make_unique<TImpl>()) {}

TvxReplyWait::~TvxReplyWait() = default;

void TvxReplyWait::Wake() {
  // A full pipe is as good as a written byte: the wait ends either way.
  const char byte = 1;
  [[maybe_unused]] ssize_t written = ::write(FImpl->WakeWrite, &byte, 1);
}

void TvxReplyWait::Wait(std::span<const TDNSServiceRef> services, int timeoutMs,
                        std::vector<char>& ready) {
  ready.assign(services.size(), 0);
  std::vector<pollfd>& polled = FImpl->Polled;
  polled.clear();
  polled.push_back({FImpl->WakeRead, POLLIN, 0});
  for (TDNSServiceRef service : services) {
    // A negative descriptor is skipped by poll itself.
    polled.push_back({posix::DNSServiceRefSockFD(service), POLLIN, 0});
  }
  const int count = ::poll(polled.data(), polled.size(), timeoutMs < 0 ? -1 : timeoutMs);
  if (count < 0) {
    if (errno == EINTR) return;
    throw std::system_error(errno, std::generic_category(), "poll");
  }
  if (polled[0].revents != 0) FImpl->Drain();
  for (size_t i = 0; i < services.size(); ++i) {
    ready[i] = (polled[i + 1].revents & kReadable) != 0;
  }
}

bool ReplyWaiting(TDNSServiceRef service) {
  pollfd polled{posix::DNSServiceRefSockFD(service), POLLIN, 0};
  if (polled.fd < 0) return false;
  return ::poll(&polled, 1, 0) > 0 && (polled.revents & kReadable) != 0;
}

}  // namespace vx::sys
