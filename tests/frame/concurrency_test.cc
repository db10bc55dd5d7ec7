// Several host threads on the exports at once: data calls and commands on one instance, and
// one instance released while another thread works with a second one. Run under
// ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugin_host.h"

namespace fo::testing {
namespace {

// Rounds per thread. Each round makes one call, or a pair of calls, on the exports.
constexpr int kRounds = 150;

// Runs with both libraries: the base library, where no module sets callbacks, and the test module,
// where every callback is set.
class ConcurrencyTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { host_ = std::make_unique<PluginHost>(GetParam()); }
  void TearDown() override { host_.reset(); }

  // One round of every kind of call; records any answer outside the allowed ones.
  void Round(uint32_t handle, int kind, std::atomic<int>& unexpected) {
    // Every kind of call goes through the same shared host from all threads at once.
    const PluginApi& api = host_->api();
    List params = NewList();
    List input = NewList(true);
    fo_sdk_list_add_int(input.get(), "A", kind);
    fo_call_record record = PluginHost::Record(handle, params.get());
    // Answers outside the allowed set only add to the counter, which is checked once after all
    // threads have joined.
    auto expect = [&](int32_t got, std::set<int32_t> allowed) {
      if (!allowed.count(got)) ++unexpected;
    };
    // The kind is thread number plus round, so each thread cycles through all seven kinds, each
    // offset from the others. For example, thread 2 in round 0 calls GetEvents while thread 3
    // sends a command.
    switch (kind % 7) {
      case 0:
        record.Flags = FO_FLAG_PASS_THROUGH | FO_FLAG_NORMALISE_LOG | FO_FLAG_LOG_OUTCOME;
        fo_sdk_desc_set_list(&record.Input, input.get());
        expect(api.ProcessData(&record), {0, 5, -1});
        break;
      case 1:
        // Flag 1 together with the acknowledgement input, as the single-threaded GetData test also
        // uses.
        record.Flags = 1;
        fo_sdk_desc_set_ack(&record.Input);
        expect(api.GetData(&record), {0, -1});
        break;
      case 2:
        expect(api.GetEvents(&record), {0, -1});
        break;
      case 3:
        // Only kinds 3, 10, 17 and so on get here. Odd ones such as 3 send LOAD and even ones such
        // as 10 send UNLOAD, so load and unload stay roughly balanced.
        expect(host_->Command(handle, kind % 2 ? "LOAD" : "UNLOAD"), {0});
        break;
      case 4:
        host_->SetParam(handle, "Custom_x", fo_sdk_value_int(kind));
        // Writes the description that case 5 reads. That read may come before any write and still
        // see "Failover".
        host_->SetParam(handle, "Description", fo_sdk_value_text(kind % 2 ? "A" : "B"));
        break;
      case 5: {
        const char* description = api.GetModuleDescription(&record);
        if (description == nullptr || (std::string(description) != "A" &&
                                       std::string(description) != "B" &&
                                       std::string(description) != "Failover")) {
          ++unexpected;
        }
        host_->FetchLog(handle);
        break;
      }
      default:
        // RAISE may answer 0 or -2. Both are accepted here.
        expect(host_->Command(handle, "RAISE"), {0, -2});
        host_->GetParam(handle, "CustomCOUNT");
        break;
    }
  }

  std::unique_ptr<PluginHost> host_;
};

TEST_P(ConcurrencyTest, DataCallsAndCommandsOnOneInstance) {
  constexpr uint32_t kHandle = 0x99;
  ASSERT_EQ(host_->Command(kHandle, "LOAD"), 0);
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 7; ++t) {
    // Each thread captures its own t, so the seven threads run different kinds in every round.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) Round(kHandle, t + i, unexpected);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(unexpected.load(), 0);
  // 0x99 is 153 in decimal. Reading the handle back shows the instance still exists after the
  // mixed LOAD and UNLOAD calls.
  EXPECT_EQ(host_->GetParam(kHandle, "ModuleHandle"), "153") << "the instance survived";
}

TEST_P(ConcurrencyTest, ReleaseWhileAnotherInstanceIsInUse) {
  constexpr uint32_t kBusy = 0x100;
  constexpr uint32_t kReleased = 0x200;
  ASSERT_EQ(host_->Command(kBusy, "LOAD"), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::thread worker([&] {
    // Keeps the first instance busy with every kind of call until the main loop has finished
    // releasing.
    for (int i = 0; !stop; ++i) Round(kBusy, i, unexpected);
  });
  // Each loop loads the second handle, then releases it through GetModuleType with the release
  // kind, which answers 0.
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(host_->Command(kReleased, "LOAD"), 0);
    fo_call_record release = PluginHost::Record(kReleased, nullptr);
    release.CallKind = FO_CALL_RELEASE;
    EXPECT_EQ(host_->api().GetModuleType(&release), 0u);
  }
  stop = true;
  worker.join();
  EXPECT_EQ(unexpected.load(), 0);
  // The last release dropped the instance. This read finds a new one with a load count of 0.
  EXPECT_EQ(host_->GetParam(kReleased, "ModuleLoadCount"), "0");
}

INSTANTIATE_TEST_SUITE_P(Libraries, ConcurrencyTest,
                         ::testing::Values(FO_BASE_PLUGIN_PATH, FO_TEST_PLUGIN_PATH),
                         [](const auto& param_info) {
                           // Names the two instantiations by library, not by path.
                           return std::string(param_info.index == 0 ? "ModuleBase" : "TestModule");
                         });

}  // namespace
}  // namespace fo::testing
