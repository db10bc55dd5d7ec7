#include "peer/link/notification_server.h"

#include <memory>
#include <new>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "peer/link/failover_connection.h"

namespace fo::notification_server {

namespace {

// The server lock: held exclusively while the server is created, destroyed or changes its
// attached instances; shared while an instance uses the server. The worker never takes it,
// so destroying the server under it cannot wait for the worker to need it.
std::shared_mutex& ServerLock() {
  // Created on first use in static storage and never destroyed, so that a call that comes
  // late (an instance destroyed after finalisation) still finds a valid lock, and nothing is
  // left on the heap when a host unloads the library.
  alignas(std::shared_mutex) static unsigned char storage[sizeof(std::shared_mutex)];
  static auto* lock = new (storage) std::shared_mutex();
  return *lock;
}

// The server; a plain pointer, so that no static destructor of the library touches it: it is
// destroyed by the last detachment or by Finalize only.
TFailoverConnection* g_server = nullptr;

void DestroyServer() {
  if (!g_server) return;
  g_server->Log(kLogInfo, "Destroying notification server");
  delete std::exchange(g_server, nullptr);
}

}  // namespace

void Initialize() { ServerLock(); }

void Finalize() {
  try {
    std::unique_lock<std::shared_mutex> lock(ServerLock());
    DestroyServer();
  } catch (...) {
    // Library finalisation goes on.
  }
}

void AttachPlugin(TPeerClient& client, int role) {
  std::unique_lock<std::shared_mutex> lock(ServerLock());
  if (!g_server) {
    g_server = new TFailoverConnection(client, static_cast<uint8_t>(role));
    g_server->Log(kLogInfo, "Creating notification server");
  }
  g_server->AttachClient(client);
  g_server->RebuildInterfaceNames();
}

void DetachPlugin(TPeerClient& client) {
  std::unique_lock<std::shared_mutex> lock(ServerLock());
  if (!g_server || !g_server->DetachClient(client)) return;
  if (g_server->AttachedCount() > 0) {
    if (g_server->IsOwner(client)) g_server->PassOwnershipFrom(client);
    g_server->RebuildInterfaceNames();
    return;
  }
  DestroyServer();
}

void SetPluginProblem(TPeerClient& client, bool problem) {
  std::shared_lock<std::shared_mutex> lock(ServerLock());
  if (g_server) g_server->SetPluginProblem(client, problem);
}

void SettingsApplied(TPeerClient& client, int role) {
  std::shared_lock<std::shared_mutex> lock(ServerLock());
  if (!g_server) return;
  g_server->FailoverCount = 0;
  if (g_server->IsOwner(client)) {
    g_server->Role = static_cast<uint8_t>(role);
    g_server->Reinitialize();
  }
}

void ResetFailoverCount() {
  std::shared_lock<std::shared_mutex> lock(ServerLock());
  if (g_server) g_server->FailoverCount = 0;
}

ServerStatus Status() {
  std::shared_lock<std::shared_mutex> lock(ServerLock());
  ServerStatus status;
  if (!g_server) return status;
  status.exists = true;
  status.role = g_server->Role;
  status.is_active = g_server->IsActive;
  status.failover_count = g_server->FailoverCount;
  if (status.role == 0 && !status.is_active) {
    status.active_peer_address = g_server->ActivePeerAddress();
  }
  return status;
}

uint16_t ListeningPort() {
  std::shared_lock<std::shared_mutex> lock(ServerLock());
  return g_server ? g_server->ListeningPort() : 0;
}

}  // namespace fo::notification_server
