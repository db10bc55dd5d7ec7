#include "support/settings/percent_encoding.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace fo {
namespace {

struct EncodeCase {
  const char* label;
  std::string text;
  std::string stored;
};

// Runs under the C locale that a test program starts with, whose code page counts as UTF-8.
TEST(PercentEncodingTest, EncodesAndReadsBack) {
  const EncodeCase cases[] = {
      {"empty", "", ""},
      {"plain", "abc", "abc"},
      {"single blank between words stays", "a b", "a b"},
      {"leading blank", " lead", "+lead"},
      {"leading and double blanks", " a  b", "+a+ b"},
      {"run of three blanks", "a   b", "a++ b"},
      {"only blanks", "   ", "+++"},
      {"trailing blank cannot be trimmed away", "end ", "end+"},
      {"percent doubled", "100%", "100%%"},
      {"plus escaped", "a+b", "a%2Bb"},
      {"line break", "l1\r\nl2", "l1%0D%0Al2"},
      {"control and DEL", "\t\x7F", "%09\x7F"},
      {"bytes invalid in the code page kept raw", "Gr\xFC\xDF" "e", "Gr%FC%DFe"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(EncodeValueText(c.text), c.stored);
    EXPECT_EQ(DecodeValueText(c.stored), c.text);
  }
}

TEST(PercentEncodingTest, DecodesStoredForms) {
  const EncodeCase cases[] = {
      {"lone percent stays", "50%", "50%"},
      {"percent without two hex digits stays", "%4z%", "%4z%"},
      {"lower-case hex digits", "J", "%4a"},
      {"doubled percent before digits", "%41", "%%41"},
      {"plus is a blank", "a b", "a+b"},
      {"escaped UTF-8 is converted", "\xC3\xA9", "%C3%A9"},
      // Raw bytes above 0x7F skip the UTF-8 conversion: they come back unchanged.
      {"raw high bytes are not converted", "\xC3\xA9 %", "\xC3\xA9+%%"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(DecodeValueText(c.stored), c.text);
  }
}

TEST(PercentEncodingTest, CodePageTextAboveAsciiTravelsAsUtf8) {
  test::ScopedLocale locale("C.UTF-8");
  if (!locale.ok()) GTEST_SKIP() << "C.UTF-8 locale not installed";
  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e";  // "Grüße" in the UTF-8 code page
  EXPECT_EQ(EncodeValueText(text), "Gr%C3%BC%C3%9Fe");
  EXPECT_EQ(DecodeValueText("Gr%C3%BC%C3%9Fe"), text);
  EXPECT_EQ(DecodeValueText(text), text);  // stored raw: taken as it is
  // Escapes that are not valid UTF-8 decode to their bytes.
  EXPECT_EQ(DecodeValueText("%FF%FE"), "\xFF\xFE");
}

}  // namespace
}  // namespace fo
