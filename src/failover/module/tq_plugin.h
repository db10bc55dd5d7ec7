// TqPlugin: the failover library's own module. One instance per host configuration.
//
// It watches its installation (watchdog items in the data stream, error messages in the
// host's log, the SQL plug-in's errors), reports the combined problem to the process-wide
// notification server, and carries out the server's decisions: it passes data on or stops
// it, pauses or resumes the host's data sources in Cold mode, resets its checks and raises
// the problem event.
//
// Threads. The thread that loads the module owns its hidden window and its check timer and
// must pump its messages: the timed check (ChkTimeoutsTimer) and the activation notices
// (HandleActivation) run there. The host's data threads run the data path and, at the end of
// every block, the check, several at once; the check walks the items only when it can find
// something (see TTimeoutListItems), so a block's cost does not grow with the number of
// watchdog items. Its command thread runs events, settings and load/unload one at a time
// (the base's command lock). The watchdog list and the mask list are reader/writer-locked
// lists; an item's timers change under the item's lock; the problem report runs under the
// problem state's lock; the option object is replaced, never changed, and readers hold it by
// shared ownership.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "failover/module/host_events.h"
#include "failover/module/log_watch.h"
#include "failover/module/output_lists.h"
#include "failover/module/problem_checks.h"
#include "failover/module/watchdog_items.h"
#include "failover/options/cfg_options.h"
#include "failover/plugin.h"
#include "failover/texts/text_resources.h"
#include "frame/module/plugin_module.h"
#include "peer/link/peer_client.h"
#include "support/timing/timer_ex.h"
#include "support/window/window_handle.h"

namespace fo {

// A private message of the module's hidden window: apply the check interval a data thread
// computed (the timer belongs to the window's thread).
inline constexpr uint32_t kMsgScheduleCheck = 0x601;

// The custom module parameter that publishes the hidden window's handle, so that host-side
// tools can address the module's window.
inline constexpr std::string_view kMessageWindowParameter = "MessageWindow";

class TqPlugin : public TqorPlugin, public TPeerClient {
 public:
  // The creation handler: Inactive and LogPaused false, the module's translator installed
  // and the message texts created and translated by it. Assigns the module's callbacks. Any
  // host thread.
  TqPlugin(const fo_call_record* record, uintptr_t module_dll_handle);
  // Frees what an unload left (without detaching: library finalisation destroys instances
  // without their unload handlers). Must not run while another thread uses the instance.
  ~TqPlugin() override;

  // The registry's factory of this class.
  static std::unique_ptr<TqorPlugin> Create(const fo_call_record* record,
                                            uintptr_t module_dll_handle);

  // ---- TPeerClient --------------------------------------------------------------------
  // The option "Name"; "" before the first load. Any thread.
  std::string InterfaceName() const override;
  // The hidden window; 0 outside load and unload. Any thread.
  fo_hwnd MessageWindow() const override;
  // The current option object (shared; null outside load and unload). Any thread.
  std::shared_ptr<const TDataSourceCfg> Settings() const override;
  const TTextResources& Texts() const override { return texts_; }
  // The interface name (ConfigId while no option object exists), ". " and text, at level.
  void WriteLog(int level, std::string_view text) noexcept override;

  // ---- state (any thread; snapshots) ----------------------------------------------------
  bool Inactive() const { return inactive_; }
  bool LogPaused() const { return log_paused_; }
  const std::string& ConfigId() const { return config_id_; }
  TProblemFlags ProblemFlags() const;
  // The state text of "GetCurrentState".
  std::string CurrentStateText() const;

  // ---- handlers of the module base (assigned by the constructor) ------------------------
  // Load, in this order: ConfigId, the host's entry points, the hidden window, the check
  // timer (disabled, 3000 ms), the lists, the option object loaded and applied, the role's
  // activity, the attachment to the notification server (not for a temporary load, with the
  // roles compared), the check timer enabled and a forced report. Runs in the load thread.
  void qorPluginLoad(fo_call_record* record, int32_t& result);
  // Detaches (unless temporary) and frees the timer, option object, lists and window.
  void qorPluginUnload(fo_call_record* record, int32_t& result);
  // The data path of one block (see the .cc); several data threads at once.
  void qorPluginProcessData(fo_call_record* record, int32_t& result);
  // GetData: an acknowledgement destroys the calling thread's output list; a fetch hands it
  // out again.
  void qorPluginGetData(fo_call_record* record, int32_t& result);
  // Host events and queries; result 0 for every name.
  void qorPluginEvent(const std::string& name, fo_call_record* record, int32_t& result);
  // Reloads and applies the settings into a fresh copy of the option object, with the check
  // timer disabled meanwhile; nothing without an option object. Throws what the load throws;
  // the previous object then stays.
  void qorPluginLoadSettingsNow();
  // Stores the current option object; nothing without one. Throws what the save throws.
  void qorPluginSaveSettingsNow();
  // Shows the options dialog modally in the calling thread; after OK a fresh option object
  // is loaded from the stored values, applied and published, and success becomes true.
  // Without a display or the renderer module an error line is logged and success stays
  // false. Throws what loading the stored values throws.
  void qorPluginShowOptionsDialog(fo_call_record* record, bool& success);

  // ---- settings, checks and activation --------------------------------------------------
  // Publishes options and rebuilds what they configure: the watchdog and mask lists, the
  // recovery period, the problems (reset); tells the notification server. Null options only
  // empty the lists. Runs in the thread that loads the settings.
  void ApplySettings(std::shared_ptr<const TDataSourceCfg> options);
  // The time-out check: items problem, lines for items going into and out of trouble (while
  // active), next check scheduled, problems reported. Any thread.
  void ChkTimeoutsTimer();
  // The check at the end of a data block: ChkTimeoutsTimer when it can find something (or
  // timer_started: a stopped item timer started in the block, so the check timer must learn
  // its deadline); otherwise only what that check would do when it finds nothing: the items
  // problem cleared and the problems reported, without walking the items. Any thread.
  void CheckAfterBlock(bool timer_started);
  // Sets the check timer to interval_ms (in the timer's thread directly, from any other
  // thread through the hidden window).
  void ScheduleCheck(uint32_t interval_ms);
  // Reports the combined problem (see TProblemState::Report): the notification server is
  // told of a change, the recovery period resets the failover count, the problem event is
  // raised while active. Any thread.
  void ReportProblems(bool force);
  // Clears the problems, the SQL error count and the log history; restarts recovery timing.
  void ResetProblems();
  // The activation notice (WM_PEER_STATE): state 1 active, 0 inactive; hint 0 or 2. Runs in
  // the window's thread.
  void HandleActivation(uint8_t state, intptr_t hint);
  // The log watch for one message (counting matches of the last minute).
  void CheckLogMessage(const std::string& message, const TDataSourceCfg& options);
  // The SQL watch for one error message.
  void CheckSqlMessage(const std::string& message, const TDataSourceCfg& options);

  // ---- lists (for the data path, the queries and tests) ---------------------------------
  TTimeoutListItems& WatchdogItems() { return watchdog_items_; }
  TLogWatchList& LogMasks() { return log_masks_; }
  TLogWatchHistory& LogHistory() { return log_history_; }
  TSeenItemNames& SeenItemNames() { return seen_item_names_; }
  TProblemState& Problems() { return problems_; }

 private:
  void AssignHandlers();
  void FindHostEntryPoints();
  void CreateWindowAndTimer();
  void FreeWindowAndTimer() noexcept;
  void AttachToServer();
  void PublishOptions(std::shared_ptr<const TDataSourceCfg> options);
  uint32_t BuildWatchdogItems(const TDataSourceCfg& options);
  void BuildLogMasks(const TDataSourceCfg& options);
  void ApplyCheckInterval(uint32_t interval_ms);
  // The calling thread owns the check timer (data threads never touch the timer itself).
  bool InTimerThread() const;
  fo_lresult WindowMessage(uint32_t message, fo_wparam wparam, fo_lparam lparam,
                           bool& handled);
  void RaiseProblemEvent(const TDataSourceCfg& options);
  void SwitchDataSources(uint8_t state);
  void HandleLogMessage(fo_call_record* record);
  // The data path's pieces (data_path.cc). A row: its first item, its last data item (below
  // start for a row of only a separator), its last item, and whether that is the separator.
  struct TRowSpan {
    int32_t start;
    int32_t data_end;
    int32_t end;
    bool separator;
  };
  // ScanBlock, ScanRow and MatchOpcRow set timer_started when a Feed started a stopped timer.
  void StopOutput(fo_call_record* record, fo_params_list* output);
  void ScanBlock(fo_params_list* input, fo_params_list* output, const TDataSourceCfg& options,
                 bool& timer_started);
  void ScanRow(const TqorParamsList& input, const TRowSpan& row, TqorParamsList* output,
               const TDataSourceCfg& options, bool& timer_started);
  bool MatchOpcRow(const TqorParamsList& input, const TRowSpan& row,
                   const TDataSourceCfg& options, bool& timer_started);
  // Whether data may start a stopped item timer: not while the module is inactive in Cold
  // mode (its sources are paused; a block still in flight after the notice that stopped the
  // timers would start a time-out that no later data can end). Call under the watchdog
  // list's read lock: HandleActivation changes the state before it resets the timers under
  // the write lock, so a block either feeds before that reset or sees the new state.
  bool DataMayStartTimers(const TDataSourceCfg& options) const;
  void ForwardRowToSql(const TqorParamsList& input, const TRowSpan& row,
                       const TDataSourceCfg& options);

  TTextResources texts_;
  std::string config_id_;
  std::atomic<bool> inactive_{false};
  std::atomic<bool> log_paused_{false};
  uint8_t last_activation_state_ = kNoActivationState;  // the window's thread only
  std::atomic<bool> attached_{false};                   // written by load and unload

  mutable std::mutex options_mu_;  // guards the pointer only
  std::shared_ptr<const TDataSourceCfg> options_;

  TTimeoutListItems watchdog_items_;
  TLogWatchList log_masks_{true};
  TLogWatchHistory log_history_;
  TSeenItemNames seen_item_names_;
  TProblemState problems_;
  TOutputLists outputs_;

  // Owned by the load thread: created in load, freed in unload.
  std::unique_ptr<TWindowHandle> window_;
  TqorTimerEx* check_timer_ = nullptr;
  std::atomic<uint32_t> timer_thread_{0};  // the timer's owner thread; 0 without a timer
  std::atomic<fo_hwnd> window_handle_{0};
  std::atomic<uint32_t> pending_interval_{kIdleCheckIntervalMs};

  fo_host_get_config_id_fn get_config_id_entry_ = nullptr;
  fo_host_start_pause_fn start_pause_entry_ = nullptr;
};

}  // namespace fo
