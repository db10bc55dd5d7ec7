#include "support/containers/thread_object.h"

#include "support/containers/lock_error.h"

namespace fo {

TThreadObjectBase::~TThreadObjectBase() { delete rw_lock_.load(std::memory_order_acquire); }

// Double-checked creation: the common path is one acquire load; only the first takes the
// creation lock, and the test is repeated under it so that a racing thread never creates a
// second lock.
TqorRWLock& TThreadObjectBase::RWLock() const {
  TqorRWLock* lock = rw_lock_.load(std::memory_order_acquire);
  if (lock != nullptr) return *lock;
  std::lock_guard<std::mutex> guard(creation_lock_);
  lock = rw_lock_.load(std::memory_order_relaxed);
  if (lock == nullptr) {
    lock = new TqorRWLock();
    rw_lock_.store(lock, std::memory_order_release);
  }
  return *lock;
}

TqorRWLock& TThreadObjectBase::ExistingRWLock(const char* operation) const {
  TqorRWLock* lock = rw_lock_.load(std::memory_order_acquire);
  if (lock == nullptr) {
    throw ELockError(std::string("TThreadObject: ") + operation + " before any lock was taken");
  }
  return *lock;
}

void TThreadObjectBase::UnlockRead() { ExistingRWLock("UnlockRead").EndRead(); }

void TThreadObjectBase::UnlockWrite() { ExistingRWLock("UnlockWrite").EndWrite(); }

}  // namespace fo
