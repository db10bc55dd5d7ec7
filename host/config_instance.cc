/*
 * Drives one plug-in configuration through the plug-in API. Each call builds a call record with
 * InitRecord from the context's module handle and index and runs inside a PluginCallScope for the
 * configuration's id. Load sends LOAD, EVENTS-SUPPORT and SET-STATE in that order and sets
 * loaded_; Unload sends UNLOAD only after a successful Load and then prints the plug-in's log.
 * Process hands data blocks to the plug-in and acknowledges its output, while FetchLog and
 * FetchEvents pass the plug-in's log and events to the printer.
 */
#include "config_instance.h"

#include <strings.h>

#include <cstring>

#include "host_context.h"
#include "host_error.h"

namespace fo::host {
namespace {

// FetchLog starts at 64 KiB and gives up on any requested size above 64 MiB.
constexpr int32_t kFirstLogCapacity = 64 * 1024;
constexpr int32_t kMaxLogCapacity = 64 * 1024 * 1024;

// Matches whole tokens only: in "LOG-MESSAGE;GetCurrentState", "LOG-MESSAGE" is found but "LOG" is
// not. The empty token between two adjacent separators matches no nonempty event.
bool ListsEvent(const std::string& list, const std::string& event) {
  size_t pos = 0;
  while (pos < list.size()) {
    const size_t end = list.find_first_of(",; \t\r\n", pos);
    const size_t stop = end == std::string::npos ? list.size() : end;
    if (list.compare(pos, stop - pos, event) == 0) return true;
    pos = stop + 1;
  }
  return false;
}

// Keys are compared without regard to case; other pairs follow in the row's order. Example:
// EVENT-TYPE=Alarm, EVENT-GLOBAL=1, ID=7 gives "Alarm (global) ID=7".
std::string EventText(const Row& row) {
  std::string name, rest;
  for (const auto& [key, value] : row) {
    if (strcasecmp(key.c_str(), "EVENT-TYPE") == 0) {
      name = value;
    } else if (strcasecmp(key.c_str(), "EVENT-GLOBAL") == 0) {
      rest += " (global)";
    } else {
      rest += " " + key + "=" + value;
    }
  }
  return (name.empty() ? "(unnamed)" : name) + rest;
}

}  // namespace

ConfigInstance::ConfigInstance(const PluginApi& api, const ConfigSetup& setup,
                               InstanceContext context, LogPrinter& printer)
    : api_(api), setup_(setup), context_(std::move(context)), printer_(printer) {}

void ConfigInstance::InitRecord(fo_call_record& record, fo_params_list* params) const {
  fo_sdk_record_init(&record, context_.module_handle, params);
  // Set after the SDK init so the init cannot overwrite it.
  record.ModuleIndex = context_.module_index;
}

Params ConfigInstance::CommandParams(const char* command) {
  Params params;
  params.Text("COMMAND", command);
  params.Int("MessagesProcessorHandle", context_.window);
  // The INI file is named only when settings are not kept in the registry.
  if (!setup_.use_registry) params.Text("INI-FILE", setup_.ini_file);
  return params;
}

int32_t ConfigInstance::Command(Params& params, uint8_t flags) {
  fo_call_record record;
  InitRecord(record, params.get());
  record.Flags = flags;
  PluginCallScope scope(setup_.config_id);
  return api_.ExecutePluginCommand(&record);
}

ModuleFacts ConfigInstance::Facts() {
  ModuleFacts facts;
  Params params;
  fo_call_record record;
  InitRecord(record, params.get());
  PluginCallScope scope(setup_.config_id);
  // The check below accepts a description only when it starts past the fo_module_info header and
  // ends inside these 8192 bytes.
  std::vector<char> buffer(8192);
  auto* info = reinterpret_cast<fo_module_info*>(buffer.data());
  info->BufferSize = static_cast<uint32_t>(buffer.size());
  uint32_t required = 0;
  if (api_.GetModuleInfo(&record, info, &required) != 0) {
    const uint32_t length = info->DescriptionLength;
    const char* text = info->DescriptionText;
    const char* area = buffer.data() + sizeof(fo_module_info);
    // The text must lie inside the buffer the host gave; anything else is ignored.
    if (text != nullptr && text >= area && text + length <= buffer.data() + buffer.size()) {
      facts.description.assign(text, length);
    }
    facts.interface_version = info->InterfaceVersion;
  }
  // When GetModuleInfo fails or gives no usable text, the plain description call is the fallback.
  if (facts.description.empty()) {
    const char* d = api_.GetModuleDescription(&record);
    if (d != nullptr) facts.description = d;
  }
  facts.type_word = api_.GetModuleType(&record);
  facts.min_version = api_.GetAppMinVersion(&record);
  facts.multi_thread = api_.MultiThreadSupport(&record) != 0;
  return facts;
}

void ConfigInstance::Load(const std::string& data_sources_text) {
  Params load = CommandParams("LOAD");
  load.Text("RegistryPath", setup_.registry_path)
      .Text("INISectionPrefix", setup_.section_prefix)
      .Int("HANDLE", context_.host_handle)
      .Text("ApplicationName", context_.application_name)
      .Int("CONFIG-ID", setup_.config_id);
  const int32_t result = Command(load);
  // A negative result is a refusal. The log is fetched first so the plug-in's own reason is
  // printed before the throw, and loaded_ stays false so Unload sends nothing.
  if (result < 0) {
    FetchLog();
    throw HostError("configuration " + setup_.name + ": the plug-in refused LOAD (result " +
                    std::to_string(result) + ")");
  }
  loaded_ = true;

  Params events = CommandParams("EVENTS-SUPPORT");
  // RESULT starts as null for the plug-in to fill with its supported events; the command's own
  // answer code is ignored.
  events.Null("RESULT");
  Command(events);
  events_supported_ = ItemText(events.get(), "RESULT");
  wants_log_messages_ = ListsEvent(events_supported_, "LOG-MESSAGE");

  Params state = CommandParams("SET-STATE");
  state.Text("DATA-SOURCES-IN-CFG", data_sources_text).Int("RESULT", 1);
  // Only this command carries the FO_MTT_FILTER flag bit. A negative answer is only a warning, and
  // Load still succeeds.
  const int32_t set_state = Command(state, 1u << FO_MTT_FILTER);
  if (set_state < 0) {
    printer_.Print(setup_.name, Level::kWarning, "SET-STATE answered " + std::to_string(set_state));
  }
}

int32_t ConfigInstance::Unload() {
  if (!loaded_) return 0;
  Params params = CommandParams("UNLOAD");
  const int32_t result = Command(params);
  // loaded_ is cleared whatever UNLOAD answers, so a second Unload returns 0 without calling the
  // plug-in.
  loaded_ = false;
  FetchLog();
  return result;
}

void ConfigInstance::Release() {
  fo_call_record record;
  InitRecord(record, nullptr);
  record.CallKind = FO_CALL_RELEASE;
  PluginCallScope scope(setup_.config_id);
  api_.ExecutePluginCommand(&record);
}

int32_t ConfigInstance::ReloadSettings() {
  Params params = CommandParams("LOAD-SETTINGS-NOW");
  return Command(params);
}

bool ConfigInstance::QueryState(std::string& text) {
  Params params = CommandParams("EVENT");
  params.Text("EVENT-TYPE", "GetCurrentState").Null("RESULT");
  const int32_t result = Command(params);
  const fo_variant* value = fo_sdk_list_value(params.get(), "RESULT");
  text = ValueText(value);
  // text is filled even on failure; true needs answer 0 and a RESULT that is neither null nor
  // empty.
  return result == 0 && value != nullptr && value->Type != FO_VT_NULL && value->Type != FO_VT_EMPTY;
}

int32_t ConfigInstance::SendLogMessage(int level, const std::string& text) {
  // Plug-ins that did not list LOG-MESSAGE in EVENTS-SUPPORT are never called, and 0 is returned.
  if (!wants_log_messages_) return 0;
  Params params = CommandParams("EVENT");
  params.Text("EVENT-TYPE", "LOG-MESSAGE").Text("MESSAGE", text).Int("MSG-LEVEL", level);
  return Command(params);
}

int32_t ConfigInstance::ShowOptions() {
  // Unlike CommandParams, no COMMAND item is added.
  Params params;
  params.Int("MessagesProcessorHandle", context_.window);
  if (!setup_.use_registry) params.Text("INI-FILE", setup_.ini_file);
  fo_call_record record;
  InitRecord(record, params.get());
  PluginCallScope scope(setup_.config_id);
  api_.ShowOptionsDialog(&record);
  // The answer is read from the record's output value, not from the call's return.
  return static_cast<int32_t>(record.Output.DataValue);
}

void ConfigInstance::FetchLog() {
  Params params;
  std::vector<char> buffer(kFirstLogCapacity);
  // At most four tries, since the log can grow between the size report and the next call.
  for (int attempt = 0; attempt < 4; ++attempt) {
    fo_call_record record;
    InitRecord(record, params.get());
    fo_sdk_desc_set_buffer(&record.Input, buffer.data(), static_cast<int32_t>(buffer.size()));
    int32_t copied = 0;
    {
      // The scope ends before printing, so printing runs outside the plug-in call.
      PluginCallScope scope(setup_.config_id);
      copied = api_.GetLogEx(&record);
    }
    if (copied > 0 && static_cast<size_t>(copied) <= buffer.size()) {
      printer_.PrintPluginBlock(setup_.name,
                                std::string(buffer.data(), static_cast<size_t>(copied)));
      return;
    }
    const intptr_t needed = record.Output.DataValue;
    // Example: a report of 100000 bytes with 65536 on hand grows the buffer to 104096. A report
    // that already fits, or is above 64 MiB, ends the fetch without printing.
    if (needed <= static_cast<intptr_t>(buffer.size()) || needed > kMaxLogCapacity) return;
    buffer.resize(static_cast<size_t>(needed) + 4096);  // room for lines added meanwhile
  }
}

void ConfigInstance::FetchEvents() {
  Params params;
  fo_call_record record;
  InitRecord(record, params.get());
  PluginCallScope scope(setup_.config_id);
  // A failed call or an empty list returns without the acknowledgement below.
  if (api_.GetEvents(&record) < 0) return;
  const fo_params_list* events = fo_sdk_desc_list(&record.Output);
  if (fo_sdk_list_count(events) == 0) return;
  for (const Row& row : ReadRows(events)) {
    if (!row.empty()) printer_.Print(setup_.name, Level::kEvent, EventText(row));
  }
  fo_call_record ack;
  InitRecord(ack, params.get());
  // The acknowledgement is sent only after every row has been printed, reusing the same parameter
  // list.
  fo_sdk_desc_set_ack(&ack.Input);
  api_.GetEvents(&ack);
}

BlockOutcome ConfigInstance::Process(fo_params_list* block, bool want_rows) {
  BlockOutcome outcome;
  // Input rows are counted before the call, since the plug-in may hand back the same list.
  outcome.rows_in = CountRows(block);
  Params params;
  std::unique_lock<std::mutex> lock(data_mutex_, std::defer_lock);
  // Without parallel support, calls from several threads are serialized on data_mutex_. The lock
  // is declared before the scope, so it is released only after the scope ends.
  if (!setup_.parallel) lock.lock();
  PluginCallScope scope(setup_.config_id);
  fo_call_record record;
  InitRecord(record, params.get());
  record.Flags = static_cast<uint8_t>(setup_.process_flags);
  fo_sdk_desc_set_list(&record.Input, block);
  outcome.result = api_.ProcessData(&record);
  const fo_params_list* out = fo_sdk_desc_list(&record.Output);
  outcome.rows_out = CountRows(out);
  // Output rows are copied only when asked; rows_out is counted either way.
  if (want_rows && out != nullptr) outcome.output = ReadRows(out);
  // Output that is the input block itself gets no acknowledgement; a separate list is acknowledged
  // through GetData with the same flags.
  if (out != nullptr && out != block) {
    fo_call_record ack;
    InitRecord(ack, params.get());
    ack.Flags = static_cast<uint8_t>(setup_.process_flags);
    fo_sdk_desc_set_ack(&ack.Input);
    api_.GetData(&ack);
  }
  return outcome;
}

}  // namespace fo::host
