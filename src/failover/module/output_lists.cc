/*
 * Keeps one params list per thread id in a map under a mutex: ForThisThread creates or empties the
 * caller's list, Current looks it up, Acknowledge removes it and DestroyAll removes them all.
 */
#include "failover/module/output_lists.h"

#include "failover/platform.h"

namespace fo {

fo_params_list* TOutputLists::ForThisThread() {
  const uint32_t thread = fo_thread_id();
  std::lock_guard lock(mu_);
  ParamsListPtr& list = lists_[thread];
  if (list == nullptr) {
    list = MakeParamsList(true);
  } else {
    TqorParamsList(list.get()).Clear();
  }
  return list.get();
}

fo_params_list* TOutputLists::Current() {
  std::lock_guard lock(mu_);
  const auto it = lists_.find(fo_thread_id());
  return it == lists_.end() ? nullptr : it->second.get();
}

void TOutputLists::Acknowledge() {
  // Declared before the lock, so the list is destroyed after the lock is released.
  ParamsListPtr gone;  // destroyed outside the lock
  std::lock_guard lock(mu_);
  const auto it = lists_.find(fo_thread_id());
  if (it == lists_.end()) return;
  gone = std::move(it->second);
  lists_.erase(it);
}

void TOutputLists::DestroyAll() {
  // The swapped-out map is destroyed after the lock is released.
  std::unordered_map<uint32_t, ParamsListPtr> gone;
  std::lock_guard lock(mu_);
  gone.swap(lists_);
}

size_t TOutputLists::Count() {
  std::lock_guard lock(mu_);
  return lists_.size();
}

}  // namespace fo
