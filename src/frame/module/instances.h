// The process-wide registry of module instances, keyed by the host's ModuleHandle.
#pragma once

#include <cstdint>
#include <memory>

#include "failover/plugin.h"
#include "frame/module/plugin_module.h"
#include "support/containers/thread_object_list.h"

namespace fo {

// The class the registry creates: a factory making a TqorPlugin or a descendant from the
// call record that named the new instance and the module handle given at creation (0).
// It may throw; the registry then answers "no instance".
using TPluginClass = std::unique_ptr<TqorPlugin> (*)(const fo_call_record* record,
                                                     uintptr_t module_dll_handle);

// The registry: a list that does not own its items, under a reader/writer lock. Null before
// InitInstances and after FinalizeInstances.
using TInstanceList = TThreadObjectList<TqorPlugin>;
TInstanceList* Instances();

// Creates the empty registry and sets PluginClass to TqorPlugin. Library initialisation
// only, before any export runs.
void InitInstances();
// Destroys the registry and every instance still in it, without unload handlers; exceptions
// of a destruction are swallowed. Library finalisation only, after the last export returned.
void FinalizeInstances() noexcept;

// The class the registry creates; RegisterPluginClass replaces it (library initialisation
// only, by the plug-in's own module unit). A null class is ignored.
TPluginClass PluginClass();
void RegisterPluginClass(TPluginClass plugin_class);

// The factory of the module base itself.
std::unique_ptr<TqorPlugin> CreateBasePlugin(const fo_call_record* record,
                                             uintptr_t module_dll_handle);

// The instance a call record names, or null:
//  - null for a null record, a housekeeping call (CallKind 0xFE), ModuleHandle 0 or no
//    registry;
//  - the first instance with the record's ModuleHandle; a release call (0xFF) instead
//    removes and destroys it and answers null;
//  - none found: null for a release call or when create is false; otherwise a new instance
//    of PluginClass is created and appended (when another thread registered one for the
//    same handle meanwhile, that one is answered and the new one discarded). Failures while
//    creating or registering are swallowed (null).
// Never throws. Any thread. The answer stays valid until a release call names it.
TqorPlugin* FindInstance(const fo_call_record* record, bool create) noexcept;

}  // namespace fo
