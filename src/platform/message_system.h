// The process-wide message system behind the platform's queue, window, timer and descriptor
// functions: one ThreadQueue per thread that uses messages, one table of windows.
//
// Lock order: the window table's lock may be held while a queue's lock is taken, never the
// other way round. No lock is held while a window procedure runs.
#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "failover/platform.h"

namespace fo::platform {

struct Window;
class ThreadQueue;

// A message sent from one thread to a window of another. Shared by sender and receiver so
// that either may give up first.
struct SentMessage {
  fo_hwnd hwnd = 0;
  uint32_t message = 0;
  fo_wparam wparam = 0;
  fo_lparam lparam = 0;
  std::shared_ptr<ThreadQueue> sender;  // woken when the message is done
  std::mutex mu;
  bool started = false;    // the receiver began to handle it
  bool cancelled = false;  // the sender gave up before it started
  std::atomic<bool> done{false};
  bool handled = false;  // done with a result (false: the window was gone)
  fo_lresult result = 0;
};

// A window timer, owned by the queue of the window's thread.
struct TimerEntry {
  fo_hwnd hwnd = 0;
  uintptr_t id = 0;
  uint32_t period = 1;
  uint64_t due = 0;
};

// A descriptor registered with a window, owned by the queue of the window's thread.
struct FdEntry {
  int fd = -1;
  fo_hwnd hwnd = 0;
  uint32_t message = 0;
  uint32_t mask = 0;     // events the window asked for
  uint32_t pending = 0;  // events whose message waits in the queue
  bool connecting = false;
  bool in_epoll = false;
  uint32_t epoll_events = 0;
};

// A queued message; fd_event is the descriptor event it carries (0 for other messages).
struct QueuedMessage {
  fo_msg msg;
  uint32_t fd_event = 0;
};

// The message queue of one thread. Created on the thread's first use of messages and removed
// from the process table when the thread ends.
class ThreadQueue : public std::enable_shared_from_this<ThreadQueue> {
 public:
  explicit ThreadQueue(uint32_t tid);
  ~ThreadQueue();
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  uint32_t tid() const { return tid_; }
  int epoll_fd() const { return epoll_fd_; }
  int wake_fd() const { return wake_fd_; }

  // Any thread.
  void Post(const fo_msg& msg);
  void PushSent(const std::shared_ptr<SentMessage>& sent);
  void Wake();
  void SetTimer(fo_hwnd hwnd, uintptr_t id, uint32_t period);
  bool KillTimer(fo_hwnd hwnd, uintptr_t id);
  void SelectFd(int fd, fo_hwnd hwnd, uint32_t message, uint32_t mask);
  // Drops everything that belongs to a destroyed window.
  void ForgetWindow(fo_hwnd hwnd);
  // The thread ended: every pending send fails.
  void Shutdown();

  // Owner thread only.
  // Handles the messages other threads sent to this thread's windows.
  void HandleSent();
  // Takes (or looks at) the next message; false when there is none.
  bool Peek(fo_msg* out, bool remove);
  // Whether a message is available now (posted, ready descriptor or due timer).
  bool HasMessage();
  // Milliseconds until the earliest timer is due: 0 when one is due, -1 when none runs.
  int MsUntilTimer();
  // Empties the wake descriptor before the queues are looked at.
  void DrainWake();

 private:
  void CollectFdEvents();  // mu_ held
  void UpdateEpoll(FdEntry& e);  // mu_ held
  bool TakeDueTimer(fo_msg* out, bool remove, uint64_t now);  // mu_ held

  const uint32_t tid_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::mutex mu_;
  std::deque<QueuedMessage> posted_;
  std::deque<std::shared_ptr<SentMessage>> sent_;
  std::vector<TimerEntry> timers_;
  std::map<int, FdEntry> fds_;
  bool shut_down_ = false;
};

struct Window {
  fo_hwnd hwnd = 0;
  uint32_t owner_tid = 0;
  fo_wndproc proc = nullptr;
  std::atomic<void*> user{nullptr};
  std::weak_ptr<ThreadQueue> queue;
  std::atomic<bool> alive{true};
};

// The process-wide tables. Never destroyed, so that thread exit during process exit is safe.
class MessageSystem {
 public:
  static MessageSystem& Instance();

  // The calling thread's queue, created on first use.
  std::shared_ptr<ThreadQueue> CurrentQueue();
  std::shared_ptr<ThreadQueue> QueueOf(uint32_t tid);
  void RemoveQueue(uint32_t tid);

  fo_hwnd CreateWindow(fo_wndproc proc, void* user);
  std::shared_ptr<Window> Find(fo_hwnd hwnd);
  bool DestroyWindow(fo_hwnd hwnd);
  void DestroyWindowsOf(uint32_t tid);

 private:
  MessageSystem() = default;
  std::mutex mu_;
  std::unordered_map<uint32_t, std::weak_ptr<ThreadQueue>> queues_;
  std::unordered_map<fo_hwnd, std::shared_ptr<Window>> windows_;
  fo_hwnd next_hwnd_ = 0x100;
};

// Sets the calling thread's last error and answers 0.
int Fail(int err);

}  // namespace fo::platform
