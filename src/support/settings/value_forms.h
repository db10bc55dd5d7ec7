// The stored forms of property values: the text an INI file holds and the typed value a
// registry key holds, for each kind of property.
//
//   kind          registry                         INI file / registry text
//   integer       REG_DWORD                        decimal ("0x" hexadecimal also read)
//   floating pt.  REG_BINARY, 8-byte IEEE double   up to 15 significant digits
//   enumeration   REG_SZ, the value's name         the value's name
//   string        REG_SZ, percent-encoded          percent-encoded
//   string list   REG_SZ, lines + CR LF, encoded   the same
//   variant       REG_SZ, the value as text        the same, not encoded
#ifndef FO_SUPPORT_SETTINGS_VALUE_FORMS_H
#define FO_SUPPORT_SETTINGS_VALUE_FORMS_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/settings/property_object.h"
#include "support/settings/registry_store.h"

namespace fo {

// Thrown when a stored value cannot be read as its property's kind (a registry value of the
// wrong type, an unknown enumeration name, "[[Null]]" for a string list), or when a value has
// no stored form (an enumeration ordinal without a name).
class UnreadableValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A number in general format with up to 15 significant digits and the decimal separator of
// the process locale ("." or ",").
std::string FormatFloatText(double value);
// Reads a number written with "." or "," as decimal separator; 0 for unparsable text.
double ParseFloatText(std::string_view text);
// Reads a decimal integer, or a hexadecimal one after "0x" (either case); 0 for unparsable
// text or a number outside a signed integer of `bits` bits.
std::int64_t ParseIntegerText(std::string_view text, int bits);

// A string list as one text (every line followed by CR LF), and back (lines end at CR LF, LF
// or CR; a last line break adds no empty line).
std::string JoinLines(const StringList& lines);
StringList SplitLines(std::string_view text);

// The stored text of a value for an INI file. Returns nullopt when the value is empty (a
// variant without value): the stored value is then deleted. Throws UnreadableValue for a
// value without stored form.
std::optional<std::string> ToStoredText(const Property& property, const PropertyValue& value);
// The value of a stored INI text. Throws UnreadableValue.
PropertyValue FromStoredText(const Property& property, std::string_view text);

// The registry value of a property value; nullopt for an empty value. Throws UnreadableValue
// for a value without stored form or an integer that a REG_DWORD cannot hold.
std::optional<RegistryValue> ToRegistryValue(const Property& property,
                                             const PropertyValue& value);
// The property value of a registry value. Throws UnreadableValue for a value of a type that
// the property's kind cannot read.
PropertyValue FromRegistryValue(const Property& property, const RegistryValue& value);

// True for the kinds the settings storage stores.
bool IsStoredKind(PropertyKind kind);

}  // namespace fo

#endif  // FO_SUPPORT_SETTINGS_VALUE_FORMS_H
