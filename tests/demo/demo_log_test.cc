// How the demo reads what a host prints and answers.
#include "demo_log.h"

#include <gtest/gtest.h>

namespace fo::host {
namespace {

// Each case gives the expected milliseconds since midnight, configuration, tag and text. A line
// that does not parse comes back with time -1, empty configuration and tag, and the whole line as
// its text.
TEST(DemoLog, PrintedLinesAreSplitIntoTimeConfigurationTagAndText) {
  const struct {
    const char* line;
    int64_t time_ms;
    const char* config;
    const char* tag;
    const char* text;
  } cases[] = {
      {"17:30:33.431 primary  WARN  Failover. Primary. Timeout of no data: ITEM1",
       ((17 * 60 + 30) * 60 + 33) * 1000LL + 431, "primary", "WARN",
       "Failover. Primary. Timeout of no data: ITEM1"},
      // A configuration name wider than the column, and text that starts with blanks.
      {"00:00:00.000 secondary INFO    indented", 0, "secondary", "INFO", "  indented"},
      {"23:59:59.999 host     HOST  stopped\r", 86399999, "host", "HOST", "stopped"},
      {"12:00:00.000 primary  STATE ", 43200000, "primary", "STATE", ""},
      // Lines of another form come back whole.
      {"failover-host: cannot load x.so", -1, "", "", "failover-host: cannot load x.so"},
      {"24:00:00.000 primary  INFO  late", -1, "", "", "24:00:00.000 primary  INFO  late"},
      {"12:00:00.000 primary  NOTE  odd tag", -1, "", "", "12:00:00.000 primary  NOTE  odd tag"},
      {"12:00:00.000", -1, "", "", "12:00:00.000"},
      {"", -1, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const PrintedLine parsed = ParsePrintedLine(c.line);
    EXPECT_EQ(parsed.time_ms, c.time_ms);
    EXPECT_EQ(parsed.config, c.config);
    EXPECT_EQ(parsed.tag, c.tag);
    EXPECT_EQ(parsed.text, c.text);
  }
}

TEST(DemoLog, TimesOfDayAndSpansAcrossMidnight) {
  // TimeOfDayText pads hours, minutes and seconds to two digits and milliseconds to three.
  // ParseTimeOfDay takes only that fixed form, so a one-digit hour gives no value.
  EXPECT_EQ(TimeOfDayText(((1 * 60 + 2) * 60 + 3) * 1000LL + 4), "01:02:03.004");
  EXPECT_EQ(ParseTimeOfDay("01:02:03.004"), ((1 * 60 + 2) * 60 + 3) * 1000LL + 4);
  EXPECT_EQ(ParseTimeOfDay("1:02:03.004"), std::nullopt);
  EXPECT_EQ(ElapsedMs(1000, 2500), 1500);
  // The span wraps through midnight: 200 ms before the end of the day plus 300 ms after it gives
  // 500.
  EXPECT_EQ(ElapsedMs(kMsPerDay - 200, 300), 500);  // 23:59:59.800 -> 00:00:00.300
}

TEST(DemoLog, ControlRepliesGiveTheirNumbersAndStates) {
  // A reply is an OK line, then one name and value per line. ReplyNumber matches the whole name,
  // so rows does not match rows-in, and a value that is not a number gives no value.
  const std::string stats = "OK\nblocks 7\nrows-in 120\nrows-out 0\nfailures 0\n";
  EXPECT_EQ(ReplyNumber(stats, "rows-in"), 120);
  EXPECT_EQ(ReplyNumber(stats, "rows-out"), 0);
  EXPECT_EQ(ReplyNumber(stats, "rows"), std::nullopt);
  EXPECT_EQ(ReplyNumber("OK\nrows-out many\n", "rows-out"), std::nullopt);
  // ReplyState answers the text after the name unchanged, bars and commas included, and gives no
  // value for an unknown name.
  const std::string state = "OK\nprimary 0|0|0|Primary|0\nsecondary 1|0|0|Primary, 127.0.0.1:5|2\n";
  EXPECT_EQ(ReplyState(state, "primary"), "0|0|0|Primary|0");
  EXPECT_EQ(ReplyState(state, "secondary"), "1|0|0|Primary, 127.0.0.1:5|2");
  EXPECT_EQ(ReplyState(state, "third"), std::nullopt);
}

}  // namespace
}  // namespace fo::host
