// Checks of protocol lines read by the tests (without std::regex, which draws a false
// warning from the compiler in the sanitizer builds).
#pragma once

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "peer/link/server_data.h"

namespace fo::testing {

// "YYYY-MM-DD HH:NN:SS.ZZZ".
inline bool IsStamp(std::string_view text) {
  constexpr std::string_view kForm = "0000-00-00 00:00:00.000";
  if (text.size() != kForm.size()) return false;
  for (size_t i = 0; i < kForm.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (kForm[i] == '0' ? !digit : text[i] != kForm[i]) return false;
  }
  return true;
}

// line is command|state|stamp, followed by |extra exactly when extra is not empty.
inline bool IsLine(const std::optional<std::string>& line, const std::string& command,
                   int state, const std::string& extra = "") {
  if (!line) return false;
  const std::string expected_start = command + "|" + std::to_string(state) + "|";
  if (line->rfind(expected_start, 0) != 0) return false;
  const std::string rest = line->substr(expected_start.size());
  const size_t bar = rest.find('|');
  if (!IsStamp(rest.substr(0, bar))) return false;
  return extra.empty() ? bar == std::string::npos : rest.substr(bar + 1) == extra;
}

}  // namespace fo::testing
