// A module's log and its notifications to the host's message window.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <list>
#include <mutex>
#include <string>
#include <string_view>

#include "failover/platform.h"
#include "support/containers/thread_string_list.h"

namespace fo {

// Log levels.
enum LogLevel : int { kLogError = 0, kLogWarning = 1, kLogInfo = 2 };

// Messages to the host's message window; the first argument is always the module's index.
inline constexpr uint32_t kHostMsgLogWaiting = 0x711;     // fetch the log with GetLogEx
inline constexpr uint32_t kHostMsgEventsWaiting = 0x713;  // fetch events with GetEvents
inline constexpr uint32_t kHostMsgReloadSettings = 0x714; // reload the instance's settings
inline constexpr uint32_t kHostTimeoutMs = 1000;          // longest wait for the host window

// The module's log buffer: at most LogLimit lines; a line repeated directly after itself is
// folded into its predecessor's repeat count and written out as " x<n>". Any thread; every
// operation takes the list's write lock. The lock is re-entrant, so a caller that holds it
// (WriteGuard, as the log fetch does across TakeText and Clear) may call every member.
//
// Each line's repeat count (the number of identical lines that followed it directly) is kept
// in the line's `object` field as an integer; lines from the list's other operations carry 0.
// Failure: std::bad_alloc leaves the buffer as it was.
class TLogDataList : public TThreadStringList {
 public:
  // A negative limit counts as 0.
  explicit TLogDataList(int32_t log_limit = 1024);

  int32_t LogLimit() const { return log_limit_; }
  // Folds the line into the last one when both are equal, else closes the last line's repeat
  // count (" x<n>") and appends the line; then drops the oldest lines beyond LogLimit.
  void AddLine(const std::string& line);
  // All lines, each followed by CR LF (the last line's repeat count written out). The buffer
  // is left as it is, the last line still open for more repeats: taking the text twice gives
  // the same text.
  std::string TakeText();
  // Replaces the whole buffer by the lines of text (at most the newest LogLimit of them).
  void PutBack(const std::string& text);
  // Puts the lines of a text taken earlier back in front of the lines buffered now, so that
  // lines logged while the text was away stay after it; then drops the oldest lines beyond
  // LogLimit. SendLog uses it when the host did not take the text.
  void Restore(const std::string& text);
  void Clear();

 private:
  const int32_t log_limit_;
};

// The log of one module: the line format, the buffer and the messages to the host window.
// The module base stores the host window and the module index here as the host's commands
// carry them. Any thread may log.
class TPluginLog {
 public:
  explicit TPluginLog(std::string log_title, int32_t log_limit = 1024);

  // The severity byte (level + 1, bit 7 for flag), then "<LogTitle>. " when the title is not
  // empty, then the message with every CR and LF replaced by a blank.
  std::string FormatLogLine(int level, std::string_view message, bool flag = false) const;

  // Buffers a formatted line and posts 0x711 to the host. Nothing without a host window.
  // Never throws.
  void QueueLog(int level, std::string_view message, bool flag = false) noexcept;
  // Hands the buffered lines, then this line, to the host at once by copy-data sends (kinds
  // 1 and 2, 1000 ms each); when the host does not answer, the lines stay buffered (the new
  // one after the old) and 0x711 is posted. Nothing without a host window. Never throws.
  void SendLog(int level, std::string_view message, bool flag = false) noexcept;
  // Posts message (module index, argument) to the host window; when posting fails, sends it
  // with a 1000 ms time-out whose failure is ignored. Nothing without a host window.
  void PostToHost(uint32_t message, fo_lparam argument) noexcept;

  TLogDataList& LogBuffer() { return buffer_; }
  // The title in front of every line. The reference stays valid as long as the log, also
  // after SetLogTitle (old titles are kept).
  const std::string& LogTitle() const { return *log_title_.load(); }
  // Changes the title for the lines formatted from now on (module parameter "LogTitle").
  // Any thread.
  void SetLogTitle(std::string title);
  fo_hwnd MessagesProcessorHandle() const { return host_window_.load(); }
  void SetMessagesProcessorHandle(fo_hwnd hwnd) { host_window_.store(hwnd); }
  uint32_t ModuleIndex() const { return module_index_.load(); }
  void SetModuleIndex(uint32_t index) { module_index_.store(index); }

 private:
  // Sends one copy-data block (kind 1 or 2) to host; false when the host did not take it
  // within kHostTimeoutMs.
  bool SendCopyData(fo_hwnd host, uint32_t kind, const std::string& bytes) noexcept;

  // Every title the log has had; the current one is the last. A list, so that a reference
  // handed out by LogTitle never moves.
  std::mutex titles_mu_;
  std::list<std::string> titles_;
  std::atomic<const std::string*> log_title_;
  TLogDataList buffer_;
  std::atomic<fo_hwnd> host_window_{0};
  std::atomic<uint32_t> module_index_{0};
};

// Logs an exception: "{<context>} <message>" (no braces for an empty context) goes to the
// module's log at level 0 when log is not null, and, followed by ": " and the call-stack text
// (empty: there is no crash reporter), to the platform's debugger output. Never throws.
void LogException(TPluginLog* log, std::string_view context, const std::exception& e) noexcept;
// The same for an exception that is not a std::exception ("Unknown exception").
void LogUnknownException(TPluginLog* log, std::string_view context) noexcept;
// Writes the call-stack text of the current exception to the log at level 0 when there is
// one. There is no crash reporter, so the text is always empty and nothing is written; the
// call marks the place where a reporter's text would go. Never throws.
void LogStackTrace(TPluginLog* log) noexcept;

}  // namespace fo
