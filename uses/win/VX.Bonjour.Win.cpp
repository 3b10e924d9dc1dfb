// The polling thread's wait on Windows: WSAPoll on the queries' sockets and a
// loopback datagram socket connected to itself, which Wake writes to. WSAPoll
// takes any number of sockets.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <system_error>

#include "uses/VX.Bonjour.h"
#include "uses/win/VX.BonjourApi.WIN.h"

namespace vx::sys {
namespace {

// A closed or broken socket counts too: the library then reports the fault.
constexpr short kReadable = POLLRDNORM | POLLHUP | POLLERR | POLLNVAL;

[[noreturn]] void RaiseSocketError(const char* what) {
  throw std::system_error(::WSAGetLastError(), std::system_category(), what);
}

}  // namespace

// Holds one Winsock start-up reference, the wake-up socket and the poll lists, which are members
// so that their storage is reused from one wait to the next.
struct TvxReplyWait::TImpl {
  bool Started = false;
  SOCKET WakeSocket = INVALID_SOCKET;
  std::vector<WSAPOLLFD> Polled;
  std::vector<size_t> Index;  // Polled entry -> service

  TImpl() {
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) RaiseSocketError("WSAStartup");
    // From here on a failure must go through Fail: a constructor that throws never runs its
    // destructor, so the cleanup has to happen first.
    Started = true;
    WakeSocket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (WakeSocket == INVALID_SOCKET) Fail("wake-up socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    u_long nonBlocking = 1;
    // Binding to port 0 lets the system pick a free port, getsockname reads it back, and
    // connecting to that address lets Wake send without naming a target. Non-blocking mode is what
    // lets Drain stop.
    if (::bind(WakeSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(WakeSocket, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::connect(WakeSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::ioctlsocket(WakeSocket, FIONBIO, &nonBlocking) != 0) {
      Fail("wake-up socket");
    }
  }
  ~TImpl() { Close(); }

  [[noreturn]] void Fail(const char* what) {
    // Read before Close, whose own socket calls could replace the error code.
    const int error = ::WSAGetLastError();
    Close();
    throw std::system_error(error, std::system_category(), what);
  }

  void Close() {
    if (WakeSocket != INVALID_SOCKET) ::closesocket(WakeSocket);
    WakeSocket = INVALID_SOCKET;
    if (Started) ::WSACleanup();
    Started = false;
  }

  // Discards queued wake-ups until recv finds nothing left, so that several Wake calls end one
  // wait rather than several.
  void Drain() {
    char bytes[64];
    while (::recv(WakeSocket, bytes, sizeof bytes, 0) > 0) {
    }
  }
};

TvxReplyWait::TvxReplyWait() : FImpl(std::make_unique<TImpl>()) {}

// Defaulted here because unique_ptr needs the complete TImpl to delete it.
TvxReplyWait::~TvxReplyWait() = default;

void TvxReplyWait::Wake() {
  // A full buffer is as good as a sent byte: the wait ends either way.
  const char byte = 1;
  ::send(FImpl->WakeSocket, &byte, 1, 0);
}

// Sets ready[i] to 1 for each service with a reply or a broken socket; after a timeout or a mere
// wake-up all entries stay 0.
void TvxReplyWait::Wait(std::span<const TDNSServiceRef> services, int timeoutMs,
                        std::vector<char>& ready) {
  ready.assign(services.size(), 0);
  std::vector<WSAPOLLFD>& polled = FImpl->Polled;
  std::vector<size_t>& index = FImpl->Index;
  polled.clear();
  index.clear();
  // The wake-up socket always takes entry 0, so the services' entries start at 1.
  polled.push_back({FImpl->WakeSocket, POLLRDNORM, 0});
  for (size_t i = 0; i < services.size(); ++i) {
    const SOCKET socket = win::DNSServiceRefSockFD(services[i]);
    // A skipped service shifts the later ones: with services 0 and 2 valid and 1 not, Index is {0,
    // 2}, and polled[2] maps through index[1] to service 2.
    if (socket == INVALID_SOCKET) continue;
    polled.push_back({socket, POLLRDNORM, 0});
    index.push_back(i);
  }
  const int count =
      ::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), timeoutMs < 0 ? -1 : timeoutMs);
  if (count == SOCKET_ERROR) RaiseSocketError("WSAPoll");
  if (polled[0].revents != 0) FImpl->Drain();
  for (size_t i = 1; i < polled.size(); ++i) {
    if (polled[i].revents & kReadable) ready[index[i - 1]] = 1;
  }
}

bool ReplyWaiting(TDNSServiceRef service) {
  const SOCKET socket = win::DNSServiceRefSockFD(service);
  if (socket == INVALID_SOCKET) return false;
  // A zero timeout makes this a check that never waits.
  WSAPOLLFD polled{socket, POLLRDNORM, 0};
  return ::WSAPoll(&polled, 1, 0) > 0 && (polled.revents & kReadable) != 0;
}

}  // namespace vx::sys
