/*
 * Gives the link tests a millisecond tick that can be pushed forward, a thread that runs a message
 * queue and executes tasks handed to it, a fake owner module that records log lines and posted
 * state pairs, and raw loopback TCP peers and listeners that read and write text lines.
 * WindowThread::Run blocks until its task has run on that thread, so FakeModule creates and
 * destroys its window there and its window procedure runs on that thread too. FakeModule's log,
 * states and settings are shared between threads and read or changed only under its mutex.
 */
#include "link_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fo::testing {

namespace {

// Added to the real monotonic clock; AdvanceTick only ever raises it, so the tick never goes
// backwards.
std::atomic<uint64_t> g_tick_offset{0};

uint64_t RealMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // For example, 2 s and 5,000,000 ns give 2005 ms.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t TestTick() { return RealMs() + g_tick_offset.load(); }

// Installed before main, before any thread reads the tick.
struct TickInstaller {
  TickInstaller() { fo_set_tick_source(&TestTick); }
} g_tick_installer;

}  // namespace

// Atomic, so threads reading TestTick see the jump; time-outs measured against the tick then count
// as expired.
void AdvanceTick(uint64_t ms) { g_tick_offset += ms; }

// ----- WindowThread -----

WindowThread::WindowThread() : thread_([this] { Loop(); }) {
  // Waits until Loop has published its thread id, so Run and the destructor never post to a thread
  // id of 0.
  std::unique_lock<std::mutex> lock(mu_);
  started_.wait(lock, [this] { return tid_ != 0; });
}

WindowThread::~WindowThread() {
  // Set before the post, so the woken loop sees it and leaves after one more pass.
  stop_ = true;
  fo_post_thread_message(tid_, FO_WM_USER, 0, 0);
  thread_.join();
}

void WindowThread::Run(std::function<void()> task) {
  // The packaged task hands any exception from task to done.get() in the caller; capturing it by
  // reference holds because Run waits for it.
  std::packaged_task<void()> packaged(std::move(task));
  auto done = packaged.get_future();
  {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.push_back([&packaged] { packaged(); });
  }
  // Wakes fo_wait_message so the task runs without waiting out the 20 ms.
  fo_post_thread_message(tid_, FO_WM_USER, 0, 0);
  done.get();
}

void WindowThread::Loop() {
  // The queue exists before the id is published, so messages posted from other threads have
  // somewhere to go.
  fo_queue_ensure();
  {
    std::lock_guard<std::mutex> lock(mu_);
    tid_ = fo_thread_id();
  }
  started_.notify_all();
  auto run_tasks = [this] {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // The lock is held only while a task is taken, so other threads can queue more while it
        // runs.
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  };
  // Each turn waits up to 20 ms, runs all queued tasks, then handles up to 64 thread messages.
  while (!stop_) {
    fo_wait_message(20);
    run_tasks();
    ProcessThreadMessages(64);
  }
  // Drains tasks queued just before the stop, so a Run racing the destructor still returns.
  run_tasks();
}

// ----- FakeModule -----

FakeModule::FakeModule(WindowThread& thread, std::string name)
    : thread_(thread), name_(std::move(name)) {
  auto cfg = std::make_shared<TDataSourceCfg>();
  cfg->edtIntfName_Text = name_;
  cfg->edtPort_Text = "0";
  settings_ = cfg;
  thread_.Run([this] { hwnd_ = fo_create_window("FakeModule", &FakeModule::WindowProc, this); });
}

FakeModule::~FakeModule() {
  thread_.Run([this] { fo_destroy_window(hwnd_); });
}

std::shared_ptr<const TDataSourceCfg> FakeModule::Settings() const {
  std::lock_guard<std::mutex> lock(mu_);
  return settings_;
}

void FakeModule::ChangeSettings(const std::function<void(TDataSourceCfg&)>& change) {
  std::lock_guard<std::mutex> lock(mu_);
  // Copy on write: a pointer obtained earlier from Settings() keeps the unchanged object. change
  // runs under mu_, so it must not call members that lock it; std::mutex is not recursive.
  auto copy = settings_->Clone();
  change(*copy);
  settings_ = std::shared_ptr<const TDataSourceCfg>(std::move(copy));
}

void FakeModule::WriteLog(int level, std::string_view text) noexcept {
  std::lock_guard<std::mutex> lock(mu_);
  log_.push_back(LogLine{level, std::string(text)});
}

std::vector<LogLine> FakeModule::Log() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

size_t FakeModule::CountLog(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  // Only lines equal to text count, not lines that contain it.
  for (const auto& line : log_) n += line.text == text ? 1 : 0;
  return n;
}

bool FakeModule::WaitForLog(const std::string& text, size_t count) const {
  return WaitUntil([&] { return CountLog(text) >= count; });
}

// Index of the first exact match at or after from, or -1, so a test can check the order of lines.
int FakeModule::FindLog(const std::string& text, size_t from) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t i = from; i < log_.size(); ++i) {
    if (log_[i].text == text) return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::string> FakeModule::LogWithPrefix(const std::string& prefix) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const auto& line : log_) {
    if (line.text.rfind(prefix, 0) == 0) out.push_back(line.text);
  }
  return out;
}

std::vector<std::pair<int, int>> FakeModule::States() const {
  std::lock_guard<std::mutex> lock(mu_);
  return states_;
}

bool FakeModule::WaitForStates(size_t count) const {
  return WaitUntil([&] { return States().size() >= count; });
}

fo_lresult FakeModule::WindowProc(fo_hwnd hwnd, uint32_t message, fo_wparam wparam,
                                  fo_lparam lparam, void* user) {
  auto* self = static_cast<FakeModule*>(user);
  // Only WM_PEER_STATE is recorded, as a (wparam, lparam) pair; everything else, and any message
  // without a user pointer, goes to the default procedure.
  if (self != nullptr && message == WM_PEER_STATE) {
    std::lock_guard<std::mutex> lock(self->mu_);
    self->states_.emplace_back(static_cast<int>(wparam), static_cast<int>(lparam));
    return 0;
  }
  return fo_def_window_proc(hwnd, message, wparam, lparam);
}

// ----- RawPeer -----

namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

uint16_t LocalPortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

}  // namespace

RawPeer RawPeer::Connect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const sockaddr_in a = Loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed: " + std::string(std::strerror(errno)));
  }
  return RawPeer(fd);
}

void RawPeer::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; partial sends are
    // repeated until every byte is gone.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    done += static_cast<size_t>(n);
  }
}

bool RawPeer::Fill(std::chrono::milliseconds limit) {
  // Once the stream has ended or been closed, answers false without polling.
  if (ended_ || fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  // A time-out or poll error answers false but leaves ended_ unset; only recv returning 0 or an
  // error marks the end.
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char buf[4096];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  in_.append(buf, static_cast<size_t>(n));
  return true;
}

std::optional<std::string> RawPeer::TakeLine() {
  const size_t end = in_.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string line = in_.substr(0, end);
  in_.erase(0, end + 1);
  // Drops one trailing CR, so "OK\r\n" reads as "OK".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::string> RawPeer::ReadLine(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto line = TakeLine()) return line;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Answers nullopt at the deadline or at the end of the stream; a partial line stays in in_ for
    // a later read.
    if (left.count() <= 0 || !Fill(left)) return TakeLine();
  }
}

std::vector<std::string> RawPeer::ReadQuiet(std::chrono::milliseconds quiet) {
  std::vector<std::string> lines;
  while (auto line = ReadLine(quiet)) lines.push_back(*line);
  return lines;
}

bool RawPeer::WaitClosed(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ended_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Fill's result is ignored; only ended_ or the deadline ends the loop.
    Fill(left);
  }
  return true;
}

void RawPeer::Close() {
  // Setting fd_ to -1 makes a second Close, and the destructor's, do nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

uint16_t RawPeer::LocalPort() const { return LocalPortOf(fd_); }

uint16_t RawPeer::RemotePort() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

// ----- RawListener -----

RawListener::RawListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose; port_ is then read back from the bound socket.
  const sockaddr_in a = Loopback(0);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd_, 8) != 0) {
    throw std::runtime_error("listen failed");
  }
  port_ = LocalPortOf(fd_);
}

RawListener::~RawListener() { Close(); }

void RawListener::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

RawPeer RawListener::Accept(std::chrono::milliseconds limit) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) {
    throw std::runtime_error("nobody connected");
  }
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) throw std::runtime_error("accept failed");
  return RawPeer(fd);
}

// The port was free when chosen, but the listener closes on return, so another socket may take it
// afterwards.
uint16_t UnusedPort() {
  RawListener listener;
  return listener.Port();
}

int IntOption(int fd, int level, int name) {
  int value = -1;
  socklen_t len = sizeof value;
  if (getsockopt(fd, level, name, &value, &len) != 0) return -1;
  return value;
}

int FindSocket(uint16_t local_port, uint16_t remote_port) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (dirent* entry = readdir(dir)) {
    // atoi gives 0 for "." and "..", which the check below skips along with the standard
    // descriptors and the directory's own descriptor.
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == dirfd(dir)) continue;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
    if (local.sin_family != AF_INET || ntohs(local.sin_port) != local_port) continue;
    sockaddr_in remote{};
    len = sizeof remote;
    const bool connected = getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &len) == 0;
    // A socket without a peer, such as a listener, counts as remote port 0, so remote_port 0 finds
    // a listening socket on local_port.
    const uint16_t peer = connected ? ntohs(remote.sin_port) : 0;
    if (peer == remote_port) {
      found = fd;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace fo::testing
