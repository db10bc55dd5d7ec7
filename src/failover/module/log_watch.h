// The log message watch: masks that host log messages are tested against, and the history of
// matching messages of the last minute.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "support/containers/thread_object.h"
#include "support/containers/thread_object_list.h"
#include "support/timing/timeout.h"

namespace fo {

// The prefix that makes a mask line a regular expression (exactly these capitals).
inline constexpr std::string_view kExpressionPrefix = "RE:";

// One mask line. A line that begins with "RE:" is a Perl-compatible regular expression
// (compiled with PCRE2_DOTALL and no other option, so matching is case-sensitive); any other
// line, blanks included, is a plain mask found as a byte-exact substring. Immutable after
// construction; Matches may be called from several threads at once.
class TLogWatchListItem {
 public:
  // Builds the mask from the unchanged line. An expression that does not compile leaves
  // Valid() false and its reason in CompileError(); construction never throws for it.
  // Throws std::bad_alloc.
  explicit TLogWatchListItem(std::string_view line);
  ~TLogWatchListItem();
  TLogWatchListItem(const TLogWatchListItem&) = delete;
  TLogWatchListItem& operator=(const TLogWatchListItem&) = delete;

  // The text looked for: the line without "RE:" for an expression, else the whole line.
  const std::string& Mask() const { return mask_; }
  bool IsExpression() const { return is_expression_; }
  // False only for an expression that failed to compile; such a mask never matches.
  bool Valid() const { return valid_; }
  // For an invalid expression: the compiler's message and the offset of the fault, as
  // "<message> at offset <n>"; empty otherwise.
  const std::string& CompileError() const { return compile_error_; }

  // The mask is valid and occurs in message (an expression: a match anywhere). Throws
  // std::bad_alloc when no match block can be made.
  bool Matches(std::string_view message) const;

 private:
  struct Code;
  std::string mask_;
  bool is_expression_ = false;
  bool valid_ = true;
  std::string compile_error_;
  Code* code_ = nullptr;  // owned; the compiled expression
};

// The mask list (LogMasks), in the order of the lines; owns its masks. Any thread.
using TLogWatchList = TThreadObjectList<TLogWatchListItem>;

// The lifetime of a history entry.
inline constexpr uint32_t kLogHistoryLifetimeMs = 60000;

// Matching messages of the last minute (LogHistory): one deadline per counted message, in
// arrival order. Any thread.
class TLogWatchHistory : public TThreadObject<std::deque<TqorTimeout>> {
 public:
  TLogWatchHistory() : TThreadObject<std::deque<TqorTimeout>>(&entries_) {}

  // Under the write lock: drops the expired entries from the front, appends a new entry of
  // kLogHistoryLifetimeMs and answers the number of entries now held.
  size_t AddMatch();
  // Empties the history under the write lock.
  void Clear();

 private:
  std::deque<TqorTimeout> entries_;
};

}  // namespace fo
