/*
 * Escapes texts so that every stored form is printable ASCII plus blanks. EncodeValueText goes
 * from the code page to UTF-8 to escaped bytes. DecodeValueText undoes the escapes and then, for
 * ASCII input only, converts UTF-8 back to the code page.
 */
#include "support/settings/percent_encoding.h"

#include <optional>

#include "support/settings/code_page.h"

namespace fo {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string EncodeValueText(std::string_view text) {
  const std::optional<std::string> utf8 = CodePageToUtf8(text);
  const std::string_view bytes = utf8 ? std::string_view(*utf8) : text;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  // Traced: "  a b  " is stored as "++a b++"; only the blank between a and b stays a blank.
  bool only_blanks_so_far = true;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == ' ') {
      const bool last = i + 1 == bytes.size();
      const bool blank_follows = !last && bytes[i + 1] == ' ';
      out += (only_blanks_so_far || blank_follows || last) ? '+' : ' ';
      continue;
    }
    only_blanks_so_far = false;
    if (b == '%') {
      out += "%%";
    } else if (b >= 0x21 && b <= 0x7F && b != '+') {
      // Excluding "+" here keeps it free to stand for a blank, so a literal "+" is written as
      // "%2B".
      out += static_cast<char>(b);
    } else {
      out += '%';
      out += kHexDigits[b >> 4];
      out += kHexDigits[b & 0x0F];
    }
  }
  return out;
}

std::string DecodeValueText(std::string_view stored) {
  std::string bytes;
  bytes.reserve(stored.size());
  bool raw_high_bytes = false;
  for (size_t i = 0; i < stored.size(); ++i) {
    const char c = stored[i];
    // EncodeValueText only writes ASCII, so raw high bytes mark a text it did not write; such a
    // text is kept in the code page without conversion.
    if (static_cast<unsigned char>(c) >= 0x80) raw_high_bytes = true;
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 1 < stored.size() && stored[i + 1] == '%') {
      bytes += '%';
      ++i;
    } else if (c == '%' && i + 2 < stored.size() && HexValue(stored[i + 1]) >= 0 &&
               HexValue(stored[i + 2]) >= 0) {
      bytes += static_cast<char>(HexValue(stored[i + 1]) * 16 + HexValue(stored[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  if (raw_high_bytes) return bytes;
  std::optional<std::string> converted = Utf8ToCodePage(bytes);
  if (!converted || converted->empty()) return bytes;
  return *converted;
}

}  // namespace fo
