/*
 * Runs a periodic callback through a hidden window of the constructing thread: platform ticks
 * reach WindowProc, which calls Timer and then OnTimer. UpdateTimer re-arms or stops the platform
 * timer after each change of Enabled, Interval or handler. Other threads change Enabled only by
 * posting to the window, and a foreign destructor asks the owner, within a timeout, to stop and
 * destroy it.
 */
#include "support/timing/timer_ex.h"

#include <atomic>
#include <string>

namespace fo {

namespace {
constexpr uintptr_t kTimerId = 1;
// Atomic because any thread may change it while a destructor elsewhere reads it.
std::atomic<uint32_t> g_request_timeout_ms{5000};
}  // namespace

void TqorTimerEx::SetForeignRequestTimeout(uint32_t ms) { g_request_timeout_ms = ms; }

TqorTimerEx::TqorTimerEx() : owner_thread_(fo_thread_id()) {
  hwnd_ = fo_create_window("TqorTimerEx", WindowProc, this);
  if (hwnd_ == 0) {
    throw std::runtime_error("Timer window allocation failed: error #" +
                             std::to_string(fo_last_error()));
  }
}

TqorTimerEx::~TqorTimerEx() {
  const bool foreign = hwnd_ != 0 && !IsOwnerThread();
  const uint32_t wait_ms = g_request_timeout_ms;
  // An owner that does not answer the first request will not answer the second either, so
  // the whole destruction waits at most one request's time.
  bool owner_answers = true;
  if (foreign) {
    // Sending wparam 0 makes the owner switch the timer off before this thread clears the handler;
    // false means the owner did not answer in time.
    owner_answers = fo_send_message_timeout(hwnd_, TimerExMsgEnable, 0, 0, wait_ms, nullptr);
  }
  {
    // Cleared under the lock, so a tick already running in the owner works on its own copy.
    std::lock_guard<std::mutex> lock(on_timer_mu_);
    on_timer_ = nullptr;
  }
  enabled_ = false;
  try {
    UpdateTimer();
  } catch (...) {
    // Stopping a timer cannot fail for want of resources; nothing to report.
  }
  if (hwnd_ == 0) return;
  if (!foreign) {
    fo_destroy_window(hwnd_);
    return;
  }
  if (!owner_answers ||
      !fo_send_message_timeout(hwnd_, TimerExMsgRelease, 0, 0, wait_ms, nullptr)) {
    // The owner thread no longer handles its messages. Cut the window off from this object
    // before it is freed, so that a message handled later can never reach freed memory.
    fo_set_window_user(hwnd_, nullptr);
    fo_destroy_window(hwnd_);
  }
}

void TqorTimerEx::SetEnabled(bool value) {
  if (hwnd_ != 0 && !IsOwnerThread()) {
    // Posted, not sent: the call returns before the owner applies it, and 1 or 0 matches the
    // wparam == 1 test in WindowProc.
    fo_post_message(hwnd_, TimerExMsgEnable, value ? 1 : 0, 0);
    return;
  }
  ApplyEnabled(value);
}

void TqorTimerEx::ApplyEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  UpdateTimer();
}

void TqorTimerEx::SetInterval(uint32_t value) {
  if (value == interval_) return;
  interval_ = value;
  UpdateTimer();
}

void TqorTimerEx::SetOnTimer(TimerEvent handler) {
  {
    std::lock_guard<std::mutex> lock(on_timer_mu_);
    on_timer_ = std::move(handler);
  }
  UpdateTimer();
}

void TqorTimerEx::Timer() {
  // The handler is copied under the lock and called outside it, so it may call SetOnTimer itself
  // without blocking on the non-recursive mutex.
  TimerEvent handler;
  {
    std::lock_guard<std::mutex> lock(on_timer_mu_);
    handler = on_timer_;
  }
  if (handler) handler(*this);
}

void TqorTimerEx::UpdateTimer() {
  if (hwnd_ == 0) return;
  // Killing first means the timer is re-armed with the current interval, or stays off when any of
  // the three conditions fails.
  fo_kill_timer(hwnd_, kTimerId);
  bool has_handler;
  {
    std::lock_guard<std::mutex> lock(on_timer_mu_);
    has_handler = static_cast<bool>(on_timer_);
  }
  if (interval_ != 0 && enabled_ && has_handler) {
    if (!fo_set_timer(hwnd_, kTimerId, interval_)) {
      throw EOutOfResources("Not enough timers available");
    }
  }
}

fo_lresult TqorTimerEx::WindowProc(fo_hwnd hwnd, uint32_t message, fo_wparam wparam,
                                   fo_lparam lparam, void* user) {
  auto* self = static_cast<TqorTimerEx*>(user);
  // A null user pointer means the window was cut off from its object, so only default handling
  // remains.
  if (!self) return fo_def_window_proc(hwnd, message, wparam, lparam);
  switch (message) {
    case FO_WM_TIMER:
      try {
        self->Timer();
      } catch (const std::exception& e) {
        fo_debug_output((std::string("Exception in timer handler: ") + e.what()).c_str());
      } catch (...) {
        fo_debug_output("Exception in timer handler");
      }
      return 0;
    case TimerExMsgEnable:
      try {
        self->ApplyEnabled(wparam == 1);
      } catch (const std::exception& e) {
        fo_debug_output(e.what());
      }
      return 0;
    case TimerExMsgRelease:
      fo_destroy_window(self->hwnd_);
      return 0;
    default:
      return fo_def_window_proc(hwnd, message, wparam, lparam);
  }
}

void FreeTimerEx(TqorTimerEx*& timer) {
  if (!timer) return;
  try {
    timer->SetEnabled(false);
  } catch (...) {
  }
  try {
    timer->SetOnTimer(nullptr);
  } catch (...) {
  }
  delete timer;
  timer = nullptr;
}

}  // namespace fo
