/*
 * Runs the host. The constructor loads the plug-in library and makes the message window; Start
 * builds one ConfigInstance and one DataPump per configuration, loads each, and installs the
 * entry-point handler. After that, Run or PumpUntil drives everything through OnMessage on the
 * main thread: plug-in notifications, copied text, timers, signals, control socket traffic, and
 * posted quit and log requests all arrive there as window messages. Work that would send a command
 * to the plug-in while a plug-in call is running (log delivery, reloads) is queued and retried
 * from a 50 ms timer. Shutdown tears the pieces down once, in a fixed order.
 */
#include "host_app.h"

#include <unistd.h>

#include <cmath>
#include <cstring>

#include "host_context.h"
#include "host_error.h"
#include "signal_watch.h"

namespace fo::host {
namespace {

// Timer ids on the host window; OnTimer tells them apart, and Shutdown kills all three.
constexpr uintptr_t kStateTimer = 1;
constexpr uintptr_t kStatsTimer = 2;
constexpr uintptr_t kRetryTimer = 3;  // work put off while a plug-in call was running

// readlink does not terminate its output, so the returned length bounds the string; on failure the
// fixed name is used. The result becomes every configuration's application_name.
std::string ProgramPath() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "failover-host";
}

// Lists the names of bits 0 to 7 of the type word in bit order, comma separated; e.g. 0x21 (bits 0
// and 5) gives "data query, filter". Higher bits are ignored, and no bit set gives "none".
std::string TypeText(uint32_t word) {
  static const char* const kTypes[] = {"data query",      "data parser",   "data export",
                                       "events handling", "logging",       "filter",
                                       "device layer",    "menu extension"};
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (word & (1u << i)) text += (text.empty() ? "" : ", ") + std::string(kTypes[i]);
  }
  return text.empty() ? "none" : text;
}

// Maps the colour option to WantColour's setting: 1 for always, 2 for never, 0 for any other
// choice, which leaves the decision to WantColour and the stream.
bool ColourFor(const RunOptions& options, std::FILE* out) {
  const int setting = options.colour == RunOptions::Colour::kAlways  ? 1
                      : options.colour == RunOptions::Colour::kNever ? 2
                                                                     : 0;
  return WantColour(out, setting);
}

}  // namespace

// sink_ takes printer_ by reference in the initialiser list, which works because printer_ is
// declared before sink_. If the window cannot be made the constructor throws, so the destructor
// never runs for this object.
HostApp::HostApp(const RunOptions& options, std::FILE* out)
    : options_(options),
      printer_(out, ColourFor(options, out), options.mono_time),
      sink_(printer_, options.print_rows) {
  const std::string path =
      options_.plugin_path.empty() ? DefaultPluginPath() : options_.plugin_path;
  library_ = std::make_unique<PluginLibrary>(path);
  // this is the window's user pointer, which WindowProc casts back, so the window must not outlive
  // the HostApp; the destructor destroys it last.
  window_ = fo_create_window("FailoverHostWindow", &HostApp::WindowProc, this);
  if (window_ == 0) throw HostError("cannot create the host window");
}

HostApp::~HostApp() {
  try {
    Shutdown();
  } catch (...) {
    // Shutdown reports its own failures; a destructor must not throw.
  }
  fo_destroy_window(window_);
}

void HostApp::WatchSignals(int signal_fd) {
  signal_fd_ = signal_fd;
  // The platform posts kMsgSignal to the host window when the signalfd is readable; OnMessage then
  // reads the signal and posts the quit.
  if (!fo_fd_select(signal_fd, window_, kMsgSignal, FO_FD_READ)) {
    throw HostError("cannot watch the termination signals");
  }
}

void HostApp::Start() {
  // Set first so that if anything below throws, Shutdown (from Run or the destructor) still undoes
  // what was already started.
  started_ = true;
  if (!options_.control_socket.empty()) {
    control_ =
        std::make_unique<ControlServer>(options_.control_socket, window_, kMsgAccept, kMsgClient,
                                        [this](const std::string& line) { return Control(line); });
  }
  // front() needs at least one configuration in the options; its id is what the exported
  // GetConfigID answers outside any plug-in call.
  SetFirstConfigId(options_.configs.front().config_id);
  // From here on, the plug-in's calls to the exported StartPause reach this object; Shutdown
  // removes the handler because handler_installed_ is set.
  SetStartPauseHandler([this](int32_t id, bool resume) { return StartPause(id, resume); });
  handler_installed_ = true;
  printer_.Print("host", Level::kHost, "plug-in " + library_->path());
  StartConfigs();
  // The state timer uses the configured interval and the stats timer ticks each second; PollStates
  // runs once now so the first states print without waiting for a tick.
  fo_set_timer(window_, kStateTimer, options_.state_interval_ms);
  fo_set_timer(window_, kStatsTimer, 1000);
  PollStates();
}

// Works in two passes. The first creates every source and every ConfigInstance, so sources_ and
// source_config_ are complete before any load. The second loads each instance with its own sources
// and makes its pump. Pumps start only after every configuration has loaded.
void HostApp::StartConfigs() {
  const int64_t pid = static_cast<int64_t>(getpid());
  const std::string program = ProgramPath();
  for (const ConfigSetup& setup : options_.configs) {
    for (const SourceSetup& s : setup.sources) {
      sources_.push_back(MakeSource(s));
      // The index the instance about to be pushed will get, so source_config_[s] names the
      // configuration that owns source s.
      source_config_.push_back(instances_.size());
    }
    // Each instance gets its own module handle (0x1000 plus its index) and a 1-based module_index;
    // ByIndex and Reload rely on that 1-based numbering.
    InstanceContext context{.module_handle = 0x1000u + static_cast<uint32_t>(instances_.size()),
                            .module_index = static_cast<uint32_t>(instances_.size() + 1),
                            .window = window_,
                            .host_handle = pid,
                            .application_name = program};
    instances_.push_back(
        std::make_unique<ConfigInstance>(library_->api(), setup, context, printer_));
    // One empty last state per instance, so PollStates prints the first state it gets.
    last_states_.emplace_back();
  }
  for (size_t i = 0; i < instances_.size(); ++i) {
    ConfigInstance& instance = *instances_[i];
    const ModuleFacts facts = instance.Facts();
    // The module facts are printed once, from the first instance; every instance is still checked
    // for the filter bit.
    if (i == 0) {
      printer_.Print("host", Level::kHost,
                     "module \"" + facts.description + "\", type " + TypeText(facts.type_word) +
                         ", needs host " + std::to_string(facts.min_version).substr(0, 4) +
                         ", multi-thread " + (facts.multi_thread ? "yes" : "no"));
    }
    if ((facts.type_word & (1u << FO_MTT_FILTER)) == 0) {
      printer_.Print(instance.name(), Level::kWarning, "the module is not a filter");
    }
    std::string lines;
    std::vector<DataSource*> mine;
    for (size_t s = 0; s < sources_.size(); ++s) {
      if (source_config_[s] != i) continue;
      mine.push_back(sources_[s].get());
      // Each source of this configuration adds a line "id;name;generator" or "id;name;file" ended
      // by CR LF; e.g. source 3 named temp from a file gives "3;temp;file\r\n". The joined text is
      // what Load receives.
      lines += std::to_string(sources_[s]->id()) + ";" + sources_[s]->name() + ";" +
               (sources_[s]->setup().kind == SourceSetup::Kind::kGenerator ? "generator" : "file") +
               "\r\n";
    }
    const ConfigSetup& setup = instance.setup();
    instance.Load(lines);
    printer_.Print(instance.name(), Level::kHost,
                   "loaded (config id " + std::to_string(setup.config_id) + ", settings " +
                       (setup.use_registry ? "registry " + setup.registry_path
                                           : setup.ini_file + " [" + setup.section_prefix + "]") +
                       ", events " +
                       (instance.events_supported().empty() ? std::string("none")
                                                            : instance.events_supported()) +
                       ")");
    pumps_.push_back(std::make_unique<DataPump>(
        instance, sink_, mine,
        [this, name = instance.name()](Level level, const std::string& text) {
          // The pump's messages go through HostLog with the configuration's name, so they are
          // printed and also sent to that configuration's plug-in only.
          HostLog(static_cast<int>(level), text, name);
        }));
  }
  for (auto& pump : pumps_) pump->Start();
}

int HostApp::Run() {
  fo_msg msg;
  // The loop ends when fo_get_message answers false, whose message then holds the exit code in
  // wparam, or when quit_requested_ is already set by PumpUntil, which also stored exit_code_.
  while (!quit_requested_ && fo_get_message(&msg)) {
    fo_translate_message(&msg);
    fo_dispatch_message(&msg);
  }
  if (!quit_requested_) exit_code_ = static_cast<int>(msg.wparam);
  // Set before Shutdown so any PumpUntil reached during teardown returns without waiting.
  quit_requested_ = true;
  Shutdown();
  return exit_code_;
}

// Waits at most 10 ms at a time, then dispatches what is queued, checking done() before each
// message. A quit message is not dispatched: it stores the exit code and ends the loop, so a later
// Run goes straight to Shutdown. E.g. with timeout_ms 25 and nothing arriving, the waits are 10,
// 10 and 5 ms.
bool HostApp::PumpUntil(const std::function<bool()>& done, uint32_t timeout_ms) {
  const uint64_t end = fo_tick64() + timeout_ms;
  while (!done() && !quit_requested_) {
    const uint64_t now = fo_tick64();
    if (now >= end) break;
    fo_wait_message(static_cast<uint32_t>(std::min<uint64_t>(end - now, 10)));
    fo_msg msg;
    while (!done() && !quit_requested_ && fo_peek_message(&msg, 1)) {
      if (msg.message == FO_WM_QUIT) {
        quit_requested_ = true;
        exit_code_ = static_cast<int>(msg.wparam);
        break;
      }
      fo_dispatch_message(&msg);
    }
  }
  return done();
}

void HostApp::Shutdown() {
  // Before Start only the flag is set, so a host that never started does nothing here or later.
  if (shut_down_ || !started_) {
    shut_down_ = true;
    return;
  }
  shut_down_ = true;
  // Timers and the control server go first so no poll or command reaches a configuration during
  // teardown; pumps stop before any configuration is unloaded, and every instance is unloaded
  // before any is released.
  fo_kill_timer(window_, kStateTimer);
  fo_kill_timer(window_, kStatsTimer);
  fo_kill_timer(window_, kRetryTimer);
  control_.reset();
  for (auto& pump : pumps_) pump->Stop();
  for (auto& instance : instances_) {
    if (!instance->loaded()) continue;
    const int32_t result = instance->Unload();
    printer_.Print(instance->name(), Level::kHost, "UNLOAD answered " + std::to_string(result));
  }
  for (auto& instance : instances_) instance->Release();
  // Calls of the exported StartPause that begin after this answer 0.
  if (handler_installed_) SetStartPauseHandler(nullptr);
  pumps_.clear();
  printer_.Print("host", Level::kHost, "stopped");
}

void HostApp::RequestQuit(int exit_code) {
  fo_post_message(window_, kMsgQuit, static_cast<fo_wparam>(exit_code), 0);
}

void HostApp::HostLog(int level, const std::string& text, const std::string& config) {
  // Levels 0 and below print as errors, 1 as a warning, anything else as information; the raw
  // level goes to the plug-in unchanged.
  const Level shown = level <= 0 ? Level::kError : level == 1 ? Level::kWarning : Level::kInfo;
  printer_.Print(config.empty() ? "host" : config, shown, text);
  {
    std::lock_guard<std::mutex> lock(log_mutex_);
    // Printing happens at once on the calling thread, but delivery to the plug-in is queued under
    // log_mutex_ and done by DeliverHostLog on the main thread after the posted kMsgHostLog.
    pending_logs_.push_back(PendingLog{level, text, config});
  }
  fo_post_message(window_, kMsgHostLog, 0, 0);
}

// ---- the window ---------------------------------------------------------------------------

fo_lresult HostApp::WindowProc(fo_hwnd, uint32_t message, fo_wparam wparam, fo_lparam lparam,
                               void* user) {
  auto* app = static_cast<HostApp*>(user);
  // No exception may leave the window procedure into the platform's dispatch; a failure is printed
  // and the message answers 0.
  try {
    return app->OnMessage(message, wparam, lparam);
  } catch (const std::exception& e) {
    app->printer_.Print("host", Level::kError, std::string("message handling failed: ") + e.what());
  } catch (...) {
    app->printer_.Print("host", Level::kError, "message handling failed");
  }
  return 0;
}

fo_lresult HostApp::OnMessage(uint32_t message, fo_wparam wparam, fo_lparam lparam) {
  // After shutdown only copied text is handled, so a late plug-in line still prints while
  // notifications, timers and control traffic are ignored.
  if (shut_down_ && message != FO_WM_COPYDATA) return 0;
  switch (message) {
    case kMsgLogWaiting:
      // wparam carries the 1-based module index; an unknown index makes ByIndex answer null and
      // the message is dropped.
      if (ConfigInstance* c = ByIndex(wparam)) c->FetchLog();
      return 0;
    case kMsgEventsWaiting:
      if (ConfigInstance* c = ByIndex(wparam)) c->FetchEvents();
      return 0;
    case kMsgReload:
      if (ConfigInstance* c = ByIndex(wparam)) Reload(*c);
      return 0;
    case FO_WM_COPYDATA:
      OnCopyData(wparam, reinterpret_cast<const fo_copydata*>(lparam));
      return 1;
    case FO_WM_TIMER:
      OnTimer(wparam);
      return 0;
    case kMsgSignal: {
      const std::string name = ReadSignal(static_cast<int>(wparam));
      // An empty name means no signal was read; only a real one posts the quit, ending Run's loop
      // with exit code 0.
      if (!name.empty()) {
        printer_.Print("host", Level::kHost, name + " received, unloading");
        fo_post_quit_message(0);
      }
      return 0;
    }
    case kMsgAccept:
      if (control_) control_->OnAccept();
      return 0;
    case kMsgClient:
      if (control_)
        control_->OnClient(static_cast<int>(wparam), static_cast<uint32_t>(lparam & 0xFFFF));
      return 0;
    case kMsgQuit:
      // A quit posted from any thread by RequestQuit becomes the platform's quit message here, on
      // the window's thread, carrying the same exit code.
      fo_post_quit_message(static_cast<int>(wparam));
      return 0;
    case kMsgHostLog:
      DeliverHostLog();
      return 0;
    default:
      return fo_def_window_proc(window_, message, wparam, lparam);
  }
}

void HostApp::OnCopyData(fo_wparam index, const fo_copydata* data) {
  // A null block, or a non-empty size without bytes, is dropped. An unknown index still prints,
  // under "index N". A data value of 1 prints a block and 2 a single line; any other value is
  // ignored.
  if (data == nullptr || (data->size > 0 && data->bytes == nullptr)) return;
  const ConfigInstance* c = ByIndex(index);
  const std::string config = c ? c->name() : "index " + std::to_string(index);
  const std::string text(static_cast<const char*>(data->bytes), data->size);
  if (data->data == 1) {
    printer_.PrintPluginBlock(config, text);
  } else if (data->data == 2) {
    printer_.PrintPluginLine(config, text);
  }
}

void HostApp::OnTimer(uintptr_t id) {
  if (id == kStateTimer) {
    // A poll is skipped, not postponed, while a plug-in call runs; the next tick polls again.
    if (!PluginCallScope::Active()) PollStates();
  } else if (id == kStatsTimer) {
    // Tick runs on every tick, whether or not stats are printed; the rate is rounded to the
    // nearest whole number for printing.
    const double rate = sink_.Tick(fo_tick64());
    if (options_.print_stats) {
      const ExportSink::Totals t = sink_.totals();
      printer_.Print("host", Level::kHost,
                     "rows/s " + std::to_string(std::lround(rate)) + ", rows in " +
                         std::to_string(t.rows_in) + ", out " + std::to_string(t.rows_out));
    }
  } else if (id == kRetryTimer) {
    if (PluginCallScope::Active()) return;
    // The retry timer keeps firing every 50 ms until no plug-in call runs, then is killed before
    // the queued work starts.
    fo_kill_timer(window_, kRetryTimer);
    DeliverHostLog();
    // The set is moved out and cleared before any reload runs, so the loop walks a fixed copy
    // while pending_reloads_ stays empty and usable.
    const std::set<size_t> reloads = std::move(pending_reloads_);
    pending_reloads_.clear();
    for (size_t i : reloads) Reload(*instances_[i]);
  }
}

// The queue is swapped out under the lock, so the plug-in is called without holding log_mutex_ and
// other threads can keep queueing. Each log goes to every loaded configuration, or only to the one
// it names; a name matching none delivers nothing.
void HostApp::DeliverHostLog() {
  if (PluginCallScope::Active()) {
    fo_set_timer(window_, kRetryTimer, 50);  // no command may nest inside a plug-in call
    return;
  }
  std::vector<PendingLog> logs;
  {
    std::lock_guard<std::mutex> lock(log_mutex_);
    logs.swap(pending_logs_);
  }
  for (const PendingLog& log : logs) {
    for (auto& instance : instances_) {
      if (!instance->loaded() || (!log.config.empty() && log.config != instance->name())) continue;
      instance->SendLogMessage(log.level, log.text);
    }
  }
}

void HostApp::Reload(ConfigInstance& instance) {
  if (PluginCallScope::Active()) {
    // pending_reloads_ holds 0-based indices, hence module_index() - 1; being a set, repeated
    // requests for one configuration reload it once.
    pending_reloads_.insert(instance.module_index() - 1);
    fo_set_timer(window_, kRetryTimer, 50);
    return;
  }
  if (!instance.loaded()) return;
  instance.ReloadSettings();
  printer_.Print(instance.name(), Level::kHost, "settings reloaded");
}

// Prints a configuration's state only when its text differs from the last one printed; a query
// without an answer counts as "(no answer)", so both losing and regaining answers print.
void HostApp::PollStates() {
  for (size_t i = 0; i < instances_.size(); ++i) {
    if (!instances_[i]->loaded()) continue;
    std::string state;
    if (!instances_[i]->QueryState(state)) state = "(no answer)";
    if (state != last_states_[i]) {
      last_states_[i] = state;
      printer_.Print(instances_[i]->name(), Level::kState, state);
    }
  }
}

// ---- lookups and the entry point ----------------------------------------------------------

ConfigInstance* HostApp::ByIndex(fo_wparam index) {
  // Indices are 1-based, matching module_index; 0 or anything past the count answers null.
  return index >= 1 && index <= instances_.size() ? instances_[index - 1].get() : nullptr;
}

ConfigInstance* HostApp::ByName(const std::string& name) {
  for (auto& instance : instances_) {
    if (instance->name() == name) return instance.get();
  }
  return nullptr;
}

DataSource* HostApp::SourceById(int32_t id) {
  for (auto& source : sources_) {
    if (source->id() == id) return source.get();
  }
  return nullptr;
}

// Answers 1 for the first source with the id and 0 when none has it. The notice is logged at level
// 2 under the owning configuration's name, so only that configuration's plug-in receives it.
int32_t HostApp::StartPause(int32_t id, bool resume) {
  // Called by the plug-in from its own thread: only the sources (fixed after Start) are read.
  for (size_t i = 0; i < sources_.size(); ++i) {
    if (sources_[i]->id() != id) continue;
    sources_[i]->set_paused(!resume);
    HostLog(2,
            "data source " + sources_[i]->name() + (resume ? " resumed" : " paused") +
                " by the plug-in",
            instances_[source_config_[i]]->name());
    return 1;
  }
  return 0;
}

}  // namespace fo::host
