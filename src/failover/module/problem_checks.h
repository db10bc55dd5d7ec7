// The module's problem state (items, log and SQL problems, the reported combined flag and the
// recovery timing) and the plan of what an activation notice changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "support/timing/timeout.h"

namespace fo {

// The hint of an activation notice that asks for a restart of the problem detection.
inline constexpr intptr_t kHintSelfRecovery = 2;
// LastActivationState before the first notice.
inline constexpr uint8_t kNoActivationState = 255;

// What one report found, handed to the module's action while the state's lock is held.
struct TProblemReport {
  bool problem = false;               // the combined flag
  bool publish = false;               // forced, or the flag differs from the one last reported
  bool reset_failover_count = false;  // a full recovery period passed without a problem
};

// The problem flags and their report. The flags are atomics, so status queries read them
// from any thread; Report and Reset run under one lock for their whole length, so that the
// comparison and update of the reported flag and the recovery timer stay consistent whichever
// threads meet (the check in data threads and the timer thread, the log watch in the command
// thread). Any thread.
class TProblemState {
 public:
  std::atomic<bool> ItemsProblem{false};
  std::atomic<bool> LogProblem{false};
  std::atomic<bool> SqlProblem{false};
  std::atomic<uint32_t> SqlErrorCount{0};

  bool Combined() const { return ItemsProblem || LogProblem || SqlProblem; }

  // The recovery period in ms (0: no recovery timing). Set while settings are applied.
  void SetRecoveryPeriod(uint32_t period_ms);
  uint32_t RecoveryPeriod() const;
  // Starts the recovery timer with the period when that is not 0, stops it otherwise.
  void RestartRecovery();
  bool RecoveryRunning() const;

  // The report: with the combined flag P, stops the recovery timer while P is set, or, when
  // it runs out without a problem, stops it and asks for the failover count's reset; when
  // forced or P differs from reported, stores P in reported and starts the recovery timer
  // for a cleared P. Then calls act with the findings, still under the lock (act may raise
  // events and call the notification server; it must not report again).
  void Report(bool force, std::atomic<bool>& reported,
              const std::function<void(const TProblemReport&)>& act);

  // Clears the three problems and the SQL error count and restarts the recovery timing.
  // The reported flag stays, so the next report publishes the change.
  void Reset();

  // True when Report(false, reported, ...) at tick now would find nothing to do: the combined
  // flag equals reported, and the recovery timer is stopped, or runs without a problem and
  // has not run out. Lock-free, so that a data thread that finds nothing new does not take
  // the lock (a thread preempted while holding it would hold up the check timer's report).
  // A flag that changes meanwhile is reported by whoever changes it. Any thread.
  bool Quiet(bool reported, uint64_t now) const;

 private:
  void StartRecoveryTimer();
  void StopRecoveryTimer();

  mutable std::recursive_mutex mu_;
  uint32_t recovery_period_ = 0;
  TqorTimeout recovery_timer_;
  // The recovery timer's deadline for Quiet; 0 while it is stopped. Written under mu_.
  std::atomic<uint64_t> recovery_due_{0};
};

// What HandleActivation does for one notice.
struct TActivationPlan {
  bool inactive = false;          // the module's new state
  bool write_state_line = false;  // the state differs from the previous notice's
  bool stop_and_reset = false;    // all item timers stopped and problems reset
  bool restart_no_data = false;   // the no-data timers start afresh
  bool switch_sources = false;    // pause or resume the host's data sources
};

// The plan for a notice (state 1 active, anything else inactive; hint 0 or 2) given the state
// of the previous notice, whether the module is inactive now and its mode. Sources are
// switched only in Cold mode; whether the host can do it is the caller's test. Pure.
TActivationPlan PlanActivation(uint8_t previous_state, bool was_inactive, uint8_t state,
                               intptr_t hint, bool cold_mode);

}  // namespace fo
