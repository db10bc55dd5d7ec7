// Helpers of the peer-link tests: a controllable tick, fake modules with their own hidden
// windows, and raw loopback TCP ends that speak the line protocol by hand.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "failover/platform.h"
#include "peer/link/failover_connection.h"
#include "peer/link/peer_client.h"
#include "support/timing/message_pump.h"

namespace fo::testing {

using namespace std::chrono_literals;

// ----- Tick -----

// The process's tick runs with the real clock plus an offset that tests move forward, so
// timers and time-out records see a long time pass at once.
void AdvanceTick(uint64_t ms);

// Polls cond every millisecond until it holds or limit passes; answers whether it held.
template <typename Cond>
bool WaitUntil(Cond cond, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Wakes the link's worker so that it looks at its timers after the tick moved.
inline void Poke(TFailoverConnection& link) { link.Queue().Push(std::make_unique<TQueueItem>()); }

// ----- Windows -----

// A thread that owns windows and pumps its message queue; Run executes a task in it.
class WindowThread {
 public:
  WindowThread();
  ~WindowThread();
  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;

  void Run(std::function<void()> task);

 private:
  void Loop();

  std::mutex mu_;
  std::condition_variable started_;
  std::deque<std::function<void()>> tasks_;
  std::atomic<bool> stop_{false};
  uint32_t tid_ = 0;
  std::thread thread_;
};

// ----- Fake module -----

struct LogLine {
  int level;
  std::string text;
};

// A module instance as the link sees it: settings the test sets, a log it records, and a
// hidden window (owned by a WindowThread) that records every WM_PEER_STATE.
class FakeModule : public TPeerClient {
 public:
  // Primary by default, port "0" (any free port), address 127.0.0.1.
  FakeModule(WindowThread& thread, std::string name);
  ~FakeModule() override;

  std::string InterfaceName() const override { return name_; }
  fo_hwnd MessageWindow() const override { return hwnd_; }
  std::shared_ptr<const TDataSourceCfg> Settings() const override;
  const TTextResources& Texts() const override { return texts_; }
  void WriteLog(int level, std::string_view text) noexcept override;

  // Replaces the settings with a changed copy.
  void ChangeSettings(const std::function<void(TDataSourceCfg&)>& change);

  std::vector<LogLine> Log() const;
  size_t CountLog(const std::string& text) const;
  bool HasLog(const std::string& text) const { return CountLog(text) > 0; }
  // Waits until text has been logged at least count times.
  bool WaitForLog(const std::string& text, size_t count = 1) const;
  // The index of the first line equal to text at or after from; -1 when none.
  int FindLog(const std::string& text, size_t from = 0) const;
  // The lines starting with prefix.
  std::vector<std::string> LogWithPrefix(const std::string& prefix) const;

  // (active, hint) of every WM_PEER_STATE received, in order.
  std::vector<std::pair<int, int>> States() const;
  bool WaitForStates(size_t count) const;

 private:
  static fo_lresult WindowProc(fo_hwnd hwnd, uint32_t message, fo_wparam wparam,
                               fo_lparam lparam, void* user);

  WindowThread& thread_;
  const std::string name_;
  TTextResources texts_;
  mutable std::mutex mu_;
  std::shared_ptr<const TDataSourceCfg> settings_;
  std::vector<LogLine> log_;
  std::vector<std::pair<int, int>> states_;
  fo_hwnd hwnd_ = 0;
};

// ----- Raw TCP ends -----

// One blocking loopback TCP connection read line by line (CR LF or LF ends a line).
class RawPeer {
 public:
  explicit RawPeer(int fd) : fd_(fd) {}
  // Connects to 127.0.0.1:port; throws std::runtime_error on failure.
  static RawPeer Connect(uint16_t port);
  RawPeer(RawPeer&& other) noexcept : fd_(std::exchange(other.fd_, -1)), in_(std::move(other.in_)) {}
  RawPeer& operator=(RawPeer&&) = delete;
  ~RawPeer() { Close(); }

  void Send(const std::string& bytes);
  // The next line without its terminator; nullopt when none arrives within limit or the
  // connection ended.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit = 3s);
  // Every line that arrives until the connection stays quiet for quiet.
  std::vector<std::string> ReadQuiet(std::chrono::milliseconds quiet = 60ms);
  // Whether the peer ended the connection (waits at most limit).
  bool WaitClosed(std::chrono::milliseconds limit = 3s);
  void Close();
  int Fd() const { return fd_; }
  uint16_t LocalPort() const;
  uint16_t RemotePort() const;

 private:
  bool Fill(std::chrono::milliseconds limit);  // false: nothing within limit, or ended
  std::optional<std::string> TakeLine();

  int fd_;
  std::string in_;
  bool ended_ = false;
};

// A loopback listening socket on a free port; accepts RawPeers.
class RawListener {
 public:
  RawListener();
  ~RawListener();
  uint16_t Port() const { return port_; }
  // Throws std::runtime_error when nobody connects within limit.
  RawPeer Accept(std::chrono::milliseconds limit = 5s);
  void Close();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A port on which nothing listens (bound once, then released).
uint16_t UnusedPort();

// getsockopt of an int option.
int IntOption(int fd, int level, int name);

// The descriptor of this process whose local and remote ports are the given ones (remote 0:
// a listening socket); -1 when none.
int FindSocket(uint16_t local_port, uint16_t remote_port);

}  // namespace fo::testing
