// Several module threads log and raise events while the host fetches both from its own
// thread, the way a host answers the notifications.
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame/log/event_list.h"
#include "frame/log/plugin_log.h"
#include "support/containers/lock_guards.h"
#include "test_host.h"

namespace fo {
namespace {

using testing::HostMessage;
using testing::PumpingHost;
using testing::SplitCrLf;

constexpr int kThreads = 4;
constexpr int kPerThread = 100;  // all lines fit the buffer, so none may be dropped

std::string LineText(int thread, int n) {
  return "t" + std::to_string(thread) + " n" + std::to_string(n);
}

// What the host's thread does with the module's notifications.
void AnswerLikeAHost(TPluginLog& log, TPluginEvents& events, HostMessage& m) {
  if (m.message == kHostMsgLogWaiting) {
    // The log fetch: take the text and empty the buffer under one hold of its lock.
    WriteGuard guard(log.LogBuffer());
    m.bytes = log.LogBuffer().TakeText();
    log.LogBuffer().Clear();
  } else if (m.message == kHostMsgEventsWaiting) {
    fo_call_record record{};
    record.RecordSize = sizeof(fo_call_record);
    m.kind = static_cast<uintptr_t>(events.GetEventsHandler(&record));
    m.lparam = record.Output.DataValue;
  }
}

// Every log line the host received, in any of the three ways.
std::vector<std::string> ReceivedLines(const std::vector<HostMessage>& messages) {
  std::vector<std::string> lines;
  for (const HostMessage& m : messages) {
    if (m.message == FO_WM_COPYDATA && m.kind == 2) {
      lines.push_back(m.bytes);
    } else if (m.message == FO_WM_COPYDATA || m.message == kHostMsgLogWaiting) {
      for (std::string& line : SplitCrLf(m.bytes)) lines.push_back(std::move(line));
    }
  }
  return lines;
}

TEST(LogAndEventsConcurrency, EveryLineAndEventArrivesOnceWhileTheHostFetches) {
  TPluginLog log("Failover");
  TPluginEvents events(log);
  events.CreateList();
  PumpingHost host([&](HostMessage& m) { AnswerLikeAHost(log, events, m); });
  log.SetMessagesProcessorHandle(host.Handle());
  log.SetModuleIndex(1);

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kPerThread; ++n) {
        if (n % 3 == 0) {
          log.SendLog(kLogInfo, LineText(t, n));
        } else {
          log.QueueLog(kLogInfo, LineText(t, n));
        }
        ParamsListPtr params = MakeParamsList();
        TqorParamsList view(params.get());
        view.AddItem("T", t);
        view.AddItem("N", n);
        events.AddEvent(false, "ev", params.get());
        if (n % 25 == 0) log.SetLogTitle("Failover");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  constexpr std::size_t kTotal = kThreads * kPerThread;
  ASSERT_TRUE(host.WaitUntil(
      [](const std::vector<HostMessage>& all) { return ReceivedLines(all).size() >= kTotal; }));
  std::multiset<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int n = 0; n < kPerThread; ++n) expected.insert("\x03" "Failover. " + LineText(t, n));
  }
  const std::vector<std::string> received = ReceivedLines(host.Messages());
  EXPECT_EQ(std::multiset<std::string>(received.begin(), received.end()), expected);

  // The host only looked at the list's address; every row is complete and in one piece.
  for (const HostMessage& m : host.MessagesOf(kHostMsgEventsWaiting)) {
    EXPECT_EQ(m.kind, 0u);
    EXPECT_EQ(m.lparam, reinterpret_cast<intptr_t>(events.List()));
  }
  const TqorParamsList list(events.List());
  ASSERT_EQ(list.Count(), static_cast<int32_t>(kTotal * 4));
  std::map<int, std::set<int>> seen;
  for (int32_t row = 0; row < list.Count(); row += 4) {
    SCOPED_TRACE(row);
    EXPECT_EQ(ItemValue(*list.ItemAt(row)).ToText(), "EV");
    const int t = ItemValue(*list.ItemAt(row + 1)).ToInt32();
    const int n = ItemValue(*list.ItemAt(row + 2)).ToInt32();
    EXPECT_TRUE(seen[t].insert(n).second) << "event t" << t << " n" << n << " twice";
    EXPECT_TRUE(IsRowSeparator(*list.ItemAt(row + 3)));
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t].size(), std::size_t{kPerThread});
}

}  // namespace
}  // namespace fo
