/*
 * Accepts connections on a listening descriptor, wraps each one in a TWSocketClient, and frees
 * ended clients later. The listener's read events drive AcceptPending, which calls AddClient for
 * each accepted descriptor. When a client's connection ends, its ReportClosed calls ClientClosed.
 * ClientClosed raises OnClientDisconnect, moves the client from clients_ to ended_, and posts
 * kFreeClientsMessage. HandleOwnMessage handles that message by clearing ended_. A client that has
 * no OnError or OnBgException handler of its own passes those reports on to the server's handlers.
 */
#include "peer/socket/wsocket_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "peer/socket/socket_address.h"

namespace fo {

using socket_detail::ErrorText;

namespace {
// Connections accepted per readiness event at most; more are reported again.
constexpr int kMaxAcceptsPerEvent = 64;
}  // namespace

// ---------------------------------------------------------------------------------------
// TWSocketClient

TWSocketClient::TWSocketClient(TWSocketServerEx& server, int fd, std::string peer_addr,
                               std::string peer_port)
    : server_(server),
      accepted_peer_addr_(std::move(peer_addr)),
      accepted_peer_port_(std::move(peer_port)) {
  // Settings are copied before AdoptAccepted, so the connection is configured before it sees any
  // data. Line mode is not copied, so a client always starts without it.
  SetLineEnd(server.LineEnd());
  SetLineLimit(server.LineLimit());
  SetLineEdit(server.LineEdit());
  SetKeepAlive(server.KeepAlive());
  AdoptAccepted(fd);
}

TWSocketClient::~TWSocketClient() = default;

void TWSocketClient::Connect() {
  throw ESocketException("Cannot connect: an accepted connection cannot connect", EISCONN);
}

// The base class raises the client's own OnSessionClosed first. The server's OnClientDisconnect
// and the removal from the list follow after it.
void TWSocketClient::ReportClosed(uint16_t error) {
  TWSocket::ReportClosed(error);
  server_.ClientClosed(*this, error);
}

void TWSocketClient::ReportBgException(const std::exception& e, bool& close) {
  // The server's handler is used only when the client has no handler and the server has one. In
  // every other case the base class reports it.
  if (!OnBgException && server_.OnBgException) {
    server_.OnBgException(*this, e, close);
  } else {
    TWSocket::ReportBgException(e, close);
  }
}

void TWSocketClient::ReportError() {
  if (!OnError && server_.OnError) {
    // Guard runs on the client, so an exception from the server's OnError is reported as this
    // client's background exception.
    Guard([&] { server_.OnError(*this); });
  } else {
    TWSocket::ReportError();
  }
}

// ---------------------------------------------------------------------------------------
// TWSocketServerEx

TWSocketServerEx::~TWSocketServerEx() {
  // IsDestroying reports true while the accepted connections below are destroyed.
  destroying_ = true;
  clients_.clear();
  ended_.clear();
}

void TWSocketServerEx::Listen() {
  CheckThread("Listen");
  if (!server_mode_) {
    throw ESocketException("Cannot listen: the socket is not in server mode", EINVAL);
  }
  if (kind_ != Kind::None) {
    throw ESocketException(std::string("Cannot listen: the socket is already open (state ") +
                               SocketStateName(State()) + ")",
                           EISCONN);
  }
  if (Addr().empty()) throw ESocketException("Cannot listen: no address given", EDESTADDRREQ);
  // The address is resolved before any descriptor exists, so a bad address throws with nothing to
  // close.
  const sockaddr_in local = socket_detail::ResolveIPv4(Addr(), Port(), true);
  const int fd = socket_detail::OpenStreamSocket();
  auto fail = [&](int err, const char* step) {
    ::close(fd);
    last_error_ = err;
    const std::string reason =
        err == EADDRINUSE ? "port in use (" + ErrorText(err) + ")" : step + ErrorText(err);
    throw ESocketException("Cannot listen on " + Addr() + ":" + Port() + ": " + reason, err);
  };
  // Address reuse lets a restarted listener bind while old connections linger in TIME_WAIT;
  // it does not let two sockets listen on one port (that would take SO_REUSEPORT).
  const int one = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    fail(errno, "address reuse: ");
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    fail(errno, "");
  }
  if (::listen(fd, backlog_) != 0) fail(errno, "");

  AdoptListener(fd);
  // An OnChangeState handler that closes or reopens the socket changes session_. That stops the
  // remaining state changes from being raised.
  const uint64_t session = session_;
  for (TSocketState state :
       {TSocketState::Opened, TSocketState::Bound, TSocketState::Listening}) {
    ChangeState(state);
    if (session != session_) return;
  }
}

void TWSocketServerEx::Connect() {
  if (server_mode_) {
    throw ESocketException("Cannot connect: the socket is in server mode", EINVAL);
  }
  TWSocket::Connect();
}

void TWSocketServerEx::DisconnectAll() {
  CheckThread("DisconnectAll");
  // Ended connections are destroyed only when the thread pumps again, so the pointers stay
  // valid while each close runs its notifications.
  std::vector<TWSocketClient*> open;
  // Pointers are copied first, because each close reaches ClientClosed, which erases that client
  // from clients_ while the close is still running.
  for (auto& client : clients_) open.push_back(client.get());
  for (TWSocketClient* client : open) client->InternalClose(0);
}

TWSocket& TWSocketServerEx::Client(size_t index) const {
  if (index >= clients_.size()) {
    throw ESocketException("No accepted connection at index " + std::to_string(index), EINVAL);
  }
  return *clients_[index];
}

void TWSocketServerEx::DispatchFdEvent(uint32_t event, int error) {
  if (kind_ != Kind::Listener) {
    TWSocket::DispatchFdEvent(event, error);
    return;
  }
  // A listener acts only on read readiness, which signals connections waiting to be accepted.
  if (event == FO_FD_READ) AcceptPending();
}

void TWSocketServerEx::HandleOwnMessage(uint32_t message, fo_wparam wparam, fo_lparam lparam) {
  if (message != socket_detail::kFreeClientsMessage) {
    TWSocket::HandleOwnMessage(message, wparam, lparam);
    return;
  }
  // The flag is cleared first, so that clients ending after this point get a new post.
  free_posted_ = false;
  ended_.clear();
}

void TWSocketServerEx::AcceptPending() {
  const uint64_t session = session_;
  // The loop stops after 64 attempts. It also stops when a handler closed or reopened the
  // listener. Retried errors count toward the 64.
  for (int i = 0; i < kMaxAcceptsPerEvent && session == session_; ++i) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &len,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
      // The queue of waiting connections is empty.
      if (err == EAGAIN || err == EWOULDBLOCK) return;
      // Other accept failures go to OnError, and the listener stays open.
      last_error_ = err;
      ReportError();
      return;
    }
    AddClient(fd, socket_detail::AddressText(peer), socket_detail::PortText(peer));
  }
}

void TWSocketServerEx::AddClient(int fd, const std::string& peer_addr,
                                 const std::string& peer_port) {
  // Accepted sockets inherit linger and no-delay from the listener; set them anyway so that
  // a close of this connection always resets it and its lines are never held back.
  socket_detail::SetLingerReset(fd);
  socket_detail::SetNoDelay(fd);
  std::unique_ptr<TWSocketClient> client;
  try {
    client = std::make_unique<TWSocketClient>(*this, fd, peer_addr, peer_port);
  } catch (const ESocketException& e) {
    ::close(fd);
    // When the client cannot be built, the descriptor is closed and the failure goes to the
    // server's OnError.
    last_error_ = e.ErrorCode();
    ReportError();
    return;
  }
  // The reference is taken before the move. The client is in the list before OnClientConnect runs,
  // so ClientCount and Client already include it.
  TWSocketClient& added = *client;
  clients_.push_back(std::move(client));
  // An exception from the handler is the accepted connection's: that one is aborted, not
  // the listener.
  if (OnClientConnect) added.Guard([&] { OnClientConnect(*this, added, 0); });
}

void TWSocketServerEx::ClientClosed(TWSocketClient& client, uint16_t error) {
  // The handler runs while the client is still listed and alive.
  if (OnClientDisconnect) client.Guard([&] { OnClientDisconnect(*this, client, error); });
  auto it = std::find_if(clients_.begin(), clients_.end(),
                         [&](const auto& c) { return c.get() == &client; });
  // A client that is not in the list returns without moving anything or posting.
  if (it == clients_.end()) return;
  // The client is kept in ended_ instead of being destroyed, because its own notification is still
  // running. One post covers every client that ends before it is handled. If the post fails, the
  // flag stays false and the next ended client tries again.
  ended_.push_back(std::move(*it));
  clients_.erase(it);
  if (!free_posted_ && fo_post_message(hwnd_, socket_detail::kFreeClientsMessage, 0, 0)) {
    free_posted_ = true;
  }
}

}  // namespace fo
