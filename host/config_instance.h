// One configuration of the host: one plug-in instance under its own ModuleHandle, driven
// through the exports only.
#ifndef FAILOVER_HOST_CONFIG_INSTANCE_H
#define FAILOVER_HOST_CONFIG_INSTANCE_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "failover/platform.h"
#include "log_printer.h"
#include "options.h"
#include "params.h"
#include "plugin_library.h"

namespace fo::host {

// What the host tells a configuration's instance besides its options.
struct InstanceContext {
  uint32_t module_handle = 0;    // the record's ModuleHandle (never 0)
  uint32_t module_index = 0;     // the record's ModuleIndex (the window messages' first argument)
  fo_hwnd window = 0;            // "MessagesProcessorHandle"
  int64_t host_handle = 0;       // "HANDLE": the host process's id
  std::string application_name;  // "ApplicationName": the host program's path
};

// What the module says about itself (GetModuleInfo and friends).
struct ModuleFacts {
  std::string description;
  uint32_t type_word = 0;
  uint32_t interface_version = 0;
  float min_version = 0;
  bool multi_thread = false;
};

// The outcome of one data block.
struct BlockOutcome {
  int32_t result = 0;
  int64_t rows_in = 0;
  int64_t rows_out = 0;
  std::vector<Row> output;  // the rows passed on, when asked for
};

// A configuration's plug-in instance. Commands (Load .. ShowOptions, FetchLog, FetchEvents)
// run in the thread that owns the host window (the main thread), one at a time; Process may
// run in any number of data threads. Failures of the plug-in are answered as its result codes;
// the methods throw HostError only where stated.
class ConfigInstance {
 public:
  ConfigInstance(const PluginApi& api, const ConfigSetup& setup, InstanceContext context,
                 LogPrinter& printer);

  const ConfigSetup& setup() const { return setup_; }
  const std::string& name() const { return setup_.name; }
  uint32_t module_index() const { return context_.module_index; }
  bool loaded() const { return loaded_; }

  // Asks the module about itself (creates the instance).
  ModuleFacts Facts();

  // "LOAD" with the settings location and host context, then "EVENTS-SUPPORT" and "SET-STATE"
  // (filter enabled, the data sources given). Throws HostError when "LOAD" fails.
  void Load(const std::string& data_sources_text);

  // "UNLOAD" (only after a successful Load), then the log lines it left are fetched. Answers
  // the command's result.
  int32_t Unload();

  // Destroys the instance (a release call). Nothing may run for it afterwards.
  void Release();

  // "LOAD-SETTINGS-NOW": the module reads its settings again. Answers the result.
  int32_t ReloadSettings();

  // The "GetCurrentState" query; answered false leaves text empty.
  bool QueryState(std::string& text);

  // A "LOG-MESSAGE" event with "MESSAGE" and "MSG-LEVEL"; skipped (answer 0) when the module
  // did not ask for the event. Answers the result.
  int32_t SendLogMessage(int level, const std::string& text);

  // ShowOptionsDialog; answers its outcome (FO_DIALOG_*).
  int32_t ShowOptions();

  // Takes the module's waiting log lines with GetLogEx and prints them.
  void FetchLog();

  // Takes the module's waiting events with GetEvents, prints them, acknowledges them.
  void FetchEvents();

  // Passes one block (a rows list owned by the caller) through ProcessData, reads what comes
  // out and acknowledges it with GetData. Any thread.
  BlockOutcome Process(fo_params_list* block, bool want_rows);

  // The events the module asked for at load ("EVENTS-SUPPORT").
  const std::string& events_supported() const { return events_supported_; }

 private:
  // Sends the command whose list CommandParams made; answers ExecutePluginCommand's result.
  int32_t Command(Params& params, uint8_t flags = 0);
  Params CommandParams(const char* command);
  void InitRecord(fo_call_record& record, fo_params_list* params) const;

  const PluginApi& api_;
  ConfigSetup setup_;
  InstanceContext context_;
  LogPrinter& printer_;
  bool loaded_ = false;
  bool wants_log_messages_ = false;
  std::string events_supported_;
  std::mutex data_mutex_;  // one block at a time unless the configuration is parallel
};

}  // namespace fo::host

#endif  // FAILOVER_HOST_CONFIG_INSTANCE_H
