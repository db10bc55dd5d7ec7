// Fuzzes the percent encoding of stored texts. The input is used twice:
//  - as a stored text (a registry value or INI line someone edited): decoding must not fail;
//  - as a text to store: its encoding must be one line of printable ASCII that no store
//    trims, and must decode to the same bytes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/settings/code_page.h"
#include "support/settings/percent_encoding.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view text, const std::string& got) {
  std::fprintf(stderr, "percent_decoding_fuzzer: %s\n  input (%zu bytes):", what, text.size());
  for (const char c : text) std::fprintf(stderr, " %02X", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\n  got (%zu bytes):", got.size());
  for (const char c : got) std::fprintf(stderr, " %02X", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\n");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  fo::DecodeValueText(text);

  const std::string encoded = fo::EncodeValueText(text);
  for (const char c : encoded) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7F) Fail("encoded text holds a byte outside ASCII", text, encoded);
  }
  if (fo::TrimText(encoded) != encoded) Fail("encoded text loses bytes when trimmed", text, encoded);
  const std::string back = fo::DecodeValueText(encoded);
  if (back != text) Fail("encoded text does not decode to the input", text, back);
  return 0;
}
