/*
 * Keeps the state behind the host's exported entry points. Each thread has its own nesting depth
 * and current configuration id, set and restored by PluginCallScope; outside any call,
 * CurrentConfigId falls back to the first configuration id. The start/pause handler is swapped
 * under a mutex and called through a shared_ptr copy, so clearing it never destroys a handler
 * another thread is running.
 */
#include "host_context.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace fo::host {
namespace {

thread_local int32_t t_config_id = 0;
thread_local int t_depth = 0;
std::atomic<int32_t> g_first_config{0};

std::mutex g_handler_mutex;
std::shared_ptr<StartPauseHandler> g_handler;  // guarded by g_handler_mutex

}  // namespace

// The previous id is saved and restored, so when a nested scope ends the outer call's id is
// current again.
PluginCallScope::PluginCallScope(int32_t config_id) : saved_(t_config_id) {
  t_config_id = config_id;
  ++t_depth;
}

PluginCallScope::~PluginCallScope() {
  t_config_id = saved_;
  --t_depth;
}

bool PluginCallScope::Active() { return t_depth > 0; }

int32_t CurrentConfigId() { return t_depth > 0 ? t_config_id : g_first_config.load(); }

void SetFirstConfigId(int32_t id) { g_first_config.store(id); }

void SetStartPauseHandler(StartPauseHandler handler) {
  auto next = handler ? std::make_shared<StartPauseHandler>(std::move(handler)) : nullptr;
  std::lock_guard<std::mutex> lock(g_handler_mutex);
  g_handler = std::move(next);
}

int32_t HostStartPause(int32_t source_id, int32_t resume) {
  std::shared_ptr<StartPauseHandler> handler;
  {
    std::lock_guard<std::mutex> lock(g_handler_mutex);
    handler = g_handler;
  }
  if (!handler) return 0;
  try {
    return (*handler)(source_id, resume != 0);
  } catch (...) {
    return 0;  // an entry point called by the plug-in never lets an error escape
  }
}

}  // namespace fo::host
