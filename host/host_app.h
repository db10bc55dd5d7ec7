// The running host: the plug-in library, the configurations, their data, the message window
// and its loop, the control interface.
#ifndef FAILOVER_HOST_HOST_APP_H
#define FAILOVER_HOST_HOST_APP_H

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "config_instance.h"
#include "control_server.h"
#include "data_pump.h"
#include "data_source.h"
#include "failover/platform.h"
#include "log_printer.h"
#include "options.h"
#include "plugin_library.h"

namespace fo::host {

// Messages of the host window besides the plug-in's notifications.
inline constexpr uint32_t kMsgSignal = FO_WM_USER + 1;
inline constexpr uint32_t kMsgAccept = FO_WM_USER + 2;
inline constexpr uint32_t kMsgClient = FO_WM_USER + 3;
inline constexpr uint32_t kMsgQuit = FO_WM_USER + 4;
inline constexpr uint32_t kMsgHostLog = FO_WM_USER + 5;
// The plug-in's notifications.
inline constexpr uint32_t kMsgLogWaiting = 0x711;
inline constexpr uint32_t kMsgEventsWaiting = 0x713;
inline constexpr uint32_t kMsgReload = 0x714;

// The host. Construct, Start, Run (or PumpUntil in tests) and Shutdown all in one thread, the
// main thread: it owns the host window, sends every command and runs the message loop, so
// the plug-in's windows and timers made at load work there. Only RequestQuit and HostLog may
// be called from other threads. One HostApp per process at a time (it installs the handler of
// the host's exported entry points).
class HostApp {
 public:
  // Loads the plug-in library (throws HostError when it is not a plug-in) and creates the host
  // window. Lines are printed to out (not owned).
  HostApp(const RunOptions& options, std::FILE* out);
  // Shuts down if that has not happened.
  ~HostApp();
  HostApp(const HostApp&) = delete;
  HostApp& operator=(const HostApp&) = delete;

  // Watches a signalfd (see signal_watch.h): a signal unloads and ends the host. The
  // descriptor stays owned by the caller.
  void WatchSignals(int signal_fd);

  // Opens the control socket, creates and loads every configuration, starts the data.
  // Throws HostError; what was started is undone by Shutdown.
  void Start();

  // Runs the message loop until a quit request; then shuts down. Answers the exit code.
  int Run();

  // Runs the message loop until done() is true (checked after every message and at least
  // every 10 ms) or timeout_ms passed. Answers done(). A quit request ends it too.
  bool PumpUntil(const std::function<bool()>& done, uint32_t timeout_ms);

  // Stops the data, unloads and releases every configuration. Idempotent.
  void Shutdown();

  // Asks the main loop to end with the exit code. Any thread.
  void RequestQuit(int exit_code);
  bool quit_requested() const { return quit_requested_; }

  // Prints a host log line and hands it to the plug-in as a "LOG-MESSAGE" event of every
  // configuration (only the named one when config is not empty). Any thread.
  void HostLog(int level, const std::string& text, const std::string& config = "");

  // Runs one control command and answers the reply ("OK ..." / "ERR ..." and more lines).
  // Main thread. Never throws.
  std::string Control(const std::string& line);

  fo_hwnd window() const { return window_; }
  const ExportSink& sink() const { return sink_; }
  size_t instance_count() const { return instances_.size(); }
  ConfigInstance& instance(size_t i) { return *instances_[i]; }

 private:
  static fo_lresult WindowProc(fo_hwnd hwnd, uint32_t message, fo_wparam wparam, fo_lparam lparam,
                               void* user);
  fo_lresult OnMessage(uint32_t message, fo_wparam wparam, fo_lparam lparam);
  void OnCopyData(fo_wparam index, const fo_copydata* data);
  void OnTimer(uintptr_t id);
  void DeliverHostLog();
  void Reload(ConfigInstance& instance);
  void PollStates();
  ConfigInstance* ByIndex(fo_wparam index);
  ConfigInstance* ByName(const std::string& name);
  DataSource* SourceById(int32_t id);
  int32_t StartPause(int32_t id, bool resume);
  void StartConfigs();
  std::string Dispatch(const std::vector<std::string>& words, const std::string& line);
  std::string SourceCommand(const std::vector<std::string>& words);
  std::string LogCommand(const std::string& line);
  std::vector<ConfigInstance*> Selected(const std::vector<std::string>& words);

  struct PendingLog {
    int level;
    std::string text;
    std::string config;
  };

  RunOptions options_;
  LogPrinter printer_;
  std::unique_ptr<PluginLibrary> library_;
  fo_hwnd window_ = 0;
  int signal_fd_ = -1;
  ExportSink sink_;
  std::vector<std::unique_ptr<ConfigInstance>> instances_;
  std::vector<std::string> last_states_;
  std::vector<std::unique_ptr<DataSource>> sources_;
  std::vector<size_t> source_config_;  // the instance each source belongs to
  std::vector<std::unique_ptr<DataPump>> pumps_;
  std::unique_ptr<ControlServer> control_;
  bool started_ = false;
  bool handler_installed_ = false;  // this host answers the exported entry points
  bool shut_down_ = false;
  bool quit_requested_ = false;
  int exit_code_ = 0;
  std::mutex log_mutex_;
  std::vector<PendingLog> pending_logs_;  // guarded by log_mutex_
  std::set<size_t> pending_reloads_;      // 0x714 that arrived during a plug-in call
};

}  // namespace fo::host

#endif  // FAILOVER_HOST_HOST_APP_H
