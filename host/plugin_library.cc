/*
 * Loads a plug-in shared object with dlopen, resolves its thirteen exports by name into a
 * PluginApi and checks the interface version before the object can be used; any failure unloads
 * the library again and throws HostError. DefaultPluginPath picks the library to load:
 * $FAILOVER_PLUGIN when set, else the first readable candidate relative to the folder of the
 * binary holding this code, else the bare name for the loader's own search.
 */
#include "plugin_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "failover/platform.h"
#include "host_error.h"

namespace fo::host {
namespace {

// Leaves the slot null when the symbol is absent and appends the name to a comma-separated list,
// so lacking GetData and GetEvents gives "GetData, GetEvents" and one error names every gap.
template <typename Fn>
void Resolve(void* handle, const char* name, Fn& slot, std::string& missing) {
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    missing += missing.empty() ? name : std::string(", ") + name;
    return;
  }
  slot = reinterpret_cast<Fn>(symbol);
}

std::string ProgramDir() {
  char buf[4096];
  // The address of a function in this file locates the binary this code is linked into; on failure
  // the empty result makes DefaultPluginPath skip every relative candidate.
  const int n =
      fo_module_path_of(reinterpret_cast<const void*>(&DefaultPluginPath), buf, sizeof buf);
  if (n <= 0) return {};
  return std::filesystem::path(buf).parent_path().string();
}

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) : path_(path) {
  // Only a path with a slash is checked here; a bare name is left to the loader's search path.
  if (path.find('/') != std::string::npos && !std::filesystem::exists(path)) {
    throw HostError("plug-in library " + path + " does not exist");
  }
  // Clears any earlier error so the message read after a failed dlopen belongs to this call.
  dlerror();
  // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
  // plug-in's symbols out of the global namespace.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    throw HostError("cannot load plug-in library " + path + ": " + (why ? why : "unknown error"));
  }
  std::string missing;
  Resolve(handle_, "GetPluginIntfVersion", api_.GetPluginIntfVersion, missing);
  Resolve(handle_, "GetModuleInfo", api_.GetModuleInfo, missing);
  Resolve(handle_, "GetAppMinVersion", api_.GetAppMinVersion, missing);
  Resolve(handle_, "GetModuleDescription", api_.GetModuleDescription, missing);
  Resolve(handle_, "GetModuleType", api_.GetModuleType, missing);
  Resolve(handle_, "GetCustomCommands", api_.GetCustomCommands, missing);
  Resolve(handle_, "GetLogEx", api_.GetLogEx, missing);
  Resolve(handle_, "ShowOptionsDialog", api_.ShowOptionsDialog, missing);
  Resolve(handle_, "ExecutePluginCommand", api_.ExecutePluginCommand, missing);
  Resolve(handle_, "GetData", api_.GetData, missing);
  Resolve(handle_, "GetEvents", api_.GetEvents, missing);
  Resolve(handle_, "ProcessData", api_.ProcessData, missing);
  Resolve(handle_, "MultiThreadSupport", api_.MultiThreadSupport, missing);
  std::string failure;
  if (!missing.empty()) {
    failure = path + " is not a plug-in: it lacks the exports " + missing;
  } else {
    // Called only when every export resolved, so the pointer is never null here.
    const int32_t version = api_.GetPluginIntfVersion();
    if (version != FO_PLUGIN_INTERFACE_VERSION) {
      failure = path + " is not a plug-in for this host: interface version " +
                std::to_string(version) + ", this host needs " +
                std::to_string(FO_PLUGIN_INTERFACE_VERSION);
    }
  }
  // A throwing constructor runs no destructor, so the handle is closed here.
  if (!failure.empty()) {
    dlclose(handle_);
    handle_ = nullptr;
    throw HostError(failure);
  }
}

PluginLibrary::~PluginLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

std::string DefaultPluginPath() {
  if (const char* env = std::getenv("FAILOVER_PLUGIN"); env != nullptr && *env) return env;
  const std::string dir = ProgramDir();
  if (!dir.empty()) {
#ifdef FO_INSTALLED_PLUGIN_DIR
    // The installation's own plug-in folder, relative to the installed host: whatever the
    // library folder is called (lib, lib64, lib/x86_64-linux-gnu).
    const char* installed = "/" FO_INSTALLED_PLUGIN_DIR "/libfailover.so";
#else
    const char* installed = "/../lib/failover/libfailover.so";
#endif
    // Tried in order; a host in /opt/x/bin checks /opt/x/bin/libfailover.so first.
    for (const char* rel : {"/libfailover.so", installed, "/../lib/libfailover.so",
                            "/../lib/failover/libfailover.so", "/../src/plugin/libfailover.so"}) {
      const std::string candidate = dir + rel;
      if (access(candidate.c_str(), R_OK) == 0) {
        // Collapses "..", so /opt/x/bin/../lib/libfailover.so is returned as
        // /opt/x/lib/libfailover.so.
        return std::filesystem::weakly_canonical(candidate).string();
      }
    }
  }
  return "libfailover.so";
}

}  // namespace fo::host
