/*
 * Builds and reads the lines of the peer protocol. MakeStateByte packs a state byte and
 * StateByteOf turns a received decimal field back into one. FormatServerData joins the command,
 * the state and a local time stamp from FormatTimeStamp, adding the extra field only when it is
 * not empty. ExtractField splits received lines into trimmed fields, and StateText turns a state
 * field into log text. No function keeps state between calls.
 */
#include "peer/link/server_data.h"

#include <cstdio>
#include <ctime>
#include <limits>

namespace fo {

// Only the low four bits of priority survive the shift, so priority 18 packs as 2; priority 3 with
// error and not active gives 0x30 | 1 = 49.
uint8_t MakeStateByte(uint8_t priority, bool error, bool active) {
  uint8_t state = static_cast<uint8_t>((priority & 0x0F) << 4);
  if (error) state |= kStateErrorBit;
  if (active) state |= kStateActiveBit;
  return state;
}

// The value is taken modulo 256: "274" gives 274 & 0xFF = 18, and "-1" gives 0xFFFFFFFF & 0xFF =
// 255, the same byte as kStateNotANumber. A lone sign counts as empty text.
uint8_t StateByteOf(std::string_view text) {
  size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  if (pos == text.size()) return kStateNotANumber;
  int64_t value = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c < '0' || c > '9') return kStateNotANumber;
    value = value * 10 + (c - '0');
    // Stopping at INT32_MAX + 1 keeps long digit runs from overflowing int64 and still lets
    // "-2147483648" through; its positive twin is rejected after the sign is applied.
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return kStateNotANumber;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return kStateNotANumber;
  return static_cast<uint8_t>(static_cast<uint32_t>(static_cast<int32_t>(value)) & 0xFF);
}

std::string FormatTimeStamp(TServerData::Clock::time_point t) {
  const auto since_epoch = t.time_since_epoch();
  // Flooring instead of truncating keeps the millisecond part between 0 and 999 for times before
  // the epoch as well.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds).count();
  const std::time_t tt = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  localtime_r(&tt, &local);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis));
  return buf;
}

std::string FormatServerData(const TServerData* record) {
  if (record == nullptr) return std::string();
  std::string line = record->Command;
  line += '|';
  line += std::to_string(record->State);
  line += '|';
  line += FormatTimeStamp(record->Time);
  if (!record->Extra.empty()) {
    line += '|';
    line += record->Extra;
  }
  return line;
}

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

}  // namespace

// Fields count from 1: ExtractField("state| 18 |x", '|', 2) gives "18", and asking for field 4 of
// that text gives the empty string because the third delimiter is never found.
std::string ExtractField(std::string_view text, char delimiter, int n) {
  if (n < 1) return std::string();
  size_t start = 0;
  for (int field = 1; field < n; ++field) {
    const size_t next = text.find(delimiter, start);
    if (next == std::string_view::npos) return std::string();
    start = next + 1;
  }
  size_t end = text.find(delimiter, start);
  if (end == std::string_view::npos) end = text.size();
  return std::string(Trim(text.substr(start, end - start)));
}

std::string StateText(std::string_view text) {
  const uint8_t state = StateByteOf(text);
  // For "274" the byte is 18 (0x12): error bit clear, active bit set, priority 18 >> 4 = 1, so the
  // text is "ok, active, p1".
  if (state == kStateNotANumber) return "BAD";
  std::string out = (state & kStateErrorBit) ? "error" : "ok";
  out += ", ";
  out += (state & kStateActiveBit) ? "active" : "inactive";
  out += ", p";
  out += std::to_string(state >> 4);
  return out;
}

}  // namespace fo
