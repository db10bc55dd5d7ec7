// Data blocks from several threads while the settings are re-applied and events arrive, and
// while the time-out check is skipped, walked and timed in several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "module_fixture.h"

namespace fo::testing {
namespace {

std::vector<IniValue> Settings(const char* mask) {
  return {{"Common", "IP port", "0"},
          {"Common", "Mode", "1"},
          {"Items", "Items", StoredLines({"ITEM1", "ITEM2", "ITEM3"})},
          {"Items.Const data", "Enabled", "True"},
          {"Items.Const", "Timeout", "5"},
          {"Log", "Enabled", "True"},
          {"Log", "Masks", StoredLines({mask, "RE:E\\d+"})},
          {"Log", "Error rate", "1000"}};
}

TEST(ConcurrencyTest, DataThreadsMeetSettingsEventsAndChecks) {
  Module m(Host());
  ASSERT_EQ(m.Load(Settings("Boom")), 0);
  constexpr int kThreads = 4;
  constexpr int kBlocks = 200;
  std::atomic<int> wrong{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kBlocks; ++i) {
        const std::string tag = std::to_string(t * kBlocks + i);
        const BlockOutput out = m.Block({{Int("ITEM1", i), Text("A", tag)},
                                         {Text("ITEM2", tag), Text("B", tag)},
                                         {Int("ITEM3", 1)}});
        // Items may pass while the list is being rebuilt, but never another block's data.
        bool has_a = false;
        for (const auto& row : out.rows) {
          for (const std::string& item : row) {
            if (item == "A=" + tag) has_a = true;
            const bool own = item == "A=" + tag || item == "B=" + tag || item == "ITEM2=" + tag ||
                             item == "ITEM1=" + std::to_string(i) || item == "ITEM3=1";
            if (!own) ++wrong;
          }
        }
        if (out.result != 0 || !has_a) ++wrong;
      }
    });
  }
  std::thread pump([&] {
    while (!done) m.thread().Pump();
  });
  for (int round = 0; round < 20; ++round) {
    m.WriteSettings(Settings(round % 2 == 0 ? "Bang" : "Boom"));
    m.ReloadSettings();
    m.LogMessage("Boom E12");
    EXPECT_EQ(m.Query("GetCurrentState").substr(5), "|?|?");
  }
  for (std::thread& thread : threads) thread.join();
  done = true;
  pump.join();
  EXPECT_EQ(wrong, 0);
}

// Four data threads feed two items while the module thread pumps its check timer; then one
// item stops. Whichever thread checks first after the deadline finds it, and only then: the
// threads' skipped checks never hide it and never report it twice or early.
TEST(ConcurrencyTest, SkippedChecksInSeveralThreadsFindTheDeadlineOnce) {
  Module m(Host());
  ASSERT_EQ(m.Load({{"Common", "IP port", "0"},
                    {"Items", "Items", StoredLines({"ITEM1", "ITEM2"})},
                    {"Items.No data", "Enabled", "True"},
                    {"Items.No data", "Timeout", "1"}}),
            0);
  constexpr int kThreads = 4;
  std::atomic<bool> done{false};
  std::thread pump([&] {
    while (!done) m.thread().Pump();
  });
  uint64_t item2_deadline = 0;
  for (int round = 0; round < 25; ++round) {
    Advance(100);
    const bool feed_item2 = round < 8;
    if (feed_item2) item2_deadline = Now() + 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 20; ++i) {
          Row row = {Int("ITEM1", i), Int("A", t)};
          if (feed_item2) row.push_back(Int("ITEM2", i));
          m.Block({row});
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    SCOPED_TRACE("round " + std::to_string(round));
    const bool expired = Now() >= item2_deadline;
    EXPECT_EQ(m.CountLog("Timeout of no data: ITEM2"), expired ? 1 : 0);
    EXPECT_EQ(m.State().substr(0, 1), expired ? "1" : "0");
  }
  done = true;
  pump.join();
  EXPECT_EQ(m.CountLog("Timeout of no data: ITEM1"), 0);
}

}  // namespace
}  // namespace fo::testing
