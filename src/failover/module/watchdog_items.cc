/*
 * Keeps watchdog items, each with up to three timers (no data, bad data, constant data): Feed
 * starts or restarts them from incoming values, and Check tests them for expiry, reporting a
 * problem once when it appears and once when it clears. TWatchdogTable holds items under a
 * lowercased key and rejects duplicates. TTimeoutListItems wraps that table under a reader/writer
 * lock, tracking the smallest enabled timeout and how many items have a reported problem. CheckAll
 * sweeps every item, derives the next check interval from the earliest running deadline and, when
 * nothing expired, stores the earliest tick at which anything could expire.
 */
#include "failover/module/watchdog_items.h"

#include <algorithm>

#include "failover/platform.h"
#include "support/containers/lock_guards.h"

namespace fo {
namespace {

// Lowercased in place, so "Tag1" and "TAG1" get the same key and the second one is rejected as a
// duplicate by Add.
std::string LowerKey(std::string text) {
  fo_mb_lower(text.data(), text.size());
  return text;
}

// Empty and null values both count as bad data.
bool IsBad(const Variant& value) { return value.IsEmptyOrNull(); }

}  // namespace

// A timeout of 0 means disabled, so zeros are skipped: {0, 5000, 2000} gives 2000, and all zeros
// give 0.
uint32_t TWatchdogTimeouts::SmallestEnabled() const {
  uint32_t smallest = 0;
  for (uint32_t t : {no_data, bad_data, const_data}) {
    if (t != 0 && (smallest == 0 || t < smallest)) smallest = t;
  }
  return smallest;
}

// ---- one item ---------------------------------------------------------------------------

TTimeoutListItem::TTimeoutListItem(std::string item_name, TWatchdogTimeouts timeouts)
    : ItemName(std::move(item_name)),
      MatchKey(LowerKey(ItemName)),
      NoDataTimeout(timeouts.no_data),
      BadDataTimeout(timeouts.bad_data),
      ConstDataTimeout(timeouts.const_data) {}

// Only the no-data timer can be started here; problem_reported_ is left alone, so a later Check
// with nothing expired reports a recovery.
void TTimeoutListItem::ResetTimers(bool start) {
  std::lock_guard lock(mu_);
  if (start && NoDataTimeout != 0) {
    no_data_timer_.Start(NoDataTimeout);
  } else {
    no_data_timer_.Clear();
  }
  bad_data_timer_.Clear();
  const_data_timer_.Clear();
}

// Returns whether a stopped timer was started. A good value, or any value while bad-data checking
// is off, clears the bad-data timer and restarts the no-data timer. A bad value only starts the
// bad-data timer if it is stopped, and does not restart the no-data timer.
bool TTimeoutListItem::Feed(const Variant& value, bool may_start) {
  std::lock_guard lock(mu_);
  bool started = false;
  // Starts timer afresh; a stopped one only when may_start, noting that it started.
  auto start = [&started, may_start](TqorTimeout& timer, uint32_t timeout) {
    if (timer.IsEmpty()) {
      if (!may_start) return;
      started = true;
    }
    timer.Start(timeout);
  };
  if (!IsBad(value) || BadDataTimeout == 0) {
    if (ConstDataTimeout != 0) {
      // Variant equality is false for different type codes: a change, never a failure.
      if (no_previous_value_ || !(value == last_value_)) {
        const_data_timer_.Clear();
      } else if (const_data_timer_.IsEmpty()) {
        start(const_data_timer_, ConstDataTimeout);
      }
      last_value_ = value;
    } else {
      const_data_timer_.Clear();
    }
    bad_data_timer_.Clear();
    if (NoDataTimeout != 0) {
      start(no_data_timer_, NoDataTimeout);
    } else {
      no_data_timer_.Clear();
    }
  } else if (bad_data_timer_.IsEmpty()) {
    start(bad_data_timer_, BadDataTimeout);
  }
  no_previous_value_ = false;
  return started;
}

// A disabled timeout never expires, even if its timer is running.
bool TTimeoutListItem::Expired(uint32_t timeout, TqorTimeout& timer) const {
  return timeout != 0 && !timer.IsEmpty() && timer.IsExpired();
}

TWatchdogCheck TTimeoutListItem::Check() {
  std::lock_guard lock(mu_);
  TWatchdogCheck result;
  // Precedence is constant, then bad, then no data, so only one expiry is reported. Switching
  // between expiry kinds while still in trouble sets neither raised nor recovered.
  if (Expired(ConstDataTimeout, const_data_timer_)) {
    result.expiry = TWatchdogExpiry::kConstData;
  } else if (Expired(BadDataTimeout, bad_data_timer_)) {
    result.expiry = TWatchdogExpiry::kBadData;
  } else if (Expired(NoDataTimeout, no_data_timer_)) {
    result.expiry = TWatchdogExpiry::kNoData;
  }
  if (result.expiry != TWatchdogExpiry::kNone) {
    result.raised = !problem_reported_;
    problem_reported_ = true;
  } else {
    result.recovered = problem_reported_;
    problem_reported_ = false;
  }
  return result;
}

// Considers only enabled, running timers; returns false when there are none.
bool TTimeoutListItem::EarliestDeadline(TqorTimeout& out) const {
  std::lock_guard lock(mu_);
  bool found = false;
  const std::pair<uint32_t, const TqorTimeout*> timers[] = {
      {NoDataTimeout, &no_data_timer_},
      {BadDataTimeout, &bad_data_timer_},
      {ConstDataTimeout, &const_data_timer_}};
  for (const auto& [timeout, timer] : timers) {
    if (timeout == 0 || timer->IsEmpty()) continue;
    if (!found || CompareTimeouts(*timer, out) < 0) out = *timer;
    found = true;
  }
  return found;
}

bool TTimeoutListItem::ProblemReported() const {
  std::lock_guard lock(mu_);
  return problem_reported_;
}
bool TTimeoutListItem::NoPreviousValue() const {
  std::lock_guard lock(mu_);
  return no_previous_value_;
}
Variant TTimeoutListItem::LastValue() const {
  std::lock_guard lock(mu_);
  return last_value_;
}
bool TTimeoutListItem::NoDataRunning() const {
  std::lock_guard lock(mu_);
  return !no_data_timer_.IsEmpty();
}
bool TTimeoutListItem::BadDataRunning() const {
  std::lock_guard lock(mu_);
  return !bad_data_timer_.IsEmpty();
}
bool TTimeoutListItem::ConstDataRunning() const {
  std::lock_guard lock(mu_);
  return !const_data_timer_.IsEmpty();
}

// ---- the list -----------------------------------------------------------------------------

uint32_t CheckIntervalFor(bool any_running, uint64_t remaining_ms) {
  // With no timer running, the idle interval is used. An overdue deadline (0 remaining) gives the
  // minimum interval. Otherwise, 1500 ms remaining gives 1500, clamped to 32 bits.
  if (!any_running) return kIdleCheckIntervalMs;
  if (remaining_ms == 0) return kMinCheckIntervalMs;
  return static_cast<uint32_t>(std::min<uint64_t>(remaining_ms, UINT32_MAX));
}

TTimeoutListItem* TWatchdogTable::Find(std::string_view key) const {
  const auto it = index_.find(key);
  return it == index_.end() ? nullptr : it->second;
}

bool TWatchdogTable::Add(std::unique_ptr<TTimeoutListItem> item) {
  // A duplicate key returns false and the item is destroyed.
  if (index_.contains(item->MatchKey)) return false;
  // Reserving first means push_back cannot throw after the index already points at the item.
  items_.reserve(items_.size() + 1);
  index_.emplace(item->MatchKey, item.get());
  items_.push_back(std::move(item));
  return true;
}

void TWatchdogTable::Clear() {
  index_.clear();
  items_.clear();
}

bool TTimeoutListItems::Add(std::unique_ptr<TTimeoutListItem> item) {
  // Read before the lock, since the item is moved into the table below.
  const uint32_t smallest = TWatchdogTimeouts{item->NoDataTimeout, item->BadDataTimeout,
                                              item->ConstDataTimeout}
                                .SmallestEnabled();
  WriteGuard guard(*this);
  CheckSoon();
  if (!guard->Add(std::move(item))) return false;
  // Add only ever lowers smallest_timeout_; only Clear resets it to 0.
  if (smallest != 0 && (smallest_timeout_ == 0 || smallest < smallest_timeout_)) {
    smallest_timeout_ = smallest;
  }
  return true;
}

void TTimeoutListItems::Clear() {
  WriteGuard guard(*this);
  CheckSoon();
  guard->Clear();
  smallest_timeout_ = 0;
  // With the items gone, no problem remains counted as reported.
  reported_.store(0, std::memory_order_release);
}

size_t TTimeoutListItems::Count() {
  ReadGuard guard(*this);
  return guard->Count();
}

void TTimeoutListItems::ResetItemTimers(bool start) {
  // The write lock keeps Feed calls, which run under the read lock, out while every timer resets.
  WriteGuard guard(*this);
  CheckSoon();
  for (const auto& item : guard->Items()) item->ResetTimers(start);
}

namespace {

// Keeps the earlier of the running deadline found so far and the item's.
void TakeEarliest(const TTimeoutListItem& item, bool& any, TqorTimeout& earliest) {
  TqorTimeout t;
  if (!item.EarliestDeadline(t)) return;
  if (!any || CompareTimeouts(t, earliest) < 0) earliest = t;
  any = true;
}

}  // namespace

uint32_t TTimeoutListItems::NextCheckInterval() {
  TqorTimeout earliest;
  bool any = false;
  {
    ReadGuard guard(*this);
    for (const auto& item : guard->Items()) TakeEarliest(*item, any, earliest);
  }
  // The remaining time is read after the lock is released.
  return CheckIntervalFor(any, any ? earliest.Remaining() : 0);
}

TWatchdogSweep TTimeoutListItems::CheckAll(const ChangeFn& on_change) {
  TWatchdogSweep sweep;
  TqorTimeout earliest;
  bool any = false;
  // Several sweeps may run at once under the read lock, which is why reported_ is changed
  // atomically.
  ReadGuard guard(*this);
  // Read before any item, so that a timer started after its item was read is due at
  // started + T or later.
  const uint64_t started = GetTick64();
  CheckSoon();
  for (const auto& item : guard->Items()) {
    const TWatchdogCheck check = item->Check();
    if (check.raised) reported_.fetch_add(1, std::memory_order_acq_rel);
    if (check.recovered) reported_.fetch_sub(1, std::memory_order_acq_rel);
    if (check.expiry != TWatchdogExpiry::kNone) ++sweep.problems;
    if ((check.raised || check.recovered) && on_change) on_change(*item, check);
    TakeEarliest(*item, any, earliest);
  }
  sweep.next_interval = CheckIntervalFor(any, any ? earliest.Remaining() : 0);
  // The 32-bit test clock's ticks are not comparable with extended deadlines: never skip.
  if (sweep.problems == 0 && !Use32BitClock()) {
    // Example: with started 10000 and smallest timeout 2000, quiet is 12000; a running deadline at
    // 11500 lowers it to 11500. With no timeouts and no running timers, quiet is UINT64_MAX.
    uint64_t quiet = smallest_timeout_ != 0 ? started + smallest_timeout_ : UINT64_MAX;
    if (any && earliest.deadline < quiet) quiet = earliest.deadline;
    quiet_until_.store(quiet, std::memory_order_release);
  }
  return sweep;
}

}  // namespace fo
