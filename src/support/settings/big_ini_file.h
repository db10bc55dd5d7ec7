// An INI file held whole in memory: sections of lines, keys found without regard to letter
// case, comments and lines without "=" kept in their section, the file rewritten whole.
#ifndef FO_SUPPORT_SETTINGS_BIG_INI_FILE_H
#define FO_SUPPORT_SETTINGS_BIG_INI_FILE_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fo {

// Reading: a line whose first character is "[" and whose last is "]" starts a section named
// by the text between them; every other non-empty line belongs to the current section as it
// stands. Lines before the first section and a line holding only the end-of-file character
// 0x1A are dropped. In a line holding "=", the key is the trimmed text before the first "=",
// the value the trimmed text after it.
//
// Writing: a value replaces the line of its key with key "=" value; a new key goes to the end
// of its section, a new section to the end of the file; a deleted key loses its line. The text
// (Text(), UpdateFile()) holds every section that has lines: "[name]", its lines and an empty
// line, each ending in CR LF.
//
// Not thread-safe: one thread uses an object. Processes that share the file serialise their
// work on it with IniFileLock (ini_file_lock.h).
class TBigIniFile {
 public:
  // Reads the file file_name; a file that does not exist gives an empty store. Throws
  // std::runtime_error when the file exists but cannot be read.
  explicit TBigIniFile(std::string file_name);

  // A store read from text in memory, without a file: UpdateFile() writes nothing.
  static TBigIniFile FromText(std::string_view text);

  const std::string& FileName() const { return file_name_; }

  // True when a section of that name exists (letter case ignored).
  bool SectionExists(std::string_view section) const;
  // True when the section holds a line with that key (letter case ignored).
  bool ValueExists(std::string_view section, std::string_view key) const;
  // The value of the key, nullopt when section or key is missing.
  std::optional<std::string> ReadValue(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value) const;
  // The names of the sections, in file order.
  std::vector<std::string> SectionNames() const;

  // Stores the value under the key. Throws std::invalid_argument, changing nothing, for a
  // text that would break the file's structure: a line break in section, key or value, an
  // empty key or a key holding "=", or a line that would read as a section header.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  // Removes the key's line; nothing happens when it is missing.
  void DeleteKey(std::string_view section, std::string_view key);

  // True after a call that changed the content, until UpdateFile() wrote it.
  bool Modified() const { return modified_; }

  // The content as it would be written to the file.
  std::string Text() const;

  // When the content changed and the store has a file, writes the text to a new file beside
  // it and renames that over the old file, keeping the old file's permissions (and owner
  // where allowed): a reader sees the old or the new file, never a partial one. A symbolic
  // link is followed, its target replaced. Throws std::runtime_error when the file cannot be
  // written; the old file is then unchanged and Modified() stays true.
  void UpdateFile();

 private:
  struct Section {
    std::string name;
    std::vector<std::string> lines;
  };

  TBigIniFile() = default;
  void Parse(std::string_view text);
  const Section* FindSection(std::string_view name) const;
  Section* FindSection(std::string_view name);
  static long FindKeyLine(const Section& section, std::string_view key);

  std::string file_name_;
  std::vector<Section> sections_;
  bool modified_ = false;
};

// Writes content to path through a temporary file beside it and a rename (see
// TBigIniFile::UpdateFile). Throws std::runtime_error with the reason.
void WriteFileReplacing(const std::string& path, std::string_view content);

}  // namespace fo

#endif  // FO_SUPPORT_SETTINGS_BIG_INI_FILE_H
