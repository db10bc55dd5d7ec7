/*
 * Implements the blocking flag wait: WaitWhileAllSet polls atomic flags and drains platform
 * messages between polls. In the thread SetMainThread recorded, it uses its own loop that watches
 * for quit; elsewhere it uses ProcessThreadMessages. All waits share the stored main-thread id and
 * the terminated mark.
 */
#include "frame/module/wait_flags.h"

#include "failover/platform.h"
#include "support/timing/message_pump.h"
#include "support/timing/timeout.h"

namespace fo {
namespace {

std::atomic<uint32_t> g_main_thread{0};
std::atomic<bool> g_terminated{false};

int Scan(std::span<const std::atomic<bool>* const> flags) {
  for (const std::atomic<bool>* flag : flags) {
    if (flag == nullptr) return -1;
    if (!flag->load()) return 0;
  }
  return 1;
}

// The main thread's processing of all pending messages; a quit message marks the
// application terminated and is posted again for the outer loop.
void ProcessMainThreadMessages() {
  fo_msg msg{};
  while (fo_peek_message(&msg, 1)) {
    if (msg.message == FO_WM_QUIT) {
      g_terminated.store(true);
      // Posting the quit again keeps it for the application's outer message loop, and returning
      // leaves any later messages pending.
      fo_post_quit_message(static_cast<int>(msg.wparam));
      return;
    }
    fo_translate_message(&msg);
    fo_dispatch_message(&msg);
  }
}

void ProcessMessages(bool in_main_thread) {
  try {
    if (in_main_thread) {
      ProcessMainThreadMessages();
    } else {
      ProcessThreadMessages();
    }
  } catch (...) {
    // A failing message handler must not end the wait.
  }
}

}  // namespace

void SetMainThread() {
  g_main_thread.store(fo_thread_id());
  g_terminated.store(false);
}

bool ApplicationTerminated() { return g_terminated.load(); }
void ResetApplicationTerminated() { g_terminated.store(false); }

bool WaitWhileAllSet(uint32_t timeout_ms, std::span<const std::atomic<bool>* const> flags,
                     uint32_t options) {
  const uint64_t start = GetTick64();
  const bool process_messages = (options & wfNoMessages) == 0;
  // Only a thread whose id matches the one SetMainThread stored takes the quit-watching path, and
  // only when messages are processed at all.
  const bool in_main_thread = process_messages && fo_thread_id() == g_main_thread.load();
  int scan = Scan(flags);
  for (;;) {
    // Unsigned tick difference: with timeout_ms 120, the checks near 0, 50 and 100 ms let the wait
    // go on, and the check near 150 ms ends it.
    const bool timed_out = timeout_ms != 0 && GetTick64() - start >= timeout_ms;
    const bool terminated = (options & wfIgnoreTerminated) == 0 && ApplicationTerminated();
    if (scan < 1 || timed_out || terminated) break;
    scan = Scan(flags);
    if (process_messages) ProcessMessages(in_main_thread);
    fo_sleep(kWaitPassSleepMs);
  }
  return scan == 0;
}

}  // namespace fo

