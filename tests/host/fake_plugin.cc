// A small plug-in for the host's tests: it answers the commands a host sends, records them in
// a trace file ($FO_FAKE_PLUGIN_TRACE, one line per call) and turns some host log messages
// into actions, so a test can drive the host's side of every notification:
//   "pause N" / "resume N"  call the host's DuzaRereru_StartPause(N, 0 / 1)
//   "event NAME"            raise an event (0x713)
//   "reload"                ask the host to reload this instance (0x714)
//   "direct TEXT"           send TEXT as a copy-data log line (kind 2)
// Compile definitions: FAKE_INTERFACE_VERSION (default 4); FAKE_OMIT_DATA_EXPORTS leaves out
// GetData and ProcessData.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "failover/sdk.h"

#ifndef FAKE_INTERFACE_VERSION
// Without this definition the plug-in reports the SDK's FO_PLUGIN_INTERFACE_VERSION.
#define FAKE_INTERFACE_VERSION FO_PLUGIN_INTERFACE_VERSION
#endif

namespace {

// State kept for one module handle. window comes from MessagesProcessorHandle and index from LOAD.
// log gathers lines until GetLogEx copies them out. Both lists are created with the instance and
// destroyed with it. log_messages is reported through GetCurrentState.
struct Instance {
  fo_hwnd window = 0;
  uint32_t index = 0;
  std::string log;  // lines ended by CR LF
  fo_params_list* events = fo_sdk_list_create(1);
  fo_params_list* output = fo_sdk_list_create(1);
  int log_messages = 0;
  ~Instance() {
    fo_sdk_list_destroy(events);
    fo_sdk_list_destroy(output);
  }
};

// Guards g_instances and the instances in it for the exports that take it; instances are keyed by
// ModuleHandle.
std::mutex g_mutex;
std::map<uint32_t, std::unique_ptr<Instance>> g_instances;

// The file is opened for appending on every line, so lines from successive calls accumulate.
// Without the variable, or when it is empty, nothing is written.
void Trace(const std::string& line) {
  const char* path = std::getenv("FO_FAKE_PLUGIN_TRACE");
  if (path == nullptr || *path == '\0') return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::string Text(const fo_params_list* list, const char* name) {
  const fo_variant* v = fo_sdk_list_value(list, name);
  if (v == nullptr) return "<none>";
  char buf[4096];
  const long n = fo_sdk_value_to_text(v, buf, sizeof buf);
  return n < 0 ? "<?>" : std::string(buf, static_cast<size_t>(n < 4095 ? n : 4095));
}

// The instance a record names; created for ordinary calls, destroyed by release calls.
Instance* Find(const fo_call_record* record, bool create) {
  // Handle 0 and housekeeping calls never map to an instance.
  if (record == nullptr || record->ModuleHandle == 0 || record->CallKind == FO_CALL_HOUSEKEEPING) {
    return nullptr;
  }
  const uint32_t handle = record->ModuleHandle;
  auto it = g_instances.find(handle);
  // A release call erases the instance, which frees its lists, and returns null whether or not the
  // instance existed.
  if (record->CallKind == FO_CALL_RELEASE) {
    if (it != g_instances.end()) {
      g_instances.erase(it);
      Trace("RELEASE " + std::to_string(handle));
    }
    return nullptr;
  }
  if (it != g_instances.end()) return it->second.get();
  if (!create) return nullptr;
  return g_instances.emplace(handle, std::make_unique<Instance>()).first->second.get();
}

// Appends the formatted line and posts 0x711 with the index so the host fetches it through
// GetLogEx; before a window is known nothing is posted.
void Log(Instance& in, const std::string& text) {
  in.log += std::string("\x03") + "Fake. " + text + "\r\n";
  if (in.window) fo_post_message(in.window, 0x711, in.index, 0);
}

// The local variant is cleared after fo_sdk_list_set has stored the value.
void SetResult(fo_params_list* list, const char* text) {
  fo_variant v = fo_sdk_value_text(text);
  fo_sdk_list_set(list, "RESULT", &v, 0);
  fo_sdk_value_clear(&v);
}

// Looks up the host's exported function in the main program (null module). The answer is -1 when
// the function is absent, and every call is traced.
void HostStartPause(int32_t id, int32_t resume) {
  auto fn =
      reinterpret_cast<fo_host_start_pause_fn>(fo_module_symbol(nullptr, FO_HOST_START_PAUSE_NAME));
  const int32_t answer = fn ? fn(id, resume) : -1;
  Trace("STARTPAUSE " + std::to_string(id) + " " + std::to_string(resume) + " -> " +
        std::to_string(answer));
}

// Each prefix is checked on its own with rfind(..., 0) == 0, meaning "starts with". atoi reads
// after the prefix, 6 characters for "pause " and 7 for "resume ". An "event" message adds one row
// (EVENT-TYPE, ERROR, separator) to events and posts 0x713.
void OnLogMessage(Instance& in, const fo_params_list* params) {
  const std::string message = Text(params, "MESSAGE");
  ++in.log_messages;
  Trace("LOG-MESSAGE " + Text(params, "MSG-LEVEL") + " " + message);
  if (message.rfind("pause ", 0) == 0) HostStartPause(std::atoi(message.c_str() + 6), 0);
  if (message.rfind("resume ", 0) == 0) HostStartPause(std::atoi(message.c_str() + 7), 1);
  if (message.rfind("event ", 0) == 0) {
    fo_sdk_list_add_text(in.events, "EVENT-TYPE", message.c_str() + 6);
    fo_sdk_list_add_text(in.events, "ERROR", "ITEMS");
    fo_sdk_list_add_row_separator(in.events);
    fo_post_message(in.window, 0x713, in.index, 0);
  }
  if (message == "reload") fo_post_message(in.window, 0x714, in.index, 0);
  if (message.rfind("direct ", 0) == 0) {
    const std::string line =
        "\x02"
        "Fake. " +
        message.substr(7);
    // The block points into line, which lives until the synchronous send returns or times out
    // after 1000 ms.
    fo_copydata cd{2, static_cast<uint32_t>(line.size()), line.data()};
    fo_send_message_timeout(in.window, FO_WM_COPYDATA, in.index, reinterpret_cast<fo_lparam>(&cd),
                            1000, nullptr);
  }
}

int32_t Command(Instance& in, const fo_call_record* record) {
  fo_params_list* params = record->Params;
  const std::string command = Text(params, "COMMAND");
  // The window is taken from any command that carries MessagesProcessorHandle, not only from LOAD.
  if (fo_sdk_list_value(params, "MessagesProcessorHandle") != nullptr) {
    in.window = static_cast<fo_hwnd>(std::atol(Text(params, "MessagesProcessorHandle").c_str()));
  }
  // LOAD keeps the index and traces its parameters; ApplicationName and HANDLE are traced only as
  // empty/set and zero/set.
  if (command == "LOAD") {
    in.index = record->ModuleIndex;
    Trace("LOAD handle=" + std::to_string(record->ModuleHandle) +
          " index=" + std::to_string(in.index) + " INI-FILE=" + Text(params, "INI-FILE") +
          " INISectionPrefix=" + Text(params, "INISectionPrefix") + " RegistryPath=" +
          Text(params, "RegistryPath") + " CONFIG-ID=" + Text(params, "CONFIG-ID") +
          " ApplicationName=" + (Text(params, "ApplicationName").empty() ? "empty" : "set") +
          " HANDLE=" + (Text(params, "HANDLE") == "0" ? "zero" : "set"));
    Log(in, "loaded");
    return 0;
  }
  if (command == "EVENTS-SUPPORT") {
    SetResult(params, "LOG-MESSAGE");
    Trace("EVENTS-SUPPORT");
    return 0;
  }
  if (command == "SET-STATE") {
    std::string sources = Text(params, "DATA-SOURCES-IN-CFG");
    // CR and LF become "|", so the trace entry stays on one line.
    for (char& c : sources) c = (c == '\r' || c == '\n') ? '|' : c;
    Trace("SET-STATE flags=" + std::to_string(record->Flags) + " RESULT=" + Text(params, "RESULT") +
          " sources=" + sources);
    return 0;
  }
  if (command == "EVENT") {
    const std::string event = Text(params, "EVENT-TYPE");
    if (event == "GetCurrentState") {
      // The answer's last field is the number of LOG-MESSAGE events seen so far, e.g.
      // "0|0|0|Primary|2" after two.
      SetResult(params, ("0|0|0|Primary|" + std::to_string(in.log_messages)).c_str());
      return 0;
    }
    if (event == "LOG-MESSAGE") OnLogMessage(in, params);
    return 0;
  }
  if (command == "UNLOAD" || command == "LOAD-SETTINGS-NOW") {
    Trace(command + " INI-FILE=" + Text(params, "INI-FILE"));
    if (command == "UNLOAD") Log(in, "unloaded");
    // LOAD-SETTINGS-NOW is traced but answers -2, as unknown commands do.
    return command == "UNLOAD" ? 0 : -2;
  }
  return -2;
}

// Output always holds the text's length, so the host learns the size it needs. The text is copied
// and cleared only when Input.DataSize can hold all of it. A 12-byte log with capacity 8 returns
// 0, reports 12 and keeps the log.
int32_t CopyText(fo_call_record* record, std::string& text) {
  record->Output.DataKind = FO_DATA_INTEGER;
  record->Output.DataValue = static_cast<intptr_t>(text.size());
  const int32_t capacity = record->Input.DataSize;
  if (text.empty() || capacity <= 0 || static_cast<size_t>(capacity) < text.size()) return 0;
  std::memcpy(reinterpret_cast<void*>(record->Input.DataValue), text.data(), text.size());
  const auto n = static_cast<int32_t>(text.size());
  text.clear();
  return n;
}

// RecordSize must equal this build's struct size, and Params may be null only for release calls.
bool Valid(const fo_call_record* r) {
  return r != nullptr && r->RecordSize == sizeof(fo_call_record) &&
         (r->Params != nullptr || r->CallKind == FO_CALL_RELEASE);
}

}  // namespace

extern "C" {

FO_PLUGIN_API int32_t FO_STDCALL GetPluginIntfVersion(void) { return FAKE_INTERFACE_VERSION; }

// required counts the struct plus the 4 description bytes, which are placed right after the struct
// with no terminator. Find with create=true means this query creates the instance.
FO_PLUGIN_API uint8_t FO_STDCALL GetModuleInfo(fo_call_record* record, fo_module_info* info,
                                               uint32_t* required) {
  std::lock_guard<std::mutex> lock(g_mutex);
  static const char kText[] = "Fake";
  *required = sizeof(fo_module_info) + 4;
  if (!Find(record, true) || info == nullptr || info->BufferSize < *required) return 0;
  info->TypeWord = 1u << FO_MTT_FILTER;
  info->InterfaceVersion = FAKE_INTERFACE_VERSION;
  info->MinVersion = 4.0f;
  info->MultiThread = 1;
  char* area = reinterpret_cast<char*>(info) + sizeof(fo_module_info);
  std::memcpy(area, kText, 4);
  info->DescriptionLength = 4;
  info->DescriptionText = area;
  info->CommandsLength = 0;
  info->CommandsText = nullptr;
  return 1;
}

FO_PLUGIN_API float FO_STDCALL GetAppMinVersion(fo_call_record* record) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Find(record, true) ? 4.0f : -1.0f;
}

FO_PLUGIN_API const char* FO_STDCALL GetModuleDescription(fo_call_record* record) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Find(record, true) ? "Fake" : nullptr;
}

FO_PLUGIN_API uint32_t FO_STDCALL GetModuleType(fo_call_record* record) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Find(record, true) ? 1u << FO_MTT_FILTER : 0;
}

// Answers 0 without a lock or an instance.
FO_PLUGIN_API int32_t FO_STDCALL GetCustomCommands(fo_call_record*) { return 0; }

// create=false: an unknown handle returns 0 and creates nothing.
FO_PLUGIN_API int32_t FO_STDCALL GetLogEx(fo_call_record* record) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Instance* in = Find(record, false);
  return in ? CopyText(record, in->log) : 0;
}

// Answers FO_DIALOG_NONE without looking up an instance.
FO_PLUGIN_API void FO_STDCALL ShowOptionsDialog(fo_call_record* record) {
  record->Output.DataKind = FO_DATA_INTEGER;
  record->Output.DataValue = FO_DIALOG_NONE;
  Trace("OPTIONS");
}

FO_PLUGIN_API int32_t FO_STDCALL ExecutePluginCommand(fo_call_record* record) {
  if (!Valid(record)) return FO_RESULT_INVALID;
  std::unique_lock<std::mutex> lock(g_mutex);
  Instance* in = Find(record, true);
  if (in == nullptr) return FO_RESULT_INVALID;
  // Commands that call back into the host (send, StartPause) run without the lock.
  lock.unlock();
  return Command(*in, record);
}

#ifndef FAKE_OMIT_DATA_EXPORTS
// Only the acknowledgement marker clears output; any other call returns 0 and leaves Output as it
// is.
FO_PLUGIN_API int32_t FO_STDCALL GetData(fo_call_record* record) {
  if (!Valid(record)) return FO_RESULT_INVALID;
  std::lock_guard<std::mutex> lock(g_mutex);
  Instance* in = Find(record, false);
  if (in == nullptr) return FO_RESULT_INVALID;
  if (record->Input.DataKind == FO_DATA_ACK && record->Input.DataValue == FO_DATA_ACK_VALUE) {
    fo_sdk_list_clear(in->output);
  }
  return 0;
}

// Passes every item on except the watchdog items ITEM1 and ITEM2.
FO_PLUGIN_API int32_t FO_STDCALL ProcessData(fo_call_record* record) {
  if (!Valid(record)) return FO_RESULT_INVALID;
  std::lock_guard<std::mutex> lock(g_mutex);
  Instance* in = Find(record, true);
  const fo_params_list* input = fo_sdk_desc_list(&record->Input);
  if (in == nullptr || input == nullptr) return FO_RESULT_INVALID;
  // output is reused for every call, so the list handed out stays the same object and holds only
  // the newest block.
  fo_sdk_list_clear(in->output);
  for (int32_t i = 0; i < fo_sdk_list_count(input); ++i) {
    const fo_param_item* item = fo_sdk_list_item(input, i);
    if (strcasecmp(item->ParamName, "ITEM1") == 0 || strcasecmp(item->ParamName, "ITEM2") == 0) {
      continue;
    }
    fo_sdk_list_add_value(in->output, item->ParamName, &item->ParamValue);
  }
  fo_sdk_desc_set_list(&record->Output, in->output);
  return 0;
}
#endif

// The marker clears events. Any other call hands out the same events list without clearing it, so
// the host sees it again until it acknowledges.
FO_PLUGIN_API int32_t FO_STDCALL GetEvents(fo_call_record* record) {
  if (!Valid(record)) return FO_RESULT_INVALID;
  std::lock_guard<std::mutex> lock(g_mutex);
  Instance* in = Find(record, false);
  if (in == nullptr) return FO_RESULT_INVALID;
  if (record->Input.DataKind == FO_DATA_ACK && record->Input.DataValue == FO_DATA_ACK_VALUE) {
    fo_sdk_list_clear(in->events);
    Trace("EVENTS-ACK");
    return 0;
  }
  fo_sdk_desc_set_list(&record->Output, in->events);
  return 0;
}

// create=true, so this query also creates the instance.
FO_PLUGIN_API uint8_t FO_STDCALL MultiThreadSupport(fo_call_record* record) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Find(record, true) ? 1 : 0;
}

}  // extern "C"
