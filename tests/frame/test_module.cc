// The module class of the test plug-in library: TqorPlugin with every callback assigned.
// Each callback counts its calls in a custom parameter named after it, which a host reads
// with "GET-MODULE-PARAMETER" "Custom_<callback>". Custom commands:
//   "NEST"  runs "EVENTS-SUPPORT" through ExecutePluginCommand in the same thread and puts
//           the inner result into "RESULT";
//   "THROW" fails with "boom";
//   "RAISE" raises the event "problem" (not global) with a list holding "EVENT-GLOBAL" true
//           and "X" 1.
// OnProcessData answers 5, or fails with "boom" when the call's list holds "THROW".
// OnStateChanged stores the number of data sources in "Custom_DataSources".
#include <stdexcept>

#include "frame/module/instances.h"
#include "plugin/library_init.h"
#include "support/containers/lock_guards.h"

namespace fo {
namespace {

void Count(TqorPlugin& module, const char* name) {
  WriteGuard guard(module.CustomParams());
  const Variant old = guard->GetValue(name);
  guard->SetValue(name, Variant(old.IsEmpty() ? 1 : old.ToInt32() + 1), true);
}

bool Holds(const fo_call_record* record, const char* name) {
  return TqorParamsList::HasSignature(record->Params) &&
         TqorParamsList(record->Params).FindItem(name) != nullptr;
}

void CustomCommand(TqorPlugin& module, const std::string& command, fo_call_record* record,
                   int32_t& result) {
  Count(module, "OnExecuteCustomCommand");
  if (command == "THROW") throw std::runtime_error("boom");
  if (command == "NEST") {
    ParamsListPtr inner = MakeParamsList();
    TqorParamsList(inner.get()).AddItem("COMMAND", Variant("EVENTS-SUPPORT"));
    fo_call_record nested = *record;
    nested.Params = inner.get();
    const int32_t inner_result = ::ExecutePluginCommand(&nested);
    TqorParamsList(record->Params).SetValue("RESULT", Variant(inner_result), false);
    result = 0;
  } else if (command == "RAISE") {
    ParamsListPtr params = MakeParamsList();
    TqorParamsList(params.get()).AddItem("EVENT-GLOBAL", Variant(true));
    TqorParamsList(params.get()).AddItem("X", Variant(int32_t{1}));
    module.AddEvent(false, "problem", params.get());
    result = 0;
  }
}

std::unique_ptr<TqorPlugin> CreateTestModule(const fo_call_record* record, uintptr_t dll) {
  auto module = std::make_unique<TqorPlugin>(record, dll);
  module->OnExecuteCustomCommand = &CustomCommand;
  module->OnSaveSettingsNow = [](TqorPlugin& m) { Count(m, "OnSaveSettingsNow"); };
  module->OnLoadSettingsNow = [](TqorPlugin& m) { Count(m, "OnLoadSettingsNow"); };
  module->OnLoad = [](TqorPlugin& m, fo_call_record*, int32_t&) { Count(m, "OnLoad"); };
  module->OnUnload = [](TqorPlugin& m, fo_call_record*, int32_t&) { Count(m, "OnUnload"); };
  module->OnEvent = [](TqorPlugin& m, const std::string&, fo_call_record*, int32_t& result) {
    Count(m, "OnEvent");
    result = 0;
  };
  module->OnStateChanged = [](TqorPlugin& m, TModuleTypes) {
    WriteGuard guard(m.CustomParams());
    guard->SetValue("DataSources", Variant(static_cast<int32_t>(m.DataSources.size())), true);
  };
  module->OnProcessData = [](TqorPlugin&, fo_call_record* call, int32_t& result) {
    if (Holds(call, "THROW")) throw std::runtime_error("boom");
    result = 5;
  };
  return module;
}

}  // namespace

void RegisterOwnModuleClass() { RegisterPluginClass(&CreateTestModule); }

}  // namespace fo
