#include "plugin/library_init.h"

#include "frame/module/instances.h"
#include "frame/module/wait_flags.h"
#include "support/timing/timeout.h"

namespace fo {

void InitializeLibrary() noexcept {
  try {
    InitTickSource();
    SetMainThread();
    InitInstances();
    RegisterOwnModuleClass();
    // The peer link's process-wide lock is set up here once the link exists.
  } catch (...) {
    // A library that cannot set itself up answers every export as without an instance.
  }
}

void FinalizeLibrary() noexcept { FinalizeInstances(); }

}  // namespace fo

// The only static constructor and destructor of the library: everything else is set up and
// torn down explicitly, in the order above.
__attribute__((constructor)) static void FoLibraryConstructor() { fo::InitializeLibrary(); }
__attribute__((destructor)) static void FoLibraryDestructor() { fo::FinalizeLibrary(); }
