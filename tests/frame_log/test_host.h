// Stand-ins for the host's message window in the log and event tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "failover/platform.h"

namespace fo::testing {

// One message the host window received. For copy-data, kind and bytes are copied from the
// block while the send lasts; a handler may fill bytes for other messages.
struct HostMessage {
  uint32_t message = 0;
  fo_wparam wparam = 0;
  fo_lparam lparam = 0;
  uintptr_t kind = 0;
  std::string bytes;
};

// Copies a message as a host window procedure sees it.
inline HostMessage Capture(uint32_t message, fo_wparam wparam, fo_lparam lparam) {
  HostMessage m{message, wparam, lparam, 0, {}};
  if (message == FO_WM_COPYDATA && lparam != 0) {
    const auto* block = reinterpret_cast<const fo_copydata*>(lparam);
    m.kind = block->data;
    m.bytes.assign(static_cast<const char*>(block->bytes), block->size);
  }
  return m;
}

// A host message window in a thread of its own that pumps its queue, as the host's main
// thread does. `on_message` (optional) runs in that thread for every message before it is
// recorded, so it can answer the way a host does (fetch the log, fetch events).
class PumpingHost {
 public:
  using Handler = std::function<void(HostMessage&)>;

  explicit PumpingHost(Handler on_message = {}) : on_message_(std::move(on_message)) {
    std::promise<fo_hwnd> created;
    auto handle = created.get_future();
    thread_ = std::thread([this, &created] { Run(created); });
    hwnd_ = handle.get();
  }
  ~PumpingHost() {
    fo_post_thread_message(tid_, FO_WM_QUIT, 0, 0);
    thread_.join();
  }
  PumpingHost(const PumpingHost&) = delete;
  PumpingHost& operator=(const PumpingHost&) = delete;

  fo_hwnd Handle() const { return hwnd_; }

  std::vector<HostMessage> Messages() const {
    std::lock_guard<std::mutex> hold(mu_);
    return messages_;
  }

  // The messages with this number, in the order they were handled.
  std::vector<HostMessage> MessagesOf(uint32_t message) const {
    std::vector<HostMessage> found;
    for (HostMessage& m : Messages()) {
      if (m.message == message) found.push_back(std::move(m));
    }
    return found;
  }

  // Waits (at most timeout) until done(messages) holds; answers whether it did.
  bool WaitUntil(const std::function<bool(const std::vector<HostMessage>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> hold(mu_);
    return changed_.wait_for(hold, timeout, [&] { return done(messages_); });
  }

  // Waits until count messages with this number arrived.
  bool WaitForCount(uint32_t message, std::size_t count) const {
    return WaitUntil([&](const std::vector<HostMessage>& all) {
      std::size_t n = 0;
      for (const HostMessage& m : all) n += m.message == message ? 1 : 0;
      return n >= count;
    });
  }

 private:
  static fo_lresult Proc(fo_hwnd, uint32_t message, fo_wparam wparam, fo_lparam lparam,
                         void* user) {
    auto* self = static_cast<PumpingHost*>(user);
    HostMessage m = Capture(message, wparam, lparam);
    if (self->on_message_) self->on_message_(m);
    {
      std::lock_guard<std::mutex> hold(self->mu_);
      self->messages_.push_back(std::move(m));
    }
    self->changed_.notify_all();
    return 1;
  }

  void Run(std::promise<fo_hwnd>& created) {
    fo_queue_ensure();
    tid_ = fo_thread_id();
    const fo_hwnd hwnd = fo_create_window("TestHostWindow", &Proc, this);
    created.set_value(hwnd);
    fo_msg msg;
    while (fo_get_message(&msg)) fo_dispatch_message(&msg);
    fo_destroy_window(hwnd);
  }

  Handler on_message_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<HostMessage> messages_;
  std::thread thread_;
  uint32_t tid_ = 0;
  fo_hwnd hwnd_ = 0;
};

// A host message window whose thread does not look at its queue until Collect: sends to it
// time out, posts wait in its queue.
class SilentHost {
 public:
  SilentHost() {
    std::promise<fo_hwnd> created;
    auto handle = created.get_future();
    thread_ = std::thread([this, &created] { Run(created); });
    hwnd_ = handle.get();
  }
  ~SilentHost() { Collect(); }
  SilentHost(const SilentHost&) = delete;
  SilentHost& operator=(const SilentHost&) = delete;

  fo_hwnd Handle() const { return hwnd_; }

  // Lets the thread take everything waiting in its queue, ends it and answers what it took.
  std::vector<HostMessage> Collect() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> hold(mu_);
        release_ = true;
      }
      released_.notify_all();
      thread_.join();
    }
    return taken_;
  }

 private:
  static fo_lresult Proc(fo_hwnd, uint32_t message, fo_wparam wparam, fo_lparam lparam,
                         void* user) {
    static_cast<SilentHost*>(user)->taken_.push_back(Capture(message, wparam, lparam));
    return 1;
  }

  void Run(std::promise<fo_hwnd>& created) {
    fo_queue_ensure();
    const fo_hwnd hwnd = fo_create_window("SilentHostWindow", &Proc, this);
    created.set_value(hwnd);
    {
      std::unique_lock<std::mutex> hold(mu_);
      released_.wait(hold, [this] { return release_; });
    }
    fo_msg msg;
    while (fo_peek_message(&msg, 1)) fo_dispatch_message(&msg);
    fo_destroy_window(hwnd);
  }

  std::mutex mu_;
  std::condition_variable released_;
  bool release_ = false;
  std::vector<HostMessage> taken_;  // written by the window's thread until it ends
  std::thread thread_;
  fo_hwnd hwnd_ = 0;
};

// Splits a text into its CR LF ended lines (a last line without CR LF counts too).
inline std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace fo::testing
