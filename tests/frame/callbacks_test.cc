// The frame's callbacks, driven through the exports of a test plug-in library whose module
// assigns every callback (test_module.cc) and counts their calls in custom parameters.
#include <gtest/gtest.h>

#include <string>

#include "plugin_host.h"

namespace fo::testing {
namespace {

// Keeps one host and one loaded library for the whole suite, but a fresh instance per test: SetUp
// loads handle 0x51 once and TearDown releases it. The call counts the tests compare, such as "1",
// hold only because each test starts from that new instance.
class CallbacksTest : public ::testing::Test {
 protected:
  // The library is loaded once for the suite. Tests are kept apart by the release in TearDown, not
  // by loading the library again.
  static void SetUpTestSuite() { host_ = new PluginHost(FO_TEST_PLUGIN_PATH); }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }
  void SetUp() override {
    // Drops messages left by earlier tests, so a WaitFor in this test is only met by a message
    // this test caused.
    host_->ClearMessages();
    // From here the instance has a load count of 1 and OnLoad has already run once.
    ASSERT_EQ(host_->Command(handle_, "LOAD"), 0);
  }
  void TearDown() override {
    // A record without a list, with the release kind, drops the instance whatever its load count.
    // The answer is not checked.
    fo_call_record record = PluginHost::Record(handle_, nullptr);
    record.CallKind = FO_CALL_RELEASE;
    host_->api().ExecutePluginCommand(&record);
  }
  // Reads the counter "Custom_<callback>" kept by the test module for that callback.
  std::string Calls(const char* callback) {
    const std::string n = host_->GetParam(handle_, (std::string("Custom_") + callback).c_str());
    // An unset counter reads back empty, which this maps to "0" so that it compares like a count.
    return n.empty() ? "0" : n;  // Null: never called
  }
  const PluginApi& api() { return host_->api(); }

  static PluginHost* host_;
  uint32_t handle_ = 0x51;
};
PluginHost* CallbacksTest::host_ = nullptr;

TEST_F(CallbacksTest, LoadAndUnloadRunTheirCallbacksOnceEach) {
  // A second LOAD only raises the load count to 2. The next line shows that OnLoad does not run
  // again.
  EXPECT_EQ(host_->Command(handle_, "LOAD"), 0);
  EXPECT_EQ(host_->Command(handle_, "UNLOAD"), 0);
  EXPECT_EQ(Calls("OnLoad"), "1");
  EXPECT_EQ(Calls("OnUnload"), "0");
  // The count goes from 1 to 0, and only now does OnUnload run.
  EXPECT_EQ(host_->Command(handle_, "UNLOAD"), 0);
  EXPECT_EQ(Calls("OnUnload"), "1");
  // With nothing loaded, UNLOAD still answers 0 but runs no callback and the count stays at 0.
  EXPECT_EQ(host_->Command(handle_, "UNLOAD"), 0);
  EXPECT_EQ(Calls("OnUnload"), "1") << "an unload without load";
  EXPECT_EQ(host_->GetParam(handle_, "ModuleLoadCount"), "0");
}

TEST_F(CallbacksTest, SaveSettingsNowHonoursNoSave) {
  // The counter is cumulative over the cases. Absent gives 1 (saved), Boolean true still 1
  // (skipped), integer 0 gives 2 (saved), Null gives 3 (saved), text "yes" still 3 (skipped).
  struct Case {
    const char* name;
    int kind;  // 0: no NO-SAVE; 1: Boolean true; 2: integer 0; 3: Null; 4: text "yes"
    const char* saves_after;
  } cases[] = {{"Absent", 0, "1"}, {"True", 1, "1"}, {"Zero", 2, "2"}, {"Null", 3, "3"},
               {"Text", 4, "3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The command answers -2 in every case, whether or not the save callback ran.
    EXPECT_EQ(host_->Command(handle_, "SAVE-SETTINGS-NOW", [&](fo_params_list* l) {
                fo_sdk_list_add_text(l, "INI-FILE", "/tmp/other.ini");
                if (c.kind == 1) fo_sdk_list_add_bool(l, "NO-SAVE", 1);
                if (c.kind == 2) fo_sdk_list_add_int(l, "NO-SAVE", 0);
                if (c.kind == 3) fo_sdk_list_add_null(l, "NO-SAVE");
                if (c.kind == 4) fo_sdk_list_add_text(l, "NO-SAVE", "yes");
              }),
              -2);
    EXPECT_EQ(Calls("OnSaveSettingsNow"), c.saves_after);
    // The INI-FILE sent with the command does not remain as the instance's INIFile once the
    // command returns.
    EXPECT_EQ(host_->GetParam(handle_, "INIFile"), "");
  }
  // LOAD-SETTINGS-NOW also answers -2, yet its callback has run once.
  EXPECT_EQ(host_->Command(handle_, "LOAD-SETTINGS-NOW"), -2);
  EXPECT_EQ(Calls("OnLoadSettingsNow"), "1");
}

TEST_F(CallbacksTest, NestedCommandIsRefusedAndTheOuterGoesOn) {
  List list;
  EXPECT_EQ(host_->Command(handle_, "NEST",
                           [](fo_params_list* l) { fo_sdk_list_add_null(l, "RESULT"); }, &list),
            0);
  // The outer command itself answered 0. Its RESULT carries -3, the answer the module got for the
  // command it tried to issue from inside a command.
  EXPECT_EQ(ItemText(list.get(), "RESULT"), "-3");
  // This read answers only if the command lock was released on the refused path. A lock left held
  // would block it.
  EXPECT_EQ(host_->GetParam(handle_, "EventsSupported"), "LOG-MESSAGE") << "lock was left";
}

TEST_F(CallbacksTest, CallbackFailuresAreLoggedWithTheirContext) {
  // The callback throws. The export answers -3 instead of letting the exception reach the host.
  EXPECT_EQ(host_->Command(handle_, "THROW"), -3);
  // The log is read only after this message has arrived, so the check does not race the log write.
  ASSERT_TRUE(host_->WaitFor([](const HostMessage& m) { return m.message == 0x711; }));
  // The line holds the failing command in braces, followed by the exception text.
  EXPECT_NE(host_->FetchLog(handle_).find("{THROW} boom"), std::string::npos);
}

TEST_F(CallbacksTest, EventCommandReachesOnEvent) {
  // With an EVENT-TYPE, the command reaches OnEvent.
  EXPECT_EQ(host_->Command(handle_, "EVENT", [](fo_params_list* l) {
              fo_sdk_list_add_text(l, "EVENT-TYPE", "LOG-MESSAGE");
            }),
            0);
  // Without EVENT-TYPE the answer is -1 and OnEvent is not called, so its count stays at 1.
  EXPECT_EQ(host_->Command(handle_, "EVENT"), -1);
  EXPECT_EQ(Calls("OnEvent"), "1");
}

TEST_F(CallbacksTest, SetStateCountsTheDataSourcesItKept) {
  // Flags 32 go with RESULT 1. The text holds three lines separated by CRLF.
  EXPECT_EQ(host_->Command(handle_, "SET-STATE", [](fo_params_list* l) {
              fo_sdk_list_add_text(l, "DATA-SOURCES-IN-CFG", "3;A;B\r\nx;C\r\n7");
              fo_sdk_list_add_int(l, "RESULT", 1);
            }, nullptr, 32),
            0);
  // The test module stores here how many of the three lines SET-STATE kept.
  EXPECT_EQ(host_->GetParam(handle_, "Custom_DataSources"), "2");
}

TEST_F(CallbacksTest, DataPathWithCallback) {
  List params = NewList();
  struct Case {
    const char* name;
    uint8_t flags;
    bool input;
    bool fail;
    int32_t result;
    const char* message;  // the copy-data line sent, "" for none
  } cases[] = {
      {"Answers", FO_FLAG_KEEP_EMPTY_INPUT, true, false, 5, ""},
      {"EmptiedInputAnswersZero", FO_FLAG_LOG_OUTCOME, true, false, 0,
       "\x03" "Failover. Data have been processed successfully"},
      {"Fails", FO_FLAG_LOG_OUTCOME, true, true, -3,
       "\x02" "Failover. Data have been processed with errors: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_->ClearMessages();
    List call = NewList();
    if (c.fail) fo_sdk_list_add_int(call.get(), "THROW", 1);
    // The input list is always empty here. Whether that counts as input depends on the flags of
    // each case.
    List input = NewList(true);  // empty: without flag 1 it counts as no input
    fo_call_record record = PluginHost::Record(handle_, call.get());
    record.Flags = c.flags;
    // Cases with input hand the list over through the Input descriptor. Otherwise the descriptor
    // stays unset.
    if (c.input) fo_sdk_desc_set_list(&record.Input, input.get());
    // Without KEEP_EMPTY_INPUT the emptied input answers 0. With "THROW" in the call list the
    // callback's exception becomes -3.
    EXPECT_EQ(api().ProcessData(&record), c.result);
    if (*c.message != '\0') {
      HostMessage m;
      // Waits for the copy-data message. Its bytes are one prefix byte followed by the outcome
      // text, which the callback's exception text completes on failure.
      ASSERT_TRUE(host_->WaitFor([](const HostMessage& x) { return x.copy_kind == 2; }, &m));
      EXPECT_EQ(m.bytes, c.message);
    }
  }
}

TEST_F(CallbacksTest, EventsWithEventGlobal) {
  List none;
  // RAISE makes the test module queue an event that GetEvents then returns.
  ASSERT_EQ(host_->Command(handle_, "RAISE"), 0);
  ASSERT_TRUE(host_->WaitFor([](const HostMessage& m) { return m.message == 0x713; }));
  List params = NewList();
  fo_call_record record = PluginHost::Record(handle_, params.get());
  ASSERT_EQ(api().GetEvents(&record), 0);
  fo_params_list* events = fo_sdk_desc_list(&record.Output);
  ASSERT_NE(events, nullptr);
  // The five items in this order: the event's fields, then the "$NEW_ROW$" item that closes the
  // row.
  const char* expected[] = {"EVENT-GLOBAL", "EVENT-TYPE", "EVENT-GLOBAL", "X", "$NEW_ROW$"};
  ASSERT_EQ(fo_sdk_list_count(events), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_STREQ(fo_sdk_list_item(events, i)->ParamName, expected[i]) << i;
  }
  EXPECT_EQ(ItemText(events, "EVENT-TYPE"), "PROBLEM");

  // A second GetEvents before acknowledging returns the very same list pointer, not a copy and not
  // a new event.
  fo_call_record again = PluginHost::Record(handle_, params.get());
  ASSERT_EQ(api().GetEvents(&again), 0);
  EXPECT_EQ(fo_sdk_desc_list(&again.Output), events) << "the same list until acknowledged";
  // Passing the list back in Output acknowledges it, and the list is emptied in place.
  fo_call_record ack = PluginHost::Record(handle_, params.get());
  fo_sdk_desc_set_list(&ack.Output, events);
  ASSERT_EQ(api().GetEvents(&ack), 0);
  EXPECT_EQ(fo_sdk_list_count(events), 0);
}

}  // namespace
}  // namespace fo::testing
