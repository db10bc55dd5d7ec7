// Binding rows: one row per stored setting, a property path, "," and the storage key
// ("edtPort.Text,IP port", "spTimeoutNoData.Value,Items\No data\Timeout").
#ifndef FO_SUPPORT_SETTINGS_BINDING_ROW_H
#define FO_SUPPORT_SETTINGS_BINDING_ROW_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fo {

// The row that ends the short set: the rows before it are saved when a dialog is left
// without OK. It is a comment row itself.
inline constexpr std::string_view kShortSetMarker = ";---short---";

struct BindingRow {
  std::string property_path;  // "edtPort.Text", or a property name alone
  std::string sub_path;       // "Items\No data" (names joined by one "\"), may be empty
  std::string value_name;     // "Timeout"

  bool operator==(const BindingRow&) const = default;
};

// Parses one row. The row is trimmed; an empty row or one that begins with ";" is a comment.
// The row is split at its first ",", else at its first ";", else it is all property path;
// both parts are trimmed. In the key, a ";" and what follows is a comment; runs of "\" count
// as one and a leading "\" is dropped; the part after the last "\" is the value name.
// Returns nullopt for a comment and for a row without property path or value name.
std::optional<BindingRow> ParseBindingRow(std::string_view row);

// The rows before the first short-set marker (compared after trimming); all rows when there
// is no marker.
std::vector<std::string> ShortSetRows(const std::vector<std::string>& rows);

// The INI section of a row's sub-path under a section prefix: the sub-path with "\" replaced
// by "."; "Common" for an empty sub-path unless the prefix ends in "/" or "\"; the prefix
// (one trailing "/" or "\" removed), "." and that section, or the prefix alone when the
// section is empty.
std::string IniSectionName(std::string_view sub_path, std::string_view prefix);

}  // namespace fo

#endif  // FO_SUPPORT_SETTINGS_BINDING_ROW_H
