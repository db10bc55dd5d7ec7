// Data-path benchmark: blocks of rows through the ProcessData export of libfailover.so, loaded
// with dlopen as a host loads it, against a plain copy of the same rows into a list made by
// the same list code (the SDK). Both sides run in the same process, one right after the other,
// so the ratio holds when the machine's speed drifts.
//
// Each benchmark reports items per second of ProcessData, the plain copy's items per second
// (copy_items_per_second), the ratio of their wall times per block (vs_copy: 1.0 costs as
// much as the plain copy) and of the calling thread's CPU times (vs_copy_cpu, which a loaded
// machine disturbs less), and the time per item (ns_per_item wall, cpu_ns_per_item). Arguments: items per row, watchdog items configured, OPC rows (0/1),
// filtering (0/1), active (0/1). A block holds kRowsPerBlock rows.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "failover/platform.h"
#include "failover/plugin.h"
#include "failover/sdk.h"

namespace fo::bench {
namespace {

constexpr int kRowsPerBlock = 10;
constexpr uint32_t kTaskMessage = FO_WM_USER + 0x51;

struct ListDeleter {
  void operator()(fo_params_list* list) const { fo_sdk_list_destroy(list); }
};
using List = std::unique_ptr<fo_params_list, ListDeleter>;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "data_path_bench: %s\n", what.c_str());
  std::exit(2);
}

template <typename F>
void Bind(void* library, const char* name, F& target) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) Fail(std::string("entry point ") + name + " missing");
  std::memcpy(&target, &symbol, sizeof symbol);
}

// A thread with a message queue that runs tasks and dispatches everything else: it owns the
// host window the plug-in posts its notices to, and loads the instances, so their hidden
// windows and check timers are served here while the benchmark threads send data.
class PumpThread {
 public:
  PumpThread() {
    std::promise<void> started;
    thread_ = std::thread([this, &started] {
      fo_queue_ensure();
      thread_id_ = fo_thread_id();
      window_ = fo_create_window("BenchHostWindow", &PumpThread::HostWindowProc, nullptr);
      started.set_value();
      fo_msg msg{};
      while (fo_get_message(&msg)) {
        if (msg.hwnd == 0 && msg.message == kTaskMessage) {
          auto* task = reinterpret_cast<std::packaged_task<void()>*>(msg.lparam);
          (*task)();
          continue;
        }
        fo_dispatch_message(&msg);
      }
      fo_destroy_window(window_);
    });
    started.get_future().get();
  }
  ~PumpThread() {
    fo_post_thread_message(thread_id_, FO_WM_QUIT, 0, 0);
    thread_.join();
  }
  void Run(const std::function<void()>& body) {
    std::packaged_task<void()> task(body);
    auto done = task.get_future();
    fo_post_thread_message(thread_id_, kTaskMessage, 0, reinterpret_cast<fo_lparam>(&task));
    done.get();
  }
  fo_hwnd window() const { return window_; }

 private:
  // The host window takes the plug-in's notices (log and events waiting) and drops them.
  static fo_lresult HostWindowProc(fo_hwnd, uint32_t, fo_wparam, fo_lparam, void*) { return 1; }

  std::thread thread_;
  uint32_t thread_id_ = 0;
  fo_hwnd window_ = 0;
};

// The library and its exports, loaded once for the process.
class Library {
 public:
  Library() {
    const char* path = std::getenv("FAILOVER_PLUGIN");
    if (path == nullptr || *path == 0) path = FO_PLUGIN_PATH;
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) Fail(std::string("dlopen: ") + dlerror());
    Bind(handle_, "ExecutePluginCommand", execute_);
    Bind(handle_, "ProcessData", process_);
    Bind(handle_, "GetData", get_data_);
    Bind(handle_, "GetLogEx", get_log_);
  }

  PumpThread& pump() { return pump_; }

  int32_t Command(uint32_t handle, const char* command,
                  const std::function<void(fo_params_list*)>& fill = {}) {
    List list(fo_sdk_list_create(0));
    fo_sdk_list_add_text(list.get(), "COMMAND", command);
    fo_sdk_list_add_int64(list.get(), "MessagesProcessorHandle", pump_.window());
    if (fill) fill(list.get());
    fo_call_record record;
    fo_sdk_record_init(&record, handle, list.get());
    return execute_(&record);
  }

  // One block as the reference host sends it: ProcessData, then the acknowledgement of an
  // output list that is not the input. Answers the number of items passed on.
  int32_t Process(uint32_t handle, fo_params_list* block) {
    thread_local List params(fo_sdk_list_create(0));
    fo_call_record record;
    fo_sdk_record_init(&record, handle, params.get());
    record.Flags = FO_FLAG_KEEP_EMPTY_INPUT;
    fo_sdk_desc_set_list(&record.Input, block);
    if (process_(&record) < 0) Fail("ProcessData failed");
    const fo_params_list* out = fo_sdk_desc_list(&record.Output);
    const int32_t passed = fo_sdk_list_count(out);
    if (out != nullptr && out != block) {
      fo_call_record ack;
      fo_sdk_record_init(&ack, handle, params.get());
      ack.Flags = FO_FLAG_KEEP_EMPTY_INPUT;
      fo_sdk_desc_set_ack(&ack.Input);
      get_data_(&ack);
    }
    return passed;
  }

  // Empties the instance's log buffer (its lines are not looked at).
  void DrainLog(uint32_t handle) {
    std::vector<char> buffer(1 << 16);
    List params(fo_sdk_list_create(0));
    fo_call_record record;
    fo_sdk_record_init(&record, handle, params.get());
    fo_sdk_desc_set_buffer(&record.Input, buffer.data(), static_cast<int32_t>(buffer.size()));
    get_log_(&record);
  }

 private:
  void* handle_ = nullptr;
  fo_ExecutePluginCommand_fn execute_ = nullptr;
  fo_ProcessData_fn process_ = nullptr;
  fo_GetData_fn get_data_ = nullptr;
  fo_GetLogEx_fn get_log_ = nullptr;
  PumpThread pump_;
};

Library& Lib() {
  static Library* library = new Library();  // never unloaded: instances live to the end
  return *library;
}

// One configuration of the module.
struct Setup {
  int watchdog = 2;
  bool opc = false;
  bool filter = true;
  bool active = true;
  auto Key() const { return std::make_tuple(watchdog, opc, filter, active); }
};

std::string WatchdogName(int i) { return "WD" + std::to_string(i); }

// A list setting as the INI file stores it: one line per entry, each ended by CR LF encoded.
std::string StoredLines(int count) {
  std::string text;
  text.reserve(static_cast<size_t>(count) * 12);
  for (int i = 0; i < count; ++i) text += WatchdogName(i) + "%0D%0A";
  return text;
}

// A loaded instance per configuration, loaded on first use (temporary load: no peer link).
// A primary is active; a secondary starts inactive and stays so without a peer link.
uint32_t Instance(const Setup& setup) {
  static std::mutex mu;
  static std::map<std::tuple<int, bool, bool, bool>, uint32_t> loaded;
  static uint32_t next_handle = 500;
  std::lock_guard lock(mu);
  if (const auto it = loaded.find(setup.Key()); it != loaded.end()) return it->second;
  const uint32_t handle = next_handle++;
  const auto ini = std::filesystem::temp_directory_path() /
                   ("fo_data_path_bench_" + std::to_string(getpid()) + "_" +
                    std::to_string(handle) + ".ini");
  {
    std::ofstream out(ini, std::ios::binary | std::ios::trunc);
    out << "[Common]\r\nIP port=0\r\nMode=1\r\nRole=" << (setup.active ? 0 : 1) << "\r\n"
        << "[Items]\r\nEnabled=True\r\nFilter=" << (setup.filter ? "True" : "False") << "\r\n"
        << "OPC format=" << (setup.opc ? "True" : "False") << "\r\n"
        << "Items=" << StoredLines(setup.watchdog) << "\r\n"
        << "[Items.No data]\r\nEnabled=True\r\nTimeout=3600\r\n";
  }
  int32_t result = -1;
  Lib().pump().Run([&] {
    result = Lib().Command(handle, "LOAD", [&](fo_params_list* list) {
      fo_sdk_list_add_text(list, "RegistryPath", "\\Software\\FailoverBench\\{BENCH}");
      fo_sdk_list_add_text(list, "INI-FILE", ini.c_str());
      fo_sdk_list_add_text(list, "INISectionPrefix", "");
      fo_sdk_list_add_bool(list, "TEMPORARY-LOAD", 1);
    });
  });
  std::filesystem::remove(ini);
  if (result != 0) Fail("LOAD answered " + std::to_string(result));
  Lib().DrainLog(handle);
  loaded.emplace(setup.Key(), handle);
  return handle;
}

// Blocks of kRowsPerBlock rows with `items` data items each, every row ended by a separator.
// Plain rows: one watchdog item (cycling over the configured ones from block to block) and
// items - 1 ordinary items. OPC rows: ITEM_NAME, ITEM_VALUE and items - 2 attributes; the
// first row of a block names a watchdog item, the others ordinary tags. Several blocks are
// made so that the watchdog items met change from block to block.
std::vector<List> MakeBlocks(int items, int watchdog, bool opc) {
  constexpr int kBlocks = 16;
  std::vector<List> blocks;
  int next_watchdog = 0;
  for (int b = 0; b < kBlocks; ++b) {
    List block(fo_sdk_list_create(1));
    for (int r = 0; r < kRowsPerBlock; ++r) {
      const std::string wd = WatchdogName(next_watchdog);
      if (opc) {
        const bool is_watchdog = r == 0;
        if (is_watchdog) next_watchdog = (next_watchdog + 1) % watchdog;
        const std::string name = is_watchdog ? wd : "TAG" + std::to_string(r);
        fo_sdk_list_add_text(block.get(), "ITEM_NAME", name.c_str());
        fo_sdk_list_add_double(block.get(), "ITEM_VALUE", 20.5 + b + r);
        for (int i = 2; i < items; ++i) {
          fo_sdk_list_add_int(block.get(), ("ATTR" + std::to_string(i)).c_str(), i);
        }
      } else {
        next_watchdog = (next_watchdog + 1) % watchdog;
        fo_sdk_list_add_int(block.get(), wd.c_str(), b * kRowsPerBlock + r);
        for (int i = 1; i < items; ++i) {
          fo_sdk_list_add_double(block.get(), ("TAG" + std::to_string(i)).c_str(), i + 0.25 * r);
        }
      }
      fo_sdk_list_add_row_separator(block.get());
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// The unavoidable work: every data item of every row copied into a reused rows list by the
// list code, a separator after each row.
int32_t PlainCopy(const fo_params_list* block, fo_params_list* out) {
  fo_sdk_list_clear(out);
  const int32_t count = fo_sdk_list_count(block);
  for (int32_t i = 0; i < count; ++i) {
    const fo_param_item* item = fo_sdk_list_item(block, i);
    if (std::strcmp(item->ParamName, FO_ROW_SEPARATOR) == 0) {
      fo_sdk_list_add_row_separator(out);
    } else {
      fo_sdk_list_add_value(out, item->ParamName, &item->ParamValue);
    }
  }
  return fo_sdk_list_count(out);
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The calling thread's CPU time in seconds: unlike wall time it does not grow while other
// processes of a loaded machine hold the processor.
double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Arguments: items per row, watchdog items, OPC, filter, active.
void BM_ProcessData(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  Setup setup;
  setup.watchdog = static_cast<int>(state.range(1));
  setup.opc = state.range(2) != 0;
  setup.filter = state.range(3) != 0;
  setup.active = state.range(4) != 0;
  const uint32_t handle = Instance(setup);
  const std::vector<List> blocks = MakeBlocks(items, setup.watchdog, setup.opc);
  const int64_t items_per_block = fo_sdk_list_count(blocks[0].get());

  size_t next = 0;
  const auto process_start = std::chrono::steady_clock::now();
  const double process_cpu_start = ThreadCpuSeconds();
  for (auto _ : state) {
    benchmark::DoNotOptimize(Lib().Process(handle, blocks[next].get()));
    next = (next + 1) % blocks.size();
  }
  const double process_s = Seconds(std::chrono::steady_clock::now() - process_start);
  const double process_cpu = ThreadCpuSeconds() - process_cpu_start;

  // The same number of blocks as a plain copy, right after, in the same thread.
  List out(fo_sdk_list_create(1));
  next = 0;
  const auto copy_start = std::chrono::steady_clock::now();
  const double copy_cpu_start = ThreadCpuSeconds();
  for (int64_t i = 0; i < state.iterations(); ++i) {
    benchmark::DoNotOptimize(PlainCopy(blocks[next].get(), out.get()));
    next = (next + 1) % blocks.size();
  }
  const double copy_s = Seconds(std::chrono::steady_clock::now() - copy_start);
  const double copy_cpu = ThreadCpuSeconds() - copy_cpu_start;

  const double n = static_cast<double>(state.iterations() * items_per_block);
  state.SetItemsProcessed(state.iterations() * items_per_block);
  state.counters["copy_items_per_second"] =
      benchmark::Counter(copy_s > 0 ? n / copy_s : 0, benchmark::Counter::kAvgThreads);
  state.counters["vs_copy"] =
      benchmark::Counter(copy_s > 0 ? process_s / copy_s : 0, benchmark::Counter::kAvgThreads);
  state.counters["vs_copy_cpu"] = benchmark::Counter(
      copy_cpu > 0 ? process_cpu / copy_cpu : 0, benchmark::Counter::kAvgThreads);
  state.counters["ns_per_item"] =
      benchmark::Counter(process_s * 1e9 / n, benchmark::Counter::kAvgThreads);
  state.counters["cpu_ns_per_item"] =
      benchmark::Counter(process_cpu * 1e9 / n, benchmark::Counter::kAvgThreads);
  if (state.thread_index() == 0) Lib().DrainLog(handle);
}

void DataPathArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"items", "watchdog", "opc", "filter", "active"});
  for (int opc : {0, 1}) {
    for (int items : {10, 100, 1000}) {
      for (int watchdog : {2, 100, 10000}) b->Args({items, watchdog, opc, 1, 1});
      b->Args({items, 2, opc, 0, 1});  // filtering off
      b->Args({items, 2, opc, 1, 0});  // inactive
    }
  }
}
BENCHMARK(BM_ProcessData)->Apply(DataPathArgs)->MinTime(0.2)->UseRealTime();

// Several data threads on one instance (plain rows of 100 items, 100 or 10000 watchdog items,
// filtering on, active): items per second over all threads.
BENCHMARK(BM_ProcessData)
    ->Name("BM_ProcessData_Threads")
    ->ArgNames({"items", "watchdog", "opc", "filter", "active"})
    ->Args({100, 100, 0, 1, 1})
    ->Args({100, 10000, 0, 1, 1})
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->MinTime(0.3)
    ->UseRealTime();

}  // namespace
}  // namespace fo::bench

BENCHMARK_MAIN();
