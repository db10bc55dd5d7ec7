// The interface's blocks as a host on this target sees them. The header proves the layouts
// at compile time; this checks the same numbers at run time, so that a header edit that
// silently drops an assertion still fails here.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "failover/plugin.h"
#include "failover/sdk.h"

namespace {

// An address field takes 4 bytes plus this growth: 0 on a 32-bit target and 4 on a 64-bit one.
constexpr size_t kGrowth = sizeof(void*) - 4;  // extra bytes of each address field

// The blocks are unpacked byte by byte with no padding, so each field sits right after the
// previous one. For example, Input starts at Params (22) plus one address (4 + g). Output follows
// one data descriptor later, at 26 + g + 13 + g = 39 + 2g. The typed value alone keeps natural
// alignment: 16 bytes with its payload at 8.
TEST(AbiLayoutTest, PackedBlocksGrowOnlyByTheirAddressFields) {
  struct Case {
    const char* field;
    size_t actual;
    size_t expected;
  };
  const Case cases[] = {
      {"sizeof data descriptor", sizeof(fo_data_desc), 13 + kGrowth},
      {"DataExtra", offsetof(fo_data_desc, DataExtra), 0},
      {"DataSize", offsetof(fo_data_desc, DataSize), 4},
      {"DataKind", offsetof(fo_data_desc, DataKind), 8},
      {"DataValue", offsetof(fo_data_desc, DataValue), 9},
      {"sizeof call record", sizeof(fo_call_record), 102 + 3 * kGrowth},
      {"RecordSize", offsetof(fo_call_record, RecordSize), 0},
      {"CallKind", offsetof(fo_call_record, CallKind), 4},
      {"ModuleHandle", offsetof(fo_call_record, ModuleHandle), 5},
      {"ModuleIndex", offsetof(fo_call_record, ModuleIndex), 9},
      {"HostData1", offsetof(fo_call_record, HostData1), 13},
      {"HostData2", offsetof(fo_call_record, HostData2), 17},
      {"Flags", offsetof(fo_call_record, Flags), 21},
      {"Params", offsetof(fo_call_record, Params), 22},
      {"Input", offsetof(fo_call_record, Input), 26 + kGrowth},
      {"Output", offsetof(fo_call_record, Output), 39 + 2 * kGrowth},
      {"HostTail", offsetof(fo_call_record, HostTail), 52 + 3 * kGrowth},
      {"sizeof module info", sizeof(fo_module_info), 33 + 2 * kGrowth},
      {"TypeWord", offsetof(fo_module_info, TypeWord), 4},
      {"InterfaceVersion", offsetof(fo_module_info, InterfaceVersion), 8},
      {"MinVersion", offsetof(fo_module_info, MinVersion), 12},
      {"MultiThread", offsetof(fo_module_info, MultiThread), 16},
      {"DescriptionLength", offsetof(fo_module_info, DescriptionLength), 17},
      {"DescriptionText", offsetof(fo_module_info, DescriptionText), 21},
      {"CommandsLength", offsetof(fo_module_info, CommandsLength), 25 + kGrowth},
      {"CommandsText", offsetof(fo_module_info, CommandsText), 29 + kGrowth},
      {"sizeof typed value", sizeof(fo_variant), 16},
      {"typed value payload", offsetof(fo_variant, llVal), 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(c.actual, c.expected);
  }
}

// The same formulas with a growth of 4: 102 + 12 = 114, 13 + 4 = 17 and 33 + 8 = 41. The test is
// skipped on other targets.
TEST(AbiLayoutTest, SixtyFourBitSizes) {
  if (sizeof(void*) != 8) GTEST_SKIP() << "a 64-bit target only";
  EXPECT_EQ(sizeof(fo_call_record), 114u);
  EXPECT_EQ(sizeof(fo_data_desc), 17u);
  EXPECT_EQ(sizeof(fo_module_info), 41u);
  EXPECT_EQ(offsetof(fo_param_item, ParamValue), 24u);
  EXPECT_EQ(sizeof(fo_params_list), 96u);
}

// The record fields are little-endian and unpadded: byte images at fixed positions.
TEST(AbiLayoutTest, RecordBytesAreLittleEndianAtTheirOffsets) {
  // Init writes the record size into the first field and 0x11223344 into ModuleHandle at byte 5.
  // Little-endian order puts 0x44 at byte 5 and 0x11 at byte 8.
  fo_call_record record;
  fo_sdk_record_init(&record, 0x11223344u, nullptr);
  record.Input.DataValue = 0x0102;
  unsigned char bytes[sizeof record];
  std::memcpy(bytes, &record, sizeof record);
  EXPECT_EQ(bytes[0], sizeof(fo_call_record) & 0xFF);
  EXPECT_EQ(bytes[5], 0x44);
  EXPECT_EQ(bytes[8], 0x11);
  // DataValue's offset inside the record is Input's offset plus DataValue's offset inside a
  // descriptor; 0x0102 is stored as 0x02 then 0x01.
  const size_t value_at = offsetof(fo_call_record, Input) + offsetof(fo_data_desc, DataValue);
  EXPECT_EQ(bytes[value_at], 0x02);
  EXPECT_EQ(bytes[value_at + 1], 0x01);
}

TEST(AbiLayoutTest, Constants) {
  // Pins the public constants so that a header edit that changes any of them fails here.
  EXPECT_EQ(FO_PARAMS_SIGNATURE, 0x0FDE2E4Bu);
  EXPECT_EQ(FO_PLUGIN_INTERFACE_VERSION, 4);
  EXPECT_EQ(FO_MODULE_TYPE_WORD(1u << FO_MTT_FILTER, 0), 32u);
  EXPECT_EQ(FO_MODULE_TYPE_WORD(1u << FO_MTT_MENU_EXT, 1u << FO_MO_MULTI_CONFIG), 0x40080u);
}

}  // namespace
