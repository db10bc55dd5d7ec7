// The thirteen entry points through which a host drives the plug-in. Each finds the module
// instance the call record names (frame/module/instances.h) and answers with the result codes
// of failover/plugin.h; no exception leaves an entry point.
#include <cstring>
#include <string>

#include "failover/platform.h"
#include "failover/plugin.h"
#include "frame/log/plugin_log.h"
#include "frame/module/instances.h"
#include "frame/module/plugin_module.h"
#include "frame/module/wait_flags.h"
#include "frame/params/params_list.h"
#include "support/containers/lock_guards.h"

namespace fo {
namespace {

// Longest wait of a data call for a running one while the instance unloads.
constexpr uint32_t kDataCallWaitMs = 30000;

// The record test of the command and data exports.
bool ValidRecord(const fo_call_record* record) {
  // A record whose RecordSize differs from sizeof(fo_call_record) is refused before any other
  // field is read, so a host built against another record layout never has its fields interpreted.
  if (record == nullptr || record->RecordSize != sizeof(fo_call_record)) return false;
  // Params may be null only for release and housekeeping calls; every other call kind needs a
  // parameter block.
  return record->Params != nullptr || record->CallKind == FO_CALL_RELEASE ||
         record->CallKind == FO_CALL_HOUSEKEEPING;
}

// Each conversion step runs twice: a sizing call with a null buffer, then a filling call into a
// buffer of exactly that size; empty input, or a sizing answer of zero or less at either step,
// yields an empty string.
std::string ToUtf8(const std::string& text) {
  if (text.empty()) return {};
  const long units = fo_mb_to_utf16(text.data(), text.size(), nullptr, 0);
  if (units <= 0) return {};
  std::u16string wide(static_cast<size_t>(units), u'\0');
  fo_mb_to_utf16(text.data(), text.size(), reinterpret_cast<uint16_t*>(wide.data()),
                 wide.size());
  const long bytes =
      fo_utf16_to_utf8(reinterpret_cast<const uint16_t*>(wide.data()), wide.size(), nullptr, 0);
  if (bytes <= 0) return {};
  std::string utf8(static_cast<size_t>(bytes), '\0');
  fo_utf16_to_utf8(reinterpret_cast<const uint16_t*>(wide.data()), wide.size(), utf8.data(),
                   utf8.size());
  return utf8;
}

void LogCaught(TPluginLog* log, std::string_view context, std::exception_ptr error) noexcept {
  try {
    // Rethrowing sorts the error into a std::exception, whose details LogException receives, or
    // anything else; the catch-all clause keeps this noexcept function from ending the process.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    LogException(log, context, e);
  } catch (...) {
    LogUnknownException(log, context);
  }
}

// Output := integer 0 (kind 5) before a text hand-over.
void PrepareTextOutput(fo_call_record* record) {
  record->Output.DataKind = FO_DATA_INTEGER;
  record->Output.DataValue = 0;
}

// Copies text into the host's buffer of record->Input when it fits; the text's length goes
// to Output.DataValue first. Answers the bytes copied or 0.
int32_t HandOverText(fo_call_record* record, const std::string& text) {
  record->Output.DataValue = static_cast<intptr_t>(text.size());
  const int32_t capacity = record->Input.DataSize;
  void* buffer = reinterpret_cast<void*>(record->Input.DataValue);
  // For example, 12 bytes of text with a DataSize of 8 leave DataValue at 12, copy nothing and
  // answer 0, so the host learns the size it needs; no terminator is ever written.
  if (text.empty() || buffer == nullptr || capacity < 0 ||
      text.size() > static_cast<size_t>(capacity)) {
    return 0;
  }
  std::memcpy(buffer, text.data(), text.size());
  return static_cast<int32_t>(text.size());
}

int32_t TakeLog(TqorPlugin& module, fo_call_record* record) {
  TLogDataList& buffer = module.LogBuffer();
  // The write lock keeps other threads from adding to or clearing the buffer between taking the
  // text and clearing it.
  WriteGuard guard(buffer);
  const std::string text = buffer.TakeText();
  record->Output.DataValue = static_cast<intptr_t>(text.size());
  if (text.empty()) return 0;
  // A DataSize of zero discards the collected log unread.
  if (record->Input.DataSize == 0) {
    buffer.Clear();
    return 0;
  }
  const int32_t copied = HandOverText(record, text);
  // The buffer is cleared only when the text actually reached the host's buffer.
  if (copied > 0) buffer.Clear();
  return copied;
}

bool FillModuleInfo(TqorPlugin& module, fo_module_info* info, uint32_t* required) {
  const std::string description = ToUtf8(module.Description());
  const std::string commands = ToUtf8(module.CustomCommandsText());
  const size_t header = sizeof(fo_module_info);
  const size_t total = header + description.size() + commands.size();
  *required = static_cast<uint32_t>(total);
  if (info == nullptr) return false;
  const uint32_t capacity = info->BufferSize;
  if (capacity < header) return false;
  // memset also wipes BufferSize, so the host's value is written back on the next line.
  std::memset(info, 0, header);
  info->BufferSize = capacity;
  info->TypeWord = FO_MODULE_TYPE_WORD(module.ModuleType.load(), module.ModuleOptions.load());
  info->InterfaceVersion = FO_PLUGIN_INTERFACE_VERSION;
  info->MinVersion = module.MinVersion;
  info->MultiThread = module.IsMultiThreadSupported ? 1 : 0;
  // When only the header fits, it is still filled in, and false is answered.
  if (total > capacity) return false;
  // The two texts follow the header back to back without terminators; their pointers point into
  // the caller's buffer, and an empty text keeps its zeroed length and null pointer.
  char* area = reinterpret_cast<char*>(info) + header;
  if (!description.empty()) {
    info->DescriptionLength = static_cast<uint32_t>(description.size());
    info->DescriptionText = area;
    std::memcpy(area, description.data(), description.size());
    area += description.size();
  }
  if (!commands.empty()) {
    info->CommandsLength = static_cast<uint32_t>(commands.size());
    info->CommandsText = area;
    std::memcpy(area, commands.data(), commands.size());
  }
  return true;
}

enum class DataCall { kGetData, kGetEvents, kProcessData };

// Clears Busy on every way out of a data call.
class BusyScope {
 public:
  explicit BusyScope(TqorPlugin& module) : module_(module) { module_.Busy = true; }
  ~BusyScope() { module_.Busy = false; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  TqorPlugin& module_;
};

int32_t RunDataCall(fo_call_record* record, DataCall call) {
  if (!ValidRecord(record)) return FO_RESULT_INVALID;
  // The second argument of FindInstance is true only for ProcessData.
  TqorPlugin* module = FindInstance(record, call == DataCall::kProcessData);
  if (module == nullptr) return FO_RESULT_INVALID;
  const std::atomic<bool>* flags[] = {&module->Busy, &module->TerminateNow};
  // Waits at most kDataCallWaitMs on Busy and TerminateNow; a false answer, a TerminateNow still
  // set afterwards, or, for ProcessData, a missing registry each refuse the call.
  if (!WaitWhileAllSet(kDataCallWaitMs, flags, 0)) return FO_RESULT_INVALID;
  if (module->TerminateNow) return FO_RESULT_INVALID;
  if (call == DataCall::kProcessData && Instances() == nullptr) return FO_RESULT_INVALID;
  // Taken only after every check has passed, so a refused call leaves Busy as it was; the
  // destructor clears it on return and on exception alike.
  BusyScope busy(*module);
  const char* context = "GETDATA";
  // context names the call in the log; GetData and ProcessData zero Output.DataValue before their
  // handler runs, while GetEvents leaves it as the host set it.
  try {
    switch (call) {
      case DataCall::kGetData:
        record->Output.DataValue = 0;
        return module->GetDataHandler(record);
      case DataCall::kGetEvents:
        context = "GETEVENTS";
        return module->GetEventsHandler(record);
      case DataCall::kProcessData:
        context = "PROCESS";
        record->Output.DataValue = 0;
        return module->ProcessDataHandler(record);
    }
  } catch (...) {
    LogCaught(&module->Log(), context, std::current_exception());
  }
  // Reached only when a handler threw, after the error was logged under the call's name.
  return FO_RESULT_FAILED;
}

int32_t RunCommand(fo_call_record* record) {
  if (!ValidRecord(record)) return FO_RESULT_INVALID;
  TqorPlugin* module = FindInstance(record, true);
  if (module == nullptr) return FO_RESULT_INVALID;
  std::string command;
  try {
    // A Params block without the list signature is thrown as an ESourceError, so it takes the same
    // logging path as any other read failure and answers FO_RESULT_FAILED.
    if (!TqorParamsList::HasSignature(record->Params)) {
      throw ESourceError(kInvalidCallParameters, kPluginModuleUnit, 0);
    }
    module->ReadTemporaryLoad(record->Params);
    const Variant value = TqorParamsList(record->Params).GetValue("COMMAND");
    // A missing, null or empty COMMAND answers FO_RESULT_INVALID without a log entry.
    if (value.IsEmptyOrNull()) return FO_RESULT_INVALID;
    command = value.ToText();
    if (command.empty()) return FO_RESULT_INVALID;
  } catch (...) {
    LogCaught(&module->Log(), "CMD?", std::current_exception());
    return FO_RESULT_FAILED;
  }
  // A separate try block keeps failures of the command itself, logged under the command text,
  // apart from failures while reading it, logged as CMD?.
  try {
    return module->ExecuteCommand(command, record);
  } catch (...) {
    // There is no crash reporter: the call-stack text is empty and the module's log gets
    // nothing; the failure still reaches the debugger output.
    LogCaught(nullptr, command, std::current_exception());
    return FO_RESULT_FAILED;
  }
}

}  // namespace
}  // namespace fo

using fo::FindInstance;
using fo::TqorPlugin;

extern "C" {

FO_PLUGIN_API int32_t FO_STDCALL GetPluginIntfVersion(void) { return FO_PLUGIN_INTERFACE_VERSION; }

FO_PLUGIN_API uint8_t FO_STDCALL GetModuleInfo(fo_call_record* record, fo_module_info* info,
                                               uint32_t* required) {
  try {
    // required may be null; the local sink keeps the writes below valid, and zeroing first leaves
    // 0 when no instance is found.
    uint32_t ignored = 0;
    uint32_t* size = required != nullptr ? required : &ignored;
    *size = 0;
    TqorPlugin* module = FindInstance(record, true);
    if (module == nullptr) return 0;
    return fo::FillModuleInfo(*module, info, size) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

FO_PLUGIN_API float FO_STDCALL GetAppMinVersion(fo_call_record* record) {
  TqorPlugin* module = FindInstance(record, true);
  return module == nullptr ? -1.0f : module->MinVersion;
}

FO_PLUGIN_API const char* FO_STDCALL GetModuleDescription(fo_call_record* record) {
  try {
    TqorPlugin* module = FindInstance(record, true);
    return module == nullptr ? nullptr : module->DescriptionAddress();
  } catch (...) {
    return nullptr;
  }
}

FO_PLUGIN_API uint32_t FO_STDCALL GetModuleType(fo_call_record* record) {
  TqorPlugin* module = FindInstance(record, true);
  if (module == nullptr) return 0;
  return FO_MODULE_TYPE_WORD(module->ModuleType.load(), module->ModuleOptions.load());
}

FO_PLUGIN_API int32_t FO_STDCALL GetCustomCommands(fo_call_record* record) {
  if (record == nullptr) return 0;
  try {
    // Output is set to integer 0 before the lookup, so each early return still leaves a defined
    // output.
    fo::PrepareTextOutput(record);
    TqorPlugin* module = FindInstance(record, true);
    // Only modules whose type includes mttMenuExt hand over command text; the answer is the number
    // of bytes copied, or 0 when the text is empty or does not fit.
    if (module == nullptr || !fo::InSet(module->ModuleType, fo::mttMenuExt)) return 0;
    return fo::HandOverText(record, module->CustomCommandsText());
  } catch (...) {
    return 0;
  }
}

FO_PLUGIN_API int32_t FO_STDCALL GetLogEx(fo_call_record* record) {
  if (record == nullptr) return 0;
  try {
    fo::PrepareTextOutput(record);
    // Unlike the other lookups in these exports, this one passes false to FindInstance.
    TqorPlugin* module = FindInstance(record, false);
    return module == nullptr ? 0 : fo::TakeLog(*module, record);
  } catch (...) {
    return 0;
  }
}

FO_PLUGIN_API void FO_STDCALL ShowOptionsDialog(fo_call_record* record) {
  if (record == nullptr) return;
  try {
    // Output moves through NO_INSTANCE, then NONE for a module without a dialog handler, RUNNING
    // just before the handler runs, and CANCELLED when anything throws, so the host always reads
    // one of these states.
    record->Output.DataKind = FO_DATA_INTEGER;
    record->Output.DataSize = 4;
    record->Output.DataValue = FO_DIALOG_NO_INSTANCE;
    TqorPlugin* module = FindInstance(record, true);
    if (module == nullptr) return;
    if (!module->OnShowOptionsDialog) {
      record->Output.DataValue = FO_DIALOG_NONE;
      return;
    }
    record->Output.DataValue = FO_DIALOG_RUNNING;
    module->ShowOptionsDialogCall(record);
  } catch (...) {
    record->Output.DataValue = FO_DIALOG_CANCELLED;
  }
}

FO_PLUGIN_API int32_t FO_STDCALL ExecutePluginCommand(fo_call_record* record) {
  try {
    // The catch-all of each exported wrapper keeps any exception from crossing the C interface
    // into the host.
    return fo::RunCommand(record);
  } catch (...) {
    return FO_RESULT_FAILED;
  }
}

FO_PLUGIN_API int32_t FO_STDCALL GetData(fo_call_record* record) {
  try {
    return fo::RunDataCall(record, fo::DataCall::kGetData);
  } catch (...) {
    return FO_RESULT_FAILED;
  }
}

FO_PLUGIN_API int32_t FO_STDCALL GetEvents(fo_call_record* record) {
  try {
    return fo::RunDataCall(record, fo::DataCall::kGetEvents);
  } catch (...) {
    return FO_RESULT_FAILED;
  }
}

FO_PLUGIN_API int32_t FO_STDCALL ProcessData(fo_call_record* record) {
  try {
    return fo::RunDataCall(record, fo::DataCall::kProcessData);
  } catch (...) {
    return FO_RESULT_FAILED;
  }
}

FO_PLUGIN_API uint8_t FO_STDCALL MultiThreadSupport(fo_call_record* record) {
  TqorPlugin* module = FindInstance(record, true);
  return module != nullptr && module->IsMultiThreadSupported ? 1 : 0;
}

}  // extern "C"
