#include "support/containers/rw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/containers/lock_error.h"
#include "wait_until.h"

namespace fo {
namespace {

using testing::StaysFalse;
using testing::WaitUntil;

enum Op { kRead, kWrite, kEndRead, kEndWrite };

void Apply(TqorRWLock& lock, Op op) {
  switch (op) {
    case kRead: lock.BeginRead(); break;
    case kWrite: lock.BeginWrite(); break;
    case kEndRead: lock.EndRead(); break;
    case kEndWrite: lock.EndWrite(); break;
  }
}

// Nested takes and releases in one thread never block, and leave the lock free for another
// thread's writer afterwards.
TEST(RWLockTest, NestedTakesInOneThreadDoNotBlock) {
  struct Case {
    const char* name;
    std::vector<Op> ops;
  };
  const Case cases[] = {
      {"read in read", {kRead, kRead, kEndRead, kEndRead}},
      {"write in write", {kWrite, kWrite, kEndWrite, kEndWrite}},
      {"read in write", {kWrite, kRead, kEndRead, kEndWrite}},
      {"write in read, no other reader", {kRead, kWrite, kEndWrite, kEndRead}},
      {"write released before its nested read", {kWrite, kRead, kEndWrite, kEndRead}},
      {"read, write, read again", {kRead, kWrite, kRead, kEndRead, kEndWrite, kEndRead}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TqorRWLock lock;
    for (Op op : c.ops) Apply(lock, op);
    EXPECT_EQ(lock.ActiveReaders(), 0);
    EXPECT_FALSE(lock.HeldForReadByMe());
    EXPECT_FALSE(lock.HeldForWriteByMe());
    std::atomic<bool> wrote{false};
    std::thread other([&] {
      lock.BeginWrite();
      lock.EndWrite();
      wrote = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return wrote.load(); }));
    other.join();
  }
}

TEST(RWLockTest, UnmatchedReleaseThrowsAndKeepsState) {
  struct Case {
    const char* name;
    std::vector<Op> held;
    Op bad_release;
  };
  const Case cases[] = {
      {"read release, nothing held", {}, kEndRead},
      {"write release, nothing held", {}, kEndWrite},
      {"write release, read held", {kRead}, kEndWrite},
      {"read release, only write held", {kWrite}, kEndRead},
      {"one read release too many", {kRead, kEndRead}, kEndRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TqorRWLock lock;
    for (Op op : c.held) Apply(lock, op);
    const bool reading = lock.HeldForReadByMe();
    const bool writing = lock.HeldForWriteByMe();
    EXPECT_THROW(Apply(lock, c.bad_release), ELockError);
    EXPECT_EQ(lock.HeldForReadByMe(), reading);
    EXPECT_EQ(lock.HeldForWriteByMe(), writing);
  }
}

TEST(RWLockTest, ReleaseByAnotherThreadThrows) {
  TqorRWLock lock;
  lock.BeginWrite();
  lock.BeginRead();
  std::thread other([&] {
    EXPECT_THROW(lock.EndWrite(), ELockError);
    EXPECT_THROW(lock.EndRead(), ELockError);
  });
  other.join();
  EXPECT_TRUE(lock.HeldForWriteByMe());
  lock.EndRead();
  lock.EndWrite();
}

TEST(RWLockTest, ReadersShareAndWriterExcludesThem) {
  TqorRWLock lock;
  lock.BeginRead();
  std::atomic<bool> second_reader_in{false};
  std::thread reader([&] {
    lock.BeginRead();
    second_reader_in = true;
    lock.EndRead();
  });
  EXPECT_TRUE(WaitUntil([&] { return second_reader_in.load(); }));
  reader.join();
  lock.EndRead();

  lock.BeginWrite();
  std::atomic<bool> started{false};
  std::atomic<bool> read_in{false};
  std::thread blocked([&] {
    started = true;
    lock.BeginRead();
    read_in = true;
    lock.EndRead();
  });
  ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
  EXPECT_TRUE(StaysFalse([&] { return read_in.load(); }));
  lock.EndWrite();
  EXPECT_TRUE(WaitUntil([&] { return read_in.load(); }));
  blocked.join();
}

// An upgrade waits for the other reader, and is served before a writer that was already
// waiting (that writer would otherwise wait for the upgrader's read lock forever). The plain
// writer then reports that another writer got in while it waited.
TEST(RWLockTest, UpgradeWaitsForOtherReadersAndGoesFirst) {
  TqorRWLock lock;
  std::atomic<int> step{0};
  std::atomic<bool> upgrade_done{false};
  std::atomic<bool> release_upgrade{false};
  std::thread upgrader([&] {
    lock.BeginRead();
    step = 1;
    WaitUntil([&] { return step.load() == 2; });
    lock.BeginWrite();
    upgrade_done = true;
    WaitUntil([&] { return release_upgrade.load(); });
    lock.EndWrite();
    lock.EndRead();
  });
  ASSERT_TRUE(WaitUntil([&] { return step.load() == 1; }));
  lock.BeginRead();  // the other reader

  std::atomic<bool> writer_done{false};
  bool writer_saw_other = false;
  std::thread writer([&] {
    writer_saw_other = lock.BeginWrite();
    writer_done = true;
    lock.EndWrite();
  });
  ASSERT_TRUE(WaitUntil([&] { return lock.WaitingWriters() == 1; }));
  step = 2;
  ASSERT_TRUE(WaitUntil([&] { return lock.WaitingWriters() == 2; }));
  EXPECT_TRUE(StaysFalse([&] { return upgrade_done.load(); }));

  lock.EndRead();
  EXPECT_TRUE(WaitUntil([&] { return upgrade_done.load(); }));
  EXPECT_FALSE(writer_done.load());
  release_upgrade = true;
  upgrader.join();
  writer.join();
  EXPECT_TRUE(writer_done.load());
  EXPECT_TRUE(writer_saw_other);
}

// While a writer waits, a thread that already reads gets further read locks (it would wait for
// itself otherwise), but a new reader is kept out until the writer has finished.
TEST(RWLockTest, WaitingWriterKeepsNewReadersOutButNotHolders) {
  TqorRWLock lock;
  lock.BeginRead();
  std::atomic<int> order{0};
  std::atomic<int> writer_at{0};
  std::atomic<int> reader_at{0};
  std::thread writer([&] {
    lock.BeginWrite();
    writer_at = ++order;
    lock.EndWrite();
  });
  ASSERT_TRUE(WaitUntil([&] { return lock.WaitingWriters() == 1; }));

  std::atomic<bool> reader_started{false};
  std::thread reader([&] {
    reader_started = true;
    lock.BeginRead();
    reader_at = ++order;
    lock.EndRead();
  });
  ASSERT_TRUE(WaitUntil([&] { return reader_started.load(); }));
  EXPECT_TRUE(StaysFalse([&] { return reader_at.load() != 0; }));

  lock.BeginRead();  // re-entrant read by a holder: must not block behind the writer
  EXPECT_EQ(lock.ActiveReaders(), 1);
  lock.EndRead();
  lock.EndRead();
  writer.join();
  reader.join();
  EXPECT_EQ(writer_at.load(), 1);
  EXPECT_EQ(reader_at.load(), 2);
}

// Two readers that both ask for the write lock could never proceed; the second one is refused,
// and once it lets go of its read lock the first one gets the write lock.
TEST(RWLockTest, SecondUpgraderIsRefused) {
  TqorRWLock lock;
  std::atomic<bool> reading{false};
  std::atomic<bool> upgraded{false};
  std::thread first([&] {
    lock.BeginRead();
    reading = true;
    WaitUntil([&] { return lock.WaitingWriters() == 0 && lock.ActiveReaders() == 2; });
    lock.BeginWrite();
    upgraded = true;
    lock.EndWrite();
    lock.EndRead();
  });
  ASSERT_TRUE(WaitUntil([&] { return reading.load(); }));
  lock.BeginRead();
  ASSERT_TRUE(WaitUntil([&] { return lock.WaitingWriters() == 1; }));

  try {
    lock.BeginWrite();
    ADD_FAILURE() << "second upgrade was not refused";
    lock.EndWrite();
  } catch (const ELockError& e) {
    EXPECT_NE(std::string(e.what()).find("write lock"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(upgraded.load());
  EXPECT_TRUE(lock.HeldForReadByMe());
  lock.EndRead();
  EXPECT_TRUE(WaitUntil([&] { return upgraded.load(); }));
  first.join();
}

// Of two writers queued behind a third, exactly one reports that the other got in first.
TEST(RWLockTest, BeginWriteReportsAnotherWriterInBetween) {
  TqorRWLock lock;
  lock.BeginWrite();
  std::atomic<int> reports_true{0};
  auto queued = [&] {
    if (lock.BeginWrite()) ++reports_true;
    lock.EndWrite();
  };
  std::thread a(queued);
  std::thread b(queued);
  ASSERT_TRUE(WaitUntil([&] { return lock.WaitingWriters() == 2; }));
  EXPECT_FALSE(lock.BeginWrite()) << "a re-entrant take reports no other writer";
  lock.EndWrite();
  lock.EndWrite();
  a.join();
  b.join();
  EXPECT_EQ(reports_true.load(), 1);
}

// Readers and writers hammering one lock: writers see no reader and no other writer.
TEST(RWLockTest, StressKeepsWritersExclusive) {
  TqorRWLock lock;
  std::atomic<int> readers_inside{0};
  std::atomic<int> writers_inside{0};
  std::atomic<int> violations{0};
  int shared_value = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if ((i + t) % 4 == 0) {
          lock.BeginWrite();
          if (++writers_inside != 1 || readers_inside.load() != 0) ++violations;
          ++shared_value;
          --writers_inside;
          lock.EndWrite();
        } else {
          lock.BeginRead();
          ++readers_inside;
          if (writers_inside.load() != 0) ++violations;
          volatile int seen = shared_value;
          (void)seen;
          --readers_inside;
          lock.EndRead();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(shared_value, 4 * 500);
}

}  // namespace
}  // namespace fo
