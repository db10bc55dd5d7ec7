// The module's parts that the exports cannot show directly: the check interval rule, when the
// list can skip a check, the default expression's NUL character, and the interface field of
// the state text.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "failover/module/host_events.h"
#include "failover/module/log_watch.h"
#include "failover/module/problem_checks.h"
#include "failover/module/watchdog_items.h"
#include "failover/platform.h"

namespace fo {
namespace {

std::atomic<uint64_t> g_tick{5'000'000};
uint64_t FakeTick() { return g_tick.load(); }

class UnitsTest : public ::testing::Test {
 protected:
  void SetUp() override { fo_set_tick_source(&FakeTick); }
  void TearDown() override { fo_set_tick_source(nullptr); }
};

TEST_F(UnitsTest, CheckIntervalIsIdleEarliestDeadlineOrTheRepeatAfterExpiry) {
  TTimeoutListItems items;
  EXPECT_EQ(items.NextCheckInterval(), 3000u) << "no items";
  auto slow = std::make_unique<TTimeoutListItem>("SLOW", TWatchdogTimeouts{5000, 0, 0});
  auto fast = std::make_unique<TTimeoutListItem>("FAST", TWatchdogTimeouts{2000, 0, 0});
  TTimeoutListItem* fast_item = fast.get();
  items.Add(std::move(slow));
  items.Add(std::move(fast));
  EXPECT_EQ(items.NextCheckInterval(), 3000u) << "no timer runs";
  items.ResetItemTimers(true);
  const struct {
    uint64_t advance;
    uint32_t interval;
  } steps[] = {{0, 2000}, {1500, 500}, {495, 5}, {4, 1}, {1, 10}, {1000, 10}};
  for (const auto& step : steps) {
    g_tick += step.advance;
    SCOPED_TRACE(g_tick.load());
    EXPECT_EQ(items.NextCheckInterval(), step.interval);
  }
  fast_item->Feed(Variant(1));
  EXPECT_EQ(items.NextCheckInterval(), 2000u) << "FAST fed again";
}

// Which timers of item run: "N" no data, "B" bad data, "C" constant data.
std::string Running(const TTimeoutListItem& item) {
  return std::string(item.NoDataRunning() ? "N" : "") + (item.BadDataRunning() ? "B" : "") +
         (item.ConstDataRunning() ? "C" : "");
}

// Feed answers whether a stopped timer started: only then can a deadline lie before the one
// the check timer was set for. Without may_start (an inactive Cold module) running timers are
// restarted and stopped ones stay stopped.
TEST_F(UnitsTest, FeedTellsWhenAStoppedTimerStarts) {
  const struct {
    const char* name;
    TWatchdogTimeouts timeouts;
    std::vector<Variant> before;  // fed first (timers may start)
    Variant value;
    bool may_start;
    bool started;
    const char* running;  // after value
  } cases[] = {
      {"first value starts no-data", {1000, 0, 0}, {}, Variant(1), true, true, "N"},
      {"no-data restarted", {1000, 0, 0}, {Variant(1)}, Variant(2), true, false, "N"},
      {"bad value starts bad-data", {1000, 500, 0}, {Variant(1)}, Variant::Null(), true, true,
       "NB"},
      {"bad-data already running", {1000, 500, 0}, {Variant(1), Variant::Null()},
       Variant::Null(), true, false, "NB"},
      {"repetition starts const-data", {1000, 0, 500}, {Variant(1)}, Variant(1), true, true,
       "NC"},
      {"const-data already running", {1000, 0, 500}, {Variant(1), Variant(1)}, Variant(1),
       true, false, "NC"},
      {"all time-outs off", {0, 0, 0}, {}, Variant(1), true, false, ""},
      {"no start: first value", {1000, 500, 500}, {}, Variant(1), false, false, ""},
      {"no start: bad value", {1000, 500, 500}, {Variant(1)}, Variant::Null(), false, false,
       "N"},
      {"no start: repetition", {1000, 500, 500}, {Variant(1)}, Variant(1), false, false, "N"},
      {"no start: a good value still stops bad-data", {1000, 500, 0},
       {Variant(1), Variant::Null()}, Variant(2), false, false, "N"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTimeoutListItem item("ITEM1", c.timeouts);
    for (const Variant& v : c.before) item.Feed(v);
    EXPECT_EQ(item.Feed(c.value, c.may_start), c.started);
    EXPECT_EQ(Running(item), c.running);
    EXPECT_FALSE(item.NoPreviousValue());
  }
}

// Without may_start a running timer is still restarted: its deadline moves later.
TEST_F(UnitsTest, FeedWithoutStartRestartsARunningTimer) {
  TTimeoutListItems items;
  auto owned = std::make_unique<TTimeoutListItem>("ITEM1", TWatchdogTimeouts{1000, 0, 0});
  TTimeoutListItem& item = *owned;
  items.Add(std::move(owned));
  item.ResetTimers(true);
  g_tick += 600;
  EXPECT_FALSE(item.Feed(Variant(1), false));
  EXPECT_EQ(items.NextCheckInterval(), 1000u);
}

// After a full check the list knows until when no check can find anything: the earliest
// running deadline, or the check's start plus the smallest time-out when that is sooner.
TEST_F(UnitsTest, FullCheckRecordsWhenTheNextCheckCanFindSomething) {
  TTimeoutListItems items;
  auto fast = std::make_unique<TTimeoutListItem>("FAST", TWatchdogTimeouts{2000, 1000, 0});
  auto slow = std::make_unique<TTimeoutListItem>("SLOW", TWatchdogTimeouts{5000, 0, 0});
  TTimeoutListItem* fast_item = fast.get();
  TTimeoutListItem* slow_item = slow.get();
  items.Add(std::move(fast));
  items.Add(std::move(slow));
  EXPECT_FALSE(items.NothingDue(g_tick)) << "never checked";
  std::vector<std::string> changes;
  auto check = [&] {
    return items.CheckAll([&](const TTimeoutListItem& item, const TWatchdogCheck& c) {
      changes.push_back(item.ItemName + (c.raised ? " raised" : " recovered"));
    });
  };
  const uint64_t t0 = g_tick;
  fast_item->Feed(Variant(1));  // FAST due at t0 + 2000; SLOW stopped
  check();
  EXPECT_TRUE(items.NothingDue(t0));
  EXPECT_TRUE(items.NothingDue(t0 + 999)) << "smallest time-out 1000 ms";
  EXPECT_FALSE(items.NothingDue(t0 + 1000)) << "a bad value fed now could be due then";

  g_tick += 1500;
  slow_item->Feed(Variant(1));  // started after the mark: due at t0 + 6500
  fast_item->Feed(Variant(2));  // moved later: due at t0 + 3500
  EXPECT_FALSE(items.NothingDue(g_tick)) << "the old mark has passed";
  EXPECT_EQ(check().problems, 0);
  EXPECT_TRUE(items.NothingDue(t0 + 2499));
  EXPECT_FALSE(items.NothingDue(t0 + 2500)) << "check start + 1000";

  g_tick = t0 + 3500;  // FAST expires
  const TWatchdogSweep expired = check();
  EXPECT_EQ(expired.problems, 1);
  EXPECT_EQ(expired.next_interval, kMinCheckIntervalMs);
  EXPECT_FALSE(items.NothingDue(g_tick));
  fast_item->Feed(Variant(3));
  EXPECT_FALSE(items.NothingDue(g_tick)) << "FAST is still reported: its recovery is due";
  EXPECT_EQ(check().problems, 0);
  EXPECT_EQ(changes, (std::vector<std::string>{"FAST raised", "FAST recovered"}));
  EXPECT_TRUE(items.NothingDue(g_tick)) << "nothing reported, nothing expired";

  for (const char* change : {"reset", "add", "clear"}) {
    SCOPED_TRACE(change);
    check();
    ASSERT_TRUE(items.NothingDue(g_tick));
    if (std::string(change) == "reset") items.ResetItemTimers(true);
    if (std::string(change) == "add") {
      items.Add(std::make_unique<TTimeoutListItem>("NEW", TWatchdogTimeouts{100, 0, 0}));
    }
    if (std::string(change) == "clear") items.Clear();
    EXPECT_FALSE(items.NothingDue(g_tick)) << "the list changed: check at once";
  }
  check();
  EXPECT_TRUE(items.NothingDue(UINT64_MAX - 1)) << "an empty list has nothing to find";
}

// Quiet lets a data thread skip the problem report without its lock; it must answer true
// only where the report would change nothing and publish nothing.
TEST_F(UnitsTest, QuietProblemStateAgreesWithTheReport) {
  const struct {
    const char* name;
    bool problem, reported;
    uint32_t recovery_period;  // started with the state; 0: no recovery timing
    uint64_t advance;          // after the start
    bool quiet;
  } cases[] = {
      {"nothing, no recovery timing", false, false, 0, 0, true},
      {"problem not yet reported", true, false, 0, 0, false},
      {"problem gone, not yet reported", false, true, 0, 0, false},
      {"problem reported, recovery stopped", true, true, 0, 0, true},
      {"recovery running", false, false, 1000, 999, true},
      {"recovery ran out", false, false, 1000, 1000, false},
      {"problem while recovery runs", true, true, 1000, 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TProblemState state;
    state.SetRecoveryPeriod(c.recovery_period);
    state.RestartRecovery();
    state.ItemsProblem = c.problem;
    g_tick += c.advance;
    std::atomic<bool> reported{c.reported};
    EXPECT_EQ(state.Quiet(reported, g_tick), c.quiet);
    const bool running_before = state.RecoveryRunning();
    TProblemReport seen;
    state.Report(false, reported, [&](const TProblemReport& r) { seen = r; });
    const bool changed = seen.publish || seen.reset_failover_count ||
                         reported != c.reported || state.RecoveryRunning() != running_before;
    EXPECT_EQ(c.quiet, !changed);
  }
}

TEST_F(UnitsTest, DefaultExpressionLooksForNulAndEightHexDigits) {
  const TLogWatchListItem mask(R"(RE:\x[0-9A-F]{8})");
  ASSERT_TRUE(mask.Valid()) << mask.CompileError();
  const struct {
    std::string message;
    bool match;
  } cases[] = {
      {std::string("at \0" "0040A1FF.", 13), true},
      {"at x0040A1FF.", false},
      {std::string("at \0" "0040a1ff.", 13), false},
      {std::string("at \0" "0040A1F", 11), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(mask.Matches(c.message), c.match);
  }
}

TEST_F(UnitsTest, StateTextInterfaceField) {
  TTextResources texts;
  TDataSourceCfg options;
  options.edtPort_Text = " 56010 ";
  using Status = notification_server::ServerStatus;
  const struct {
    const char* name;
    Status server;
    const char* text;
  } cases[] = {
      {"no server", Status{}, "1|0|1|?|?"},
      {"primary active", Status{true, 0, true, 2, ""}, "1|0|1|Primary|2"},
      {"primary, a secondary active", Status{true, 0, false, 0, "10.0.0.2"},
       "1|0|1|Secondary, 10.0.0.2|0"},
      {"primary, none active", Status{true, 0, false, 0, ""}, "1|0|1|Secondary, |0"},
      {"secondary active", Status{true, 1, true, 0, ""}, "1|0|1|Secondary, Current|0"},
      {"secondary inactive", Status{true, 1, false, 3, ""}, "1|0|1|Primary, 127.0.0.1:56010|3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StateText(TProblemFlags{true, false, true}, c.server, texts, &options), c.text);
  }
}

}  // namespace
}  // namespace fo
