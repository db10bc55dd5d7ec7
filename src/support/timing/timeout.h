// Deadlines in milliseconds on a tick that does not wrap.
#pragma once

#include <cstdint>

namespace fo {

// The process-wide tick source of time-out records. It is chosen once while the library is
// initialised, before any export is called, and read-only afterwards.
//
// The 64-bit clock reads the platform's 64-bit millisecond tick. The 32-bit clock reads only
// its low half, which wraps about every 49.7 days; each time-out record then extends it by
// counting the wraps it observes. Linux always has the 64-bit tick, so the library
// initialisation chooses it; the 32-bit path stays for tests of the wrap counting.
void InitTickSource();

// Test seam: switches between the two clocks. Not thread-safe; call before any use.
void SetUse32BitClock(bool use32);
bool Use32BitClock();

// The tick in milliseconds: the 64-bit tick, or with the 32-bit clock the 32-bit tick with a
// zero high half. Any thread.
uint64_t GetTick64();

// A time-out record: a plain value that remembers when something started and when it is due.
// It holds no lock: with the 32-bit clock every query writes the record's wrap state, so a
// record shared between threads is queried under its owner's lock or through a copy.
struct TqorTimeout {
  uint64_t start = 0;        // tick at which the record was started; 0: not started
  uint64_t deadline = 0;     // start + interval
  uint32_t lastRawTick = 0;  // 32-bit clock only: the last 32-bit tick this record saw
  uint32_t wrapCount = 0;    // 32-bit clock only: wraps seen, the high half of the tick
  uint32_t interval = 0;     // milliseconds
  bool active = false;       // true after Start, false after Clear

  // Starts the record now with the given interval.
  void Start(uint32_t intervalMs);
  // Changes the interval, keeping the start.
  void SetInterval(uint32_t intervalMs);
  // Every field zero, not active.
  void Clear();
  bool IsEmpty() const { return start == 0; }
  bool HasNoDeadline() const { return deadline == 0; }
  // The record's view of the current tick; with the 32-bit clock it counts a wrap when the
  // 32-bit tick went down since the last query (so query at least once per wrap period).
  uint64_t CurrentTick();
  // The deadline has been reached. A cleared record is expired (its deadline is 0): callers
  // test IsEmpty() first.
  bool IsExpired();
  // Milliseconds until the deadline, 0 when it has passed, when the record is empty or when
  // its deadline is 0 or 1 (the tick is then not read).
  uint64_t Remaining();
};

// Orders two records by deadline: -1, 0 or 1. Empty records (or records without a deadline)
// sort before started ones; two of them compare equal.
int CompareTimeouts(const TqorTimeout& a, const TqorTimeout& b);

}  // namespace fo
