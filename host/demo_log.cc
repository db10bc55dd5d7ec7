/*
 * Splits a line printed by an installation into its time of day, configuration name, tag and text,
 * and handles times as milliseconds since local midnight. ParsePrintedLine relies on
 * ParseTimeOfDay and the fixed widths of the time and tag fields; a line that does not fit keeps
 * its whole trimmed text, an unchanged config and tag, and the time_ms of a default PrintedLine.
 * TimeOfDayText and ElapsedMs wrap values by kMsPerDay so times and intervals across midnight stay
 * in range. ReplyNumber and ReplyState pull a number or a state string out of a control reply.
 */
#include "demo_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>

namespace fo::host {
namespace {

constexpr size_t kTimeWidth = 12;  // "HH:MM:SS.mmm"
constexpr size_t kTagWidth = 5;    // LogPrinter pads its tags to five characters

// The caller must keep pos + count within the text; ParseTimeOfDay checks the length first.
bool Digits(const std::string& text, size_t pos, size_t count) {
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Expects every character in the range to be a digit, as checked by Digits.
int Number(const std::string& text, size_t pos, size_t count) {
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

bool KnownTag(const std::string& tag) {
  return tag == "INFO" || tag == "WARN" || tag == "ERROR" || tag == "HOST" || tag == "STATE" ||
         tag == "EVENT" || tag == "DATA";
}

std::string TrimRight(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

// Accepts exactly HH:MM:SS.mmm with hours up to 23, e.g. "13:05:09.250" gives ((13 * 60 + 5) * 60
// + 9) * 1000 + 250 = 47109250.
std::optional<int64_t> ParseTimeOfDay(const std::string& text) {
  if (text.size() != kTimeWidth || text[2] != ':' || text[5] != ':' || text[8] != '.' ||
      !Digits(text, 0, 2) || !Digits(text, 3, 2) || !Digits(text, 6, 2) || !Digits(text, 9, 3)) {
    return std::nullopt;
  }
  const int h = Number(text, 0, 2), m = Number(text, 3, 2), s = Number(text, 6, 2);
  if (h > 23 || m > 59 || s > 59) return std::nullopt;
  return ((h * 60LL + m) * 60 + s) * 1000 + Number(text, 9, 3);
}

PrintedLine ParsePrintedLine(const std::string& raw) {
  const std::string line = TrimRight(raw);
  PrintedLine other;
  other.text = line;
  // The time must be followed by a blank at index 12, so a line of twelve characters or fewer is
  // not parsed.
  if (line.size() <= kTimeWidth || line[kTimeWidth] != ' ') return other;
  const std::optional<int64_t> time = ParseTimeOfDay(line.substr(0, kTimeWidth));
  if (!time) return other;
  const size_t config_at = line.find_first_not_of(' ', kTimeWidth);
  if (config_at == std::string::npos) return other;
  const size_t config_end = line.find(' ', config_at);
  if (config_end == std::string::npos) return other;
  const size_t tag_at = line.find_first_not_of(' ', config_end);
  if (tag_at == std::string::npos) return other;
  // Takes the five-character tag field and trims its padding, e.g. "INFO " becomes "INFO"; an
  // unknown tag leaves the whole line unparsed.
  const std::string tag = TrimRight(line.substr(tag_at, kTagWidth));
  if (!KnownTag(tag)) return other;
  PrintedLine parsed;
  parsed.time_ms = *time;
  parsed.time_text = line.substr(0, kTimeWidth);
  parsed.config = line.substr(config_at, config_end - config_at);
  parsed.tag = tag;
  // The tag field is five characters wide and followed by one blank.
  const size_t text_at = tag_at + kTagWidth + 1;
  parsed.text = text_at < line.size() ? line.substr(text_at) : std::string();
  return parsed;
}

int64_t NowTimeOfDay() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  return ((tm.tm_hour * 60LL + tm.tm_min) * 60 + tm.tm_sec) * 1000 + ms;
}

std::string TimeOfDayText(int64_t ms) {
  // Brings any value into one day first, so a negative value wraps into the day before.
  ms = ((ms % kMsPerDay) + kMsPerDay) % kMsPerDay;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", static_cast<int>(ms / 3600000),
                static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
                static_cast<int>(ms % 1000));
  return buf;
}

int64_t ElapsedMs(int64_t from_ms, int64_t to_ms) {
  const int64_t d = to_ms - from_ms;
  // A negative difference means the end lies past midnight, so one day is added, e.g. from 500 ms
  // before midnight to 300 ms after gives 800.
  return d < 0 ? d + kMsPerDay : d;
}

std::optional<int64_t> ReplyNumber(const std::string& reply, const std::string& key) {
  std::istringstream in(reply);
  for (std::string line; std::getline(in, line);) {
    // The key must start the line and be followed by one blank, e.g. "rows-in 1234" gives 1234.
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 ||
        line[key.size()] != ' ') {
      continue;
    }
    try {
      size_t used = 0;
      const std::string number = TrimRight(line.substr(key.size() + 1));
      const long long value = std::stoll(number, &used);
      if (used == number.size()) return value;
    } catch (const std::exception&) {
    }
    // The first line with the key decides: a value that is not a whole number gives no value
    // without searching further.
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> ReplyState(const std::string& reply, const std::string& config) {
  std::istringstream in(reply);
  const std::string prefix = config + " ";
  for (std::string line; std::getline(in, line);) {
    // The first line that begins with the name and a blank gives the rest of that line, trimmed on
    // the right.
    if (line.compare(0, prefix.size(), prefix) == 0) return TrimRight(line.substr(prefix.size()));
  }
  return std::nullopt;
}

}  // namespace fo::host
