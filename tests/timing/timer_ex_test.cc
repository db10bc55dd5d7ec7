// The thread-owned timer: ticks in the owner thread, switched from foreign threads, destroyed
// from foreign threads whether or not the owner still pumps.
#include "support/timing/timer_ex.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/timing/message_pump.h"

namespace fo {
namespace {

using Clock = std::chrono::steady_clock;

// Pumps until done() or 5 s have passed.
template <typename Done>
bool PumpUntil(Done done) {
  // Pumps the calling thread, which is the timer's owner in the tests that use it, so ticks arrive
  // in between these calls.
  const auto limit = Clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (Clock::now() > limit) return false;
    fo_wait_message(10);
    ProcessThreadMessages();
  }
  return true;
}

TEST(TimerEx, TicksInTheOwnerThreadOnlyWhenAllThreeConditionsHold) {
  TqorTimerEx timer;
  EXPECT_TRUE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_TRUE(timer.IsOwnerThread());
  std::atomic<int> ticks{0};
  uint32_t tick_thread = 0;
  // 5 ms gives two ticks well inside PumpUntil's 5 s limit; the default of 1000 ms would be slow.
  timer.SetInterval(5);
  timer.SetOnTimer([&](TqorTimerEx&) {
    ++ticks;
    tick_thread = fo_thread_id();
  });
  ASSERT_TRUE(PumpUntil([&] { return ticks >= 2; }));
  EXPECT_EQ(tick_thread, fo_thread_id());

  timer.SetEnabled(false);  // owner thread: at once
  // Drains a tick that may already be queued, before the counter is reset.
  ProcessThreadMessages();
  ticks = 0;
  // 30 ms is six intervals, enough for a still running timer to tick.
  fo_wait_message(30);
  ProcessThreadMessages();
  EXPECT_EQ(ticks, 0);

  timer.SetEnabled(true);
  // Enabled again but with interval 0, so only the interval keeps it from ticking.
  timer.SetInterval(0);
  fo_wait_message(30);
  ProcessThreadMessages();
  EXPECT_EQ(ticks, 0) << "interval 0 stops it";
}

TEST(TimerEx, ExceptionInHandlerKeepsTheTimerRunning) {
  TqorTimerEx timer;
  int ticks = 0;
  timer.SetInterval(5);
  timer.SetOnTimer([&](TqorTimerEx&) {
    ++ticks;
    throw std::runtime_error("handler failed");
  });
  EXPECT_TRUE(PumpUntil([&] { return ticks >= 2; }));
}

// An owner thread that creates a timer and pumps until told to stop.
class OwnerThread {
 public:
  explicit OwnerThread(bool pump) {
    // The constructor blocks on this promise's future, so made stays alive for as long as the
    // thread uses it.
    std::promise<TqorTimerEx*> made;
    thread_ = std::thread([this, pump, &made] {
      // Created inside the thread so that thread owns it; the tests free it from their own thread
      // with FreeTimerEx.
      auto* t = new TqorTimerEx();
      t->SetInterval(5);
      t->SetOnTimer([this](TqorTimerEx&) { ++ticks; });
      made.set_value(t);
      while (!stop) {
        // With pump false the owner only sleeps, so messages sent to it are never handled.
        if (pump) {
          fo_wait_message(5);
          ProcessThreadMessages();
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
    });
    timer = made.get_future().get();
  }
  ~OwnerThread() {
    stop = true;
    thread_.join();
  }
  TqorTimerEx* timer = nullptr;
  std::atomic<int> ticks{0};
  std::atomic<bool> stop{false};

 private:
  std::thread thread_;
};

TEST(TimerEx, ForeignEnabledReturnsAtOnceAndTakesEffectInTheOwner) {
  OwnerThread owner(true);
  ASSERT_TRUE(PumpUntil([&] { return owner.ticks >= 1; }));
  const auto start = Clock::now();
  owner.timer->SetEnabled(false);
  // Returning within 50 ms shows a foreign SetEnabled only hands the request to the owner.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(50));
  // Enabled reads false only once the owner thread has applied the request.
  ASSERT_TRUE(PumpUntil([&] { return !owner.timer->Enabled(); }));
  const int seen = owner.ticks;
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_LE(owner.ticks, seen + 1) << "at most a tick already queued";
  // FreeTimerEx takes the pointer by reference and sets it to null.
  FreeTimerEx(owner.timer);
  EXPECT_EQ(owner.timer, nullptr);
}

TEST(TimerEx, ForeignDestructionOfAPumpingOwnerIsQuick) {
  OwnerThread owner(true);
  const auto start = Clock::now();
  FreeTimerEx(owner.timer);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

TEST(TimerEx, ForeignDestructionReturnsWhenTheOwnerNoLongerPumps) {
  // The real bound is 5000 ms per request; a short one shows the same path quickly.
  TqorTimerEx::SetForeignRequestTimeout(100);
  OwnerThread owner(false);
  const auto start = Clock::now();
  // Taken before the free, which nulls owner.timer.
  const fo_hwnd window = owner.timer->WindowHandle();
  FreeTimerEx(owner.timer);
  const auto took = Clock::now() - start;
  TqorTimerEx::SetForeignRequestTimeout(5000);
  EXPECT_GE(took, std::chrono::milliseconds(100));
  // At least the 100 ms bound and well below 1000 ms, so the free waits for at most one unanswered
  // request.
  EXPECT_LT(took, std::chrono::milliseconds(1000)) << "one request's wait, not two";
  EXPECT_EQ(fo_is_window(window), 0) << "the window is cut off from the freed timer";
}

TEST(TimerEx, FreeTimerExOfNullDoesNothing) {
  TqorTimerEx* none = nullptr;
  FreeTimerEx(none);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
}  // namespace fo
