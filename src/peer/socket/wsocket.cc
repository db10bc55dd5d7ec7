/*
 * A non-blocking IPv4 TCP socket tied to the thread that created it and driven by messages posted
 * to its own window. Readiness events arrive as kFdMessage and HandleMessage routes them to
 * connect completion, reading, flushing or peer close. Connect opens an outgoing connection, and
 * AdoptAccepted or AdoptListener take over a descriptor already opened. Received data reaches
 * OnDataAvailable either line by line, split at line_end_, or raw. Output is buffered in out_, and
 * write readiness is watched only while some of it waits. session_ grows on every open and close,
 * so code that calls a handler can see whether the handler closed or reopened the socket and stop.
 * Guard catches handler exceptions, reports them and by default closes the socket.
 */
#include "peer/socket/wsocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "peer/socket/socket_address.h"

namespace fo {

using socket_detail::ErrorText;

namespace {

// Bytes read per readiness event at most, so that one busy peer cannot hold the thread; what
// is left is reported again.
constexpr size_t kMaxReadPerEvent = 256 * 1024;
// Rounds of OnDataAvailable given to data still waiting when the peer has ended the
// connection (without line mode).
constexpr int kMaxDrainRounds = 1024;
// Output already sent is cut from the buffer once it is this large.
constexpr size_t kCompactAt = 64 * 1024;

// Keep-alive times are given in milliseconds but set in whole seconds within 1 to 32767: 500 ms
// becomes 0 s and is raised to 1, and 45000 ms gives 45.
int KeepAliveSeconds(uint32_t ms) {
  return static_cast<int>(std::clamp<uint32_t>(ms / 1000, 1, 32767));
}

}  // namespace

const char* SocketStateName(TSocketState state) {
  switch (state) {
    case TSocketState::Invalid: return "Invalid";
    case TSocketState::Opened: return "Opened";
    case TSocketState::Bound: return "Bound";
    case TSocketState::Connecting: return "Connecting";
    case TSocketState::SocksConnected: return "SocksConnected";
    case TSocketState::Connected: return "Connected";
    case TSocketState::Accepting: return "Accepting";
    case TSocketState::Listening: return "Listening";
    case TSocketState::Closed: return "Closed";
  }
  return "Unknown";
}

// The creating thread is recorded here, and every public operation compares the calling thread
// against it through CheckThread.
TWSocket::TWSocket() : owner_tid_(fo_thread_id()) {
  hwnd_ = fo_create_window("TWSocket", WindowProc, this);
  if (hwnd_ == 0) {
    const int err = fo_last_error();
    throw ESocketException("Cannot create the socket's message window: " + ErrorText(err), err);
  }
}

TWSocket::~TWSocket() {
  destroying_ = true;
  ReleaseDescriptor();
  // Clearing the window's user pointer makes WindowProc ignore messages still queued for this
  // object after it is gone.
  fo_set_window_user(hwnd_, nullptr);
  fo_destroy_window(hwnd_);
}

void TWSocket::SetLineEnd(std::string line_end) {
  if (line_end.empty()) throw ESocketException("The line terminator must not be empty", EINVAL);
  line_end_ = std::move(line_end);
}

// ---------------------------------------------------------------------------------------
// Operations

void TWSocket::Connect() {
  CheckThread("Connect");
  // Only a socket with no descriptor may connect; a listener, an accepted socket and an outgoing
  // one must be closed first.
  if (kind_ != Kind::None) {
    throw ESocketException(std::string("Cannot connect: the socket is already open (state ") +
                               SocketStateName(state_) + ")",
                           EISCONN);
  }
  if (addr_.empty()) throw ESocketException("Cannot connect: no address given", EDESTADDRREQ);
  const sockaddr_in remote = socket_detail::ResolveIPv4(addr_, port_, false);
  // The local address may use port 0, and the bind below happens only when an address other than
  // INADDR_ANY or a nonzero port was given.
  const sockaddr_in local = socket_detail::ResolveIPv4(local_addr_, local_port_, true);
  const int fd = socket_detail::OpenStreamSocket();
  if (local.sin_addr.s_addr != htonl(INADDR_ANY) || local.sin_port != 0) {
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      const int err = errno;
      ::close(fd);
      last_error_ = err;
      throw ESocketException(
          "Cannot bind " + local_addr_ + ":" + local_port_ + ": " + ErrorText(err), err);
    }
  }
  int err = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) err = errno;
  // A non-blocking connect normally answers EINPROGRESS; the outcome then arrives as an FD_CONNECT
  // event handled by ConnectDone.
  if (err == EINPROGRESS || err == EINTR) err = 0;  // completes in the background

  fd_ = fd;
  kind_ = Kind::Outgoing;
  const uint64_t session = ++session_;
  if (err == 0) {
    Select(FO_FD_CONNECT | FO_FD_READ | FO_FD_CLOSE);
  } else {
    // A refusal the system knows at once (loopback) is reported like any other failed
    // attempt: later, through OnSessionConnected, never as an exception from here.
    fo_post_message(hwnd_, socket_detail::kConnectFailedMessage, session,
                    static_cast<fo_lparam>(err));
  }
  ChangeState(TSocketState::Opened);
  // The OnChangeState handler for Opened may already have closed or reopened the socket; the
  // Connecting state then belongs to nobody and is skipped.
  if (session != session_) return;
  ChangeState(TSocketState::Connecting);
}

void TWSocket::Close() {
  CheckThread("Close");
  InternalClose(0);
}

// Data is queued behind any output still waiting, and the full length is returned even when only
// part was written. A failed immediate write throws from Flush(false).
int TWSocket::SendStr(std::string_view data) {
  CheckThread("Send");
  if ((kind_ != Kind::Outgoing && kind_ != Kind::Accepted) || state_ != TSocketState::Connected) {
    last_error_ = ENOTCONN;
    throw ESocketException("Cannot send: the socket is not connected", ENOTCONN);
  }
  if (data.empty()) return 0;
  out_.append(data.data(), data.size());
  // While write readiness is watched, output is already waiting, and an immediate send could
  // overtake it; the FD_WRITE event flushes it instead.
  if (!write_watched_) Flush(false);
  return static_cast<int>(data.size());
}

int TWSocket::SendLine(std::string_view line) {
  std::string text;
  text.reserve(line.size() + line_end_.size());
  text.append(line).append(line_end_);
  return SendStr(text);
}

// In line mode this copies from the line being delivered and returns 0 once that line is used up.
// In raw mode it reads the descriptor, where 0 means nothing is waiting or the peer has ended the
// connection.
int TWSocket::Receive(void* buffer, int max_bytes) {
  CheckThread("Receive");
  if ((kind_ != Kind::Outgoing && kind_ != Kind::Accepted) || state_ != TSocketState::Connected) {
    last_error_ = ENOTCONN;
    return -1;
  }
  if (max_bytes <= 0) return 0;
  // Marking the call tells DeliverRaw not to discard the input that this handler chose to read.
  receive_called_ = true;
  if (line_mode_) {
    const size_t n = std::min(static_cast<size_t>(max_bytes), current_.size() - current_pos_);
    std::memcpy(buffer, current_.data() + current_pos_, n);
    current_pos_ += n;
    return static_cast<int>(n);
  }
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, static_cast<size_t>(max_bytes), 0);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    // A read error is kept in pending_close_error_ so that PeerClosed can report it when the
    // FD_CLOSE event follows.
    last_error_ = pending_close_error_ = errno;
    return -1;
  }
}

std::string TWSocket::GetPeerAddr() const {
  // Callers get the text "error" instead of an empty string while the socket is not connected or
  // the address is unknown.
  return state_ == TSocketState::Connected && !peer_addr_.empty() ? peer_addr_ : "error";
}

std::string TWSocket::GetPeerPort() const {
  return state_ == TSocketState::Connected && !peer_port_.empty() ? peer_port_ : "error";
}

uint16_t TWSocket::BoundPort() const {
  if (fd_ < 0) return 0;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
  return ntohs(local.sin_port);
}

void TWSocket::ApplyKeepAlive() {
  CheckThread("ApplyKeepAlive");
  if (fd_ < 0) throw ESocketException("Cannot set keep-alive: the socket is not open", EBADF);
  // Each failing option records errno in last_error_ and throws at once, so the options after it
  // are left unset.
  auto set = [this](int level, int name, int value, const char* what) {
    if (setsockopt(fd_, level, name, &value, sizeof value) != 0) {
      const int err = errno;
      last_error_ = err;
      throw ESocketException(
          std::string("Cannot set keep-alive (") + what + "): " + ErrorText(err), err);
    }
  };
  set(SOL_SOCKET, SO_KEEPALIVE, keep_alive_.on ? 1 : 0, "on/off");
  if (!keep_alive_.on) return;
  set(IPPROTO_TCP, TCP_KEEPIDLE, KeepAliveSeconds(keep_alive_.idle_ms), "idle time");
  set(IPPROTO_TCP, TCP_KEEPINTVL, KeepAliveSeconds(keep_alive_.interval_ms), "interval");
  set(IPPROTO_TCP, TCP_KEEPCNT, static_cast<int>(keep_alive_.probe_count), "probe count");
}

// ---------------------------------------------------------------------------------------
// Notification plumbing

void TWSocket::CheckThread(const char* operation) const {
  if (fo_thread_id() != owner_tid_) {
    throw ESocketException(std::string(operation) + ": the socket belongs to another thread",
                           EPERM);
  }
}

void TWSocket::Select(uint32_t events) {
  fo_fd_select(fd_, hwnd_, socket_detail::kFdMessage, events);
}

// The state is set directly instead of through ChangeState, so no OnChangeState handler runs for
// an accepted connection.
void TWSocket::AdoptAccepted(int fd) {
  fd_ = fd;
  kind_ = Kind::Accepted;
  ++session_;
  state_ = TSocketState::Connected;
  Select(FO_FD_READ | FO_FD_CLOSE);
}

void TWSocket::AdoptListener(int fd) {
  fd_ = fd;
  kind_ = Kind::Listener;
  ++session_;
  Select(FO_FD_READ);
}

void TWSocket::ChangeState(TSocketState state) {
  if (state == state_) return;
  const TSocketState old = state_;
  state_ = state;
  // The new state is stored before the handler runs, so a handler that reads the state or closes
  // the socket sees the new one.
  if (OnChangeState) Guard([&] { OnChangeState(*this, old, state); });
}

void TWSocket::Guard(const std::function<void()>& fn) {
  // The handler behind OnBgException may set close to false to keep the socket open after an
  // exception.
  bool close = true;
  try {
    fn();
    return;
  } catch (const std::exception& e) {
    ReportSafely(e, close);
  } catch (...) {
    ReportSafely(std::runtime_error("unknown exception"), close);
  }
  if (close) InternalClose(0);
}

void TWSocket::ReportSafely(const std::exception& e, bool& close) {
  try {
    ReportBgException(e, close);
  } catch (...) {
    // A failing exception handler must not take the thread's message loop down.
  }
}

void TWSocket::ReportBgException(const std::exception& e, bool& close) {
  if (OnBgException) {
    OnBgException(*this, e, close);
  } else {
    fo_debug_output((std::string("Socket notification failed: ") + e.what()).c_str());
  }
}

void TWSocket::ReportError() {
  if (OnError) Guard([&] { OnError(*this); });
}

void TWSocket::ReportClosed(uint16_t error) {
  if (OnSessionClosed) Guard([&] { OnSessionClosed(*this, error); });
}

fo_lresult TWSocket::WindowProc(fo_hwnd, uint32_t message, fo_wparam wparam, fo_lparam lparam,
                                void* user) {
  auto* self = static_cast<TWSocket*>(user);
  // Exceptions escaping HandleMessage are caught by Guard, so no exception reaches the platform's
  // message loop.
  if (self != nullptr) self->Guard([&] { self->HandleMessage(message, wparam, lparam); });
  return 0;
}

void TWSocket::HandleMessage(uint32_t message, fo_wparam wparam, fo_lparam lparam) {
  if (message == socket_detail::kFdMessage) {
    // A descriptor number that no longer matches fd_ belongs to an earlier connection, since the
    // system may reuse the number after a close.
    if (fd_ < 0 || static_cast<int>(wparam) != fd_) return;  // from an earlier descriptor
    const auto bits = static_cast<uint32_t>(lparam);
    DispatchFdEvent(bits & 0xFFFFu, static_cast<int>(bits >> 16));
  } else if (message == socket_detail::kConnectFailedMessage) {
    if (wparam == session_) ConnectDone(static_cast<int>(lparam));
  } else {
    HandleOwnMessage(message, wparam, lparam);
  }
}

void TWSocket::HandleOwnMessage(uint32_t, fo_wparam, fo_lparam) {}

void TWSocket::DispatchFdEvent(uint32_t event, int error) {
  // Listener sockets receive readiness events too but are not handled here.
  if (kind_ != Kind::Outgoing && kind_ != Kind::Accepted) return;
  switch (event) {
    case FO_FD_CONNECT:
      ConnectDone(error);
      break;
    case FO_FD_READ:
      if (state_ == TSocketState::Connected) Readable();
      break;
    case FO_FD_WRITE:
      if (state_ == TSocketState::Connected) Flush(true);
      break;
    case FO_FD_CLOSE:
      PeerClosed(error);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------
// Connection events

void TWSocket::ConnectDone(int error) {
  // Events that arrive after the attempt has ended or the socket was closed are ignored.
  if (kind_ != Kind::Outgoing || state_ != TSocketState::Connecting) return;
  if (error == 0) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
      peer_addr_ = socket_detail::AddressText(peer);
      peer_port_ = socket_detail::PortText(peer);
    }
    const uint64_t session = session_;
    ChangeState(TSocketState::Connected);
    // A handler for the Connected state that closed or reconnected the socket has already replaced
    // this session, so OnSessionConnected is not called for it.
    if (session != session_) return;
    if (OnSessionConnected) Guard([&] { OnSessionConnected(*this, 0); });
    return;
  }
  // The socket is closed first, so that the handler may start a new attempt at once.
  last_error_ = error;
  InternalClose(0);
  if (OnSessionConnected) {
    Guard([&] { OnSessionConnected(*this, static_cast<uint16_t>(error)); });
  }
}

void TWSocket::Readable() {
  if (line_mode_) {
    ReadIntoLines();
    DeliverLines();
  } else {
    DeliverRaw();
  }
}

// Pending data is delivered before the close is reported, and only while the session has not
// changed.
void TWSocket::PeerClosed(int error) {
  if (kind_ != Kind::Outgoing && kind_ != Kind::Accepted) return;
  if (state_ != TSocketState::Connected) return;
  // Data that arrived before the end is delivered first.
  const uint64_t session = session_;
  if (line_mode_) {
    // ReadIntoLines answers true while it stopped at the per-event limit, so this loop reads until
    // the socket is drained or fails.
    while (ReadIntoLines()) {
    }
    // Bytes after the last terminator become a final line without a terminator instead of being
    // lost.
    if (!partial_.empty()) {
      lines_.push_back(std::move(partial_));
      partial_.clear();
    }
    DeliverLines();
  } else {
    // The drain ends when no bytes remain, when the handler closes the socket, or after
    // kMaxDrainRounds. DeliverRaw discards what the handler leaves unread, so the count of waiting
    // bytes keeps falling.
    for (int round = 0; round < kMaxDrainRounds && session == session_; ++round) {
      int waiting = 0;
      if (ioctl(fd_, FIONREAD, &waiting) != 0 || waiting <= 0) break;
      DeliverRaw();
    }
  }
  if (session != session_) return;
  // A reset seen by a read has already been taken from the socket; report that one.
  if (error == 0) error = pending_close_error_;
  if (error != 0) last_error_ = error;
  InternalClose(static_cast<uint16_t>(error));
}

void TWSocket::InternalClose(uint16_t error) {
  if (kind_ == Kind::None) return;
  // A connect attempt that never reached Connected closes without calling OnSessionClosed.
  const bool established = state_ == TSocketState::Connected;
  ReleaseDescriptor();
  ChangeState(TSocketState::Closed);
  if (established) ReportClosed(error);
}

void TWSocket::ReleaseDescriptor() {
  if (fd_ >= 0) {
    // Removing the registration also drops its events still queued.
    fo_fd_select(fd_, hwnd_, socket_detail::kFdMessage, 0);
    ::close(fd_);
  }
  fd_ = -1;
  kind_ = Kind::None;
  // Raising the session makes every loop that saved the old value stop after its handler returns.
  ++session_;
  partial_.clear();
  lines_.clear();
  current_.clear();
  current_pos_ = 0;
  out_.clear();
  out_pos_ = 0;
  write_watched_ = false;
  peer_addr_.clear();
  peer_port_.clear();
  pending_close_error_ = 0;
}

// ---------------------------------------------------------------------------------------
// Receiving

bool TWSocket::ReadIntoLines() {
  // Reading stops after kMaxReadPerEvent bytes and answers true, so a peer that keeps sending
  // cannot hold the thread; the rest is reported by the next readiness event.
  char buffer[16 * 1024];
  size_t total = 0;
  while (total < kMaxReadPerEvent) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) CollectByte(buffer[i]);
      total += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      last_error_ = pending_close_error_ = errno;
    }
    return false;  // drained, ended or failed
  }
  return true;
}

// The terminator stays at the end of the line that is delivered. With line editing, a backspace
// removes the last collected byte and is not stored itself, and a tab pads to the next multiple of
// 8: after 3 bytes it adds 5 spaces.
void TWSocket::CollectByte(char c) {
  if (line_edit_ && c == '\b') {
    if (!partial_.empty()) partial_.pop_back();
    return;
  }
  if (line_edit_ && c == '\t') {
    partial_.append(8 - partial_.size() % 8, ' ');
  } else {
    partial_.push_back(c);
    if (partial_.size() >= line_end_.size() &&
        partial_.compare(partial_.size() - line_end_.size(), line_end_.size(), line_end_) == 0) {
      lines_.push_back(std::move(partial_));
      partial_.clear();
      return;
    }
  }
  // Once LineEnd more bytes than the limit have arrived without a terminator, none can end a
  // line within the limit any more: the first LineLimit bytes go out as a line.
  while (line_limit_ > 0 && partial_.size() >= line_limit_ + line_end_.size()) {
    lines_.push_back(partial_.substr(0, line_limit_));
    partial_.erase(0, line_limit_);
  }
}

// Each line becomes current_ in turn while OnDataAvailable runs; whatever the handler does not
// read with Receive is dropped before the next line.
void TWSocket::DeliverLines() {
  const uint64_t session = session_;
  while (!lines_.empty()) {
    current_ = std::move(lines_.front());
    lines_.pop_front();
    current_pos_ = 0;
    if (OnDataAvailable) Guard([&] { OnDataAvailable(*this, 0); });
    // A handler that closed the socket has already cleared lines_, so the loop must stop here and
    // must not touch the buffers again.
    if (session != session_) return;
    current_.clear();
    current_pos_ = 0;
  }
}

void TWSocket::DeliverRaw() {
  const uint64_t session = session_;
  // Each delivery clears the flag, so only a Receive made during this handler's run counts.
  receive_called_ = false;
  if (OnDataAvailable) Guard([&] { OnDataAvailable(*this, 0); });
  if (session != session_) return;
  // Input the handler did not read is thrown away; otherwise the level-triggered read event would
  // report the same bytes again and again.
  if (!receive_called_) DiscardInput();
}

// Reading is bounded per event like ReadIntoLines, and a hard error is kept for PeerClosed in the
// same way.
void TWSocket::DiscardInput() {
  char buffer[16 * 1024];
  size_t total = 0;
  while (total < kMaxReadPerEvent) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      total += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      last_error_ = pending_close_error_ = errno;
    }
    return;
  }
}

// ---------------------------------------------------------------------------------------
// Sending

void TWSocket::Flush(bool background) {
  while (out_pos_ < out_.size()) {
    const ssize_t n =
        ::send(fd_, out_.data() + out_pos_, out_.size() - out_pos_, MSG_NOSIGNAL);
    if (n > 0) {
      out_pos_ += static_cast<size_t>(n);
      continue;
    }
    // A send that returns 0 without an errno is treated as EIO.
    const int err = n < 0 ? errno : EIO;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      // Only when at least kCompactAt bytes have been sent is the sent part cut away, so a long
      // queue is not shifted after every small partial write.
      if (out_pos_ >= kCompactAt) {
        out_.erase(0, out_pos_);
        out_pos_ = 0;
      }
      WatchWrite(true);
      return;
    }
    out_.clear();
    out_pos_ = 0;
    last_error_ = pending_close_error_ = err;
    if (!background) throw ESocketException("Cannot send: " + ErrorText(err), err);
    // Nobody waits for this output: report the failure and end the broken connection.
    const uint64_t session = session_;
    ReportError();
    // The OnError handler may already have closed or reopened the socket; the session check keeps
    // a new connection from being closed.
    if (session == session_) InternalClose(static_cast<uint16_t>(err));
    return;
  }
  out_.clear();
  out_pos_ = 0;
  WatchWrite(false);
}

void TWSocket::WatchWrite(bool on) {
  // Select is called only when the watch actually changes, and write_watched_ keeps SendStr from
  // writing while output still waits.
  if (write_watched_ == on) return;
  write_watched_ = on;
  // Write readiness is watched only while output waits: a writable socket would otherwise
  // be reported after every message taken.
  Select(FO_FD_READ | FO_FD_CLOSE | (on ? FO_FD_WRITE : 0u));
}

}  // namespace fo
