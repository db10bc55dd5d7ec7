#include "support/window/window_handle.h"

#include <atomic>
#include <string>

namespace fo {

namespace {
// The platform needs no class registration; the flag keeps the once-per-process step that
// the window class would take.
std::atomic<bool> g_class_registered{false};
}  // namespace

TWindowHandle::~TWindowHandle() { ReleaseHandle(); }

fo_hwnd TWindowHandle::GetHandle() {
  if (handle_ == 0) handle_ = AllocateHandle();
  return handle_;
}

fo_hwnd TWindowHandle::AllocateHandle() {
  owner_thread_id_ = fo_thread_id();
  g_class_registered.exchange(true);
  // The object is attached only after creation, so anything that arrived while the window
  // was being made gets the default handling.
  const fo_hwnd h = fo_create_window(kWindowClassName, ClassWindowProc, nullptr);
  if (h == 0) {
    throw EWindowHandle("Window handle allocation failed: Windows error #" +
                        std::to_string(fo_last_error()));
  }
  fo_set_window_user(h, this);
  return h;
}

fo_lresult TWindowHandle::ClassWindowProc(fo_hwnd hwnd, uint32_t message, fo_wparam wparam,
                                          fo_lparam lparam, void* user) {
  auto* self = static_cast<TWindowHandle*>(user);
  if (!self) return fo_def_window_proc(hwnd, message, wparam, lparam);
  return self->WndProc(message, wparam, lparam);
}

fo_lresult TWindowHandle::WndProc(uint32_t message, fo_wparam wparam, fo_lparam lparam) {
  bool handled = false;
  fo_lresult result = 0;
  try {
    if (OnMessage) result = OnMessage(message, wparam, lparam, handled);
    if (!handled) result = fo_def_window_proc(handle_, message, wparam, lparam);
  } catch (const std::exception& e) {
    if (OnException) OnException(*this, e);
  }
  return result;
}

void TWindowHandle::ReleaseHandle() {
  if (handle_ == 0) return;
  owner_thread_id_ = 0;
  fo_set_window_user(handle_, nullptr);
  fo_destroy_window(handle_);
  handle_ = 0;
}

}  // namespace fo
