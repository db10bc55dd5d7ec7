/*
 * Checks the thread message pump. ProcessOneMessage returns false on a quit message and leaves it
 * queued. ProcessThreadMessages dispatches window messages, drops thread messages that have no
 * window, carries on after a handler throws, and stops at a given limit; a limit of 0 drains the
 * rest.
 */
#include "support/timing/message_pump.h"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace fo {
namespace {

TEST(MessagePump, QuitIsLeftForTheOuterLoop) {
  fo_post_quit_message(4);
  fo_msg m;
  EXPECT_FALSE(ProcessOneMessage(m));
  ASSERT_EQ(fo_peek_message(&m, 1), 1) << "a quit message stays in the queue";
  EXPECT_EQ(m.message, FO_WM_QUIT);
  EXPECT_EQ(m.wparam, 4u);
}

TEST(MessagePump, DispatchesDropsAndSurvivesThrowingHandlers) {
  // The handler lambda captures nothing so it can be passed as a plain function, hence a static
  // counter instead of a local.
  static int handled = 0;
  handled = 0;
  auto proc = [](fo_hwnd, uint32_t message, fo_wparam, fo_lparam, void*) -> fo_lresult {
    ++handled;
    if (message == FO_WM_USER + 1) throw std::runtime_error("boom");
    return 0;
  };
  const fo_hwnd w = fo_create_window("pump", proc, nullptr);
  fo_post_message(w, FO_WM_USER + 1, 0, 0);  // throws
  fo_post_thread_message(fo_thread_id(), FO_WM_USER, 0, 0);  // no window: dropped
  fo_post_message(w, FO_WM_USER, 0, 0);
  // All three count as processed, but only the two window messages reach proc, so handled is 2.
  EXPECT_EQ(ProcessThreadMessages(), 3u);
  EXPECT_EQ(handled, 2);
  for (int i = 0; i < 5; ++i) fo_post_message(w, FO_WM_USER, 0, 0);
  EXPECT_EQ(ProcessThreadMessages(2), 2u) << "a limit stops the pump";
  EXPECT_EQ(ProcessThreadMessages(0), 3u);
  fo_destroy_window(w);
}

}  // namespace
}  // namespace fo
