// The flag wait of the data exports.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace fo {

// Options of WaitWhileAllSet (a set of bits).
enum TWaitFlagsOption : uint32_t {
  wfIgnoreTerminated = 1u << 0,  // go on even when the main thread met a quit message
  wfNoMessages = 1u << 1,        // do not process platform messages while waiting
};

// Marks the calling thread as the library's main thread (the thread that initialised the
// library) and clears the terminated mark. Called once by the library initialisation.
void SetMainThread();
// True once the main thread met a quit message while processing messages inside a wait.
bool ApplicationTerminated();
// Test seam: clears the terminated mark.
void ResetApplicationTerminated();

// Waits while every flag is set. The first pass only scans; every later pass scans, then
// processes messages (in the main thread: all pending messages, a quit message marking the
// application terminated and being posted again; in another thread: the pending messages of
// that thread, as ProcessThreadMessages), then sleeps 50 ms. A scan answers -1 at the first
// null reference, 0 at the first cleared flag, else 1 (also for no flags). The wait ends after
// a pass whose scan is below 1, once timeout_ms have passed on the tick (0: no limit), or once
// the application is terminated (unless wfIgnoreTerminated). Answers true exactly when the
// last scan found a cleared flag. Never throws. Any thread; the flags are read without a lock.
bool WaitWhileAllSet(uint32_t timeout_ms, std::span<const std::atomic<bool>* const> flags,
                     uint32_t options = 0);

// The pause between two passes.
inline constexpr uint32_t kWaitPassSleepMs = 50;

}  // namespace fo
