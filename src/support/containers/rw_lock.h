// Reader/writer lock, re-entrant per thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace fo {

// Any number of readers at a time, or one writer. Re-entrant per thread:
//  - a thread holding a read lock may take it again;
//  - a thread holding the write lock may take the write lock again and may take read locks;
//  - a thread holding a read lock may ask for the write lock (upgrade); the request waits until
//    every other reader has left, and is served before any writer that holds no read lock.
// A writer that waits keeps new readers out; a thread that already holds a read (or the write)
// lock still gets further read locks, since it would otherwise wait for itself.
// Every take must be matched by exactly one release of the same kind, in the same thread.
//
// Two threads that both hold a read lock and both ask for the write lock would wait for each
// other forever; the second of them gets ELockError instead (see BeginWrite).
//
// All members may be called from any thread. The lock must not be destroyed while held.
class TqorRWLock {
 public:
  TqorRWLock();
  ~TqorRWLock();
  TqorRWLock(const TqorRWLock&) = delete;
  TqorRWLock& operator=(const TqorRWLock&) = delete;

  // Takes a read lock; blocks while another thread holds the write lock or while a writer
  // waits (unless the calling thread already holds a read or the write lock).
  void BeginRead();

  // Releases one read lock of the calling thread.
  // Throws ELockError when the calling thread holds no read lock.
  void EndRead();

  // Takes the write lock; blocks until no other thread holds a read or the write lock.
  // Returns true when another thread took the write lock while the caller waited; false when
  // the lock was granted without another writer in between, and for a re-entrant take.
  // Throws ELockError, without taking anything, when the calling thread holds a read lock and
  // another reader is already waiting to upgrade: neither could ever proceed. The caller should
  // release its read locks and retry, or take the write lock from the start.
  bool BeginWrite();

  // Releases one write lock of the calling thread.
  // Throws ELockError when the calling thread does not hold the write lock.
  void EndWrite();

  // Diagnostics (a snapshot, stale as soon as it returns): threads holding a read lock,
  // threads waiting for the write lock, and whether the calling thread holds a read lock or
  // the write lock.
  int ActiveReaders() const;
  int WaitingWriters() const;
  bool HeldForReadByMe() const;
  bool HeldForWriteByMe() const;

  // Number of TqorRWLock objects constructed in this process so far (for tests and
  // diagnostics of lazy lock creation).
  static std::uint64_t TotalCreated();

 private:
  struct Holds {
    int reads = 0;
    int writes = 0;
  };

  Holds* FindHolds(std::thread::id id);
  Holds& HoldsOf(std::thread::id id);
  void DropIfIdle(std::thread::id id);
  bool CanStartRead() const;
  bool CanStartWrite(bool upgrading) const;
  bool WaitForWrite(std::unique_lock<std::mutex>& lock, bool upgrading);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<std::thread::id, Holds> holds_;  // only threads that hold something
  int active_readers_ = 0;                             // threads with reads > 0
  int waiting_writers_ = 0;                            // includes a waiting upgrader
  bool has_upgrader_ = false;                          // a reader waits for the write lock
  bool has_writer_ = false;
  std::uint64_t write_grants_ = 0;                     // fresh (non re-entrant) write grants
};

}  // namespace fo
