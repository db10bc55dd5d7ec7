// File-name and folder rules of a module's data paths.
#pragma once

#include <string>
#include <string_view>

namespace fo {

// Replaces every double quote and every character of * / : < > ? \ | by replacement; when the
// result in upper case begins with "COM" or "LPT" or equals "CON", "AUX", "PRN" or "NUL",
// puts "_" in front.
std::string MakeFileNameSafe(std::string_view text, char replacement);

// The common application-data folder with sub (made file-name safe with a blank) below it,
// ending with a path separator. Falls back to $CommonProgramFiles, then to module_dir.
std::string ShellFolder(std::string_view sub, std::string_view module_dir);

// The configuration id held in an INI section prefix: the part before the first "}", then
// the part after the first "{" ("" without one), then the part after the first ":" when it
// holds one. "{abc:def}x" gives "def", "{abc}" gives "abc", "abc" gives "".
std::string ConfigIdOf(std::string_view ini_section_prefix);

// The name of a module's data folder: the first line of description made file-name safe
// with "-"; when that is empty, file_name without its extension, in lower case.
std::string DataFolderName(std::string_view description, std::string_view file_name);

// path with a trailing path separator ("" stays "").
std::string WithTrailingSeparator(std::string path);

}  // namespace fo
