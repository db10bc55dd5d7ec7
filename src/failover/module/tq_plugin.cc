// TqPlugin: creation, load and unload, settings, the problem checks and the activation.
#include "failover/module/tq_plugin.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "peer/link/notification_server.h"
#include "support/containers/lock_guards.h"
#include "ui/dialog/options_dialog.h"
#include "ui/translator/plugin_translator.h"

namespace fo {
namespace {

// The part of a settings path from its first "{" to the next "}" inclusive, else "".
std::string ConfigIdOfPath(std::string_view path) {
  const size_t open = path.find('{');
  if (open == std::string_view::npos) return {};
  const size_t close = path.find('}', open);
  if (close == std::string_view::npos) return {};
  return std::string(path.substr(open, close - open + 1));
}

// The line without leading and trailing characters of code 32 or below.
std::string_view TrimControls(std::string_view line) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) < 33; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  return line;
}

template <typename F>
F LookUpHostEntry(const char* name) {
  void* symbol = fo_module_symbol(nullptr, name);
  F entry = nullptr;
  static_assert(sizeof entry == sizeof symbol);
  std::memcpy(&entry, &symbol, sizeof entry);
  return entry;
}

}  // namespace

// ---- creation ---------------------------------------------------------------------------------

TqPlugin::TqPlugin(const fo_call_record* record, uintptr_t module_dll_handle)
    : TqorPlugin(record, module_dll_handle) {
  // The translator, and the message texts handed to it at once: without a language file the
  // English texts stay.
  TPluginTranslator& translator = InstallPluginTranslator(*this);
  if (Language.empty()) Language = "NONE";
  auto& table = translator.ModuleComponent().Create<TTextResourcesComponent>(texts_);
  translator.Translate(table);
  AssignHandlers();
}

TqPlugin::~TqPlugin() {
  // An instance released without "UNLOAD" must not stay attached: the link would go on
  // posting to its window and writing to its log after it is gone.
  if (attached_) {
    attached_ = false;
    notification_server::DetachPlugin(*this);
  }
  FreeWindowAndTimer();
  outputs_.DestroyAll();
}

std::unique_ptr<TqorPlugin> TqPlugin::Create(const fo_call_record* record,
                                             uintptr_t module_dll_handle) {
  return std::make_unique<TqPlugin>(record, module_dll_handle);
}

void TqPlugin::AssignHandlers() {
  OnLoad = [this](TqorPlugin&, fo_call_record* record, int32_t& result) {
    qorPluginLoad(record, result);
  };
  OnUnload = [this](TqorPlugin&, fo_call_record* record, int32_t& result) {
    qorPluginUnload(record, result);
  };
  OnProcessData = [this](TqorPlugin&, fo_call_record* record, int32_t& result) {
    qorPluginProcessData(record, result);
  };
  OnGetData = [this](TqorPlugin&, fo_call_record* record, int32_t& result) {
    qorPluginGetData(record, result);
  };
  OnEvent = [this](TqorPlugin&, const std::string& name, fo_call_record* record,
                   int32_t& result) { qorPluginEvent(name, record, result); };
  OnLoadSettingsNow = [this](TqorPlugin&) { qorPluginLoadSettingsNow(); };
  OnSaveSettingsNow = [this](TqorPlugin&) { qorPluginSaveSettingsNow(); };
  OnShowOptionsDialog = [this](TqorPlugin&, fo_call_record* record, bool& success) {
    qorPluginShowOptionsDialog(record, success);
  };
}

// ---- TPeerClient ------------------------------------------------------------------------------

std::string TqPlugin::InterfaceName() const {
  const auto options = Settings();
  return options ? options->IntfName() : std::string();
}

fo_hwnd TqPlugin::MessageWindow() const { return window_handle_; }

std::shared_ptr<const TDataSourceCfg> TqPlugin::Settings() const {
  std::lock_guard lock(options_mu_);
  return options_;
}

void TqPlugin::PublishOptions(std::shared_ptr<const TDataSourceCfg> options) {
  std::shared_ptr<const TDataSourceCfg> previous;  // released outside the lock
  std::lock_guard lock(options_mu_);
  previous = std::exchange(options_, std::move(options));
}

void TqPlugin::WriteLog(int level, std::string_view text) noexcept {
  try {
    const auto options = Settings();
    const std::string& name = options ? options->IntfName() : config_id_;
    QueueLog(level, name + ". " + std::string(text));
  } catch (...) {
    // A line that cannot be built is dropped; logging never fails its caller.
  }
}

TProblemFlags TqPlugin::ProblemFlags() const {
  return TProblemFlags{problems_.ItemsProblem, problems_.LogProblem, problems_.SqlProblem};
}

std::string TqPlugin::CurrentStateText() const {
  const auto options = Settings();
  return StateText(ProblemFlags(), notification_server::Status(), texts_, options.get());
}

// ---- load and unload --------------------------------------------------------------------------

void TqPlugin::qorPluginLoad(fo_call_record*, int32_t& result) {
  result = 0;
  config_id_ = ConfigIdOfPath(RegistryPath);
  FindHostEntryPoints();
  CreateWindowAndTimer();
  watchdog_items_.Clear();
  log_masks_.Clear();
  log_history_.Clear();
  PublishOptions(std::make_shared<const TDataSourceCfg>());
  qorPluginLoadSettingsNow();
  last_activation_state_ = kNoActivationState;
  const auto options = Settings();
  inactive_ = !options->IsPrimary();
  if (!IsTemporaryLoad) AttachToServer();
  check_timer_->SetEnabled(true);
  ReportProblems(true);
}

void TqPlugin::FindHostEntryPoints() {
  get_config_id_entry_ = LookUpHostEntry<fo_host_get_config_id_fn>(FO_HOST_GET_CONFIG_ID_NAME);
  start_pause_entry_ = LookUpHostEntry<fo_host_start_pause_fn>(FO_HOST_START_PAUSE_NAME);
}

void TqPlugin::CreateWindowAndTimer() {
  FreeWindowAndTimer();
  window_ = std::make_unique<TWindowHandle>();
  window_->OnMessage = [this](uint32_t message, fo_wparam wparam, fo_lparam lparam,
                              bool& handled) {
    return WindowMessage(message, wparam, lparam, handled);
  };
  window_->OnException = [this](TWindowHandle&, const std::exception& e) {
    LogException(&Log(), "ACTIVATION", e);
  };
  const fo_hwnd handle = window_->GetHandle();
  window_handle_ = handle;
  {
    WriteGuard guard(CustomParams());
    guard->SetValue(kMessageWindowParameter, Variant(static_cast<int64_t>(handle)), true);
  }
  check_timer_ = new TqorTimerEx();
  check_timer_->SetEnabled(false);
  check_timer_->SetInterval(kIdleCheckIntervalMs);
  check_timer_->SetOnTimer([this](TqorTimerEx&) { ChkTimeoutsTimer(); });
  timer_thread_ = check_timer_->OwnerThread();
}

bool TqPlugin::InTimerThread() const {
  const uint32_t owner = timer_thread_;
  return owner != 0 && owner == fo_thread_id();
}

void TqPlugin::FreeWindowAndTimer() noexcept {
  timer_thread_ = 0;
  FreeTimerEx(check_timer_);
  window_handle_ = 0;
  try {
    window_.reset();
  } catch (...) {
    // A window that cannot be released is left to the platform.
  }
}

void TqPlugin::AttachToServer() {
  const auto options = Settings();
  notification_server::AttachPlugin(*this, options->Role());
  attached_ = true;
  const notification_server::ServerStatus server = notification_server::Status();
  if (server.exists && server.role != options->Role()) WriteLog(kLogError, texts_.DifferentRoles);
}

void TqPlugin::qorPluginUnload(fo_call_record*, int32_t& result) {
  result = 0;
  if (attached_) {
    attached_ = false;
    notification_server::DetachPlugin(*this);
  }
  FreeWindowAndTimer();
  {
    WriteGuard guard(CustomParams());
    const int32_t index = guard->IndexOfName(kMessageWindowParameter);
    if (index >= 0) guard->DeleteAt(index);
  }
  PublishOptions(nullptr);
  watchdog_items_.Clear();
  log_masks_.Clear();
  log_history_.Clear();
  // The output lists stay until the instance goes: a data call that began before the unload
  // may still be filling its own.
}

// ---- settings ---------------------------------------------------------------------------------

void TqPlugin::qorPluginLoadSettingsNow() {
  const auto current = Settings();
  if (!current) return;
  if (check_timer_ != nullptr) check_timer_->SetEnabled(false);
  try {
    std::shared_ptr<TDataSourceCfg> fresh = current->Clone();
    fresh->Load(TqorPlugin::Settings(), PluginPropertyRows(),
                [this, &fresh](TDataSourceCfg&) { ApplySettings(fresh); });
  } catch (...) {
    if (check_timer_ != nullptr) check_timer_->SetEnabled(true);
    throw;
  }
  if (check_timer_ != nullptr) check_timer_->SetEnabled(true);
}

void TqPlugin::qorPluginShowOptionsDialog(fo_call_record*, bool& success) {
  success = false;
  if (ShowOptionsDialogModal(*this) != mrOk) return;
  // The dialog stored its values; a fresh option object takes them up and replaces the
  // current one (readers keep the previous one alive while they use it).
  auto fresh = std::make_shared<TDataSourceCfg>();
  fresh->Load(TqorPlugin::Settings(), PluginPropertyRows(),
              [this, &fresh](TDataSourceCfg&) { ApplySettings(fresh); });
  success = true;
}

void TqPlugin::qorPluginSaveSettingsNow() {
  const auto current = Settings();
  if (!current) return;
  // Save reads the properties through the settings binding, which needs a writable object;
  // the shared one is never changed, so a copy is saved.
  current->Clone()->Save(TqorPlugin::Settings(), PluginPropertyRows());
}

void TqPlugin::ApplySettings(std::shared_ptr<const TDataSourceCfg> options) {
  if (options) PublishOptions(options);
  watchdog_items_.Clear();
  log_masks_.Clear();
  problems_.SetRecoveryPeriod(0);
  ResetProblems();
  if (!options) return;
  uint64_t smallest = options->WatchItems() ? BuildWatchdogItems(*options) : 0;
  if (options->WatchLog()) {
    BuildLogMasks(*options);
    if (smallest == 0) smallest = 60000;
  }
  const uint32_t period = static_cast<uint32_t>(std::min<uint64_t>(2 * smallest, UINT32_MAX));
  problems_.SetRecoveryPeriod(period);
  problems_.RestartRecovery();
  notification_server::SettingsApplied(*this, options->Role());
}

uint32_t TqPlugin::BuildWatchdogItems(const TDataSourceCfg& options) {
  const TWatchdogTimeouts timeouts{options.TimeoutNoDataMs(), options.TimeoutBadDataMs(),
                                   options.TimeoutConstDataMs()};
  const bool start = options.IsPrimary() || options.IsHotMode();
  bool built = false;
  for (const std::string& line : options.Items()) {
    const std::string_view name = TrimControls(line);
    if (name.empty()) continue;
    auto item = std::make_unique<TTimeoutListItem>(std::string(name), timeouts);
    item->ResetTimers(start);
    if (watchdog_items_.Add(std::move(item))) {
      built = true;
    } else {
      // A second entry would never receive data and would report a false problem forever.
      WriteLog(kLogWarning, "Watchdog item listed more than once, entry ignored: " +
                                std::string(name));
    }
  }
  return built ? timeouts.SmallestEnabled() : 0;
}

void TqPlugin::BuildLogMasks(const TDataSourceCfg& options) {
  for (const std::string& line : options.LogMasks()) {
    if (TrimControls(line).empty()) continue;
    auto mask = std::make_unique<TLogWatchListItem>(line);
    if (!mask->Valid()) {
      WriteLog(kLogError, FormatText(texts_.InvalidRegEx, {mask->Mask(), mask->CompileError()}));
    }
    log_masks_.Add(mask.get());
    mask.release();
  }
}

// ---- checks -----------------------------------------------------------------------------------

void TqPlugin::ChkTimeoutsTimer() {
  if (InTimerThread()) check_timer_->SetEnabled(false);
  const TWatchdogSweep sweep =
      watchdog_items_.CheckAll([this](const TTimeoutListItem& item, const TWatchdogCheck& check) {
        if (inactive_) return;
        if (check.raised) {
          const std::string& text = check.expiry == TWatchdogExpiry::kConstData ? texts_.TimeoutConstData
                                    : check.expiry == TWatchdogExpiry::kBadData ? texts_.TimeoutBadData
                                                                                 : texts_.TimeoutNoData;
          WriteLog(kLogWarning, text + ": " + item.ItemName);
        } else {
          WriteLog(kLogInfo, texts_.ProblemRecovered + ": " + item.ItemName);
        }
      });
  ScheduleCheck(sweep.next_interval);
  problems_.ItemsProblem = sweep.problems > 0;
  ReportProblems(false);
}

void TqPlugin::CheckAfterBlock(bool timer_started) {
  const uint64_t now = GetTick64();
  if (timer_started || !watchdog_items_.NothingDue(now)) {
    ChkTimeoutsTimer();
    return;
  }
  // A full check would find no item in trouble and would set the check timer for the
  // deadline the last full check set it for (deadlines since then only moved later).
  if (problems_.ItemsProblem.load(std::memory_order_relaxed)) problems_.ItemsProblem = false;
  if (!problems_.Quiet(ReportedProblem, now)) ReportProblems(false);
}

void TqPlugin::ScheduleCheck(uint32_t interval_ms) {
  if (InTimerThread()) {
    ApplyCheckInterval(interval_ms);
    return;
  }
  pending_interval_ = interval_ms;
  const fo_hwnd window = window_handle_;
  if (window != 0) fo_post_message(window, kMsgScheduleCheck, 0, 0);
}

void TqPlugin::ApplyCheckInterval(uint32_t interval_ms) {
  if (check_timer_ == nullptr) return;
  // Off and on again, so that the interval counts from now.
  check_timer_->SetEnabled(false);
  check_timer_->SetInterval(interval_ms);
  check_timer_->SetEnabled(true);
}

void TqPlugin::ReportProblems(bool force) {
  const auto options = Settings();
  problems_.Report(force, ReportedProblem, [&](const TProblemReport& report) {
    if (report.reset_failover_count) notification_server::ResetFailoverCount();
    if (!report.publish) return;
    if (attached_) notification_server::SetPluginProblem(*this, report.problem);
    if (report.problem && !inactive_ && options && options->GenerateEvent() &&
        !options->EventId().empty()) {
      RaiseProblemEvent(*options);
    }
  });
}

void TqPlugin::RaiseProblemEvent(const TDataSourceCfg& options) {
  WriteLog(kLogWarning, texts_.GeneratingEvent + ": " + options.EventId());
  ParamsListPtr list = MakeParamsList();
  TqorParamsList params(list.get());
  params.AddItem("NAME", Variant(options.IntfName()));
  params.AddItem("PRIORITY", Variant(options.spPriority_Value));
  params.AddItem("ERROR", Variant(problems_.ItemsProblem ? "ITEMS"
                                  : problems_.LogProblem ? "LOG"
                                                         : "SQL"));
  AddEvent(false, options.EventId(), list.get());
}

void TqPlugin::ResetProblems() {
  problems_.Reset();
  log_history_.Clear();
}

// ---- activation -------------------------------------------------------------------------------

fo_lresult TqPlugin::WindowMessage(uint32_t message, fo_wparam wparam, fo_lparam lparam,
                                   bool& handled) {
  if (message == WM_PEER_STATE) {
    handled = true;
    HandleActivation(static_cast<uint8_t>(wparam), static_cast<intptr_t>(lparam));
  } else if (message == kMsgScheduleCheck) {
    handled = true;
    ApplyCheckInterval(pending_interval_);
  }
  return 0;
}

void TqPlugin::HandleActivation(uint8_t state, intptr_t hint) {
  const auto options = Settings();
  const bool cold = options && options->IsColdMode();
  const TActivationPlan plan =
      PlanActivation(last_activation_state_, inactive_, state, hint, cold);
  last_activation_state_ = state;
  // Changed before the timers are reset below: the data path reads it under the watchdog
  // list's read lock (DataMayStartTimers), so a block still in flight either feeds before the
  // reset or sees the new state.
  inactive_ = plan.inactive;
  if (plan.write_state_line) {
    WriteLog(kLogInfo,
             FormatText(texts_.StateChanging, {plan.inactive ? texts_.Disabled : texts_.Enabled}));
  }
  if (plan.stop_and_reset) {
    watchdog_items_.ResetItemTimers(false);
    ResetProblems();
  }
  if (plan.restart_no_data) watchdog_items_.ResetItemTimers(true);
  if (plan.switch_sources) SwitchDataSources(plan.inactive ? 0 : 1);
}

void TqPlugin::SwitchDataSources(uint8_t state) {
  // Both entry points must be there: a host without its configuration query cannot be paused.
  if (get_config_id_entry_ == nullptr || start_pause_entry_ == nullptr) return;
  std::vector<int32_t> ids;
  {
    // The list belongs to the host's commands ("SET-STATE"); copy it under their lock.
    std::lock_guard lock(CommandLock);
    for (const TConfigDataSource& source : DataSources) ids.push_back(source.SourceId);
  }
  for (int32_t id : ids) start_pause_entry_(id, state);
}

}  // namespace fo
