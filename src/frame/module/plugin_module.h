// TqorPlugin: the base class of every plug-in module. One instance per host configuration,
// created by the instance registry (frame/module/instances.h) and driven by the exports.
//
// The base turns host calls into the callbacks below, keeps what the host says at load time
// (settings location, host windows, host module), owns the lists that carry data and events
// back to the host, and offers paths and settings services to the plug-in's parts. A module
// descends from it (or assigns the callbacks) and supplies its behaviour through the
// callbacks; an unassigned callback is skipped.
//
// Threads. The host's threads call in, several at once. Commands (ExecuteCommand) of one
// instance run one at a time under CommandLock; the data handlers and queries do not take it.
// Fields written by commands and read by data calls are atomics; the texts the description
// exports hand out are guarded by a lock of their own (see Description()).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "failover/plugin.h"
#include "frame/log/event_list.h"
#include "frame/log/plugin_log.h"
#include "frame/module/custom_commands.h"
#include "frame/module/parser_items.h"
#include "frame/module/plugin_types.h"
#include "frame/params/params_list.h"
#include "frame/params/thread_params_list.h"
#include "frame/params/variant.h"
#include "support/containers/critical_section.h"
#include "support/settings/wreg.h"

namespace fo {

class TqorPlugin;

// Callback types; every callback receives the module as sender and, where stated, the host's
// call record (owned by the host, valid during the call).
using TShowOptionsDialogEvent =
    std::function<void(TqorPlugin& sender, fo_call_record* record, bool& success)>;
using TExecutePluginCustomCommandEvent = std::function<void(
    TqorPlugin& sender, const std::string& command, fo_call_record* record, int32_t& result)>;
using TExecutePluginCommandEvent =
    std::function<void(TqorPlugin& sender, fo_call_record* record, int32_t& result)>;
using TNotifyEvent = std::function<void(TqorPlugin& sender)>;
using TOnPluginStateChangeNotifyEvent =
    std::function<void(TqorPlugin& sender, TModuleTypes module_types)>;
using TOnProcessData = TExecutePluginCommandEvent;
using TOnPluginNotifyEvent = TNotifyEvent;

// The persisted properties of a module: the values its stored module description sets.
// The defaults are this plug-in's values.
struct TModuleProperties {
  std::string MsgNoData = "No data for processing";
  std::string MsgWriteComplete = "Data have been processed successfully";
  std::string MsgWriteCompleteError = "Data have been processed with errors";
  float MinVersion = 4.0f;
  std::string Description = "Failover";
  std::string LogTitle = "Failover";
  TModuleTypes ModuleType = SetOf(mttFilter);
  TModuleOptions ModuleOptions = 0;
  std::string EventsSupported = "LOG-MESSAGE";
  bool IsMultiThreadSupported = true;
};

// The place where a UI translator plugs in once it exists. Without one, Language stays "EN"
// and TranslateModule does nothing.
class TModuleTranslator {
 public:
  virtual ~TModuleTranslator() = default;
  // Translates the module (or a dialog) from the base language into language.
  virtual void TranslateComponent(TqorPlugin& module, std::string_view language) = 0;
};

class TqorPlugin {
 public:
  // Creates the instance for the call record that named it (null: none) with the module
  // handle given at creation (always 0 here) and the module's persisted properties. Reads
  // "TEMPORARY-LOAD" from the record's list. Throws std::bad_alloc; a file version that
  // cannot be read is ignored. Called by the registry, in any host thread.
  TqorPlugin(const fo_call_record* record, uintptr_t module_dll_handle,
             TModuleProperties properties = {});
  // Releases the lists the instance owns (also OutputList and EventList when no last UNLOAD
  // came). Must not run while another thread uses the instance.
  virtual ~TqorPlugin();
  TqorPlugin(const TqorPlugin&) = delete;
  TqorPlugin& operator=(const TqorPlugin&) = delete;

  // ---- persisted properties --------------------------------------------------------------
  const std::string MsgNoData;
  const std::string MsgWriteComplete;
  const std::string MsgWriteCompleteError;
  const float MinVersion;
  const bool IsMultiThreadSupported;
  std::atomic<TModuleTypes> ModuleType;
  std::atomic<TModuleOptions> ModuleOptions;

  // The texts the host may change with "SET-MODULE-PARAMETER". Copies, taken under the
  // property lock; any thread.
  std::string Description() const;
  std::string LogTitle() const;
  std::string EventsSupported() const;
  void SetDescription(const std::string& text);
  void SetLogTitle(const std::string& text);
  void SetEventsSupported(const std::string& text);
  // The address of the zero-terminated current Description. Stays valid while the instance
  // lives, also after the description changes (earlier texts are kept). Any thread.
  const char* DescriptionAddress() const;

  // ---- callbacks (assign them before the host's first command) ---------------------------
  TShowOptionsDialogEvent OnShowOptionsDialog;
  TExecutePluginCustomCommandEvent OnExecuteCustomCommand;
  TExecutePluginCustomCommandEvent OnEvent;
  TExecutePluginCommandEvent OnLoad;
  TExecutePluginCommandEvent OnUnload;
  TNotifyEvent OnSaveSettingsNow;
  TNotifyEvent OnLoadSettingsNow;
  TNotifyEvent OnSetParserItems;
  TOnPluginStateChangeNotifyEvent OnStateChanged;
  TOnProcessData OnProcessData;
  TOnProcessData OnGetData;
  TNotifyEvent OnBeforeGetParserItems;
  TOnPluginNotifyEvent OnChangeLanguage;

  // ---- identity and loading --------------------------------------------------------------
  std::atomic<uint32_t> ModuleHandle{0};  // the registry key (set by the registry)
  const uintptr_t ModuleDllHandle;        // the module handle given at creation
  std::atomic<int32_t> ModuleLoadCount{0};
  std::atomic<uint32_t> ModuleIndex{0};
  std::atomic<uint32_t> LoadThreadId{0};
  std::atomic<bool> IsTemporaryLoad{false};
  std::atomic<bool> TerminateNow{false};
  std::atomic<bool> Busy{false};

  // ---- files -----------------------------------------------------------------------------
  std::string ModulePath;          // directory of the plug-in's file, trailing separator
  std::string ModuleName;          // its file name
  std::string DisplayFullVersion;  // "major.minor.release.build", "" when unreadable
  std::atomic<int32_t> ModuleLoadForConfig{0};

  // ---- host (written by commands) --------------------------------------------------------
  std::string ApplicationFullName;
  std::atomic<uintptr_t> ParentApp{0};
  std::atomic<intptr_t> OwnerForm{0};
  // The host's message window lives in the log, which sends to it.
  fo_hwnd MessagesProcessorHandle() const { return log_.MessagesProcessorHandle(); }

  // ---- settings location (written by commands) -------------------------------------------
  uint8_t ModuleRegistryRoot1 = 2;  // rrHKEY_LOCAL_MACHINE
  uint8_t ModuleRegistryRoot2 = 1;  // rrHKEY_CURRENT_USER
  std::string RegistryPath;
  std::string INISectionPrefix;
  std::string INIFile;
  std::atomic<bool> StorageBusy{false};

  // ---- commands --------------------------------------------------------------------------
  TqorCriticalSection CommandLock;
  int32_t CommandDepth = 0;  // changed only under CommandLock

  // ---- state from "SET-STATE" (written under CommandLock) --------------------------------
  std::vector<TConfigDataSource> DataSources;
  std::string DataSourceLoadFor;
  // One flag per module type, as a set (bit i = type i). Any thread may read it.
  std::atomic<TModuleTypes> ModuleEnabled{0};

  // ---- language --------------------------------------------------------------------------
  std::string Language = "EN";
  bool Translated = false;
  // Null until a UI translator exists; "LANGUAGE" handling still calls OnChangeLanguage.
  std::unique_ptr<TModuleTranslator> Translator;
  // The properties the translator is told to translate.
  std::vector<std::string> TranslatorComponentProperties;

  // ---- options dialog --------------------------------------------------------------------
  int32_t DialogDesignBounds[4] = {0, 0, 0, 0};

  // ---- lists -----------------------------------------------------------------------------
  // The module's log and its host notifications; any thread.
  TPluginLog& Log() { return log_; }
  TLogDataList& LogBuffer() { return log_.LogBuffer(); }
  // The host's events (EventList lives in it between the first LOAD and the last UNLOAD).
  TPluginEvents& Events() { return events_; }
  fo_params_list* EventList() const { return events_.List(); }
  void AddEvent(bool global, std::string_view name, const fo_params_list* params) {
    events_.AddEvent(global, name, params);
  }
  // The output list (a rows list) between the first LOAD and the last UNLOAD, else null.
  // The base changes it only under OutputLock(); a callback that fills it from several
  // threads takes that lock too.
  fo_params_list* OutputList() const { return output_list_.load(); }
  std::mutex& OutputLock() { return output_mu_; }
  // Created on first use; any thread (the list has its own reader/writer lock).
  TqorThreadParamsList& CustomParams();

  // ---- logging shorthands (any thread, never throw) --------------------------------------
  void QueueLog(int level, std::string_view message) noexcept { log_.QueueLog(level, message); }
  void SendLog(int level, std::string_view message) noexcept { log_.SendLog(level, message); }

  // ---- lifecycle (run inside ExecuteCommand, under CommandLock) --------------------------
  // The command "LOAD": the first load takes the load parameters, creates OutputList and
  // EventList and calls OnLoad; later loads only count. Answers OnLoad's result (else 0).
  // Exceptions of OnLoad propagate; the module then stays counted as loaded.
  int32_t LoadHandler(fo_call_record* record);
  // The command "UNLOAD": the load that brings ModuleLoadCount to 0 sets TerminateNow,
  // clears ModuleEnabled, calls OnSaveSettingsNow for a changed INI file, calls OnUnload
  // (exceptions of both swallowed), destroys the lists and forgets the host windows.
  int32_t UnloadHandler(fo_call_record* record);
  // IsTemporaryLoad := "TEMPORARY-LOAD" when list holds it with a value; errors swallowed.
  void ReadTemporaryLoad(const fo_params_list* list) noexcept;
  // The value of "INI-FILE" as text ("" when missing, Empty or Null, or no list); stored in
  // INIFile when store.
  std::string ReadIniFileParam(const fo_params_list* list, bool store);
  // "LANGUAGE" equal to Language re-translates the module and calls OnChangeLanguage
  // (an exception is logged with "TRANSL"); another language is ignored.
  void SetLanguage(const fo_call_record* record);
  void TranslateModule();
  void TranslateComponent();

  // ---- paths (any thread that holds CommandLock, or the load thread) ---------------------
  std::string AppDataPath() const;
  std::string ModuleDataPath() const;
  std::string ModuleConfigId() const;

  // ---- settings services over this module's settings location ----------------------------
  SettingsLocation Settings();
  bool LoadBoundValues(const StringList* rows, PropertyObject& root,
                       std::string_view ini_file = {});
  bool SaveBoundValues(const StringList* rows, PropertyObject& root,
                       std::string_view ini_file = {});
  bool SaveBoundValuesShort(const StringList* rows, PropertyObject& root,
                            std::string_view ini_file = {});

  // ---- command dispatch (plugin_commands.cc) ---------------------------------------------
  // Runs one host command under CommandLock; commands compare exactly. Answers the command's
  // result (-2 when not handled). Throws for a nested command of the same thread
  // ("Nested plugin commands are not allowed") and for failures the command does not turn
  // into -3 itself; ExecutePluginCommand turns those into -3.
  int32_t ExecuteCommand(const std::string& command, fo_call_record* record);
  // The data calls (the exports set Busy around them). Never throw for a callback failure:
  // ProcessDataHandler answers -3; GetDataHandler lets it propagate to the export.
  int32_t ProcessDataHandler(fo_call_record* record);
  int32_t GetDataHandler(fo_call_record* record);
  int32_t GetEventsHandler(fo_call_record* record) { return events_.GetEventsHandler(record); }
  // The options-dialog call, once the instance has OnShowOptionsDialog. Writes 1 (accepted)
  // or 0 into Output.DataValue; after acceptance asks the other instances with the same
  // RegistryPath to reload their settings.
  void ShowOptionsDialogCall(fo_call_record* record);
  // A named query to OnEvent with the values as "P0", "P1", ...; answered with the value of
  // "RESULT" when OnEvent leaves 0. Does not take CommandLock; any thread.
  bool QueryModule(const std::string& name, const std::vector<Variant>& arguments,
                   Variant& value);
  // The same with the caller's list; "RESULT" is added for the call when missing and
  // removed again. Not answered for a null list or without OnEvent.
  bool QueryModuleList(const std::string& name, fo_params_list* list, Variant& value);
  // Zeroes a record built by the plug-in, CallKind 1, RecordSize the record's size; copies
  // HostData2 and HostTail from source when given.
  static void InitCallRecord(fo_call_record* record, const fo_call_record* source);

  // ---- module parameters (module_parameters.cc), inside commands -------------------------
  Variant GetModuleParameter(const std::string& name);
  bool SetModuleParameter(const std::string& name, const Variant& value);
  std::string ParserItemsText() const { return parser_items_.Text(); }
  void SetParserItems(std::string_view text) { parser_items_.SetText(text); }
  TParserItem GetParserItem(int32_t index) { return parser_items_.Get(index); }
  int32_t ParserItemsCount() const { return parser_items_.Count(); }
  // The custom commands; any thread (they share the property lock).
  std::string CustomCommandsText() const;
  void AddCustomCommands(std::string_view text);
  // The set of module types whose bits are set in value; Empty or Null give the empty set.
  // Throws EVariantError for a value that is not a number.
  static TModuleTypes TypesFromInteger(const Variant& value);

  // Process-wide: modules that hold the host's icon, and the icon (none on this platform).
  static std::atomic<int32_t> IconUsers;
  static std::atomic<uintptr_t> HostIcon;

 private:
  int32_t DispatchCommand(const std::string& command, fo_call_record* record);
  int32_t EventCommand(fo_call_record* record);
  int32_t SetItemsCommand(fo_call_record* record);
  int32_t SetStateCommand(fo_call_record* record);
  int32_t ItemsCommand(fo_call_record* record);
  int32_t ModuleParameterCommand(fo_call_record* record, bool set);
  int32_t SettingsCommand(fo_call_record* record, bool load);
  int32_t CustomCommand(const std::string& command, fo_call_record* record);
  int32_t ProcessDataSteps(fo_call_record* record, uint8_t flags);
  // Hands OutputList to the host through Output when it holds items (only_when_unset: and
  // Output.DataKind is still 0). Under the output lock.
  void AttachOutputList(fo_call_record* record, bool only_when_unset);
  void ClearOutputList();
  static void RemoveItem(TqorParamsList& list, const fo_param_item* item);
  void ReadHostWindows(const fo_call_record* record);
  void AskOthersToReload();
  void TakeLoadParameters(fo_call_record* record);
  void DestroyLists() noexcept;
  Variant ReadCustomParameter(const std::string& name, bool& is_custom);
  bool WriteCustomParameter(const std::string& name, const Variant& value, bool& is_custom);

  TPluginLog log_;
  TPluginEvents events_;
  TParserItemList parser_items_;

  // Guards the texts below and the custom commands.
  mutable std::mutex props_mu_;
  std::list<std::string> descriptions_;  // back() is current; earlier ones stay valid
  std::string events_supported_;
  TqorPluginCustomCmdList custom_commands_;

  std::mutex output_mu_;  // held by the base while it creates, empties or destroys the list
  std::atomic<fo_params_list*> output_list_{nullptr};

  std::once_flag custom_params_once_;
  std::unique_ptr<TqorThreadParamsList> custom_params_;
  void* found_parent_app_ = nullptr;  // the module found by "ApplicationName", released later
  bool holds_icon_use_ = false;       // this instance counted itself in IconUsers
};

}  // namespace fo
