#include "support/worker/thread_safe_queue.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "failover/platform.h"

namespace fo {

void DestroyQueueItem(std::unique_ptr<TQueueItem>& item) noexcept {
  TQueueItem* raw = item.release();
  try {
    delete raw;
  } catch (...) {
    // A failing destructor must not stop the queue or the worker.
  }
}

TThreadSafeQueue::TThreadSafeQueue() : signal_(fo_signal_create()) {
  if (signal_ < 0) {
    throw std::runtime_error(std::string("Unable to create the queue signal: ") +
                             std::strerror(fo_last_error()));
  }
}

TThreadSafeQueue::~TThreadSafeQueue() {
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    Clear();
  }
  fo_signal_close(signal_);
}

void TThreadSafeQueue::Push(std::unique_ptr<TQueueItem> item) {
  if (!item) return;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    items_.push_back(std::move(item));
  }
  fo_signal_set(signal_);
}

std::unique_ptr<TQueueItem> TThreadSafeQueue::Pop() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  std::unique_ptr<TQueueItem> item;
  if (static_cast<std::size_t>(head_) < items_.size()) {
    item = std::move(items_[static_cast<std::size_t>(head_)]);
    ++head_;
    if (head_ > CompactThreshold) Compact();
  }
  // Cleared while the lock is still held: a Push that appends after this point sets the
  // signal again once it has released the lock, so its item is never left unnoticed.
  if (static_cast<std::size_t>(head_) >= items_.size()) fo_signal_reset(signal_);
  return item;
}

void TThreadSafeQueue::Compact() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  items_.erase(items_.begin(), items_.begin() + head_);
  items_.shrink_to_fit();
  head_ = 0;
}

void TThreadSafeQueue::Clear() {
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) DestroyQueueItem(*it);
    head_ = 0;
    items_.clear();
    // Cleared under the lock for the same reason as in Pop: a Push that slips in right after
    // the lock is released must leave the signal set.
    fo_signal_reset(signal_);
  }
}

bool TThreadSafeQueue::Signaled() const { return fo_signal_is_set(signal_) == 1; }

int32_t TThreadSafeQueue::Head() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return head_;
}

std::size_t TThreadSafeQueue::Count() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return items_.size() - static_cast<std::size_t>(head_);
}

std::size_t TThreadSafeQueue::SlotCount() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return items_.size();
}

}  // namespace fo
