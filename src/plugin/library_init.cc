#include "plugin/library_init.h"

#include "frame/module/instances.h"
#include "frame/module/wait_flags.h"
#include "peer/link/notification_server.h"
#include "support/timing/timeout.h"

namespace fo {

void InitializeLibrary() noexcept {
  try {
    InitTickSource();
    SetMainThread();
    InitInstances();
    RegisterOwnModuleClass();
    notification_server::Initialize();
  } catch (...) {
    // A library that cannot set itself up answers every export as without an instance.
  }
}

// The peer link goes first, while the instances it logs through and posts to still exist.
void FinalizeLibrary() noexcept {
  notification_server::Finalize();
  FinalizeInstances();
}

}  // namespace fo

// The only static constructor and destructor of the library: everything else is set up and
// torn down explicitly, in the order above.
__attribute__((constructor)) static void FoLibraryConstructor() { fo::InitializeLibrary(); }
__attribute__((destructor)) static void FoLibraryDestructor() { fo::FinalizeLibrary(); }
