/*
 * Implements the host's two data sources and the parsing of row lines. GeneratorSource makes up
 * values under mutex_, so SetItemMode and Describe from other threads see a consistent item list
 * while the producer thread calls NextBlock. FileSource reads its descriptor in 4 KiB chunks into
 * buffer_ and splits lines, polling in 100 ms steps so a stop request is noticed, and can rewind
 * an opened file to loop. Each line goes through AppendRowLine, which splits NAME=VALUE items and
 * types each value with AddTypedValue. MakeSource picks the class from the setup's kind.
 */
#include "data_source.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host_error.h"

namespace fo::host {
namespace {

// Strips spaces, tabs and carriage returns at both ends; an all-blank string becomes empty.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

void AddTypedValue(Params& block, const std::string& name, const std::string& text) {
  int64_t i = 0;
  const char* end = text.data() + text.size();
  // from_chars must consume the whole text: "12" becomes Int 12; "12.5" stops at '.' here and
  // becomes Double 12.5; "1e3" becomes Double 1000; "12ab", "+5" and out-of-range integers fall
  // through, the last one to Double.
  if (auto [p, ec] = std::from_chars(text.data(), end, i); ec == std::errc() && p == end) {
    block.Int(name.c_str(), i);
    return;
  }
  double d = 0;
  if (auto [p, ec] = std::from_chars(text.data(), end, d); ec == std::errc() && p == end) {
    block.Double(name.c_str(), d);
    return;
  }
  block.Text(name.c_str(), text);
}

std::string RateText(double rate) {
  char buf[32];
  // %g keeps the text short, e.g. 2.5 gives "2.5/s" and 0 gives "0/s".
  std::snprintf(buf, sizeof buf, "%g/s", rate);
  return buf;
}

}  // namespace

ItemMode ParseItemMode(const std::string& word) {
  if (word == "normal") return ItemMode::kNormal;
  if (word == "stop" || word == "stopped") return ItemMode::kStopped;
  if (word == "empty") return ItemMode::kEmpty;
  if (word == "freeze" || word == "frozen") return ItemMode::kFrozen;
  throw HostError("unknown item mode '" + word + "' (normal, stop, empty or freeze)");
}

const char* ItemModeName(ItemMode mode) {
  switch (mode) {
    case ItemMode::kNormal:
      return "normal";
    case ItemMode::kStopped:
      return "stopped";
    case ItemMode::kEmpty:
      return "empty";
    case ItemMode::kFrozen:
      return "frozen";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

void DataSource::SetItemMode(const std::string&, ItemMode) {
  // The base class has no items; GeneratorSource overrides this.
  throw HostError("source " + std::to_string(id()) + " has no items that can be changed");
}

std::string DataSource::Describe() const {
  return std::to_string(id()) + " " + name() + (paused() ? " paused" : " running");
}

// ---- generator ----------------------------------------------------------------------------

GeneratorSource::GeneratorSource(const SourceSetup& setup) : DataSource(setup) {
  // Watchdog items come first, so rows list them before the other items.
  for (const std::string& n : setup.watchdog) items_.push_back(Item{n, true});
  for (const std::string& n : setup.items) items_.push_back(Item{n, false});
}

void GeneratorSource::Advance(Item& item) {
  // A frozen item keeps its value, but step_ still advances, so on unfreezing it jumps to the
  // curve's current point.
  if (item.mode == ItemMode::kFrozen) return;
  if (item.watchdog) {
    item.value += 1;
  } else {
    // Every non-watchdog item gets the same value, 20 + 5·sin(step_/20) rounded to two decimals,
    // so it stays between 15 and 25; e.g. step 20 gives 20 + 5·sin(1) ≈ 24.21.
    item.value = std::round((20.0 + 5.0 * std::sin(static_cast<double>(step_) / 20.0)) * 100) / 100;
  }
}

void GeneratorSource::AddItem(Params& block, const Item& item) const {
  if (item.mode == ItemMode::kEmpty) {
    block.Empty(item.name.c_str());
  } else if (item.watchdog) {
    block.Int(item.name.c_str(), static_cast<int64_t>(item.value));
  } else {
    block.Double(item.name.c_str(), item.value);
  }
}

bool GeneratorSource::NextBlock(Params& block, const std::atomic<bool>&) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each of the setup's rows advances step_ once, so a block holds that many steps.
  for (int r = 0; r < setup_.rows; ++r) {
    ++step_;
    for (Item& item : items_) Advance(item);
    bool any = false;
    for (const Item& item : items_) {
      if (item.mode == ItemMode::kStopped) continue;
      // In OPC mode each item is its own row; the copy renames the value to ITEM_VALUE without
      // touching the stored item.
      if (setup_.opc) {
        block.Text("ITEM_NAME", item.name);
        Item value = item;
        value.name = "ITEM_VALUE";
        AddItem(block, value);
        block.RowEnd();
      } else {
        AddItem(block, item);
        any = true;
      }
    }
    // A plain row ends only if some item went in; with all items stopped, a step adds no row.
    if (any) block.RowEnd();
  }
  return true;
}

void GeneratorSource::SetItemMode(const std::string& name, ItemMode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Item& item : items_) {
    // Names match case-insensitively; the first match wins.
    if (strcasecmp(item.name.c_str(), name.c_str()) == 0) {
      item.mode = mode;
      return;
    }
  }
  throw HostError("source " + std::to_string(id()) + " has no item '" + name + "'");
}

std::string GeneratorSource::Describe() const {
  std::string text = DataSource::Describe() + " generator " + (setup_.opc ? "opc" : "plain") +
                     " rate " + RateText(rate()) + ":";
  // rate() is atomic; only the item list needs the lock.
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Item& item : items_) {
    text += " " + item.name + (item.watchdog ? "(watchdog," : "(") + ItemModeName(item.mode) + ")";
  }
  return text;
}

// ---- file ---------------------------------------------------------------------------------

bool AppendRowLine(Params& block, const std::string& raw) {
  const std::string line = Trim(raw);
  if (line.empty() || line[0] == '#') return false;
  size_t pos = 0;
  bool any = false;
  // The <= lets the part after the last ';' be read; "A=1;" yields an empty final part, which is
  // skipped.
  while (pos <= line.size()) {
    size_t semi = line.find(';', pos);
    if (semi == std::string::npos) semi = line.size();
    const std::string part = Trim(line.substr(pos, semi - pos));
    pos = semi + 1;
    if (part.empty()) continue;
    const size_t eq = part.find('=');
    const std::string name = Trim(part.substr(0, eq));
    // A part such as "=5" has no name and rejects the line.
    if (name.empty()) throw HostError("an item without a name in the row '" + line + "'");
    // "A" alone becomes Null, while "A=" or "A=  " becomes Empty.
    if (eq == std::string::npos) {
      block.Null(name.c_str());
    } else if (Trim(part.substr(eq + 1)).empty()) {
      block.Empty(name.c_str());
    } else {
      AddTypedValue(block, name, Trim(part.substr(eq + 1)));
    }
    any = true;
  }
  // A line of only ';' separators adds no row.
  if (!any) return false;
  block.RowEnd();
  return true;
}

FileSource::FileSource(const SourceSetup& setup) : DataSource(setup) {
  if (setup.path == "-") {
    // Standard input is descriptor 0; own_fd_ stays false, so the destructor leaves it open and
    // looping never rewinds it.
    fd_ = 0;
  } else {
    fd_ = open(setup.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      throw HostError("cannot open the row file " + setup.path + ": " + std::strerror(errno));
    }
    own_fd_ = true;
  }
}

FileSource::~FileSource() {
  if (own_fd_) close(fd_);
}

bool FileSource::ReadLine(std::string& line, const std::atomic<bool>& stop) {
  for (;;) {
    // Buffered complete lines are returned before any further read.
    const size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return true;
    }
    // At the end of input a last line without a line break is still returned.
    if (eof_) {
      if (buffer_.empty()) return false;
      line.swap(buffer_);
      buffer_.clear();
      return true;
    }
    pollfd p{fd_, POLLIN, 0};
    // stop is checked before every 100 ms poll, so a waiting read notices it within about that
    // time.
    if (stop.load()) return false;
    const int ready = poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) throw HostError("cannot read " + setup_.path);
    // A poll timeout or EINTR just loops to check stop and the buffer again.
    if (ready <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw HostError("cannot read " + setup_.path + ": " + std::strerror(errno));
    }
    if (n == 0) {
      // Rewinds only a file that has yielded bytes, so an empty file ends instead of spinning; the
      // added line break keeps a final line without one from joining the first line of the next
      // pass.
      if (setup_.loop && own_fd_ && got_data_ && lseek(fd_, 0, SEEK_SET) == 0) {
        if (!buffer_.empty()) buffer_ += '\n';
        continue;
      }
      eof_ = true;
    }
    got_data_ = got_data_ || n > 0;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

bool FileSource::NextBlock(Params& block, const std::atomic<bool>& stop) {
  int rows = 0;
  std::string line;
  // Blank and comment lines are not counted, so a block gets the setup's full row count except at
  // the end of input or on stop.
  while (rows < setup_.rows && ReadLine(line, stop)) {
    if (AppendRowLine(block, line)) ++rows;
  }
  // No row at all, at the end of input or on stop, answers false and ends the source's producer.
  return rows > 0;
}

std::string FileSource::Describe() const {
  return DataSource::Describe() + " file " +
         (setup_.path == "-" ? "(standard input)" : setup_.path) + " rate " + RateText(rate());
}

std::unique_ptr<DataSource> MakeSource(const SourceSetup& setup) {
  // Any other kind gives a FileSource.
  if (setup.kind == SourceSetup::Kind::kGenerator) return std::make_unique<GeneratorSource>(setup);
  return std::make_unique<FileSource>(setup);
}

}  // namespace fo::host
