/*
 * Keeps deadlines on a millisecond tick chosen by one global flag: either the 64-bit platform
 * tick, or the 32-bit tick extended by each record's own wrap counter.
 */
#include "support/timing/timeout.h"

#include "failover/platform.h"

namespace fo {

namespace {
bool g_use32BitClock = false;
}  // namespace

void InitTickSource() { g_use32BitClock = false; }

void SetUse32BitClock(bool use32) { g_use32BitClock = use32; }

bool Use32BitClock() { return g_use32BitClock; }

uint64_t GetTick64() { return g_use32BitClock ? uint64_t{fo_tick32()} : fo_tick64(); }

void TqorTimeout::Start(uint32_t intervalMs) {
  const uint64_t t = GetTick64();
  start = t;
  lastRawTick = static_cast<uint32_t>(t);
  // With the 32-bit clock t has a zero high half, so wrapCount starts at 0.
  wrapCount = static_cast<uint32_t>(t >> 32);
  SetInterval(intervalMs);
  active = true;
}

void TqorTimeout::SetInterval(uint32_t intervalMs) {
  interval = intervalMs;
  deadline = start + uint64_t{intervalMs};
}

void TqorTimeout::Clear() { *this = TqorTimeout{}; }

uint64_t TqorTimeout::CurrentTick() {
  const uint64_t t = GetTick64();
  if (!g_use32BitClock) return t;
  const auto low = static_cast<uint32_t>(t);
  // Example: with lastRawTick 0xFFFFFFF0, a new low value of 0x10 counts one wrap and yields
  // 0x100000010.
  if (low < lastRawTick) ++wrapCount;
  lastRawTick = low;
  return (uint64_t{wrapCount} << 32) | lastRawTick;
}

bool TqorTimeout::IsExpired() { return CurrentTick() >= deadline; }

uint64_t TqorTimeout::Remaining() {
  // Deadlines of 0 and 1 return at once without reading the tick.
  if (IsEmpty() || deadline <= 1) return 0;
  const uint64_t n = CurrentTick();
  return deadline > n ? deadline - n : 0;
}

int CompareTimeouts(const TqorTimeout& a, const TqorTimeout& b) {
  const bool a_none = a.IsEmpty() || a.HasNoDeadline();
  const bool b_none = b.IsEmpty() || b.HasNoDeadline();
  if (a_none && b_none) return 0;
  if (b_none) return 1;
  if (a_none) return -1;
  // The unsigned difference is cast to signed: deadlines 100 and 250 give -150, so the answer is
  // -1.
  const auto diff = static_cast<int64_t>(a.deadline - b.deadline);
  return diff > 0 ? 1 : (diff < 0 ? -1 : 0);
}

}  // namespace fo
