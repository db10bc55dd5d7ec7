/*
 * Holds the recovery period and timer under a recursive mutex and turns the combined problem flag
 * into a report of whether to publish and whether to reset the failover count. Quiet reads a
 * mirrored deadline without the lock so data threads can skip Report when nothing has changed.
 * PlanActivation maps one activation notice to the steps to take.
 */
#include "failover/module/problem_checks.h"

namespace fo {

void TProblemState::SetRecoveryPeriod(uint32_t period_ms) {
  std::lock_guard lock(mu_);
  recovery_period_ = period_ms;
}

uint32_t TProblemState::RecoveryPeriod() const {
  std::lock_guard lock(mu_);
  return recovery_period_;
}

// Callers hold mu_.
void TProblemState::StartRecoveryTimer() {
  recovery_timer_.Start(recovery_period_);
  // The 32-bit test clock's ticks are not comparable with the extended deadline: never quiet.
  recovery_due_.store(Use32BitClock() ? 1 : recovery_timer_.deadline, std::memory_order_release);
}

void TProblemState::StopRecoveryTimer() {
  recovery_timer_.Clear();
  recovery_due_.store(0, std::memory_order_release);
}

void TProblemState::RestartRecovery() {
  std::lock_guard lock(mu_);
  if (recovery_period_ != 0) {
    StartRecoveryTimer();
  } else {
    StopRecoveryTimer();
  }
}

bool TProblemState::RecoveryRunning() const {
  std::lock_guard lock(mu_);
  return !recovery_timer_.IsEmpty();
}

// Report runs act under the lock, so the published flag and the timer state cannot diverge between
// threads.
void TProblemState::Report(bool force, std::atomic<bool>& reported,
                           const std::function<void(const TProblemReport&)>& act) {
  std::lock_guard lock(mu_);
  TProblemReport report;
  report.problem = Combined();
  if (recovery_period_ != 0) {
    if (report.problem) {
      StopRecoveryTimer();
    } else if (!recovery_timer_.IsEmpty() && recovery_timer_.IsExpired()) {
      StopRecoveryTimer();
      report.reset_failover_count = true;
    }
  }
  if (force || report.problem != reported.load()) {
    report.publish = true;
    reported = report.problem;
    // Publishing a cleared flag starts a fresh recovery period.
    if (!report.problem && recovery_period_ != 0) StartRecoveryTimer();
  }
  if (act) act(report);
}

void TProblemState::Reset() {
  std::lock_guard lock(mu_);
  ItemsProblem = false;
  LogProblem = false;
  SqlProblem = false;
  SqlErrorCount = 0;
  // RestartRecovery locks mu_ again, which the recursive mutex permits.
  RestartRecovery();
}

bool TProblemState::Quiet(bool reported, uint64_t now) const {
  const bool problem = Combined();
  if (problem != reported) return false;
  const uint64_t due = recovery_due_.load(std::memory_order_acquire);
  // A stopped timer is quiet whatever the flag. With no problem and a deadline of 5000, tick 4000
  // is quiet, but tick 6000 is not, so the expiry gets reported.
  return due == 0 || (!problem && now < due);
}

TActivationPlan PlanActivation(uint8_t previous_state, bool was_inactive, uint8_t state,
                               intptr_t hint, bool cold_mode) {
  TActivationPlan plan;
  plan.inactive = state != 1;
  plan.write_state_line = state != previous_state;
  const bool changed = plan.inactive != was_inactive;
  // An unchanged state with hint 0 yields only the state and line flags.
  if (!changed && hint <= 0) return plan;
  plan.stop_and_reset = hint == kHintSelfRecovery && cold_mode;
  // First notice (previous 255), was inactive, state 1, hint 0, cold: the state line is written,
  // the no-data timers restart, sources switch, and there is no reset.
  plan.restart_no_data = !plan.inactive;
  plan.switch_sources = cold_mode;
  return plan;
}

}  // namespace fo
