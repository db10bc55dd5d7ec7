// Fuzzes the parsing of language files as the translator loads them: the text is parsed
// for two language pairs, and every translation is converted to wide text the way the
// dictionary does it (UTF-8 or the code page the file asks for); the default language is
// read from the file's "[Languages]" section.
//
// Besides the sanitizers' checks (and an escaping exception, which ends the run as well),
// the target aborts when an entry lacks its source or its translation, holds a line feed,
// or when there are more entries than blocks ended by an empty line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/translator/language_file.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "language_file_fuzzer: %s: \"%s\"\n", what, detail.c_str());
  std::abort();
}

void ParseFor(std::string_view text, std::string_view source, std::string_view target) {
  const fo::LanguageFileContent content = fo::ParseLanguageFile(text, source, target);
  // Every entry ends at an empty line, and every line but the last ends in a line feed.
  size_t line_feeds = 0;
  for (const char c : text) line_feeds += c == '\n' ? 1 : 0;
  if (content.entries.size() > line_feeds) Fail("more entries than blocks", std::string(text));
  for (const fo::LanguageEntry& entry : content.entries) {
    if (entry.source.empty() || entry.translation.empty()) Fail("empty entry", entry.source);
    if (entry.source.find('\n') != std::string::npos ||
        entry.translation.find('\n') != std::string::npos) {
      Fail("entry holds a line break", entry.source);
    }
    const std::u16string wide = content.settings.encoding == fo::kEncodingUtf8
                                    ? fo::Utf8ToWide(entry.translation)
                                    : fo::CodePageToWide(entry.translation,
                                                         content.settings.code_page);
    fo::WideToSystem(wide);
  }
  fo::IsFarEastCharset(content.settings.charset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ParseFor(text, "EN", "DE");
  ParseFor(text, "DE", "EN");
  fo::DefaultLanguageOf(text);
  fo::SystemToWide(text);
  return 0;
}
