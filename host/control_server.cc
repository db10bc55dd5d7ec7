/*
 * Serves one-line commands over a UNIX stream socket from the window's thread, and also sends them
 * as a client. The constructor refuses a path that a live host answers on, replaces a leftover
 * socket file, and registers the non-blocking listener with fo_fd_select so readiness arrives as
 * window messages. OnAccept registers each accepted connection the same way. OnClient gathers
 * bytes per connection in pending_ until a line is complete and passes it to the handler; Finish
 * writes the reply with a two-second limit, then Drop unregisters, closes and forgets the
 * connection. ControlRequest writes a command and reads until the server closes or the deadline
 * passes.
 */
#include "control_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "host_error.h"

namespace fo::host {
namespace {

// Bytes a connection may buffer without a line break; anything more gets an error reply and the
// connection is closed.
constexpr size_t kMaxLine = 64 * 1024;

sockaddr_un Address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path and its terminating null must both fit in sun_path, hence the >= test; the memcpy
  // below copies size()+1 bytes to include that null.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    throw HostError("control socket path '" + path + "' is empty or longer than " +
                    std::to_string(sizeof addr.sun_path - 1) + " bytes");
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// A successful connect means a host is listening; a refused connect, as on a leftover socket file,
// answers false.
bool SomeoneListens(const sockaddr_un& addr) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool yes = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return yes;
}

// Writes all of text, waiting at most until deadline for room.
bool WriteAll(int fd, const std::string& text, std::chrono::steady_clock::time_point deadline) {
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE; send fails instead
    // and the write gives up.
    const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // One deadline covers all partial writes, so a slow reader cannot hold the thread longer than
    // the caller allowed in total.
    if (left <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(left));
  }
  return true;
}

}  // namespace

ControlServer::ControlServer(const std::string& path, fo_hwnd window, uint32_t accept_message,
                             uint32_t client_message, Handler handler)
    : path_(path), window_(window), client_message_(client_message), handler_(std::move(handler)) {
  const sockaddr_un addr = Address(path);
  // Checked before the unlink below, so the socket file of a running host is not removed.
  if (SomeoneListens(addr)) {
    throw HostError("control socket " + path + " is in use by another running host");
  }
  unlink(path.c_str());  // a socket file left by a host that ended without cleaning up
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 ||
      bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 16) != 0) {
    const std::string why = std::strerror(errno);
    if (listen_fd_ >= 0) close(listen_fd_);
    throw HostError("cannot listen on control socket " + path + ": " + why);
  }
  if (!fo_fd_select(listen_fd_, window_, accept_message, FO_FD_READ)) {
    close(listen_fd_);
    unlink(path.c_str());
    throw HostError("cannot watch control socket " + path);
  }
}

ControlServer::~ControlServer() {
  while (!pending_.empty()) Drop(pending_.begin()->first);
  fo_fd_select(listen_fd_, window_, 0, 0);
  close(listen_fd_);
  unlink(path_.c_str());
}

void ControlServer::OnAccept() {
  for (;;) {
    // The listener is non-blocking, so the loop takes every waiting connection and ends once
    // accept4 fails, e.g. with EAGAIN when none is left.
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // An empty buffer entry makes OnClient recognise the descriptor; Drop removes it again if
    // registration fails.
    pending_[fd];
    if (!fo_fd_select(fd, window_, client_message_, FO_FD_READ | FO_FD_CLOSE)) Drop(fd);
  }
}

void ControlServer::OnClient(int fd, uint32_t event) {
  auto it = pending_.find(fd);
  // Messages for a connection already dropped are ignored.
  if (it == pending_.end()) return;
  char chunk[4096];
  for (;;) {
    // Reads until the non-blocking socket would block, so one message drains everything available.
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      it->second.append(chunk, static_cast<size_t>(n));
      if (it->second.size() > kMaxLine) return Finish(fd, "ERR command line too long\n");
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
    // The client closed its side: a line without its line break is still a command.
    if (it->second.empty()) return Drop(fd);
    it->second += '\n';
    break;
  }
  // Only the first line counts; the connection is finished after one reply, so later bytes are
  // discarded.
  const size_t nl = it->second.find('\n');
  if (nl != std::string::npos) {
    std::string line = it->second.substr(0, nl);
    // Accepts CRLF endings: "status\r\n" is handled as "status".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return Finish(fd, handler_(line));
  }
  // No complete line yet: keep waiting for more bytes unless the peer has closed.
  if (event & FO_FD_CLOSE) Drop(fd);
}

void ControlServer::Finish(int fd, const std::string& reply) {
  WriteAll(fd, reply, std::chrono::steady_clock::now() + std::chrono::seconds(2));
  Drop(fd);
}

void ControlServer::Drop(int fd) {
  fo_fd_select(fd, window_, 0, 0);
  close(fd);
  pending_.erase(fd);
}

std::string ControlRequest(const std::string& path, const std::string& command,
                           uint32_t timeout_ms) {
  const sockaddr_un addr = Address(path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw HostError(std::string("cannot make a socket: ") + std::strerror(errno));
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const std::string why = std::strerror(errno);
    close(fd);
    throw HostError("cannot reach a host at " + path + ": " + why);
  }
  // The timeout covers writing the command and reading the whole reply together.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string reply;
  bool complete = WriteAll(fd, command + "\n", deadline);
  while (complete) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
      complete = false;
      break;
    }
    char chunk[4096];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    // The server closes after replying, so end of stream marks a complete answer.
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      complete = false;
      break;
    }
    reply.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  if (!complete) throw HostError("the host at " + path + " did not answer in time");
  if (reply.empty()) throw HostError("the host at " + path + " closed without an answer");
  return reply;
}

}  // namespace fo::host
