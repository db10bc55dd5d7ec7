// Loading a plug-in library and resolving its thirteen exports.
#ifndef FAILOVER_HOST_PLUGIN_LIBRARY_H
#define FAILOVER_HOST_PLUGIN_LIBRARY_H

#include <string>

#include "failover/plugin.h"

namespace fo::host {

// The exports of a plug-in, every one resolved.
struct PluginApi {
  fo_GetPluginIntfVersion_fn GetPluginIntfVersion = nullptr;
  fo_GetModuleInfo_fn GetModuleInfo = nullptr;
  fo_GetAppMinVersion_fn GetAppMinVersion = nullptr;
  fo_GetModuleDescription_fn GetModuleDescription = nullptr;
  fo_GetModuleType_fn GetModuleType = nullptr;
  fo_GetCustomCommands_fn GetCustomCommands = nullptr;
  fo_GetLogEx_fn GetLogEx = nullptr;
  fo_ShowOptionsDialog_fn ShowOptionsDialog = nullptr;
  fo_ExecutePluginCommand_fn ExecutePluginCommand = nullptr;
  fo_GetData_fn GetData = nullptr;
  fo_GetEvents_fn GetEvents = nullptr;
  fo_ProcessData_fn ProcessData = nullptr;
  fo_MultiThreadSupport_fn MultiThreadSupport = nullptr;
};

// A loaded plug-in library. The constructor loads the file, resolves all thirteen exports and
// checks the interface version; it throws HostError naming the file and the reason (cannot be
// loaded, missing exports listed by name, wrong interface version). The destructor unloads
// the library: every instance must have been released and no call may be running. Construct
// and destroy in the main thread; api() may be used from any thread.
class PluginLibrary {
 public:
  explicit PluginLibrary(const std::string& path);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  const PluginApi& api() const { return api_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  void* handle_ = nullptr;
  PluginApi api_;
};

// The plug-in the host loads when --plugin is not given: $FAILOVER_PLUGIN when set, else the
// first libfailover.so found beside the host program, in the installation's plug-in folder
// (relative to the installed host, whatever the library folder is called), in ../lib and
// ../lib/failover relative to it, and in the build tree (../src/plugin). Falls back to "libfailover.so"
// (the dynamic loader's search). Any thread.
std::string DefaultPluginPath();

}  // namespace fo::host

#endif  // FAILOVER_HOST_PLUGIN_LIBRARY_H
