/*
 * Builds the what() text of ESourceError from message, unit and line, leaving the line out when it
 * is 0, and keeps the three parts for separate reading.
 */
#include "frame/params/source_error.h"

#include <utility>

namespace fo {
namespace {

std::string Compose(const std::string& message, const std::string& unit, int line) {
  std::string text = message + " (" + unit;
  if (line != 0) text += ", line " + std::to_string(line);
  return text + ")";
}

}  // namespace

ESourceError::ESourceError(std::string message, std::string unit, int line)
    : std::runtime_error(Compose(message, unit, line)),
      message_(std::move(message)),
      unit_(std::move(unit)),
      line_(line) {}

}  // namespace fo
