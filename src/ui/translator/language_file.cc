/*
 * Turns the text of a language file into settings, side-file modes and source/translation entries,
 * and converts stored bytes to and from UTF-16. ParseLanguageFile splits the text into trimmed
 * lines and offers each of the first kDirectiveLines lines to ApplyDirective. It gathers prefixed
 * lines into a Block, which an empty line commits as an entry. Directive values pass through
 * ValueAfterEquals, ParseLocale and CharsetByName. The conversions rest on the platform's fo_*
 * functions and on iconv, and fall back to the system code page when iconv cannot open a code
 * page.
 */
#include "ui/translator/language_file.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "failover/platform.h"
#include "support/settings/big_ini_file.h"

namespace fo {
namespace {

constexpr int kDirectiveLines = 19;
// Keywords are searched in at most this many leading characters, so a word far into a long entry
// line cannot match a directive.
constexpr size_t kDirectiveWidth = 50;

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only space, tab and CR count as blanks, so the CR of a CR LF line end is removed here.
std::string_view TrimBlanks(std::string_view line) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  return line;
}

// The lines of a text; a line break at the very end adds no empty line.
std::vector<std::string_view> SplitLines(std::string_view text) {
  // Example: "a\n\nb" gives "a", "" and "b", and the empty line is what ends a block; "a\nb\n"
  // gives only "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    lines.push_back(text.substr(0, lf));
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

// The trimmed value after the first "=" of a line.
std::string ValueAfterEquals(std::string_view line) {
  // The value is also lower-cased: "Encoding = UTF-8" gives "utf-8". A line without "=" gives "",
  // which no comparison below matches, so the setting stays as it was.
  const size_t eq = line.find('=');
  return eq == std::string_view::npos ? std::string() : Lower(TrimBlanks(line.substr(eq + 1)));
}

// Example: "1041", "0x411" and "$411" all give 1041. strtol stops at the first bad character, so
// "12ab" gives 12. No digits, zero, a negative value or a value above INT32_MAX give 0, which the
// caller treats as no locale.
std::int32_t ParseLocale(const std::string& value) {
  const char* text = value.c_str();
  int base = 10;
  if (value.rfind("0x", 0) == 0) {
    text += 2;
    base = 16;
  } else if (value.rfind('$', 0) == 0) {
    text += 1;
    base = 16;
  }
  char* end = nullptr;
  const long number = std::strtol(text, &end, base);
  return end == text || number <= 0 || number > INT32_MAX ? 0 : static_cast<std::int32_t>(number);
}

// Applies a directive line; answers true for a settings line, which belongs to no entry.
bool ApplyDirective(std::string_view line, LanguageFileContent& content) {
  // The head is lower-cased, so "//SaveAll" and "Charset=" match in any letter case.
  const std::string head = Lower(line.substr(0, std::min(line.size(), kDirectiveWidth)));
  struct Flag {
    const char* text;
    bool save;
    int value;
  };
  // "//saveuntrobj" before "//saveuntr", which it contains.
  static const Flag kFlags[] = {
      {"//filenew", false, kFileNew},          {"//filerewrite", false, kFileRewrite},
      {"//fileappend", false, kFileAppend},    {"//saveuntrobj", true, kSaveUntranslatedWithPath},
      {"//saveuntr", true, kSaveUntranslated}, {"//saveall", true, kSaveAll},
      {"//saveunused", true, kSaveUnused}};
  // The first flag whose text occurs anywhere in the head wins. The line then answers false, so
  // the caller's "//" test drops it as a comment.
  for (const Flag& flag : kFlags) {
    if (head.find(flag.text) != std::string::npos) {
      (flag.save ? content.save_mode : content.file_mode) = flag.value;
      return false;
    }
  }
  LanguageSettings& s = content.settings;
  // An unknown value leaves the encoding unchanged, yet the line still counts as a settings line.
  if (head.find("encoding=") != std::string::npos) {
    const std::string v = ValueAfterEquals(line);
    if (v == "utf-8") s.encoding = kEncodingUtf8;
    if (v == "utf-16") s.encoding = kEncodingUtf16;
    if (v == "unicode") s.encoding = kEncodingUnicode;
    return true;
  }
  if (head.find("bidimode=") != std::string::npos) {
    const std::string v = ValueAfterEquals(line);
    // Any other value, "lefttoright" included, leaves bidi_mode as an earlier line or the default
    // set it.
    if (v == "righttoleft") s.bidi_mode = 1;
    if (v == "righttoleftnoalign") s.bidi_mode = 2;
    if (v == "righttoleftreadingonly") s.bidi_mode = 3;
    return true;
  }
  if (head.find("locale=") != std::string::npos) {
    const std::int32_t locale = ParseLocale(ValueAfterEquals(line));
    // A value that ParseLocale rejects keeps the locale of an earlier line.
    if (locale > 0) s.locale = locale;
    return true;
  }
  if (head.find("charset=") != std::string::npos) {
    // An unknown name leaves both charset and code page unchanged.
    if (auto cs = CharsetByName(ValueAfterEquals(line))) {
      s.charset = cs->first;
      s.code_page = cs->second;
    }
    return true;
  }
  // An unmatched line goes on to the comment and prefix tests of the caller.
  return false;
}

// Collects the lines of one block.
struct Block {
  // A later source or translation line in the same block replaces the earlier one.
  std::string source;
  std::string translation;
  void Clear() { source.clear(), translation.clear(); }
};

// Asks convert for the length with a null buffer, then fills a string of that size. A result of
// zero or below, from empty or failing input, leaves out untouched, so the callers answer an empty
// string.
long WideLength(long (*convert)(const char*, size_t, uint16_t*, size_t), std::string_view text,
                std::u16string& out) {
  const long n = convert(text.data(), text.size(), nullptr, 0);
  if (n <= 0) return n;
  out.assign(static_cast<size_t>(n), u'\0');
  convert(text.data(), text.size(), reinterpret_cast<uint16_t*>(out.data()), out.size());
  return n;
}

}  // namespace

LanguageFileContent ParseLanguageFile(std::string_view text, std::string_view source,
                                      std::string_view target) {
  LanguageFileContent content;
  // Example: source "EN" gives "EN:>", and the line "EN:>Open" sets the block's source to "Open";
  // the prefix test is case-sensitive.
  const std::string source_prefix = std::string(source) + ":>";
  const std::string target_prefix = std::string(target) + ":>";
  Block block;
  int number = 0;
  for (std::string_view raw : SplitLines(text)) {
    const std::string_view line = TrimBlanks(raw);
    ++number;
    if (line.empty()) {
      // A block with only one of its two sides is dropped, and it is still cleared.
      if (!block.source.empty() && !block.translation.empty()) {
        content.entries.push_back({block.source, block.translation});
      }
      block.Clear();
      continue;
    }
    // A settings line is used up here; any other line in this range falls through to the comment
    // and prefix tests.
    if (number <= kDirectiveLines && ApplyDirective(line, content)) continue;
    if (line.starts_with("//")) continue;
    if (line.starts_with(source_prefix)) {
      block.source = line.substr(source_prefix.size());
    } else if (line.starts_with(target_prefix)) {
      block.translation = line.substr(target_prefix.size());
    }
  }
  // A block that no empty line ended is left out.
  return content;
}

std::string DefaultLanguageOf(std::string_view ini_text) {
  // An INI reader error escapes from here; the caller GetDefaultLanguage catches it.
  return TBigIniFile::FromText(ini_text).ReadValue("Languages", "Default").value_or("");
}

std::optional<std::pair<std::int32_t, int>> CharsetByName(std::string_view name) {
  struct Charset {
    const char* name;
    std::int32_t charset;
    int code_page;
  };
  static const Charset kCharsets[] = {
      {"windows-1250", 238, 1250}, {"windows-1251", 204, 1251}, {"windows-1252", 0, 1252},
      {"windows-1253", 161, 1253}, {"windows-1254", 162, 1254}, {"windows-1255", 177, 1255},
      {"windows-1256", 178, 1256}, {"windows-1257", 186, 1257}, {"windows-1258", 163, 1258},
      {"windows-874", 222, 874},   {"shift-jis", 128, 932},     {"hangeul", 129, 949},
      {"johab", 130, 1361},        {"gb2312", 134, 936},        {"chinesebig5", 136, 950}};
  // The table names are lower case, so "Windows-1251" and "SHIFT-JIS" match after this.
  const std::string lower = Lower(name);
  for (const Charset& c : kCharsets) {
    if (lower == c.name) return std::make_pair(c.charset, c.code_page);
  }
  return std::nullopt;
}

bool IsFarEastCharset(std::int32_t charset) {
  // These are the charsets of the shift-jis, hangeul, johab, gb2312 and chinesebig5 rows of
  // CharsetByName.
  return charset == 128 || charset == 129 || charset == 130 || charset == 134 || charset == 136;
}

std::u16string SystemToWide(std::string_view text) {
  std::u16string out;
  WideLength(fo_mb_to_utf16, text, out);
  return out;
}

std::u16string Utf8ToWide(std::string_view text) {
  std::u16string out;
  WideLength(fo_utf8_to_utf16, text, out);
  return out;
}

std::string WideToSystem(std::u16string_view text) {
  const auto* units = reinterpret_cast<const uint16_t*>(text.data());
  // Same two-call pattern as WideLength: size first, then fill; a failure answers "".
  const long n = fo_utf16_to_mb(units, text.size(), nullptr, 0);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  fo_utf16_to_mb(units, text.size(), out.data(), out.size());
  return out;
}

std::u16string CodePageToWide(std::string_view text, int code_page) {
  if (code_page == 0) return SystemToWide(text);
  // iconv names code page 1361 "JOHAB"; every other one is "CP" and the number, so 1251 gives
  // "CP1251".
  const std::string name = code_page == 1361 ? "JOHAB" : "CP" + std::to_string(code_page);
  iconv_t cd = iconv_open("UTF-16LE", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return SystemToWide(text);
  std::u16string out;
  // A writable copy is made because iconv takes a non-const input pointer.
  std::string in(text);
  char* in_ptr = in.data();
  size_t in_left = in.size();
  char16_t buffer[256];
  // Converts in chunks of 256 UTF-16 units. E2BIG only means the buffer is full, so the loop
  // flushes it and goes on.
  while (in_left > 0) {
    char* out_ptr = reinterpret_cast<char*>(buffer);
    size_t out_left = sizeof(buffer);
    const size_t r = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    // What iconv produced is kept even when it stopped on an error.
    out.append(buffer, (sizeof(buffer) - out_left) / sizeof(char16_t));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      out.push_back(u'\uFFFD');  // an invalid or incomplete sequence: skip one byte
      ++in_ptr;
      --in_left;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace fo
