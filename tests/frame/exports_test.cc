// The failover library driven through its exports as a host drives it: records and lists
// from the host-side helpers, a host message window in a pumping thread.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace fo::testing {
namespace {

constexpr uint32_t kHandle = 0x1234;

// One host on the base library for the whole suite. Each test works on its own handle, and
// TearDown releases it.
class ExportsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { host_ = new PluginHost(FO_BASE_PLUGIN_PATH); }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }
  void SetUp() override { host_->ClearMessages(); }
  // A fresh instance per test: release whatever a handle held before.
  void TearDown() override { Release(handle_); }

  static void Release(uint32_t handle) {
    fo_call_record record = PluginHost::Record(handle, nullptr);
    record.CallKind = FO_CALL_RELEASE;
    host_->api().ExecutePluginCommand(&record);
  }
  const PluginApi& api() { return host_->api(); }

  static PluginHost* host_;
  // Tests may change this, as the ProcessData test sets 0x777, so that TearDown releases the
  // handle the test really used.
  uint32_t handle_ = kHandle;
};
PluginHost* ExportsTest::host_ = nullptr;

TEST_F(ExportsTest, InterfaceVersionNeedsNoRecord) { EXPECT_EQ(api().GetPluginIntfVersion(), 4); }

TEST_F(ExportsTest, DescriptionExportsAnswerForTheModule) {
  fo_call_record record = PluginHost::Record(handle_, nullptr);
  // A record with a handle answers with the module's values: type 32, minimum version 4.0,
  // description "Failover" and multithread 1.
  EXPECT_EQ(api().GetModuleType(&record), 32u);
  EXPECT_FLOAT_EQ(api().GetAppMinVersion(&record), 4.0f);
  EXPECT_STREQ(api().GetModuleDescription(&record), "Failover");
  EXPECT_EQ(api().MultiThreadSupport(&record), 1);
  // Handle 0 answers the "no module" values: 0, -1.0, null and 0.
  fo_call_record none = PluginHost::Record(0, nullptr);
  EXPECT_EQ(api().GetModuleType(&none), 0u);
  EXPECT_FLOAT_EQ(api().GetAppMinVersion(&none), -1.0f);
  EXPECT_EQ(api().GetModuleDescription(&none), nullptr);
  EXPECT_EQ(api().MultiThreadSupport(&none), 0);
}

// RecordSize must match sizeof(fo_call_record) exactly. One byte less and one byte more are both
// refused.
TEST_F(ExportsTest, RecordSizeOneByteOffIsRefusedByCommandAndDataExports) {
  List list = NewList();
  fo_sdk_list_add_text(list.get(), "COMMAND", "LOAD");
  for (const uint32_t size : {uint32_t{sizeof(fo_call_record) - 1},
                              uint32_t{sizeof(fo_call_record) + 1}}) {
    SCOPED_TRACE(size);
    fo_call_record record = PluginHost::Record(handle_, list.get());
    record.RecordSize = size;
    record.Flags = FO_FLAG_PASS_THROUGH;
    EXPECT_EQ(api().ExecutePluginCommand(&record), -1);
    EXPECT_EQ(api().GetData(&record), -1);
    EXPECT_EQ(api().GetEvents(&record), -1);
    EXPECT_EQ(api().ProcessData(&record), -1);
    EXPECT_EQ(api().GetModuleType(&record), 32u);  // this export does not test the record
  }
  // Neither refused LOAD took effect, so the instance has never been loaded.
  EXPECT_EQ(host_->GetParam(handle_, "ModuleLoadCount"), "0");
}

TEST_F(ExportsTest, ReleaseAndHousekeepingCalls) {
  EXPECT_EQ(host_->Command(handle_, "LOAD"), 0);
  EXPECT_EQ(host_->GetParam(handle_, "ModuleLoadCount"), "1");

  // A housekeeping record answers 0 and -1, but leaves the load count at 1.
  fo_call_record housekeeping = PluginHost::Record(handle_, nullptr);
  housekeeping.CallKind = FO_CALL_HOUSEKEEPING;
  EXPECT_EQ(api().GetModuleType(&housekeeping), 0u);
  EXPECT_EQ(api().ExecutePluginCommand(&housekeeping), -1);
  EXPECT_EQ(host_->GetParam(handle_, "ModuleLoadCount"), "1") << "housekeeping kept it";

  fo_call_record release = PluginHost::Record(handle_, nullptr);
  release.CallKind = FO_CALL_RELEASE;
  // Release also answers -1. Repeating it finds no instance and changes nothing.
  EXPECT_EQ(api().ExecutePluginCommand(&release), -1);
  EXPECT_EQ(api().ExecutePluginCommand(&release), -1) << "a second release changes nothing";
  fo_call_record data = PluginHost::Record(handle_, nullptr);
  // The list is taken out of the List wrapper, so it is destroyed by hand two lines further on.
  data.Params = NewList().release();
  EXPECT_EQ(api().GetData(&data), -1) << "the instance is gone and GetData does not create";
  fo_sdk_list_destroy(data.Params);
  // Reading the parameter creates a new instance, whose load count is 0.
  EXPECT_EQ(host_->GetParam(handle_, "ModuleLoadCount"), "0") << "a new instance";
}

// GetData and GetEvents never create an instance for an unknown handle. ProcessData does, after
// which GetData answers 0.
TEST_F(ExportsTest, OnlyProcessDataCreatesAmongTheDataCalls) {
  handle_ = 0x777;
  List list = NewList();
  fo_call_record record = PluginHost::Record(handle_, list.get());
  EXPECT_EQ(api().GetData(&record), -1);
  EXPECT_EQ(api().GetEvents(&record), -1);
  EXPECT_EQ(api().GetData(&record), -1) << "nothing was created";
  EXPECT_EQ(api().ProcessData(&record), 0);
  EXPECT_EQ(api().GetData(&record), 0);
}

TEST_F(ExportsTest, GetModuleInfoBufferBoundaries) {
  // The stored commands come back with CRLF appended, as the "commands" text below shows.
  ASSERT_EQ(host_->SetParam(handle_, "CustomCommands", fo_sdk_value_text("a|b|c|1|0")), "True");
  const std::string description = "Failover";
  const std::string commands = "a|b|c|1|0\r\n";
  const size_t header = sizeof(fo_module_info);
  // needed is the header size plus 8 bytes of "Failover" plus 11 bytes of commands, with no
  // terminator.
  const uint32_t needed = static_cast<uint32_t>(header + description.size() + commands.size());
  struct Case {
    uint32_t buffer_size;
    bool result;
    bool header_written;
    bool texts_written;
  } cases[] = {
      {uint32_t(header - 1), false, false, false},
      {uint32_t(header), false, true, false},
      {needed - 1, false, true, false},
      {needed, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buffer_size);
    std::vector<unsigned char> buffer(needed + 16, 0xAA);
    auto* info = reinterpret_cast<fo_module_info*>(buffer.data());
    info->BufferSize = c.buffer_size;
    uint32_t required = 0;
    fo_call_record record = PluginHost::Record(handle_, nullptr);
    EXPECT_EQ(api().GetModuleInfo(&record, info, &required), c.result ? 1 : 0);
    // The required size is reported in every case, even when the call fails.
    EXPECT_EQ(required, needed);
    const uint32_t type_word = info->TypeWord;
    EXPECT_EQ(type_word, c.header_written ? 32u : 0xAAAAAAAAu);
    const uint32_t buffer_size = info->BufferSize;
    // BufferSize keeps the value the caller set. The call never rewrites it.
    EXPECT_EQ(buffer_size, c.buffer_size);
    const uint32_t description_length = info->DescriptionLength;
    const uint32_t commands_length = info->CommandsLength;
    if (c.header_written) {
      const uint32_t version = info->InterfaceVersion;
      const uint8_t multi = info->MultiThread;
      EXPECT_EQ(version, 4u);
      EXPECT_EQ(multi, 1);
      EXPECT_EQ(description_length, c.texts_written ? description.size() : 0u);
      EXPECT_EQ(commands_length, c.texts_written ? commands.size() : 0u);
    }
    if (c.texts_written) {
      char* text = info->DescriptionText;
      // The texts start right after the header and follow each other without a separator.
      EXPECT_EQ(text, reinterpret_cast<char*>(buffer.data()) + header);
      EXPECT_EQ(std::string(text, description.size() + commands.size()), description + commands);
    }
    EXPECT_EQ(buffer[needed], 0xAA) << "nothing beyond the stated size";
  }
  // A null info pointer also answers 0, and 7 is overwritten with the real size.
  uint32_t required = 7;
  fo_call_record record = PluginHost::Record(handle_, nullptr);
  EXPECT_EQ(api().GetModuleInfo(&record, nullptr, &required), 0);
  EXPECT_EQ(required, needed);
}

TEST_F(ExportsTest, GetCustomCommandsOnlyForMenuExtensions) {
  std::string buffer(64, '\0');
  fo_call_record record = PluginHost::Record(handle_, nullptr);
  fo_sdk_desc_set_buffer(&record.Input, buffer.data(), 64);
  // Under the default module type no commands are given. The answer and Output.DataValue are both
  // 0.
  EXPECT_EQ(api().GetCustomCommands(&record), 0);
  const intptr_t none = record.Output.DataValue;
  EXPECT_EQ(none, 0);

  ASSERT_EQ(host_->SetParam(handle_, "CustomCommands", fo_sdk_value_text("a|b|c|1|0")), "True");
  // The commands are given only after the ModuleType parameter is set to 0xA0.
  ASSERT_EQ(host_->SetParam(handle_, "ModuleType", fo_sdk_value_int(0xA0)), "True");
  fo_sdk_desc_set_buffer(&record.Input, buffer.data(), 10);  // one byte short
  // With one byte short nothing is copied. Output.DataValue reports the 11 bytes needed.
  EXPECT_EQ(api().GetCustomCommands(&record), 0);
  const intptr_t needed = record.Output.DataValue;
  // "a|b|c|1|0" is 9 bytes, and the CRLF makes it 11. No terminator is counted.
  EXPECT_EQ(needed, 11);
  fo_sdk_desc_set_buffer(&record.Input, buffer.data(), 11);
  // With exactly 11 bytes of room the call copies the text and answers the byte count.
  EXPECT_EQ(api().GetCustomCommands(&record), 11);
  EXPECT_EQ(buffer.substr(0, 11), "a|b|c|1|0\r\n");
}

// Log lines for GetLogEx: a command with a list whose signature was cleared is logged as
// "{CMD?} Invalid call parameters".
class LogExTest : public ExportsTest {
 protected:
  void SetUp() override {
    ExportsTest::SetUp();
    ASSERT_EQ(host_->Command(handle_, "LOAD"), 0);
    List list = NewList();
    fo_sdk_list_add_text(list.get(), "COMMAND", "LOAD");
    // With the signature cleared the list counts as invalid. The command answers -3 and writes the
    // log line the tests read.
    list->Signature = 0;
    fo_call_record record = PluginHost::Record(handle_, list.get());
    ASSERT_EQ(api().ExecutePluginCommand(&record), -3);
    // The signature is restored right after, so the list is invalid for that single call only.
    list->Signature = FO_PARAMS_SIGNATURE;
    // The tests start only once this message has arrived, so the log line exists by then.
    ASSERT_TRUE(host_->WaitFor([](const HostMessage& m) { return m.message == 0x711; }));
  }

  int32_t Fetch(int32_t capacity, std::string& buffer, intptr_t& length) {
    // Filling with '#' makes bytes the call did not write visible.
    buffer.assign(256, '#');
    fo_call_record record = PluginHost::Record(handle_, nullptr);
    // The room for copying is given as the Input buffer's capacity.
    fo_sdk_desc_set_buffer(&record.Input, buffer.data(), capacity);
    // The answer is the number of bytes copied. Output.DataValue holds the log's length, which is
    // what a full copy needs.
    const int32_t n = api().GetLogEx(&record);
    length = record.Output.DataValue;
    const uint8_t kind = record.Output.DataKind;
    EXPECT_EQ(kind, FO_DATA_INTEGER);
    return n;
  }
};

TEST_F(LogExTest, NotificationCarriesTheModuleIndexAndTheLineIsFormatted) {
  HostMessage m;
  ASSERT_TRUE(host_->WaitFor([](const HostMessage& x) { return x.message == 0x711; }, &m));
  EXPECT_EQ(m.wparam, 0u);  // ModuleIndex of the record that loaded
  const std::string log = host_->FetchLog(handle_);
  // The log text starts with one prefix byte and ends with CRLF.
  EXPECT_EQ(log.substr(0, 1), "\x01");
  EXPECT_NE(log.find("Failover. {CMD?} Invalid call parameters"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("\r\n"));
}

TEST_F(LogExTest, CapacityZeroEmptiesTheLog) {
  std::string buffer;
  intptr_t length = 0;
  // Capacity 0 copies nothing and answers 0, but still reports the length and empties the log.
  EXPECT_EQ(Fetch(0, buffer, length), 0);
  EXPECT_GT(length, 0);
  EXPECT_EQ(host_->FetchLog(handle_), "") << "capacity 0 emptied the log";
}

TEST_F(LogExTest, ShortAndExactCapacities) {
  std::string buffer;
  intptr_t needed = 0;
  // Capacity 1 copies nothing. The reported length is larger than 1.
  EXPECT_EQ(Fetch(1, buffer, needed), 0);
  ASSERT_GT(needed, 1);
  intptr_t length = 0;
  // Capacity needed - 1 also copies nothing and keeps the log, because the exact fetch that
  // follows still gets the whole line.
  EXPECT_EQ(Fetch(static_cast<int32_t>(needed - 1), buffer, length), 0);
  EXPECT_EQ(length, needed);
  EXPECT_EQ(buffer[0], '#') << "nothing copied";
  // Exactly needed bytes copy the whole log, answer its length and empty it.
  EXPECT_EQ(Fetch(static_cast<int32_t>(needed), buffer, length), needed);
  EXPECT_EQ(buffer[static_cast<size_t>(needed)], '#') << "no terminator written";
  // The log is now empty: a repeat answers 0 and reports length 0.
  EXPECT_EQ(Fetch(static_cast<int32_t>(needed), buffer, length), 0) << "the log was emptied";
  EXPECT_EQ(length, 0);
}

TEST_F(ExportsTest, GetLogExWithoutInstanceOrRecord) {
  // Without a record, or for an unknown handle, the answer is 0.
  EXPECT_EQ(api().GetLogEx(nullptr), 0);
  fo_call_record record = PluginHost::Record(0x4444, nullptr);
  EXPECT_EQ(api().GetLogEx(&record), 0);
  // GetLogEx did not create an instance for 0x4444, so GetData still finds none.
  EXPECT_EQ(api().GetData(&record), -1) << "GetLogEx created nothing";
}

// Commands whose answer depends only on the list the host sends.
struct CommandCase {
  const char* name;
  const char* command;  // null: no "COMMAND" item
  std::vector<std::pair<const char*, const char*>> items;  // text items; value null: Null
  int32_t result;
  const char* result_text;  // "RESULT" afterwards as text, "<none>" when absent
};

class CommandTableTest : public ExportsTest,
                         public ::testing::WithParamInterface<CommandCase> {};

// Builds the command list from the table row alone. The answer and the RESULT item depend on
// nothing else.
TEST_P(CommandTableTest, AnswersAsTheTableSays) {
  const CommandCase& c = GetParam();
  List list = NewList();
  if (c.command != nullptr) fo_sdk_list_add_text(list.get(), "COMMAND", c.command);
  for (const auto& [name, value] : c.items) {
    // A null value in the table becomes a Null item, as the RESULT slots that the command fills in
    // use it.
    if (value == nullptr) {
      fo_sdk_list_add_null(list.get(), name);
    } else {
      fo_sdk_list_add_text(list.get(), name, value);
    }
  }
  fo_call_record record = PluginHost::Record(handle_, list.get());
  EXPECT_EQ(api().ExecutePluginCommand(&record), c.result);
  EXPECT_EQ(ItemText(list.get(), "RESULT"), c.result_text);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTableTest,
    ::testing::Values(
        CommandCase{"NoCommand", nullptr, {}, -1, "<none>"},
        CommandCase{"EmptyCommand", "", {}, -1, "<none>"},
        CommandCase{"LowerCaseLoad", "load", {}, -2, "<none>"},
        CommandCase{"Unknown", "FROBNICATE", {}, -2, "<none>"},
        CommandCase{"EventWithoutType", "EVENT", {}, -1, "<none>"},
        CommandCase{"EventWithoutCallback", "EVENT", {{"EVENT-TYPE", "PORT-OPEN"}}, 0,
                    "<none>"},
        CommandCase{"EventsSupportWithoutResult", "EVENTS-SUPPORT", {}, 0, "<none>"},
        CommandCase{"EventsSupport", "EVENTS-SUPPORT", {{"RESULT", nullptr}}, 0,
                    "LOG-MESSAGE"},
        CommandCase{"ItemsWithoutResult", "ITEMS", {}, -1, "<none>"},
        CommandCase{"ItemsEmpty", "ITEMS", {{"RESULT", nullptr}}, 0, ""},
        CommandCase{"SetItems", "SET-ITEMS", {{"ITEMS", "d|n|Integer|x"}}, 0, "<none>"},
        CommandCase{"GetParamWithoutParam", "GET-MODULE-PARAMETER", {{"RESULT", nullptr}}, -2,
                    ""},
        CommandCase{"SetParamWithoutParam", "SET-MODULE-PARAMETER", {{"RESULT", nullptr}}, -2,
                    ""},
        CommandCase{"SetParamUnknown", "SET-MODULE-PARAMETER",
                    {{"PARAM", "Nope"}, {"RESULT", nullptr}}, 0, "False"},
        CommandCase{"SetStateWithoutResult", "SET-STATE", {}, -1, "<none>"},
        CommandCase{"SaveSettings", "SAVE-SETTINGS-NOW", {}, -2, "<none>"},
        CommandCase{"LoadSettings", "LOAD-SETTINGS-NOW", {}, -2, "<none>"},
        CommandCase{"UnloadWithoutLoad", "UNLOAD", {}, 0, "<none>"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ExportsTest, SetItemsNeedsTextAndFeedsTheParserItems) {
  // ITEMS as an integer is refused with -1. Only text is parsed.
  EXPECT_EQ(host_->Command(handle_, "SET-ITEMS",
                           [](fo_params_list* l) { fo_sdk_list_add_int(l, "ITEMS", 3); }),
            -1);
  EXPECT_EQ(host_->Command(handle_, "SET-ITEMS", [](fo_params_list* l) {
              fo_sdk_list_add_text(l, "ITEMS", "Full data packet|FULL_DATA_PACKET|string\r\n"
                                               "When|WHEN|DateTime\r\nOdd|ODD|Nonsense|e");
            }),
            0);
  // Each line becomes name|id|type|extra. "string" comes back as "String", the unknown type
  // "Nonsense" as an empty type, and a missing fourth field as empty.
  EXPECT_EQ(host_->GetParam(handle_, "ParserItems"),
            "Full data packet|FULL_DATA_PACKET|String|\r\nWhen|WHEN|DateTime|\r\nOdd|ODD||e");
  // The type codes are read back per item index.
  EXPECT_EQ(host_->GetParam(handle_, "ParserItemType1"), "11");
  EXPECT_EQ(host_->GetParam(handle_, "ParserItemType2"), "17");
}

TEST_F(ExportsTest, BadInputNeverCrashes) {
  // A null record makes every export return its failure value. ShowOptionsDialog has no answer and
  // only has to return.
  EXPECT_EQ(api().ExecutePluginCommand(nullptr), -1);
  EXPECT_EQ(api().GetData(nullptr), -1);
  EXPECT_EQ(api().GetEvents(nullptr), -1);
  EXPECT_EQ(api().ProcessData(nullptr), -1);
  EXPECT_EQ(api().GetModuleType(nullptr), 0u);
  EXPECT_EQ(api().GetModuleInfo(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(api().GetCustomCommands(nullptr), 0);
  api().ShowOptionsDialog(nullptr);

  fo_call_record no_list = PluginHost::Record(handle_, nullptr);
  // An ordinary call needs a Params list, so without one the answer is -1.
  EXPECT_EQ(api().ExecutePluginCommand(&no_list), -1) << "ordinary call without a list";
  EXPECT_EQ(api().ProcessData(&no_list), -1);

  List stale = NewList();
  fo_sdk_list_add_text(stale.get(), "COMMAND", "LOAD");
  stale->Signature = 0;
  fo_call_record record = PluginHost::Record(handle_, stale.get());
  record.Flags = FO_FLAG_PASS_THROUGH;
  // A list without its signature gives -3, both for a command and for ProcessData. The LOAD inside
  // it never runs.
  EXPECT_EQ(api().ExecutePluginCommand(&record), -3);
  EXPECT_EQ(api().ProcessData(&record), -3);
  stale->Signature = FO_PARAMS_SIGNATURE;
  // The load count of 0 confirms that the LOAD in the invalid list did not run.
  EXPECT_EQ(host_->GetParam(handle_, "ModuleLoadCount"), "0");

  // An input descriptor that names a list without its signature is never read.
  List params = NewList();
  List input = NewList(true);
  fo_sdk_list_add_int(input.get(), "A", 1);
  input->Signature = 0;
  record = PluginHost::Record(handle_, params.get());
  fo_sdk_desc_set_list(&record.Input, input.get());
  record.Flags = FO_FLAG_NORMALISE_LOG;
  // ProcessData still answers 0 when its input list is invalid. It only skips that list.
  EXPECT_EQ(api().ProcessData(&record), 0);
  EXPECT_EQ(input->Count, 1) << "no separator appended to a dead list";
  input->Signature = FO_PARAMS_SIGNATURE;
}

TEST_F(ExportsTest, ShowOptionsDialogWithoutDialog) {
  fo_call_record record = PluginHost::Record(handle_, nullptr);
  // The dialog outcome comes back in Output.DataValue, since the export itself returns nothing.
  api().ShowOptionsDialog(&record);
  const intptr_t outcome = record.Output.DataValue;
  EXPECT_EQ(outcome, FO_DIALOG_NONE);
  fo_call_record none = PluginHost::Record(0, nullptr);
  api().ShowOptionsDialog(&none);
  const intptr_t no_instance = none.Output.DataValue;
  // A record without an instance gets a different outcome code than an instance without a dialog.
  EXPECT_EQ(no_instance, FO_DIALOG_NO_INSTANCE);
}

TEST_F(ExportsTest, SetStateKeepsDataSourcesAndEnablesByFlags) {
  EXPECT_EQ(host_->Command(handle_, "SET-STATE", [](fo_params_list* l) {
              fo_sdk_list_add_text(l, "DATA-SOURCES-IN-CFG", "3;A;B\r\nx;C\r\n7");
              fo_sdk_list_add_text(l, "DATA-SOURCE-LOAD", "cfg1");
            }),
            -1);
  EXPECT_EQ(host_->GetParam(handle_, "DataSourceLoadFor"), "cfg1");
  EXPECT_EQ(host_->GetParam(handle_, "ModuleEnabled"), "0");
  struct Case {
    uint8_t flags;
    int32_t result;
    const char* enabled;
  } cases[] = {{32, 1, "32"}, {1, 1, "33"}, {32, 0, "1"}, {1, 0, "0"}};
  // RESULT 1 sets the call's flag bits in ModuleEnabled and RESULT 0 clears them. Traced: 0|32 =
  // 32, 32|1 = 33, 33 with 32 cleared = 1, 1 with 1 cleared = 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.flags) << "/" << c.result);
    EXPECT_EQ(host_->Command(handle_, "SET-STATE",
                             [&](fo_params_list* l) { fo_sdk_list_add_int(l, "RESULT", c.result); },
                             nullptr, c.flags),
              0);
    EXPECT_EQ(host_->GetParam(handle_, "ModuleEnabled"), c.enabled);
  }
}

TEST_F(ExportsTest, LoadParametersAndUnloadCounting) {
  auto load = [&] {
    return host_->Command(handle_, "LOAD", [](fo_params_list* l) {
      fo_sdk_list_add_text(l, "RegistryPath", "\\Software\\Acme\\Logger\\Cfg");
      fo_sdk_list_add_text(l, "INISectionPrefix", "{abc:def}x");
      fo_sdk_list_add_int64(l, "HANDLE", 0x123456789LL);
      fo_sdk_list_add_text(l, "INI-FILE", "/tmp/fo.ini");
    });
  };
  // Two LOADs and one UNLOAD leave the load count at 1, so the instance stays loaded and
  // TerminateNow stays False.
  EXPECT_EQ(load(), 0);
  EXPECT_EQ(load(), 0);
  EXPECT_EQ(host_->Command(handle_, "UNLOAD"), 0);
  EXPECT_EQ(host_->GetParam(handle_, "ModuleLoadCount"), "1");
  EXPECT_EQ(host_->GetParam(handle_, "TerminateNow"), "False");
  // The config id is the text after the colon inside the braces of INISectionPrefix: "{abc:def}x"
  // gives "def".
  EXPECT_EQ(host_->GetParam(handle_, "ModuleConfigId"), "def");
  // HANDLE 0x123456789 reads back in decimal: 4294967296 + 591751049 = 4886718345.
  EXPECT_EQ(host_->GetParam(handle_, "ParentApp"), "4886718345");
  EXPECT_EQ(host_->GetParam(handle_, "INIFile"), "/tmp/fo.ini");
  EXPECT_TRUE(host_->GetParam(handle_, "ModuleDataPath").ends_with("Logger/def/Failover/"));
  EXPECT_EQ(host_->GetParam(handle_, "ModuleName"), "libfo_base_plugin.so");
  // This is the version that FO_FILE_VERSION declares in the base library.
  EXPECT_EQ(host_->GetParam(handle_, "DisplayFullVersion"), "1.2.3.4");
  List data = NewList();
  fo_call_record record = PluginHost::Record(handle_, data.get());
  EXPECT_EQ(api().ProcessData(&record), 0) << "data calls are accepted while loaded";
  // The count drops to 0. The instance is told to terminate, refuses data calls from now on and
  // resets ParentApp to 0.
  EXPECT_EQ(host_->Command(handle_, "UNLOAD"), 0);
  EXPECT_EQ(host_->GetParam(handle_, "TerminateNow"), "True");
  EXPECT_EQ(api().ProcessData(&record), -1) << "refused once unloaded";
  EXPECT_EQ(host_->GetParam(handle_, "ParentApp"), "0");
}

TEST_F(ExportsTest, ModuleParameterNames) {
  struct Case {
    const char* name;
    const char* value;
  } reads[] = {
      {"moduletype", "32"},        {"ModuleEnabled", "0"},
      {"ParserItemsCount", "0"},   {"parseritemname0", ""},  // Empty
      {"ParserItemName0", ""},     {"ParserItemsCount", "1"},
      {"ParserItemNamex", ""},     {"ParserItemsCount", "1"},  // negative index reads nothing
      {"Custom", ""},              {"CustomCOUNT", "0"},
      {"EventsSupported", "LOG-MESSAGE"},
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host_->GetParam(handle_, c.name), c.value);
  }
  uint16_t type = 0;
  // The value types tell the two apart: the lower-case name gives Empty, the exact name a text
  // value.
  host_->GetParam(handle_, "parseritemname0", &type);
  EXPECT_EQ(type, FO_VT_EMPTY);
  host_->GetParam(handle_, "ParserItemName0", &type);
  EXPECT_EQ(type, FO_VT_BSTR);
  EXPECT_EQ(host_->SetParam(handle_, "ModuleType", fo_sdk_value_int(33)), "True");
  EXPECT_EQ(host_->GetParam(handle_, "ModuleType"), "33");
  // ModuleType accepts an integer, but a text value is refused with "False".
  EXPECT_EQ(host_->SetParam(handle_, "ModuleType", fo_sdk_value_text("x")), "False");
}

TEST_F(ExportsTest, CustomParameterNames) {
  EXPECT_EQ(host_->SetParam(handle_, "Custom_Speed", fo_sdk_value_int(5)), "True");
  // After "Custom", an '_', ':' or ' ' or no separator at all reaches the same name. "Custom0"
  // reads position 0, which is Speed.
  for (const char* name : {"Custom_Speed", "Custom:Speed", "Custom Speed", "CustomSpeed",
                           "Custom0"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(host_->GetParam(handle_, name), "5");
  }
  uint16_t type = 0;
  // A position beyond the count reads Null and not Empty.
  EXPECT_EQ(host_->GetParam(handle_, "Custom7", &type), "");
  EXPECT_EQ(type, FO_VT_NULL);
  EXPECT_EQ(host_->SetParam(handle_, "Custom7", fo_sdk_value_int(1)), "True");
  // Setting "Custom7" answers True, yet creates no new position, so the count stays at 1.
  EXPECT_EQ(host_->GetParam(handle_, "CustomCOUNT"), "1") << "position 7 did not exist";
  for (const char* name : {"Custom", "Custom_", "customSpeed"}) {
    SCOPED_TRACE(name);
    // A bare "Custom", a trailing '_' and the lower-case prefix "custom" are all refused, and they
    // read back as Empty.
    EXPECT_EQ(host_->SetParam(handle_, name, fo_sdk_value_int(1)), "False");
    EXPECT_EQ(host_->GetParam(handle_, name, &type), "");
    EXPECT_EQ(type, FO_VT_EMPTY);
  }
  // Setting CustomCOUNT to 0 is accepted and reads back as 0.
  EXPECT_EQ(host_->SetParam(handle_, "CustomCOUNT", fo_sdk_value_int(0)), "True");
  EXPECT_EQ(host_->GetParam(handle_, "CustomCOUNT"), "0");
}

TEST_F(ExportsTest, SaveSettingsRestoresTheIniFile) {
  ASSERT_EQ(host_->Command(handle_, "LOAD", [](fo_params_list* l) {
    fo_sdk_list_add_text(l, "INI-FILE", "/tmp/a.ini");
  }), 0);
  for (const char* command : {"SAVE-SETTINGS-NOW", "LOAD-SETTINGS-NOW"}) {
    SCOPED_TRACE(command);
    // The INI-FILE sent with the command is used only for that call. Afterwards INIFile is again
    // the one given at LOAD.
    EXPECT_EQ(host_->Command(handle_, command, [](fo_params_list* l) {
      fo_sdk_list_add_text(l, "INI-FILE", "/tmp/b.ini");
    }), -2);
    EXPECT_EQ(host_->GetParam(handle_, "INIFile"), "/tmp/a.ini");
  }
}

// The data path of the base module (no data callback).
TEST_F(ExportsTest, DataPathFlagsWithoutCallback) {
  ASSERT_EQ(host_->Command(handle_, "LOAD"), 0);
  List params = NewList();
  struct Case {
    const char* name;
    uint8_t flags;
    bool rows;
    int items;       // items in the input list; -1: no input at all
    bool no_data_message;
    int count_after;  // input list items afterwards
    bool passed_through;
  } cases[] = {
      {"NoFlags", 0, true, 1, false, 1, false},
      {"PassThrough", FO_FLAG_PASS_THROUGH, true, 1, false, 1, true},
      {"NormaliseNoInput", FO_FLAG_NORMALISE_LOG, true, -1, true, 0, false},
      {"NormaliseEmptyList", FO_FLAG_NORMALISE_LOG, true, 0, true, 0, false},
      {"KeepEmptyList", FO_FLAG_NORMALISE_LOG | FO_FLAG_KEEP_EMPTY_INPUT, true, 0, false, 0,
       false},
      {"NormaliseClosesRow", FO_FLAG_NORMALISE_LOG, true, 1, false, 2, false},
      {"PlainListKeepsRow", FO_FLAG_NORMALISE_LOG, false, 1, false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_->ClearMessages();
    // The rows flag decides whether normalising closes the row. A plain list is left as it is.
    List input = NewList(c.rows);
    for (int i = 0; i < c.items; ++i) fo_sdk_list_add_int(input.get(), "A", i);
    fo_call_record record = PluginHost::Record(handle_, params.get());
    record.Flags = c.flags;
    if (c.items >= 0) fo_sdk_desc_set_list(&record.Input, input.get());
    // 99 marks the Input's extra value, so the pass-through case can show it was copied to Output.
    record.Input.DataExtra = 99;
    EXPECT_EQ(api().ProcessData(&record), 0);
    // Normalising a rows list with one item appends a second one that closes the row, so the count
    // goes from 1 to 2.
    EXPECT_EQ(input->Count, c.count_after);
    const intptr_t input_after = record.Input.DataValue;
    // On every path the input is handed back as address 0. Only pass-through shows it again, in
    // Output.
    EXPECT_EQ(input_after, 0) << "the input address is given back as 0";
    const uint8_t out_kind = record.Output.DataKind;
    const intptr_t out_value = record.Output.DataValue;
    const uint32_t out_extra = record.Output.DataExtra;
    if (c.passed_through) {
      EXPECT_EQ(out_kind, FO_DATA_LIST);
      EXPECT_EQ(out_value, reinterpret_cast<intptr_t>(input.get()));
      EXPECT_EQ(out_extra, 99u);
    } else {
      EXPECT_EQ(out_kind, FO_DATA_NONE);
      EXPECT_EQ(out_value, 0);
    }
    // With no input, or an empty list, normalising sends the "No data" line unless
    // KEEP_EMPTY_INPUT is set.
    if (c.no_data_message) {
      HostMessage m;
      ASSERT_TRUE(host_->WaitFor([](const HostMessage& x) { return x.copy_kind == 2; }, &m));
      EXPECT_EQ(m.bytes, "\x02" "Failover. No data for processing");
    } else {
      // On every other path no copy-data message may be sent at all.
      for (const HostMessage& m : host_->Messages()) EXPECT_NE(m.message, FO_WM_COPYDATA);
    }
  }
}

TEST_F(ExportsTest, GetDataAcknowledgementAndEventsWithoutCallbacks) {
  ASSERT_EQ(host_->Command(handle_, "LOAD"), 0);
  List params = NewList();
  fo_call_record record = PluginHost::Record(handle_, params.get());
  // Flag 1 together with an acknowledgement input is accepted with 0, even without a data
  // callback.
  record.Flags = 1;
  fo_sdk_desc_set_ack(&record.Input);
  EXPECT_EQ(api().GetData(&record), 0);
  fo_call_record events = PluginHost::Record(handle_, params.get());
  EXPECT_EQ(api().GetEvents(&events), 0);
  const uint8_t kind = events.Output.DataKind;
  EXPECT_EQ(kind, FO_DATA_LIST);
  fo_params_list* list = fo_sdk_desc_list(&events.Output);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(fo_sdk_list_is_rows(list));
  // Without an event callback, GetEvents still hands out a list, an empty rows list.
  EXPECT_EQ(fo_sdk_list_count(list), 0);
}

}  // namespace
}  // namespace fo::testing
