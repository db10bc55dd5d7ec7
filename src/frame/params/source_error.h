// The error raised for an internal consistency failure: a message together with the source
// unit and the line that raised it.
#pragma once

#include <stdexcept>
#include <string>

namespace fo {

// what() is "<message> (<unit>, line <line>)", or "<message> (<unit>)" when the line is 0.
// The parts are kept apart for callers that log them separately.
class ESourceError : public std::runtime_error {
 public:
  ESourceError(std::string message, std::string unit, int line);

  // The message alone, for example "Assertion failure".
  const std::string& message() const noexcept { return message_; }
  // The source unit, for example "Public\Common\qorParamLst".
  const std::string& unit() const noexcept { return unit_; }
  // The line, or 0 when none is recorded.
  int line() const noexcept { return line_; }

 private:
  std::string message_;
  std::string unit_;
  int line_;
};

}  // namespace fo
