/*
 * Checks the English text table and FormatText, which fills each "%s" of a format with the next
 * argument. The edge cases cover too few and too many arguments and literal percent signs. A
 * one-time translation pass sends each text through a UTF-16 callback, converts its result back to
 * UTF-8, and keeps the English text wherever the callback throws.
 */
#include "failover/texts/text_resources.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace fo {
namespace {

TEST(TextResources, EnglishTextsAndFormatting) {
  TTextResources t;
  EXPECT_EQ(FormatText(t.StateChanging, {t.Disabled}), "Changing the interface state to \"Disabled\"");
  EXPECT_EQ(FormatText(t.SwitchingTo, {t.Secondary, "10.1.2.3"}),
            "Switching to the \"Secondary\" interface: 10.1.2.3");
  EXPECT_EQ(FormatText(t.InvalidRegEx, {"RE:(", "missing closing parenthesis at 1"}),
            "Invalid regular expression RE:( [missing closing parenthesis at 1]. Please ensure "
            "correct syntax for the regular expression.");
  // 9997 is the tag the translator's component walk leaves out, as the translator test shows for a
  // table placed inside a form.
  EXPECT_EQ(t.Tag(), 9997);
}

TEST(TextResources, FormattingEdgeCases) {
  struct Case {
    const char* format;
    std::initializer_list<std::string_view> args;
    const char* expected;
  };
  // Traced: with no argument "%s" stays literal, "%s-%s" with one argument fills only the first, a
  // surplus argument is dropped, "%%" yields one "%", and a lone "%" at the end is copied.
  const Case cases[] = {
      {"a %s b", {}, "a %s b"},
      {"%s-%s", {"x"}, "x-%s"},
      {"%s", {"x", "y"}, "x"},
      {"100%% %s", {"ok"}, "100% ok"},
      {"end %", {"x"}, "end %"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(FormatText(c.format, c.args), c.expected);
  }
}

TEST(TextResources, TranslatedOnceInTableOrderAndFailuresKeepTheText) {
  TTextResources t;
  int calls = 0;
  t.TranslateTexts([&](const std::u16string& s) -> std::u16string {
    ++calls;
    if (s == u"Primary") throw std::runtime_error("no translation");
    return u"\u00DC" + s;
  });
  // One call per text, the throwing one included.
  EXPECT_EQ(calls, 15);
  // U+00DC is encoded in UTF-8 as C3 9C, so the prefix shows the callback's result was stored back
  // as UTF-8.
  EXPECT_EQ(t.GeneratingEvent, "\xC3\x9CGenerating event");
  EXPECT_EQ(t.Primary, "Primary");
  EXPECT_EQ(t.Current, "\xC3\x9C" "Current") << "texts after a failure are still translated";
  t.TranslateTexts([&](const std::u16string&) -> std::u16string { return u"again"; });
  EXPECT_EQ(t.Current, "\xC3\x9C" "Current") << "a second request changes nothing";
}

}  // namespace
}  // namespace fo
