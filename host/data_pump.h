// Moving blocks from a configuration's data sources through the plug-in to the export sink.
#ifndef FAILOVER_HOST_DATA_PUMP_H
#define FAILOVER_HOST_DATA_PUMP_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config_instance.h"
#include "data_source.h"
#include "log_printer.h"

namespace fo::host {

// Where the plug-in's output goes: counts rows in and out, and prints the rows when asked.
// Any thread.
class ExportSink {
 public:
  ExportSink(LogPrinter& printer, bool print_rows) : printer_(printer), print_rows_(print_rows) {}

  bool print_rows() const { return print_rows_; }
  void Take(const std::string& config, const BlockOutcome& outcome);

  struct Totals {
    int64_t blocks = 0, rows_in = 0, rows_out = 0, failures = 0;
  };
  Totals totals() const;

  // Rows passed on per second since the previous call (main thread, once a second).
  double Tick(uint64_t now_ms);

 private:
  LogPrinter& printer_;
  bool print_rows_;
  std::atomic<int64_t> blocks_{0}, rows_in_{0}, rows_out_{0}, failures_{0};
  int64_t last_rows_out_ = 0;
  uint64_t last_tick_ms_ = 0;
};

// A bounded queue of blocks between producers and data threads. Any thread.
class BlockQueue {
 public:
  explicit BlockQueue(size_t capacity) : capacity_(capacity) {}
  // Waits while the queue is full; false (block dropped) once closed.
  bool Push(Params block);
  // Waits for a block; false once closed and empty.
  bool Pop(Params& block);
  void Close();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Params> blocks_;
  size_t capacity_;
  bool closed_ = false;
};

// The threads of one configuration: one producer per data source, paced at the source's rate
// and idle while it is paused, and `threads` data threads calling ProcessData. Start and Stop
// are called by the main thread; Stop joins every thread (a file source waiting for input
// notices within 100 ms). Host notices (a source ended or failed, a data call failed) go to
// notice, from the pump's threads.
class DataPump {
 public:
  using Notice = std::function<void(Level level, const std::string& text)>;

  DataPump(ConfigInstance& instance, ExportSink& sink, std::vector<DataSource*> sources,
           Notice notice);
  ~DataPump();
  DataPump(const DataPump&) = delete;
  DataPump& operator=(const DataPump&) = delete;

  void Start();
  void Stop();

  // Wakes the producers after a source was resumed or its rate changed. Any thread.
  void Poke();

 private:
  void Produce(DataSource* source);
  void Consume();
  bool WaitUntilDue(DataSource* source, std::chrono::steady_clock::time_point& due);

  ConfigInstance& instance_;
  ExportSink& sink_;
  std::vector<DataSource*> sources_;
  Notice notice_;
  BlockQueue queue_{64};
  std::atomic<bool> stop_{false};
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  std::vector<std::thread> threads_;
  std::atomic<int32_t> last_result_{0};
};

}  // namespace fo::host

#endif  // FAILOVER_HOST_DATA_PUMP_H
