/*
 * Turns one text row binding a property to a stored setting into its parts, and maps a row's
 * sub-path to an INI section name. ParseBindingRow works in a fixed order: trim, split path from
 * key, cut the key's comment, collapse backslashes, then split sub-path from value name.
 */
#include "support/settings/binding_row.h"

#include "support/settings/code_page.h"

namespace fo {

std::optional<BindingRow> ParseBindingRow(std::string_view row) {
  row = TrimText(row);
  if (row.empty() || row.front() == ';') return std::nullopt;
  size_t split = row.find(',');
  // With no comma, the first ";" separates the parts, so "edtPort.Text;IP port" gives the path
  // "edtPort.Text" and the key "IP port".
  if (split == std::string_view::npos) split = row.find(';');
  const std::string_view path = TrimText(row.substr(0, split));
  std::string_view key =
      split == std::string_view::npos ? std::string_view() : row.substr(split + 1);
  key = TrimText(key.substr(0, key.find(';')));

  std::string normal;  // single backslashes, no leading one
  for (const char c : key) {
    // A backslash is skipped when nothing has been kept yet or the kept text already ends in one,
    // so "\Items\\No data\Timeout" becomes "Items\No data\Timeout".
    if (c == '\\' && (normal.empty() || normal.back() == '\\')) continue;
    normal += c;
  }
  BindingRow result;
  result.property_path = std::string(path);
  const size_t last = normal.rfind('\\');
  if (last == std::string::npos) {
    result.value_name = normal;
  } else {
    result.sub_path = normal.substr(0, last);
    result.value_name = normal.substr(last + 1);
  }
  // A key that ends in "\" leaves an empty value name, so such a row is rejected as well.
  if (result.property_path.empty() || result.value_name.empty()) return std::nullopt;
  return result;
}

std::vector<std::string> ShortSetRows(const std::vector<std::string>& rows) {
  std::vector<std::string> result;
  for (const std::string& row : rows) {
    if (TrimText(row) == kShortSetMarker) break;
    result.push_back(row);
  }
  return result;
}

std::string IniSectionName(std::string_view sub_path, std::string_view prefix) {
  const bool prefix_ends_in_slash =
      !prefix.empty() && (prefix.back() == '/' || prefix.back() == '\\');
  if (prefix_ends_in_slash) prefix.remove_suffix(1);
  std::string section(sub_path);
  for (char& c : section) {
    if (c == '\\') c = '.';
  }
  // IniSectionName("", "App") gives "App.Common", while IniSectionName("", "App/") gives "App".
  if (section.empty() && !prefix_ends_in_slash) section = "Common";
  if (prefix.empty()) return section;
  if (section.empty()) return std::string(prefix);
  return std::string(prefix) + "." + section;
}

}  // namespace fo
