#include "support/containers/thread_string.h"

#include <mutex>

namespace fo {

std::string TThreadString::Value() const {
  std::lock_guard<TqorCriticalSection> guard(CsLock());
  return value_;
}

void TThreadString::SetValue(std::string value) {
  {
    std::lock_guard<TqorCriticalSection> guard(CsLock());
    value_.swap(value);
  }
  // `value` now holds the old text, freed outside the lock.
}

}  // namespace fo
