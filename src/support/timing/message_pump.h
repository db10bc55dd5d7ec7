// Takes and dispatches the calling thread's pending platform messages without blocking.
#pragma once

#include <cstdint>

#include "failover/platform.h"

namespace fo {

// Takes the calling thread's next message without waiting and handles it:
// - nothing pending: answers false;
// - a quit message: posts a new quit message with the same exit code, so that an outer loop
//   sees it, and answers false;
// - a message without a target window: dropped; a message with one: translated and
//   dispatched to the window's procedure. Answers true.
// An exception thrown while dispatching is swallowed; the answer is still true.
// msg receives the message taken. Any thread; it touches only its own queue.
bool ProcessOneMessage(fo_msg& msg);

// Handles pending messages with ProcessOneMessage until none is left or, when max_count is
// above 0, max_count messages have been handled. Yields the processor after every 10th.
// Answers the number of messages handled. Any thread.
uint32_t ProcessThreadMessages(uint32_t max_count = 0);

}  // namespace fo
