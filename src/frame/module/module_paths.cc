/*
 * Builds the file and folder names of a module's data: characters a file name cannot hold are
 * replaced and reserved device names get a prefix, a base folder is picked from the common
 * application-data folder, $CommonProgramFiles or the module's own folder, and an INI section
 * prefix or a description is reduced to one folder name. ShellFolder and DataFolderName both pass
 * their text through MakeFileNameSafe, and ShellFolder ends its result with '/' through
 * WithTrailingSeparator.
 */
#include "frame/module/module_paths.h"

#include <cstdlib>
#include <string_view>

#include "failover/platform.h"
#include "frame/module/text_fields.h"

namespace fo {
namespace {

constexpr std::string_view kUnsafeChars = "\"*/:<>?\\|";
// Only '/' counts as a separator, so a path ending in a backslash still gets '/' appended.
constexpr char kSeparator = '/';

std::string Upper(std::string text) {
  // Upper-cases in place through the platform's multi-byte routine; the parameter is a copy taken
  // by value, so the caller's text is untouched.
  fo_mb_upper(text.data(), text.size());
  return text;
}

}  // namespace

std::string MakeFileNameSafe(std::string_view text, char replacement) {
  std::string safe(text);
  for (char& c : safe) {
    if (kUnsafeChars.find(c) != std::string_view::npos) c = replacement;
  }
  // The test runs on an upper-case copy, so "con" or "Com1" match too, while the returned text
  // keeps its case; any name starting with COM or LPT matches, so "Compact" becomes "_Compact".
  const std::string upper = Upper(safe);
  if (upper.starts_with("COM") || upper.starts_with("LPT") || upper == "CON" ||
      upper == "AUX" || upper == "PRN" || upper == "NUL") {
    safe.insert(safe.begin(), '_');
  }
  return safe;
}

std::string WithTrailingSeparator(std::string path) {
  if (!path.empty() && path.back() != kSeparator) path += kSeparator;
  return path;
}

std::string ShellFolder(std::string_view sub, std::string_view module_dir) {
  const std::string safe = MakeFileNameSafe(sub, ' ');
  std::string path;
  const char* appdata = fo_common_appdata();
  // An empty application-data string counts as absent, but an empty $CommonProgramFiles is still
  // taken: WithTrailingSeparator leaves "" as it is, so the path is the safe sub alone.
  if (appdata != nullptr && *appdata != '\0') {
    path = WithTrailingSeparator(appdata) + safe;
  } else if (const char* common = std::getenv("CommonProgramFiles"); common != nullptr) {
    path = WithTrailingSeparator(common) + safe;
  } else {
    // sub is not appended in this fallback: the result is module_dir itself plus a separator.
    path = std::string(module_dir);
  }
  return WithTrailingSeparator(path);
}

std::string ConfigIdOf(std::string_view prefix) {
  // When there is no '}', substr keeps the whole prefix, so "{abc" still gives "abc".
  std::string_view cfg = prefix.substr(0, prefix.find('}'));
  const size_t open = cfg.find('{');
  cfg = open == std::string_view::npos ? std::string_view() : cfg.substr(open + 1);
  const size_t colon = cfg.find(':');
  if (colon != std::string_view::npos) cfg = cfg.substr(colon + 1);
  return std::string(cfg);
}

std::string DataFolderName(std::string_view description, std::string_view file_name) {
  const std::string_view first_line = description.substr(0, description.find_first_of("\r\n"));
  std::string name = MakeFileNameSafe(first_line, '-');
  if (name.empty()) {
    // When there is no '.', rfind answers npos and the whole name is kept: "Mod.v2.so" gives
    // "mod.v2" and "readme" stays "readme"; this fallback is not made file-name safe.
    name = std::string(file_name.substr(0, file_name.rfind('.')));
    fo_mb_lower(name.data(), name.size());
  }
  return name;
}

}  // namespace fo
