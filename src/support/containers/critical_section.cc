/*
 * A re-entrant lock built from a mutex that guards owner_ and depth_, where released_ wakes one
 * blocked Enter each time Leave brings depth_ to zero.
 */
#include "support/containers/critical_section.h"

#include "support/containers/lock_error.h"

namespace fo {

void TqorCriticalSection::Enter() {
  const auto me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mutex_);
  // A re-entry by the holder only counts up, so two Enters need two Leaves.
  if (depth_ > 0 && owner_ == me) {
    ++depth_;
    return;
  }
  // The predicate also absorbs spurious wake-ups.
  released_.wait(lock, [this] { return depth_ == 0; });
  owner_ = me;
  depth_ = 1;
}

bool TqorCriticalSection::TryEnter() {
  const auto me = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(mutex_);
  if (depth_ > 0 && owner_ != me) return false;
  owner_ = me;
  ++depth_;
  return true;
}

void TqorCriticalSection::Leave() {
  const auto me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mutex_);
  if (depth_ == 0 || owner_ != me) {
    throw ELockError("TqorCriticalSection: released by a thread that does not hold it");
  }
  if (--depth_ > 0) return;
  owner_ = std::thread::id();
  // Unlocking before the notify lets the woken thread take mutex_ at once.
  lock.unlock();
  released_.notify_one();
}

bool TqorCriticalSection::HeldByMe() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return depth_ > 0 && owner_ == std::this_thread::get_id();
}

}  // namespace fo
