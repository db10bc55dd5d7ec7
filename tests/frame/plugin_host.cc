/*
 * Runs a plug-in library under a small host: the constructor loads it and starts a thread that
 * owns a window and pumps its messages. WindowProc copies every message, with any copy-data
 * payload, into a vector guarded by mu_ and wakes WaitFor, which scans all messages recorded so
 * far. Command wraps a fresh list holding COMMAND and the window handle in a call record and runs
 * ExecutePluginCommand; GetParam, SetParam and FetchLog build on these records. The constructor
 * returns only once the window exists, because Command sends window_ and the destructor posts to
 * thread_id_.
 */
#include "plugin_host.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace fo::testing {

List NewList(bool rows) { return List(fo_sdk_list_create(rows ? 1 : 0)); }

std::string TextOf(const fo_variant* value) {
  if (value == nullptr) return "<none>";
  char buf[4096];
  const long n = fo_sdk_value_to_text(value, buf, sizeof buf);
  // A negative count means the value has no text form; otherwise the count is the length of the
  // text in buf.
  return n < 0 ? "<unconvertible>" : std::string(buf, static_cast<size_t>(n));
}

std::string ItemText(const fo_params_list* list, const char* name) {
  return TextOf(fo_sdk_list_value(list, name));
}

PluginHost::PluginHost(const char* library_path) {
  try {
    library_ = std::make_unique<fo::host::PluginLibrary>(library_path);
  } catch (const std::exception& e) {
    // A failed load throws; the message is printed and the process aborted, since no test can run
    // without the library.
    std::fprintf(stderr, "%s\n", e.what());
    std::abort();
  }
  std::mutex started_mu;
  std::condition_variable started;
  bool ready = false;
  thread_ = std::thread([&] {
    // The window is created on the pumping thread, the thread whose loop in Pump dispatches its
    // messages to WindowProc.
    window_ = fo_create_window("TestHostWindow", &PluginHost::WindowProc, this);
    thread_id_ = fo_thread_id();
    {
      std::lock_guard lock(started_mu);
      ready = true;
      started.notify_all();  // under the lock: the constructor ends the variable right after
    }
    Pump();
  });
  std::unique_lock lock(started_mu);
  started.wait(lock, [&] { return ready; });
}

PluginHost::~PluginHost() {
  // The quit message ends Pump's loop, which destroys the window on its own thread; joining before
  // unloading the library means no message is handled while the library goes away.
  fo_post_thread_message(thread_id_, FO_WM_QUIT, 0, 0);
  thread_.join();
  library_.reset();
}

void PluginHost::Pump() {
  fo_msg msg{};
  while (fo_get_message(&msg)) fo_dispatch_message(&msg);
  fo_destroy_window(window_);
}

fo_lresult PluginHost::WindowProc(fo_hwnd, uint32_t message, fo_wparam wparam,
                                  fo_lparam lparam, void* user) {
  HostMessage m{message, wparam, lparam, 0, {}};
  if (message == FO_WM_COPYDATA) {
    const auto* data = reinterpret_cast<const fo_copydata*>(lparam);
    m.copy_kind = data->data;
    // The payload is copied into the recorded message so the bytes are kept after WindowProc
    // returns.
    m.bytes.assign(static_cast<const char*>(data->bytes), data->size);
  }
  static_cast<PluginHost*>(user)->Record(m);
  return 1;
}

void PluginHost::Record(const HostMessage& message) {
  {
    std::lock_guard lock(mu_);
    messages_.push_back(message);
  }
  // Notified after the lock is released, so a woken WaitFor can take it at once.
  changed_.notify_all();
}

bool PluginHost::WaitFor(const std::function<bool(const HostMessage&)>& pred, HostMessage* out) {
  std::unique_lock lock(mu_);
  // The predicate scans messages that arrived before the call too, so an earlier match returns at
  // once; the first match in arrival order is the one copied out.
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
    for (const HostMessage& m : messages_) {
      if (pred(m)) {
        if (out != nullptr) *out = m;
        return true;
      }
    }
    return false;
  });
}

std::vector<HostMessage> PluginHost::Messages() {
  std::lock_guard lock(mu_);
  return messages_;
}

void PluginHost::ClearMessages() {
  std::lock_guard lock(mu_);
  messages_.clear();
}

fo_call_record PluginHost::Record(uint32_t handle, fo_params_list* params) {
  fo_call_record record;
  fo_sdk_record_init(&record, handle, params);
  return record;
}

int32_t PluginHost::Command(uint32_t handle, const char* command,
                            const std::function<void(fo_params_list*)>& fill, List* kept,
                            uint8_t flags) {
  List list = NewList();
  fo_sdk_list_add_text(list.get(), "COMMAND", command);
  // The host's window is passed as the handle the module sends its notifications to.
  fo_sdk_list_add_int64(list.get(), "MessagesProcessorHandle", window_);
  if (fill) fill(list.get());
  fo_call_record record = Record(handle, list.get());
  record.Flags = flags;
  const int32_t result = api().ExecutePluginCommand(&record);
  // The list is handed over after the call so the caller can read what the command wrote into it;
  // otherwise it is destroyed on return.
  if (kept != nullptr) *kept = std::move(list);
  return result;
}

std::string PluginHost::GetParam(uint32_t handle, const char* name, uint16_t* type) {
  List list;
  Command(handle, "GET-MODULE-PARAMETER", [&](fo_params_list* l) {
    fo_sdk_list_add_text(l, "PARAM", name);
    fo_sdk_list_add_null(l, "RESULT");
  }, &list);
  const fo_variant* value = fo_sdk_list_value(list.get(), "RESULT");
  // 0xFFFF marks a list without RESULT, set apart from every real type code.
  if (type != nullptr) *type = value == nullptr ? 0xFFFF : value->Type;
  return TextOf(value);
}

std::string PluginHost::SetParam(uint32_t handle, const char* name, fo_variant value) {
  List list;
  Command(handle, "SET-MODULE-PARAMETER", [&](fo_params_list* l) {
    fo_sdk_list_add_text(l, "PARAM", name);
    fo_sdk_list_add_value(l, "VALUE", &value);
    fo_sdk_list_add_null(l, "RESULT");
  }, &list);
  // The value is cleared once the call has run, as SetParam takes it over.
  fo_sdk_value_clear(&value);
  return ItemText(list.get(), "RESULT");
}

std::string PluginHost::FetchLog(uint32_t handle) {
  std::string buffer(1 << 20, '\0');
  fo_call_record record = Record(handle, nullptr);
  fo_sdk_desc_set_buffer(&record.Input, buffer.data(), static_cast<int32_t>(buffer.size()));
  const int32_t n = api().GetLogEx(&record);
  // A count of zero or below yields empty text.
  return buffer.substr(0, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace fo::testing
