// Data blocks from several threads while the settings are re-applied and events arrive.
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

}  // namespace
}  // namespace fo::testing
