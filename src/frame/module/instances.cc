/*
 * Keeps every module instance of the process in one registry reached through an atomic pointer,
 * with the factory for new instances in a second atomic. FindInstance scans under the read lock;
 * only removal and creation take the write lock, and each scans again there because the registry
 * may have changed between the two locks. Instances leave the list while the lock is held but are
 * destroyed after it is released.
 */
#include "frame/module/instances.h"

#include <atomic>
#include <vector>

#include "support/containers/lock_guards.h"

namespace fo {
namespace {

std::atomic<TInstanceList*> g_instances{nullptr};
std::atomic<TPluginClass> g_plugin_class{&CreateBasePlugin};

// The first instance registered for handle, or null. Under a lock of the caller.
TqorPlugin* Match(const TObjectList<TqorPlugin>& list, uint32_t handle) {
  for (TqorPlugin* instance : list) {
    if (instance->ModuleHandle == handle) return instance;
  }
  return nullptr;
}

// delete on null does nothing, so Release may pass on the result of an unsuccessful match.
void DestroyQuietly(TqorPlugin* instance) noexcept {
  try {
    delete instance;
  } catch (...) {
    // A failing destruction must not reach the host.
  }
}

// Removes the instance registered for handle and destroys it outside the lock.
void Release(TInstanceList& instances, uint32_t handle) {
  TqorPlugin* victim = nullptr;
  {
    WriteGuard guard(instances);
    victim = Match(*guard, handle);
    if (victim != nullptr) guard->Extract(victim);
  }
  DestroyQuietly(victim);
}

TqorPlugin* Create(TInstanceList& instances, const fo_call_record* record, uint32_t handle) {
  // The factory runs before the lock is taken, with 0 as the module handle; a throw here reaches
  // FindInstance's catch and gives null.
  std::unique_ptr<TqorPlugin> created = g_plugin_class.load()(record, 0);
  if (!created) return nullptr;
  created->ModuleHandle = handle;
  WriteGuard guard(instances);
  // Another thread may have registered the same handle since the scan.
  if (TqorPlugin* existing = Match(*guard, handle)) return existing;
  // If Add throws, created still owns the new instance and destroys it; ownership passes to the
  // registry only after Add succeeds.
  guard->Add(created.get());
  return created.release();
}

}  // namespace

std::unique_ptr<TqorPlugin> CreateBasePlugin(const fo_call_record* record,
                                             uintptr_t module_dll_handle) {
  return std::make_unique<TqorPlugin>(record, module_dll_handle);
}

TInstanceList* Instances() { return g_instances.load(); }

void InitInstances() {
  g_plugin_class = &CreateBasePlugin;
  g_instances = new TInstanceList(false);
}

void FinalizeInstances() noexcept {
  // Swapping in null first makes Instances and FindInstance answer null from here on.
  TInstanceList* instances = g_instances.exchange(nullptr);
  if (instances == nullptr) return;
  std::vector<TqorPlugin*> left;
  try {
    WriteGuard guard(*instances);
    left.assign(guard->begin(), guard->end());
    guard->Clear();
  } catch (...) {
    // Nothing to report to at finalisation.
  }
  // Destruction runs after the lock is released, as in Release.
  for (TqorPlugin* instance : left) DestroyQuietly(instance);
  delete instances;
}

TPluginClass PluginClass() { return g_plugin_class.load(); }

void RegisterPluginClass(TPluginClass plugin_class) {
  if (plugin_class != nullptr) g_plugin_class = plugin_class;
}

TqorPlugin* FindInstance(const fo_call_record* record, bool create) noexcept {
  if (record == nullptr || record->CallKind == FO_CALL_HOUSEKEEPING) return nullptr;
  const uint32_t handle = record->ModuleHandle;
  TInstanceList* instances = Instances();
  if (handle == 0 || instances == nullptr) return nullptr;
  try {
    TqorPlugin* match = nullptr;
    {
      ReadGuard guard(*instances);
      match = Match(*guard, handle);
    }
    // Release scans again under the write lock, so a match that another thread removed in the
    // meantime is not destroyed twice.
    if (record->CallKind == FO_CALL_RELEASE) {
      if (match != nullptr) Release(*instances, handle);
      return nullptr;
    }
    if (match != nullptr || !create) return match;
    return Create(*instances, record, handle);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace fo
