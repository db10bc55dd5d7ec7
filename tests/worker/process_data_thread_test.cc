#include "support/worker/process_data_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "failover/platform.h"

namespace fo {
namespace {

using std::chrono::milliseconds;

// Polls cond every millisecond until it holds or `limit` passes; answers whether it held.
template <typename Cond>
bool WaitUntil(Cond cond, milliseconds limit = milliseconds(10000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// What the worker did, readable from the test thread.
struct Record {
  std::mutex lock;
  std::vector<int> processed;
  std::vector<uint32_t> threads;
  std::atomic<int> destroyed{0};
  std::atomic<int> started{0};
  std::atomic<int> stopped{0};

  std::vector<int> Processed() {
    std::lock_guard<std::mutex> hold(lock);
    return processed;
  }
  size_t ProcessedCount() {
    std::lock_guard<std::mutex> hold(lock);
    return processed.size();
  }
};

// A command: the handler records its id and runs its action, if any.
class Command : public TQueueItem {
 public:
  using Action = std::function<void(TProcessDataThread&)>;
  Command(int id, Record* record, Action action = nullptr, bool throws_on_destroy = false)
      : id_(id), record_(record), action_(std::move(action)), throws_(throws_on_destroy) {}
  ~Command() noexcept(false) override {
    ++record_->destroyed;
    if (throws_) throw std::runtime_error("destroying command");
  }
  int id() const { return id_; }
  void Run(TProcessDataThread& thread) {
    {
      std::lock_guard<std::mutex> hold(record_->lock);
      record_->processed.push_back(id_);
      record_->threads.push_back(fo_thread_id());
    }
    if (action_) action_(thread);
  }

 private:
  int id_;
  Record* record_;
  Action action_;
  bool throws_;
};

// A worker wired to a record: counts starts and stops and runs each Command.
std::unique_ptr<TProcessDataThread> MakeWorker(Record& record, bool serves_messages = false) {
  auto worker = std::make_unique<TProcessDataThread>(true, serves_messages);
  worker->OnStart = [&record](TProcessDataThread&) { ++record.started; };
  worker->OnStop = [&record](TProcessDataThread&) { ++record.stopped; };
  worker->OnProcessItem = [](TProcessDataThread& thread, std::unique_ptr<TQueueItem>& item) {
    EXPECT_EQ(thread.CurrentItem(), item.get());
    static_cast<Command&>(*item).Run(thread);
  };
  return worker;
}

void Push(TProcessDataThread& worker, int id, Record& record, Command::Action action = nullptr,
          bool throws_on_destroy = false) {
  worker.Queue().Push(
      std::make_unique<Command>(id, &record, std::move(action), throws_on_destroy));
}

TEST(ProcessDataThreadTest, StartsAtConstructionUnlessSuspended) {
  for (bool suspended : {true, false}) {
    SCOPED_TRACE(suspended ? "suspended" : "started");
    TProcessDataThread worker(suspended, false);
    EXPECT_EQ(worker.Suspended(), suspended);
    EXPECT_EQ(fo_signal_is_set(worker.StartedSignal()) == 1, !suspended);
    EXPECT_EQ(worker.Priority(), TThreadPriority::BelowNormal);
  }
}

// Items pushed before and after the start are handled in push order, in the worker thread,
// between one start and one stop, and each is destroyed after its handler.
TEST(ProcessDataThreadTest, ProcessesInPushOrderInWorkerThread) {
  Record record;
  auto worker = MakeWorker(record);
  for (int i = 0; i < 50; ++i) Push(*worker, i, record);
  worker->Resume();
  for (int i = 50; i < 100; ++i) Push(*worker, i, record);
  ASSERT_TRUE(WaitUntil([&] { return record.destroyed == 100; }));

  std::vector<int> expected(100);
  for (int i = 0; i < 100; ++i) expected[i] = i;
  EXPECT_EQ(record.Processed(), expected);
  const uint32_t worker_tid = worker->WorkerThreadId();
  EXPECT_NE(worker_tid, fo_thread_id());
  for (uint32_t tid : record.threads) ASSERT_EQ(tid, worker_tid);

  worker->RequestStop(true);
  worker->WaitFor();
  EXPECT_TRUE(worker->Finished());
  EXPECT_TRUE(worker->Terminated());
  EXPECT_EQ(record.started, 1);
  EXPECT_EQ(record.stopped, 1);
}

// A faulty handler or item costs that item only: the next item is still processed.
TEST(ProcessDataThreadTest, FaultInHandlerOrItemDoesNotStopWorker) {
  struct Case {
    const char* name;
    Command::Action action;
    bool throws_on_destroy;
  };
  const Case cases[] = {
      {"handler throws an exception",
       [](TProcessDataThread&) { throw std::runtime_error("handler failed"); }, false},
      {"handler throws a non-exception", [](TProcessDataThread&) { throw 42; }, false},
      {"item fails while destroyed", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record record;
    auto worker = MakeWorker(record);
    worker->Resume();
    Push(*worker, 1, record, c.action, c.throws_on_destroy);
    Push(*worker, 2, record);
    ASSERT_TRUE(WaitUntil([&] { return record.destroyed == 2; }));
    EXPECT_EQ(record.Processed(), (std::vector<int>{1, 2}));
    EXPECT_FALSE(worker->Finished());
    // The handler lock is free again after a failing handler.
    EXPECT_TRUE(worker->ProcessLock().try_lock());
    worker->ProcessLock().unlock();
  }
}

// A handler that moves the item out owns it: the worker neither destroys nor touches it.
TEST(ProcessDataThreadTest, HandlerThatTakesItemKeepsItAlive) {
  Record record;
  std::mutex kept_lock;
  std::unique_ptr<TQueueItem> kept;
  TProcessDataThread worker(true, false);
  worker.OnProcessItem = [&](TProcessDataThread&, std::unique_ptr<TQueueItem>& item) {
    auto& command = static_cast<Command&>(*item);
    command.Run(worker);
    if (command.id() == 1) {
      std::lock_guard<std::mutex> hold(kept_lock);
      kept = std::move(item);
    }
  };
  Push(worker, 1, record);
  Push(worker, 2, record);
  worker.Resume();
  ASSERT_TRUE(WaitUntil([&] { return record.ProcessedCount() == 2; }));
  worker.RequestStop(true);
  worker.WaitFor();

  EXPECT_EQ(record.destroyed, 1);  // item 2 only
  std::lock_guard<std::mutex> hold(kept_lock);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(static_cast<Command&>(*kept).id(), 1);
  kept.reset();
  EXPECT_EQ(record.destroyed, 2);
}

// Items still queued when the worker object is destroyed are destroyed without being
// processed, whether the worker never ran or was busy with an earlier item.
TEST(ProcessDataThreadTest, PendingItemsDestroyedNotProcessedAtDestruction) {
  struct Case {
    const char* name;
    bool start;
  };
  for (const Case& c : {Case{"never started", false}, Case{"busy with an item", true}}) {
    SCOPED_TRACE(c.name);
    Record record;
    auto worker = MakeWorker(record);
    std::atomic<bool> busy{false};
    if (c.start) {
      // The first item holds the worker until destruction has begun.
      Push(*worker, 0, record, [&busy](TProcessDataThread& thread) {
        busy = true;
        WaitUntil([&thread] { return thread.Terminated(); });
      });
      worker->Resume();
      ASSERT_TRUE(WaitUntil([&] { return busy.load(); }));
    }
    for (int i = 1; i <= 3; ++i) Push(*worker, i, record);
    worker.reset();

    EXPECT_EQ(record.Processed(), c.start ? std::vector<int>{0} : std::vector<int>{});
    EXPECT_EQ(record.destroyed, c.start ? 4 : 3);
    EXPECT_EQ(record.stopped, 1);
  }
}

// A stop request ends the loop: an idle worker wakes for it, and a worker that was never
// started is started by it and leaves before taking any queued item.
TEST(ProcessDataThreadTest, RequestStopEndsLoopAtOnce) {
  struct Case {
    const char* name;
    bool start_first;
  };
  for (const Case& c : {Case{"never started", false}, Case{"idle", true}}) {
    SCOPED_TRACE(c.name);
    Record record;
    auto worker = MakeWorker(record);
    if (c.start_first) {
      worker->Resume();
      ASSERT_TRUE(WaitUntil([&] { return record.started == 1; }));
    } else {
      Push(*worker, 0, record);
    }
    worker->RequestStop(true);
    EXPECT_FALSE(worker->Suspended());
    EXPECT_EQ(worker->Priority(), c.start_first ? TThreadPriority::BelowNormal
                                                : TThreadPriority::Normal);
    worker->WaitFor();

    EXPECT_TRUE(worker->Finished());
    EXPECT_EQ(record.started, 1);
    EXPECT_EQ(record.stopped, 1);
    EXPECT_TRUE(record.Processed().empty());
    EXPECT_EQ(worker->Queue().Count(), c.start_first ? 0u : 1u);
  }
}

// Two threads: the test pushes while the worker is taking the previous (last pending) item.
// Every item must be processed without any further push or message.
TEST(ProcessDataThreadTest, PushDuringLastPopIsNeverLost) {
  constexpr int kRounds = 20000;
  Record record;
  std::atomic<int> processed{0};
  TProcessDataThread worker(true, false);
  worker.OnProcessItem = [&](TProcessDataThread&, std::unique_ptr<TQueueItem>&) {
    ++processed;
  };
  worker.Resume();
  std::minstd_rand random(12345);
  std::atomic<int> sink{0};
  for (int round = 0; round < kRounds; ++round) {
    worker.Queue().Push(std::make_unique<Command>(2 * round, &record));
    const int spins = static_cast<int>(random() % 400);
    for (int i = 0; i < spins; ++i) sink.fetch_add(1, std::memory_order_relaxed);
    worker.Queue().Push(std::make_unique<Command>(2 * round + 1, &record));
    // Polled without sleeping, so that the rounds follow each other closely.
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(5000);
    while (processed != 2 * (round + 1) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_EQ(processed, 2 * (round + 1)) << "round " << round;
  }
}

// State shared with a window procedure that runs in the worker.
struct WindowProbe {
  std::atomic<fo_hwnd> hwnd{0};
  std::atomic<uint32_t> handled_in{0};
  std::atomic<int> handled{0};
};

constexpr uint32_t kProbeMessage = FO_WM_USER + 1;
constexpr uintptr_t kProbeTimer = 7;

fo_lresult ProbeProc(fo_hwnd hwnd, uint32_t message, fo_wparam wparam, fo_lparam lparam,
                     void* user) {
  auto* probe = static_cast<WindowProbe*>(user);
  const bool timer = message == FO_WM_TIMER && wparam == kProbeTimer;
  if (message != kProbeMessage && !timer) return fo_def_window_proc(hwnd, message, wparam, lparam);
  if (timer) fo_kill_timer(hwnd, kProbeTimer);
  probe->handled_in = fo_thread_id();
  ++probe->handled;
  return 42;
}

// A window created inside the worker by a queued command has its messages handled in the
// worker, whether they are posted, sent with a time-out, or timer ticks.
TEST(ProcessDataThreadTest, WindowCreatedByCommandIsServedInWorker) {
  struct Case {
    const char* name;
    std::function<void(fo_hwnd)> deliver;
  };
  const Case cases[] = {
      {"posted", [](fo_hwnd h) { EXPECT_EQ(fo_post_message(h, kProbeMessage, 0, 0), 1); }},
      {"sent",
       [](fo_hwnd h) {
         fo_lresult result = 0;
         EXPECT_EQ(fo_send_message_timeout(h, kProbeMessage, 0, 0, 10000, &result), 1);
         EXPECT_EQ(result, 42);
       }},
      {"timer", [](fo_hwnd h) { EXPECT_EQ(fo_set_timer(h, kProbeTimer, 1), 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record record;
    WindowProbe probe;
    auto worker = MakeWorker(record, true);
    worker->OnStop = [&probe](TProcessDataThread&) { fo_destroy_window(probe.hwnd); };
    Push(*worker, 0, record, [&probe](TProcessDataThread&) {
      probe.hwnd = fo_create_window("probe", ProbeProc, &probe);
    });
    worker->Resume();
    ASSERT_TRUE(WaitUntil([&] { return probe.hwnd != 0; }));

    c.deliver(probe.hwnd);
    ASSERT_TRUE(WaitUntil([&] { return probe.handled > 0; }));
    EXPECT_EQ(probe.handled_in, worker->WorkerThreadId());
    worker.reset();
  }
}

// The short interruptible pause: ends early for a set wake-up signal or an ended thread.
TEST(ProcessDataThreadTest, WaitForThreadOrWake) {
  struct Case {
    const char* name;
    std::function<void(TProcessDataThread&)> prepare;
    bool expected;
  };
  const Case cases[] = {
      {"idle worker times out", [](TProcessDataThread&) {}, false},
      {"wake signal set", [](TProcessDataThread& w) { w.SetWakeSignal(true); }, true},
      {"thread ended",
       [](TProcessDataThread& w) {
         w.RequestStop(true);
         w.WaitFor();
         w.SetWakeSignal(false);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TProcessDataThread worker(false, false);
    c.prepare(worker);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(worker.WaitForThreadOrWake(c.expected ? 10000 : 20), c.expected);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, milliseconds(5000));
  }
}

// The pump takes the calling thread's messages in batches: true when the queue ran dry (or a
// quit message was met and left for an outer loop), false when the limit was reached.
TEST(ProcessDataThreadTest, PumpMessagesHonoursLimit) {
  struct Case {
    const char* name;
    int posted;
    bool quit_after;
    int limit;
    bool expected;
    int left;
  };
  const Case cases[] = {
      {"nothing pending", 0, false, 20, true, 0},
      {"fewer than the limit", 5, false, 20, true, 0},
      {"limit reached", 5, false, 3, false, 2},
      {"exactly the limit", 5, false, 5, false, 0},
      {"no limit", 150, false, 0, true, 0},
      {"quit is left queued", 2, true, 20, true, 1},
  };
  TProcessDataThread worker(true, true);
  fo_queue_ensure();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < c.posted; ++i) {
      ASSERT_EQ(fo_post_thread_message(fo_thread_id(), FO_WM_USER, 0, 0), 1);
    }
    if (c.quit_after) fo_post_quit_message(0);
    EXPECT_EQ(worker.PumpMessages(c.limit), c.expected);
    int left = 0;
    fo_msg msg;
    while (fo_peek_message(&msg, 1)) ++left;
    EXPECT_EQ(left, c.left);
  }
}

}  // namespace
}  // namespace fo
