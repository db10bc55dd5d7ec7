// The host program's entry points the module looks up: the configuration query and the data
// source pause, which records its calls.
#include <cstdint>

#include "failover/plugin.h"

namespace fo::testing {
void RecordPause(int32_t id, int32_t resume);
}  // namespace fo::testing

extern "C" __attribute__((visibility("default"))) int32_t FO_STDCALL DuzaRereru_GetConfigID() {
  return 1;
}

extern "C" __attribute__((visibility("default"))) int32_t FO_STDCALL
DuzaRereru_StartPause(int32_t data_source_id, int32_t resume) {
  fo::testing::RecordPause(data_source_id, resume);
  return 0;
}
