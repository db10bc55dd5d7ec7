/*
 * Cuts host texts into fields and lines and reads decimal numbers, copying each piece out of the
 * given string_view.
 */
#include "frame/module/text_fields.h"

#include <charconv>
#include <cstdint>

namespace fo {

std::vector<std::string> SplitFields(std::string_view text, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start < text.size()) {
    const size_t pos = text.find(separator, start);
    if (pos == std::string_view::npos) {
      fields.emplace_back(text.substr(start));
      return fields;
    }
    fields.emplace_back(text.substr(start, pos - start));
    start = pos + 1;
  }
  return fields;
}

std::vector<std::string> SplitTextLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t pos = text.find_first_of("\r\n", start);
    if (pos == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, pos - start));
    start = pos + 1;
    // A CR followed directly by LF counts as one break, so "a\r\nb" gives two lines, while
    // "a\r\rb" gives an empty line between a and b.
    if (text[pos] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

bool ParseDecimal(std::string_view text, int64_t& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  // from_chars accepts a leading '-' itself; an out-of-range value or trailing characters such as
  // "12a" answer false.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace fo
