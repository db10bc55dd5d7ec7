/*
 * Checks the thread-guarded string. Value and SetValue read and replace it whole, while LockGuard
 * or Lock and Unlock give a reference for changing it in place. A reader racing a writer sees only
 * whole values.
 */
#include "support/containers/thread_string.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/containers/lock_guards.h"

namespace fo {
namespace {

TEST(ThreadStringTest, ValueAndLockedReference) {
  TThreadString s;
  EXPECT_EQ(s.Value(), "");
  s.SetValue("abc");
  {
    LockGuard guard(s);
    guard->append("def");
  }
  EXPECT_EQ(s.Value(), "abcdef");
  std::string& held = s.Lock();
  held = "x";
  s.Unlock();
  EXPECT_EQ(s.Value(), "x");
}

// A reader racing a writer sees the old or the new value whole, never a mixture.
TEST(ThreadStringTest, ReadsAreNeverTorn) {
  // Different lengths and letters make any mixture of the two values unequal to both.
  const std::string kA(4096, 'a');
  const std::string kB(1024, 'b');
  TThreadString s;
  s.SetValue(kA);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) s.SetValue(i % 2 ? kA : kB);
  });
  int torn = 0;
  int seen_a = 0;
  int seen_b = 0;
  // Reads at least 2000 times and stops once both values were seen 50 times, with 20000 reads at
  // most.
  for (int i = 0; i < 20000 && (seen_a < 50 || seen_b < 50 || i < 2000); ++i) {
    const std::string v = s.Value();
    if (v == kA) {
      ++seen_a;
    } else if (v == kB) {
      ++seen_b;
    } else {
      ++torn;
    }
  }
  stop = true;
  writer.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(seen_a + seen_b, 0);
}

}  // namespace
}  // namespace fo
