/*
 * Checks a re-entrant critical section: its holder may enter again, and other threads get in only
 * after every entry is matched by a Leave. A Leave from a thread that does not hold it throws
 * ELockError and leaves ownership unchanged.
 */
#include "support/containers/critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/containers/lock_error.h"
#include "wait_until.h"

namespace fo {
namespace {

using testing::StaysFalse;
using testing::WaitUntil;

// The holder may enter again; another thread gets in only after the last Leave.
TEST(CriticalSectionTest, ReentrantAndExclusive) {
  TqorCriticalSection cs;
  cs.Enter();
  cs.Enter();
  // TryEnter by the holder succeeds and counts as a third entry, so three Leave calls are needed.
  EXPECT_TRUE(cs.TryEnter());
  std::atomic<bool> started{false};
  std::atomic<bool> entered{false};
  std::thread other([&] {
    EXPECT_FALSE(cs.TryEnter());
    started = true;
    std::lock_guard<TqorCriticalSection> guard(cs);
    entered = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
  cs.Leave();
  cs.Leave();
  // Two of the three entries are released, so the other thread must still be blocked.
  EXPECT_TRUE(StaysFalse([&] { return entered.load(); }));
  cs.Leave();
  EXPECT_TRUE(WaitUntil([&] { return entered.load(); }));
  other.join();
  EXPECT_FALSE(cs.HeldByMe());
}

TEST(CriticalSectionTest, LeaveWithoutHoldingThrows) {
  TqorCriticalSection cs;
  EXPECT_THROW(cs.Leave(), ELockError);
  cs.Enter();
  // A non-holder's Leave throws without releasing the owner's entry.
  std::thread other([&] { EXPECT_THROW(cs.Leave(), ELockError); });
  other.join();
  EXPECT_TRUE(cs.HeldByMe());
  cs.Leave();
  EXPECT_THROW(cs.Leave(), ELockError);
}

}  // namespace
}  // namespace fo
