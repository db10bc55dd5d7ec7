/*
 * Converts property values between the in-memory PropertyValue and two stored forms: INI text and
 * RegistryValue. ToStoredText and FromStoredText dispatch on property.kind. ToRegistryValue keeps
 * integers and floats typed (DWORD, 8-byte little-endian double) and stores the other kinds as
 * REG_SZ of their INI text. FromRegistryValue accepts any value type for string and variant
 * properties by turning numbers into text, but requires the matching type for integers, floats,
 * enumerations and lists. The number parsers give 0 for bad text, while wrong types and unknown
 * names throw UnreadableValue.
 */
#include "support/settings/value_forms.h"

#include <bit>
#include <charconv>
#include <clocale>
#include <cstring>
#include <limits>

#include "support/settings/code_page.h"
#include "support/settings/percent_encoding.h"

namespace fo {
namespace {

// Stored text that FromStoredText refuses for a string list instead of reading it as one line.
constexpr std::string_view kNullList = "[[Null]]";

// Only a "," locale separator is honoured; any other locale setting gives ".".
char LocaleDecimalSeparator() {
  const std::lconv* conv = std::localeconv();
  return (conv != nullptr && std::strcmp(conv->decimal_point, ",") == 0) ? ',' : '.';
}

// The int64 ordinal indexes value_names; e.g. names {"Low","High"} with 1 gives "High", while -1
// or 2 throw.
std::string EnumerationName(const Property& property, const PropertyValue& value) {
  const std::int64_t ordinal = std::get<std::int64_t>(value);
  if (ordinal < 0 || static_cast<size_t>(ordinal) >= property.value_names.size()) {
    throw UnreadableValue("Enumeration value " + std::to_string(ordinal) + " has no name");
  }
  return property.value_names[static_cast<size_t>(ordinal)];
}

// Returns the index of the first name SameText matches; a stored name no longer in the list throws
// rather than falling back to a default.
std::int64_t EnumerationOrdinal(const Property& property, std::string_view name) {
  for (size_t i = 0; i < property.value_names.size(); ++i) {
    if (SameText(property.value_names[i], name)) return static_cast<std::int64_t>(i);
  }
  throw UnreadableValue("\"" + std::string(name) + "\" is no value of the enumeration");
}

// Booleans become "True"/"False", doubles go through FormatFloatText and so follow the locale
// separator, and an empty variant gives "".
std::string VariantText(const VariantValue& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return FormatFloatText(v); }
    std::string operator()(bool v) const { return v ? "True" : "False"; }
    std::string operator()(const std::string& v) const { return v; }
  };
  return std::visit(Visitor{}, value);
}

// Byte i holds bits 8i to 8i+7, so the order is little-endian on any host; e.g. 1.0 gives six zero
// bytes, then 0xF0 and 0x3F.
std::string DoubleBytes(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return bytes;
}

// The double of an 8-byte REG_BINARY value; throws for any other value.
double BytesDouble(const RegistryValue& value) {
  if (value.type != RegistryType::kBinary || value.bytes.size() != 8) {
    throw UnreadableValue("Registry value is no 8-byte binary value");
  }
  std::uint64_t bits = 0;
  // Rebuilds the bits from the last byte down, the inverse of DoubleBytes.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(value.bytes[i]);
  return std::bit_cast<double>(bits);
}

// A registry value read as text: a string as it is, a REG_DWORD as its decimal text, an
// 8-byte REG_BINARY as the text of its double. The flag tells whether it was a string.
std::string RegistryText(const RegistryValue& value, bool& was_string) {
  was_string = value.type == RegistryType::kString;
  switch (value.type) {
    case RegistryType::kString:
      return value.text;
    case RegistryType::kDword:
      // The DWORD is read as signed, so 0xFFFFFFFF gives "-1", matching how integer properties
      // store negatives.
      return std::to_string(static_cast<std::int32_t>(value.dword));
    case RegistryType::kBinary:
      return FormatFloatText(BytesDouble(value));
  }
  // Reached only when the stored type number is none of the three.
  throw UnreadableValue("Registry value of unknown type");
}

const RegistryValue& RequireString(const RegistryValue& value) {
  if (value.type != RegistryType::kString) {
    throw UnreadableValue("Registry value is no string value");
  }
  return value;
}

}  // namespace

// Only kObject is left out; every other kind has a form below.
bool IsStoredKind(PropertyKind kind) { return kind != PropertyKind::kObject; }

std::string FormatFloatText(double value) {
  char buf[64];
  // to_chars writes "." whatever the locale; with 15 general digits, 0.1 gives "0.1" and 1e20
  // gives "1e+20".
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  std::string text(buf, result.ptr);
  const char separator = LocaleDecimalSeparator();
  if (separator != '.') {
    for (char& c : text) {
      if (c == '.') c = separator;
    }
  }
  return text;
}

double ParseFloatText(std::string_view text) {
  // Every "," becomes ".", so "1,5" reads as 1.5, while "1,000.5" becomes "1.000.5", is not parsed
  // to its end, and gives 0.
  std::string normal(TrimText(text));
  for (char& c : normal) {
    if (c == ',') c = '.';
  }
  std::string_view digits = normal;
  // from_chars rejects a leading "+", so it is dropped first.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double value = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Partial parses, out-of-range numbers and empty text all give 0 instead of throwing.
  if (result.ec != std::errc() || result.ptr != digits.data() + digits.size() ||
      digits.empty()) {
    return 0;
  }
  return value;
}

std::int64_t ParseIntegerText(std::string_view text, int bits) {
  text = TrimText(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // "0x" needs at least one digit after it; a bare "0x" stays base 10, stops at "x", and gives 0.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint64_t magnitude = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    return 0;
  }
  // The negative limit is one larger: with bits 32, "-2147483648" has magnitude 2147483648, which
  // is not above 2147483647+1, so it is returned, while "2147483648" gives 0. Any bits other than
  // 64 use the 32-bit limit.
  const std::uint64_t max_positive = bits == 64
                                         ? std::numeric_limits<std::int64_t>::max()
                                         : std::numeric_limits<std::int32_t>::max();
  if (magnitude > max_positive + (negative ? 1 : 0)) return 0;
  // Negating in unsigned arithmetic lets the most negative value, whose magnitude int64 cannot
  // hold, convert without signed overflow.
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

std::string JoinLines(const StringList& lines) {
  std::string text;
  // Every line, the last included, ends with CR LF, so ["a","b"] gives "a\r\nb\r\n" and an empty
  // list gives "".
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

StringList SplitLines(std::string_view text) {
  StringList lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    // A CR directly followed by LF is skipped as one break: "a\r\nb\n" gives ["a","b"], "a\n\nb"
    // keeps the empty middle line, and an empty text gives no lines.
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

std::optional<std::string> ToStoredText(const Property& property, const PropertyValue& value) {
  switch (property.kind) {
    case PropertyKind::kInteger:
      return std::to_string(std::get<std::int64_t>(value));
    case PropertyKind::kFloat:
      return FormatFloatText(std::get<double>(value));
    case PropertyKind::kEnumeration:
      return EnumerationName(property, value);
    case PropertyKind::kString:
      return EncodeValueText(std::get<std::string>(value));
    case PropertyKind::kStringList:
      return EncodeValueText(JoinLines(std::get<StringList>(value)));
    case PropertyKind::kVariant: {
      const VariantValue& v = std::get<VariantValue>(value);
      if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
      // Variant text is stored without percent-encoding, unlike strings and lists.
      return VariantText(v);
    }
    case PropertyKind::kObject:
      break;
  }
  throw UnreadableValue("Property kind has no stored form");
}

PropertyValue FromStoredText(const Property& property, std::string_view text) {
  switch (property.kind) {
    case PropertyKind::kInteger:
      // integer_bits chooses the accepted range; out-of-range or malformed text reads as 0.
      return ParseIntegerText(text, property.integer_bits);
    case PropertyKind::kFloat:
      return ParseFloatText(text);
    case PropertyKind::kEnumeration:
      return EnumerationOrdinal(property, text);
    case PropertyKind::kString:
      return DecodeValueText(text);
    case PropertyKind::kStringList:
      if (text == kNullList) throw UnreadableValue("String list holds no value");
      return SplitLines(DecodeValueText(text));
    case PropertyKind::kVariant:
      // The text is kept as a string variant; no number or boolean is recovered from it.
      return VariantValue(std::string(text));
    case PropertyKind::kObject:
      break;
  }
  throw UnreadableValue("Property kind has no stored form");
}

std::optional<RegistryValue> ToRegistryValue(const Property& property,
                                             const PropertyValue& value) {
  switch (property.kind) {
    case PropertyKind::kInteger: {
      const std::int64_t v = std::get<std::int64_t>(value);
      // The range is that of int32; negatives keep their two's-complement bit pattern, e.g. -1
      // becomes DWORD 0xFFFFFFFF.
      if (v < std::numeric_limits<std::int32_t>::min() ||
          v > std::numeric_limits<std::int32_t>::max()) {
        throw UnreadableValue("Integer " + std::to_string(v) + " does not fit a REG_DWORD");
      }
      return RegistryValue::Dword(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
    }
    case PropertyKind::kFloat:
      return RegistryValue::Binary(DoubleBytes(std::get<double>(value)));
    default: {
      // Every other kind is stored as REG_SZ of its INI text, and an empty variant gives nullopt.
      std::optional<std::string> text = ToStoredText(property, value);
      if (!text) return std::nullopt;
      return RegistryValue::String(std::move(*text));
    }
  }
}

PropertyValue FromRegistryValue(const Property& property, const RegistryValue& value) {
  bool was_string = false;
  switch (property.kind) {
    case PropertyKind::kInteger:
      if (value.type != RegistryType::kDword) {
        throw UnreadableValue("Registry value is no REG_DWORD value");
      }
      // Reading the DWORD as signed undoes the cast in ToRegistryValue.
      return std::int64_t{static_cast<std::int32_t>(value.dword)};
    case PropertyKind::kFloat:
      return BytesDouble(value);
    case PropertyKind::kEnumeration:
    case PropertyKind::kStringList:
      // These kinds need a REG_SZ and then parse like INI text.
      return FromStoredText(property, RequireString(value).text);
    case PropertyKind::kString: {
      std::string text = RegistryText(value, was_string);
      // Only REG_SZ text is percent-decoded; a DWORD or binary value becomes its number text
      // unchanged.
      return was_string ? DecodeValueText(text) : text;
    }
    case PropertyKind::kVariant:
      // Any of the three types is accepted and kept as text.
      return VariantValue(RegistryText(value, was_string));
    case PropertyKind::kObject:
      break;
  }
  throw UnreadableValue("Property kind has no stored form");
}

}  // namespace fo
