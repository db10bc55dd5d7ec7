/*
 * Tests how TPluginEvents collects events into one shared params list and hands that list to the
 * host. AddEvent appends one row per event, ending in a row marker, and posts
 * kHostMsgEventsWaiting with the module index. GetEventsHandler gives out the list's address until
 * the host acknowledges it, and the acknowledgement empties the list. The fixture connects a
 * TPluginLog to a PumpingHost, so posts are seen on the host's own thread. Each check reads the
 * list back through Describe.
 */
#include "frame/log/event_list.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_host.h"

namespace fo {
namespace {

using testing::PumpingHost;

// Module index given to the log; every post the host receives must carry it as wparam.
constexpr uint32_t kIndex = 3;
// How Describe renders the item that closes each event row; every expected row ends with it.
constexpr char kRowEnd[] = "$NEW_ROW$=1:";

using Items = std::vector<std::pair<std::string, Variant>>;

// Every item of a list as "<name>=<type code>:<value>".
std::vector<std::string> Describe(fo_params_list* list) {
  // The number between "=" and ":" is the value's type code as Variant::Describe prints it, e.g.
  // "EVENT-TYPE=8:PROBLEM".
  std::vector<std::string> items;
  const TqorParamsList view(list);
  for (int32_t i = 0; i < view.Count(); ++i) {
    const fo_param_item& item = *view.ItemAt(i);
    items.push_back(std::string(ItemName(item)) + "=" + ItemValue(item).Describe());
  }
  return items;
}

// The caller owns the returned list through ParamsListPtr; items are added in the given order with
// their names unchanged.
ParamsListPtr MakeParams(const Items& items) {
  ParamsListPtr list = MakeParamsList();
  TqorParamsList view(list.get());
  for (const auto& [name, value] : items) view.AddItem(name, value);
  return list;
}

// Every handler call in these tests starts from a zeroed record whose RecordSize matches the
// struct, so only the fields a case sets differ.
fo_call_record MakeRecord() {
  fo_call_record record{};
  record.RecordSize = sizeof(fo_call_record);
  return record;
}

// Members are built in declaration order: host_ exists before its handle goes to log_, and events_
// refers to log_, so the order of the three fields matters.
class EventsTest : public ::testing::Test {
 protected:
  EventsTest() {
    log_.SetMessagesProcessorHandle(host_.Handle());
    log_.SetModuleIndex(kIndex);
    // AddEvent and GetEventsHandler work on this list; the last test destroys it to cover the case
    // without one.
    events_.CreateList();
  }

  std::vector<std::string> Rows() { return Describe(events_.List()); }
  int32_t ItemCount() { return TqorParamsList(events_.List()).Count(); }

  PumpingHost host_;
  TPluginLog log_{"F"};
  TPluginEvents events_{log_};
};

// The cases show the event name upper-cased, and an EVENT-GLOBAL item in params (matched
// regardless of case) overriding the global argument. For example, global=false with params
// {EVENT-GLOBAL=true, Level=3} gives a leading flag, EVENT-TYPE, then both params copied.
TEST_F(EventsTest, AddEventAppendsOneRowAndNotifiesTheHost) {
  struct Case {
    const char* name;
    bool global;
    const char* event;
    std::optional<Items> params;
    std::vector<std::string> row;
  };
  const Case cases[] = {
      {"params say global: the flag twice", false, "Problem",
       Items{{"EVENT-GLOBAL", true}, {"Level", 3}},
       {"EVENT-GLOBAL=11:True", "EVENT-TYPE=8:PROBLEM", "EVENT-GLOBAL=11:True", "Level=3:3",
        kRowEnd}},
      {"global without params", true, "sql", std::nullopt,
       {"EVENT-GLOBAL=11:True", "EVENT-TYPE=8:SQL", kRowEnd}},
      {"local without params", false, "Mixed-Case", std::nullopt,
       {"EVENT-TYPE=8:MIXED-CASE", kRowEnd}},
      {"params say not global", true, "x", Items{{"event-global", false}},
       {"EVENT-TYPE=8:X", "event-global=11:False", kRowEnd}},
      {"empty params", true, "e", Items{}, {"EVENT-GLOBAL=11:True", "EVENT-TYPE=8:E", kRowEnd}},
  };
  // host_ keeps every message of the test, so the expected count grows by one per case.
  std::size_t posted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied first so that Rows shows only this case's row.
    TqorParamsList(events_.List()).Clear();
    ParamsListPtr params;
    if (c.params) params = MakeParams(*c.params);
    events_.AddEvent(c.global, c.event, params.get());
    EXPECT_EQ(Rows(), c.row);
    // The post is handled on the host thread, so the test waits for it instead of reading at once.
    ASSERT_TRUE(host_.WaitForCount(kHostMsgEventsWaiting, ++posted));
    EXPECT_EQ(host_.MessagesOf(kHostMsgEventsWaiting).back().wparam, kIndex);
  }
}

// 19998 params plus EVENT-TYPE and the row end make kMaxItems items. The list is emptied only when
// it already holds more than the limit before a new event is added.
TEST_F(EventsTest, RowsFollowInOrderUntilTheListHoldsMoreThanTheLimit) {
  // One event of 19998 parameters fills the list to exactly 20000 items.
  Items many;
  for (int i = 0; i < TPluginEvents::kMaxItems - 2; ++i) many.emplace_back("P" + std::to_string(i), i);
  events_.AddEvent(false, "big", MakeParams(many).get());
  ASSERT_EQ(ItemCount(), TPluginEvents::kMaxItems);

  // The list holds exactly kMaxItems, not more, so this row is appended and the list reaches
  // kMaxItems + 2.
  events_.AddEvent(false, "second", nullptr);
  EXPECT_EQ(ItemCount(), TPluginEvents::kMaxItems + 2) << "20000 items are not yet too many";
  EXPECT_EQ(Rows().at(TPluginEvents::kMaxItems), "EVENT-TYPE=8:SECOND");

  // The list now holds more than the limit, so it is emptied before this row goes in and only
  // "third" remains.
  events_.AddEvent(false, "third", nullptr);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"EVENT-TYPE=8:THIRD", kRowEnd}));
}

// A stale signature and a non-Boolean EVENT-GLOBAL both make AddEvent throw, and neither leaves a
// partial row behind.
TEST_F(EventsTest, AFailedEventLeavesTheListAsItWas) {
  struct Case {
    const char* name;
    bool stale;  // the params list has lost its signature
    Items params;
  };
  const Case cases[] = {
      {"stale params list", true, {}},
      {"EVENT-GLOBAL that is no Boolean", false, {{"EVENT-GLOBAL", "maybe"}}},
  };
  events_.AddEvent(false, "first", nullptr);
  const std::vector<std::string> before = Rows();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParamsListPtr params = MakeParams(c.params);
    if (c.stale) params->Signature = 0;
    EXPECT_ANY_THROW(events_.AddEvent(true, "bad", params.get()));
    // The signature is restored so params carries it again when it is released at the end of the
    // iteration.
    params->Signature = FO_PARAMS_SIGNATURE;
    EXPECT_EQ(Rows(), before);
  }
}

// Handing the list out does not empty it: two calls return the same address and still see 2 items.
// Only the acknowledgement clears the list, and an empty list is still handed out as FO_DATA_LIST.
TEST_F(EventsTest, GetEventsHandsOutTheSameListUntilAcknowledged) {
  events_.AddEvent(false, "e", nullptr);
  const auto list_address = reinterpret_cast<intptr_t>(events_.List());
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    fo_call_record record = MakeRecord();
    EXPECT_EQ(events_.GetEventsHandler(&record), 0);
    const uint8_t kind = record.Output.DataKind;
    const intptr_t value = record.Output.DataValue;
    EXPECT_EQ(kind, FO_DATA_LIST);
    EXPECT_EQ(value, list_address);
    EXPECT_EQ(ItemCount(), 2);
  }
  fo_call_record ack = MakeRecord();
  // Handing back the list's own address in Output.DataValue counts as the acknowledgement.
  ack.Output.DataValue = list_address;
  EXPECT_EQ(events_.GetEventsHandler(&ack), 0);
  EXPECT_EQ(ItemCount(), 0);

  fo_call_record empty = MakeRecord();
  EXPECT_EQ(events_.GetEventsHandler(&empty), 0);
  const uint8_t kind = empty.Output.DataKind;
  const intptr_t value = empty.Output.DataValue;
  EXPECT_EQ(kind, FO_DATA_LIST) << "an empty list is handed out too";
  EXPECT_EQ(value, list_address);
}

// The list is emptied only when Output.DataValue is the list's address, or when Input has both
// kind FO_DATA_ACK and value FO_DATA_ACK_VALUE. Any other record is treated as a request, so
// Output.DataValue is overwritten with the list's address.
TEST_F(EventsTest, OnlyTheListItselfOrTheMarkerAcknowledges) {
  struct Case {
    const char* name;
    bool list_in_output;
    uint8_t input_kind;
    intptr_t input_value;
    intptr_t output_value;  // used when not list_in_output
    bool emptied;
  };
  const Case cases[] = {
      {"the list's address handed back", true, 0, 0, 0, true},
      {"marker kind 6 with 0x301", false, FO_DATA_ACK, FO_DATA_ACK_VALUE, 0, true},
      {"kind 6 with another value", false, FO_DATA_ACK, 0x300, 0, false},
      {"0x301 with another kind", false, FO_DATA_INTEGER, FO_DATA_ACK_VALUE, 0, false},
      {"another address", false, 0, 0, 0x1234, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.AddEvent(false, "e", nullptr);
    fo_call_record record = MakeRecord();
    record.Input.DataKind = c.input_kind;
    record.Input.DataValue = c.input_value;
    record.Output.DataValue =
        c.list_in_output ? reinterpret_cast<intptr_t>(events_.List()) : c.output_value;
    EXPECT_EQ(events_.GetEventsHandler(&record), 0);
    EXPECT_EQ(ItemCount() == 0, c.emptied);
    if (!c.emptied) {
      const intptr_t value = record.Output.DataValue;
      EXPECT_EQ(value, reinterpret_cast<intptr_t>(events_.List()));
    }
    // Cleared so each case starts from exactly one row.
    TqorParamsList(events_.List()).Clear();
  }
}

// After DestroyList, AddEvent still posts to the host but keeps nothing. The handler answers
// FO_DATA_NONE with value 0, whether the output held 0 or an address.
TEST_F(EventsTest, WithoutAListNothingIsHandedOutAndEventsAreDropped) {
  events_.DestroyList();
  EXPECT_EQ(events_.List(), nullptr);
  events_.AddEvent(true, "lost", nullptr);
  EXPECT_TRUE(host_.WaitForCount(kHostMsgEventsWaiting, 1));
  for (const intptr_t handed_back : {intptr_t{0}, intptr_t{0x1234}}) {
    SCOPED_TRACE(handed_back);
    fo_call_record record = MakeRecord();
    record.Output.DataKind = FO_DATA_INTEGER;
    record.Output.DataValue = handed_back;
    EXPECT_EQ(events_.GetEventsHandler(&record), 0);
    const uint8_t kind = record.Output.DataKind;
    const intptr_t value = record.Output.DataValue;
    EXPECT_EQ(kind, FO_DATA_NONE);
    EXPECT_EQ(value, 0);
  }
}

// A null record makes the handler return FO_RESULT_FAILED and log an error line with the GETEVENTS
// context; TakeText shows it behind the title F.
TEST_F(EventsTest, AFailingHandOverAnswersMinus3AndIsLogged) {
  EXPECT_EQ(events_.GetEventsHandler(nullptr), FO_RESULT_FAILED);
  EXPECT_EQ(log_.LogBuffer().TakeText(), "\x01" "F. {GETEVENTS} Invalid call parameters\r\n");
}

}  // namespace
}  // namespace fo
