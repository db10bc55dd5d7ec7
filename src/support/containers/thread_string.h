// A byte string under a mutual-exclusion lock.
#pragma once

#include <string>

#include "support/containers/thread_object.h"

namespace fo {

// A TThreadObjectCs whose guarded object is its own std::string value, empty at construction.
// Lock() hands out a reference to the string; release it with Unlock() (or use LockGuard).
// All members may be called from any thread.
class TThreadString : public TThreadObjectCs<std::string> {
 public:
  TThreadString() : TThreadObjectCs<std::string>(&value_) {}

  // A copy of the value, taken under the lock: never a mixture of two writes.
  std::string Value() const;
  // Replaces the value under the lock.
  void SetValue(std::string value);

 private:
  std::string value_;
};

}  // namespace fo
