#include "support/worker/process_data_thread.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "failover/platform.h"
#include "support/timing/message_pump.h"

namespace fo {
namespace {

int CreateSignal(const char* what) {
  const int signal = fo_signal_create();
  if (signal < 0) {
    throw std::runtime_error(std::string("Unable to create the ") + what + " signal: " +
                             std::strerror(fo_last_error()));
  }
  return signal;
}

// Serialises the construction of all workers of the process.
std::mutex& ConstructionLock() {
  static std::mutex lock;
  return lock;
}

// Batch sizes of the pump: after an item or a message, and after an idle poll.
constexpr int kPumpAfterWork = 20;
constexpr int kPumpAfterPoll = 100;
// The wait of a worker whose last pump hit its limit: a short poll instead of sleeping.
constexpr uint32_t kBusyPollMs = 1;

// Indexes of the worker's wait.
constexpr int kWakeIndex = 0;
constexpr int kQueueIndex = 1;
constexpr int kMessageIndex = 2;

}  // namespace

// ---------------------------------------------------------------------------------------------
// TQueuedCommonThread

TQueuedCommonThread::TQueuedCommonThread()
    : wake_signal_(CreateSignal("wake-up")) {
  try {
    finished_signal_ = CreateSignal("thread end");
  } catch (...) {
    fo_signal_close(wake_signal_);
    throw;
  }
}

TQueuedCommonThread::~TQueuedCommonThread() {
  // A descendant has normally ended the thread already. One that never started is not
  // started here: its thread body is gone with the descendant.
  if (!Suspended()) {
    Terminate();
    fo_signal_set(wake_signal_);
    WaitFor();
  }
  fo_signal_close(finished_signal_);
  fo_signal_close(wake_signal_);
}

void TQueuedCommonThread::Resume() {
  std::lock_guard<std::mutex> hold(thread_lock_);
  if (started_.load()) return;
  thread_ = std::thread(&TQueuedCommonThread::ThreadMain, this);
  started_.store(true);
}

void TQueuedCommonThread::ThreadMain() {
  worker_tid_.store(fo_thread_id());
  try {
    Execute();
  } catch (...) {
    // Nothing may leave a thread body; the worker simply ends.
  }
  finished_.store(true);
  fo_signal_set(finished_signal_);
}

void TQueuedCommonThread::WaitFor() {
  if (!started_.load()) return;
  if (fo_thread_id() == worker_tid_.load()) {
    throw std::logic_error("A worker thread cannot wait for its own end");
  }
  // Wait outside thread_lock_, so that Resume or RequestStop from other threads never block
  // behind a waiter.
  while (fo_wait_any(&finished_signal_, 1, FO_INFINITE, 0) != 0) {
  }
  std::lock_guard<std::mutex> hold(thread_lock_);
  if (thread_.joinable()) thread_.join();
}

bool TQueuedCommonThread::WaitForThreadOrWake(uint32_t ms) {
  const int signals[2] = {finished_signal_, wake_signal_};
  return fo_wait_any(signals, 2, ms, 0) >= 0;
}

void TQueuedCommonThread::SetWakeSignal(bool on) {
  if (on) {
    fo_signal_set(wake_signal_);
  } else {
    fo_signal_reset(wake_signal_);
  }
}

void TQueuedCommonThread::RequestStop(bool on) {
  stop_requested_.store(on);
  SetWakeSignal(on);
  if (!Suspended()) return;
  try {
    SetWakeSignal(on);
    SetPriority(TThreadPriority::Normal);
    Resume();
    fo_sleep(0);
  } catch (...) {
    // A thread that cannot be started has no loop to stop.
  }
}

void TQueuedCommonThread::ProcessItem(std::unique_ptr<TQueueItem>& /*item*/) {}

void TQueuedCommonThread::EndThread() {
  if (!Finished()) {
    Terminate();
    try {
      Resume();
    } catch (...) {
      // Never started and cannot be: there is nothing to wait for.
      return;
    }
    // The worker may be idle in an unlimited wait; the terminated mark alone would not reach it.
    fo_signal_set(wake_signal_);
  }
  WaitFor();
}

// ---------------------------------------------------------------------------------------------
// TProcessDataThread

TProcessDataThread::TProcessDataThread(bool create_suspended, bool serves_messages)
    : TProcessDataThread(std::unique_lock<std::mutex>(ConstructionLock()), create_suspended,
                         serves_messages) {}

TProcessDataThread::TProcessDataThread(std::unique_lock<std::mutex> /*construction*/,
                                       bool create_suspended, bool serves_messages)
    : serves_messages_(serves_messages), started_signal_(CreateSignal("thread start")) {
  SetPriority(TThreadPriority::BelowNormal);
  if (create_suspended) return;
  try {
    Resume();
  } catch (...) {
    fo_signal_close(started_signal_);
    throw;
  }
  while (fo_wait_any(&started_signal_, 1, FO_INFINITE, 0) != 0) {
  }
}

TProcessDataThread::~TProcessDataThread() {
  // Marked first, so that a running worker takes no further item; the pending ones are then
  // destroyed here without being processed.
  Terminate();
  queue_.Clear();
  EndThread();
  fo_signal_close(started_signal_);
}

void TProcessDataThread::Execute() {
  fo_signal_set(started_signal_);
  // The queue must exist before windows created by the first command can be posted to.
  if (serves_messages_) fo_queue_ensure();
  bool busy = false;
  try {
    DoStart();
    int signals[2];
    signals[kWakeIndex] = WakeSignal();
    signals[kQueueIndex] = queue_.Signal();
    while (!StopSeen()) {
      const int woken = fo_wait_any(signals, 2, busy ? kBusyPollMs : FO_INFINITE,
                                    serves_messages_ ? 1 : 0);
      if (woken == FO_WAIT_FAILED) {
        throw std::runtime_error(std::string("Worker wait failed: ") +
                                 std::strerror(fo_last_error()));
      }
      if (woken == FO_WAIT_TIMEOUT) {
        if (serves_messages_) busy = !PumpMessages(kPumpAfterPoll);
        continue;
      }
      if (woken == kWakeIndex) continue;  // the stop conditions are tested at the top
      if (woken == kMessageIndex) {
        try {
          busy = !PumpMessages(kPumpAfterWork);
        } catch (...) {
          // A failing window procedure must not end the worker.
        }
      }
      // kQueueIndex, or after the messages: look at the queue.
      DrainQueue(busy);
    }
  } catch (...) {
    // Ends the loop; the worker still stops in order below.
  }
  DoStop();
  Terminate();
}

void TProcessDataThread::DrainQueue(bool& busy) {
  while (!StopSeen()) {
    current_item_ = queue_.Pop();
    if (!current_item_) break;
    if (OnProcessItem) {
      std::lock_guard<std::recursive_mutex> hold(ProcessLock());
      try {
        ProcessItem(current_item_);
      } catch (...) {
        // A failing handler costs its item only.
      }
    }
    // Null when the handler took the item over.
    DestroyQueueItem(current_item_);
    if (StopSeen()) break;
    if (serves_messages_) busy = !PumpMessages(kPumpAfterWork);
    fo_sleep(0);
  }
}

bool TProcessDataThread::PumpMessages(int limit) {
  // A thread of higher priority would pause briefly every few messages to let others run;
  // workers here never rise above Normal (see TThreadPriority), so no pause is made.
  fo_msg msg;
  for (int taken = 0;;) {
    if (!ProcessOneMessage(msg)) return true;
    ++taken;
    if (limit >= 1 && taken >= limit) return false;
  }
}

void TProcessDataThread::DoStart() {
  if (OnStart) OnStart(*this);
}

void TProcessDataThread::DoStop() {
  try {
    if (OnStop) OnStop(*this);
  } catch (...) {
    // The worker ends regardless.
  }
}

void TProcessDataThread::ProcessItem(std::unique_ptr<TQueueItem>& item) {
  if (OnProcessItem) OnProcessItem(*this, item);
}

}  // namespace fo
