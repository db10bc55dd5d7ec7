#include "frame/log/plugin_log.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <utility>

#include "support/containers/lock_guards.h"

namespace fo {

namespace {

// Kinds of the copy-data blocks sent to the host.
constexpr uint32_t kCopyDataBlock = 1;  // buffered lines, each ended by CR LF
constexpr uint32_t kCopyDataLine = 2;   // one line without a line break

constexpr char kLineEnd[] = "\r\n";
constexpr char kTitleSeparator[] = ". ";

// A line's repeat count lives in its object field.
uint32_t RepeatCountOf(const TStringItem& item) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(item.object));
}

void SetRepeatCount(TStringItem& item, uint32_t count) {
  item.object = reinterpret_cast<void*>(static_cast<uintptr_t>(count));
}

// " x<n + 1>" for a line followed by n repeats, "" for n = 0.
std::string RepeatSuffix(const TStringItem& item) {
  const uint32_t repeats = RepeatCountOf(item);
  if (repeats == 0) return {};
  return " x" + std::to_string(static_cast<uint64_t>(repeats) + 1);
}

// Drops the oldest lines until at most limit remain.
void TrimToLimit(TStringList& lines, int32_t limit) {
  const auto max = static_cast<std::size_t>(limit);
  if (lines.size() <= max) return;
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines.size() - max));
}

// The call-stack text of the exception being handled. There is no crash reporter to produce
// one, so it is empty.
std::string CurrentCallStackText() { return {}; }

void LogExceptionText(TPluginLog* log, std::string_view context,
                      std::string_view message) noexcept {
  try {
    std::string text;
    if (!context.empty()) {
      text.append("{").append(context).append("} ");
    }
    text.append(message);
    if (log != nullptr) log->QueueLog(kLogError, text);
    const std::string debug = text + ": " + CurrentCallStackText();
    fo_debug_output(debug.c_str());
  } catch (...) {
    // Logging an error must not raise another one.
  }
}

}  // namespace

// ---- TLogDataList ---------------------------------------------------------------------------

TLogDataList::TLogDataList(int32_t log_limit) : log_limit_(std::max<int32_t>(log_limit, 0)) {}

void TLogDataList::AddLine(const std::string& line) {
  WriteGuard guard(*this);
  TStringList& lines = *guard;
  if (!lines.empty() && lines.back().text == line) {
    const uint32_t repeats = RepeatCountOf(lines.back());
    if (repeats < std::numeric_limits<uint32_t>::max()) SetRepeatCount(lines.back(), repeats + 1);
  } else {
    // Everything that allocates comes first, so that a failure leaves the buffer unchanged.
    std::string closed;
    const bool close_last = !lines.empty() && RepeatCountOf(lines.back()) > 0;
    if (close_last) closed = lines.back().text + RepeatSuffix(lines.back());
    lines.push_back({line, nullptr});
    if (close_last) {
      TStringItem& last = lines[lines.size() - 2];
      last.text.swap(closed);
      SetRepeatCount(last, 0);
    }
  }
  TrimToLimit(lines, log_limit_);
}

std::string TLogDataList::TakeText() {
  WriteGuard guard(*this);
  const TStringList& lines = *guard;
  std::string text;
  for (const TStringItem& item : lines) text.append(item.text).append(kLineEnd);
  if (!lines.empty()) {
    text.insert(text.size() - 2, RepeatSuffix(lines.back()));
  }
  return text;
}

void TLogDataList::PutBack(const std::string& text) {
  TStringList lines = SplitLines(text);
  TrimToLimit(lines, log_limit_);
  WriteGuard guard(*this);
  guard->swap(lines);
}

void TLogDataList::Restore(const std::string& text) {
  TStringList restored = SplitLines(text);
  WriteGuard guard(*this);
  TStringList& lines = *guard;
  restored.reserve(restored.size() + lines.size());
  std::move(lines.begin(), lines.end(), std::back_inserter(restored));
  TrimToLimit(restored, log_limit_);
  lines.swap(restored);
}

void TLogDataList::Clear() {
  WriteGuard guard(*this);
  guard->clear();
}

// ---- TPluginLog -----------------------------------------------------------------------------

TPluginLog::TPluginLog(std::string log_title, int32_t log_limit)
    : titles_{std::move(log_title)}, log_title_(&titles_.back()), buffer_(log_limit) {}

void TPluginLog::SetLogTitle(std::string title) {
  std::lock_guard<std::mutex> hold(titles_mu_);
  titles_.push_back(std::move(title));
  log_title_.store(&titles_.back());
}

std::string TPluginLog::FormatLogLine(int level, std::string_view message, bool flag) const {
  const std::string& title = LogTitle();
  std::string line;
  line.reserve(1 + title.size() + 2 + message.size());
  auto severity = static_cast<unsigned char>(level + 1);
  if (flag) severity |= 0x80;
  line.push_back(static_cast<char>(severity));
  if (!title.empty()) line.append(title).append(kTitleSeparator);
  for (const char c : message) line.push_back(c == '\r' || c == '\n' ? ' ' : c);
  return line;
}

void TPluginLog::QueueLog(int level, std::string_view message, bool flag) noexcept {
  try {
    if (MessagesProcessorHandle() == 0) return;
    buffer_.AddLine(FormatLogLine(level, message, flag));
    PostToHost(kHostMsgLogWaiting, 0);
  } catch (...) {
    // A log line that cannot be written is dropped.
  }
}

void TPluginLog::SendLog(int level, std::string_view message, bool flag) noexcept {
  try {
    const fo_hwnd host = MessagesProcessorHandle();
    if (host == 0) return;
    const std::string line = FormatLogLine(level, message, flag);
    std::string buffered;
    {
      WriteGuard guard(buffer_);
      if (!guard->empty()) {
        buffered = buffer_.TakeText();
        guard->clear();
      }
    }
    // The sends run without the buffer's lock: the host's window thread may fetch the log
    // while it handles them.
    if (!buffered.empty() && !SendCopyData(host, kCopyDataBlock, buffered)) {
      buffer_.Restore(buffered);
      QueueLog(level, message, flag);
      return;
    }
    if (!SendCopyData(host, kCopyDataLine, line)) QueueLog(level, message, flag);
  } catch (...) {
    // A log line that cannot be written is dropped.
  }
}

void TPluginLog::PostToHost(uint32_t message, fo_lparam argument) noexcept {
  const fo_hwnd host = MessagesProcessorHandle();
  if (host == 0) return;
  const fo_wparam index = ModuleIndex();
  if (fo_post_message(host, message, index, argument)) return;
  fo_send_message_timeout(host, message, index, argument, kHostTimeoutMs, nullptr);
}

bool TPluginLog::SendCopyData(fo_hwnd host, uint32_t kind, const std::string& bytes) noexcept {
  fo_copydata block{};
  block.data = kind;
  block.size = static_cast<uint32_t>(bytes.size());
  block.bytes = bytes.data();
  return fo_send_message_timeout(host, FO_WM_COPYDATA, ModuleIndex(),
                                 reinterpret_cast<fo_lparam>(&block), kHostTimeoutMs,
                                 nullptr) != 0;
}

// ---- exceptions -----------------------------------------------------------------------------

void LogException(TPluginLog* log, std::string_view context, const std::exception& e) noexcept {
  LogExceptionText(log, context, e.what());
}

void LogUnknownException(TPluginLog* log, std::string_view context) noexcept {
  LogExceptionText(log, context, "Unknown exception");
}

void LogStackTrace(TPluginLog* log) noexcept {
  try {
    const std::string text = CurrentCallStackText();
    if (log != nullptr && !text.empty()) log->QueueLog(kLogError, text);
  } catch (...) {
    // Nothing to report then.
  }
}

}  // namespace fo
