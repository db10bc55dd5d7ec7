// A test host for the failover module: the library loaded once per binary with a fake tick,
// a module thread that loads an instance and pumps its messages, INI settings written per
// test, and helpers that send data blocks, events and queries through the exports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plugin_host.h"

namespace fo::testing {

// The fake tick every time-out of the process reads. Starts far from 0.
uint64_t Now();
void Advance(uint64_t ms);

// The calls the host's pause entry point received: (data source id, 1 resume / 0 pause).
std::vector<std::pair<int32_t, int32_t>> PauseCalls();
void ClearPauseCalls();

// One INI value: section (empty section prefix), key, stored text (written as given).
struct IniValue {
  std::string section;
  std::string key;
  std::string value;
};
// A list setting as stored: each line followed by CR LF, percent-encoded.
std::string StoredLines(const std::vector<std::string>& lines);

// A thread that owns a module's window and timer: runs tasks and pumps its messages.
class ModuleThread {
 public:
  ModuleThread();
  ~ModuleThread();
  ModuleThread(const ModuleThread&) = delete;
  ModuleThread& operator=(const ModuleThread&) = delete;
  // Runs task in the thread after the messages queued before it; waits for it.
  void Run(const std::function<void()>& task);
  // Handles every message now pending (posted ones and due timers).
  void Pump();

 private:
  std::thread thread_;
  uint32_t thread_id_ = 0;
};

// A data item of a block: name and value (text, integer, Null or Empty).
struct Item {
  enum Kind { kText, kInt, kNull, kEmpty };
  std::string name;
  Kind kind = kText;
  std::string text;
  int32_t number = 0;
};
Item Text(std::string name, std::string value);
Item Int(std::string name, int32_t value);
Item Null(std::string name);
using Row = std::vector<Item>;  // each row ends with a separator

// What ProcessData handed back.
struct BlockOutput {
  int32_t result = 0;
  bool is_input = false;  // Output carries the input list itself
  bool has_list = false;  // Output carries a list
  std::vector<std::vector<std::string>> rows;  // "name=value" per item; a row per separator
};

// One module instance driven through the exports.
class Module {
 public:
  // A module with a fresh handle and its own settings file.
  explicit Module(PluginHost& host);
  ~Module();  // unloads (when loaded) and releases the instance

  // Writes the settings and loads the module in its thread. temporary: "TEMPORARY-LOAD".
  int32_t Load(const std::vector<IniValue>& settings, bool temporary = true);
  // Rewrites the settings file; "LOAD-SETTINGS-NOW" (from the calling thread).
  void WriteSettings(const std::vector<IniValue>& settings);
  int32_t ReloadSettings();
  int32_t Unload();

  // ProcessData with the rows (flags 1); acknowledges a list it receives.
  BlockOutput Block(const std::vector<Row>& rows, bool acknowledge = true);
  // "EVENT" with EVENT-TYPE name and what fill adds.
  int32_t Event(const char* name, const std::function<void(fo_params_list*)>& fill = {});
  // A "LOG-MESSAGE" event with MESSAGE (and MSG-LEVEL when level >= 0).
  int32_t LogMessage(const std::string& message, int level = -1);
  // A query through "EVENT" answering "RESULT" as text.
  std::string Query(const char* name);
  std::string State() { return Query("GetCurrentState"); }
  // "SET-STATE" with the data sources "<id>;x;y" lines.
  void SetDataSources(const std::vector<int32_t>& ids);
  // Posts WM_PEER_STATE to the module's window and lets the module thread handle it.
  void Notice(int state, int hint);
  // The log lines fetched so far (cumulative), each without CR LF.
  std::vector<std::string> Log();
  // Log lines (cumulative) containing text.
  int CountLog(const std::string& text);
  // The events fetched so far (cumulative), one "name=value" list per event row.
  std::vector<std::vector<std::string>> Events();

  uint32_t handle() const { return handle_; }
  ModuleThread& thread() { return thread_; }
  PluginHost& host() { return host_; }

 private:
  PluginHost& host_;
  uint32_t handle_;
  std::filesystem::path ini_;
  ModuleThread thread_;
  bool loaded_ = false;
  std::vector<std::string> log_;
  std::vector<std::vector<std::string>> events_;
};

// The library, loaded once per test binary (with the fake tick set first).
PluginHost& Host();

// A TCP port on the loopback that nothing listens on (bound to port 0, read, closed).
int ClosedPort();

}  // namespace fo::testing
