/*
 * Implements the re-entrant reader/writer lock with one mutex and one condition variable. Every
 * take and release runs under mutex_, updates the calling thread's counts in holds_, and waits on
 * changed_ until CanStartRead or CanStartWrite admits it. A thread's first read raises
 * active_readers_ and its last read release lowers it; its entry leaves holds_ once both of its
 * counts are zero. A writer raises waiting_writers_ before it waits, which keeps new readers out.
 * Each release unlocks the mutex before notify_all.
 */
#include "support/containers/rw_lock.h"

#include <atomic>

#include "support/containers/lock_error.h"

namespace fo {

namespace {
// Counts constructions across all instances; relaxed ordering is enough because the count orders
// no other data.
std::atomic<std::uint64_t> g_created{0};
}  // namespace

TqorRWLock::TqorRWLock() { g_created.fetch_add(1, std::memory_order_relaxed); }

TqorRWLock::~TqorRWLock() = default;

std::uint64_t TqorRWLock::TotalCreated() { return g_created.load(std::memory_order_relaxed); }

// Looks up without inserting, so a release by a thread that holds nothing throws instead of
// creating an entry.
TqorRWLock::Holds* TqorRWLock::FindHolds(std::thread::id id) {
  auto it = holds_.find(id);
  return it == holds_.end() ? nullptr : &it->second;
}

// Entries are nodes of an unordered_map, so a reference stays valid while other threads add
// their own entries; only the owning thread erases its entry.
TqorRWLock::Holds& TqorRWLock::HoldsOf(std::thread::id id) { return holds_[id]; }

// Erases only when both counts are zero, so holds_ keeps only threads that still hold something.
void TqorRWLock::DropIfIdle(std::thread::id id) {
  auto it = holds_.find(id);
  if (it != holds_.end() && it->second.reads == 0 && it->second.writes == 0) holds_.erase(it);
}

// A writer that merely waits already blocks new readers; BeginRead skips this test for threads
// that already hold the lock.
bool TqorRWLock::CanStartRead() const { return !has_writer_ && waiting_writers_ == 0; }

// An upgrader counts itself among the readers. A plain writer needs no reader at all, so a
// waiting upgrader (which keeps its read lock) is always served before it.
bool TqorRWLock::CanStartWrite(bool upgrading) const {
  if (has_writer_) return false;
  // For an upgrader, the one remaining reader is itself. Example: two readers, one upgrading, give
  // active_readers_ 2; it waits until the other leaves and the count is 1.
  return active_readers_ == (upgrading ? 1 : 0);
}

void TqorRWLock::BeginRead() {
  const auto id = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mutex_);
  Holds& mine = HoldsOf(id);
  const bool holds_already = mine.reads > 0 || mine.writes > 0;
  // A re-entrant take skips the wait, because the thread would otherwise wait on a writer that
  // waits for it.
  if (!holds_already) changed_.wait(lock, [this] { return CanStartRead(); });
  // Only a thread's first read counts in active_readers_, so nested reads do not inflate it.
  if (mine.reads++ == 0) ++active_readers_;
}

void TqorRWLock::EndRead() {
  const auto id = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mutex_);
  Holds* mine = FindHolds(id);
  if (mine == nullptr || mine->reads == 0) {
    throw ELockError("TqorRWLock: read lock released by a thread that does not hold one");
  }
  // Inner releases only decrement; the last one frees the reader slot and wakes waiters.
  if (--mine->reads > 0) return;
  --active_readers_;
  DropIfIdle(id);
  lock.unlock();
  changed_.notify_all();
}

bool TqorRWLock::WaitForWrite(std::unique_lock<std::mutex>& lock, bool upgrading) {
  // If write_grants_ moves while this thread waits, another writer was served first. Example:
  // before is 5 and another grant makes it 6, so the result is true.
  const std::uint64_t grants_before = write_grants_;
  ++waiting_writers_;
  changed_.wait(lock, [&] { return CanStartWrite(upgrading); });
  --waiting_writers_;
  // Clearing the flag lets a later reader upgrade.
  if (upgrading) has_upgrader_ = false;
  const bool other_writer_got_in = write_grants_ != grants_before;
  ++write_grants_;
  has_writer_ = true;
  return other_writer_got_in;
}

bool TqorRWLock::BeginWrite() {
  const auto id = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mutex_);
  Holds& mine = HoldsOf(id);
  // A re-entrant write only counts, never waits, and reports no writer in between.
  if (mine.writes > 0) {
    ++mine.writes;
    return false;
  }
  const bool upgrading = mine.reads > 0;
  if (upgrading) {
    // Two upgraders would each wait for the other's read lock to go.
    if (has_upgrader_) {
      throw ELockError(
          "TqorRWLock: two readers asked for the write lock at once; the second one is refused "
          "because neither could ever get it");
    }
    has_upgrader_ = true;
  }
  const bool other_writer_got_in = WaitForWrite(lock, upgrading);
  mine.writes = 1;
  return other_writer_got_in;
}

void TqorRWLock::EndWrite() {
  const auto id = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mutex_);
  Holds* mine = FindHolds(id);
  if (mine == nullptr || mine->writes == 0) {
    throw ELockError("TqorRWLock: write lock released by a thread that does not hold it");
  }
  if (--mine->writes > 0) return;
  // Only the last write release frees the lock for others.
  has_writer_ = false;
  DropIfIdle(id);
  lock.unlock();
  changed_.notify_all();
}

int TqorRWLock::ActiveReaders() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_readers_;
}

int TqorRWLock::WaitingWriters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_writers_;
}

bool TqorRWLock::HeldForReadByMe() const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = holds_.find(std::this_thread::get_id());
  return it != holds_.end() && it->second.reads > 0;
}

bool TqorRWLock::HeldForWriteByMe() const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = holds_.find(std::this_thread::get_id());
  return it != holds_.end() && it->second.writes > 0;
}

}  // namespace fo
