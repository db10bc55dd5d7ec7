// The message fields, the state byte and the peer record's predicates.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "line_check.h"
#include "peer/link/server_data.h"
#include "peer/link/subscriber.h"

namespace fo {
namespace {

// The state byte keeps the low four bits of the priority in its high nibble, the active flag in
// bit 1 and the error flag in bit 0. Priority 1 alone gives 0x10 = 16, active adds 2 for 18, and
// error adds 1 for 19. Priority 0x1A keeps only 0xA, so with the error flag it gives 0xA1.
TEST(StateByteTest, MakeAndRead) {
  struct Case {
    const char* name;
    uint8_t priority;
    bool error;
    bool active;
    uint8_t expected;
  } cases[] = {
      {"IdlePriority1", 1, false, false, 16},
      {"ActivePriority1", 1, false, true, 18},
      {"ErrorActive", 1, true, true, 19},
      {"PriorityKeepsLowFourBits", 0x1A, true, false, 0xA1},
      {"Priority15", 15, false, false, 0xF0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MakeStateByte(c.priority, c.error, c.active), c.expected);
  }
}

// StateByteOf parses decimal text and keeps the low byte of the number, so 274 gives 274 - 256 =
// 18. Unparsable text, empty text and values outside 32 bits give 255. A received 255 therefore
// reads as BAD, while 243 = 0xF3 decodes as priority 15, active, error.
TEST(StateByteTest, ReceivedText) {
  struct Case {
    const char* text;
    uint8_t expected;
    const char* state_text;
  } cases[] = {
      {"18", 18, "ok, active, p1"},
      {"17", 17, "error, inactive, p1"},
      {"0", 0, "ok, inactive, p0"},
      {"abc", 255, "BAD"},
      {"", 255, "BAD"},
      {"1x", 255, "BAD"},
      {"+", 255, "BAD"},
      {"274", 18, "ok, active, p1"},          // above 255: the low byte
      {"-1", 255, "BAD"},                     // low byte 255 reads as "not a number"
      {"99999999999", 255, "BAD"},            // outside the 32-bit range
      {"255", 255, "BAD"},
      {"243", 243, "error, active, p15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StateByteOf(c.text), c.expected);
    EXPECT_EQ(StateText(c.text), c.state_text);
  }
}

// Fields count from 1 and are trimmed of blanks and control characters. A missing field, index 0
// and an empty text all give an empty string, and fields after the requested one are ignored.
TEST(ExtractFieldTest, Fields) {
  struct Case {
    const char* text;
    int n;
    const char* expected;
  } cases[] = {
      {"connect|16|T|MyName", 1, "connect"},
      {"connect|16|T|MyName", 4, "MyName"},
      {"connect|16|T", 4, ""},
      {"connect|", 2, ""},
      {"  state | 18 | T ", 1, "state"},
      {"  state | 18 | T ", 2, "18"},
      {"connect|16|T|Name|x|y", 4, "Name"},
      {"\t\x01state\x1f|1", 1, "state"},
      {"", 1, ""},
      {"a|b", 0, ""},
  };
  for (const Case& c : cases) {
    // The index joins the trace because the same text appears with several indexes.
    SCOPED_TRACE(std::string(c.text) + " #" + std::to_string(c.n));
    EXPECT_EQ(ExtractField(c.text, '|', c.n), c.expected);
  }
}

TEST(FormatServerDataTest, LineLayout) {
  EXPECT_EQ(FormatServerData(nullptr), "");
  TServerData data;
  data.Command = "connect";
  data.State = 16;
  data.Time = TServerData::Clock::now();
  data.Extra = "A,B";
  EXPECT_TRUE(testing::IsLine(FormatServerData(data), "connect", 16, "A,B"));
  // Once Extra is cleared, the line no longer matches a check that expects the extra field.
  data.Extra.clear();
  EXPECT_TRUE(testing::IsLine(FormatServerData(data), "connect", 16));
  EXPECT_FALSE(testing::IsLine(FormatServerData(data), "connect", 16, "A,B"));

  // The time is built through mktime in local time, and FormatTimeStamp prints it back the same
  // way. Years count from 1900 and months from 0, so tm_mon 2 prints as 03, and tm_isdst -1 lets
  // mktime decide daylight saving.
  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 7;
  local.tm_min = 8;
  local.tm_sec = 9;
  local.tm_isdst = -1;
  // The extra 7 ms shows that milliseconds print with three digits, as .007.
  const auto t = TServerData::Clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(7);
  EXPECT_EQ(FormatTimeStamp(t), "2024-03-05 07:08:09.007");
}

// TSubscriber decodes State with the same bit layout. For 255, neither flag is reported and the
// priority reads as 15. SetError and SetActive leave 255 unchanged, so SetActive(false) ends with
// the active bit clear in every case.
TEST(SubscriberTest, Predicates) {
  struct Case {
    const char* name;
    uint8_t state;
    bool error;
    bool active;
    uint8_t priority;
    uint8_t after_set_error_and_active;
  } cases[] = {
      {"Idle", 16, false, false, 1, 19},
      {"Active", 18, false, true, 1, 19},
      {"Error", 17, true, false, 1, 19},
      {"NotANumber", 255, false, false, 15, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSubscriber record;
    record.State = c.state;
    EXPECT_EQ(record.HasErrorBit(), c.error);
    EXPECT_EQ(record.HasActiveBit(), c.active);
    EXPECT_EQ(record.PriorityOf(), c.priority);
    record.SetError(true);
    record.SetActive(true);
    EXPECT_EQ(record.State, c.after_set_error_and_active);
    record.SetActive(false);
    EXPECT_EQ(record.HasActiveBit(), false);
  }
}

}  // namespace
}  // namespace fo
