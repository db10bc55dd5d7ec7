// The peer link's socket: one object that either listens and accepts connections (server
// mode) or makes one outgoing connection (client mode), so that the link keeps one socket
// object whichever role its installation has.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "peer/socket/wsocket.h"

namespace fo {

class TWSocketServerEx;

// A connection accepted by a TWSocketServerEx, created and owned by it. It starts in the
// state "Connected", without line mode, with the server's line terminator, line limit, line
// editing and keep-alive values. Its peer address and port texts are those of accept time
// and stay readable after the connection has ended.
//
// When the connection ends (peer close, reset, or Close) it raises its own OnSessionClosed,
// then the server's OnClientDisconnect; it is then removed from the server's list and
// destroyed the next time the owner thread pumps its messages, so it stays valid until the
// current notification has returned. Notifications it has no handler for are passed on to
// the server: an exception from its callbacks goes to the server's OnBgException when it has
// none of its own, and OnError likewise.
class TWSocketClient : public TWSocket {
 public:
  // Used by the server only: takes ownership of the accepted descriptor fd.
  TWSocketClient(TWSocketServerEx& server, int fd, std::string peer_addr,
                 std::string peer_port);
  ~TWSocketClient() override;

  // Outgoing connections are not possible: throws ESocketException.
  void Connect() override;

  std::string GetPeerAddr() const override { return accepted_peer_addr_; }
  std::string GetPeerPort() const override { return accepted_peer_port_; }
  TWSocketServerEx& Server() const { return server_; }

 protected:
  void ReportClosed(uint16_t error) override;
  void ReportBgException(const std::exception& e, bool& close) override;
  void ReportError() override;

 private:
  TWSocketServerEx& server_;
  const std::string accepted_peer_addr_;
  const std::string accepted_peer_port_;
};

// Listening socket with a list of accepted connections, or (ServerMode false) one outgoing
// connection that behaves exactly like a TWSocket.
//
// Server mode: Listen binds Addr:Port (port "0": any free port, see BoundPort) with address
// reuse for a quick restart (SO_REUSEADDR, never SO_REUSEPORT, so a second listener on the
// same port fails), and listens with a backlog of Backlog(). Each accepted connection becomes
// a TWSocketClient and is reported with OnClientConnect before anything is read from it;
// its end is reported with OnClientDisconnect. Close stops listening; accepted connections
// stay open until they end, DisconnectAll, or the destruction of the server.
//
// Owner thread only, like TWSocket.
class TWSocketServerEx : public TWSocket {
 public:
  using TClientEvent =
      std::function<void(TWSocketServerEx& server, TWSocket& client, uint16_t error)>;

  TWSocketServerEx() = default;
  // Destroys the accepted connections and the listening socket without notifications.
  ~TWSocketServerEx() override;

  // True: Listen and accept. False: Connect as one outgoing connection. A change takes effect
  // at the next Listen or Connect; an open socket keeps the role it was opened with.
  bool ServerMode() const { return server_mode_; }
  void SetServerMode(bool on) { server_mode_ = on; }
  int Backlog() const { return backlog_; }
  void SetBacklog(int backlog) { backlog_ = backlog; }

  // Starts listening. Raises "Opened", "Bound" and "Listening" once the socket listens.
  // Throws ESocketException, with no state change, when not in server mode, when already
  // open, for an empty or invalid address or port, and when the address cannot be bound; for
  // a port in use the message reads "Cannot listen on <addr>:<port>: port in use (<system
  // text>)". Owner thread only.
  void Listen();

  // In client mode as TWSocket::Connect; in server mode throws ESocketException.
  void Connect() override;

  // Closes every accepted connection, each with its notifications. Owner thread only.
  void DisconnectAll();

  // The accepted connections that are still open, in accept order. Client throws
  // ESocketException for an index out of range. The reference is valid until that
  // connection ends (see TWSocketClient).
  size_t ClientCount() const { return clients_.size(); }
  TWSocket& Client(size_t index) const;

  TClientEvent OnClientConnect;     // a connection was accepted (error 0)
  TClientEvent OnClientDisconnect;  // an accepted connection ended; the object is still valid

 protected:
  void DispatchFdEvent(uint32_t event, int error) override;
  void HandleOwnMessage(uint32_t message, fo_wparam wparam, fo_lparam lparam) override;

 private:
  friend class TWSocketClient;

  void AcceptPending();
  void AddClient(int fd, const std::string& peer_addr, const std::string& peer_port);
  // Called by a client whose connection ended.
  void ClientClosed(TWSocketClient& client, uint16_t error);

  bool server_mode_ = false;
  int backlog_ = 5;
  std::vector<std::unique_ptr<TWSocketClient>> clients_;
  // Ended connections, destroyed when the owner thread next pumps its messages.
  std::vector<std::unique_ptr<TWSocketClient>> ended_;
  bool free_posted_ = false;
};

}  // namespace fo
