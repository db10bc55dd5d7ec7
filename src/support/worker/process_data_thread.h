// A worker thread that drains a command queue one item at a time and, when asked, also serves
// its own platform message queue, so that windows, timers and descriptors created inside it
// get their notifications in it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "support/worker/thread_safe_queue.h"

namespace fo {

// Scheduling class of a worker. Recorded only: a thread of an ordinary Linux process may lower
// its priority but never raise it again, and the worker must be able to go back to Normal, so
// neither value changes the real scheduling. No class above Normal exists here, which is why
// the pump never pauses for a higher-priority thread.
enum class TThreadPriority { BelowNormal, Normal };

// The thread part of the worker: a std::thread that is created "suspended" (not started until
// Resume), a terminated flag the thread body polls, a stop request with its wake-up signal,
// and the lock held around every handler call.
//
// Descendants supply Execute. A descendant that overrides any virtual operation must end the
// thread in its own destructor (EndThread, or RequestStop(true) and WaitFor): the worker calls
// those operations, and they must not run while the descendant is being torn down.
class TQueuedCommonThread {
 public:
  TQueuedCommonThread(const TQueuedCommonThread&) = delete;
  TQueuedCommonThread& operator=(const TQueuedCommonThread&) = delete;
  // Ends a started thread (terminated mark, wake-up, wait for its end), then closes the
  // signals. Descendants end it earlier (see EndThread). Must not run in the worker thread.
  virtual ~TQueuedCommonThread();

  // Starts the thread if it has not been started yet; does nothing otherwise. Throws
  // std::system_error when the thread cannot be created. Any thread.
  void Resume();
  void Start() { Resume(); }
  // Marks the thread terminated; the thread body checks the mark at the top of its loop and
  // between items. It does not wake a waiting worker by itself. Any thread.
  void Terminate() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(); }
  // Whether the thread was never started.
  bool Suspended() const { return !started_.load(); }
  // Whether the thread body has returned.
  bool Finished() const { return finished_.load(); }

  // Waits without limit until the thread body has returned, then joins the thread. Returns at
  // once for a thread that was never started. Any thread except the worker itself (throws
  // std::logic_error there).
  void WaitFor();

  // Waits at most ms milliseconds until the thread has ended or the wake-up signal is set.
  // Answers true for either, false on time-out. Never pumps messages. Any thread.
  bool WaitForThreadOrWake(uint32_t ms);

  // Sets the wake-up signal when on is true, clears it otherwise. While it is set the worker's
  // wait returns at once, so a worker that is not also asked to stop keeps polling until the
  // signal is cleared. Any thread.
  virtual void SetWakeSignal(bool on);

  // Records the stop request and sets or clears the wake-up signal to match. A thread that was
  // never started is started (with Normal priority) so that its loop can see the request;
  // failures of that step are ignored. Note that this also starts it for on == false. Any
  // thread.
  virtual void RequestStop(bool on);
  bool StopRequested() const { return stop_requested_.load(); }

  // The wake-up signal handle, for waits. Valid while the object lives.
  int WakeSignal() const { return wake_signal_; }

  // Held by the worker during each handler call. Other threads may take it to keep handlers
  // out for a while; the worker may take it again inside a handler.
  std::recursive_mutex& ProcessLock() { return process_lock_; }

  // The recorded scheduling class (see TThreadPriority). Any thread.
  TThreadPriority Priority() const { return priority_.load(); }
  void SetPriority(TThreadPriority priority) { priority_.store(priority); }

  // The kernel thread id of the worker (fo_thread_id in it), 0 before it runs.
  uint32_t WorkerThreadId() const { return worker_tid_.load(); }

 protected:
  // A suspended thread with Normal priority and both flags false. Throws std::runtime_error
  // when a signal cannot be created.
  TQueuedCommonThread();

  // The thread body. Runs in the worker thread; an exception that escapes it is swallowed.
  virtual void Execute() = 0;
  // Called by the thread body when it begins, when it ends, and for each item. The defaults
  // do nothing.
  virtual void DoStart() {}
  virtual void DoStop() {}
  virtual void ProcessItem(std::unique_ptr<TQueueItem>& item);

  // Ends the thread for destruction: if it has not finished, marks it terminated, starts it
  // if it was never started, sets the wake-up signal and waits for its end. Idempotent. Any
  // thread except the worker.
  void EndThread();

 private:
  void ThreadMain();

  std::atomic<bool> terminated_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  std::atomic<TThreadPriority> priority_{TThreadPriority::Normal};
  std::atomic<uint32_t> worker_tid_{0};
  int wake_signal_ = -1;
  int finished_signal_ = -1;  // set when the thread body has returned
  std::recursive_mutex process_lock_;
  std::mutex thread_lock_;  // guards starting and joining thread_
  std::thread thread_;
};

// The worker: drains its TThreadSafeQueue in push order, hands each item to OnProcessItem
// under ProcessLock and then destroys it, and (with ServesMessages) pumps its thread's
// platform messages between items and while idle.
//
// Usage: construct suspended, set the callbacks, push the first commands, Resume. Producers
// push on Queue() from any thread. RequestStop(true) ends the loop; destruction destroys the
// items still queued without processing them and ends the thread.
class TProcessDataThread : public TQueuedCommonThread {
 public:
  using ThreadCallback = std::function<void(TProcessDataThread& thread)>;
  // item is the worker's reference to the current item. A handler that takes it over (moves
  // it out, leaving null) owns it from then on; otherwise the worker destroys it afterwards.
  using ItemCallback =
      std::function<void(TProcessDataThread& thread, std::unique_ptr<TQueueItem>& item)>;

  // Creates the queue and the signals under a lock that serialises the construction of all
  // workers of the process, and leaves the priority BelowNormal. Unless create_suspended, the
  // thread is started and the constructor returns once it runs; callbacks cannot be set
  // before it starts then, and a descendant must always construct suspended. Throws
  // std::runtime_error (a signal) or std::system_error (the thread) on failure.
  TProcessDataThread(bool create_suspended, bool serves_messages);
  // Destroys the queued items without processing them, then ends the thread (see
  // TQueuedCommonThread::EndThread). Must not be called from the worker thread.
  ~TProcessDataThread() override;

  // The command queue. Any thread may push.
  TThreadSafeQueue& Queue() { return queue_; }

  // Whether the worker also serves its platform message queue; fixed at construction.
  bool ServesMessages() const { return serves_messages_; }

  // Set by the worker as soon as it runs. Handle valid while the object lives.
  int StartedSignal() const { return started_signal_; }

  // The item being processed; null outside a handler call. Worker thread only.
  TQueueItem* CurrentItem() const { return current_item_.get(); }

  // Handles the calling thread's pending platform messages with ProcessOneMessage. Stops when
  // none is left, or at a quit message (posted again for an outer loop): answers true. Stops
  // after limit messages (limit < 1: no limit): answers false. Meant for the worker thread.
  bool PumpMessages(int limit);

  // Callbacks; each may be empty. Set them before the thread starts: they are not guarded.
  // OnStart runs first in the worker; an exception from it ends the loop. OnStop runs last;
  // its exceptions are swallowed. OnProcessItem runs for each item under ProcessLock; its
  // exceptions are swallowed. ProcessItem is called only while OnProcessItem is set.
  ThreadCallback OnStart;
  ThreadCallback OnStop;
  ItemCallback OnProcessItem;

 protected:
  void Execute() override;
  void DoStart() override;
  void DoStop() override;
  void ProcessItem(std::unique_ptr<TQueueItem>& item) override;

 private:
  // The public constructor delegates here while it holds the process-wide construction lock.
  TProcessDataThread(std::unique_lock<std::mutex> construction, bool create_suspended,
                     bool serves_messages);

  // One round of taking items off the queue; updates busy after each item.
  void DrainQueue(bool& busy);
  bool StopSeen() const { return Terminated() || StopRequested(); }

  const bool serves_messages_;
  TThreadSafeQueue queue_;
  int started_signal_ = -1;
  std::unique_ptr<TQueueItem> current_item_;
};

}  // namespace fo
