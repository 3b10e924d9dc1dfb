#include "tests/support/TcpLineServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vxtest {

TTcpLineServer::TTcpLineServer() {
  FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FListen < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(FListen, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(FListen, 8) != 0 ||
      ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(FListen);
    throw std::runtime_error("listen failed");
  }
  FPort = ntohs(address.sin_port);
  if (::pipe2(FWake, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  FThread = std::thread([this] { Run(); });
}

TTcpLineServer::~TTcpLineServer() {
  {
    std::lock_guard guard(FLock);
    FStop = true;
  }
  const char byte = 0;
  [[maybe_unused]] ssize_t ignored = ::write(FWake[1], &byte, 1);
  FThread.join();
  if (FClient >= 0) ::close(FClient);
  ::close(FListen);
  ::close(FWake[0]);
  ::close(FWake[1]);
}

void TTcpLineServer::Run() {
  for (;;) {
    int client;
    {
      std::lock_guard guard(FLock);
      if (FStop) return;
      client = FPeerClosed ? -1 : FClient;
    }
    pollfd fds[3] = {{FListen, POLLIN, 0}, {FWake[0], POLLIN, 0}, {client, POLLIN, 0}};
    if (::poll(fds, client >= 0 ? 3 : 2, 1000) < 0 && errno != EINTR) return;
    if (fds[1].revents) {
      char byte;
      [[maybe_unused]] ssize_t ignored = ::read(FWake[0], &byte, 1);
      continue;
    }
    if (fds[0].revents & POLLIN) {
      const int accepted = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted >= 0) {
        std::lock_guard guard(FLock);
        if (FClient >= 0) ::close(FClient);
        FClient = accepted;
        ++FConnections;
        FPeerClosed = false;
        FPartial.clear();
        FChanged.notify_all();
        continue;
      }
    }
    if (client >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buffer[65536];
      std::lock_guard guard(FLock);
      if (client != FClient) continue;  // closed meanwhile: the number may be another's now
      const ssize_t count = ::recv(client, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (count < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (count <= 0) {
        FPeerClosed = true;
      } else {
        FPartial.append(buffer, size_t(count));
        size_t lf;
        while ((lf = FPartial.find('\n')) != std::string::npos) {
          std::string raw = FPartial.substr(0, lf);
          FPartial.erase(0, lf + 1);
          if (!raw.empty() && raw.back() == '\r') raw.pop_back();
          vx::TvxJSONValue json;
          try {
            json = vx::ParseJSON(raw);
          } catch (const std::exception&) {
          }
          FLines.push_back({FConnections, std::move(raw), std::move(json)});
          if (FResponder) {
            const std::string answer = FResponder(FLines.back());
            if (!answer.empty()) SendLocked(answer);
          }
        }
      }
      FChanged.notify_all();
    }
  }
}

int TTcpLineServer::Connections() const {
  std::lock_guard guard(FLock);
  return FConnections;
}

bool TTcpLineServer::WaitForConnections(int count, std::chrono::milliseconds deadline) {
  std::unique_lock guard(FLock);
  return FChanged.wait_for(guard, deadline, [&] { return FConnections >= count; });
}

bool TTcpLineServer::WaitForPeerClosed(std::chrono::milliseconds deadline) {
  std::unique_lock guard(FLock);
  return FChanged.wait_for(guard, deadline, [&] { return FPeerClosed; });
}

bool TTcpLineServer::Send(std::string_view bytes) {
  std::lock_guard guard(FLock);
  return SendLocked(bytes);
}

bool TTcpLineServer::SendLocked(std::string_view bytes) {
  if (FClient < 0) return false;
  while (!bytes.empty()) {
    const ssize_t count = ::send(FClient, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(size_t(count));
  }
  return true;
}

bool TTcpLineServer::SendJSON(const vx::TvxJSONValue& message) {
  return SendLine(vx::WriteJSON(message));
}

bool TTcpLineServer::SendLine(std::string_view line) {
  std::string text(line);
  text += "\r\n";
  return Send(text);
}

void TTcpLineServer::CloseClient() {
  std::lock_guard guard(FLock);
  if (FClient < 0) return;
  ::shutdown(FClient, SHUT_RDWR);
  ::close(FClient);
  FClient = -1;
  FChanged.notify_all();
  const char byte = 0;
  [[maybe_unused]] ssize_t ignored = ::write(FWake[1], &byte, 1);
}

void TTcpLineServer::ShutdownSend() {
  std::lock_guard guard(FLock);
  if (FClient >= 0) ::shutdown(FClient, SHUT_WR);
}

void TTcpLineServer::SetResponder(TResponder responder) {
  std::lock_guard guard(FLock);
  FResponder = std::move(responder);
}

std::vector<TTcpLineServer::TLine> TTcpLineServer::Lines() const {
  std::lock_guard guard(FLock);
  return FLines;
}

std::optional<TTcpLineServer::TLine> TTcpLineServer::WaitForLine(
    const TPredicate& predicate, std::chrono::milliseconds deadline) {
  std::unique_lock guard(FLock);
  std::optional<TLine> found;
  FChanged.wait_for(guard, deadline, [&] {
    for (const TLine& line : FLines) {
      if (predicate(line)) {
        found = line;
        return true;
      }
    }
    return false;
  });
  return found;
}

int TTcpLineServer::CountLines(const TPredicate& predicate) const {
  std::lock_guard guard(FLock);
  int count = 0;
  for (const TLine& line : FLines) count += predicate(line) ? 1 : 0;
  return count;
}

bool TTcpLineServer::WaitForCount(const TPredicate& predicate, int count,
                                  std::chrono::milliseconds deadline) {
  std::unique_lock guard(FLock);
  return FChanged.wait_for(guard, deadline, [&] {
    int found = 0;
    for (const TLine& line : FLines) found += predicate(line) ? 1 : 0;
    return found >= count;
  });
}

TTcpLineServer::TPredicate IsAction(std::string action, int connection) {
  return [action = std::move(action), connection](const TTcpLineServer::TLine& line) {
    if (connection != 0 && line.Connection != connection) return false;
    const vx::TvxJSONValue* member = line.JSON.Find("action");
    return member && member->IsString() && member->Text() == action;
  };
}

}  // namespace vxtest
