// Termination signals as a readable descriptor, so the main loop sees them as messages.
#ifndef FAILOVER_HOST_SIGNAL_WATCH_H
#define FAILOVER_HOST_SIGNAL_WATCH_H

#include <string>

namespace fo::host {

// Blocks SIGINT and SIGTERM in the calling thread (threads started later inherit the mask)
// and answers a signalfd that becomes readable when one arrives. No handler is installed, so
// the plug-in's own signal handling stays as it is. Call in the main thread before any other
// thread exists. Throws HostError. The caller closes the descriptor.
int WatchTerminationSignals();

// Reads one pending signal from the descriptor; answers its name ("SIGTERM"), or "" when none
// was pending.
std::string ReadSignal(int fd);

}  // namespace fo::host

#endif  // FAILOVER_HOST_SIGNAL_WATCH_H
