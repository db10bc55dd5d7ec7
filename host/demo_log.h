// Reading what a running failover-host prints and answers, for the demo that watches two of
// them: its printed lines, its control replies, and times of day in milliseconds.
#ifndef FAILOVER_HOST_DEMO_LOG_H
#define FAILOVER_HOST_DEMO_LOG_H

#include <cstdint>
#include <optional>
#include <string>

namespace fo::host {

inline constexpr int64_t kMsPerDay = 24LL * 3600 * 1000;

// One line a host printed (see LogPrinter): "HH:MM:SS.mmm CONFIG TAG   text".
struct PrintedLine {
  int64_t time_ms = -1;   // milliseconds since local midnight; -1 when the line has no time
  std::string time_text;  // "HH:MM:SS.mmm", or "" when the line has none
  std::string config;     // the configuration (or "host"); "" for a line of another form
  std::string tag;        // "INFO", "WARN", "ERROR", "HOST", "STATE", "EVENT", "DATA"; or ""
  std::string text;       // the message; the whole line for a line of another form
};

// Splits a printed line. A line of another form (an error message on standard error, a
// sanitizer report) comes back whole in text, without time, configuration or tag. Never
// throws for any input but memory exhaustion. Any thread.
PrintedLine ParsePrintedLine(const std::string& line);

// "HH:MM:SS.mmm" -> milliseconds since midnight; nullopt when the text is not such a time.
std::optional<int64_t> ParseTimeOfDay(const std::string& text);

// Milliseconds since local midnight now, and the text of such a time ("HH:MM:SS.mmm"),
// the way the host stamps its lines. Any thread.
int64_t NowTimeOfDay();
std::string TimeOfDayText(int64_t ms);

// The time from one time of day to a later one, across at most one midnight: never negative
// for times less than a day apart.
int64_t ElapsedMs(int64_t from_ms, int64_t to_ms);

// The number on the line "KEY N" of a control reply ("rows-out 120" in the stats reply);
// nullopt when the reply holds no such line or no number there.
std::optional<int64_t> ReplyNumber(const std::string& reply, const std::string& key);

// The state text of the configuration config in a "state" reply ("OK\nprimary 0|0|0|...");
// nullopt when the reply names no such configuration.
std::optional<std::string> ReplyState(const std::string& reply, const std::string& config);

}  // namespace fo::host

#endif  // FAILOVER_HOST_DEMO_LOG_H
