// Helpers of the socket tests: a thread that owns sockets and pumps its messages (the way
// the peer link's worker does), a thread-safe record of notifications, and plain blocking
// loopback sockets for the other end of a connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "failover/platform.h"
#include "peer/socket/wsocket.h"
#include "support/timing/message_pump.h"

namespace fo::testing {

using namespace std::chrono_literals;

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

// A thread that runs tasks handed to it and pumps its message queue in between, so that
// sockets created by a task get their notifications in this thread.
class SocketThread {
 public:
  SocketThread() : thread_([this] { Loop(); }) {
    std::unique_lock<std::mutex> lock(mu_);
    started_.wait(lock, [this] { return tid_ != 0; });
  }
  ~SocketThread() {
    stop_ = true;
    fo_post_thread_message(tid_, FO_WM_USER, 0, 0);
    thread_.join();
  }
  SocketThread(const SocketThread&) = delete;
  SocketThread& operator=(const SocketThread&) = delete;

  // Runs fn in the thread, waits for it and answers its result (or rethrows its exception).
  template <typename F>
  auto Run(F fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    {
      std::lock_guard<std::mutex> lock(mu_);
      tasks_.push_back([&task] { task(); });
    }
    fo_post_thread_message(tid_, FO_WM_USER, 0, 0);
    return result.get();
  }

  // Lets the thread pump a few more rounds (for checks that something did not happen).
  void Settle() {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(2ms);
      Run([] {});
    }
  }

  uint32_t Id() const { return tid_; }

 private:
  void Loop() {
    fo_queue_ensure();
    {
      std::lock_guard<std::mutex> lock(mu_);
      tid_ = fo_thread_id();
    }
    started_.notify_all();
    while (!stop_) {
      fo_wait_message(20);
      RunTasks();
      ProcessThreadMessages(64);  // bounded, so that tasks run even under a flood
    }
    RunTasks();
  }

  void RunTasks() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mu_;
  std::condition_variable started_;
  std::deque<std::function<void()>> tasks_;
  std::atomic<bool> stop_{false};
  uint32_t tid_ = 0;
  std::thread thread_;
};

// Notifications as text lines, in the order they were raised.
class EventLog {
 public:
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  size_t Count(const std::string& event) const {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    for (const auto& e : events_) n += e == event ? 1 : 0;
    return n;
  }
  // The events that start with prefix, without it, in order.
  std::vector<std::string> WithPrefix(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_) {
      if (e.rfind(prefix, 0) == 0) out.push_back(e.substr(prefix.size()));
    }
    return out;
  }
  bool WaitFor(const std::string& event, size_t count = 1) const {
    return WaitUntil([&] { return Count(event) >= count; });
  }
  bool WaitForPrefixCount(const std::string& prefix, size_t count) const {
    return WaitUntil([&] { return WithPrefix(prefix).size() >= count; });
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> events_;
};

// Hooks the connection notifications of s into log as "<name> state <State>",
// "<name> connected <error>", "<name> closed <error>", "<name> data:<bytes received>"
// (one Receive per notification) and "<name> wrong thread" for a notification outside the
// socket's own thread.
inline void Record(TWSocket& s, EventLog& log, const std::string& name) {
  auto check_thread = [&log, name](TWSocket& sender) {
    if (fo_thread_id() != sender.OwnerThreadId()) log.Add(name + " wrong thread");
  };
  s.OnChangeState = [&log, name, check_thread](TWSocket& sender, TSocketState,
                                               TSocketState state) {
    check_thread(sender);
    log.Add(name + " state " + SocketStateName(state));
  };
  s.OnSessionConnected = [&log, name, check_thread](TWSocket& sender, uint16_t error) {
    check_thread(sender);
    log.Add(name + " connected " + std::to_string(error));
  };
  s.OnSessionClosed = [&log, name, check_thread](TWSocket& sender, uint16_t error) {
    check_thread(sender);
    log.Add(name + " closed " + std::to_string(error));
  };
  s.OnDataAvailable = [&log, name, check_thread](TWSocket& sender, uint16_t) {
    check_thread(sender);
    std::string buffer(20000, '\0');
    const int n = sender.Receive(buffer.data(), static_cast<int>(buffer.size()));
    log.Add(name + " data:" + buffer.substr(0, n > 0 ? static_cast<size_t>(n) : 0));
  };
}

// A blocking loopback TCP socket of the test thread.
class RawSocket {
 public:
  explicit RawSocket(int fd = -1) : fd_(fd) {}
  RawSocket(RawSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  RawSocket& operator=(RawSocket&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~RawSocket() { Close(); }

  static RawSocket ConnectTo(uint16_t port) {
    RawSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = Loopback(port);
    if (::connect(s.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("raw connect failed");
    }
    return s;
  }

  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  int fd() const { return fd_; }

  void Send(const std::string& data) const {
    size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("raw send failed");
      sent += static_cast<size_t>(n);
    }
  }

  // Reads until count bytes have arrived, the stream ends or 5 s pass.
  std::string Read(size_t count) const {
    std::string out;
    char buffer[65536];
    while (out.size() < count && Readable()) {
      const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - out.size()), 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

  // How the stream ends: 0 for an orderly end, the errno of a reset, -1 when nothing
  // happened within 5 s. Data still arriving is skipped.
  int ReadEnd() const {
    char buffer[4096];
    while (Readable()) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) return 0;
      if (n < 0) return errno;
    }
    return -1;
  }

  // Closes; with reset the peer sees a reset instead of an orderly end.
  void Close(bool reset = false) {
    if (fd_ < 0) return;
    if (reset) {
      const linger value{1, 0};
      setsockopt(fd_, SOL_SOCKET, SO_LINGER, &value, sizeof value);
    }
    ::close(fd_);
    fd_ = -1;
  }

 private:
  bool Readable() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 5000) > 0;
  }

  int fd_;
};

// A blocking loopback listener on an ephemeral port.
class RawListener {
 public:
  RawListener() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in address = RawSocket::Loopback(0);
    if (::bind(socket_.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_.fd(), 5) != 0) {
      throw std::runtime_error("raw listen failed");
    }
    port_ = PortOf(socket_.fd());
  }
  uint16_t port() const { return port_; }
  RawSocket Accept() const {
    pollfd p{socket_.fd(), POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) throw std::runtime_error("nothing to accept");
    return RawSocket(::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
  }
  void Close() { socket_.Close(); }

  static uint16_t PortOf(int fd) {
    sockaddr_in address{};
    socklen_t len = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
    return ntohs(address.sin_port);
  }

 private:
  RawSocket socket_;
  uint16_t port_ = 0;
};

}  // namespace fo::testing
