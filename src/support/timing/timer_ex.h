// A periodic timer that belongs to the thread that created it and that other threads may
// switch on and off.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "failover/platform.h"

namespace fo {

// Raised when the platform cannot attach a timer.
class EOutOfResources : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Private messages of the timer's hidden window.
constexpr uint32_t TimerExMsgEnable = 0x0810;   // wParam 1 switches on, anything else off
constexpr uint32_t TimerExMsgRelease = 0x0811;  // destroy the hidden window

// TqorTimerEx ticks while Enabled, Interval != 0 and OnTimer is set. Ticks are delivered in
// the owner thread (the constructing thread) only while that thread processes its platform
// messages. From other threads only Enabled may be changed, and only asynchronously: the
// change takes effect when the owner thread handles it. Interval and OnTimer apply in the
// calling thread.
class TqorTimerEx {
 public:
  using TimerEvent = std::function<void(TqorTimerEx&)>;

  // Creates the hidden window in the calling thread, which becomes the owner. Enabled true,
  // Interval 1000, no OnTimer (so no tick yet). Any thread; throws std::runtime_error when
  // the window cannot be created.
  TqorTimerEx();
  // From the owner thread: stops the timer and destroys the window at once. From another
  // thread: asks the owner thread to switch the timer off and to destroy the window, waiting
  // at most 5000 ms for each request; when the owner does not answer, the second request is
  // not made and the window is cut off from this object, so that it can never reach it.
  virtual ~TqorTimerEx();
  TqorTimerEx(const TqorTimerEx&) = delete;
  TqorTimerEx& operator=(const TqorTimerEx&) = delete;

  bool Enabled() const { return enabled_.load(); }
  // From a foreign thread: posts the change to the owner thread and returns at once.
  // Throws EOutOfResources ("Not enough timers available") when the timer cannot start.
  void SetEnabled(bool value);
  uint32_t Interval() const { return interval_; }
  void SetInterval(uint32_t value);
  void SetOnTimer(TimerEvent handler);
  uint32_t OwnerThread() const { return owner_thread_; }
  bool IsOwnerThread() const { return fo_thread_id() == owner_thread_; }
  fo_hwnd WindowHandle() const { return hwnd_; }

  // How long a destruction from a foreign thread waits for the owner thread to answer each
  // request: 5000 ms. Tests shorten it; it applies to every timer of the process.
  static void SetForeignRequestTimeout(uint32_t ms);

 protected:
  // Called in the owner thread at every tick; calls OnTimer.
  virtual void Timer();

 private:
  static fo_lresult WindowProc(fo_hwnd hwnd, uint32_t message, fo_wparam wparam,
                               fo_lparam lparam, void* user);
  void ApplyEnabled(bool value);
  void UpdateTimer();

  std::atomic<bool> enabled_{true};
  uint32_t interval_ = 1000;
  const uint32_t owner_thread_;
  // Guards on_timer_: disposal may clear it from a foreign thread while the owner ticks.
  mutable std::mutex on_timer_mu_;
  TimerEvent on_timer_;
  fo_hwnd hwnd_ = 0;
};

// Disposes of a timer: switches it off and clears OnTimer (errors ignored), destroys it and
// sets the pointer to null. Does nothing for a null pointer.
void FreeTimerEx(TqorTimerEx*& timer);

}  // namespace fo
