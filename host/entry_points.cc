// The entry points the plug-in looks up by name in the host program. Built into the
// executable (exported with -rdynamic), never into a library.
#include "failover/plugin.h"
#include "host_context.h"

extern "C" {

__attribute__((visibility("default"))) int32_t FO_STDCALL DuzaRereru_GetConfigID(void) {
  return fo::host::CurrentConfigId();
}

__attribute__((visibility("default"))) int32_t FO_STDCALL
DuzaRereru_StartPause(int32_t data_source_id, int32_t resume) {
  return fo::host::HostStartPause(data_source_id, resume);
}

}  // extern "C"

// The entry points have exactly the types the plug-in calls them through.
static_assert(__is_same(decltype(&DuzaRereru_GetConfigID), fo_host_get_config_id_fn));
static_assert(__is_same(decltype(&DuzaRereru_StartPause), fo_host_start_pause_fn));
