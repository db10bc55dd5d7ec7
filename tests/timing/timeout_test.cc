// Time-out records on both clocks, driven by a fake tick.
#include "support/timing/timeout.h"

#include <gtest/gtest.h>

#include "failover/platform.h"

namespace fo {
namespace {

uint64_t g_tick = 0;
uint64_t FakeTick() { return g_tick; }

class TimeoutTest : public ::testing::Test {
 protected:
  void SetUp() override { fo_set_tick_source(FakeTick); }
  void TearDown() override {
    fo_set_tick_source(nullptr);
    SetUse32BitClock(false);
  }
};

TEST_F(TimeoutTest, ThirtyTwoBitClockCountsTheWrap) {
  SetUse32BitClock(true);
  g_tick = 0xFFFFFFFFull - 1000 + 1;  // 1000 ms before the 32-bit tick wraps
  TqorTimeout t;
  t.Start(5000);
  g_tick = 0x1'0000'0000ull + 2000;  // 2000 ms after the wrap
  EXPECT_FALSE(t.IsExpired()) << "queried once after the wrap";
  EXPECT_EQ(t.Remaining(), 2000u);
  g_tick = 0x1'0000'0000ull + 4000;
  EXPECT_TRUE(t.IsExpired());
}

TEST_F(TimeoutTest, ThirtyTwoBitClockWithoutWrapCountWouldLookExpiredAtOnce) {
  // Without counting, the tick after the wrap is small and the deadline large; the record
  // must not report such a deadline as far away, nor as passed.
  SetUse32BitClock(true);
  g_tick = 0xFFFFFF00ull;
  TqorTimeout t;
  t.Start(100);
  g_tick = 0x1'0000'0010ull;
  EXPECT_EQ(t.Remaining(), 0u);
  EXPECT_TRUE(t.IsExpired());
}

TEST_F(TimeoutTest, SixtyFourBitClockComparesWholeTicks) {
  g_tick = 0x2'0000'0010ull;
  TqorTimeout t;
  t.Start(0);
  t.deadline = 0x1'FFFF'FFFFull;  // low half larger than the tick's, high half smaller
  EXPECT_TRUE(t.IsExpired());
}

TEST_F(TimeoutTest, Remaining) {
  g_tick = 10000;
  struct Case {
    const char* name;
    bool start;
    uint32_t interval;
    uint64_t advance;
    uint64_t expected;
  };
  const Case cases[] = {
      {"cleared", false, 0, 0, 0},        {"interval 0", true, 0, 0, 0},
      {"250 ahead", true, 250, 0, 250},   {"partly gone", true, 250, 100, 150},
      {"passed", true, 250, 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_tick = 10000;
    TqorTimeout t;
    if (c.start) t.Start(c.interval);
    g_tick += c.advance;
    EXPECT_EQ(t.Remaining(), c.expected);
  }
}

TEST_F(TimeoutTest, StartSetIntervalAndClear) {
  g_tick = 500;
  TqorTimeout t;
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_TRUE(t.IsExpired()) << "a cleared record is expired; users test IsEmpty first";
  t.Start(100);
  EXPECT_TRUE(t.active);
  EXPECT_EQ(t.deadline, 600u);
  t.SetInterval(300);
  EXPECT_EQ(t.start, 500u);
  EXPECT_EQ(t.deadline, 800u);
  t.Clear();
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_TRUE(t.HasNoDeadline());
  EXPECT_FALSE(t.active);
}

TEST_F(TimeoutTest, CompareTimeouts) {
  g_tick = 1000;
  TqorTimeout cleared, early, late, same;
  early.Start(100);
  late.Start(200);
  same.Start(100);
  struct Case {
    const char* name;
    const TqorTimeout& a;
    const TqorTimeout& b;
    int expected;
  };
  const Case cases[] = {
      {"both cleared", cleared, cleared, 0}, {"cleared first", cleared, early, -1},
      {"started after", early, cleared, 1},  {"earlier first", early, late, -1},
      {"later after", late, early, 1},       {"equal", early, same, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompareTimeouts(c.a, c.b), c.expected);
  }
}

}  // namespace
}  // namespace fo
