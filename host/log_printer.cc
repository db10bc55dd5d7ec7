/*
 * Formats log lines for LogPrinter. Look maps each level to a fixed-width tag and a colour escape
 * sequence, TimeText and MonoTimeText give wall-clock or monotonic stamps, and Print writes one
 * line under the mutex. Plug-in output arrives through PrintPluginBlock, which splits at CR LF,
 * and PrintPluginLine, which turns the leading severity byte into a level.
 */
#include "log_printer.h"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <time.h>

namespace fo::host {
namespace {

struct LevelLook {
  const char* tag;
  const char* colour;
};

// Tags are padded to five characters so the text column lines up. Info has an empty colour, which
// makes Print skip both the colour and the reset.
LevelLook Look(Level level) {
  switch (level) {
    case Level::kError:
      return {"ERROR", "\033[1;31m"};
    case Level::kWarning:
      return {"WARN ", "\033[33m"};
    case Level::kInfo:
      return {"INFO ", ""};
    case Level::kEvent:
      return {"EVENT", "\033[35m"};
    case Level::kState:
      return {"STATE", "\033[1;36m"};
    case Level::kData:
      return {"DATA ", "\033[2m"};
    case Level::kHost:
      return {"HOST ", "\033[32m"};
  }
  return {"?    ", ""};
}

// localtime_r fills a tm owned by this call, so threads printing at once share no buffer. The
// remainder modulo 1000 keeps the milliseconds within 0 to 999.
std::string TimeText() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms.count()));
  return buf;
}

// Nanoseconds divided by 1000 give the six-digit microsecond field: 5 s and 678901234 ns print as
// 5.678901.
std::string MonoTimeText() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%06ld", static_cast<long long>(ts.tv_sec),
                ts.tv_nsec / 1000);
  return buf;
}

}  // namespace

void LogPrinter::Print(const std::string& config, Level level, const std::string& text) {
  const LevelLook look = Look(level);
  const std::string time = mono_time_ ? MonoTimeText() : TimeText();
  std::lock_guard<std::mutex> lock(mutex_);
  if (colour_ && *look.colour) {
    std::fprintf(out_, "%s %-8s %s%s %s\033[0m\n", time.c_str(), config.c_str(), look.colour,
                 look.tag, text.c_str());
  } else {
    std::fprintf(out_, "%s %-8s %s %s\n", time.c_str(), config.c_str(), look.tag, text.c_str());
  }
  std::fflush(out_);
}

void LogPrinter::PrintPluginLine(const std::string& config, const std::string& line) {
  if (line.empty()) return;
  // Bit 7 is masked off, so 0x82 and 0x02 both give severity 2, which is printed at level 1
  // (warning) without the byte. Any other first byte keeps the whole line at information level.
  const unsigned char severity = static_cast<unsigned char>(line[0]) & 0x7Fu;
  if (severity >= 1 && severity <= 3) {
    Print(config, static_cast<Level>(severity - 1), line.substr(1));
  } else {
    Print(config, Level::kInfo, line);
  }
}

void LogPrinter::PrintPluginBlock(const std::string& config, const std::string& block) {
  size_t pos = 0;
  while (pos < block.size()) {
    size_t end = block.find("\r\n", pos);
    if (end == std::string::npos) end = block.size();
    PrintPluginLine(config, block.substr(pos, end - pos));
    pos = end + 2;
  }
}

bool WantColour(std::FILE* out, int setting) {
  if (setting == 1) return true;
  if (setting == 2) return false;
  return isatty(fileno(out)) != 0;
}

}  // namespace fo::host
