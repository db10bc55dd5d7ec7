// A first-in, first-out queue of owned command objects, shared between producer threads and
// one consumer, with a signal that is set while items are pending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace fo {

// Base of the objects the queue and the worker thread own. The destructor may throw: where
// the queue or the worker destroys an item, such an exception is caught and ignored, so a
// faulty item never stops them. (Destroying a throwing item through a plain std::unique_ptr
// elsewhere ends the process, as any exception leaving a noexcept function does.)
class TQueueItem {
 public:
  TQueueItem() = default;
  TQueueItem(const TQueueItem&) = delete;
  TQueueItem& operator=(const TQueueItem&) = delete;
  virtual ~TQueueItem() noexcept(false) = default;
};

// Destroys an item, swallowing anything its destructor throws. item is null afterwards.
void DestroyQueueItem(std::unique_ptr<TQueueItem>& item) noexcept;

// Items are kept in one array: the slots before Head() are already popped (null), the slots
// from Head() on are pending, oldest first. Pop is constant time; the consumed prefix is
// removed only once more than CompactThreshold items have been popped since the last
// compaction. The signal is a manual-reset platform signal (see failover/platform.h): set by
// Push after its lock is released, cleared by Pop under the lock when Pop leaves the queue
// empty, so a push that races with the last pop always leaves the signal set.
//
// Every member may be called from any thread. The lock is re-entrant.
class TThreadSafeQueue {
 public:
  static constexpr int32_t CompactThreshold = 16383;

  // Creates an empty queue with its signal clear. Throws std::runtime_error when the signal
  // cannot be created.
  TThreadSafeQueue();
  // Destroys the pending items (as Clear does) and closes the signal. Nobody may use or wait
  // on the queue any more.
  ~TThreadSafeQueue();
  TThreadSafeQueue(const TThreadSafeQueue&) = delete;
  TThreadSafeQueue& operator=(const TThreadSafeQueue&) = delete;

  // Appends item and sets the signal; the queue owns the item from now on. A null item is
  // ignored: nothing changes and the signal is left as it is. Throws std::bad_alloc when the
  // array cannot grow (the item is then destroyed by its owner, the unique_ptr).
  void Push(std::unique_ptr<TQueueItem> item);

  // Removes and returns the oldest pending item; the caller owns it. Returns null when none is
  // pending. Clears the signal when the queue is left empty.
  std::unique_ptr<TQueueItem> Pop();

  // Moves the pending items to the front of the array, drops the consumed slots and sets
  // Head() to 0. Pop does this by itself; calling it directly is harmless.
  void Compact();

  // Destroys every stored item from the last slot to the first, ignoring exceptions from
  // their destructors, empties the array and clears the signal. Pending items are not handed
  // to anybody.
  void Clear();

  // The signal handle, for fo_wait_any. Valid while the queue lives; never close it.
  int Signal() const { return signal_; }
  // Whether the signal is set.
  bool Signaled() const;
  // Index of the next item to pop.
  int32_t Head() const;
  // Number of pending items.
  std::size_t Count() const;
  // Number of slots in the array, consumed ones included (for diagnostics and tests).
  std::size_t SlotCount() const;

 private:
  mutable std::recursive_mutex lock_;
  std::vector<std::unique_ptr<TQueueItem>> items_;
  int32_t head_ = 0;
  int signal_ = -1;
};

}  // namespace fo
