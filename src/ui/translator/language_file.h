// Language files: plain text with directives in the first 19 lines, blocks of entries
// ("EN:>source" / "DE:>translation", ended by an empty line) and an INI section
// "[Languages]" naming the languages and the default one. Also the character sets and code
// pages a file may ask for, and the text conversions the translator needs.
#ifndef FO_UI_TRANSLATOR_LANGUAGE_FILE_H
#define FO_UI_TRANSLATOR_LANGUAGE_FILE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fo {

// Encoding of the translations: 0 none (code page), 1 "utf-8", 2 "utf-16", 3 "unicode".
enum TranslEncoding : int { kEncodingNone = 0, kEncodingUtf8 = 1, kEncodingUtf16 = 2,
                            kEncodingUnicode = 3 };
// What the side file collects: 0 nothing, 1 untranslated texts, 2 all (collects nothing),
// 3 unused entries, 4 untranslated texts with their component path.
enum TranslSaveMode : int { kSaveNone = 0, kSaveUntranslated = 1, kSaveAll = 2,
                            kSaveUnused = 3, kSaveUntranslatedWithPath = 4 };
// How the side file is opened: 0 a new file, 1 rewritten, 2 appended to.
enum TranslFileMode : int { kFileNew = 0, kFileRewrite = 1, kFileAppend = 2 };

// The settings of a language file, reset before each load.
struct LanguageSettings {
  int encoding = kEncodingNone;
  int bidi_mode = 0;           // 0 left to right, 1 right to left, 2 .. no align, 3 reading only
  std::int32_t charset = 1;    // the font charset; 1 is the system default
  int code_page = 0;           // 0: the system code page
  std::int32_t locale = 0;     // 0: unchanged

  bool operator==(const LanguageSettings&) const = default;
};

// One entry: the source text as stored (bytes) and the translation as stored (bytes).
struct LanguageEntry {
  std::string source;
  std::string translation;

  bool operator==(const LanguageEntry&) const = default;
};

struct LanguageFileContent {
  LanguageSettings settings;
  std::optional<int> save_mode;  // set by "//saveuntr", "//saveall", ...
  std::optional<int> file_mode;  // set by "//filenew", "//filerewrite", "//fileappend"
  std::vector<LanguageEntry> entries;
};

// Parses the text of a language file for the language pair source -> target (codes such as
// "EN" and "DE", compared with regard to case). Lines end in LF or CR LF and are trimmed of
// blanks and tabs. Directives count only in the first 19 lines (looked for in the line's
// first 50 characters, letter case ignored); lines that begin with "//" are comments
// everywhere. Consecutive non-empty lines form a block that an empty line ends; a block
// that no empty line ends (the last block of a file without a final empty line) is ignored.
// In a block the later of two lines with the same prefix counts; a block with a non-empty
// source and translation is an entry. Never throws for malformed text.
LanguageFileContent ParseLanguageFile(std::string_view text, std::string_view source,
                                      std::string_view target);

// The value of "Default" in the section "Languages" of an INI text, "" when absent.
std::string DefaultLanguageOf(std::string_view ini_text);

// The charset and code page of a "Charset=" name ("windows-1251" -> 204, 1251); letter case
// ignored; nullopt for an unknown name.
std::optional<std::pair<std::int32_t, int>> CharsetByName(std::string_view name);
// True for the far-east charsets 128, 129, 130, 134 and 136.
bool IsFarEastCharset(std::int32_t charset);

// Text conversions. Invalid input bytes become U+FFFD; they never throw.
// UTF-16 of text in the system code page, and back (unmappable characters become '?').
std::u16string SystemToWide(std::string_view text);
std::string WideToSystem(std::u16string_view text);
// UTF-16 of UTF-8 text.
std::u16string Utf8ToWide(std::string_view text);
// UTF-16 of text in a Windows code page (1251, 932, ...); code page 0 is the system code
// page, as is a code page the conversion library does not know.
std::u16string CodePageToWide(std::string_view text, int code_page);

}  // namespace fo

#endif  // FO_UI_TRANSLATOR_LANGUAGE_FILE_H
