// The failover module driven through the library's exports as a host drives it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_fixture.h"

namespace fo::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Settings of one item ITEM1 with the time-outs in seconds (0: off), Cold primary.
std::vector<IniValue> ItemSettings(int no_data, int bad_data = 0, int const_data = 0) {
  auto flag = [](int s) { return std::string(s > 0 ? "True" : "False"); };
  return {{"Common", "IP port", "0"},
          {"Items", "Items", StoredLines({"ITEM1"})},
          {"Items.No data", "Enabled", flag(no_data)},
          {"Items.No data", "Timeout", std::to_string(no_data)},
          {"Items.Bad data", "Enabled", flag(bad_data)},
          {"Items.Bad data", "Timeout", std::to_string(bad_data)},
          {"Items.Const data", "Enabled", flag(const_data)},
          {"Items.Const", "Timeout", std::to_string(const_data)}};
}

// base with the values of extra, replacing those of the same section and key.
std::vector<IniValue> With(std::vector<IniValue> base, const std::vector<IniValue>& extra) {
  for (const IniValue& value : extra) {
    auto same = [&](const IniValue& v) { return v.section == value.section && v.key == value.key; };
    std::erase_if(base, same);
    base.push_back(value);
  }
  return base;
}

// Log watching with one mask and an error rate.
std::vector<IniValue> LogSettings(const std::vector<std::string>& masks, int rate) {
  return {{"Common", "IP port", "0"},
          {"Items", "Enabled", "False"},
          {"Log", "Enabled", "True"},
          {"Log", "Masks", StoredLines(masks)},
          {"Log", "Error rate", std::to_string(rate)}};
}

const Row kOther = {Int("OTHER", 1)};  // a row without watchdog items: runs the check

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearPauseCalls(); }
  PluginHost& host_ = Host();
};

// ---- time-outs, recovery and the problem event ------------------------------------------------

TEST_F(ModuleTest, TimeOutLinesNameTheExpiredTimeOut) {
  const struct {
    const char* name;
    int no_data, bad_data, const_data;
    std::vector<Row> feed;  // sent at the start
    const char* line;
  } cases[] = {
      {"no data", 1, 0, 0, {}, "\x02" "Failover. MyName. Timeout of no data: ITEM1"},
      {"bad data", 5, 1, 0, {{Null("ITEM1")}}, "Timeout of bad data: ITEM1"},
      {"constant data", 5, 0, 1, {{Int("ITEM1", 5)}, {Int("ITEM1", 5)}},
       "Timeout of constant data: ITEM1"},
      {"constant before bad", 5, 1, 1, {{Int("ITEM1", 5)}, {Int("ITEM1", 5)}, {Null("ITEM1")}},
       "Timeout of constant data: ITEM1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Module m(host_);
    ASSERT_EQ(m.Load(ItemSettings(c.no_data, c.bad_data, c.const_data)), 0);
    for (const Row& row : c.feed) m.Block({row});
    Advance(999);
    m.Block({kOther});
    EXPECT_EQ(m.State(), "0|0|0|?|?") << "not yet expired";
    Advance(1);
    m.Block({kOther});
    EXPECT_EQ(m.State(), "1|0|0|?|?");
    EXPECT_EQ(m.CountLog(c.line), 1);
    EXPECT_EQ(m.CountLog("Timeout of"), 1) << "one line per episode";
    m.Block({{Int("ITEM1", 6)}});
    EXPECT_EQ(m.CountLog("\x03" "Failover. MyName. Recovered from a problem: ITEM1"), 1);
    EXPECT_EQ(m.State(), "0|0|0|?|?");
  }
}

TEST_F(ModuleTest, ValuesOfDifferentKindsAreAChangeAndNeverFailTheBlock) {
  Module m(host_);
  ASSERT_EQ(m.Load(ItemSettings(5, 0, 1)), 0);
  for (const Row& row : std::vector<Row>{{Int("ITEM1", 5)}, {Text("ITEM1", "5")},
                                         {Int("ITEM1", 5)}, {Null("ITEM1")}}) {
    EXPECT_EQ(m.Block({row, {Int("A", 1)}}).rows, (Rows{{"A=1"}})) << "the block's data passes";
  }
  Advance(1000);
  m.Block({kOther});
  EXPECT_EQ(m.State(), "0|0|0|?|?") << "every value differed from the one before";
}

TEST_F(ModuleTest, ProblemEventIsRaisedOnceWithNamePriorityAndError) {
  Module m(host_);
  ASSERT_EQ(m.Load(With(ItemSettings(1), {{"Common", "Generate event", "True"},
                                          {"Common", "Name", "Pump station"},
                                          {"Common", "Priority", "3"}})),
            0);
  Advance(1000);
  m.Block({kOther});
  Advance(500);
  m.Block({kOther});
  EXPECT_EQ(m.Events(),
            (Rows{{"EVENT-TYPE=FAIL", "NAME=Pump station", "PRIORITY=3", "ERROR=ITEMS"}}));
  EXPECT_EQ(m.CountLog("Pump station. Generating event: FAIL"), 1);
}

TEST_F(ModuleTest, ProblemOfAnInactiveModuleWritesOnlyTheRecoveryLine) {
  Module m(host_);
  // A Hot secondary counts its items while inactive.
  ASSERT_EQ(m.Load(With(ItemSettings(1), {{"Common", "Role", "1"},
                                          {"Common", "Mode", "1"},
                                          {"Common", "Generate event", "True"}})),
            0);
  Advance(1000);
  m.Block({kOther});
  EXPECT_EQ(m.State(), "1|0|0|?|?") << "the check goes on while inactive";
  m.Notice(1, 0);
  m.Block({{Int("ITEM1", 1)}});
  EXPECT_EQ(m.CountLog("Timeout of"), 0);
  EXPECT_EQ(m.CountLog("Recovered from a problem: ITEM1"), 1);
  EXPECT_TRUE(m.Events().empty());
}

TEST_F(ModuleTest, CheckTimerWaitsTheIdleIntervalThenTheEarliestDeadline) {
  Module m(host_);
  // A Cold secondary: no timer runs at load, so the check timer keeps its idle 3000 ms.
  ASSERT_EQ(m.Load(With(ItemSettings(1), {{"Common", "Role", "1"}})), 0);
  const uint64_t loaded = Now();
  m.Notice(1, 0);  // starts the 1 s no-data timer; the check stays 3000 ms after the load
  Advance(2999);
  m.thread().Pump();
  EXPECT_EQ(m.CountLog("Timeout of no data"), 0) << "expired, but no check ran yet";
  Advance(loaded + 3000 - Now());
  m.thread().Pump();
  EXPECT_EQ(m.CountLog("Timeout of no data: ITEM1"), 1);

  // Now a check schedules itself at the earliest deadline.
  m.Block({{Int("ITEM1", 1)}});  // recovers; next deadline in 1000 ms
  m.thread().Pump();           // the module thread takes the new interval
  Advance(999);
  m.thread().Pump();
  EXPECT_EQ(m.CountLog("Timeout of no data"), 1);
  Advance(1);
  m.thread().Pump();
  EXPECT_EQ(m.CountLog("Timeout of no data"), 2);
}

// The data path walks the items only when a check can find something. A deadline that
// passes between blocks must still be found at that deadline, by the next block or, when no
// block comes, by the check timer, also for a timer that started after the last full check.
TEST_F(ModuleTest, DeadlineBetweenBlocksIsFoundByTheNextBlockOrTheTimer) {
  const struct {
    const char* name;
    int no_data, bad_data;
    Row last;  // the last row with ITEM1; its deadline is 1000 ms later
    const char* line;
  } cases[] = {
      {"restarted no-data timer", 1, 0, {Int("ITEM1", 7)}, "Timeout of no data: ITEM1"},
      {"bad-data timer started after the last full check", 5, 1, {Null("ITEM1")},
       "Timeout of bad data: ITEM1"},
  };
  for (const auto& c : cases) {
    for (const bool by_timer : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (by_timer ? ", by the timer" : ", by a block"));
      Module m(host_);
      ASSERT_EQ(m.Load(ItemSettings(c.no_data, c.bad_data)), 0);
      // 2.5 s of data, ITEM1 in every block: most blocks skip the walk.
      for (int i = 0; i < 25; ++i) {
        Advance(100);
        m.Block({{Int("ITEM1", i)}, kOther});
        m.thread().Pump();
      }
      Advance(100);
      m.Block({c.last, kOther});
      m.thread().Pump();
      auto step = [&](uint64_t ms) {
        Advance(ms);
        if (by_timer) {
          m.thread().Pump();
        } else {
          m.Block({kOther});
        }
      };
      step(999);
      EXPECT_EQ(m.CountLog("Timeout of"), 0) << "1 ms before the deadline";
      step(1);
      EXPECT_EQ(m.CountLog(c.line), 1) << "at the deadline";
      EXPECT_EQ(m.State(), "1|0|0|?|?");
    }
  }
}

// ---- activation ----------------------------------------------------------------------------

TEST_F(ModuleTest, ActivationNoticesFollowTheTable) {
  // Data sources 3 and 7; item ITEM1 with a 1 s no-data time-out; a log mask at rate 1 so a
  // latched log problem shows whether problems were reset. The notice comes 600 ms after the
  // load and the items are checked 600 ms after it: "1" when the load's timer kept running.
  struct Case {
    const char* name;
    bool hot;
    bool secondary;
    int state, hint;
    bool active_after;
    std::vector<std::pair<int32_t, int32_t>> pauses;
    const char* state_text;
  };
  const Case cases[] = {
      {"cold (1,0) inactive", false, true, 1, 0, true, {{3, 1}, {7, 1}}, "0|0|0|?|?"},
      {"cold (1,0) active", false, false, 1, 0, true, {}, "1|1|0|?|?"},
      {"cold (0,0) active", false, false, 0, 0, false, {{3, 0}, {7, 0}}, "1|1|0|?|?"},
      {"cold (0,0) inactive", false, true, 0, 0, false, {}, "0|0|0|?|?"},
      {"cold (1,2)", false, false, 1, 2, true, {{3, 1}, {7, 1}}, "0|0|0|?|?"},
      {"cold (0,2)", false, false, 0, 2, false, {{3, 0}, {7, 0}}, "0|0|0|?|?"},
      {"hot (1,0) inactive", true, true, 1, 0, true, {}, "0|0|0|?|?"},
      {"hot (0,0) active", true, false, 0, 0, false, {}, "1|1|0|?|?"},
      {"hot (1,2)", true, false, 1, 2, true, {}, "0|1|0|?|?"},
      {"hot (0,2)", true, false, 0, 2, false, {}, "1|1|0|?|?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearPauseCalls();
    Module m(host_);
    ASSERT_EQ(m.Load(With(ItemSettings(1), {{"Common", "Role", c.secondary ? "1" : "0"},
                                            {"Common", "Mode", c.hot ? "1" : "0"},
                                            {"Log", "Enabled", "True"},
                                            {"Log", "Masks", StoredLines({"Boom"})},
                                            {"Log", "Error rate", "1"}})),
              0);
    m.SetDataSources({3, 7});
    m.LogMessage("Boom");  // counted only while active
    Advance(600);
    m.Notice(c.state, c.hint);
    Advance(600);
    const BlockOutput out = m.Block({kOther});
    EXPECT_EQ(out.rows, c.active_after ? Rows{{"OTHER=1"}} : Rows{});
    EXPECT_EQ(PauseCalls(), c.pauses);
    EXPECT_EQ(m.State(), c.state_text);
    const char* word = c.state == 1 ? "Changing the interface state to \"Enabled\""
                                    : "Changing the interface state to \"Disabled\"";
    EXPECT_EQ(m.CountLog(word), 1) << "the first notice always writes the line";
  }
}

// An inactive Cold-mode installation does not count: its data sources are paused, so a
// stopped item timer would run out for want of data the module itself stopped. A block that
// comes after the notice (in flight in the host when the sources were paused) restarts a
// running timer but starts no stopped one. Hot mode counts while inactive. The notices come
// 500 ms after the load; the time-out is checked 999 and 1000 ms after the fed row.
TEST_F(ModuleTest, InactiveColdModuleStartsNoStoppedTimer) {
  const struct {
    const char* name;
    bool hot, secondary;
    int no_data, bad_data;
    std::vector<std::pair<int, int>> notices;
    Row fed;
    bool problem;  // at 1000 ms after the fed row
  } cases[] = {
      // A standby secondary told "disable" while its last block was on its way.
      {"cold, block after (0,2)", false, true, 1, 0, {{1, 0}, {0, 2}}, {Int("ITEM1", 1)}, false},
      {"cold, bad value before any activation", false, true, 1, 1, {}, {Null("ITEM1")}, false},
      // (0,0) keeps the timers running: the block restarts the no-data timer as usual.
      {"cold, block after (0,0)", false, false, 1, 0, {{0, 0}}, {Int("ITEM1", 1)}, true},
      {"hot, bad value while inactive", true, true, 5, 1, {}, {Null("ITEM1")}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Module m(host_);
    ASSERT_EQ(m.Load(With(ItemSettings(c.no_data, c.bad_data),
                          {{"Common", "Role", c.secondary ? "1" : "0"},
                           {"Common", "Mode", c.hot ? "1" : "0"}})),
              0);
    m.SetDataSources({3});
    Advance(500);
    for (const auto& [state, hint] : c.notices) m.Notice(state, hint);
    m.Block({c.fed});
    Advance(999);
    m.Block({kOther});
    EXPECT_EQ(m.State(), "0|0|0|?|?") << "1 ms before the fed row's deadline";
    Advance(1);
    m.Block({kOther});
    m.thread().Pump();
    EXPECT_EQ(m.State(), c.problem ? "1|0|0|?|?" : "0|0|0|?|?");
  }
}

TEST_F(ModuleTest, RepeatedNoticeWritesOneStateLine) {
  Module m(host_);
  ASSERT_EQ(m.Load(ItemSettings(10)), 0);
  m.SetDataSources({3});
  m.Notice(1, 0);
  m.Notice(1, 0);
  m.Notice(0, 0);
  EXPECT_EQ(m.CountLog("Changing the interface state to \"Enabled\""), 1);
  EXPECT_EQ(m.CountLog("Changing the interface state to \"Disabled\""), 1);
  EXPECT_EQ(PauseCalls(), (std::vector<std::pair<int32_t, int32_t>>{{3, 0}}));
}

// ---- the data path -------------------------------------------------------------------------

TEST_F(ModuleTest, FilterAndInactiveRules) {
  const std::vector<Row> block = {{Int("ITEM1", 1), Int("A", 2)}, {Int("B", 3)},
                                  {Int("ITEM1", 4)}};
  const struct {
    const char* name;
    std::vector<IniValue> extra;
    bool whole_input;  // Output is the input list itself
    Rows rows;
  } cases[] = {
      {"filtered", {}, false, {{"A=2"}, {"B=3"}}},
      {"filter off", {{"Items", "Filter", "False"}}, true,
       {{"ITEM1=1", "A=2"}, {"B=3"}, {"ITEM1=4"}}},
      {"items off", {{"Items", "Enabled", "False"}}, true,
       {{"ITEM1=1", "A=2"}, {"B=3"}, {"ITEM1=4"}}},
      {"inactive", {{"Common", "Role", "1"}}, false, {}},
      {"inactive, filter off", {{"Common", "Role", "1"}, {"Items", "Filter", "False"}}, false, {}},
      {"inactive, items off", {{"Common", "Role", "1"}, {"Items", "Enabled", "False"}}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Module m(host_);
    ASSERT_EQ(m.Load(With(ItemSettings(10), c.extra)), 0);
    const BlockOutput out = m.Block(block);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.is_input, c.whole_input);
    EXPECT_EQ(out.rows, c.rows);
  }
}

TEST_F(ModuleTest, MatchingIgnoresCaseAndFeedsTheItemWhateverTheFilter) {
  for (const char* filter : {"True", "False"}) {
    SCOPED_TRACE(filter);
    Module m(host_);
    ASSERT_EQ(m.Load(With(ItemSettings(1), {{"Items", "Items", StoredLines({" Temp\t"})},
                                            {"Items", "Filter", filter}})),
              0);
    Advance(900);
    EXPECT_EQ(m.Block({{Int("TEMP", 1)}}).rows,
              std::string(filter) == "True" ? Rows{} : Rows{{"TEMP=1"}});
    Advance(900);
    m.Block({kOther});
    EXPECT_EQ(m.State(), "0|0|0|?|?") << "TEMP restarted the time-out of Temp";
  }
}

TEST_F(ModuleTest, DuplicateItemLineBuildsOneItemAndIsNamed) {
  Module m(host_);
  ASSERT_EQ(m.Load(With(ItemSettings(1), {{"Items", "Items", StoredLines({"ITEM1", "item1"})}})),
            0);
  EXPECT_EQ(m.CountLog("\x02" "Failover. MyName. Watchdog item listed more than once, entry "
                       "ignored: item1"),
            1);
  for (int i = 0; i < 3; ++i) {
    Advance(600);
    m.Block({{Int("ITEM1", i)}});
  }
  EXPECT_EQ(m.State(), "0|0|0|?|?") << "no second item waits for data that never comes";
}

TEST_F(ModuleTest, OpcRowsAndSeenItemNames) {
  Module m(host_);
  ASSERT_EQ(m.Load(With(ItemSettings(1), {{"Items", "OPC format", "True"}})), 0);
  EXPECT_EQ(m.Query("GetVars"), "") << "before any OPC data";
  const BlockOutput out = m.Block({{Text("ITEM_NAME", "Pump1"), Int("ITEM_VALUE", 3)},
                                   {Text("ITEM_NAME", "PUMP1"), Int("ITEM_VALUE", 4)},
                                   {Text("item_name", "item1"), Int("ITEM_VALUE", 5)},
                                   {Int("X", 1)}});
  EXPECT_EQ(out.rows, (Rows{{"ITEM_NAME=Pump1", "ITEM_VALUE=3"},
                            {"ITEM_NAME=PUMP1", "ITEM_VALUE=4"},
                            {"X=1"}}));
  EXPECT_EQ(m.Query("GetVars"), "Pump1\r\nitem1\r\n");
  // A row without ITEM_VALUE feeds Null, which the bad-data switch (off) counts as good.
  Advance(900);
  m.Block({{Text("ITEM_NAME", "ITEM1")}});
  Advance(900);
  m.Block({kOther});
  EXPECT_EQ(m.State(), "0|0|0|?|?");
}

TEST_F(ModuleTest, RowsWithWatchdogItemsGoToTheSqlEventWhileActive) {
  for (const char* role : {"0", "1"}) {
    SCOPED_TRACE(role);
    Module m(host_);
    ASSERT_EQ(m.Load(With(ItemSettings(10), {{"Common", "Role", role},
                                             {"Common", "Mode", "1"},
                                             {"Items", "Log to SQL", "True"},
                                             {"SQL", "Event", "Store"}})),
              0);
    m.Block({{Int("ITEM1", 1), Text("A", "x")}, {Int("B", 2)}});
    // The forwarded row keeps its separator, so the event row ends with two.
    const Rows expected = {{"EVENT-TYPE=STORE", "ITEM1=1", "A=x"}, {}};
    EXPECT_EQ(m.Events(), std::string(role) == "0" ? expected : Rows{});
  }
}

// ---- log watch, SQL watch and events ---------------------------------------------------------

TEST_F(ModuleTest, LogRateWindow) {
  const struct {
    const char* name;
    std::vector<uint64_t> gaps;  // ms before each matching message
    bool raised;
  } cases[] = {
      {"ten at once", std::vector<uint64_t>(10, 0), true},
      {"ten within a minute", {0, 6000, 6000, 6000, 6000, 6000, 6000, 6000, 6000, 5999}, true},
      {"nine, a pause, one", {0, 0, 0, 0, 0, 0, 0, 0, 0, 60001}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Module m(host_);
    ASSERT_EQ(m.Load(LogSettings({"Access violation"}, 10)), 0);
    for (uint64_t gap : c.gaps) {
      Advance(gap);
      m.LogMessage("Error: Access violation at 0x0040");
    }
    EXPECT_EQ(m.State(), c.raised ? "0|1|0|?|?" : "0|0|0|?|?");
  }
}

TEST_F(ModuleTest, MasksAreCaseSensitiveAndPlainUnlessPrefixedExactly) {
  const struct {
    const char* mask;
    const char* message;
    bool match;
  } cases[] = {
      {"Access violation", "an Access violation here", true},
      {"Access violation", "an access violation here", false},
      {"RE:^E\\d+$", "E42", true},
      {"RE:^E\\d+$", "e42", false},
      {"re:E", "re:E in a line", true},  // plain: found as text
      {"re:E", "E", false},
      {" RE:E", "x RE:E", true},  // plain with its leading blank
      {" RE:E", "RE:E", false},
      {"RE:a.b", "a\nb", true},  // a dot matches a line break
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " / " + c.message);
    Module m(host_);
    ASSERT_EQ(m.Load(LogSettings({c.mask}, 1)), 0);
    m.LogMessage(c.message);
    EXPECT_EQ(m.State(), c.match ? "0|1|0|?|?" : "0|0|0|?|?");
  }
}

TEST_F(ModuleTest, InvalidExpressionIsReportedAndTheOtherMasksStillApply) {
  Module m(host_);
  ASSERT_EQ(m.Load(LogSettings({"RE:(abc", "RE:\\x[0-9A-F]{8}", "Disk full"}, 1)), 0);
  const std::vector<std::string> log = m.Log();
  int invalid = 0;
  for (const std::string& line : log) {
    if (line.find("Invalid regular expression") == std::string::npos) continue;
    ++invalid;
    EXPECT_EQ(line.substr(0, 1), "\x01");
    EXPECT_NE(line.find("MyName. Invalid regular expression (abc [missing closing parenthesis "
                        "at offset 4]. Please ensure correct syntax for the regular expression."),
              std::string::npos)
        << line;
  }
  EXPECT_EQ(invalid, 1) << "the default expression compiles";
  m.LogMessage("Disk full on C:");
  EXPECT_EQ(m.State(), "0|1|0|?|?");
}

TEST_F(ModuleTest, PortCloseStopsTheLogWatchOnlyWithManualPause) {
  for (const char* manual : {"False", "True"}) {
    SCOPED_TRACE(manual);
    Module m(host_);
    ASSERT_EQ(m.Load(With(LogSettings({"Boom"}, 1), {{"Common", "Manual pause", manual}})), 0);
    EXPECT_EQ(m.Event("PORT-CLOSE"), 0);
    m.LogMessage("Boom");
    const bool paused = std::string(manual) == "True";
    EXPECT_EQ(m.State(), paused ? "0|0|0|?|?" : "0|1|0|?|?");
    EXPECT_EQ(m.Event("PORT-OPEN"), 0);
    m.LogMessage("Boom");
    EXPECT_EQ(m.State(), "0|1|0|?|?");
  }
}

TEST_F(ModuleTest, SqlErrorsCountTowardsTheSqlProblem) {
  const std::vector<IniValue> settings = {{"Common", "IP port", "0"},
                                          {"Items", "Enabled", "False"},
                                          {"Items", "Log to SQL", "True"},
                                          {"SQL", "Enabled", "True"}};
  Module m(host_);
  ASSERT_EQ(m.Load(settings), 0);
  const struct {
    const char* message;
    int level;
  } ignored[] = {{"Tabrix: query failed [SQL2]", 0},
                 {"Tabrix: query failed [SQL1]", 1},
                 {"Tabrix: query failed [SQL1]", -1},
                 {"tabrix: query failed [SQL1]", 0},
                 {"Other: query failed [SQL1]", 0}};
  for (const auto& message : ignored) m.LogMessage(message.message, message.level);
  for (int i = 0; i < 3; ++i) m.LogMessage("Tabrix: query failed [SQL1]", 0);
  EXPECT_EQ(m.State(), "0|0|0|?|?") << "three errors are tolerated";
  m.LogMessage("Tabrix: query failed [SQL1]", 0);
  EXPECT_EQ(m.State(), "0|0|1|?|?");
}

TEST_F(ModuleTest, EventNamesAreExactAndQueriesAlwaysAnswer) {
  Module m(host_);
  ASSERT_EQ(m.Load(LogSettings({"Boom"}, 1)), 0);
  EXPECT_EQ(m.Event("log-message", [](fo_params_list* l) {
    fo_sdk_list_add_text(l, "MESSAGE", "Boom");
  }), 0);
  EXPECT_EQ(m.Event("SOMETHING-ELSE"), 0);
  EXPECT_EQ(m.State(), "0|0|0|?|?");
  EXPECT_EQ(m.LogMessage(""), 0);
  EXPECT_EQ(m.State(), "0|0|0|?|?");
}

TEST_F(ModuleTest, ReloadedSettingsRebuildTheListsAndResetProblems) {
  Module m(host_);
  ASSERT_EQ(m.Load(LogSettings({"Boom"}, 1)), 0);
  m.LogMessage("Boom");
  EXPECT_EQ(m.State(), "0|1|0|?|?");
  m.WriteSettings(LogSettings({"Bang"}, 1));
  m.ReloadSettings();
  EXPECT_EQ(m.State(), "0|0|0|?|?");
  m.LogMessage("Boom");
  EXPECT_EQ(m.State(), "0|0|0|?|?");
  m.LogMessage("Bang");
  EXPECT_EQ(m.State(), "0|1|0|?|?");
}

// ---- with the notification server ---------------------------------------------------------------

TEST_F(ModuleTest, StateTextsWithAServer) {
  const int port = ClosedPort();
  const struct {
    const char* name;
    std::vector<IniValue> settings;
    std::string state;
  } cases[] = {
      {"primary", {{"Common", "IP port", "0"}}, "0|0|0|Primary|0"},
      {"secondary",
       {{"Common", "Role", "1"}, {"Common", "IP port", std::to_string(port)}},
       "0|0|0|Primary, 127.0.0.1:" + std::to_string(port) + "|0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Module m(host_);
    ASSERT_EQ(m.Load(c.settings, false), 0);
    EXPECT_EQ(m.State(), c.state);
  }
}

TEST_F(ModuleTest, RecoveryPeriodResetsTheFailoverCount) {
  Module m(host_);
  // Hot primary, ITEM1 with 1 s: the recovery period is 2 s.
  ASSERT_EQ(m.Load(With(ItemSettings(1), {{"Common", "Mode", "1"}}), false), 0);
  Advance(1000);
  m.Block({kOther});
  m.thread().Pump();
  EXPECT_EQ(m.State(), "1|0|0|Primary|1");
  m.Block({{Int("ITEM1", 1)}});
  m.thread().Pump();
  for (int i = 0; i < 3; ++i) {
    Advance(500);
    m.Block({{Int("ITEM1", 1)}});
  }
  EXPECT_EQ(m.State(), "0|0|0|Primary|1") << "1500 ms without a problem";
  Advance(500);
  m.Block({{Int("ITEM1", 1)}});
  EXPECT_EQ(m.State(), "0|0|0|Primary|0");
}

}  // namespace
}  // namespace fo::testing
