#include "support/settings/code_page.h"

#include <cstdint>

#include "failover/platform.h"

namespace fo {
namespace {

// Decodes one UTF-8 sequence at text[pos]; advances pos. Returns -1 for an invalid sequence.
long DecodeUtf8(std::string_view text, size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  int extra = 0;
  long cp = 0;
  long min = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (pos + extra >= text.size()) return -1;
  for (int i = 1; i <= extra; ++i) {
    const auto c = static_cast<unsigned char>(text[pos + i]);
    if ((c & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  pos += extra + 1;
  return cp;
}

bool CodePageIsUtf8() {
  const std::string_view cp = fo_codepage();
  return cp == "UTF-8" || cp == "utf-8" || cp == "UTF8" || cp == "utf8";
}

// Whether text is valid UTF-8.
bool ValidUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    if (DecodeUtf8(text, pos) < 0) return false;
  }
  return true;
}

std::u16string ToUtf16(std::string_view text, long (*convert)(const char*, size_t, uint16_t*,
                                                                size_t)) {
  const long n = convert(text.data(), text.size(), nullptr, 0);
  if (n <= 0) return {};
  std::u16string wide(static_cast<size_t>(n), u'\0');
  convert(text.data(), text.size(), reinterpret_cast<uint16_t*>(wide.data()), wide.size());
  return wide;
}

std::string FromUtf16(const std::u16string& wide,
                      long (*convert)(const uint16_t*, size_t, char*, size_t)) {
  const auto* units = reinterpret_cast<const uint16_t*>(wide.data());
  const long n = convert(units, wide.size(), nullptr, 0);
  if (n <= 0) return {};
  std::string bytes(static_cast<size_t>(n), '\0');
  convert(units, wide.size(), bytes.data(), bytes.size());
  return bytes;
}

}  // namespace

// The system code page is the platform layer's, so settings, parameter lists and log lines
// agree on what a byte string means (the plain C locale counts as UTF-8 there).
std::optional<std::string> CodePageToUtf8(std::string_view text) {
  if (CodePageIsUtf8()) {
    if (!ValidUtf8(text)) return std::nullopt;
    return std::string(text);
  }
  const std::string utf8 = FromUtf16(ToUtf16(text, fo_mb_to_utf16), fo_utf16_to_utf8);
  // The conversion marks invalid bytes; a text that does not come back whole was invalid.
  if (FromUtf16(ToUtf16(utf8, fo_utf8_to_utf16), fo_utf16_to_mb) != text) return std::nullopt;
  return utf8;
}

std::optional<std::string> Utf8ToCodePage(std::string_view text) {
  if (!ValidUtf8(text)) return std::nullopt;
  if (CodePageIsUtf8()) return std::string(text);
  return FromUtf16(ToUtf16(text, fo_utf8_to_utf16), fo_utf16_to_mb);
}

std::string LowerCaseText(std::string_view text) {
  std::string out(text);
  fo_mb_lower(out.data(), out.size());
  return out;
}

bool SameText(std::string_view a, std::string_view b) {
  return LowerCaseText(a) == LowerCaseText(b);
}

std::string_view TrimText(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

}  // namespace fo
