// A list of object pointers under a reader/writer lock.
#pragma once

#include <cstddef>

#include "support/containers/lock_guards.h"
#include "support/containers/object_list.h"
#include "support/containers/thread_object.h"

namespace fo {

// A TThreadObject whose guarded object is a TObjectList<T> that it owns. The items are owned
// (destroyed on removal, Clear and destruction) if and only if owns_objects is true.
// All members may be called from any thread; the list must not be destroyed while another
// thread may still use it.
template <typename T>
class TThreadObjectList : public TThreadObject<TObjectList<T>> {
 public:
  explicit TThreadObjectList(bool owns_objects)
      : TThreadObject<TObjectList<T>>(&list_), list_(owns_objects) {}

  // Empties the list under the write lock (destroying the items when it owns them); the
  // reader/writer lock itself goes afterwards, with the base.
  ~TThreadObjectList() override {
    this->LockWrite();
    list_.Clear();
    this->UnlockWrite();
  }

  // Takes the write lock and returns the list; release with UnlockWrite (or use WriteGuard).
  TObjectList<T>& LockList() { return this->LockWrite(); }
  // Takes a read lock and returns the list; release with UnlockRead (or use ReadGuard).
  TObjectList<T>& LockListRead() { return this->LockRead(); }

  // Appends item under the write lock. When appending fails the exception propagates, the lock
  // is released and the item stays the caller's.
  void Add(T* item) {
    WriteGuard guard(*this);
    guard->Add(item);
  }

  // Empties the list under the write lock, destroying the items when the list owns them.
  void Clear() {
    WriteGuard guard(*this);
    guard->Clear();
  }

  // Number of items, read under a read lock.
  std::size_t Count() const {
    TqorRWLock& lock = this->RWLock();
    lock.BeginRead();
    const std::size_t count = list_.Count();
    lock.EndRead();
    return count;
  }

 private:
  TObjectList<T> list_;
};

}  // namespace fo
