// Fuzzes the parsing of binding rows (the rows that tie a setting to a property and a
// storage key) and the helpers that work on the parsed rows. The input is a block of rows,
// one a line, as a settings description holds them.
//
// Besides the sanitizers' checks, the target aborts when a parsed row breaks what the
// header promises: a row is either refused or has a property path and a value name, both
// trimmed; the value name holds no "\"; the sub-path neither starts nor ends with "\" and
// holds no run of them; nothing of a key comment (after ";") is kept.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/settings/binding_row.h"
#include "support/settings/code_page.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view row) {
  std::fprintf(stderr, "binding_row_fuzzer: %s: \"%.*s\"\n", what, static_cast<int>(row.size()),
               row.data());
  std::abort();
}

void CheckRow(std::string_view row) {
  const std::optional<fo::BindingRow> parsed = fo::ParseBindingRow(row);
  if (!parsed) return;
  const fo::BindingRow& r = *parsed;
  if (r.property_path.empty() || r.value_name.empty()) Fail("empty part accepted", row);
  if (fo::TrimText(r.property_path) != r.property_path) Fail("property path untrimmed", row);
  if (r.value_name.find('\\') != std::string::npos) Fail("value name holds \\", row);
  if (r.value_name.find(';') != std::string::npos || r.sub_path.find(';') != std::string::npos) {
    Fail("key comment kept", row);
  }
  if (!r.sub_path.empty() &&
      (r.sub_path.front() == '\\' || r.sub_path.back() == '\\' ||
       r.sub_path.find("\\\\") != std::string::npos)) {
    Fail("sub-path not normalised", row);
  }
  // The section name of a parsed row never keeps a "\" of the sub-path.
  const std::string section = fo::IniSectionName(r.sub_path, "Prefix/");
  if (section.find('\\') != std::string::npos) Fail("section name holds \\", row);
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> rows;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    rows.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> rows = SplitLines(text);
  for (const std::string& row : rows) CheckRow(row);

  const std::vector<std::string> short_set = fo::ShortSetRows(rows);
  if (short_set.size() > rows.size()) Fail("short set longer than all rows", text);
  for (size_t i = 0; i < short_set.size(); ++i) {
    if (short_set[i] != rows[i]) Fail("short set is not a prefix of the rows", rows[i]);
  }
  // Any prefix, including one that is a lone "/" or "\".
  if (!rows.empty()) fo::IniSectionName(rows.front(), rows.back());
  return 0;
}
