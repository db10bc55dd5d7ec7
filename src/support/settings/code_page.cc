#include "support/settings/code_page.h"

#include <climits>
#include <cstdint>
#include <cwchar>
#include <cwctype>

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

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads the next character of the code page at text[pos]. Returns false (pos unchanged) when
// the bytes there are no character of the code page.
bool NextChar(std::string_view text, size_t& pos, wchar_t& out) {
  std::mbstate_t state{};
  const size_t n = std::mbrtowc(&out, text.data() + pos, text.size() - pos, &state);
  if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) return false;
  pos += (n == 0) ? 1 : n;  // an embedded zero byte is one character
  return true;
}

// Appends a character in the code page; '?' when the code page cannot show it.
void AppendChar(std::string& out, wchar_t c) {
  char buf[MB_LEN_MAX];
  std::mbstate_t state{};
  const size_t n = std::wcrtomb(buf, c, &state);
  if (n == static_cast<size_t>(-1)) {
    out += '?';
  } else {
    out.append(buf, n);
  }
}

}  // namespace

std::optional<std::string> CodePageToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {  // every code page of the platform is ASCII-compatible
      out += static_cast<char>(byte);
      ++pos;
      continue;
    }
    wchar_t c = 0;
    if (!NextChar(text, pos, c)) return std::nullopt;
    AppendUtf8(out, static_cast<uint32_t>(c));
  }
  return out;
}

std::optional<std::string> Utf8ToCodePage(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const long cp = DecodeUtf8(text, pos);
    if (cp < 0) return std::nullopt;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else {
      AppendChar(out, static_cast<wchar_t>(cp));
    }
  }
  return out;
}

std::string LowerCaseText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      out += (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte + ('a' - 'A'))
                                          : static_cast<char>(byte);
      ++pos;
      continue;
    }
    wchar_t c = 0;
    if (!NextChar(text, pos, c)) {
      out += static_cast<char>(byte);
      ++pos;
      continue;
    }
    AppendChar(out, static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))));
  }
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
