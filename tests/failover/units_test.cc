// The module's parts that the exports cannot show directly: the check interval rule, the
// default expression's NUL character, and the interface field of the state text.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "failover/module/host_events.h"
#include "failover/module/log_watch.h"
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

TEST_F(UnitsTest, CheckIntervalIsIdleEarliestDeadlineOrTheFloor) {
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
  } steps[] = {{0, 2000}, {1500, 500}, {495, 10}, {5, 10}, {1000, 10}};
  for (const auto& step : steps) {
    g_tick += step.advance;
    SCOPED_TRACE(g_tick.load());
    EXPECT_EQ(items.NextCheckInterval(), step.interval);
  }
  fast_item->Feed(Variant(1));
  EXPECT_EQ(items.NextCheckInterval(), 2000u) << "FAST fed again";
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
