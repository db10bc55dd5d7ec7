// Internals of the frame that are checked more directly than through the exports: the flag
// wait, the text forms of parser items and custom commands, data-path names and queries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "failover/platform.h"
#include "frame/module/custom_commands.h"
#include "frame/module/module_paths.h"
#include "frame/module/parser_items.h"
#include "frame/module/plugin_module.h"
#include "frame/module/wait_flags.h"

namespace fo {
namespace {

// A tick that advances 15000 ms on every read, so that a 30000 ms wait runs out after two
// passes.
std::atomic<uint64_t> g_fake_tick{1};
// fetch_add answers the value before the addition, so successive reads yield 1, 15001, 30001, and
// the third read lies exactly 30000 ms past the first.
uint64_t FastTick() { return g_fake_tick.fetch_add(15000); }

// The cases show the outcome depends on the order of the flags: a cleared flag gives true, but a
// null entry gives false even when a cleared flag follows it, and all-set flags give false once
// the timeout passes.
TEST(WaitWhileAllSetTest, Table) {
  std::atomic<bool> set{true};
  std::atomic<bool> cleared{false};
  struct Case {
    const char* name;
    std::vector<const std::atomic<bool>*> flags;
    bool result;
  } cases[] = {
      {"ClearedFirst", {&cleared, &set}, true},
      {"ClearedSecond", {&set, &cleared}, true},
      {"NullFirst", {nullptr, &cleared}, false},
      {"NullAfterSet", {&set, nullptr}, false},
      {"AllSetTimesOut", {&set, &set}, false},
  };
  // The fake tick is installed for every case and reset afterwards so later tests see the real
  // tick; EXPECT (not ASSERT) keeps a failing case from skipping the reset.
  fo_set_tick_source(&FastTick);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitWhileAllSet(30000, c.flags, wfNoMessages), c.result);
    // The AllSetTimesOut case would need 30 s of real time, so staying under 400 ms shows the
    // timeout is measured on the installed tick source.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  }
  fo_set_tick_source(nullptr);
}

TEST(WaitWhileAllSetTest, ReturnsSoonAfterAnotherThreadClearsAFlag) {
  std::atomic<bool> a{true};
  std::atomic<bool> b{true};
  std::thread clearer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    b = false;
  });
  const std::atomic<bool>* flags[] = {&a, &b};
  const auto start = std::chrono::steady_clock::now();
  // With a timeout of 0 the call still waits for the other thread to clear b, as the checks below
  // require at least 120 ms, so 0 does not mean an immediate return here.
  EXPECT_TRUE(WaitWhileAllSet(0, flags));
  const auto waited = std::chrono::steady_clock::now() - start;
  // Joined after taking the elapsed time so the join is not measured, and before the checks return
  // so the thread never outlives a and b.
  clearer.join();
  EXPECT_GE(waited, std::chrono::milliseconds(120));
  EXPECT_LT(waited, std::chrono::milliseconds(400));
}

// Text() writes four fields per item ending in '|' and joins items with CRLF without a trailing
// one; "string" comes back as "String", a blank line between items yields no item, and empty text
// gives no items.
TEST(ParserItemsTest, TextRoundTripAndShortLines) {
  struct Case {
    const char* text;
    int count;
    const char* back;
  } cases[] = {
      {"Full data packet|FULL_DATA_PACKET|string", 1, "Full data packet|FULL_DATA_PACKET|String|"},
      {"a|A|DateTime|x\r\n\r\nb|B", 2, "a|A|DateTime|x\r\nb|B||"},
      {"a|A|Integer\r\nlonely\r\nc|C", 3, "a|A|Integer|\r\n||String|\r\n||String|"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TParserItemList items;
    items.SetText(c.text);
    EXPECT_EQ(items.Count(), c.count);
    EXPECT_EQ(items.Text(), c.back);
  }
  TParserItemList items;
  // An out-of-range negative index answers an empty item without growing the list, while Get(2)
  // below grows the empty list to three items.
  EXPECT_EQ(items.Get(-1).ParserItemName, "");
  EXPECT_EQ(items.Count(), 0);
  EXPECT_EQ(items.Get(2).ParserItemType, 0);
  EXPECT_EQ(items.Count(), 3);
}

// A line with fewer than five fields is dropped, blank lines are skipped, a sixth field is
// ignored, and only "1" sets a flag, so "yes" reads as false and is written back as 0; Text() ends
// every line, the last included, with CRLF.
TEST(CustomCommandsTest, LinesNeedFiveFieldsAndFlagsAreExact) {
  TqorPluginCustomCmdList list;
  list.Add("a|b|c|1\r\nx|y|z|1|yes\r\n\r\np||r|0|1|extra");
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_TRUE(list[0].CmdFlag1);
  EXPECT_FALSE(list[0].CmdFlag2);
  EXPECT_EQ(list.Text(), "x|y|z|1|0\r\np||r|0|1\r\n");
}

// ConfigIdOf answers the text inside braces, after the colon when there is one, or "" without a
// proper pair; DataFolderName turns '/' into '-', prefixes device names such as NUL or com1 with
// '_' in any case, keeps the first line, and falls back to the lower-cased library name without
// extension.
TEST(ModulePathsTest, Names) {
  struct Case {
    const char* input;
    std::string (*fn)(std::string_view);
    const char* expected;
  } cases[] = {
      {"{abc:def}x", &ConfigIdOf, "def"},
      {"{abc}", &ConfigIdOf, "abc"},
      {"abc", &ConfigIdOf, ""},
      {"x}{y", &ConfigIdOf, ""},
      {"Fail/over", [](std::string_view d) { return DataFolderName(d, "lib.so"); }, "Fail-over"},
      {"NUL", [](std::string_view d) { return DataFolderName(d, "lib.so"); }, "_NUL"},
      {"com1", [](std::string_view d) { return DataFolderName(d, "lib.so"); }, "_com1"},
      {"first\r\nsecond", [](std::string_view d) { return DataFolderName(d, "x.so"); }, "first"},
      {"", [](std::string_view d) { return DataFolderName(d, "LibFailover.so"); }, "libfailover"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.fn(c.input), c.expected);
  }
}

TEST(QueryModuleTest, ArgumentsAndResultItem) {
  TqorPlugin module(nullptr, 0);
  Variant value;
  // Without an OnEvent handler the query fails.
  EXPECT_FALSE(module.QueryModule("GetVars", {Variant("")}, value)) << "no OnEvent";
  int seen_items = 0;
  bool saw_p0 = false;
  module.OnEvent = [&](TqorPlugin&, const std::string& name, fo_call_record* record,
                       int32_t& code) {
    TqorParamsList params(record->Params);
    seen_items = params.Count();
    saw_p0 = params.FindItem("P0") != nullptr;
    EXPECT_EQ(name, "GetVars");
    params.SetValue("RESULT", Variant("answer"), false);
    code = 0;
  };
  EXPECT_TRUE(module.QueryModule("GetVars", {Variant("")}, value));
  // One argument reaches the handler as two items, one of them P0.
  EXPECT_EQ(seen_items, 2);
  EXPECT_TRUE(saw_p0);
  EXPECT_EQ(value.ToText(), "answer");
  ParamsListPtr list = MakeParamsList();
  EXPECT_TRUE(module.QueryModuleList("GetVars", list.get(), value));
  // QueryModuleList removes the RESULT item the handler added, leaving the caller's list as empty
  // as it was given.
  EXPECT_EQ(TqorParamsList(list.get()).Count(), 0) << "the added RESULT was removed";
}

TEST(InitCallRecordTest, CopiesOnlyTheHostFields) {
  fo_call_record source;
  // Filling the source with 0x5A makes every copied byte recognisable, so 0x5A5A5A5A marks a
  // copied field and 0 a cleared one.
  std::memset(&source, 0x5A, sizeof source);
  fo_call_record record;
  TqorPlugin::InitCallRecord(&record, &source);
  const uint32_t size = record.RecordSize;
  const uint32_t host_data2 = record.HostData2;
  const uint32_t handle = record.ModuleHandle;
  EXPECT_EQ(size, sizeof(fo_call_record));
  EXPECT_EQ(record.CallKind, FO_CALL_PLUGIN_BUILT);
  EXPECT_EQ(host_data2, 0x5A5A5A5Au);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(record.HostTail[49], 0x5A);
}

}  // namespace
}  // namespace fo
