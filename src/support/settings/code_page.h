// Conversions between the system code page and UTF-8, and case-blind comparison of names.
//
// The system code page is the platform layer's: the character set of the process locale, with
// the plain C locale taken as UTF-8. All functions are pure and may be called from any thread.
#ifndef FO_SUPPORT_SETTINGS_CODE_PAGE_H
#define FO_SUPPORT_SETTINGS_CODE_PAGE_H

#include <optional>
#include <string>
#include <string_view>

namespace fo {

// Converts text of the system code page to UTF-8. Returns nullopt when the text holds a byte
// sequence that is invalid in the code page.
std::optional<std::string> CodePageToUtf8(std::string_view text);

// Converts UTF-8 to the system code page; characters the code page cannot show become '?'.
// Returns nullopt when the text is not valid UTF-8 (overlong forms, surrogates and values
// above U+10FFFF count as invalid).
std::optional<std::string> Utf8ToCodePage(std::string_view text);

// The text in lower case, letter by letter, by the rules of the system code page. Bytes that
// do not form a character of the code page are kept as they are.
std::string LowerCaseText(std::string_view text);

// True when a and b are equal without regard to letter case (LowerCaseText of both).
bool SameText(std::string_view a, std::string_view b);

// The text without blanks and control characters (bytes up to 0x20) at both ends.
std::string_view TrimText(std::string_view text);

}  // namespace fo

#endif  // FO_SUPPORT_SETTINGS_CODE_PAGE_H
