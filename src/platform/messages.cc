// The C functions of queues, windows, timers, descriptors, signals and the combined wait.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "failover/platform.h"
#include "platform/internal.h"
#include "platform/message_system.h"

using fo::platform::Fail;
using fo::platform::MessageSystem;
using fo::platform::RealMs;
using fo::platform::SentMessage;
using fo::platform::ThreadQueue;

namespace {

// Milliseconds left of a wait that began at start; -1 for a wait without limit.
int64_t Remaining(uint64_t start, uint32_t timeout_ms) {
  // Measured on RealMs. Example: a timeout of 500 with 120 ms elapsed leaves 380; with 620 elapsed
  // it leaves 0.
  if (timeout_ms == FO_INFINITE) return -1;
  const uint64_t elapsed = RealMs() - start;
  return elapsed >= timeout_ms ? 0 : static_cast<int64_t>(timeout_ms - elapsed);
}

// The shorter of two waits, where -1 means no limit.
int ShorterWait(int64_t a, int b) {
  // Examples: (-1, 40) gives 40; (380, -1) gives 380; (380, 40) gives 40.
  if (a < 0) return b;
  if (b < 0) return static_cast<int>(a);
  return static_cast<int>(a < b ? a : b);
}

// Null for an unknown handle or a window that is no longer alive.
std::shared_ptr<fo::platform::Window> LiveWindow(fo_hwnd hwnd) {
  auto w = MessageSystem::Instance().Find(hwnd);
  return (w && w->alive) ? w : nullptr;
}

}  // namespace

namespace fo::platform {

bool WaitReadable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  // False on a time-out and on any poll error, EINTR included.
  const int n = poll(&p, 1, timeout_ms);
  return n > 0;
}

}  // namespace fo::platform

extern "C" {

// Creating the queue early lets fo_post_thread_message reach this thread before its first peek.
int fo_queue_ensure(void) {
  MessageSystem::Instance().CurrentQueue();
  return 1;
}

int fo_post_thread_message(uint32_t tid, uint32_t message, fo_wparam wparam, fo_lparam lparam) {
  auto q = MessageSystem::Instance().QueueOf(tid);
  // A thread that has never used messages, or has ended, has no queue.
  if (!q) return Fail(ESRCH);
  q->Post(fo_msg{0, message, wparam, lparam, fo_tick64()});
  return 1;
}

void fo_post_quit_message(int exit_code) {
  MessageSystem::Instance().CurrentQueue()->Post(
      fo_msg{0, FO_WM_QUIT, static_cast<fo_wparam>(exit_code), 0, fo_tick64()});
}

// Messages sent to this thread are handled before the queue is looked at, so a peek serves other
// threads' sends even when nothing is posted.
int fo_peek_message(fo_msg* out, int remove) {
  if (!out) return Fail(EINVAL);
  auto q = MessageSystem::Instance().CurrentQueue();
  q->DrainWake();
  q->HandleSent();
  return q->Peek(out, remove != 0) ? 1 : 0;
}

int fo_get_message(fo_msg* out) {
  if (!out) return Fail(EINVAL);
  auto q = MessageSystem::Instance().CurrentQueue();
  for (;;) {
    q->DrainWake();
    q->HandleSent();
    if (q->Peek(out, true)) return out->message == FO_WM_QUIT ? 0 : 1;
    // The epoll descriptor turns readable for wakes and for registered sockets, and the wait lasts
    // no longer than the time until the next timer.
    fo::platform::WaitReadable(q->epoll_fd(), q->MsUntilTimer());
  }
}

int fo_wait_message(uint32_t timeout_ms) {
  // 1 when a message is available; 0 on a time-out or a failure.
  return fo_wait_any(nullptr, 0, timeout_ms, 1) == 0 ? 1 : 0;
}

fo_lresult fo_dispatch_message(const fo_msg* msg) {
  // Messages with hwnd 0, such as thread messages and quit, have no procedure to run.
  if (!msg || msg->hwnd == 0) return 0;
  auto w = LiveWindow(msg->hwnd);
  if (!w) return 0;
  return w->proc(msg->hwnd, msg->message, msg->wparam, msg->lparam, w->user.load());
}

int fo_translate_message(const fo_msg*) { return 0; }

fo_hwnd fo_create_window(const char* /*class_name*/, fo_wndproc proc, void* user) {
  if (!proc) return static_cast<fo_hwnd>(Fail(EINVAL));
  const fo_hwnd h = MessageSystem::Instance().CreateWindow(proc, user);
  if (h == 0) return static_cast<fo_hwnd>(Fail(EMFILE));
  return h;
}

int fo_destroy_window(fo_hwnd hwnd) {
  return MessageSystem::Instance().DestroyWindow(hwnd) ? 1 : Fail(EBADF);
}

int fo_is_window(fo_hwnd hwnd) { return LiveWindow(hwnd) ? 1 : 0; }

uint32_t fo_window_thread(fo_hwnd hwnd) {
  auto w = LiveWindow(hwnd);
  return w ? w->owner_tid : 0;
}

void* fo_window_user(fo_hwnd hwnd) {
  auto w = LiveWindow(hwnd);
  return w ? w->user.load() : nullptr;
}

int fo_set_window_user(fo_hwnd hwnd, void* user) {
  auto w = LiveWindow(hwnd);
  if (!w) return Fail(EBADF);
  w->user = user;
  return 1;
}

int fo_post_message(fo_hwnd hwnd, uint32_t message, fo_wparam wparam, fo_lparam lparam) {
  auto w = LiveWindow(hwnd);
  if (!w) return Fail(EBADF);
  auto q = w->queue.lock();
  if (!q) return Fail(EBADF);
  q->Post(fo_msg{hwnd, message, wparam, lparam, fo_tick64()});
  return 1;
}

int fo_send_message_timeout(fo_hwnd hwnd, uint32_t message, fo_wparam wparam, fo_lparam lparam,
                            uint32_t timeout_ms, fo_lresult* result) {
  auto w = LiveWindow(hwnd);
  if (!w) return Fail(EBADF);
  // A send to one of the caller's own windows calls the procedure directly, with no queue and no
  // time-out.
  if (w->owner_tid == fo_thread_id()) {
    const fo_lresult r = w->proc(hwnd, message, wparam, lparam, w->user.load());
    if (result) *result = r;
    return 1;
  }
  auto target = w->queue.lock();
  if (!target) return Fail(EBADF);
  auto me = MessageSystem::Instance().CurrentQueue();
  auto sent = std::make_shared<SentMessage>();
  sent->hwnd = hwnd;
  sent->message = message;
  sent->wparam = wparam;
  sent->lparam = lparam;
  sent->sender = me;
  target->PushSent(sent);
  // The time-out is measured on RealMs and starts only once the message is queued.
  const uint64_t start = RealMs();
  for (;;) {
    me->DrainWake();
    if (sent->done) break;
    // Messages sent to this thread meanwhile are handled, so two threads that send to each
    // other do not wait for ever.
    me->HandleSent();
    if (sent->done) break;
    const int64_t left = Remaining(start, timeout_ms);
    // cancelled is set only when the receiver has not started. A message already started still
    // runs, and its result is thrown away.
    if (left == 0) {
      std::lock_guard<std::mutex> lock(sent->mu);
      sent->cancelled = !sent->started;
      return Fail(ETIMEDOUT);
    }
    fo::platform::WaitReadable(me->wake_fd(), static_cast<int>(left));
  }
  // Done without a result means the window went away or its thread ended before handling it.
  if (!sent->handled) return Fail(EBADF);
  if (result) *result = sent->result;
  return 1;
}

fo_lresult fo_send_message(fo_hwnd hwnd, uint32_t message, fo_wparam wparam, fo_lparam lparam) {
  fo_lresult r = 0;
  // A failure and a result of 0 look the same to this caller.
  return fo_send_message_timeout(hwnd, message, wparam, lparam, FO_INFINITE, &r) ? r : 0;
}

fo_lresult fo_def_window_proc(fo_hwnd, uint32_t, fo_wparam, fo_lparam) { return 0; }

int fo_set_timer(fo_hwnd hwnd, uintptr_t id, uint32_t period_ms) {
  auto w = LiveWindow(hwnd);
  if (!w) return Fail(EBADF);
  auto q = w->queue.lock();
  if (!q) return Fail(EBADF);
  q->SetTimer(hwnd, id, period_ms);
  return 1;
}

int fo_kill_timer(fo_hwnd hwnd, uintptr_t id) {
  auto w = LiveWindow(hwnd);
  if (!w) return Fail(EBADF);
  auto q = w->queue.lock();
  if (!q || !q->KillTimer(hwnd, id)) return Fail(ENOENT);
  return 1;
}

int fo_fd_select(int fd, fo_hwnd hwnd, uint32_t message, uint32_t mask) {
  if (fd < 0) return Fail(EINVAL);
  auto w = LiveWindow(hwnd);
  // Unregistering from a dead window succeeds, because its registrations went with it.
  if (!w) return mask == 0 ? 1 : Fail(EBADF);  // a dead window's registrations are gone
  auto q = w->queue.lock();
  if (!q) return mask == 0 ? 1 : Fail(EBADF);
  q->SelectFd(fd, hwnd, message, mask);
  return 1;
}

int fo_signal_create(void) {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Fail does not change the answer here; the descriptor is negative on failure.
  if (fd < 0) Fail(errno);
  return fd;
}

int fo_signal_set(int signal) {
  const uint64_t one = 1;
  if (write(signal, &one, sizeof one) == sizeof one) return 1;
  // An eventfd write fails with EAGAIN only when the counter is at its limit.
  return errno == EAGAIN ? 1 : Fail(errno);  // a full counter is set already
}

int fo_signal_reset(int signal) {
  uint64_t value;
  // One read resets the counter to zero; EAGAIN means it was already zero.
  if (read(signal, &value, sizeof value) == sizeof value) return 1;
  return errno == EAGAIN ? 1 : Fail(errno);  // it was not set
}

int fo_signal_is_set(int signal) {
  pollfd p{signal, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) ? 1 : 0;
}

void fo_signal_close(int signal) {
  if (signal >= 0) close(signal);
}

// Answers the index of a set signal, with the lowest index winning when several are set; count for
// a message; or FO_WAIT_TIMEOUT or FO_WAIT_FAILED. Signals are only tested, never reset.
// Everything is checked again after each poll returns, because a wake may bring only a sent
// message that HandleSent consumes. EINTR simply loops with the time that is left.
int fo_wait_any(const int* signals, int count, uint32_t timeout_ms, int wake_on_message) {
  if (count < 0 || (count > 0 && !signals)) {
    Fail(EINVAL);
    return FO_WAIT_FAILED;
  }
  std::shared_ptr<ThreadQueue> q;
  if (wake_on_message) q = MessageSystem::Instance().CurrentQueue();
  std::vector<pollfd> fds(static_cast<size_t>(count) + (q ? 1 : 0));
  for (int i = 0; i < count; ++i) fds[i] = pollfd{signals[i], POLLIN, 0};
  // The queue's epoll descriptor goes after the signals, at index count.
  if (q) fds[count] = pollfd{q->epoll_fd(), POLLIN, 0};
  const uint64_t start = RealMs();
  for (;;) {
    if (q) {
      q->DrainWake();
      q->HandleSent();
    }
    for (int i = 0; i < count; ++i) {
      if (fo_signal_is_set(signals[i])) return i;
    }
    if (q && q->HasMessage()) return count;
    const int64_t left = Remaining(start, timeout_ms);
    if (left == 0) return FO_WAIT_TIMEOUT;
    const int wait = ShorterWait(left, q ? q->MsUntilTimer() : -1);
    if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) {
      Fail(errno);
      return FO_WAIT_FAILED;
    }
  }
}

}  // extern "C"
