// Mutual-exclusion lock, re-entrant per thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace fo {

// One holder at a time; the holder may take it again, and releases it once per take.
// Unlike std::recursive_mutex, a release by a thread that does not hold the lock is reported
// (ELockError) instead of being undefined. Offers lock()/unlock()/try_lock() as well, so the
// standard guards (std::lock_guard, std::unique_lock, std::scoped_lock) work with it.
// All members may be called from any thread; it must not be destroyed while held.
class TqorCriticalSection {
 public:
  TqorCriticalSection() = default;
  TqorCriticalSection(const TqorCriticalSection&) = delete;
  TqorCriticalSection& operator=(const TqorCriticalSection&) = delete;

  // Takes the lock, blocking while another thread holds it.
  void Enter();
  // Takes the lock when it is free or already held by the caller; never blocks.
  bool TryEnter();
  // Releases one take. Throws ELockError when the calling thread does not hold the lock.
  void Leave();
  // Whether the calling thread holds the lock.
  bool HeldByMe() const;

  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::thread::id owner_;  // default id while free
  int depth_ = 0;
};

}  // namespace fo
