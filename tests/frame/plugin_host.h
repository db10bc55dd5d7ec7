// A test host: loads a plug-in library with dlopen, owns a message window in a pumping
// thread of its own, records the notifications it receives, and builds call records and
// parameter lists with the host-side helpers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "failover/platform.h"
#include "failover/plugin.h"
#include "failover/sdk.h"
#include "plugin_library.h"

namespace fo::testing {

// One message the host window received. For copy-data: kind 1 or 2 and the bytes.
struct HostMessage {
  uint32_t message = 0;
  fo_wparam wparam = 0;
  fo_lparam lparam = 0;
  uintptr_t copy_kind = 0;
  std::string bytes;
};

// The thirteen entry points of one loaded library: the reference host's loader resolves
// them, so the tests load libraries exactly as the host does.
using PluginApi = fo::host::PluginApi;

// An owned list of the helpers.
struct ListDeleter {
  void operator()(fo_params_list* list) const { fo_sdk_list_destroy(list); }
};
using List = std::unique_ptr<fo_params_list, ListDeleter>;
List NewList(bool rows = false);

// The text of a value (fo_sdk_value_to_text), "<none>" for a null value.
std::string TextOf(const fo_variant* value);
// The item's value as text, "<none>" when the list lacks it.
std::string ItemText(const fo_params_list* list, const char* name);

class PluginHost {
 public:
  // Loads the library with the reference host's loader and starts the window thread. Aborts
  // the test binary when the library, an entry point or the interface version is wrong.
  explicit PluginHost(const char* library_path);
  // Stops the window thread and unloads the library (which destroys the instances left).
  ~PluginHost();

  const PluginApi& api() const { return library_->api(); }
  fo_hwnd window() const { return window_; }

  // A record for handle with the list (which the caller keeps alive).
  static fo_call_record Record(uint32_t handle, fo_params_list* params);

  // Sends the command with a list holding "COMMAND", "MessagesProcessorHandle" (this host's
  // window) and what fill adds; the list stays available through *kept when given.
  int32_t Command(uint32_t handle, const char* command,
                  const std::function<void(fo_params_list*)>& fill = {}, List* kept = nullptr,
                  uint8_t flags = 0);
  // "GET-MODULE-PARAMETER" name, answering "RESULT" as text ("<none>" without it), and the
  // typed value in *type when given.
  std::string GetParam(uint32_t handle, const char* name, uint16_t* type = nullptr);
  // "SET-MODULE-PARAMETER" name := value (which it takes over and clears); answers "RESULT"
  // as text.
  std::string SetParam(uint32_t handle, const char* name, fo_variant value);

  // Waits (at most 10 s) until a message matching pred has arrived; answers it.
  bool WaitFor(const std::function<bool(const HostMessage&)>& pred, HostMessage* out = nullptr);
  std::vector<HostMessage> Messages();
  void ClearMessages();

  // The pending log text (GetLogEx with a large buffer).
  std::string FetchLog(uint32_t handle);

 private:
  static fo_lresult WindowProc(fo_hwnd hwnd, uint32_t message, fo_wparam wparam,
                               fo_lparam lparam, void* user);
  void Record(const HostMessage& message);
  void Pump();

  std::unique_ptr<fo::host::PluginLibrary> library_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<HostMessage> messages_;
  fo_hwnd window_ = 0;
  uint32_t thread_id_ = 0;
};

}  // namespace fo::testing
