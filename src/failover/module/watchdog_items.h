// Watchdog items: the data items whose regular arrival proves that acquisition works, each
// with its no-data, bad-data and constant-data time-outs, and the module's indexed list of
// them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frame/params/variant.h"
#include "support/containers/thread_object.h"
#include "support/timing/timeout.h"

namespace fo {

// The three time-outs of an item in milliseconds; 0 switches one off.
struct TWatchdogTimeouts {
  uint32_t no_data = 0;
  uint32_t bad_data = 0;
  uint32_t const_data = 0;

  // The smallest time-out that is not 0, or 0 when all are off.
  uint32_t SmallestEnabled() const;
};

// Which time-out of an item has run out, in the order the check names them.
enum class TWatchdogExpiry { kNone, kConstData, kBadData, kNoData };

// What one check found for one item.
struct TWatchdogCheck {
  TWatchdogExpiry expiry = TWatchdogExpiry::kNone;  // kNone: nothing expired
  bool raised = false;     // the item went into trouble at this check (first report)
  bool recovered = false;  // the item had been reported and is no longer in trouble
};

// One configured watchdog item. The name and time-outs are fixed at construction; the timers,
// LastValue and the flags change under the item's own lock, so that several data threads and
// the check may meet on one item. Every member may be called from any thread.
class TTimeoutListItem {
 public:
  // item_name is the configured line already trimmed; MatchKey is its lower-case form (the
  // system code page's mapping, as parameter-list keys are made). Timers start cleared.
  TTimeoutListItem(std::string item_name, TWatchdogTimeouts timeouts);
  TTimeoutListItem(const TTimeoutListItem&) = delete;
  TTimeoutListItem& operator=(const TTimeoutListItem&) = delete;

  const std::string ItemName;
  const std::string MatchKey;
  const uint32_t NoDataTimeout;
  const uint32_t BadDataTimeout;
  const uint32_t ConstDataTimeout;

  // start and a no-data time-out: the no-data timer starts afresh; otherwise it stops. The
  // bad-data and constant-data timers stop. Flags and LastValue stay.
  void ResetTimers(bool start);

  // Feeds one matched value. A good value (neither Empty nor Null), or any value while the
  // bad-data time-out is off, restarts the no-data timer, stops the bad-data timer and runs
  // the constant-data rule: the timer stops at a change (or the first value) and starts at
  // the first repetition. Values of different type codes are unequal; comparing never fails.
  // A bad value with the bad-data time-out on starts the bad-data timer unless it runs.
  // may_start false (an inactive module in Cold mode, which does not count until it becomes
  // active): a running timer is restarted as usual but a stopped one stays stopped; the
  // values and flags change as usual.
  // Answers true when a timer that was stopped started (its deadline may then be earlier
  // than any the check timer was set for); a restart of a running timer only moves its
  // deadline later and answers false.
  bool Feed(const Variant& value, bool may_start = true);

  // The time-out check of this item: which time-out has run out, and whether the item's
  // reported state changed (ProblemReported is set on the first expiry and cleared on the
  // first check without one). Expired timers keep running.
  TWatchdogCheck Check();

  // The earliest deadline among the item's running timers whose time-out is not 0. Answers
  // false when none runs.
  bool EarliestDeadline(TqorTimeout& out) const;

  // Snapshots for diagnostics and tests.
  bool ProblemReported() const;
  bool NoPreviousValue() const;
  Variant LastValue() const;
  bool NoDataRunning() const;
  bool BadDataRunning() const;
  bool ConstDataRunning() const;

 private:
  bool Expired(uint32_t timeout, TqorTimeout& timer) const;

  mutable std::mutex mu_;
  Variant last_value_;
  bool problem_reported_ = false;
  bool no_previous_value_ = true;
  mutable TqorTimeout no_data_timer_;
  mutable TqorTimeout bad_data_timer_;
  mutable TqorTimeout const_data_timer_;
};

// The check interval used while no time-out runs, and the one used while the earliest
// deadline has passed (a time-out that stays expired is checked again every 10 ms).
inline constexpr uint32_t kIdleCheckIntervalMs = 3000;
inline constexpr uint32_t kMinCheckIntervalMs = 10;

// The interval to the next check: kIdleCheckIntervalMs without a running timer, else the
// remaining time of the earliest deadline, and kMinCheckIntervalMs when that is 0.
uint32_t CheckIntervalFor(bool any_running, uint64_t remaining_ms);

// What one check of the whole list found.
struct TWatchdogSweep {
  int problems = 0;  // items with an expired time-out
  // CheckIntervalFor the earliest running deadline, read while the items were checked.
  uint32_t next_interval = kIdleCheckIntervalMs;
};

// The items of the list in configuration order, with an index by MatchKey so that matching a
// data item costs one hash lookup however many items there are.
class TWatchdogTable {
 public:
  // The first item whose MatchKey equals key exactly, or null.
  TTimeoutListItem* Find(std::string_view key) const;
  const std::vector<std::unique_ptr<TTimeoutListItem>>& Items() const { return items_; }
  size_t Count() const { return items_.size(); }
  // Appends the item unless an item with an equal MatchKey exists; answers false (and drops
  // the item) then.
  bool Add(std::unique_ptr<TTimeoutListItem> item);
  void Clear();

 private:
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
  };
  std::vector<std::unique_ptr<TTimeoutListItem>> items_;
  std::unordered_map<std::string, TTimeoutListItem*, KeyHash, std::equal_to<>> index_;
};

// The module's watchdog list (WatchdogItems) under a reader/writer lock: the data path and
// the check read it (ReadGuard); building and timer resets write it. Any thread.
//
// The list also knows when checking it again can find something, so that the data path need
// not walk every item after every block. A full check (CheckAll) started at tick s that finds
// no item in trouble records the moment min(E, s + T): E is the earliest deadline of the
// timers running when it read them, T the smallest time-out any item has. No deadline can lie
// before that moment afterwards: a running timer is only restarted later, and a timer
// started after its item was read started at s or later. Until that moment, and while no
// item is reported as in trouble, a check can find nothing: no time-out, no line to write.
// Building, emptying and resetting the timers (all under the write lock) clear the moment,
// so that the next check walks.
class TTimeoutListItems : public TThreadObject<TWatchdogTable> {
 public:
  using ChangeFn = std::function<void(const TTimeoutListItem& item, const TWatchdogCheck& check)>;

  TTimeoutListItems() : TThreadObject<TWatchdogTable>(&table_) {}

  // Appends under the write lock; false for a key that is listed already (item dropped).
  bool Add(std::unique_ptr<TTimeoutListItem> item);
  void Clear();
  size_t Count();
  // ResetTimers(start) on every item, under the write lock.
  void ResetItemTimers(bool start);
  // CheckIntervalFor the earliest running deadline of all items, under the read lock.
  uint32_t NextCheckInterval();

  // The full check, under the read lock: Check() on every item in list order, calling
  // on_change (under the lock; it must not lock the list for writing) for an item that went
  // into trouble or recovered, and the earliest running deadline. Records the moment before
  // which the next check can find nothing (see above). on_change's exceptions propagate; the
  // moment is then left cleared. Any thread; several at once.
  TWatchdogSweep CheckAll(const ChangeFn& on_change);

  // True when a check at tick now can find nothing: no item is reported as in trouble and
  // now lies before the moment recorded by the last full check. Lock-free; any thread.
  bool NothingDue(uint64_t now) const {
    return reported_.load(std::memory_order_acquire) == 0 &&
           now < quiet_until_.load(std::memory_order_acquire);
  }

  // Forgets the recorded moment: the next NothingDue answers false. Any thread.
  void CheckSoon() { quiet_until_.store(0, std::memory_order_release); }

 private:
  TWatchdogTable table_;
  // The smallest time-out that is not 0 over all items; 0 when every time-out is off.
  // Changed under the write lock only.
  uint32_t smallest_timeout_ = 0;
  // The tick before which a check can find nothing; 0: check at once.
  std::atomic<uint64_t> quiet_until_{0};
  // Items whose ProblemReported is set, counted by CheckAll from the transitions it sees.
  std::atomic<uint32_t> reported_{0};
};

}  // namespace fo
