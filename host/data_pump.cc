/*
 * Moves blocks from a configuration's data sources through its plug-in instance to the export
 * sink. Start launches one producer thread per source and setup().threads consumer threads, which
 * meet at a BlockQueue of at most 64 blocks; a full queue stalls the producers, so a slow plug-in
 * slows the sources. Producers pace themselves in WaitUntilDue on wake_mutex_ and wake_, which
 * Stop and Poke signal. Stop also closes the queue, dropping waiting blocks, and joins every
 * thread. Consumers hand each outcome to ExportSink, whose atomic counters serve any thread.
 */
#include "data_pump.h"

#include <chrono>

#include "host_error.h"

namespace fo::host {

// ---- sink ---------------------------------------------------------------------------------

void ExportSink::Take(const std::string& config, const BlockOutcome& outcome) {
  // Each counter is updated on its own, so totals() read while Take runs elsewhere may mix counts
  // from different blocks.
  blocks_.fetch_add(1);
  rows_in_.fetch_add(outcome.rows_in);
  rows_out_.fetch_add(outcome.rows_out);
  if (outcome.result < 0) failures_.fetch_add(1);
  if (!print_rows_) return;
  for (const Row& row : outcome.output) {
    std::string text;
    // A row prints as name=value pairs joined by "; ", e.g. items A=1 and B=x give "A=1; B=x".
    for (const auto& [name, value] : row) text += (text.empty() ? "" : "; ") + name + "=" + value;
    printer_.Print(config, Level::kData, text.empty() ? "(empty row)" : text);
  }
}

ExportSink::Totals ExportSink::totals() const {
  return Totals{blocks_.load(), rows_in_.load(), rows_out_.load(), failures_.load()};
}

double ExportSink::Tick(uint64_t now_ms) {
  const int64_t rows = rows_out_.load();
  const uint64_t elapsed = now_ms - last_tick_ms_;
  // The first call, with last_tick_ms_ still 0, only sets the baseline and answers 0; after that,
  // 500 more rows over 2000 ms give 500 * 1000 / 2000 = 250 rows per second.
  const double rate =
      last_tick_ms_ == 0 || elapsed == 0
          ? 0.0
          : static_cast<double>(rows - last_rows_out_) * 1000.0 / static_cast<double>(elapsed);
  last_rows_out_ = rows;
  last_tick_ms_ = now_ms;
  return rate;
}

// ---- queue --------------------------------------------------------------------------------

bool BlockQueue::Push(Params block) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The producer waits here while capacity_ blocks are queued; Close releases it with false.
  changed_.wait(lock, [&] { return closed_ || blocks_.size() < capacity_; });
  if (closed_) return false;
  blocks_.push_back(std::move(block));
  changed_.notify_all();
  return true;
}

bool BlockQueue::Pop(Params& block) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return closed_ || !blocks_.empty(); });
  // Close clears the deque, so once closed, consumers stop at once instead of draining.
  if (blocks_.empty()) return false;
  block = std::move(blocks_.front());
  blocks_.pop_front();
  // Wakes producers waiting for room as well as other consumers.
  changed_.notify_all();
  return true;
}

void BlockQueue::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  blocks_.clear();  // blocks not yet passed on are dropped at shutdown
  changed_.notify_all();
}

// ---- pump ---------------------------------------------------------------------------------

DataPump::DataPump(ConfigInstance& instance, ExportSink& sink, std::vector<DataSource*> sources,
                   Notice notice)
    : instance_(instance), sink_(sink), sources_(std::move(sources)), notice_(std::move(notice)) {}

DataPump::~DataPump() { Stop(); }

void DataPump::Start() {
  for (DataSource* source : sources_) threads_.emplace_back([this, source] { Produce(source); });
  for (int i = 0; i < instance_.setup().threads; ++i) threads_.emplace_back([this] { Consume(); });
}

void DataPump::Stop() {
  {
    // Setting stop_ under wake_mutex_ means a producer cannot check stop_, miss the notify, and
    // then sleep its full wait.
    std::lock_guard<std::mutex> lock(wake_mutex_);
    stop_.store(true);
  }
  wake_.notify_all();
  // Releases producers blocked in Push and consumers blocked in Pop, so the joins below can
  // finish.
  queue_.Close();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void DataPump::Poke() {
  { std::lock_guard<std::mutex> lock(wake_mutex_); }
  wake_.notify_all();
}

// Waits until the source is due (and not paused). False when the pump stops.
bool DataPump::WaitUntilDue(DataSource* source, std::chrono::steady_clock::time_point& due) {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(wake_mutex_);
  for (;;) {
    if (stop_.load()) return false;
    const double rate = source->rate();
    // A negative rate is handled like a pause.
    if (source->paused() || rate < 0) {
      // The plug-in resumes a source from its own thread without a wake-up: look again soon.
      wake_.wait_for(lock, std::chrono::milliseconds(50));
      due = Clock::now();  // a resumed source starts at once
      continue;
    }
    // Rate 0 means no pacing: the producer makes blocks as fast as the queue takes them.
    if (rate == 0) return true;
    // The period is one block's share of a second, e.g. rate 4 gives 250 ms.
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    if (due == Clock::time_point{}) due = Clock::now();
    if (Clock::now() >= due) {
      due += period;
      // At rate 4, a producer more than 2.5 s behind starts again from now instead of making up
      // the missed blocks.
      if (due < Clock::now() - period * 10) due = Clock::now();  // no burst after a stall
      return true;
    }
    // Sleeps at most 200 ms, so a rate change made without Poke is still noticed.
    wake_.wait_until(lock, std::min(due, Clock::now() + std::chrono::milliseconds(200)));
  }
}

void DataPump::Produce(DataSource* source) {
  std::chrono::steady_clock::time_point due{};
  try {
    while (WaitUntilDue(source, due)) {
      Params block(true);
      // NextBlock gets stop_ so a read waiting for input can give up when the pump stops.
      if (!source->NextBlock(block, stop_)) {
        if (!stop_.load()) notice_(Level::kInfo, "data source " + source->name() + " has ended");
        return;
      }
      // Push answers false once the queue is closed, which ends this producer at Stop.
      if (!queue_.Push(std::move(block))) return;
    }
  } catch (const std::exception& e) {
    notice_(Level::kError, "data source " + source->name() + " failed: " + e.what());
  }
}

void DataPump::Consume() {
  Params block;
  while (queue_.Pop(block)) {
    // block keeps owning the list; Process only gets its raw pointer.
    BlockOutcome outcome = instance_.Process(block.get(), sink_.print_rows());
    sink_.Take(instance_.name(), outcome);
    // A failing data call is reported once, not for every block.
    const int32_t previous = last_result_.exchange(outcome.result);
    // With several data threads, exchange lets only the thread that sees the result change sign
    // report it.
    if (outcome.result < 0 && previous >= 0) {
      notice_(Level::kWarning, "ProcessData answered " + std::to_string(outcome.result));
    } else if (outcome.result >= 0 && previous < 0) {
      notice_(Level::kInfo, "ProcessData succeeds again");
    }
  }
}

}  // namespace fo::host
