// Helpers shared by the platform library's source files. Not installed.
#pragma once

#include <cstdint>

namespace fo::platform {

// Milliseconds of the system's monotonic clock. Waits and send time-outs are measured on it,
// never on the replaceable tick source, so a test's fake tick cannot stretch a real wait.
uint64_t RealMs();

// Waits until fd is readable or timeout_ms passes (-1: no limit). Answers whether it is.
bool WaitReadable(int fd, int timeout_ms);

}  // namespace fo::platform
