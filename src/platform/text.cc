// The system code page, conversions to and from UTF-16, case mappings and the common
// wide-string allocator.
#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "failover/platform.h"
#include "platform/internal.h"

namespace {

constexpr uint16_t kReplacement = 0xFFFD;

// The locale's character set. The plain C locale (ASCII) cannot carry any text above 0x7F,
// and a Linux system's text is UTF-8, so that locale counts as UTF-8.
const char* Codeset() {
  const char* cs = nl_langinfo(CODESET);
  if (!cs || !*cs || std::strcmp(cs, "ANSI_X3.4-1968") == 0 || std::strcmp(cs, "ASCII") == 0) {
    return "UTF-8";
  }
  return cs;
}

// Both spellings are accepted, in any letter case.
bool IsUtf8(const char* cs) { return strcasecmp(cs, "UTF-8") == 0 || strcasecmp(cs, "UTF8") == 0; }

// Appends one unit to out if it fits and counts it.
struct Utf16Sink {
  uint16_t* out;
  size_t cap;
  size_t count = 0;
  void Put(uint16_t u) {
    if (out && count < cap) out[count] = u;
    ++count;
  }
  // Example: U+1F600 becomes 0xF600 after the subtraction, giving the high unit 0xD83D and the low
  // unit 0xDE00.
  void PutCodePoint(uint32_t cp) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      Put(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      Put(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      Put(static_cast<uint16_t>(cp));
    }
  }
};

struct ByteSink {
  char* out;
  size_t cap;
  size_t count = 0;
  void Put(unsigned char b) {
    if (out && count < cap) out[count] = static_cast<char>(b);
    ++count;
  }
};

// Decodes one UTF-8 sequence at s[i..n); answers the code point (kReplacement for an invalid
// sequence, which then counts one byte) and advances i.
uint32_t DecodeUtf8(const unsigned char* s, size_t n, size_t& i) {
  const unsigned char b = s[i];
  int extra;
  uint32_t cp;
  if (b < 0x80) {
    ++i;
    return b;
  } else if ((b & 0xE0) == 0xC0) {
    extra = 1;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3;
    cp = b & 0x07;
  } else {
    ++i;
    return kReplacement;
  }
  // True when fewer than extra bytes follow the lead byte. Example: n 2 with a three-byte lead at
  // 0 gives 0 + 2 >= 2, so the sequence is cut off.
  if (i + static_cast<size_t>(extra) >= n) {  // the sequence is cut off
    ++i;
    return kReplacement;
  }
  for (int k = 1; k <= extra; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (s[i + k] & 0x3F);
  }
  // kMin rejects overlong forms; for example, C0 80 decodes to 0, which is below 0x80. Surrogates
  // and values above 0x10FFFF are rejected as well. A rejected sequence advances only one byte, so
  // one bad sequence can give several replacements.
  static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += static_cast<size_t>(extra) + 1;
  return cp;
}

// Code points reach here no higher than 0x10FFFF, so four bytes are always enough.
void EncodeUtf8(uint32_t cp, ByteSink& sink) {
  if (cp < 0x80) {
    sink.Put(static_cast<unsigned char>(cp));
  } else if (cp < 0x800) {
    sink.Put(static_cast<unsigned char>(0xC0 | (cp >> 6)));
    sink.Put(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    sink.Put(static_cast<unsigned char>(0xE0 | (cp >> 12)));
    sink.Put(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
    sink.Put(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
  } else {
    sink.Put(static_cast<unsigned char>(0xF0 | (cp >> 18)));
    sink.Put(static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F)));
    sink.Put(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
    sink.Put(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
  }
}

long Utf8ToUtf16(const char* text, size_t n, uint16_t* out, size_t cap) {
  Utf16Sink sink{out, cap};
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < n;) sink.PutCodePoint(DecodeUtf8(s, n, i));
  return static_cast<long>(sink.count);
}

long Utf16ToUtf8(const uint16_t* text, size_t n, char* out, size_t cap) {
  ByteSink sink{out, cap};
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;  // an unpaired surrogate
    }
    EncodeUtf8(cp, sink);
  }
  return static_cast<long>(sink.count);
}

// Converts with iconv for code pages other than UTF-8. Answers the output bytes, or false.
bool IconvAll(const char* to, const char* from, const char* in, size_t n, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.assign(n * 4 + 16, '\0');
  char* src = const_cast<char*>(in);
  size_t src_left = n;
  char* dst = out.data();
  size_t dst_left = out.size();
  while (src_left > 0) {
    // A result other than (size_t)-1 means all the remaining input was converted.
    if (iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      const size_t used = out.size() - dst_left;
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dst_left = out.size() - used;
    } else {
      // An invalid or unconvertible character: skip one input unit and mark it.
      const size_t unit = std::strcmp(from, "UTF-16LE") == 0 ? 2 : 1;
      const size_t skip = src_left < unit ? src_left : unit;
      src += skip;
      src_left -= skip;
      const char* mark = std::strcmp(to, "UTF-16LE") == 0 ? "\xFD\xFF" : "?";
      const size_t mark_len = std::strlen(mark) == 1 ? 1 : 2;
      if (dst_left < mark_len) {
        const size_t used = out.size() - dst_left;
        out.resize(out.size() * 2);
        dst = out.data() + used;
        dst_left = out.size() - used;
      }
      std::memcpy(dst, mark, mark_len);
      dst += mark_len;
      dst_left -= mark_len;
    }
  }
  // The string is trimmed to the bytes actually written.
  out.resize(out.size() - dst_left);
  iconv_close(cd);
  return true;
}

// Simple case pairs of the scripts that European code pages carry: ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic. Every pair has the same UTF-8 length on both sides.
uint16_t Lower(uint16_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint16_t>(c + 32);
  if (c < 0xC0) return c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<uint16_t>(c + 32);
  if (c >= 0x100 && c <= 0x137 && (c % 2 == 0) && c != 0x130) return static_cast<uint16_t>(c + 1);
  if (c >= 0x139 && c <= 0x148 && (c % 2 == 1)) return static_cast<uint16_t>(c + 1);
  if (c >= 0x14A && c <= 0x177 && (c % 2 == 0)) return static_cast<uint16_t>(c + 1);
  if (c == 0x178) return 0xFF;
  if (c == 0x179 || c == 0x17B || c == 0x17D) return static_cast<uint16_t>(c + 1);
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<uint16_t>(c + 32);
  if (c >= 0x410 && c <= 0x42F) return static_cast<uint16_t>(c + 32);
  if (c >= 0x400 && c <= 0x40F) return static_cast<uint16_t>(c + 80);
  return c;
}

// The inverse of Lower. For example, 0xFF maps to 0x178, and 0x131 and 0x138 are left as they are.
uint16_t Upper(uint16_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint16_t>(c - 32);
  if (c < 0xE0) return c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<uint16_t>(c - 32);
  if (c == 0xFF) return 0x178;
  if (c >= 0x101 && c <= 0x138 && (c % 2 == 1) && c != 0x131 && c != 0x138) {
    return static_cast<uint16_t>(c - 1);
  }
  if (c >= 0x13A && c <= 0x148 && (c % 2 == 0)) return static_cast<uint16_t>(c - 1);
  if (c >= 0x14B && c <= 0x177 && (c % 2 == 1)) return static_cast<uint16_t>(c - 1);
  if (c == 0x17A || c == 0x17C || c == 0x17E) return static_cast<uint16_t>(c - 1);
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<uint16_t>(c - 32);
  if (c >= 0x430 && c <= 0x44F) return static_cast<uint16_t>(c - 32);
  if (c >= 0x450 && c <= 0x45F) return static_cast<uint16_t>(c - 80);
  return c;
}

// Maps code-page text in place. In UTF-8 every mapped pair has the same length; in other
// code pages only ASCII letters are mapped.
void MapInPlace(char* text, size_t n, uint16_t (*map)(uint16_t)) {
  if (!text) return;
  if (!IsUtf8(Codeset())) {
    for (size_t i = 0; i < n; ++i) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b < 0x80) text[i] = static_cast<char>(map(b));
    }
    return;
  }
  auto* s = reinterpret_cast<unsigned char*>(text);
  for (size_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      s[i] = static_cast<unsigned char>(map(s[i]));
      ++i;
      continue;
    }
    const size_t at = i;
    const uint32_t cp = DecodeUtf8(s, n, i);
    // Invalid, three-byte and four-byte sequences are left unchanged; i has already moved past
    // them.
    if (cp == kReplacement || cp > 0xFFFF || i - at != 2) continue;
    const uint16_t mapped = map(static_cast<uint16_t>(cp));
    if (mapped == cp || mapped < 0x80 || mapped >= 0x800) continue;
    s[at] = static_cast<unsigned char>(0xC0 | (mapped >> 6));
    s[at + 1] = static_cast<unsigned char>(0x80 | (mapped & 0x3F));
  }
}

}  // namespace

extern "C" {

const char* fo_codepage(void) { return Codeset(); }

// Answers the number of UTF-16 units the whole text needs and copies no more than cap of them.
// Answers -1 for a null text with n > 0, or when iconv cannot convert from the code page.
long fo_mb_to_utf16(const char* text, size_t n, uint16_t* out, size_t cap) {
  if (!text && n > 0) return -1;
  const char* cs = Codeset();
  if (IsUtf8(cs)) return Utf8ToUtf16(text, n, out, cap);
  std::string bytes;
  if (!IconvAll("UTF-16LE", cs, text, n, bytes)) return -1;
  const size_t units = bytes.size() / 2;
  if (out) std::memcpy(out, bytes.data(), 2 * (units < cap ? units : cap));
  return static_cast<long>(units);
}

long fo_utf16_to_mb(const uint16_t* text, size_t n, char* out, size_t cap) {
  if (!text && n > 0) return -1;
  const char* cs = Codeset();
  if (IsUtf8(cs)) return Utf16ToUtf8(text, n, out, cap);
  std::string bytes;
  if (!IconvAll(cs, "UTF-16LE", reinterpret_cast<const char*>(text), n * 2, bytes)) return -1;
  // As with the wide version, the full byte count is answered even when only cap bytes fit.
  if (out) std::memcpy(out, bytes.data(), bytes.size() < cap ? bytes.size() : cap);
  return static_cast<long>(bytes.size());
}

long fo_utf8_to_utf16(const char* text, size_t n, uint16_t* out, size_t cap) {
  if (!text && n > 0) return -1;
  return Utf8ToUtf16(text, n, out, cap);
}

long fo_utf16_to_utf8(const uint16_t* text, size_t n, char* out, size_t cap) {
  if (!text && n > 0) return -1;
  return Utf16ToUtf8(text, n, out, cap);
}

void fo_mb_lower(char* text, size_t n) { MapInPlace(text, n, Lower); }
void fo_mb_upper(char* text, size_t n) { MapInPlace(text, n, Upper); }
uint16_t fo_wchar_lower(uint16_t c) { return Lower(c); }
uint16_t fo_wchar_upper(uint16_t c) { return Upper(c); }

// The block holds a 4-byte byte count, then the units, then a zero unit. The pointer returned
// starts after the count, which is why free and len step back 4 bytes. Example: len 3 allocates 4
// + 6 + 2 = 12 bytes and stores 6, and fo_wstr_len gives 3.
uint16_t* fo_wstr_alloc(const uint16_t* text, uint32_t len) {
  if (len > (UINT32_MAX - 8) / 2) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(4 + size_t{len} * 2 + 2));
  if (!block) return nullptr;
  const uint32_t bytes = len * 2;
  std::memcpy(block, &bytes, 4);
  auto* str = reinterpret_cast<uint16_t*>(block + 4);
  if (text) {
    std::memcpy(str, text, bytes);
  } else {
    std::memset(str, 0, bytes);
  }
  str[len] = 0;
  return str;
}

void fo_wstr_free(uint16_t* str) {
  // Only pointers from fo_wstr_alloc have the 4-byte prefix this steps back over.
  if (str) std::free(reinterpret_cast<unsigned char*>(str) - 4);
}

uint32_t fo_wstr_len(const uint16_t* str) {
  if (!str) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<const unsigned char*>(str) - 4, 4);
  return bytes / 2;
}

}  // extern "C"
