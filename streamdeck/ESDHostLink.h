// The WebSocket transport to the Stream Deck application: an RFC 6455 client
// whose opening handshake runs on the calling thread and which then reads on
// one thread of its own, and its bounded outbox, written from any thread. It
// knows frames, not messages; the command layer (ESDConnectionManager) gives
// them their meaning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

// Raised by a frame or command issued while the link is not open.
class EESDConnectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TESDHostLink {
 public:
  // Every handler but OnHandshakeLine, OnHandshakeDone and OnUpgrade runs on the
  // reading thread; those three run on the thread in Connect.
  struct THandlers {
    std::function<void(const std::string& line)> OnHandshakeLine;
    std::function<void()> OnHandshakeDone;  // runs before reception starts; may write
    std::function<void()> OnUpgrade;        // reception is about to start
    std::function<void(const std::string& text)> OnMessage;  // may raise, which ends the link
    std::function<void(std::string_view payload)> OnPing;
    std::function<void(const std::string& type, const std::string& message,
                       const std::string& text)>
        OnError;
    std::function<void()> OnDisconnected;  // once, when a link that was tried is over
  };

  // `outboxLimit`: bytes of frames that may wait for a host that does not read.
  TESDHostLink(THandlers handlers, std::size_t outboxLimit);
  // Closes an open link and ends the reading thread; reports no disconnection then.
  ~TESDHostLink();
  TESDHostLink(const TESDHostLink&) = delete;
  TESDHostLink& operator=(const TESDHostLink&) = delete;

  // Connects to `host` (a numeric address) and runs the opening handshake on the
  // calling thread, then starts the reading thread. Raises
  // boost::system::system_error when the TCP connection fails. A failed handshake
  // is reported through OnError and OnDisconnected instead. Call once.
  void Connect(const std::string& host, uint16_t port, const std::string& target);

  bool Connected() const;

  // Queues one text frame; frames go out whole, in the order queued. With a key, the
  // frame replaces the unsent frame of that key where it waits instead. Safe from any
  // thread, also from OnMessage. Raises EESDConnectionError when the link is not open,
  // or when the frame would take the outbox past its bound, which ends the link.
  void WriteText(std::string text, std::string key = {});

 private:
  class TImpl;
  std::unique_ptr<TImpl> FImpl;
};
