/*
 * Checks TWindowHandle, which creates its window on the first GetHandle and returns that same
 * handle afterwards, tied to the creating thread. Messages reach OnMessage in that thread, even
 * when posted from another one; a message left unhandled or with no callback answers 0, and an
 * exception thrown by OnMessage goes to OnException while the send answers 0 and later messages
 * still arrive. Destroying the object destroys the window, so its handle stops being valid.
 */
#include "support/window/window_handle.h"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/timing/message_pump.h"

namespace fo {
namespace {

TEST(WindowHandle, PostedMessageIsHandledInTheCreatingThread) {
  TWindowHandle window;
  EXPECT_FALSE(window.HandleAllocated());
  uint32_t handled_in = 0;
  window.OnMessage = [&](uint32_t, fo_wparam, fo_lparam, bool& handled) -> fo_lresult {
    handled_in = fo_thread_id();
    handled = true;
    return 0;
  };
  const fo_hwnd h = window.GetHandle();
  EXPECT_EQ(window.GetHandle(), h) << "one window for two calls";
  EXPECT_EQ(window.OwnerThreadId(), fo_thread_id());
  std::thread([h] { fo_post_message(h, 0x600, 1, 0); }).join();
  // The posted message waits in this thread's queue, so the loop waits up to 100 ms at a time and
  // dispatches until the handler has run.
  while (handled_in == 0) {
    fo_wait_message(100);
    ProcessThreadMessages();
  }
  EXPECT_EQ(handled_in, fo_thread_id());
}

TEST(WindowHandle, ResultsAndDefaultHandling) {
  struct Case {
    const char* name;
    bool assign;
    bool set_handled;
    fo_lresult expected;
  };
  const Case cases[] = {
      {"no callback", false, false, 0},
      {"handled", true, true, 7},
      {"not handled gets the default", true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWindowHandle window;
    if (c.assign) {
      // Returns 7 every time; the send sees 7 only when handled is set, otherwise the default
      // result 0.
      window.OnMessage = [&](uint32_t, fo_wparam, fo_lparam, bool& handled) -> fo_lresult {
        handled = c.set_handled;
        return 7;
      };
    }
    EXPECT_EQ(fo_send_message(window.GetHandle(), 0x600, 0, 0), c.expected);
  }
}

TEST(WindowHandle, ExceptionGoesToOnExceptionAndTheWindowKeepsWorking) {
  TWindowHandle window;
  int calls = 0;
  std::string caught;
  window.OnMessage = [&](uint32_t, fo_wparam wparam, fo_lparam, bool& handled) -> fo_lresult {
    ++calls;
    if (wparam == 1) throw std::runtime_error("bad notice");
    handled = true;
    return 5;
  };
  window.OnException = [&](TWindowHandle& sender, const std::exception& e) {
    EXPECT_EQ(&sender, &window);
    caught = e.what();
  };
  EXPECT_EQ(fo_send_message(window.GetHandle(), 0x600, 1, 0), 0);
  EXPECT_EQ(caught, "bad notice");
  EXPECT_EQ(fo_send_message(window.GetHandle(), 0x600, 0, 0), 5);
  EXPECT_EQ(calls, 2);
}

TEST(WindowHandle, DestructionReleasesTheWindow) {
  fo_hwnd h;
  {
    TWindowHandle window;
    h = window.GetHandle();
    EXPECT_EQ(fo_is_window(h), 1);
  }
  EXPECT_EQ(fo_is_window(h), 0);
  EXPECT_EQ(fo_post_message(h, 0x600, 0, 0), 0);
}

}  // namespace
}  // namespace fo
