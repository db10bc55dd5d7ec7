#include "frame/log/event_list.h"

#include <stdexcept>
#include <string>

namespace fo {

namespace {

constexpr char kEventGlobal[] = "EVENT-GLOBAL";
constexpr char kEventType[] = "EVENT-TYPE";

// The event name in upper case (the system code page's mapping).
std::string UpperCase(std::string_view name) {
  std::string upper(name);
  fo_mb_upper(upper.data(), upper.size());
  return upper;
}

// Whether the event is global: params' own "EVENT-GLOBAL" decides when it has one.
bool IsGlobalEvent(bool global, const fo_params_list* params) {
  if (params == nullptr) return global;
  const TqorParamsList view(const_cast<fo_params_list*>(params));
  const fo_param_item* item = view.FindItem(kEventGlobal);
  return item == nullptr ? global : ItemValue(*item).ToBool();
}

// Removes the items from position count on: undoes a row that could not be completed.
void TruncateTo(TqorParamsList& list, int32_t count) noexcept {
  try {
    while (list.Count() > count) list.DeleteAt(list.Count() - 1);
  } catch (...) {
    // DeleteAt fails only for a negative index, which cannot occur here.
  }
}

}  // namespace

TPluginEvents::~TPluginEvents() { TqorParamsList::Destroy(list_); }

void TPluginEvents::CreateList() {
  std::lock_guard<std::mutex> hold(mu_);
  if (list_ == nullptr) list_ = TqorRowsParamsList::Create();
}

void TPluginEvents::DestroyList() {
  std::lock_guard<std::mutex> hold(mu_);
  TqorParamsList::Destroy(list_);
  list_ = nullptr;
}

fo_params_list* TPluginEvents::List() const {
  std::lock_guard<std::mutex> hold(mu_);
  return list_;
}

void TPluginEvents::AddEvent(bool global, std::string_view name, const fo_params_list* params) {
  {
    std::lock_guard<std::mutex> hold(mu_);
    if (list_ != nullptr) {
      TqorRowsParamsList events(list_);
      if (events.Count() > kMaxItems) events.Clear();
      const int32_t row_start = events.Count();
      try {
        if (IsGlobalEvent(global, params)) events.AddItem(kEventGlobal, Variant(true));
        events.AddItem(kEventType, Variant(UpperCase(name)));
        if (params != nullptr) events.AppendAll(params);
        events.AddRowSeparator();
      } catch (...) {
        TruncateTo(events, row_start);
        throw;
      }
    }
  }
  // Posted without the lock: a host that answers by fetching at once must find it free.
  log_.PostToHost(kHostMsgEventsWaiting, 0);
}

int32_t TPluginEvents::GetEventsHandler(fo_call_record* record) {
  try {
    if (record == nullptr) throw std::invalid_argument("Invalid call parameters");
    std::lock_guard<std::mutex> hold(mu_);
    const intptr_t handed_back = record->Output.DataValue;
    const uint8_t input_kind = record->Input.DataKind;
    const intptr_t input_value = record->Input.DataValue;
    const bool acknowledged =
        (list_ != nullptr && handed_back == reinterpret_cast<intptr_t>(list_)) ||
        (input_kind == FO_DATA_ACK && input_value == FO_DATA_ACK_VALUE);
    if (acknowledged) {
      if (list_ != nullptr) TqorParamsList(list_).Clear();
      return 0;
    }
    record->Output.DataKind = list_ != nullptr ? FO_DATA_LIST : FO_DATA_NONE;
    record->Output.DataValue = reinterpret_cast<intptr_t>(list_);
    return 0;
  } catch (const std::exception& e) {
    LogException(&log_, "GETEVENTS", e);
  } catch (...) {
    LogUnknownException(&log_, "GETEVENTS");
  }
  return FO_RESULT_FAILED;
}

}  // namespace fo
