// A host program that exports the data source pause but not the configuration query.
#include <cstdint>

#include "failover/plugin.h"

namespace fo::testing {
void RecordPause(int32_t id, int32_t resume);
}  // namespace fo::testing

extern "C" __attribute__((visibility("default"))) int32_t FO_STDCALL
DuzaRereru_StartPause(int32_t data_source_id, int32_t resume) {
  fo::testing::RecordPause(data_source_id, resume);
  return 0;
}
