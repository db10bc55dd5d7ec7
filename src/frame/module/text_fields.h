// Splitting of the line-and-field texts the host exchanges with a module.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fo {

// Cuts text into fields at every separator: two separators in a row give an empty field, a
// separator at the very end adds no field, and an empty text gives no field.
std::vector<std::string> SplitFields(std::string_view text, char separator);

// Cuts text into lines at CR LF, LF or CR; a line break at the very end adds no line.
std::vector<std::string> SplitTextLines(std::string_view text);

// True when text is a decimal number (an optional sign, then at least one digit), with value.
bool ParseDecimal(std::string_view text, int64_t& value);

}  // namespace fo
