// The messages of the peer protocol: their fields, the state byte, and the text helpers that
// build and read protocol lines and describe states in log lines.
//
// A line is up to four fields joined by "|": command, state byte in decimal, local time
// stamp "YYYY-MM-DD HH:NN:SS.ZZZ", and an extra field present only when it is not empty. All
// functions here are pure (apart from reading the clock and the local time zone) and may be
// called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace fo {

// The state byte of a message: bit 0 error, bit 1 active, bits 4-7 priority. 255 stands for a
// state that did not arrive as a number; it is neither error nor active and has priority 15.
inline constexpr uint8_t kStateErrorBit = 0x01;
inline constexpr uint8_t kStateActiveBit = 0x02;
inline constexpr uint8_t kStateNotANumber = 255;

// The protocol's command words and replies, compared exactly.
inline constexpr std::string_view kCmdConnect = "connect";
inline constexpr std::string_view kCmdState = "state";
inline constexpr std::string_view kCmdEnable = "enable";
inline constexpr std::string_view kCmdDisable = "disable";
inline constexpr std::string_view kReplyOk = "OK";
inline constexpr std::string_view kReplyError = "ERROR";

// A message before formatting. A fresh record has every field empty or zero.
struct TServerData {
  using Clock = std::chrono::system_clock;

  std::string Command;
  Clock::time_point Time{};
  uint8_t State = 0;
  std::string Extra;
};

// ((priority & 15) << 4) | 1 when error | 2 when active.
uint8_t MakeStateByte(uint8_t priority, bool error, bool active);

// The state byte a received state field stands for: a decimal integer (an optional sign, then
// digits, within the 32-bit range) counts by its low byte; anything else, the empty text
// included, is kStateNotANumber.
uint8_t StateByteOf(std::string_view text);

// The time stamp of t in local time: "YYYY-MM-DD HH:NN:SS.ZZZ".
std::string FormatTimeStamp(TServerData::Clock::time_point t);

// Command + "|" + State + "|" + time stamp of Time, then "|" + Extra when Extra is not empty.
// A null record gives the empty string.
std::string FormatServerData(const TServerData* record);
inline std::string FormatServerData(const TServerData& record) {
  return FormatServerData(&record);
}

// The n-th field (counting from 1) of text split at delimiter, trimmed of leading and
// trailing bytes with codes up to 32. The last field runs to the end of the text; a field
// past the last delimiter (or n below 1) is empty.
std::string ExtractField(std::string_view text, char delimiter, int n);

// The state field as a log text: "BAD" for kStateNotANumber, otherwise "ok" or "error", ", ",
// "active" or "inactive", ", p" and the priority in decimal (18 gives "ok, active, p1").
std::string StateText(std::string_view text);

}  // namespace fo
