// An invisible window through which other threads hand work to the thread that created it:
// they post messages to its handle, and the window passes each message to a callback in its
// own thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>

#include "failover/platform.h"

namespace fo {

// Raised by AllocateHandle when the window cannot be created.
class EWindowHandle : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The class name of every such window; one class per process.
inline constexpr const char* kWindowClassName = "DuzaRereruWindowClass";

class TWindowHandle {
 public:
  // Called in the owner thread for every message. Return the message result; set handled to
  // skip the default handling.
  using MessageEvent =
      std::function<fo_lresult(uint32_t message, fo_wparam wparam, fo_lparam lparam,
                               bool& handled)>;
  // Receives the exceptions (derived from std::exception) that OnMessage raises.
  using ExceptionEvent = std::function<void(TWindowHandle& sender, const std::exception& e)>;

  // Does not create the window.
  TWindowHandle() = default;
  // Releases the window. Call it in the owner thread.
  virtual ~TWindowHandle();
  TWindowHandle(const TWindowHandle&) = delete;
  TWindowHandle& operator=(const TWindowHandle&) = delete;

  // The handle, creating the window in the calling thread when there is none; that thread
  // becomes the owner and must process its messages. Throws EWindowHandle on failure.
  fo_hwnd GetHandle();
  bool HandleAllocated() const { return handle_ != 0; }
  // The thread that created the window; 0 when there is none.
  uint32_t OwnerThreadId() const { return owner_thread_id_; }

  // Set them after construction, before messages arrive.
  MessageEvent OnMessage;
  ExceptionEvent OnException;

 protected:
  // Creates the window in the calling thread and returns its handle; throws EWindowHandle
  // with "Window class registration failed: Windows error #<n>" or "Window handle
  // allocation failed: Windows error #<n>".
  virtual fo_hwnd AllocateHandle();
  // Handles one message: OnMessage, then the default handling unless it was handled. An
  // exception derived from std::exception goes to OnException and is swallowed; the result
  // is then what had been stored before it. Others propagate.
  virtual fo_lresult WndProc(uint32_t message, fo_wparam wparam, fo_lparam lparam);
  // Destroys the window, in the owner thread.
  virtual void ReleaseHandle();

 private:
  static fo_lresult ClassWindowProc(fo_hwnd hwnd, uint32_t message, fo_wparam wparam,
                                    fo_lparam lparam, void* user);

  uint32_t owner_thread_id_ = 0;
  fo_hwnd handle_ = 0;
};

}  // namespace fo
