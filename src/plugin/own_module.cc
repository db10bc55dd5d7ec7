// The failover library's own module class. Until that module exists the registry keeps
// creating TqorPlugin, whose callbacks are unassigned.
#include "failover/file_version.h"
#include "plugin/library_init.h"

FO_FILE_VERSION(1, 0, 0, 0);

namespace fo {

void RegisterOwnModuleClass() {
  // The failover module registers its class here with RegisterPluginClass.
}

}  // namespace fo
