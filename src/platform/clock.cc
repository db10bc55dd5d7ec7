// Ticks, sleeping and thread identifiers.
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "failover/platform.h"
#include "platform/internal.h"

namespace {

// A null source means the system clock is used.
std::atomic<fo_tick_source> g_tick_source{nullptr};

uint64_t ClockMs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  // Example: 5 s and 250000000 ns give 5250 ms.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

namespace fo::platform {

// Always the monotonic clock, even when a tick source is set.
uint64_t RealMs() { return ClockMs(CLOCK_MONOTONIC); }

}  // namespace fo::platform

extern "C" {

uint64_t fo_tick64(void) {
  const fo_tick_source source = g_tick_source.load(std::memory_order_acquire);
  // The acquire load pairs with the release store below.
  return source ? source() : ClockMs(CLOCK_BOOTTIME);
}

// Truncating to 32 bits wraps the value every 2^32 ms.
uint32_t fo_tick32(void) { return static_cast<uint32_t>(fo_tick64()); }

void fo_set_tick_source(fo_tick_source source) {
  g_tick_source.store(source, std::memory_order_release);
}

void fo_sleep(uint32_t ms) {
  // A zero sleep only yields the processor.
  if (ms == 0) {
    sched_yield();
    return;
  }
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // After a signal, nanosleep has written the remaining time into ts, so the loop sleeps only for
  // what is left.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

uint32_t fo_thread_id(void) {
  // The kernel thread id is read once per thread and cached.
  thread_local const uint32_t tid = static_cast<uint32_t>(syscall(SYS_gettid));
  return tid;
}

}  // extern "C"
