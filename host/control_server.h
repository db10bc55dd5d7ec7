// The control interface of a running host: a UNIX domain socket served in the main thread.
//
// Protocol: the client sends one line (the command), the host answers with "OK" or
// "ERR <message>" on the first line, optionally followed by more lines, and closes.
#ifndef FAILOVER_HOST_CONTROL_SERVER_H
#define FAILOVER_HOST_CONTROL_SERVER_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "failover/platform.h"

namespace fo::host {

// The socket's readiness reaches the owner window as messages (fo_fd_select); the window's
// procedure passes them to OnAccept and OnClient. Everything runs in the window's thread.
class ControlServer {
 public:
  // Answers one command line with the full reply text. Must not throw.
  using Handler = std::function<std::string(const std::string& line)>;

  // Binds and listens on path; a stale socket file (nobody listening) is replaced. Throws
  // HostError when the path is in use by a running host or cannot be bound.
  ControlServer(const std::string& path, fo_hwnd window, uint32_t accept_message,
                uint32_t client_message, Handler handler);
  // Closes every connection and the socket, and removes the socket file.
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  void OnAccept();
  void OnClient(int fd, uint32_t event);

  const std::string& path() const { return path_; }

 private:
  void Finish(int fd, const std::string& reply);
  void Drop(int fd);

  std::string path_;
  fo_hwnd window_;
  uint32_t client_message_;
  Handler handler_;
  int listen_fd_ = -1;
  std::map<int, std::string> pending_;  // connection -> bytes read so far
};

// Sends one command to the host listening on path and waits at most timeout_ms for the whole
// reply. Throws HostError when the host cannot be reached or does not answer in time.
std::string ControlRequest(const std::string& path, const std::string& command,
                           uint32_t timeout_ms);

}  // namespace fo::host

#endif  // FAILOVER_HOST_CONTROL_SERVER_H
