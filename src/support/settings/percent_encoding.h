// The percent encoding of stored texts: strings and string lists are stored as printable
// ASCII, so that a value survives any store (a registry value, one line of an INI file).
#ifndef FO_SUPPORT_SETTINGS_PERCENT_ENCODING_H
#define FO_SUPPORT_SETTINGS_PERCENT_ENCODING_H

#include <string>
#include <string_view>

namespace fo {

// Encodes text of the system code page: the text is converted to UTF-8 (when it is not valid
// in the code page its bytes are taken as they are, so nothing is lost), then each byte is
// written as: a blank stays a blank between other bytes, but becomes "+" when only blanks
// precede it, when a blank follows it, or when it is the last byte (a stored value may lose
// trailing blanks, a "+" cannot be lost); "%" becomes "%%"; bytes 0x21 to 0x7F other than
// "+" stay; every other byte becomes "%" and two upper-case hexadecimal digits.
// Never fails. Any thread.
std::string EncodeValueText(std::string_view text);

// Decodes a stored text: "%%" gives "%", "%" and two hexadecimal digits give that byte, any
// other "%" stays, "+" gives a blank. When the stored text was plain ASCII, the decoded bytes
// are taken as UTF-8 and converted to the system code page (kept as they are when they are
// not valid UTF-8 or convert to nothing); a stored text with raw bytes of 0x80 or above is
// decoded without that conversion. Never fails. Any thread.
std::string DecodeValueText(std::string_view stored);

}  // namespace fo

#endif  // FO_SUPPORT_SETTINGS_PERCENT_ENCODING_H
