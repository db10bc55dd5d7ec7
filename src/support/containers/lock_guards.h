// Scope guards for the containers: take a lock on construction, release it on destruction, so
// that an exception between the two still releases it.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace fo {

template <typename L>
concept ReadLockable = requires(L& l) {
  l.LockRead();
  l.UnlockRead();
};

template <typename L>
concept WriteLockable = requires(L& l) {
  l.LockWrite();
  l.UnlockWrite();
};

template <typename L>
concept Lockable = requires(L& l) {
  l.Lock();
  l.Unlock();
};

namespace detail {

// Holds one take of a lock; Take and Release are the lock's member functions.
template <typename L, auto Take, auto Release>
class ScopedTake {
 public:
  using Guarded = std::remove_reference_t<decltype((std::declval<L&>().*Take)())>;

  // Takes the lock; an exception from the take propagates and nothing is held.
  explicit ScopedTake(L& lock) : lock_(lock), guarded_(std::addressof((lock.*Take)())) {}
  ~ScopedTake() { (lock_.*Release)(); }
  ScopedTake(const ScopedTake&) = delete;
  ScopedTake& operator=(const ScopedTake&) = delete;

  // The guarded object, valid while the guard lives.
  Guarded& operator*() const { return *guarded_; }
  Guarded* operator->() const { return guarded_; }
  Guarded& get() const { return *guarded_; }

 private:
  L& lock_;
  Guarded* guarded_;
};

}  // namespace detail

// Holds a read lock of any object with LockRead/UnlockRead (TThreadObject, TThreadObjectList,
// TThreadStringList). Use from one thread; `*guard` is the guarded object.
//   ReadGuard guard(list);  for (auto* item : *guard) ...
template <ReadLockable L>
class ReadGuard : public detail::ScopedTake<L, &L::LockRead, &L::UnlockRead> {
 public:
  explicit ReadGuard(L& lock) : detail::ScopedTake<L, &L::LockRead, &L::UnlockRead>(lock) {}
};

// Holds the write lock of any object with LockWrite/UnlockWrite. May throw ELockError from its
// constructor when the thread already reads and another reader waits to upgrade.
template <WriteLockable L>
class WriteGuard : public detail::ScopedTake<L, &L::LockWrite, &L::UnlockWrite> {
 public:
  explicit WriteGuard(L& lock) : detail::ScopedTake<L, &L::LockWrite, &L::UnlockWrite>(lock) {}
};

// Holds the lock of any object with Lock/Unlock (TThreadObjectCs, TThreadString).
template <Lockable L>
class LockGuard : public detail::ScopedTake<L, &L::Lock, &L::Unlock> {
 public:
  explicit LockGuard(L& lock) : detail::ScopedTake<L, &L::Lock, &L::Unlock>(lock) {}
};

}  // namespace fo
