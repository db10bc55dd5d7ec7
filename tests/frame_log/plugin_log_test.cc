/*
 * Tests TLogDataList, the bounded line buffer behind a plug-in's log, and TPluginLog, which
 * formats lines and delivers them to the host window. QueueLog buffers a line and posts
 * kHostMsgLogWaiting so the host can fetch the text later. SendLog instead sends the buffered text
 * and then the new line as synchronous copy-data messages, and falls back to buffering and a post
 * when the host does not answer. Equal lines in direct succession fold into one line with an " xN"
 * count, and the buffer keeps only its newest lines up to a limit. The exception helpers write to
 * the log and to debug output.
 */
#include "frame/log/plugin_log.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/containers/lock_guards.h"
#include "test_host.h"

namespace fo {
namespace {

using testing::HostMessage;
using testing::PumpingHost;
using testing::SilentHost;

// Module index that every message to the host must carry as wparam.
constexpr uint32_t kIndex = 7;

// The lines joined, each followed by CR LF.
std::string CrLfText(const std::vector<std::string>& lines) {
  // Builds the text TakeText is expected to return; an empty vector gives an empty string.
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Reads under ReadGuard, the lock that guards the buffer; an empty buffer gives an empty string.
std::string FirstLine(TLogDataList& buffer) {
  ReadGuard guard(buffer);
  return guard->empty() ? std::string() : guard->front().text;
}

// ---- the buffer -----------------------------------------------------------------------------

TEST(LogDataList, FoldsLinesRepeatedDirectlyAfterThemselves) {
  // Repeats are counted, and the count is written only when the text is taken. For example,
  // "a","a","a","b" gives "a x3" then "b". Count() equals the number of folded lines, and TakeText
  // leaves that number unchanged.
  struct Case {
    const char* name;
    std::vector<std::string> added;
    std::vector<std::string> taken;
  };
  const Case cases[] = {
      {"three equal then another", {"a", "a", "a", "b"}, {"a x3", "b"}},
      {"repeats of the last line are written out on taking", {"a", "b", "b"}, {"a", "b x2"}},
      {"only direct neighbours fold", {"a", "b", "a"}, {"a", "b", "a"}},
      {"equal means byte for byte", {"a", "a ", "A"}, {"a", "a ", "A"}},
      {"two runs", {"a", "a", "b", "b", "b", "a"}, {"a x2", "b x3", "a"}},
      {"nothing buffered", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLogDataList buffer;
    for (const std::string& line : c.added) buffer.AddLine(line);
    EXPECT_EQ(buffer.TakeText(), CrLfText(c.taken));
    EXPECT_EQ(buffer.Count(), c.taken.size());
  }
}

// TakeText keeps the last line and its count stored apart. Taking twice gives the same text, and a
// later repeat still raises the count, from x2 to x3.
TEST(LogDataList, TakingTheTextLeavesTheLastLineOpenForRepeats) {
  TLogDataList buffer;
  buffer.AddLine("a");
  buffer.AddLine("a");
  EXPECT_EQ(buffer.TakeText(), "a x2\r\n");
  EXPECT_EQ(buffer.TakeText(), "a x2\r\n") << "the count is not written into the line twice";
  buffer.AddLine("a");
  EXPECT_EQ(buffer.TakeText(), "a x3\r\n");
  buffer.AddLine("b");
  EXPECT_EQ(buffer.TakeText(), "a x3\r\nb\r\n");
}

TEST(LogDataList, KeepsTheNewestLogLimitLines) {
  struct Case {
    const char* name;
    int32_t limit;
    int lines;
    bool repeat_last;
    std::size_t count;
    std::string first;
  };
  const Case cases[] = {
      {"full buffer", 1024, 1024, false, 1024, "line 0"},
      {"one line over drops the first", 1024, 1025, false, 1024, "line 1"},
      {"a repeat of the last line drops nothing", 1024, 1024, true, 1024, "line 0"},
      {"small limit", 3, 10, false, 3, "line 7"},
      {"negative limit keeps nothing", -1, 5, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLogDataList buffer(c.limit);
    for (int i = 0; i < c.lines; ++i) buffer.AddLine("line " + std::to_string(i));
    if (c.repeat_last) buffer.AddLine("line " + std::to_string(c.lines - 1));
    EXPECT_EQ(buffer.Count(), c.count);
    EXPECT_EQ(FirstLine(buffer), c.first);
  }
}

// PutBack replaces the buffer with the text's lines and still applies the limit, so "a b c" with
// limit 2 leaves "b c". Restore puts the text in front of lines logged meanwhile, then drops the
// oldest: "o1 o2 o3" plus "new" with limit 3 leaves "o2 o3 new". A folded "b x2" comes back as a
// plain line.
TEST(LogDataList, PutBackReplacesAndRestoreGoesInFront) {
  struct Case {
    const char* name;
    int32_t limit;
    bool restore;  // Restore instead of PutBack
    std::vector<std::string> buffered;
    std::string text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"put back replaces", 10, false, {"x"}, "a\r\nb x2\r\n", {"a", "b x2"}},
      {"put back keeps the newest lines", 2, false, {}, "a\r\nb\r\nc\r\n", {"b", "c"}},
      {"restore keeps lines logged meanwhile after the text", 10, true, {"new"},
       "old1\r\nold2\r\n", {"old1", "old2", "new"}},
      {"restore drops the oldest beyond the limit", 3, true, {"new"}, "o1\r\no2\r\no3\r\n",
       {"o2", "o3", "new"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLogDataList buffer(c.limit);
    for (const std::string& line : c.buffered) buffer.AddLine(line);
    if (c.restore) {
      buffer.Restore(c.text);
    } else {
      buffer.PutBack(c.text);
    }
    EXPECT_EQ(buffer.TakeText(), CrLfText(c.expected));
  }
}

// ---- line format ----------------------------------------------------------------------------

TEST(PluginLog, FormatsLines) {
  // A line is the level byte, then the title and ". " when there is a title, then the message with
  // each CR and each LF turned into one blank: "ab\r\ncd" becomes "ab  cd". The flag sets bit 7 of
  // the level byte, so kLogInfo's "\x03" becomes "\x83".
  struct Case {
    const char* name;
    const char* title;
    int level;
    bool flag;
    std::string message;
    std::string expected;
  };
  const Case cases[] = {
      {"title, CR LF become blanks", "Failover", kLogWarning, false, "ab\r\ncd",
       "\x02" "Failover. ab  cd"},
      {"no title", "", kLogError, false, "x", "\x01x"},
      {"flag sets bit 7, lone CR and LF", "T", kLogInfo, true, "a\rb\nc", "\x83T. a b c"},
      {"empty message", "T", kLogError, false, "", "\x01T. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPluginLog log(c.title);
    EXPECT_EQ(log.FormatLogLine(c.level, c.message, c.flag), c.expected);
  }
}

// A reference taken before SetLogTitle still reads "Old", so changing the title does not
// invalidate references handed out earlier.
TEST(PluginLog, NewTitleAppliesToLaterLinesAndOldReferencesStayValid) {
  TPluginLog log("Old");
  const std::string& old_title = log.LogTitle();
  log.SetLogTitle("New");
  EXPECT_EQ(old_title, "Old");
  EXPECT_EQ(log.LogTitle(), "New");
  EXPECT_EQ(log.FormatLogLine(kLogInfo, "m"), "\x03New. m");
}

// Without a host window handle nothing is buffered, not even by QueueLog, and none of these calls
// fails.
TEST(PluginLog, NothingIsLoggedWithoutAHostWindow) {
  TPluginLog log("Failover");
  log.QueueLog(kLogError, "queued");
  log.SendLog(kLogError, "sent");
  LogException(&log, "CMD?", std::runtime_error("boom"));
  log.PostToHost(kHostMsgLogWaiting, 0);
  EXPECT_EQ(log.LogBuffer().Count(), 0u);
}

// ---- messages to the host window ------------------------------------------------------------

class HostLogTest : public ::testing::Test {
 protected:
  HostLogTest() {
    log_.SetMessagesProcessorHandle(host_.Handle());
    log_.SetModuleIndex(kIndex);
  }

  PumpingHost host_;
  TPluginLog log_{"F"};
};

// The line is stored formatted and with CR LF. The post carries the module index as wparam and 0
// as lparam.
TEST_F(HostLogTest, QueueLogBuffersTheLineAndPostsLogWaiting) {
  log_.QueueLog(kLogWarning, "ab\r\ncd");
  EXPECT_EQ(log_.LogBuffer().TakeText(), "\x02" "F. ab  cd\r\n");
  ASSERT_TRUE(host_.WaitForCount(kHostMsgLogWaiting, 1));
  const HostMessage m = host_.MessagesOf(kHostMsgLogWaiting).at(0);
  EXPECT_EQ(m.wparam, kIndex);
  EXPECT_EQ(m.lparam, 0);
}

TEST_F(HostLogTest, PostToHostSendsModuleIndexAndArgument) {
  log_.PostToHost(kHostMsgReloadSettings, 0);
  ASSERT_TRUE(host_.WaitForCount(kHostMsgReloadSettings, 1));
  EXPECT_EQ(host_.MessagesOf(kHostMsgReloadSettings).at(0).wparam, kIndex);
}

// SendLog first sends all buffered lines as one copy-data block of kind 1, already folded ("two
// x2"). It then sends the new line as kind 2, without CR LF, and leaves the buffer empty. seen
// skips the messages of earlier cases, because host_ keeps them all.
TEST_F(HostLogTest, SendLogHandsOverBufferedLinesThenTheNewLine) {
  struct Case {
    const char* name;
    std::vector<std::string> queued;
    std::vector<std::pair<uintptr_t, std::string>> sent;  // kind, bytes
  };
  const Case cases[] = {
      {"buffered lines first", {"one", "two", "two"},
       {{1, "\x03" "F. one\r\n\x03" "F. two x2\r\n"}, {2, "\x01" "F. now"}}},
      {"empty buffer: the line alone", {}, {{2, "\x01" "F. now"}}},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& line : c.queued) log_.QueueLog(kLogInfo, line);
    log_.SendLog(kLogError, "now");
    // The sends are synchronous: the host has handled them when SendLog returns.
    const std::vector<HostMessage> all = host_.MessagesOf(FO_WM_COPYDATA);
    ASSERT_EQ(all.size(), seen + c.sent.size());
    for (std::size_t i = 0; i < c.sent.size(); ++i) {
      const HostMessage& m = all[seen + i];
      EXPECT_EQ(m.kind, c.sent[i].first);
      EXPECT_EQ(m.bytes, c.sent[i].second);
      EXPECT_EQ(m.wparam, kIndex);
    }
    seen = all.size();
    EXPECT_EQ(log_.LogBuffer().Count(), 0u);
  }
}

// When the send fails, both lines end up in the buffer in the order they were logged. A destroyed
// window gets nothing. A window that does not pump gets two kHostMsgLogWaiting posts, one from
// QueueLog and one from the fallback, and no copy-data message.
TEST(PluginLogNoAnswer, SendLogKeepsTheLinesInOrderAndFallsBackToLogWaiting) {
  struct Case {
    const char* name;
    bool silent;  // a live window whose thread does not pump; else a destroyed window
  };
  for (const Case& c : {Case{"destroyed window", false}, Case{"window not pumping", true}}) {
    SCOPED_TRACE(c.name);
    SilentHost silent;
    fo_hwnd host = silent.Handle();
    if (!c.silent) {
      // A window created and destroyed at once gives a handle that no longer names a live window.
      host = fo_create_window(
          "Gone", [](fo_hwnd, uint32_t, fo_wparam, fo_lparam, void*) -> fo_lresult { return 0; },
          nullptr);
      fo_destroy_window(host);
    }
    TPluginLog log("F");
    log.SetMessagesProcessorHandle(host);
    log.SetModuleIndex(kIndex);
    log.QueueLog(kLogInfo, "old");
    log.SendLog(kLogError, "new");  // waits for the host once (1000 ms) when it is silent
    EXPECT_EQ(log.LogBuffer().TakeText(), "\x03" "F. old\r\n\x01" "F. new\r\n");
    std::vector<HostMessage> taken = silent.Collect();
    if (c.silent) {
      ASSERT_EQ(taken.size(), 2u) << "0x711 for the queued line and for the fallback only";
      for (const HostMessage& m : taken) {
        EXPECT_EQ(m.message, kHostMsgLogWaiting);
        EXPECT_EQ(m.wparam, kIndex);
      }
    } else {
      EXPECT_TRUE(taken.empty());
    }
  }
}

// ---- exceptions -----------------------------------------------------------------------------

TEST_F(HostLogTest, LogExceptionWritesContextAndMessageToLogAndDebugOutput) {
  // The logged line is at error level and reads "{context} message", without braces when the
  // context is empty. A null log leaves only the debug output. A non-std exception is reported as
  // "Unknown exception". The debug line ends with ": " and a newline.
  struct Case {
    const char* name;
    const char* context;
    bool known;      // a std::exception with the message "boom"
    bool with_log;
    std::string logged;  // "" when nothing is logged
    std::string debug;
  };
  const Case cases[] = {
      {"with context", "GETEVENTS", true, true, "\x01" "F. {GETEVENTS} boom\r\n",
       "{GETEVENTS} boom: \n"},
      {"without context", "", true, true, "\x01" "F. boom\r\n", "boom: \n"},
      {"without a module", "CMD?", true, false, "", "{CMD?} boom: \n"},
      {"unknown exception", "PROCESS", false, true, "\x01" "F. {PROCESS} Unknown exception\r\n",
       "{PROCESS} Unknown exception: \n"},
  };
  // The debug output is expected on stderr only while this variable is set, so it is set around
  // the loop and removed afterwards.
  ASSERT_EQ(setenv("FAILOVER_DEBUG_STDERR", "1", 1), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPluginLog* log = c.with_log ? &log_ : nullptr;
    ::testing::internal::CaptureStderr();
    if (c.known) {
      LogException(log, c.context, std::runtime_error("boom"));
    } else {
      LogUnknownException(log, c.context);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.debug);
    EXPECT_EQ(log_.LogBuffer().TakeText(), c.logged);
    // Cleared because TakeText leaves the lines in the buffer, and the next case must not see
    // them.
    log_.LogBuffer().Clear();
  }
  unsetenv("FAILOVER_DEBUG_STDERR");
}

}  // namespace
}  // namespace fo
