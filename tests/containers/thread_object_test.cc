#include "support/containers/thread_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>

#include "support/containers/lock_error.h"
#include "support/containers/lock_guards.h"

namespace fo {
namespace {

// A class that guards itself.
struct Counter : TThreadObject<Counter> {
  int value = 0;
};

struct CsCounter : TThreadObjectCs<CsCounter> {
  int value = 0;
};

TEST(ThreadObjectTest, LockReturnsGuardedObjectOrItself) {
  int guarded = 7;
  TThreadObject<int> object(&guarded);
  EXPECT_EQ(&object.LockRead(), &guarded);
  object.UnlockRead();
  EXPECT_EQ(&object.LockWrite(), &guarded);
  object.Unlock();

  Counter self;
  EXPECT_EQ(&self.LockWrite(), &self);
  self.UnlockWrite();

  CsCounter cs_self;
  EXPECT_EQ(&cs_self.Lock(), &cs_self);
  cs_self.Unlock();

  EXPECT_THROW(TThreadObject<int>(nullptr), std::invalid_argument);
  EXPECT_THROW(TThreadObjectCs<int>(nullptr), std::invalid_argument);
}

// The reader/writer lock is created on the first take only, and a release before any take is
// reported rather than creating it.
TEST(ThreadObjectTest, LockCreatedOnFirstTakeOnly) {
  Counter object;
  EXPECT_EQ(object.PeekRWLock(), nullptr);
  EXPECT_THROW(object.UnlockRead(), ELockError);
  EXPECT_THROW(object.UnlockWrite(), ELockError);
  EXPECT_EQ(object.PeekRWLock(), nullptr);

  object.LockRead();
  const TqorRWLock* lock = object.PeekRWLock();
  ASSERT_NE(lock, nullptr);
  object.UnlockRead();
  object.LockWrite();
  EXPECT_EQ(object.PeekRWLock(), lock);
  object.Unlock();
  EXPECT_THROW(object.Unlock(), ELockError);
}

// Two threads taking the first read lock at the same moment share one lock: both are counted
// as readers of it while they hold, and exactly one lock is created per object.
TEST(ThreadObjectTest, RacingFirstTakesShareOneLock) {
  constexpr int kRounds = 200;
  const std::uint64_t created_before = TqorRWLock::TotalCreated();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    Counter object;
    std::latch start(2);
    std::latch holding(2);
    std::latch release(1);
    auto reader = [&] {
      start.arrive_and_wait();
      object.LockRead();
      holding.count_down();
      release.wait();
      object.UnlockRead();
    };
    std::thread a(reader);
    std::thread b(reader);
    holding.wait();
    ASSERT_NE(object.PeekRWLock(), nullptr);
    EXPECT_EQ(object.PeekRWLock()->ActiveReaders(), 2);
    release.count_down();
    a.join();
    b.join();
  }
  EXPECT_EQ(TqorRWLock::TotalCreated() - created_before, static_cast<std::uint64_t>(kRounds));
}

TEST(ThreadObjectTest, GuardsReleaseOnException) {
  Counter object;
  try {
    WriteGuard guard(object);
    guard->value = 1;
    ReadGuard nested(object);
    throw std::runtime_error("fails while locked");
  } catch (const std::runtime_error&) {
  }
  ASSERT_NE(object.PeekRWLock(), nullptr);
  EXPECT_FALSE(object.PeekRWLock()->HeldForWriteByMe());
  EXPECT_FALSE(object.PeekRWLock()->HeldForReadByMe());

  CsCounter cs;
  try {
    LockGuard guard(cs);
    guard->value = 2;
    throw std::runtime_error("fails while locked");
  } catch (const std::runtime_error&) {
  }
  std::atomic<bool> entered{false};
  std::thread other([&] {
    LockGuard guard(cs);
    entered = guard->value == 2;
  });
  other.join();
  EXPECT_TRUE(entered.load());
}

}  // namespace
}  // namespace fo
