// Command dispatch, the data handlers, the options-dialog call and module queries of
// TqorPlugin.
#include <cstring>
#include <string>

#include "failover/platform.h"
#include "frame/module/instances.h"
#include "frame/module/plugin_module.h"
#include "frame/module/text_fields.h"
#include "support/settings/code_page.h"
#include "frame/params/source_error.h"
#include "support/containers/lock_guards.h"

namespace fo {
namespace {

// The list of a record when it carries a live one, else null.
fo_params_list* LiveParams(const fo_call_record* record) {
  // A record whose list fails the signature check is treated as having no parameters, so the
  // helpers below answer Empty or false, or do nothing.
  return TqorParamsList::HasSignature(record->Params) ? record->Params : nullptr;
}

Variant ValueIn(fo_params_list* list, std::string_view name) {
  return list == nullptr ? Variant() : TqorParamsList(list).GetValue(name);
}

bool Holds(fo_params_list* list, std::string_view name) {
  return list != nullptr && TqorParamsList(list).FindItem(name) != nullptr;
}

// Stores value into an existing "RESULT"; nothing when the host did not create it.
void StoreResult(fo_params_list* list, const Variant& value) {
  if (list != nullptr) TqorParamsList(list).SetValue("RESULT", value, false);
}

// "NO-SAVE" holds a value that is neither Empty, nor Null, nor equal to 0.
bool SaveSuppressed(const Variant& no_save) {
  if (no_save.IsEmptyOrNull()) return false;
  try {
    // 0 and 0.0 leave saving on, while 1 or -2 suppress it.
    return no_save.ToDouble() != 0;
  } catch (const EVariantError&) {
    return true;  // a value that is no number is not 0
  }
}

bool IsAck(const fo_data_desc& desc) {
  // Both the kind and the value must match; any other input counts as new data.
  return desc.DataKind == FO_DATA_ACK && desc.DataValue == FO_DATA_ACK_VALUE;
}

// Runs a callback and turns its exception into -3, logged with the context.
template <typename F>
int32_t Guarded(TPluginLog& log, std::string_view context, F&& body) {
  try {
    // A std::exception and any other throw both end in FO_RESULT_FAILED, logged under the context,
    // which is the command name.
    return body();
  } catch (const std::exception& e) {
    LogException(&log, context, e);
  } catch (...) {
    LogUnknownException(&log, context);
  }
  return FO_RESULT_FAILED;
}

// Leaves the command lock and restores the depth on every way out of a command.
class CommandScope {
 public:
  explicit CommandScope(TqorPlugin& module) : module_(module) {
    // The depth is raised while the lock is held. A value other than 1 means a command started
    // while another one is running, and the constructor undoes its own step before throwing,
    // because the destructor does not run for an object whose constructor throws.
    module_.CommandLock.Enter();
    if (++module_.CommandDepth != 1) {
      Leave();
      throw ESourceError(kNestedCommands, kPluginModuleUnit, kLineNestedCommand);
    }
  }
  ~CommandScope() { Leave(); }
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;

 private:
  void Leave() {
    // left_ keeps the depth from being lowered, and the lock from being left, twice for one scope.
    if (left_) return;
    left_ = true;
    --module_.CommandDepth;
    module_.CommandLock.Leave();
  }
  TqorPlugin& module_;
  bool left_ = false;
};

}  // namespace

// ---- commands --------------------------------------------------------------------------------

int32_t TqorPlugin::ExecuteCommand(const std::string& command, fo_call_record* record) {
  // The scope lasts for the whole command, so the language change, the window reads and the
  // handler all run under the command lock; a nested command throws ESourceError out of here,
  // before any guard.
  CommandScope scope(*this);
  // Only LOAD passes its record to SetLanguage, and it does so before LoadHandler runs.
  if (command == "LOAD") SetLanguage(record);
  ReadHostWindows(record);
  return DispatchCommand(command, record);
}

void TqorPlugin::ReadHostWindows(const fo_call_record* record) {
  fo_params_list* params = LiveParams(record);
  const Variant window = ValueIn(params, "MessagesProcessorHandle");
  // An Empty or Null value keeps the previous handle; otherwise the value is read as a 64-bit
  // integer and cast to the window type.
  if (!window.IsEmptyOrNull()) {
    log_.SetMessagesProcessorHandle(static_cast<fo_hwnd>(window.ToInt64()));
  }
  const Variant owner = ValueIn(params, "OWNERFORM");
  if (!owner.IsEmptyOrNull()) OwnerForm = static_cast<intptr_t>(owner.ToInt64());
}

int32_t TqorPlugin::DispatchCommand(const std::string& command, fo_call_record* record) {
  // Names are compared exactly and with case; any name not listed here falls through to
  // CustomCommand.
  if (command == "EVENT") return EventCommand(record);
  // Exceptions from LOAD and UNLOAD are logged and turned into FO_RESULT_FAILED; SET-ITEMS,
  // SET-STATE, ITEMS and the parameter and settings commands are not wrapped here.
  if (command == "LOAD") return Guarded(log_, "LOAD", [&] { return LoadHandler(record); });
  if (command == "UNLOAD") return Guarded(log_, "UNLOAD", [&] { return UnloadHandler(record); });
  if (command == "SET-ITEMS") return SetItemsCommand(record);
  if (command == "SET-STATE") return SetStateCommand(record);
  if (command == "ITEMS") return ItemsCommand(record);
  if (command == "EVENTS-SUPPORT") {
    // Answers 0 even when the record has no live list and nothing gets stored.
    StoreResult(LiveParams(record), Variant(EventsSupported()));
    return 0;
  }
  if (command == "GET-MODULE-PARAMETER") return ModuleParameterCommand(record, false);
  if (command == "SET-MODULE-PARAMETER") return ModuleParameterCommand(record, true);
  if (command == "SAVE-SETTINGS-NOW") return SettingsCommand(record, false);
  if (command == "LOAD-SETTINGS-NOW") return SettingsCommand(record, true);
  return CustomCommand(command, record);
}

int32_t TqorPlugin::EventCommand(fo_call_record* record) {
  const Variant event = ValueIn(LiveParams(record), "EVENT-TYPE");
  // A missing EVENT-TYPE is refused whether or not a callback is set; when the event is present
  // but OnEvent is not set, the event counts as handled with 0.
  if (event.IsEmptyOrNull()) return FO_RESULT_INVALID;
  if (!OnEvent) return 0;
  return Guarded(log_, "EVENT", [&] {
    // The callback is expected to overwrite result; if it leaves it untouched, the event answers
    // FO_RESULT_INVALID.
    int32_t result = FO_RESULT_INVALID;
    OnEvent(*this, event.ToText(), record, result);
    return result;
  });
}

int32_t TqorPlugin::SetItemsCommand(fo_call_record* record) {
  const Variant items = ValueIn(LiveParams(record), "ITEMS");
  // Only the two string variant types are accepted; a number or Empty is refused before the list
  // is touched.
  if (items.Type() != FO_VT_BSTR && items.Type() != FO_VT_STRING) return FO_RESULT_INVALID;
  SetParserItems(items.ToText());
  if (OnSetParserItems) OnSetParserItems(*this);
  return 0;
}

int32_t TqorPlugin::SetStateCommand(fo_call_record* record) {
  fo_params_list* params = LiveParams(record);
  int32_t result = FO_RESULT_INVALID;
  if (Holds(params, "DATA-SOURCES-IN-CFG")) {
    // The old list is dropped as soon as the parameter exists, even when its text holds no valid
    // line.
    DataSources.clear();
    const std::string text = ValueIn(params, "DATA-SOURCES-IN-CFG").ToText();
    for (const std::string& line : SplitTextLines(text)) {
      try {
        std::vector<std::string> fields = SplitFields(line, ';');
        // Padding to three fields lets a line such as "5" or "5;name" be read with empty trailing
        // fields instead of indexing past the end.
        fields.resize(std::max<size_t>(fields.size(), 3));
        int64_t id = -1;
        // An id that does not parse, or that lies outside the 32-bit range, becomes -1, and the
        // line is skipped; a line that explicitly gives -1 is skipped the same way.
        if (!ParseDecimal(TrimText(fields[0]), id) || id < INT32_MIN || id > INT32_MAX) id = -1;
        if (id == -1) continue;
        // Keeps the untrimmed line next to the id and the two trimmed fields.
        DataSources.push_back(TConfigDataSource{line, static_cast<int32_t>(id),
                                                std::string(TrimText(fields[1])),
                                                std::string(TrimText(fields[2]))});
      } catch (const std::exception& e) {
        // A failure on one line is logged and the loop goes on. result becomes FO_RESULT_FAILED,
        // but it is returned only when RESULT is Empty or Null, because the state path below
        // always answers 0.
        result = FO_RESULT_FAILED;
        LogException(&log_, "SETSTATE", e);
      }
    }
  }
  if (Holds(params, "DATA-SOURCE-LOAD")) {
    DataSourceLoadFor = ValueIn(params, "DATA-SOURCE-LOAD").ToText();
  }
  // RESULT is an input here: 1 enables the module types named in record->Flags, and any other
  // number disables them.
  const Variant answer = ValueIn(params, "RESULT");
  if (answer.IsEmptyOrNull()) return result;
  const bool enabled = answer.ToInt64() == 1;
  const TModuleTypes types = record->Flags;
  TModuleTypes state = ModuleEnabled;
  // For example, with ModuleEnabled 0b0101 and Flags 0b0010, enabling gives 0b0111, while
  // disabling leaves 0b0101 unchanged.
  state = enabled ? static_cast<TModuleTypes>(state | types)
                  : static_cast<TModuleTypes>(state & ~types);
  ModuleEnabled = state;
  if (OnStateChanged) OnStateChanged(*this, types);
  return 0;
}

int32_t TqorPlugin::ItemsCommand(fo_call_record* record) {
  fo_params_list* params = LiveParams(record);
  // RESULT must already exist, because StoreResult never adds it.
  if (!Holds(params, "RESULT")) return FO_RESULT_INVALID;
  // The before-hook runs first, so it can refresh the parser items that ParserItemsText then
  // reads.
  if (OnBeforeGetParserItems) OnBeforeGetParserItems(*this);
  StoreResult(params, Variant(ParserItemsText()));
  return 0;
}

int32_t TqorPlugin::ModuleParameterCommand(fo_call_record* record, bool set) {
  fo_params_list* params = LiveParams(record);
  const Variant name = ValueIn(params, "PARAM");
  // Without a PARAM name, the command counts as not handled rather than invalid.
  if (name.IsEmptyOrNull()) return FO_RESULT_NOT_HANDLED;
  if (set) {
    // A missing VALUE is passed on as Null.
    const Variant value = Holds(params, "VALUE") ? ValueIn(params, "VALUE") : Variant::Null();
    const bool ok = SetModuleParameter(name.ToText(), value);
    StoreResult(params, Variant(ok));
  } else {
    StoreResult(params, GetModuleParameter(name.ToText()));
  }
  return 0;
}

int32_t TqorPlugin::SettingsCommand(fo_call_record* record, bool load) {
  fo_params_list* params = LiveParams(record);
  // INIFile is switched to the call's INI-FILE only for this command; every way out, including an
  // exception, puts the saved name back.
  const std::string saved = INIFile;
  try {
    ReadIniFileParam(params, true);
    if (load && OnLoadSettingsNow) OnLoadSettingsNow(*this);
    // For a load, the name is restored before the save step, so OnSaveSettingsNow then runs with
    // the module's own INI file name.
    if (load) INIFile = saved;
    // Both commands may run the save callback, unless NO-SAVE suppresses it.
    if (OnSaveSettingsNow && !SaveSuppressed(ValueIn(params, "NO-SAVE"))) {
      OnSaveSettingsNow(*this);
    }
  } catch (...) {
    INIFile = saved;
    throw;
  }
  INIFile = saved;
  // Both commands answer not handled, even when their callbacks ran.
  return FO_RESULT_NOT_HANDLED;
}

int32_t TqorPlugin::CustomCommand(const std::string& command, fo_call_record* record) {
  if (!OnExecuteCustomCommand) return FO_RESULT_NOT_HANDLED;
  return Guarded(log_, command, [&] {
    // If the callback leaves result untouched, the command stays not handled.
    int32_t result = FO_RESULT_NOT_HANDLED;
    OnExecuteCustomCommand(*this, command, record, result);
    return result;
  });
}

// ---- data calls ------------------------------------------------------------------------------

int32_t TqorPlugin::ProcessDataHandler(fo_call_record* record) {
  int32_t result = 0;
  // The output is cleared first, so a failing or missing callback never hands back a stale output.
  record->Output.DataValue = 0;
  record->Output.DataKind = FO_DATA_NONE;
  // This check lies outside the try below, so a call without a live list throws to the caller
  // instead of answering FO_RESULT_FAILED.
  if (!TqorParamsList::HasSignature(record->Params)) {
    throw ESourceError(kInvalidCallParameters, kPluginModuleUnit, kLineInvalidParams);
  }
  // If the steps leave Input.DataValue as it came, it is set to 0 on return; a value they replaced
  // is kept.
  const intptr_t saved = record->Input.DataValue;
  const uint8_t flags = record->Flags;
  try {
    // Flags 0 skips every step and answers 0; an exception that escapes the steps becomes
    // FO_RESULT_FAILED without a log.
    if (flags != 0) result = ProcessDataSteps(record, flags);
  } catch (...) {
    result = FO_RESULT_FAILED;
  }
  if (record->Input.DataValue == saved) record->Input.DataValue = 0;
  return result;
}

int32_t TqorPlugin::ProcessDataSteps(fo_call_record* record, uint8_t flags) {
  int32_t result = 0;
  const uint8_t kind = record->Input.DataKind;
  const bool list_kind = kind == FO_DATA_LIST || kind == FO_DATA_LIST_RAW;
  // The input value is taken as a list address only for the two list kinds; the checks below
  // ignore it for every other kind.
  auto* input = reinterpret_cast<fo_params_list*>(record->Input.DataValue);
  if (input != nullptr && list_kind) {
    // An address without a live list is never read: it counts as no input.
    if (!TqorParamsList::HasSignature(input) ||
        ((flags & FO_FLAG_KEEP_EMPTY_INPUT) == 0 && TqorParamsList(input).IsEmpty())) {
      record->Input.DataValue = 0;
      input = nullptr;
    }
  }
  if ((flags & FO_FLAG_NORMALISE_LOG) != 0) {
    // With FO_FLAG_NORMALISE_LOG set, a call with no input ends here with 0 and the optional
    // no-data warning, before OnProcessData is reached.
    if (record->Input.DataValue == 0) {
      if (!MsgNoData.empty()) SendLog(kLogWarning, MsgNoData);
      return 0;
    }
    if (kind == FO_DATA_LIST && input != nullptr && TqorRowsParamsList::IsRowsList(input)) {
      TqorParamsList rows(input);
      // A rows list that does not already end with a row separator gets one, so its last row is
      // closed; an empty list gets none.
      if (!rows.IsEmpty() && !IsRowSeparator(*rows.ItemAt(rows.Count() - 1))) {
        rows.AddRowSeparator();
      }
    }
  }
  if (!OnProcessData) {
    if ((flags & FO_FLAG_PASS_THROUGH) != 0) {
      // Without a callback, FO_FLAG_PASS_THROUGH copies the whole input descriptor into the
      // output, so the host gets its input back.
      std::memcpy(&record->Output, &record->Input, sizeof(fo_data_desc));
    }
    return 0;
  }
  try {
    OnProcessData(*this, record, result);
    // The module's own output list is attached only when the callback did not set an output
    // itself.
    AttachOutputList(record, true);
    // A positive result is reduced to 0 when no input is left.
    if (result > 0 && record->Input.DataValue == 0) result = 0;
    if ((flags & (FO_FLAG_NORMALISE_LOG | FO_FLAG_LOG_OUTCOME)) != 0) {
      // A negative result logs the error text as a warning, and any other result logs the
      // completion text as info; an empty text logs nothing.
      if (result < 0) {
        if (!MsgWriteCompleteError.empty()) SendLog(kLogWarning, MsgWriteCompleteError);
      } else if (!MsgWriteComplete.empty()) {
        SendLog(kLogInfo, MsgWriteComplete);
      }
    }
  } catch (const std::exception& e) {
    // Exceptions that are not std::exception pass on to ProcessDataHandler, which also answers
    // FO_RESULT_FAILED but logs nothing.
    result = FO_RESULT_FAILED;
    if (!MsgWriteCompleteError.empty()) {
      SendLog(kLogWarning, MsgWriteCompleteError + ": " + e.what());
    }
  }
  return result;
}

void TqorPlugin::AttachOutputList(fo_call_record* record, bool only_when_unset) {
  std::lock_guard lock(output_mu_);
  fo_params_list* output = output_list_.load();
  // only_when_unset keeps an output the callback chose; GetDataHandler passes false, so its
  // callback's output kind is overwritten whenever the list has items.
  if (only_when_unset && record->Output.DataKind != FO_DATA_NONE) return;
  // A missing or empty output list leaves the output descriptor untouched.
  if (output != nullptr &&
      !TqorParamsList(output).IsEmpty()) {
    record->Output.DataKind = FO_DATA_LIST;
    record->Output.DataValue = reinterpret_cast<intptr_t>(output);
  }
}

void TqorPlugin::ClearOutputList() {
  std::lock_guard lock(output_mu_);
  // Clears the items but keeps the list itself, unlike DestroyLists.
  if (fo_params_list* output = output_list_.load()) TqorParamsList(output).Clear();
}

int32_t TqorPlugin::GetDataHandler(fo_call_record* record) {
  int32_t result = 0;
  record->Output.DataValue = 0;
  // When Flags is 0, only the output value has been cleared and the call answers 0.
  if (record->Flags == 0) return 0;
  // An ack means the host has taken the last output, so the list is cleared instead of attached;
  // any other input is reset to none before the callback.
  const bool ack = IsAck(record->Input);
  if (!ack) {
    record->Input.DataKind = FO_DATA_NONE;
    record->Input.DataValue = 0;
  }
  if (!OnGetData && ack) {
    ClearOutputList();
    return 0;
  }
  try {
    if (OnGetData) OnGetData(*this, record, result);
    // After an ack, the callback's result is returned as it is, without the positive-to-0 rule
    // below.
    if (ack) {
      ClearOutputList();
      return result;
    }
    AttachOutputList(record, false);
    if (result > 0 && record->Input.DataValue == 0) result = 0;
  } catch (const std::exception& e) {
    result = FO_RESULT_FAILED;
    if (!MsgWriteCompleteError.empty()) {
      SendLog(kLogWarning, MsgWriteCompleteError + ": " + e.what());
    }
  }
  return result;
}

// ---- options dialog ----------------------------------------------------------------------------

void TqorPlugin::ShowOptionsDialogCall(fo_call_record* record) {
  // Only a live list updates the INI file name, the language and the owner window; the dialog runs
  // either way.
  if (fo_params_list* params = LiveParams(record)) {
    ReadIniFileParam(params, true);
    SetLanguage(record);
    const Variant owner = ValueIn(params, "OWNERFORM");
    if (!owner.IsEmptyOrNull()) OwnerForm = static_cast<intptr_t>(owner.ToInt64());
  }
  bool success = false;
  try {
    if (OnShowOptionsDialog) OnShowOptionsDialog(*this, record, success);
  } catch (const std::exception& e) {
    success = false;
    // Errors are queued to the log with the {SHOWOPTIONS} tag, and the dialog counts as cancelled.
    QueueLog(kLogError, std::string(e.what()) + " {SHOWOPTIONS}");
  } catch (...) {
    success = false;
    QueueLog(kLogError, "Unknown exception {SHOWOPTIONS}");
  }
  record->Output.DataValue = success ? FO_DIALOG_ACCEPTED : FO_DIALOG_CANCELLED;
  // Other instances are asked to reload only after an accepted dialog.
  if (success) AskOthersToReload();
}

void TqorPlugin::AskOthersToReload() {
  TInstanceList* instances = Instances();
  if (instances == nullptr) return;
  ReadGuard guard(*instances);
  for (TqorPlugin* other : *guard) {
    // Only other instances with the same RegistryPath and a reload callback are considered.
    if (other == this || other->RegistryPath != RegistryPath || !other->OnLoadSettingsNow) {
      continue;
    }
    try {
      // An instance loaded on the current thread reloads at once; an instance loaded on another
      // thread is asked through a host message carrying its module index.
      if (other->LoadThreadId == fo_thread_id()) {
        other->OnLoadSettingsNow(*other);
      } else {
        log_.PostToHost(kHostMsgReloadSettings, static_cast<fo_lparam>(other->ModuleIndex));
      }
    } catch (...) {
      // One instance's failure does not keep the others from reloading.
    }
  }
}

// ---- queries -----------------------------------------------------------------------------------

void TqorPlugin::InitCallRecord(fo_call_record* record, const fo_call_record* source) {
  // Zeroing first makes every field not set below 0; HostData2 and HostTail are the only parts
  // taken from source.
  std::memset(record, 0, sizeof(fo_call_record));
  record->CallKind = FO_CALL_PLUGIN_BUILT;
  record->RecordSize = sizeof(fo_call_record);
  if (source != nullptr) {
    record->HostData2 = source->HostData2;
    std::memcpy(record->HostTail, source->HostTail, sizeof(record->HostTail));
  }
}

bool TqorPlugin::QueryModuleList(const std::string& name, fo_params_list* list,
                                 Variant& value) {
  // Without a live list or an OnEvent callback, nothing is asked and the answer is false.
  if (!TqorParamsList::HasSignature(list) || !OnEvent) return false;
  fo_call_record record;
  InitCallRecord(&record, nullptr);
  record.Params = list;
  TqorParamsList params(list);
  fo_param_item* added = nullptr;
  // RESULT is added only when it is missing, and that added item is removed again on success and
  // on exception. An existing RESULT stays in place and receives the answer.
  if (params.FindItem("RESULT") == nullptr) added = params.AddItem("RESULT", Variant::Null());
  bool answered = false;
  try {
    int32_t code = 0;
    OnEvent(*this, name, &record, code);
    // Only code 0 counts as an answer; otherwise value is left untouched.
    if (code == 0) {
      answered = true;
      value = params.GetValue("RESULT");
    }
  } catch (...) {
    RemoveItem(params, added);
    throw;
  }
  RemoveItem(params, added);
  return answered;
}

void TqorPlugin::RemoveItem(TqorParamsList& list, const fo_param_item* item) {
  if (item == nullptr) return;
  // The item is found by its address, searching from the end; only the first match is deleted.
  for (int32_t i = list.Count() - 1; i >= 0; --i) {
    if (list.ItemAt(i) == item) {
      list.DeleteAt(i);
      return;
    }
  }
}

bool TqorPlugin::QueryModule(const std::string& name, const std::vector<Variant>& arguments,
                             Variant& value) {
  if (!OnEvent) return false;
  ParamsListPtr list = MakeParamsList(false);
  TqorParamsList params(list.get());
  for (size_t i = 0; i < arguments.size(); ++i) {
    // Arguments are named in order, so three arguments give P0, P1 and P2.
    params.AddItem("P" + std::to_string(i), arguments[i]);
  }
  return QueryModuleList(name, list.get(), value);
}

}  // namespace fo
