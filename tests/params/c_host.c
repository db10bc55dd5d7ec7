/* Builds a command list and a call record in plain C, the way a host written in C would. */
#include <string.h>

#include "failover/plugin.h"
#include "failover/sdk.h"

fo_params_list* c_host_build_load_list(void) {
  fo_params_list* list = fo_sdk_list_create(0);
  if (list == NULL) return NULL;
  if (!fo_sdk_list_add_text(list, "COMMAND", "LOAD") ||
      !fo_sdk_list_add_text(list, "RegistryPath", "Software\\Host\\Config 1") ||
      !fo_sdk_list_add_bool(list, "TEMPORARY-LOAD", 0) ||
      !fo_sdk_list_add_null(list, "RESULT")) {
    fo_sdk_list_destroy(list);
    return NULL;
  }
  return list;
}

int c_host_record_size(void) {
  fo_call_record record;
  fo_sdk_record_init(&record, 7, NULL);
  return (int)record.RecordSize;
}

/* Reads "RESULT" of a list as an integer; -1000 when it is missing or not a number. */
long c_host_read_result(const fo_params_list* list) {
  int64_t value = 0;
  const fo_variant* v = fo_sdk_list_value(list, "result");
  if (v == NULL || !fo_sdk_value_to_int64(v, &value)) return -1000;
  return (long)value;
}
