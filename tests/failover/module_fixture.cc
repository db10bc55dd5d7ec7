/*
 * Drives the failover plug-in inside the test process. Host installs a fake millisecond clock as
 * the tick source before it loads the plug-in, and tests move the clock with Advance. ModuleThread
 * runs a message loop on its own thread and executes posted tasks there: Load and Unload run
 * through it, while Block, events, queries and log fetches call the plug-in from the caller's
 * thread. Module writes its settings to a CR LF INI file in the temporary directory, turns Item
 * rows into parameter lists for ProcessData, and keeps log lines and events across calls. Pause
 * calls made by the host entry points are recorded under a mutex.
 */
#include "module_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>

#include "failover/platform.h"

namespace fo::testing {

// Called by the host entry points of the test binary.
void RecordPause(int32_t id, int32_t resume);

namespace {

// Shared by every Module in the process and atomic, because data threads and the module thread
// read it while the test moves it.
std::atomic<uint64_t> g_tick{10'000'000};
uint64_t FakeTick() { return g_tick.load(); }

std::mutex g_pause_mu;
// Guarded by g_pause_mu, since the pause entry point may be called from any thread.
std::vector<std::pair<int32_t, int32_t>> g_pause_calls;

// Each Module takes the next handle from 100 upward; the handle is also part of its INI file name.
std::atomic<uint32_t> g_next_handle{100};

// Posted with hwnd 0, which lets the loop tell tasks apart from window messages.
constexpr uint32_t kTaskMessage = FO_WM_USER + 0x77;

// Run waits on done, so the Task on its stack outlives the loop's use of it.
struct Task {
  std::function<void()> body;
  std::promise<void> done;
};

// "%" is doubled, "+" becomes %2B, a space becomes "+" only when it is first, last or followed by
// another space, and other bytes below 0x21 become %XX; e.g. " a  b" gives "+a+ b".
std::string Encode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      out += "%%";
    } else if (c == '+') {
      out += "%2B";
    } else if (c == ' ' && (i == 0 || i + 1 == text.size() || text[i + 1] == ' ')) {
      out += '+';
    } else if (static_cast<unsigned char>(c) < 0x21 && c != ' ') {
      char buf[4];
      // Four bytes hold "%", two hex digits and the NUL.
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

std::string ValueText(const fo_variant* value) { return TextOf(value); }

// Splits the list at FO_ROW_SEPARATOR items into rows of "name=text" strings; a last row without a
// separator is still kept.
std::vector<std::vector<std::string>> ReadRows(const fo_params_list* list) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  for (int32_t i = 0; i < fo_sdk_list_count(list); ++i) {
    const fo_param_item* item = fo_sdk_list_item(list, i);
    if (std::string(item->ParamName) == FO_ROW_SEPARATOR) {
      rows.push_back(row);
      row.clear();
      continue;
    }
    row.push_back(std::string(item->ParamName) + "=" + ValueText(&item->ParamValue));
  }
  if (!row.empty()) rows.push_back(row);
  return rows;
}

}  // namespace

void RecordPause(int32_t id, int32_t resume) {
  std::lock_guard lock(g_pause_mu);
  g_pause_calls.emplace_back(id, resume);
}

uint64_t Now() { return g_tick.load(); }
// Only moves the clock; the module sees the new time at its next check.
void Advance(uint64_t ms) { g_tick += ms; }

// Answers a copy, so the caller does not hold the lock.
std::vector<std::pair<int32_t, int32_t>> PauseCalls() {
  std::lock_guard lock(g_pause_mu);
  return g_pause_calls;
}
void ClearPauseCalls() {
  std::lock_guard lock(g_pause_mu);
  g_pause_calls.clear();
}

// Each line gets CR LF and the whole text is encoded: {"ITEM1","ITEM2"} gives
// "ITEM1%0D%0AITEM2%0D%0A".
std::string StoredLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return Encode(text);
}

PluginHost& Host() {
  // Runs once, with thread-safe initialisation; the tick source is set before the plug-in host is
  // created, and the host is never deleted, so it outlives every Module.
  static PluginHost* host = [] {
    fo_set_tick_source(&FakeTick);
    return new PluginHost(FO_PLUGIN_PATH);
  }();
  return *host;
}

// Binds port 0 on loopback to get a kernel-chosen port and closes it, so nothing listens there
// when the port is answered.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// ---- module thread ---------------------------------------------------------------------------

ModuleThread::ModuleThread() {
  // Captured by reference; the constructor waits on its future, so it outlives the thread's use of
  // it.
  std::promise<uint32_t> started;
  thread_ = std::thread([&started] {
    // The queue is created before the id is published, so the constructor returns only once posts
    // to that id have a queue.
    fo_queue_ensure();
    started.set_value(fo_thread_id());
    fo_msg msg{};
    // The destructor posts FO_WM_QUIT and joins, so this loop must end on that message.
    while (fo_get_message(&msg)) {
      if (msg.hwnd == 0 && msg.message == kTaskMessage) {
        auto* task = reinterpret_cast<Task*>(msg.lparam);
        try {
          task->body();
          task->done.set_value();
        } catch (...) {
          // The exception reaches Run's caller through the future.
          task->done.set_exception(std::current_exception());
        }
        continue;
      }
      // Other messages are dispatched, so the module's windows and timers work on this thread.
      fo_dispatch_message(&msg);
    }
  });
  thread_id_ = started.get_future().get();
}

ModuleThread::~ModuleThread() {
  fo_post_thread_message(thread_id_, FO_WM_QUIT, 0, 0);
  thread_.join();
}

void ModuleThread::Run(const std::function<void()>& body) {
  Task task{body, {}};
  std::future<void> done = task.done.get_future();
  fo_post_thread_message(thread_id_, kTaskMessage, 0, reinterpret_cast<fo_lparam>(&task));
  // Blocks until the body has run and rethrows its exception; calling Run from the module thread
  // itself would wait forever.
  done.get();
}

void ModuleThread::Pump() {
  // Handles every message already waiting on the module thread, then returns without blocking.
  Run([] {
    fo_msg msg{};
    while (fo_peek_message(&msg, 1)) fo_dispatch_message(&msg);
  });
}

// ---- items -----------------------------------------------------------------------------------

Item Text(std::string name, std::string value) {
  return Item{std::move(name), Item::kText, std::move(value), 0};
}
Item Int(std::string name, int32_t value) { return Item{std::move(name), Item::kInt, {}, value}; }
Item Null(std::string name) { return Item{std::move(name), Item::kNull, {}, 0}; }

// ---- module ----------------------------------------------------------------------------------

Module::Module(PluginHost& host) : host_(host), handle_(g_next_handle++) {
  // The process id and handle keep concurrent test processes and modules from sharing a file.
  ini_ = std::filesystem::temp_directory_path() /
         ("failover_module_test_" + std::to_string(getpid()) + "_" + std::to_string(handle_) +
          ".ini");
}

Module::~Module() {
  // A loaded module is unloaded first; the release call then runs on the caller's thread.
  if (loaded_) Unload();
  List params = NewList();
  fo_call_record record = PluginHost::Record(handle_, params.get());
  record.CallKind = FO_CALL_RELEASE;
  host_.api().MultiThreadSupport(&record);
  std::error_code ignored;
  std::filesystem::remove(ini_, ignored);
}

void Module::WriteSettings(const std::vector<IniValue>& settings) {
  // Sections are written in first-appearance order, which the map alone would sort away; keys keep
  // their order and duplicates are written twice.
  std::map<std::string, std::vector<std::string>> sections;
  std::vector<std::string> order;
  for (const IniValue& v : settings) {
    if (!sections.contains(v.section)) order.push_back(v.section);
    sections[v.section].push_back(v.key + "=" + v.value);
  }
  // Binary mode keeps "\r\n" as written; trunc replaces the previous settings, which
  // ReloadSettings then reads.
  std::ofstream out(ini_, std::ios::binary | std::ios::trunc);
  for (const std::string& section : order) {
    out << "[" << section << "]\r\n";
    for (const std::string& line : sections[section]) out << line << "\r\n";
  }
}

int32_t Module::Load(const std::vector<IniValue>& settings, bool temporary) {
  WriteSettings(settings);
  int32_t result = 0;
  thread_.Run([&] {
    result = host_.Command(handle_, "LOAD", [&](fo_params_list* list) {
      // The empty section prefix means the INI sections are bare names such as "Common".
      fo_sdk_list_add_text(list, "RegistryPath", "\\Software\\FailoverTest\\{CFG-1}");
      fo_sdk_list_add_text(list, "INI-FILE", ini_.c_str());
      fo_sdk_list_add_text(list, "INISectionPrefix", "");
      if (temporary) fo_sdk_list_add_bool(list, "TEMPORARY-LOAD", 1);
    });
  });
  // Only a load answering 0 counts, so the destructor unloads only successful loads.
  loaded_ = result == 0;
  return result;
}

int32_t Module::ReloadSettings() {
  // Runs on the caller's thread, not through thread_.
  return host_.Command(handle_, "LOAD-SETTINGS-NOW", [&](fo_params_list* list) {
    fo_sdk_list_add_text(list, "INI-FILE", ini_.c_str());
  });
}

int32_t Module::Unload() {
  int32_t result = 0;
  thread_.Run([&] { result = host_.Command(handle_, "UNLOAD"); });
  // Cleared whatever Unload answers.
  loaded_ = false;
  return result;
}

BlockOutput Module::Block(const std::vector<Row>& rows, bool acknowledge) {
  List block = NewList(true);
  for (const Row& row : rows) {
    for (const Item& item : row) {
      switch (item.kind) {
        case Item::kText:
          fo_sdk_list_add_text(block.get(), item.name.c_str(), item.text.c_str());
          break;
        case Item::kInt:
          fo_sdk_list_add_int(block.get(), item.name.c_str(), item.number);
          break;
        case Item::kNull:
          fo_sdk_list_add_null(block.get(), item.name.c_str());
          break;
        case Item::kEmpty:
          fo_sdk_list_add_value(block.get(), item.name.c_str(), nullptr);
          break;
      }
    }
    // Every row, the last included, ends with a separator.
    fo_sdk_list_add_row_separator(block.get());
  }
  List params = NewList();
  fo_call_record record = PluginHost::Record(handle_, params.get());
  record.Flags = FO_FLAG_KEEP_EMPTY_INPUT;
  fo_sdk_desc_set_list(&record.Input, block.get());
  BlockOutput out;
  out.result = host_.api().ProcessData(&record);
  const fo_params_list* list = fo_sdk_desc_list(&record.Output);
  out.has_list = list != nullptr;
  // The module may hand back the input list itself; an acknowledgement is sent only for a list of
  // its own.
  out.is_input = list == block.get();
  if (list != nullptr) out.rows = ReadRows(list);
  if (list != nullptr && !out.is_input && acknowledge) {
    fo_call_record ack = PluginHost::Record(handle_, params.get());
    ack.Flags = FO_FLAG_KEEP_EMPTY_INPUT;
    fo_sdk_desc_set_ack(&ack.Input);
    host_.api().GetData(&ack);
  }
  return out;
}

int32_t Module::Event(const char* name, const std::function<void(fo_params_list*)>& fill) {
  return host_.Command(handle_, "EVENT", [&](fo_params_list* list) {
    fo_sdk_list_add_text(list, "EVENT-TYPE", name);
    // An empty fill adds nothing beyond the event type.
    if (fill) fill(list);
  });
}

int32_t Module::LogMessage(const std::string& message, int level) {
  return Event("LOG-MESSAGE", [&](fo_params_list* list) {
    fo_sdk_list_add_text(list, "MESSAGE", message.c_str());
    // A negative level leaves MSG-LEVEL out.
    if (level >= 0) fo_sdk_list_add_int(list, "MSG-LEVEL", level);
  });
}

std::string Module::Query(const char* name) {
  List kept;
  host_.Command(handle_, "EVENT", [&](fo_params_list* list) {
    fo_sdk_list_add_text(list, "EVENT-TYPE", name);
    // The null RESULT is a slot for the module to fill; kept receives the list after the command
    // so its value can be read.
    fo_sdk_list_add_null(list, "RESULT");
  }, &kept);
  return ItemText(kept.get(), "RESULT");
}

void Module::SetDataSources(const std::vector<int32_t>& ids) {
  std::string text;
  // e.g. {1, 2} gives "1;source;x\r\n2;source;x\r\n".
  for (int32_t id : ids) text += std::to_string(id) + ";source;x\r\n";
  host_.Command(handle_, "SET-STATE", [&](fo_params_list* list) {
    fo_sdk_list_add_text(list, "DATA-SOURCES-IN-CFG", text.c_str());
  });
}

void Module::Notice(int state, int hint) {
  const std::string text = host_.GetParam(handle_, "Custom_MessageWindow");
  // The window handle comes as decimal text; Pump afterwards handles the posted message before
  // Notice returns.
  const auto window = static_cast<fo_hwnd>(std::strtoul(text.c_str(), nullptr, 10));
  fo_post_message(window, 0x600, static_cast<fo_wparam>(state), hint);
  thread_.Pump();
}

std::vector<std::string> Module::Log() {
  // Appends newly fetched lines to log_, split at CR LF; "a\r\nb\r\n" adds "a" and "b" and no
  // empty line, since start reaches the size.
  const std::string text = host_.FetchLog(handle_);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    log_.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return log_;
}

int Module::CountLog(const std::string& text) {
  int n = 0;
  // Counts over every line fetched since the Module was made, not just the new ones.
  for (const std::string& line : Log()) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

std::vector<std::vector<std::string>> Module::Events() {
  List params = NewList();
  fo_call_record record = PluginHost::Record(handle_, params.get());
  host_.api().GetEvents(&record);
  const fo_params_list* list = fo_sdk_desc_list(&record.Output);
  // New events are appended to events_, then the acknowledgement is sent with a second GetEvents
  // call.
  for (const auto& row : ReadRows(list)) events_.push_back(row);
  fo_call_record ack = PluginHost::Record(handle_, params.get());
  fo_sdk_desc_set_ack(&ack.Input);
  host_.api().GetEvents(&ack);
  return events_;
}

}  // namespace fo::testing
