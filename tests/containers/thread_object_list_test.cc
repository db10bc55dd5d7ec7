#include "support/containers/thread_object_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "wait_until.h"

namespace fo {
namespace {

using testing::WaitUntil;

// Counts its destructions.
struct Tracked {
  explicit Tracked(int* destroyed) : destroyed_(destroyed) {}
  ~Tracked() { ++*destroyed_; }
  int* destroyed_;
};

// Owning lists destroy their items on Clear and on destruction; non-owning lists leave them.
TEST(ThreadObjectListTest, ClearAndDestructionFollowOwnership) {
  for (bool owns : {true, false}) {
    SCOPED_TRACE(owns ? "owning" : "not owning");
    int destroyed = 0;
    std::vector<std::unique_ptr<Tracked>> keep;  // frees the items a non-owning list leaves
    auto make = [&] {
      auto* item = new Tracked(&destroyed);
      if (!owns) keep.emplace_back(item);
      return item;
    };
    {
      TThreadObjectList<Tracked> list(owns);
      list.Add(make());
      list.Add(make());
      EXPECT_EQ(list.Count(), 2u);
      list.Clear();
      EXPECT_EQ(list.Count(), 0u);
      EXPECT_EQ(destroyed, owns ? 2 : 0);
      list.Add(make());
      list.Add(make());
      list.Add(make());
    }
    EXPECT_EQ(destroyed, owns ? 5 : 0);
    keep.clear();
    EXPECT_EQ(destroyed, 5);
  }
}

// Removing from an owning list destroys the item; Extract hands it back instead.
TEST(ThreadObjectListTest, RemoveDeleteAndExtractOnOwningList) {
  int destroyed = 0;
  TThreadObjectList<Tracked> list(true);
  auto* a = new Tracked(&destroyed);
  auto* b = new Tracked(&destroyed);
  auto* c = new Tracked(&destroyed);
  {
    WriteGuard guard(list);
    guard->Add(a);
    guard->Add(b);
    guard->Insert(0, c);
    EXPECT_EQ((*guard)[0], c);
    EXPECT_TRUE(guard->Remove(a));
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(guard->Extract(c));
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(guard->Remove(c));
    EXPECT_THROW(guard->Delete(1), std::out_of_range);
    EXPECT_THROW(guard->Insert(2, nullptr), std::out_of_range);
    guard->Delete(0);
    EXPECT_EQ(destroyed, 2);
    EXPECT_TRUE(guard->Empty());
  }
  delete c;
  EXPECT_EQ(destroyed, 3);
}

// Add from several threads at once loses nothing, and Count only needs a read lock: it
// answers while another thread holds the list for reading.
TEST(ThreadObjectListTest, ConcurrentAddAndCountUnderReadLock) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  int destroyed = 0;
  {
    TThreadObjectList<Tracked> list(true);
    std::vector<std::thread> adders;
    for (int t = 0; t < kThreads; ++t) {
      adders.emplace_back([&] {
        for (int i = 0; i < kPerThread; ++i) list.Add(new Tracked(&destroyed));
      });
    }
    for (auto& th : adders) th.join();

    const TObjectList<Tracked>& items = list.LockListRead();
    std::atomic<std::size_t> counted{0};
    std::thread counter([&] { counted = list.Count(); });
    const bool answered = WaitUntil([&] { return counted.load() != 0; });
    EXPECT_EQ(items.Count(), static_cast<std::size_t>(kThreads * kPerThread));
    list.UnlockRead();  // released before checking, so a blocked Count cannot hang the test
    counter.join();
    EXPECT_TRUE(answered) << "Count blocked behind a read lock";
    EXPECT_EQ(counted.load(), static_cast<std::size_t>(kThreads * kPerThread));
  }
  EXPECT_EQ(destroyed, kThreads * kPerThread);
}

}  // namespace
}  // namespace fo
