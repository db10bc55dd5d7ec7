// The failover library's own module class, registered while the library initialises.
#include "failover/file_version.h"
#include "failover/module/tq_plugin.h"
#include "frame/module/instances.h"
#include "plugin/library_init.h"

FO_FILE_VERSION(1, 0, 0, 0);

namespace fo {

void RegisterOwnModuleClass() { RegisterPluginClass(&TqPlugin::Create); }

}  // namespace fo
