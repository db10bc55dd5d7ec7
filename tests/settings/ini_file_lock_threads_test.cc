#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/settings/ini_file_lock.h"
#include "support/settings/wreg.h"
#include "test_support.h"

namespace fo {
namespace {

// Threads that each read, increment and write back a counter in one INI file: the lock,
// held around both operations (re-entered by each operation), makes every increment count.
TEST(IniFileLockThreadsTest, ExcludesOtherThreadsAndReentersForTheHolder) {
  test::TempDir dir;
  SettingsLocation location;
  location.ini_file = dir.File("counter.ini");
  const StringList rows{"Count,Count"};
  constexpr int kThreads = 3;
  constexpr int kIncrements = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::int32_t count = 0;
      PropertyTable counter;
      counter.AddProperty("Count", IntegerField(&count));
      for (int i = 0; i < kIncrements; ++i) {
        IniFileLock lock(location.ini_file);
        count = 0;
        LoadBoundValues(location, &rows, counter);
        ++count;
        SaveBoundValues(location, &rows, counter);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(test::ReadFile(location.ini_file),
            "[Common]\r\nCount=" + std::to_string(kThreads * kIncrements) + "\r\n\r\n");
}

}  // namespace
}  // namespace fo
