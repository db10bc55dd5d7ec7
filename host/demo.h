// The main job: `failover-host demo` runs a failover pair on this computer and tells, step by
// step, what the two installations log and report while it walks them through a handover,
// a recovery, a crash of the primary and its return.
#ifndef FAILOVER_HOST_DEMO_H
#define FAILOVER_HOST_DEMO_H

#include <cstdio>

#include "options.h"

namespace fo::host {

// Exit codes of the demo besides 0 (every step seen) and 2 (a bad command line or a setup
// that could not be made, reported by main()).
inline constexpr int kDemoStepMissing = 1;
inline constexpr int kDemoInterrupted = 130;

// Runs the demo: writes two INI files to a new temporary folder, starts a primary and a
// secondary installation as two child processes of `program` (the failover-host executable)
// on 127.0.0.1 and a free port, drives them through their control sockets and checks each
// step against what they print and answer. The timeline and a summary go to out.
// signal_fd is a descriptor from WatchTerminationSignals (may be -1): a signal ends the demo.
// Answers 0 when every step was seen, kDemoStepMissing naming the missing step otherwise,
// kDemoInterrupted after a signal. The children are ended and the folder removed (unless
// options.keep) on every way out. Throws HostError when the demo cannot be set up (no
// plug-in, no temporary folder, no free port). Main thread, before any other thread exists
// (it forks).
int RunDemo(const DemoOptions& options, std::FILE* out, int signal_fd);

}  // namespace fo::host

#endif  // FAILOVER_HOST_DEMO_H
