/*
 * Implements the string list's locking and text conversion. LockList, LockListRead and their
 * releases map directly onto the owned TqorRWLock, while Count and Text hold a read lock for their
 * scope through ScopedRead. SetText splits the text before locking, so the write lock covers only
 * the swap.
 */
#include "support/containers/thread_string_list.h"

#include "support/containers/lock_guards.h"

namespace fo {

namespace {

// Holds a read lock of a TqorRWLock for a scope (const members cannot use ReadGuard, which
// locks through the container's non-const members).
class ScopedRead {
 public:
  explicit ScopedRead(TqorRWLock& lock) : lock_(lock) { lock_.BeginRead(); }
  ~ScopedRead() { lock_.EndRead(); }
  ScopedRead(const ScopedRead&) = delete;
  ScopedRead& operator=(const ScopedRead&) = delete;

 private:
  TqorRWLock& lock_;
};

}  // namespace

TThreadStringList::~TThreadStringList() {
  lock_.BeginWrite();
  // The temporary is destroyed within the full expression, so the items are freed while the write
  // lock is still held.
  TStringList().swap(list_);
  lock_.EndWrite();
}

TStringList& TThreadStringList::LockList() {
  lock_.BeginWrite();
  return list_;
}

void TThreadStringList::UnlockList() { lock_.EndWrite(); }

TStringList& TThreadStringList::LockListRead() {
  lock_.BeginRead();
  return list_;
}

void TThreadStringList::UnlockListRead() { lock_.EndRead(); }

std::size_t TThreadStringList::Count() const {
  ScopedRead hold(lock_);
  return list_.size();
}

std::string TThreadStringList::Text() const {
  ScopedRead hold(lock_);
  std::size_t size = 0;
  // Each line's size plus two for CR LF lets one reserve cover all appends; "ab" and "c" give 4 +
  // 3 = 7.
  for (const TStringItem& item : list_) size += item.text.size() + 2;
  std::string text;
  text.reserve(size);
  for (const TStringItem& item : list_) {
    text += item.text;
    text += "\r\n";
  }
  return text;
}

TStringList TThreadStringList::SplitLines(std::string_view text) {
  TStringList lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t brk = text.find_first_of("\r\n", start);
    if (brk == std::string_view::npos) {
      lines.push_back({std::string(text.substr(start)), nullptr});
      break;
    }
    lines.push_back({std::string(text.substr(start, brk - start)), nullptr});
    start = brk + 1;
    // A CR directly followed by LF counts as one break: "a\r\nb" gives "a" and "b", while "a\n\rb"
    // gives "a", "" and "b". A trailing break ends the loop without an empty line.
    if (text[brk] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

void TThreadStringList::SetText(std::string_view text) {
  // Split outside the lock; only the swap happens under it.
  TStringList lines = SplitLines(text);
  {
    WriteGuard guard(*this);
    // After the swap, lines holds the old contents, which are destroyed after the guard has
    // released the lock.
    guard->swap(lines);
  }
}

}  // namespace fo
