/*
 * Reads an INI file whole into sections, each a name with its raw lines, and answers lookups by
 * scanning those lines with trimmed, case-folded comparison. Writes change only the in-memory
 * lines and set modified_. UpdateFile renders Text() and passes it to WriteFileReplacing, which
 * writes a temporary file beside the target, syncs it and renames it over the target. Inside the
 * write, POSIX failures travel as a thrown int errno and become std::runtime_error at one catch.
 */
#include "support/settings/big_ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "support/settings/code_page.h"

namespace fo {
namespace {

std::runtime_error FileError(const std::string& what, const std::string& path, int error) {
  return std::runtime_error(what + " \"" + path + "\": " + std::strerror(error));
}

// The whole file, nullopt when it does not exist.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file gives an empty store; any other open error is thrown.
    if (errno == ENOENT) return std::nullopt;
    throw FileError("Cannot read INI file", path, errno);
  }
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved first because close may overwrite it.
      const int error = errno;
      ::close(fd);
      throw FileError("Cannot read INI file", path, error);
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

bool IsSectionHeader(std::string_view line) {
  // The size test rejects a lone "["; "[]" is a header with an empty name.
  return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

// The file a write must replace: the target of a symbolic link, else the path itself.
std::string ReplacedFile(const std::string& path) {
  // Only a symbolic link is resolved, so the rename replaces its target rather than the link. When
  // realpath fails, the path itself is used.
  char resolved[PATH_MAX];
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
      ::realpath(path.c_str(), resolved) != nullptr) {
    return resolved;
  }
  return path;
}

// Opens a new file beside target, with a name no other writer uses, for writing.
int CreateTempBeside(const std::string& target, std::string& temp_name) {
  static std::atomic<unsigned> counter{0};
  // The process id plus a process-wide counter separate writers in other processes and threads.
  // O_EXCL refuses names that already exist, so leftovers are skipped for up to 100 tries.
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_name = target + ".~" + std::to_string(::getpid()) + "." +
                std::to_string(counter.fetch_add(1));
    const int fd = ::open(temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Success, or any error other than EEXIST, returns at once with errno set.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

void WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Short writes resume with the remainder; the int thrown here is caught in
      // WriteFileReplacing.
      throw errno;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void WriteFileReplacing(const std::string& path, std::string_view content) {
  const std::string target = ReplacedFile(path);
  struct stat old {};
  // The old file's mode and owner are copied only when it existed.
  const bool existed = ::stat(target.c_str(), &old) == 0;
  std::string temp;
  const int fd = CreateTempBeside(target, temp);
  if (fd < 0) throw FileError("Cannot write INI file", path, errno);
  try {
    WriteAll(fd, content);
    if (existed) {
      // The 07777 mask keeps the permission and special bits, not the file type.
      if (::fchmod(fd, old.st_mode & 07777) != 0) throw errno;
      // The owner can only be kept by a privileged writer; others create the file as theirs.
      if (::fchown(fd, old.st_uid, old.st_gid) != 0) errno = 0;
    }
    // The new content reaches the disk before it replaces the old file.
    if (::fsync(fd) != 0) throw errno;
    // Handled apart from the catch, which would close the descriptor a second time.
    if (::close(fd) != 0) {
      const int error = errno;
      ::unlink(temp.c_str());
      throw FileError("Cannot write INI file", path, error);
    }
  } catch (int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw FileError("Cannot write INI file", path, error);
  }
  // On failure the temporary file is removed and the target is left as it was.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw FileError("Cannot replace INI file", path, error);
  }
}

TBigIniFile::TBigIniFile(std::string file_name) : file_name_(std::move(file_name)) {
  if (std::optional<std::string> text = ReadWholeFile(file_name_)) Parse(*text);
}

TBigIniFile TBigIniFile::FromText(std::string_view text) {
  TBigIniFile ini;
  ini.Parse(text);
  return ini;
}

void TBigIniFile::Parse(std::string_view text) {
  Section* current = nullptr;
  while (!text.empty()) {
    // Lines split at LF with a trailing CR stripped, so CR LF and LF files read alike; a lone CR
    // stays inside its line.
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Dropping blank lines keeps the separators that Text writes from coming back as lines.
    if (line.empty() || line == "\x1A") continue;
    if (IsSectionHeader(line)) {
      // A repeated header makes a second section; FindSection only ever returns the first.
      sections_.push_back(Section{std::string(line.substr(1, line.size() - 2)), {}});
      current = &sections_.back();
    } else if (current != nullptr) {
      current->lines.emplace_back(line);
    }
  }
}

const TBigIniFile::Section* TBigIniFile::FindSection(std::string_view name) const {
  const std::string wanted = LowerCaseText(name);
  for (const Section& s : sections_) {
    if (LowerCaseText(s.name) == wanted) return &s;
  }
  return nullptr;
}

TBigIniFile::Section* TBigIniFile::FindSection(std::string_view name) {
  // The const_cast is valid because *this is non-const; both overloads share one search.
  return const_cast<Section*>(std::as_const(*this).FindSection(name));
}

long TBigIniFile::FindKeyLine(const Section& section, std::string_view key) {
  // The first line whose trimmed, lower-cased text before "=" matches wins; lines without "=" are
  // skipped.
  const std::string wanted = LowerCaseText(TrimText(key));
  for (size_t i = 0; i < section.lines.size(); ++i) {
    const std::string_view line = section.lines[i];
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos && LowerCaseText(TrimText(line.substr(0, eq))) == wanted) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

bool TBigIniFile::SectionExists(std::string_view section) const {
  return FindSection(section) != nullptr;
}

bool TBigIniFile::ValueExists(std::string_view section, std::string_view key) const {
  return ReadValue(section, key).has_value();
}

std::optional<std::string> TBigIniFile::ReadValue(std::string_view section,
                                                  std::string_view key) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return std::nullopt;
  const long index = FindKeyLine(*s, key);
  if (index < 0) return std::nullopt;
  const std::string_view line = s->lines[static_cast<size_t>(index)];
  // The value is everything after the first "=", trimmed: " Name = a=b " gives "a=b".
  return std::string(TrimText(line.substr(line.find('=') + 1)));
}

std::string TBigIniFile::ReadString(std::string_view section, std::string_view key,
                                    std::string_view default_value) const {
  std::optional<std::string> value = ReadValue(section, key);
  return value ? *value : std::string(default_value);
}

std::vector<std::string> TBigIniFile::SectionNames() const {
  std::vector<std::string> names;
  for (const Section& s : sections_) names.push_back(s.name);
  return names;
}

void TBigIniFile::WriteString(std::string_view section, std::string_view key,
                              std::string_view value) {
  const std::string line = std::string(key) + "=" + std::string(value);
  // All checks run before any change, so a throw leaves the store untouched.
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
      TrimText(key).empty() || key.find('=') != std::string_view::npos ||
      IsSectionHeader(line)) {
    throw std::invalid_argument("Invalid INI entry in section [" + std::string(section) +
                                "], key \"" + std::string(key) + "\"");
  }
  Section* s = FindSection(section);
  if (s == nullptr) {
    sections_.push_back(Section{std::string(section), {}});
    s = &sections_.back();
  }
  const long index = FindKeyLine(*s, key);
  if (index < 0) {
    s->lines.push_back(line);
    modified_ = true;
  } else if (s->lines[static_cast<size_t>(index)] != line) {
    s->lines[static_cast<size_t>(index)] = line;
    modified_ = true;
  }
}

void TBigIniFile::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = FindSection(section);
  if (s == nullptr) return;
  const long index = FindKeyLine(*s, key);
  if (index < 0) return;
  s->lines.erase(s->lines.begin() + index);
  modified_ = true;
}

std::string TBigIniFile::Text() const {
  std::string text;
  for (const Section& s : sections_) {
    // Sections left without lines, for example after DeleteKey, are omitted from the text.
    if (s.lines.empty()) continue;
    text += "[" + s.name + "]\r\n";
    for (const std::string& line : s.lines) text += line + "\r\n";
    text += "\r\n";
  }
  return text;
}

void TBigIniFile::UpdateFile() {
  // A store built by FromText has no file name and never writes.
  if (!modified_ || file_name_.empty()) return;
  WriteFileReplacing(file_name_, Text());
  // Reached only after a successful write, so a throw keeps modified_ true.
  modified_ = false;
}

}  // namespace fo
