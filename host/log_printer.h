// Printing of log lines, events and host notices: time, configuration, level, text.
#ifndef FAILOVER_HOST_LOG_PRINTER_H
#define FAILOVER_HOST_LOG_PRINTER_H

#include <cstdio>
#include <mutex>
#include <string>

namespace fo::host {

// Levels of printed lines: the plug-in's 0 error, 1 warning, 2 information, and the host's
// own kinds of lines.
enum class Level { kError = 0, kWarning = 1, kInfo = 2, kEvent, kState, kData, kHost };

// Writes one line per call: "HH:MM:SS.mmm CONFIG LEVEL text", coloured by level when colour
// is on; with mono_time the time is the monotonic clock's seconds with microseconds
// ("12345.678901"), which every process of the machine shares and which never steps.
// Thread-safe: lines of several threads never interleave. Never throws.
class LogPrinter {
 public:
  // out is not owned and must outlive the printer; colour as decided by the caller.
  LogPrinter(std::FILE* out, bool colour, bool mono_time = false)
      : out_(out), colour_(colour), mono_time_(mono_time) {}

  void Print(const std::string& config, Level level, const std::string& text);

  // A log line as the plug-in writes it: the severity byte (level + 1, bit 7 a flag), then the
  // text. A line without a valid severity byte is printed whole at information level.
  void PrintPluginLine(const std::string& config, const std::string& line);

  // A block of plug-in log lines, each ended by CR LF (the last one may lack it).
  void PrintPluginBlock(const std::string& config, const std::string& block);

 private:
  std::FILE* out_;
  bool colour_;
  bool mono_time_;
  std::mutex mutex_;
};

// Decides the colour setting: "auto" means colour when the stream is a terminal.
bool WantColour(std::FILE* out, int setting /* 0 auto, 1 always, 2 never */);

}  // namespace fo::host

#endif  // FAILOVER_HOST_LOG_PRINTER_H
