// Compiles or stores mask lines and tests log messages against them, and counts recent matches in
// a history whose entries expire one minute after they are added. The compiled pattern sits behind
// the owned Code struct, so the header needs no PCRE2 include; the width define must come before
// that include to select the 8-bit API.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "failover/module/log_watch.h"

#include <pcre2.h>

#include <new>

#include "support/containers/lock_guards.h"

namespace fo {

struct TLogWatchListItem::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

namespace {

std::string ErrorText(int error, PCRE2_SIZE offset) {
  // A result of zero or below (unknown code or a message longer than the buffer) falls back to the
  // numeric code.
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(error, buffer, sizeof buffer);
  std::string text = n > 0 ? std::string(reinterpret_cast<const char*>(buffer), n)
                           : "error " + std::to_string(error);
  return text + " at offset " + std::to_string(offset);
}

}  // namespace

TLogWatchListItem::TLogWatchListItem(std::string_view line) {
  if (!line.starts_with(kExpressionPrefix)) {
    mask_ = std::string(line);
    return;
  }
  is_expression_ = true;
  // The prefix is cut before compiling: "RE:a.b" stores and compiles "a.b".
  mask_ = std::string(line.substr(kExpressionPrefix.size()));
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(mask_.data()), mask_.size(),
                                   PCRE2_DOTALL, &error, &offset, nullptr);
  if (code == nullptr) {
    valid_ = false;
    compile_error_ = ErrorText(error, offset);
    return;
  }
  // Allocated without throwing so the compiled code can be freed before bad_alloc is raised.
  code_ = new (std::nothrow) Code{code};
  if (code_ == nullptr) {
    pcre2_code_free(code);
    throw std::bad_alloc();
  }
}

TLogWatchListItem::~TLogWatchListItem() { delete code_; }

bool TLogWatchListItem::Matches(std::string_view message) const {
  if (!valid_) return false;
  if (!is_expression_) return message.find(mask_) != std::string_view::npos;
  // A match block per call: the compiled code itself is read-only, so threads may share it.
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
  if (data == nullptr) throw std::bad_alloc();
  const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(message.data()),
                             message.size(), 0, 0, data, nullptr);
  pcre2_match_data_free(data);
  // A negative result, whether no match or a matching error, counts as no match.
  return rc >= 0;
}

size_t TLogWatchHistory::AddMatch() {
  WriteGuard guard(*this);
  std::deque<TqorTimeout>& entries = *guard;
  while (!entries.empty() && entries.front().IsExpired()) entries.pop_front();
  TqorTimeout entry;
  entry.Start(kLogHistoryLifetimeMs);
  entries.push_back(entry);
  return entries.size();
}

void TLogWatchHistory::Clear() {
  WriteGuard guard(*this);
  guard->clear();
}

}  // namespace fo
