/*
 * Drains the calling thread's queue without blocking. ProcessOneMessage takes one message and
 * re-posts a quit; ProcessThreadMessages repeats it, yielding after every tenth message, until the
 * queue is empty, a quit appears or max_count is reached.
 */
#include "support/timing/message_pump.h"

namespace fo {

bool ProcessOneMessage(fo_msg& msg) {
  if (!fo_peek_message(&msg, 1)) return false;
  if (msg.message == FO_WM_QUIT) {
    fo_post_quit_message(static_cast<int>(msg.wparam));
    return false;
  }
  if (msg.hwnd == 0) return true;
  try {
    fo_translate_message(&msg);
    fo_dispatch_message(&msg);
  } catch (...) {
    // A failing handler must not end the caller's loop.
  }
  return true;
}

uint32_t ProcessThreadMessages(uint32_t max_count) {
  uint32_t count = 0;
  fo_msg msg;
  while (ProcessOneMessage(msg)) {
    ++count;
    if (count % 10 == 0) fo_sleep(0);
    if (max_count > 0 && count >= max_count) break;
  }
  return count;
}

}  // namespace fo
