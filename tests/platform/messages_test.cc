// Queues, windows, sends, timers, descriptor readiness and the combined wait.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "failover/platform.h"

namespace {

// Records what a window procedure saw.
struct Seen {
  // The fields are atomic because the procedure can run on a thread other than the one that checks
  // them. answer is set before the window exists.
  std::atomic<int> count{0};
  std::atomic<uint32_t> thread{0};
  std::atomic<uint32_t> message{0};
  std::atomic<intptr_t> lparam{0};
  fo_lresult answer = 0;
};

// Window procedure for every test here. user is the Seen passed to fo_create_window. It records
// the calling thread, the message and lparam, then returns the preset answer.
fo_lresult RecordingProc(fo_hwnd, uint32_t message, fo_wparam, fo_lparam lparam, void* user) {
  auto* seen = static_cast<Seen*>(user);
  seen->thread = fo_thread_id();
  seen->message = message;
  seen->lparam = lparam;
  // count is raised last, so a waiter that sees the new count also sees the other fields.
  ++seen->count;
  return seen->answer;
}

// Pumps the calling thread's messages until done() holds or 5 s pass.
template <typename Done>
bool PumpUntil(Done done) {
  // Each round waits up to 20 ms for a message, then removes and dispatches every pending one
  // (peek flag 1), so done() is rechecked at least every 20 ms or so.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    fo_wait_message(20);
    fo_msg m;
    while (fo_peek_message(&m, 1)) fo_dispatch_message(&m);
  }
  return true;
}

TEST(Messages, PostFromAnotherThreadRunsInOwnerThread) {
  Seen seen;
  const fo_hwnd w = fo_create_window("test", RecordingProc, &seen);
  ASSERT_NE(w, 0u);
  // The post comes from a thread with no window, yet the procedure must run on this thread, which
  // owns the window.
  std::thread([&] { EXPECT_EQ(fo_post_message(w, FO_WM_USER + 1, 0, 42), 1); }).join();
  ASSERT_TRUE(PumpUntil([&] { return seen.count == 1; }));
  EXPECT_EQ(seen.thread, fo_thread_id());
  EXPECT_EQ(seen.message, FO_WM_USER + 1);
  EXPECT_EQ(seen.lparam, 42);
  fo_destroy_window(w);
}

TEST(Messages, DeadAndStaleHandlesFail) {
  Seen a, b;
  const fo_hwnd first = fo_create_window("test", RecordingProc, &a);
  ASSERT_EQ(fo_destroy_window(first), 1);
  const fo_hwnd second = fo_create_window("test", RecordingProc, &b);
  EXPECT_NE(first, second) << "handles must not be reused";
  // Posting to the destroyed handle fails with EBADF, and the new window must not receive the
  // message.
  EXPECT_EQ(fo_post_message(first, FO_WM_USER, 0, 0), 0);
  EXPECT_EQ(fo_last_error(), EBADF);
  EXPECT_EQ(fo_destroy_window(first), 0);
  EXPECT_EQ(fo_is_window(first), 0);
  fo_msg m;
  while (fo_peek_message(&m, 1)) fo_dispatch_message(&m);
  EXPECT_EQ(b.count, 0);
  fo_destroy_window(second);
}

TEST(Messages, MessagesOfADestroyedWindowAreDiscarded) {
  Seen seen;
  const fo_hwnd w = fo_create_window("test", RecordingProc, &seen);
  // The post is still queued when the window is destroyed, and destroying the window drops it.
  fo_post_message(w, FO_WM_USER, 0, 0);
  fo_destroy_window(w);
  fo_msg m;
  EXPECT_EQ(fo_peek_message(&m, 1), 0);
}

TEST(Messages, QuitEndsGetMessage) {
  // The quit is queued for this thread. get_message answers 0 on it and passes the code 3 in
  // wparam.
  fo_post_quit_message(3);
  fo_msg m;
  EXPECT_EQ(fo_get_message(&m), 0);
  EXPECT_EQ(m.message, FO_WM_QUIT);
  EXPECT_EQ(m.wparam, 3u);
}

TEST(Messages, ThreadMessagesNeedAQueue) {
  std::promise<uint32_t> tid;
  std::atomic<bool> stop{false};
  std::thread t([&] {
    // The queue is created before the id is published, so the quit posted by the main thread has a
    // queue to land in.
    fo_queue_ensure();
    tid.set_value(fo_thread_id());
    fo_msg m;
    while (fo_get_message(&m)) {
    }
    stop = true;
  });
  const uint32_t id = tid.get_future().get();
  EXPECT_EQ(fo_post_thread_message(id, FO_WM_QUIT, 0, 0), 1);
  t.join();
  EXPECT_TRUE(stop);
  // After join the thread and its queue are gone, so a thread post fails with ESRCH.
  EXPECT_EQ(fo_post_thread_message(id, FO_WM_USER, 0, 0), 0) << "the thread has ended";
  EXPECT_EQ(fo_last_error(), ESRCH);
}

TEST(Send, ToOwnWindowCallsDirectly) {
  Seen seen;
  seen.answer = 7;
  const fo_hwnd w = fo_create_window("test", RecordingProc, &seen);
  fo_lresult r = 0;
  // A send to a window of the calling thread runs the procedure at once, so a zero timeout is
  // enough.
  EXPECT_EQ(fo_send_message_timeout(w, FO_WM_USER, 0, 0, 0, &r), 1);
  EXPECT_EQ(r, 7);
  EXPECT_EQ(seen.count, 1);
  fo_destroy_window(w);
}

// A thread that owns a window and pumps until told to stop.
class PumpingThread {
 public:
  // The window is created on the new thread so that thread owns it. The constructor blocks until
  // the handle arrives, which also keeps the local promise alive while the lambda still uses it.
  explicit PumpingThread(Seen* seen) {
    std::promise<fo_hwnd> made;
    thread_ = std::thread([this, seen, &made] {
      made.set_value(fo_create_window("test", RecordingProc, seen));
      fo_msg m;
      while (fo_get_message(&m)) fo_dispatch_message(&m);
    });
    hwnd_ = made.get_future().get();
    // The owner's thread id is kept so the destructor can post the quit to it.
    tid_ = fo_window_thread(hwnd_);
  }
  ~PumpingThread() {
    // The quit makes fo_get_message answer 0, which ends the pump loop before join.
    fo_post_thread_message(tid_, FO_WM_QUIT, 0, 0);
    thread_.join();
  }
  fo_hwnd hwnd() const { return hwnd_; }

 private:
  std::thread thread_;
  fo_hwnd hwnd_ = 0;
  uint32_t tid_ = 0;
};

TEST(Send, ToAnotherThreadReturnsTheResult) {
  Seen seen;
  seen.answer = 99;
  PumpingThread owner(&seen);
  fo_lresult r = 0;
  EXPECT_EQ(fo_send_message_timeout(owner.hwnd(), FO_WM_USER, 0, 5, 5000, &r), 1);
  EXPECT_EQ(r, 99);
  // The procedure ran on the owner thread, not on this one.
  EXPECT_NE(seen.thread, fo_thread_id());
}

// Two threads that send to each other's windows while their own send is pending.
TEST(Send, CrossSendsDoNotDeadlock) {
  struct Side {
    fo_hwnd other = 0;
  };
  // The handles are static because the lambda captures nothing, and a lambda that captures nothing
  // cannot reach a local variable.
  static std::atomic<fo_hwnd> hwnds[2];
  auto proc = [](fo_hwnd, uint32_t message, fo_wparam wparam, fo_lparam, void*) -> fo_lresult {
    if (message == FO_WM_USER) {
      // While handling the first send, send back to the other side.
      fo_lresult r = 0;
      // wparam selects the target. The main thread sends with wparam 0, so B sends back to
      // hwnds[0], A's window, while A is still inside its own send.
      fo_send_message_timeout(hwnds[wparam].load(), FO_WM_USER + 1, 0, 0, 3000, &r);
      return r + 1;
    }
    return 10;
  };
  std::atomic<int> ready{0};
  std::atomic<bool> stop{false};
  std::thread b([&] {
    hwnds[1] = fo_create_window("b", proc, nullptr);
    ++ready;
    while (!stop) {
      fo_wait_message(10);
      fo_msg m;
      while (fo_peek_message(&m, 1)) fo_dispatch_message(&m);
    }
    fo_destroy_window(hwnds[1]);
  });
  hwnds[0] = fo_create_window("a", proc, nullptr);
  while (ready == 0) std::this_thread::yield();
  fo_lresult r = 0;
  // B handles FO_WM_USER by sending FO_WM_USER + 1 back to A, which is waiting in this send.
  EXPECT_EQ(fo_send_message_timeout(hwnds[1], FO_WM_USER, 0, 0, 3000, &r), 1);
  // A answers 10 while its own send is pending, and B returns 10 + 1. This only works if a thread
  // that is waiting on a send keeps handling the sends it receives.
  EXPECT_EQ(r, 11);
  stop = true;
  b.join();
  fo_destroy_window(hwnds[0]);
}

TEST(Send, ToAThreadThatDoesNotPumpTimesOut) {
  Seen seen;
  std::promise<fo_hwnd> made;
  std::promise<void> release;
  std::thread t([&] {
    made.set_value(fo_create_window("deaf", RecordingProc, &seen));
    release.get_future().wait();  // never pumps
  });
  const fo_hwnd w = made.get_future().get();
  const auto start = std::chrono::steady_clock::now();
  fo_lresult r = 0;
  // The deaf thread never pumps, so the send gives up after 100 ms with ETIMEDOUT.
  EXPECT_EQ(fo_send_message_timeout(w, FO_WM_USER, 0, 0, 100, &r), 0);
  EXPECT_EQ(fo_last_error(), ETIMEDOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
  release.set_value();
  t.join();
  EXPECT_EQ(seen.count, 0) << "a cancelled send is never handled";
  EXPECT_EQ(fo_is_window(w), 0) << "windows end with their thread";
}

// Fake tick for timer tests: timers are due on the replaceable tick.
std::atomic<uint64_t> g_fake_tick{1000000};
uint64_t FakeTick() { return g_fake_tick.load(); }

class TimerTest : public ::testing::Test {
 protected:
  // Each TimerTest installs the fake tick and restores the default (nullptr) afterwards, so the
  // other tests run on real time.
  void SetUp() override { fo_set_tick_source(FakeTick); }
  void TearDown() override { fo_set_tick_source(nullptr); }
  // Removes every pending message and counts only timer messages for w. Nothing is dispatched, so
  // the procedure is never called.
  int DrainTicks(fo_hwnd w) {
    int ticks = 0;
    fo_msg m;
    while (fo_peek_message(&m, 1)) {
      if (m.hwnd == w && m.message == FO_WM_TIMER) ++ticks;
    }
    return ticks;
  }
};

TEST_F(TimerTest, TicksAreCoalescedAndStopWhenKilled) {
  Seen seen;
  const fo_hwnd w = fo_create_window("timer", RecordingProc, &seen);
  ASSERT_EQ(fo_set_timer(w, 1, 100), 1);
  EXPECT_EQ(DrainTicks(w), 0) << "not due yet";
  g_fake_tick += 1000;  // ten periods pass without pumping
  EXPECT_EQ(DrainTicks(w), 1) << "one tick however many periods passed";
  // The next tick falls a full period after the delivered one: 99 ms later is too early, and the
  // 100th millisecond reaches it.
  g_fake_tick += 99;
  EXPECT_EQ(DrainTicks(w), 0);
  g_fake_tick += 1;
  EXPECT_EQ(DrainTicks(w), 1);
  EXPECT_EQ(fo_kill_timer(w, 1), 1);
  g_fake_tick += 1000;
  EXPECT_EQ(DrainTicks(w), 0);
  // Killing a timer that has already been killed answers 0.
  EXPECT_EQ(fo_kill_timer(w, 1), 0);
  fo_destroy_window(w);
}

TEST_F(TimerTest, TimersOfADestroyedWindowEnd) {
  Seen seen;
  const fo_hwnd w = fo_create_window("timer", RecordingProc, &seen);
  fo_set_timer(w, 1, 10);
  fo_destroy_window(w);
  // The timer is long past due, yet it ended with its window. Setting a timer on the dead handle
  // also fails.
  g_fake_tick += 100;
  fo_msg m;
  EXPECT_EQ(fo_peek_message(&m, 1), 0);
  EXPECT_EQ(fo_set_timer(w, 1, 10), 0);
}

TEST(Timers, RealTimerWakesAWaitingThread) {
  Seen seen;
  const fo_hwnd w = fo_create_window("timer", RecordingProc, &seen);
  // On the real tick, get_message blocks until the 20 ms timer fires, and wparam carries the timer
  // id 5.
  fo_set_timer(w, 5, 20);
  fo_msg m;
  ASSERT_EQ(fo_get_message(&m), 1);
  EXPECT_EQ(m.message, FO_WM_TIMER);
  EXPECT_EQ(m.wparam, 5u);
  fo_destroy_window(w);
}

TEST(Descriptors, ReadIsReportedOnceUntilTakenAndCloseEndsIt) {
  int sv[2];
  // The socket is non-blocking so that the read in this test can never stall.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
  Seen seen;
  const fo_hwnd w = fo_create_window("fd", RecordingProc, &seen);
  // Read and close readiness on sv[0] is to be posted to w as FO_WM_USER + 9.
  ASSERT_EQ(fo_fd_select(sv[0], w, FO_WM_USER + 9, FO_FD_READ | FO_FD_CLOSE), 1);
  fo_msg m;
  EXPECT_EQ(fo_peek_message(&m, 1), 0);
  ASSERT_EQ(write(sv[1], "ab", 2), 2);
  ASSERT_EQ(fo_wait_message(1000), 1);
  ASSERT_EQ(fo_peek_message(&m, 0), 1);
  ASSERT_EQ(fo_peek_message(&m, 0), 1);  // still one pending message, not two
  ASSERT_EQ(fo_peek_message(&m, 1), 1);
  EXPECT_EQ(m.message, FO_WM_USER + 9);
  EXPECT_EQ(static_cast<int>(m.wparam), sv[0]);
  // wparam carries the descriptor, and the low 16 bits of lparam carry the event.
  EXPECT_EQ(m.lparam & 0xFFFF, static_cast<fo_lparam>(FO_FD_READ));
  EXPECT_EQ(fo_peek_message(&m, 1), 1) << "data left unread is reported again";
  char buf[8];
  ASSERT_EQ(read(sv[0], buf, sizeof buf), 2);
  // Once the read has emptied the socket, no event remains.
  EXPECT_EQ(fo_peek_message(&m, 1), 0);
  close(sv[1]);
  ASSERT_EQ(fo_wait_message(1000), 1);
  ASSERT_EQ(fo_peek_message(&m, 1), 1);
  EXPECT_EQ(m.lparam & 0xFFFF, static_cast<fo_lparam>(FO_FD_CLOSE));
  EXPECT_EQ(fo_wait_message(30), 0) << "a closed socket is reported once";
  fo_destroy_window(w);
  close(sv[0]);
}

TEST(Descriptors, ConnectCompletionIsReportedWithItsError) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  // Binding port 0 lets the system choose a free port. getsockname reads it back in network byte
  // order.
  const uint16_t open_port = addr.sin_port;
  ASSERT_EQ(listen(listener, 5), 0);

  Seen seen;
  const fo_hwnd w = fo_create_window("fd", RecordingProc, &seen);
  struct Case {
    const char* name;
    bool listening;
    bool expect_error;
  };
  for (const Case& c : {Case{"open port", true, false}, Case{"closed port", false, true}}) {
    SCOPED_TRACE(c.name);
    // The second case closes the listener first, so connecting to the same port is refused.
    if (!c.listening) close(listener);
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    addr.sin_port = open_port;
    ASSERT_EQ(fo_fd_select(s, w, FO_WM_USER, FO_FD_CONNECT | FO_FD_READ | FO_FD_CLOSE), 1);
    // A non-blocking connect returns at once. Its completion arrives as a connect event, with the
    // error in the high bits of lparam: zero for the open port, non-zero for the refused one.
    connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ASSERT_EQ(fo_wait_message(2000), 1);
    fo_msg m;
    ASSERT_EQ(fo_peek_message(&m, 1), 1);
    EXPECT_EQ(m.lparam & 0xFFFF, static_cast<fo_lparam>(FO_FD_CONNECT));
    EXPECT_EQ((m.lparam >> 16) != 0, c.expect_error) << "error " << (m.lparam >> 16);
    // Zero events drop the registration before the socket is closed.
    fo_fd_select(s, w, 0, 0);
    close(s);
  }
  fo_destroy_window(w);
}

TEST(Wait, SignalsMessagesAndTimeOut) {
  const int a = fo_signal_create();
  const int b = fo_signal_create();
  const int both[] = {a, b};
  // A zero timeout polls. The answer is the index of a set signal, or FO_WAIT_TIMEOUT when none is
  // set.
  EXPECT_EQ(fo_wait_any(both, 2, 0, 0), FO_WAIT_TIMEOUT);
  fo_signal_set(b);
  EXPECT_EQ(fo_wait_any(both, 2, 0, 0), 1);
  EXPECT_EQ(fo_wait_any(both, 2, 0, 0), 1) << "a signal stays set until reset";
  fo_signal_reset(b);
  EXPECT_EQ(fo_signal_is_set(b), 0);
  std::thread([&] { fo_signal_set(a); }).join();
  EXPECT_EQ(fo_wait_any(both, 2, FO_INFINITE, 0), 0);
  fo_signal_reset(a);

  const uint32_t me = fo_thread_id();
  std::thread([&] { fo_post_thread_message(me, FO_WM_USER, 0, 0); }).join();
  // With the last argument 1, a queued message wakes the wait, and the answer is the signal count,
  // here 2.
  EXPECT_EQ(fo_wait_any(both, 2, FO_INFINITE, 1), 2) << "a message wakes the wait";
  EXPECT_EQ(fo_wait_any(both, 2, 0, 0), FO_WAIT_TIMEOUT) << "unless messages are not asked";
  fo_msg m;
  // Removing the message lets the last wait time out after 20 ms.
  fo_peek_message(&m, 1);
  EXPECT_EQ(fo_wait_any(both, 2, 20, 1), FO_WAIT_TIMEOUT);
  fo_signal_close(a);
  fo_signal_close(b);
}

TEST(Wait, HandlesSendsWhileWaiting) {
  Seen seen;
  seen.answer = 3;
  const fo_hwnd w = fo_create_window("w", RecordingProc, &seen);
  const int never = fo_signal_create();
  std::atomic<bool> sent{false};
  std::thread t([&] {
    fo_lresult r = 0;
    EXPECT_EQ(fo_send_message_timeout(w, FO_WM_USER, 0, 0, 5000, &r), 1);
    EXPECT_EQ(r, 3);
    sent = true;
  });
  while (!sent) fo_wait_any(&never, 1, 10, 1);
  t.join();
  EXPECT_EQ(seen.thread, fo_thread_id());
  fo_signal_close(never);
  fo_destroy_window(w);
}

}  // namespace
