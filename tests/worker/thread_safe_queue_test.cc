#include "support/worker/thread_safe_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace fo {
namespace {

// Records its id when destroyed; optionally fails while being destroyed.
class Tracked : public TQueueItem {
 public:
  Tracked(int id, std::vector<int>* destroyed, bool throws = false)
      : id_(id), destroyed_(destroyed), throws_(throws) {}
  ~Tracked() noexcept(false) override {
    if (destroyed_) destroyed_->push_back(id_);
    if (throws_) throw std::runtime_error("destroying item " + std::to_string(id_));
  }
  int id() const { return id_; }

 private:
  int id_;
  std::vector<int>* destroyed_;
  bool throws_;
};

int IdOf(const std::unique_ptr<TQueueItem>& item) {
  return item ? static_cast<const Tracked&>(*item).id() : -1;
}

// Pops everything and destroys it; answers the ids in pop order.
std::vector<int> PopAll(TThreadSafeQueue& queue) {
  std::vector<int> ids;
  while (auto item = queue.Pop()) ids.push_back(IdOf(item));
  return ids;
}

// ops: 'P' pushes the next id, 'N' pushes null, 'O' pops (null pops are recorded as -1).
struct SignalCase {
  const char* name;
  const char* ops;
  std::vector<int> popped;
  bool signaled;
  size_t count;
};

TEST(ThreadSafeQueueTest, SignalIsSetExactlyWhileItemsArePending) {
  const SignalCase cases[] = {
      {"pop on empty", "O", {-1}, false, 0},
      {"push null", "N", {}, false, 0},
      {"push null then pop", "NO", {-1}, false, 0},
      {"push", "P", {}, true, 1},
      {"push then pop", "PO", {0}, false, 0},
      {"two pushes, one pop", "PPO", {0}, true, 1},
      {"pop past the end", "PPOOO", {0, 1, -1}, false, 0},
      {"null between items keeps order", "PNPOO", {0, 1}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TThreadSafeQueue queue;
    std::vector<int> popped;
    int next_id = 0;
    for (const char* op = c.ops; *op; ++op) {
      if (*op == 'P') queue.Push(std::make_unique<Tracked>(next_id++, nullptr));
      if (*op == 'N') queue.Push(nullptr);
      if (*op == 'O') popped.push_back(IdOf(queue.Pop()));
    }
    EXPECT_EQ(popped, c.popped);
    EXPECT_EQ(queue.Signaled(), c.signaled);
    EXPECT_EQ(queue.Count(), c.count);
  }
}

// The consumed prefix is dropped on the pop that takes Head past the threshold, never
// earlier, and the pending items keep their order.
TEST(ThreadSafeQueueTest, CompactionAfterThresholdKeepsOrder) {
  constexpr int kPops = TThreadSafeQueue::CompactThreshold + 1;
  constexpr int kLeft = 3;
  TThreadSafeQueue queue;
  for (int i = 0; i < kPops + kLeft; ++i) queue.Push(std::make_unique<Tracked>(i, nullptr));

  for (int i = 0; i < kPops - 1; ++i) ASSERT_EQ(IdOf(queue.Pop()), i);
  EXPECT_EQ(queue.Head(), TThreadSafeQueue::CompactThreshold);
  EXPECT_EQ(queue.SlotCount(), static_cast<size_t>(kPops + kLeft));

  EXPECT_EQ(IdOf(queue.Pop()), kPops - 1);
  EXPECT_EQ(queue.Head(), 0);
  EXPECT_EQ(queue.SlotCount(), static_cast<size_t>(kLeft));
  EXPECT_TRUE(queue.Signaled());

  queue.Push(std::make_unique<Tracked>(kPops + kLeft, nullptr));
  EXPECT_EQ(PopAll(queue), (std::vector<int>{kPops, kPops + 1, kPops + 2, kPops + 3}));
  EXPECT_FALSE(queue.Signaled());
}

// Clear destroys from the last item to the first, and an item that fails while being
// destroyed neither stops the others nor leaves anything behind.
TEST(ThreadSafeQueueTest, ClearDestroysLastToFirstIgnoringFailures) {
  std::vector<int> destroyed;
  TThreadSafeQueue queue;
  for (int i = 0; i < 4; ++i) queue.Push(std::make_unique<Tracked>(i, &destroyed, i == 2));
  auto first = queue.Pop();
  ASSERT_EQ(IdOf(first), 0);

  queue.Clear();
  EXPECT_EQ(destroyed, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(queue.Count(), 0u);
  EXPECT_EQ(queue.Head(), 0);
  EXPECT_EQ(queue.SlotCount(), 0u);
  EXPECT_FALSE(queue.Signaled());
  EXPECT_EQ(queue.Pop(), nullptr);

  // The popped item belongs to the caller, not the queue.
  first.reset();
  EXPECT_EQ(destroyed.back(), 0);
}

TEST(ThreadSafeQueueTest, DestructionDestroysPendingItems) {
  std::vector<int> destroyed;
  {
    TThreadSafeQueue queue;
    for (int i = 0; i < 3; ++i) queue.Push(std::make_unique<Tracked>(i, &destroyed, i == 1));
    ASSERT_EQ(IdOf(queue.Pop()), 0);
  }
  EXPECT_EQ(destroyed, (std::vector<int>{0, 2, 1}));
}

}  // namespace
}  // namespace fo
