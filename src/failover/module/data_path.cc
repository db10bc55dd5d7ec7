// TqPlugin: the data path (watchdog matching, filtering, SQL forwarding) and the host events.
#include <cstring>

#include "failover/module/tq_plugin.h"
#include "support/containers/lock_guards.h"

namespace fo {
namespace {

constexpr std::string_view kOpcNameItem = "ITEM_NAME";
constexpr std::string_view kOpcValueItem = "ITEM_VALUE";

// Returns the input list only when the descriptor kind is a list and the address carries the
// live-list signature; any other input gives nullptr, which makes qorPluginProcessData pass the
// input on untouched.
fo_params_list* InputList(const fo_call_record* record) {
  const uint8_t kind = record->Input.DataKind;
  if (kind != FO_DATA_LIST && kind != FO_DATA_LIST_RAW) return nullptr;
  auto* list = reinterpret_cast<fo_params_list*>(record->Input.DataValue);
  return TqorParamsList::HasSignature(list) ? list : nullptr;
}

// Copies the whole input descriptor to the output, so the host gets back exactly what it sent,
// list or not.
void PassInputOn(fo_call_record* record) {
  std::memcpy(&record->Output, &record->Input, sizeof(fo_data_desc));
}

// Only the output descriptor changes; the list itself stays with outputs_.
void HandOut(fo_call_record* record, fo_params_list* list) {
  record->Output.DataKind = FO_DATA_LIST;
  record->Output.DataValue = reinterpret_cast<intptr_t>(list);
}

// The kind and the marker value must both match before GetData treats a call as an acknowledgement
// rather than a fetch.
bool IsAcknowledgement(const fo_data_desc& desc) {
  return desc.DataKind == FO_DATA_ACK && desc.DataValue == FO_DATA_ACK_VALUE;
}

}  // namespace

// ---- the data path ------------------------------------------------------------------------

void TqPlugin::qorPluginProcessData(fo_call_record* record, int32_t& result) {
  // result is never changed after this; the outcome shows only in record->Output.
  result = 0;
  fo_params_list* output = outputs_.ForThisThread();
  const auto options = Settings();
  fo_params_list* input = InputList(record);
  bool passed_on = false;
  try {
    // With no valid input list, no settings or no item watching, the input passes on unchanged and
    // nothing is scanned.
    if (input == nullptr || !options || !options->WatchItems()) {
      PassInputOn(record);
      passed_on = true;
    } else {
      // With filtering off, the input is passed on first and ScanBlock gets a null output, so it
      // only feeds watched items and copies nothing.
      if (!options->FilterItems()) {
        PassInputOn(record);
        passed_on = true;
      }
      bool timer_started = false;
      ScanBlock(input, passed_on ? nullptr : output, *options, timer_started);
      CheckAfterBlock(timer_started);
    }
  } catch (...) {
    // Even when scanning throws, an inactive installation hands out an empty list before the
    // exception is rethrown.
    if (inactive_) StopOutput(record, output);
    throw;
  }
  // An inactive installation passes nothing on, whatever the filter says.
  if (inactive_) {
    StopOutput(record, output);
  } else if (!passed_on && !TqorParamsList(output).IsEmpty()) {
    HandOut(record, output);
  }
}

void TqPlugin::StopOutput(fo_call_record* record, fo_params_list* output) {
  // Clearing before HandOut means the host receives an empty list instead of the input.
  TqorParamsList(output).Clear();
  HandOut(record, output);
}

void TqPlugin::ScanBlock(fo_params_list* input, fo_params_list* output,
                         const TDataSourceCfg& options, bool& timer_started) {
  const TqorParamsList in(input);
  // out_view needs some list to wrap; when output is null it wraps input, but out stays null, so
  // nothing is ever appended to the input.
  TqorParamsList out_view(output != nullptr ? output : input);
  TqorParamsList* out = output != nullptr ? &out_view : nullptr;
  int32_t start = 0;
  for (RowEnd row = in.FindRowEnd(start); row.found; row = in.FindRowEnd(start)) {
    // A separator row's data stops before the separator; e.g. a separator at index 3 after start 0
    // gives data_end 2 and end 3, while an empty row gives data_end below start.
    TRowSpan span{start, row.is_separator ? row.end - 1 : row.end, row.end, row.is_separator};
    ScanRow(in, span, out, options, timer_started);
    // The next row starts just past this row's last item, including its separator.
    start = row.end + 1;
  }
}

void TqPlugin::ScanRow(const TqorParamsList& input, const TRowSpan& row, TqorParamsList* output,
                       const TDataSourceCfg& options, bool& timer_started) {
  const bool copy = output != nullptr && !inactive_;
  int32_t copied = 0;
  bool matched = false;
  if (options.OpcFormat()) {
    matched = MatchOpcRow(input, row, options, timer_started);
    // An unmatched OPC row has all its data items copied; a matched row is left out of the
    // filtered output entirely.
    if (!matched && copy && row.data_end >= row.start) {
      output->AppendRange(input.Raw(), row.start, row.data_end);
      copied = row.data_end - row.start + 1;
    }
  } else {
    ReadGuard guard(watchdog_items_);
    const bool may_start = DataMayStartTimers(options);
    // Each item is looked up by its own key: matched items are fed and dropped, all others are
    // copied one by one.
    for (int32_t i = row.start; i <= row.data_end; ++i) {
      const fo_param_item* item = input.ItemAt(i);
      if (TTimeoutListItem* watched = guard->Find(ItemKey(*item))) {
        if (watched->Feed(ItemValue(*item), may_start)) timer_started = true;
        matched = true;
      } else if (copy) {
        output->AddCopy(item);
        ++copied;
      }
    }
  }
  // The separator is added again only when some item of the row was copied, so a fully filtered
  // row leaves no empty row behind.
  if (copied > 0 && row.separator) output->AddRowSeparator();
  if (matched && options.LogItemsSQL() && !options.SQLEvent().empty() && !inactive_) {
    // The SQL copy takes the whole input row, matched items and separator included, not the
    // filtered output.
    ForwardRowToSql(input, row, options);
  }
}

bool TqPlugin::MatchOpcRow(const TqorParamsList& input, const TRowSpan& row,
                           const TDataSourceCfg& options, bool& timer_started) {
  if (row.data_end < row.start) return false;
  const int32_t name_at = input.IndexOfName(kOpcNameItem, row.start, row.data_end);
  if (name_at < 0) return false;
  const std::string name = ItemValue(*input.ItemAt(name_at)).ToText();
  // The name is recorded in its original case for the variables query, then lowered to form the
  // lookup key.
  seen_item_names_.AddName(name);
  std::string key = name;
  fo_mb_lower(key.data(), key.size());
  const int32_t value_at = input.IndexOfName(kOpcValueItem, row.start, row.data_end);
  // A row without ITEM_VALUE feeds Null to the watched item.
  const Variant value = value_at >= 0 ? ItemValue(*input.ItemAt(value_at)) : Variant::Null();
  ReadGuard guard(watchdog_items_);
  TTimeoutListItem* watched = guard->Find(key);
  if (watched == nullptr) return false;
  if (watched->Feed(value, DataMayStartTimers(options))) timer_started = true;
  return true;
}

bool TqPlugin::DataMayStartTimers(const TDataSourceCfg& options) const {
  // Only an inactive installation in cold mode keeps data from starting timers; inactive but not
  // cold still starts them.
  return !(inactive_ && options.IsColdMode());
}

void TqPlugin::ForwardRowToSql(const TqorParamsList& input, const TRowSpan& row,
                               const TDataSourceCfg& options) {
  ParamsListPtr copy = MakeParamsList();
  // The range runs to row.end, so a trailing separator is forwarded too.
  TqorParamsList(copy.get()).AppendRange(input.Raw(), row.start, row.end);
  AddEvent(false, options.SQLEvent(), copy.get());
}

void TqPlugin::qorPluginGetData(fo_call_record* record, int32_t& result) {
  result = 0;
  if (IsAcknowledgement(record->Input)) {
    outputs_.Acknowledge();
    return;
  }
  fo_params_list* output = outputs_.Current();
  // With no current output, or an empty one, Output stays untouched.
  if (output != nullptr && !TqorParamsList(output).IsEmpty()) HandOut(record, output);
}

// ---- host events and queries ----------------------------------------------------------------

void TqPlugin::qorPluginEvent(const std::string& name, fo_call_record* record,
                              int32_t& result) {
  result = 0;
  // Queries write their answer only into a params list that carries the signature; otherwise they
  // answer nothing.
  fo_params_list* params =
      record != nullptr && TqorParamsList::HasSignature(record->Params) ? record->Params
                                                                        : nullptr;
  if (name == kEventLogMessage) {
    HandleLogMessage(record);
  } else if (name == kEventPortOpen) {
    log_paused_ = false;
  } else if (name == kEventPortClose) {
    const auto options = Settings();
    // Closing the port pauses log watching only in manual-stop mode, while opening it always
    // resumes.
    if (options && options->ManualStop()) log_paused_ = true;
  } else if (name == kQueryCurrentState) {
    if (params != nullptr) TqorParamsList(params).SetValue("RESULT", Variant(CurrentStateText()), true);
  } else if (name == kQueryVars) {
    if (params != nullptr) {
      TqorParamsList(params).SetValue("RESULT", Variant(seen_item_names_.Text()), true);
    }
  }
}

void TqPlugin::HandleLogMessage(fo_call_record* record) {
  if (record == nullptr || !TqorParamsList::HasSignature(record->Params)) return;
  if (inactive_ || log_paused_) return;
  const auto options = Settings();
  if (!options) return;
  const bool sql_watch = options->WatchSQL() && options->LogItemsSQL();
  if (!options->WatchLog() && !sql_watch) return;
  const TqorParamsList params(record->Params);
  const std::string message = params.GetValue("MESSAGE").ToText();
  if (message.empty()) return;
  CheckLogMessage(message, *options);
  if (!sql_watch) return;
  const Variant level = params.GetValue("MSG-LEVEL");
  // The default of 2 means a missing or non-numeric MSG-LEVEL never counts as an SQL error; only
  // level 0 does.
  int64_t number = 2;
  try {
    if (!level.IsEmptyOrNull()) number = level.ToInt64();
  } catch (const EVariantError&) {
    number = 2;  // a level that is no number is not an error message
  }
  if (number == 0) CheckSqlMessage(message, *options);
}

void TqPlugin::CheckLogMessage(const std::string& message, const TDataSourceCfg& options) {
  ReadGuard guard(log_masks_);
  for (const TLogWatchListItem* mask : *guard) {
    if (!mask->Valid() || !mask->Matches(message)) continue;
    // Each matching mask adds one match, so a message that matches three masks counts three times.
    const size_t count = log_history_.AddMatch();
    // Once the count reaches the per-minute limit, every further match reports the problem again.
    if (static_cast<double>(count) >= options.LogErrPerMin()) {
      problems_.LogProblem = true;
      ReportProblems(false);
    }
  }
}

void TqPlugin::CheckSqlMessage(const std::string& message, const TDataSourceCfg& options) {
  if (!IsSqlPluginError(message, options.SQLEvent())) return;
  if (problems_.SqlProblem) return;
  // The problem is raised on the first error past the limit; with kSqlErrorLimit 3 that is the
  // fourth, and after that SqlProblem makes later errors return early.
  if (++problems_.SqlErrorCount > kSqlErrorLimit) {
    problems_.SqlProblem = true;
    ReportProblems(false);
  }
}

}  // namespace fo
