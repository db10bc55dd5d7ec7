// The process-wide notification server: the one peer link of a process, shared by every
// attached module instance. Created by the first attachment, destroyed by the last detachment
// (or at library finalisation). All functions may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "peer/link/peer_client.h"

namespace fo::notification_server {

// Library initialisation and finalisation: create the server lock; destroy a server that still
// exists (errors ignored), then the lock.
void Initialize();
void Finalize();

// Attaches a loaded instance (not for temporary loads). The first attachment creates the
// server with this instance as its owner and role as the link's role (0 primary, 1 secondary).
void AttachPlugin(TPeerClient& client, int role);
// Detaches an unloaded instance; the last detachment destroys the server.
void DetachPlugin(TPeerClient& client);
// Stores the instance's combined problem flag and re-evaluates the server's.
void SetPluginProblem(TPeerClient& client, bool problem);
// An instance applied new settings: the failover count goes to 0; for the owner the link's
// role becomes role and the link is re-initialised in its worker.
void SettingsApplied(TPeerClient& client, int role);
// The instance stayed free of problems long enough: the failover count goes to 0.
void ResetFailoverCount();

// What a status query needs.
struct ServerStatus {
  bool exists = false;
  int role = 0;               // the link's role: 0 primary, 1 secondary
  bool is_active = false;
  int32_t failover_count = 0;
  // On a primary that is not active: the address of the first peer that reports itself
  // active; empty otherwise.
  std::string active_peer_address;
};
ServerStatus Status();

// The local port the primary's link listens on (useful when the port setting is "0": any free
// port); 0 when there is no server or it does not listen.
uint16_t ListeningPort();

}  // namespace fo::notification_server
