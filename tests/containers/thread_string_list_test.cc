/*
 * Checks the thread-guarded string list. Text ends every line with CRLF. SetText splits at CRLF,
 * LF or CR and drops the objects attached to the old items. A reader racing SetText sees one whole
 * replacement. Items are reached through ReadGuard and WriteGuard or LockList and UnlockList, so
 * each test also shows that those give direct access to the underlying TStringList.
 */
#include "support/containers/thread_string_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/containers/lock_guards.h"

namespace fo {
namespace {

// Copies the item texts in one pass under a single read guard, which is released on return after
// the copy.
std::vector<std::string> Lines(TThreadStringList& list) {
  std::vector<std::string> lines;
  ReadGuard guard(list);
  for (const TStringItem& item : *guard) lines.push_back(item.text);
  return lines;
}

TEST(ThreadStringListTest, TextJoinsEachLineWithCrLf) {
  struct Case {
    std::vector<std::string> lines;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{""}, "\r\n"},
      {{"a"}, "a\r\n"},
      {{"a", "", "b"}, "a\r\n\r\nb\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.lines));
    TThreadStringList list;
    {
      WriteGuard guard(list);
      // Fills the list through the write guard rather than SetText. The closing brace drops the
      // write lock before Text and Count take their own.
      for (const std::string& line : c.lines) guard->push_back({line, nullptr});
    }
    EXPECT_EQ(list.Text(), c.text);
    EXPECT_EQ(list.Count(), c.lines.size());
  }
}

TEST(ThreadStringListTest, SetTextSplitsAtCrLfLfOrCr) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  // A trailing break adds no empty line. CR then CRLF, like LF then CR, gives an empty line
  // between. So each CR, LF or CRLF pair ends exactly one line.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\nb\rc", {"a", "b", "c"}},
      {"a\r\n", {"a"}},
      {"\r\n", {""}},
      {"a\r\n\r\n", {"a", ""}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"\n\na", {"", "", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    TThreadStringList list;
    // Gives the old item an object first, so the check below shows that no new item keeps the old
    // object pointer.
    list.SetText("old line\r\n");
    {
      TStringList& items = list.LockList();
      items[0].object = &list;
      list.UnlockList();
    }
    list.SetText(c.text);
    EXPECT_EQ(Lines(list), c.lines);
    ReadGuard guard(list);
    for (const TStringItem& item : *guard) EXPECT_EQ(item.object, nullptr);
  }
}

// Readers of Text see a whole replacement, never lines of two different SetText calls.
TEST(ThreadStringListTest, TextReadsWholeReplacements) {
  const std::string kOne = "1\r\n1\r\n1\r\n";
  const std::string kTwo = "2\r\n2\r\n";
  TThreadStringList list;
  list.SetText(kOne);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Alternates a three-line and a two-line text, so a torn read would differ from both.
    for (int i = 0; !stop.load(); ++i) list.SetText(i % 2 ? kOne : kTwo);
  });
  int mixed = 0;
  for (int i = 0; i < 5000; ++i) {
    const std::string text = list.Text();
    if (text != kOne && text != kTwo) ++mixed;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace fo
