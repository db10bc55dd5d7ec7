// What the host's exported entry points need to know: the data sources of the process, and
// which configuration the calling thread is working for.
#ifndef FAILOVER_HOST_HOST_CONTEXT_H
#define FAILOVER_HOST_HOST_CONTEXT_H

#include <cstdint>
#include <functional>
#include <string>

namespace fo::host {

// Marks the calling thread as being inside a call of the plug-in for a configuration, for
// the scope's lifetime. Scopes nest. Used around every export call.
class PluginCallScope {
 public:
  explicit PluginCallScope(int32_t config_id);
  ~PluginCallScope();
  PluginCallScope(const PluginCallScope&) = delete;
  PluginCallScope& operator=(const PluginCallScope&) = delete;

  // True while the calling thread is inside a call of the plug-in.
  static bool Active();

 private:
  int32_t saved_;
};

// The answer of "DuzaRereru_GetConfigID": the configuration of the plug-in call the calling
// thread is in, else the process's first configuration (0 before one exists).
int32_t CurrentConfigId();
void SetFirstConfigId(int32_t id);

// The handler of "DuzaRereru_StartPause": (source id, resume) -> 1 when the source exists,
// 0 otherwise. Installed by the running host; without one every call answers 0. Any thread.
using StartPauseHandler = std::function<int32_t(int32_t source_id, bool resume)>;
void SetStartPauseHandler(StartPauseHandler handler);
int32_t HostStartPause(int32_t source_id, int32_t resume);

}  // namespace fo::host

#endif  // FAILOVER_HOST_HOST_CONTEXT_H
