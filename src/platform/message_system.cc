/*
 * Implements one message queue per thread and the process-wide window table. Each ThreadQueue owns
 * an epoll descriptor that watches its own eventfd wake descriptor and every socket registered for
 * a window. Other threads add posted messages, sent messages, timers and registrations under the
 * queue's mutex, then write the eventfd so that the owner's wait returns. The owner drains the
 * wake descriptor, runs HandleSent and then Peek, which turns ready epoll events into posted
 * messages and serves posted messages before due timers. MessageSystem maps thread ids to weak
 * queue pointers and handles to windows, and a thread-local holder removes a thread's queue and
 * destroys its windows when the thread ends.
 */
#include "platform/message_system.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/internal.h"

namespace fo::platform {

namespace {

// Each thread sees only its own value; fo_last_error reads it and Fail writes it.
thread_local int t_last_error = 0;

// Only events the window asked for and that have no message still waiting are armed, so a
// level-triggered descriptor cannot queue a second message of a kind before the first is taken.
// While connecting, only FO_FD_CONNECT is watched. Example: mask READ|WRITE with READ pending arms
// only WRITE, which gives EPOLLOUT.
uint32_t EpollEventsFor(const FdEntry& e) {
  const uint32_t armed = e.mask & ~e.pending;
  uint32_t ev = 0;
  if (e.connecting) {
    // Completion of a connect shows as writability or an error.
    if (armed & FO_FD_CONNECT) ev |= EPOLLOUT;
    return ev;
  }
  if (armed & FO_FD_READ) ev |= EPOLLIN;
  if (armed & FO_FD_WRITE) ev |= EPOLLOUT;
  // EPOLLHUP and EPOLLERR are reported by epoll without being asked for; CollectFdEvents treats
  // them as a close too.
  if (armed & FO_FD_CLOSE) ev |= EPOLLRDHUP;
  return ev;
}

int SocketError(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  // When getsockopt itself fails, its own errno is answered as the error.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

}  // namespace

// Answers 0 so that a C function whose failure value is 0 can end with return Fail(code).
int Fail(int err) {
  t_last_error = err;
  return 0;
}

}  // namespace fo::platform

extern "C" int fo_last_error(void) { return fo::platform::t_last_error; }

namespace fo::platform {

// ---------------------------------------------------------------------------------------
// ThreadQueue

ThreadQueue::ThreadQueue(uint32_t tid) : tid_(tid) {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  // The eventfd is nonblocking, so Wake and DrainWake never block. Because it is registered in the
  // epoll set, one wait on epoll_fd_ returns for posts and socket events alike.
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_fd_ >= 0 && wake_fd_ >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_fd_;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
  }
}

ThreadQueue::~ThreadQueue() {
  if (wake_fd_ >= 0) close(wake_fd_);
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

// Each write adds to the eventfd counter; any number of wakes leave one readable state until
// DrainWake reads it.
void ThreadQueue::Wake() {
  uint64_t one = 1;
  // A full counter still wakes the reader, so a failed write loses nothing.
  [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
}

// One read resets the counter to zero, and with EFD_NONBLOCK it fails at once when the counter is
// already zero. Because draining comes before the queues are checked, a wake that arrives after
// the check keeps the descriptor readable, so the next wait returns.
void ThreadQueue::DrainWake() {
  uint64_t value;
  [[maybe_unused]] ssize_t n = read(wake_fd_, &value, sizeof value);
}

// The lock is released before Wake, so a woken owner does not block on mu_. An fd_event of 0 marks
// the message as not a descriptor event.
void ThreadQueue::Post(const fo_msg& msg) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    posted_.push_back(QueuedMessage{msg, 0});
  }
  Wake();
}

void ThreadQueue::PushSent(const std::shared_ptr<SentMessage>& sent) {
  bool refused;
  {
    std::lock_guard<std::mutex> lock(mu_);
    refused = shut_down_;
    if (!refused) sent_.push_back(sent);
  }
  // Once the queue has shut down, the message is finished with handled false, so the sender's loop
  // ends and answers EBADF. The sender is woken rather than left to run out its time-out.
  if (refused) {
    sent->done = true;
    if (sent->sender) sent->sender->Wake();
    return;
  }
  Wake();
}

void ThreadQueue::SetTimer(fo_hwnd hwnd, uintptr_t id, uint32_t period) {
  // With a zero period the timer would be due again right after each take; 1 ms is the floor.
  if (period == 0) period = 1;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const uint64_t due = fo_tick64() + period;
    auto it = std::find_if(timers_.begin(), timers_.end(),
                           [&](const TimerEntry& t) { return t.hwnd == hwnd && t.id == id; });
    // Setting a timer that already exists restarts it, so its next tick comes one new period from
    // now.
    if (it != timers_.end()) {
      it->period = period;
      it->due = due;
    } else {
      timers_.push_back(TimerEntry{hwnd, id, period, due});
    }
  }
  Wake();  // the owner may be waiting without a time-out
}

// Answers false when no timer has this window and id; fo_kill_timer turns that into ENOENT.
bool ThreadQueue::KillTimer(fo_hwnd hwnd, uintptr_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = std::find_if(timers_.begin(), timers_.end(),
                         [&](const TimerEntry& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == timers_.end()) return false;
  timers_.erase(it);
  // A tick already queued for the timer is not taken back; the window may see one more.
  return true;
}

// Keeps the epoll registration in step with EpollEventsFor. The descriptor is removed when nothing
// is armed, and no call is made when the set is unchanged; otherwise it is modified or added.
// in_epoll and epoll_events change only after a successful epoll_ctl, so a failed add is tried
// again at the next update.
void ThreadQueue::UpdateEpoll(FdEntry& e) {
  const uint32_t want = EpollEventsFor(e);
  if (want == 0) {
    if (e.in_epoll) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, e.fd, nullptr);
    e.in_epoll = false;
    e.epoll_events = 0;
    return;
  }
  if (e.in_epoll && want == e.epoll_events) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.fd = e.fd;
  if (epoll_ctl(epoll_fd_, e.in_epoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, e.fd, &ev) == 0) {
    e.in_epoll = true;
    e.epoll_events = want;
  }
}

// Every call ends the old registration, even one with the same mask: the descriptor leaves epoll
// and its queued events are dropped. A mask of 0 only unregisters. A mask that holds FO_FD_CONNECT
// starts in the connecting state.
void ThreadQueue::SelectFd(int fd, fo_hwnd hwnd, uint32_t message, uint32_t mask) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = fds_.find(fd);
    if (it != fds_.end()) {
      it->second.mask = 0;
      UpdateEpoll(it->second);
      fds_.erase(it);
    }
    // Messages of the old registration still queued are dropped.
    std::erase_if(posted_, [&](const QueuedMessage& q) {
      // Descriptor messages carry the descriptor in wparam; Peek finds the entry the same way.
      return q.fd_event != 0 && static_cast<int>(q.msg.wparam) == fd;
    });
    if (mask != 0) {
      FdEntry e;
      e.fd = fd;
      e.hwnd = hwnd;
      e.message = message;
      e.mask = mask;
      e.connecting = (mask & FO_FD_CONNECT) != 0;
      UpdateEpoll(e);
      fds_.emplace(fd, e);
    }
  }
  Wake();
}

// The window's timers, registrations, posted messages and unhandled sent messages are removed
// under the lock. Their senders are marked done (with handled false) and woken only after the lock
// is released.
void ThreadQueue::ForgetWindow(fo_hwnd hwnd) {
  std::vector<std::shared_ptr<SentMessage>> failed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::erase_if(timers_, [&](const TimerEntry& t) { return t.hwnd == hwnd; });
    for (auto it = fds_.begin(); it != fds_.end();) {
      if (it->second.hwnd == hwnd) {
        it->second.mask = 0;
        UpdateEpoll(it->second);
        it = fds_.erase(it);
      } else {
        ++it;
      }
    }
    std::erase_if(posted_, [&](const QueuedMessage& q) { return q.msg.hwnd == hwnd; });
    std::erase_if(sent_, [&](const std::shared_ptr<SentMessage>& s) {
      if (s->hwnd != hwnd) return false;
      failed.push_back(s);
      return true;
    });
  }
  for (auto& s : failed) {
    s->done = true;
    if (s->sender) s->sender->Wake();
  }
}

void ThreadQueue::Shutdown() {
  std::deque<std::shared_ptr<SentMessage>> failed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Setting the flag under the same lock as the swap makes any later PushSent refuse its
    // message, so none stays in sent_ with nobody to handle it.
    shut_down_ = true;
    failed.swap(sent_);
    for (auto& [fd, e] : fds_) {
      e.mask = 0;
      UpdateEpoll(e);
    }
    fds_.clear();
    timers_.clear();
    posted_.clear();
  }
  for (auto& s : failed) {
    s->done = true;
    if (s->sender) s->sender->Wake();
  }
}

// Takes one message at a time, so mu_ is never held while a window procedure runs, and that
// procedure may post or send. started, set under s->mu, pairs with the sender's cancelled flag:
// either the sender gives up first and the message is never run, or it has started and runs to the
// end. A window that is gone or owned by another thread ends the message with handled false.
void ThreadQueue::HandleSent() {
  for (;;) {
    std::shared_ptr<SentMessage> s;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (sent_.empty()) return;
      s = sent_.front();
      sent_.pop_front();
    }
    {
      std::lock_guard<std::mutex> lock(s->mu);
      // A cancelled message is dropped without done being set, because its sender has already
      // returned.
      if (s->cancelled) continue;
      s->started = true;
    }
    auto w = MessageSystem::Instance().Find(s->hwnd);
    if (w && w->alive && w->owner_tid == tid_) {
      s->result = w->proc(s->hwnd, s->message, s->wparam, s->lparam, w->user.load());
      s->handled = true;
    }
    s->done = true;
    if (s->sender) s->sender->Wake();
  }
}

// Collects ready descriptors without blocking, at most 64 per call; those left over stay ready for
// the next call because epoll is level-triggered. Each message's lparam is the event ORed with the
// error shifted left by 16; for example, error 5 gives event | (5 << 16). The event stays pending
// until Peek removes its message.
void ThreadQueue::CollectFdEvents() {
  if (fds_.empty()) return;
  epoll_event events[64];
  const int n = epoll_wait(epoll_fd_, events, 64, 0);
  for (int i = 0; i < n; ++i) {
    const int fd = events[i].data.fd;
    auto it = fds_.find(fd);
    if (it == fds_.end()) continue;
    FdEntry& e = it->second;
    const uint32_t got = events[i].events;
    const uint32_t armed = e.mask & ~e.pending;
    const uint64_t now = fo_tick64();
    auto queue = [&](uint32_t event, int err) {
      fo_msg m{e.hwnd, e.message, static_cast<fo_wparam>(fd),
               static_cast<fo_lparam>(event | (static_cast<uint32_t>(err) << 16)), now};
      posted_.push_back(QueuedMessage{m, event});
      e.pending |= event;
    };
    if (e.connecting) {
      // The outcome of the connect comes from SO_ERROR. Clearing connecting lets the next
      // UpdateEpoll arm read, write and close; after a failure the cleared mask takes the
      // descriptor out of epoll.
      const int err = SocketError(fd);
      e.connecting = false;
      if (armed & FO_FD_CONNECT) queue(FO_FD_CONNECT, err);
      e.mask &= ~FO_FD_CONNECT;
      if (err != 0) e.mask = 0;  // a failed connect ends the registration
      UpdateEpoll(e);
      continue;
    }
    const bool closed = (got & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
    // When a close will be reported in the same round, no read message is queued, so the data is
    // left for the close handler.
    if ((got & EPOLLIN) && (armed & FO_FD_READ) && !(closed && (armed & FO_FD_CLOSE))) {
      queue(FO_FD_READ, 0);
    }
    if ((got & EPOLLOUT) && (armed & FO_FD_WRITE) && !closed) queue(FO_FD_WRITE, 0);
    if (closed) {
      // The peer is gone: report it once and end the registration, so that a socket that
      // stays readable (or hung up) at its end does not wake the thread again and again.
      if (armed & FO_FD_CLOSE) queue(FO_FD_CLOSE, (got & EPOLLERR) ? SocketError(fd) : 0);
      e.mask = 0;
    }
    UpdateEpoll(e);
  }
}

// Picks the earliest due timer; on a tie the first in vector order wins. The next due time counts
// from now, not from the old due time, so a thread that falls behind gets one tick rather than a
// burst. Example: period 100, due at 1000, taken at 1250, next due at 1350.
bool ThreadQueue::TakeDueTimer(fo_msg* out, bool remove, uint64_t now) {
  TimerEntry* best = nullptr;
  for (auto& t : timers_) {
    if (t.due <= now && (!best || t.due < best->due)) best = &t;
  }
  if (!best) return false;
  *out = fo_msg{best->hwnd, FO_WM_TIMER, best->id, 0, now};
  if (remove) best->due = now + best->period;
  return true;
}

// Posted messages, including the descriptor events just collected, come before timers, so a timer
// is delivered only when nothing is posted.
bool ThreadQueue::Peek(fo_msg* out, bool remove) {
  std::lock_guard<std::mutex> lock(mu_);
  CollectFdEvents();
  if (!posted_.empty()) {
    const QueuedMessage q = posted_.front();
    *out = q.msg;
    if (remove) {
      posted_.pop_front();
      // Taking a descriptor message clears its pending bit and re-arms epoll, so the next event of
      // that kind can be queued.
      if (q.fd_event != 0) {
        auto it = fds_.find(static_cast<int>(q.msg.wparam));
        if (it != fds_.end()) {
          it->second.pending &= ~q.fd_event;
          UpdateEpoll(it->second);
        }
      }
    }
    return true;
  }
  return TakeDueTimer(out, remove, fo_tick64());
}

// Even without removing anything, the peek moves ready descriptor events into posted_.
bool ThreadQueue::HasMessage() {
  fo_msg m;
  return Peek(&m, false);
}

// -1 makes the caller's poll wait without a limit. The result is capped at 0x7FFFFFFF to fit
// poll's int time-out.
int ThreadQueue::MsUntilTimer() {
  std::lock_guard<std::mutex> lock(mu_);
  if (timers_.empty()) return -1;
  const uint64_t now = fo_tick64();
  uint64_t best = UINT64_MAX;
  for (const auto& t : timers_) best = std::min(best, t.due);
  if (best <= now) return 0;
  return static_cast<int>(std::min<uint64_t>(best - now, 0x7FFFFFFF));
}

// ---------------------------------------------------------------------------------------
// MessageSystem

namespace {

// Removes the thread's queue and windows when the thread ends.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  // Runs when the thread ends. The queue leaves the table first, so no new post finds it by thread
  // id. Then the thread's windows are destroyed, and finally any send still pending fails.
  ~QueueHolder() {
    if (!queue) return;
    auto& system = MessageSystem::Instance();
    system.RemoveQueue(queue->tid());
    system.DestroyWindowsOf(queue->tid());
    queue->Shutdown();
  }
};

thread_local QueueHolder t_holder;

}  // namespace

MessageSystem& MessageSystem::Instance() {
  static MessageSystem* system = new MessageSystem();  // never destroyed: see the header
  return *system;
}

// The table keeps only a weak pointer, so the queue lives as long as t_holder and any shared
// pointers callers still hold.
std::shared_ptr<ThreadQueue> MessageSystem::CurrentQueue() {
  if (!t_holder.queue) {
    auto q = std::make_shared<ThreadQueue>(fo_thread_id());
    std::lock_guard<std::mutex> lock(mu_);
    queues_[q->tid()] = q;
    t_holder.queue = q;
  }
  return t_holder.queue;
}

std::shared_ptr<ThreadQueue> MessageSystem::QueueOf(uint32_t tid) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = queues_.find(tid);
  // Null for an unknown thread id, or when the thread's queue has already gone.
  return it == queues_.end() ? nullptr : it->second.lock();
}

void MessageSystem::RemoveQueue(uint32_t tid) {
  std::lock_guard<std::mutex> lock(mu_);
  queues_.erase(tid);
}

fo_hwnd MessageSystem::CreateWindow(fo_wndproc proc, void* user) {
  // CurrentQueue locks mu_ itself, and std::mutex is not recursive, so the queue must be obtained
  // before the lock below is taken.
  auto queue = CurrentQueue();
  auto w = std::make_shared<Window>();
  w->owner_tid = queue->tid();
  w->proc = proc;
  w->user = user;
  w->queue = queue;
  std::lock_guard<std::mutex> lock(mu_);
  // Handles start at 0x100 and are never reused. After the last handle is given out, the counter
  // wraps to 0, and from then on every call fails.
  if (next_hwnd_ == 0) return 0;  // all 2^32 handles have been used once
  w->hwnd = next_hwnd_++;
  windows_[w->hwnd] = w;
  return w->hwnd;
}

std::shared_ptr<Window> MessageSystem::Find(fo_hwnd hwnd) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : it->second;
}

bool MessageSystem::DestroyWindow(fo_hwnd hwnd) {
  std::shared_ptr<Window> w;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return false;
    w = it->second;
    windows_.erase(it);
  }
  // alive is cleared and the queue is cleaned only after mu_ is released, which keeps the lock
  // order in the header.
  w->alive = false;
  if (auto q = w->queue.lock()) q->ForgetWindow(hwnd);
  return true;
}

void MessageSystem::DestroyWindowsOf(uint32_t tid) {
  std::vector<fo_hwnd> mine;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [h, w] : windows_) {
      if (w->owner_tid == tid) mine.push_back(h);
    }
  }
  // Handles are collected under the lock and destroyed after it is released, because DestroyWindow
  // takes mu_ itself.
  for (fo_hwnd h : mine) DestroyWindow(h);
}

}  // namespace fo::platform
