/*
 * Accepts, reads and answers on one thread that runs the io_context, where the accept and read
 * handlers each start the next operation. The current socket belongs to that thread, so calls from
 * the test that touch it are posted there and waited for. Lines, connection count and the closed
 * mark are shared under FLock, and FChanged wakes the waits on them. Responders and predicates run
 * with that lock held, so they must not call methods that take it.
 */
#include "tests/support/TcpLineServer.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <future>
#include <stdexcept>

namespace vxtest {

namespace asio = boost::asio;
using asio::ip::tcp;

TTcpLineServer::TTcpLineServer() {
  FAcceptor.open(tcp::v4());
  FAcceptor.bind({asio::ip::address_v4::loopback(), 0});
  FAcceptor.listen(8);
  FPort = FAcceptor.local_endpoint().port();
  // Queued before the thread starts: run() returns at once when the io_context has no work.
  Accept();
  FThread = std::thread([this] { FIo.run(); });
}

TTcpLineServer::~TTcpLineServer() {
  FIo.stop();
  FThread.join();
}

// Blocks the caller until the result is there, and get() rethrows what `work` threw. On the
// server's thread it would wait for itself, so a responder returns its bytes instead of calling
// Send.
template <class Work>
auto TTcpLineServer::OnServerThread(Work&& work) {
  std::packaged_task<decltype(work())()> task(std::forward<Work>(work));
  auto result = task.get_future();
  asio::post(FIo, [&task] { task(); });
  return result.get();
}

void TTcpLineServer::Accept() {
  FAcceptor.async_accept([this](const boost::system::error_code& error, tcp::socket accepted) {
    if (error) return;  // stopped
    int connection;
    {
      // Starts the new connection with an empty partial line, so that an unfinished line of the
      // previous one is not joined to its first bytes.
      std::lock_guard guard(FLock);
      connection = ++FConnections;
      FPeerClosed = false;
      FPartial.clear();
    }
    FClient = std::make_shared<TSocket>(std::move(accepted));  // closes the one it replaces
    Read(FClient, connection);
    FChanged.notify_all();
    Accept();
  });
}

void TTcpLineServer::Read(std::shared_ptr<TSocket> client, int connection) {
  // The handler shares ownership of buffer and socket, which must both outlive the pending read.
  auto buffer = std::make_shared<std::array<char, 65536>>();
  client->async_read_some(
      asio::buffer(*buffer),
      [this, client, connection, buffer](const boost::system::error_code& error, size_t count) {
        // Ends the read loop of a socket that is no longer current, so its late bytes or its abort
        // are not recorded against the new connection.
        if (client != FClient) return;  // closed or replaced meanwhile
        if (error) {
          std::lock_guard guard(FLock);
          FPeerClosed = true;
        } else {
          TakeBytes({buffer->data(), count}, connection);
          Read(client, connection);
        }
        FChanged.notify_all();
      });
}

void TTcpLineServer::TakeBytes(std::string_view bytes, int connection) {
  std::string answer;
  {
    std::lock_guard guard(FLock);
    // A read may end anywhere in a line: after "ab\r\ncd" the line "ab" is recorded and "cd" stays
    // here until its LF arrives.
    FPartial.append(bytes);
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
      FLines.push_back({connection, std::move(raw), std::move(json)});
      if (FResponder) answer += FResponder(FLines.back());
    }
  }
  // Written after the lock is released, as the write blocks and would hold up the test's waits.
  if (!answer.empty()) Write(answer);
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
  return OnServerThread([&] { return Write(bytes); });
}

// True means that the system took the bytes, not that the peer has read them.
bool TTcpLineServer::Write(std::string_view bytes) {
  if (!FClient) return false;
  boost::system::error_code error;
  asio::write(*FClient, asio::buffer(bytes), error);
  return !error;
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
  OnServerThread([this] {
    if (!FClient) return;
    boost::system::error_code ignored;
    FClient->shutdown(tcp::socket::shutdown_both, ignored);
    FClient->close(ignored);
    // With no current client, the read aborted by the close is ignored and does not count as the
    // peer closing.
    FClient.reset();
  });
  FChanged.notify_all();
}

void TTcpLineServer::ShutdownSend() {
  OnServerThread([this] {
    boost::system::error_code ignored;
    if (FClient) FClient->shutdown(tcp::socket::shutdown_send, ignored);
  });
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
  // Each wake-up searches again from the first line, so a predicate may see the same line several
  // times and should not count.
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
    // Starts from zero at each check, so that no line is counted twice.
    int found = 0;
    for (const TLine& line : FLines) found += predicate(line) ? 1 : 0;
    return found >= count;
  });
}

TTcpLineServer::TPredicate IsAction(std::string action, int connection) {
  return [action = std::move(action), connection](const TTcpLineServer::TLine& line) {
    // Connection numbers start at 1, which leaves 0 free to mean any connection.
    if (connection != 0 && line.Connection != connection) return false;
    const vx::TvxJSONValue* member = line.JSON.Find("action");
    return member && member->IsString() && member->Text() == action;
  };
}

}  // namespace vxtest
