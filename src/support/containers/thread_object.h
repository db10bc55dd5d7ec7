// An object paired with the lock that guards it: TThreadObject (reader/writer lock, created on
// first use) and TThreadObjectCs (mutual-exclusion lock).
//
// A caller takes the lock, receives the guarded object, works on it and releases the lock; use
// the guards of "support/containers/lock_guards.h" so that an exception in between still
// releases it. A container must not be destroyed while another thread may still use it.
#pragma once

#include <atomic>
#include <concepts>
#include <mutex>
#include <stdexcept>

#include "support/containers/critical_section.h"
#include "support/containers/rw_lock.h"

namespace fo {

// The lock half of TThreadObject, independent of the guarded type.
// The reader/writer lock is created on the first LockRead/LockWrite and owned; an object that is
// never locked holds none. When two threads race for the first lock, exactly one
// TqorRWLock is created and both use it. Every member may be called from any thread.
class TThreadObjectBase {
 public:
  // Destroys the reader/writer lock if it exists. Must not run while the lock is held.
  virtual ~TThreadObjectBase();
  TThreadObjectBase(const TThreadObjectBase&) = delete;
  TThreadObjectBase& operator=(const TThreadObjectBase&) = delete;

  // Releases one read lock of the calling thread. Does not create the lock.
  // Throws ELockError when the calling thread holds no read lock.
  void UnlockRead();
  // Releases one write lock of the calling thread. Does not create the lock.
  // Throws ELockError when the calling thread does not hold the write lock.
  void UnlockWrite();
  // Same as UnlockWrite.
  void Unlock() { UnlockWrite(); }

  // The reader/writer lock, or null before the first take (diagnostics and tests).
  const TqorRWLock* PeekRWLock() const { return rw_lock_.load(std::memory_order_acquire); }

 protected:
  TThreadObjectBase() = default;

  // The reader/writer lock, created under the creation lock when it does not exist yet.
  // Throws std::bad_alloc when it cannot be created.
  TqorRWLock& RWLock() const;

 private:
  TqorRWLock& ExistingRWLock(const char* operation) const;

  mutable std::mutex creation_lock_;
  mutable std::atomic<TqorRWLock*> rw_lock_{nullptr};
};

// Guards an object of type T with a reader/writer lock (see TThreadObjectBase).
// The guarded object is not owned. A class may guard itself by deriving from
// TThreadObject<ItsOwnType> and using the default constructor.
template <typename T>
class TThreadObject : public TThreadObjectBase {
 public:
  // Guards *guarded, which must outlive this object. A null pointer means "guard this object
  // itself", which requires T to derive from TThreadObject<T>; otherwise it throws
  // std::invalid_argument.
  explicit TThreadObject(T* guarded) : guarded_(guarded) {
    if constexpr (!std::derived_from<T, TThreadObject<T>>) {
      if (guarded_ == nullptr) throw std::invalid_argument("TThreadObject: no object to guard");
    }
  }
  // Guards this object itself.
  TThreadObject() requires std::derived_from<T, TThreadObject<T>> : guarded_(nullptr) {}

  // Takes a read lock (creating the lock if needed) and returns the guarded object.
  // Blocks while another thread writes or waits to write. Release with UnlockRead.
  T& LockRead() {
    RWLock().BeginRead();
    return Guarded();
  }

  // Takes the write lock (creating the lock if needed) and returns the guarded object.
  // Blocks until no other thread reads or writes. Release with UnlockWrite (or Unlock).
  // Throws ELockError when the caller holds a read lock and another reader already waits to
  // upgrade (the two would wait for each other forever); nothing is taken then.
  T& LockWrite() {
    RWLock().BeginWrite();
    return Guarded();
  }

 private:
  // The guarded object is resolved on use, not at construction, so that "itself" refers to a
  // fully constructed object.
  T& Guarded() {
    if constexpr (std::derived_from<T, TThreadObject<T>>) {
      if (guarded_ == nullptr) return static_cast<T&>(*this);
    }
    return *guarded_;
  }

  T* const guarded_;
};

// Guards an object of type T with a mutual-exclusion lock that is re-entrant per thread.
// The lock exists from construction; the guarded object is not owned. A class may guard itself
// by deriving from TThreadObjectCs<ItsOwnType> and using the default constructor.
template <typename T>
class TThreadObjectCs {
 public:
  // Guards *guarded, which must outlive this object. Null means "this object itself", which
  // requires T to derive from TThreadObjectCs<T>; otherwise throws std::invalid_argument.
  explicit TThreadObjectCs(T* guarded) : guarded_(guarded) {
    if constexpr (!std::derived_from<T, TThreadObjectCs<T>>) {
      if (guarded_ == nullptr) throw std::invalid_argument("TThreadObjectCs: no object to guard");
    }
  }
  TThreadObjectCs() requires std::derived_from<T, TThreadObjectCs<T>> : guarded_(nullptr) {}
  virtual ~TThreadObjectCs() = default;
  TThreadObjectCs(const TThreadObjectCs&) = delete;
  TThreadObjectCs& operator=(const TThreadObjectCs&) = delete;

  // Takes the lock (blocking while another thread holds it) and returns the guarded object.
  T& Lock() {
    lock_.Enter();
    return Guarded();
  }
  // Releases one Lock. Throws ELockError when the calling thread does not hold the lock.
  void Unlock() { lock_.Leave(); }

 protected:
  // Lets const members of derived classes lock (locking does not change the guarded value).
  TqorCriticalSection& CsLock() const { return lock_; }

 private:
  T& Guarded() {
    if constexpr (std::derived_from<T, TThreadObjectCs<T>>) {
      if (guarded_ == nullptr) return static_cast<T&>(*this);
    }
    return *guarded_;
  }

  mutable TqorCriticalSection lock_;
  T* const guarded_;
};

}  // namespace fo
