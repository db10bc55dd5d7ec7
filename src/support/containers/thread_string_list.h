// A list of strings, each with an optional object pointer, under a reader/writer lock.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/containers/rw_lock.h"

namespace fo {

// One line of a TStringList. `object` is an optional pointer that the list does not own.
struct TStringItem {
  std::string text;
  void* object = nullptr;

  bool operator==(const TStringItem&) const = default;
};

// Ordered, unsorted strings; duplicates are kept.
using TStringList = std::vector<TStringItem>;

// A string list that owns its list and its reader/writer lock (both created at construction).
// Derived classes (module configuration, log buffer) add their own data and operations.
// All members may be called from any thread; the list must not be destroyed while another
// thread may still use it.
class TThreadStringList {
 public:
  TThreadStringList() = default;
  // Empties the list under the write lock, then destroys the lock.
  virtual ~TThreadStringList();
  TThreadStringList(const TThreadStringList&) = delete;
  TThreadStringList& operator=(const TThreadStringList&) = delete;

  // Takes the write lock and returns the list. Release with UnlockList (or use WriteGuard).
  // Throws ELockError when the caller holds a read lock and another reader already waits to
  // upgrade; nothing is taken then.
  TStringList& LockList();
  void UnlockList();

  // Takes a read lock and returns the list. Release with UnlockListRead (or use ReadGuard).
  TStringList& LockListRead();
  void UnlockListRead();

  // The same four operations under the names the scope guards expect.
  TStringList& LockWrite() { return LockList(); }
  void UnlockWrite() { UnlockList(); }
  TStringList& LockRead() { return LockListRead(); }
  void UnlockRead() { UnlockListRead(); }

  // Number of strings, under a read lock.
  std::size_t Count() const;

  // The strings joined, each followed by CR LF, under a read lock; "" for an empty list.
  std::string Text() const;

  // Replaces the contents by the lines of text, split at CR LF, LF or CR, under the write lock.
  // A line break at the very end adds no empty line; "" empties the list. The new lines carry
  // no object. On failure (std::bad_alloc) the list is left unchanged.
  void SetText(std::string_view text);

  // Splits text into lines as SetText does (exposed for derived classes and tests).
  static TStringList SplitLines(std::string_view text);

 protected:
  // For derived classes that add compound operations of their own.
  TqorRWLock& RWLock() const { return lock_; }

 private:
  mutable TqorRWLock lock_;
  TStringList list_;
};

}  // namespace fo
