// A plug-in library of the frame alone: no module class of its own registers, so the module
// base serves every instance with its callbacks unassigned.
#include "failover/file_version.h"
#include "plugin/library_init.h"

// A version of its own, so that reading it back shows the library's note and no other.
FO_FILE_VERSION(1, 2, 3, 4);

namespace fo {

void RegisterOwnModuleClass() {}

}  // namespace fo
