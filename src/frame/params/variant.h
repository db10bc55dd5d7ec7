// fo::Variant: an owning C++ wrapper of the interface's 16-byte typed value (fo_variant).
//
// A Variant holds one typed value with its exact type code. Text is always held as wide text
// (code FO_VT_BSTR) in a string of the platform's common allocator: byte text given to a
// constructor is converted from the system code page at once, so a Variant never holds byte
// text (code FO_VT_STRING). Numbers, currency, dates and Booleans keep their type code
// through every copy and store, which is the rule lists apply when they store a value.
//
// A Variant is a value type: copies are independent. It may be used from any thread, one
// object by one thread at a time.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>

#include "failover/plugin.h"

namespace fo {

// Raised when a value cannot be converted to the type asked for, and when byte text cannot
// be converted to wide text.
class EVariantError : public std::runtime_error {
 public:
  explicit EVariantError(const std::string& message) : std::runtime_error(message) {}
};

class Variant {
 public:
  // Empty (code 0).
  Variant() noexcept;
  // Numbers and Booleans, each with its own type code: 2, 3, 20, 4, 5 and 11 (stored as 0 or
  // -1). Implicit on purpose, so that a call reads AddItem("COUNT", 3).
  Variant(int16_t v) noexcept;  // NOLINT(google-explicit-constructor)
  Variant(int32_t v) noexcept;  // NOLINT
  Variant(int64_t v) noexcept;  // NOLINT
  Variant(float v) noexcept;    // NOLINT
  Variant(double v) noexcept;   // NOLINT
  Variant(bool v) noexcept;     // NOLINT
  // Byte text in the system code page, converted to wide text (code 8). A null pointer is
  // empty text. Throws EVariantError when the conversion fails, std::bad_alloc.
  Variant(const char* text);                // NOLINT
  Variant(std::string_view text);           // NOLINT
  Variant(const std::string& text);         // NOLINT
  // Wide text (code 8). A null pointer is empty text. Throws std::bad_alloc.
  Variant(const char16_t* text);            // NOLINT
  Variant(std::u16string_view text);        // NOLINT
  Variant(const std::u16string& text);      // NOLINT

  static Variant Empty() noexcept { return Variant(); }
  static Variant Null() noexcept;
  // The type codes without a constructor of their own.
  static Variant Int8(int8_t v) noexcept;
  static Variant UInt8(uint8_t v) noexcept;
  static Variant UInt16(uint16_t v) noexcept;
  static Variant UInt32(uint32_t v) noexcept;
  // Currency in ten-thousandths (15000 is 1.5).
  static Variant Currency(int64_t ten_thousandths) noexcept;
  // A date: days since 1899-12-30, the fraction being the time of day.
  static Variant Date(double days) noexcept;

  // An independent copy of a C value. Wide text is copied (a null string as empty text),
  // byte text is converted to wide text, every other value keeps its type code; values of
  // type codes this interface does not list are copied bit for bit. Throws EVariantError
  // for byte text that cannot be converted, std::bad_alloc.
  static Variant FromRaw(const fo_variant& raw);

  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  uint16_t Type() const noexcept { return raw_.Type; }
  bool IsEmpty() const noexcept { return raw_.Type == FO_VT_EMPTY; }
  bool IsNull() const noexcept { return raw_.Type == FO_VT_NULL; }
  bool IsEmptyOrNull() const noexcept { return IsEmpty() || IsNull(); }

  // The C value. Its text, if any, stays owned by this Variant.
  const fo_variant& Raw() const noexcept { return raw_; }
  // An independent C value (its text is a new string the caller owns; free it with
  // ClearRaw). Throws std::bad_alloc.
  fo_variant CopyRaw() const;

  // Conversions. Empty converts to empty text, 0 and false. Null converts to empty text and
  // fails for the other targets. Booleans are "True" and "False" as text, -1 and 0 as
  // numbers. Text converts to a number when it holds one (decimal, "$" or "0x" hexadecimal
  // for integers) and to a Boolean when it is "true" or "false" (any case) or a number.
  // Floats convert to integers by rounding half to even. Numbers print with "." as the
  // decimal point and at most 15 significant digits (7 for a 32-bit float); a date prints
  // as "YYYY-MM-DD" or "YYYY-MM-DD hh:mm:ss". Each throws EVariantError for a value it
  // cannot convert or that does not fit the target.
  std::string ToText() const;      // system code page
  std::u16string ToWide() const;
  int64_t ToInt64() const;
  int32_t ToInt32() const;
  double ToDouble() const;
  bool ToBool() const;

  // Same type code and same value (text compared unit by unit).
  friend bool operator==(const Variant& a, const Variant& b) noexcept;

  // "<type code>:<value as text>", for diagnostics and test output. Never throws.
  std::string Describe() const;

 private:
  void Reset() noexcept;
  fo_variant raw_;
};

// Frees what a C value owns (wide or byte text) and makes it Empty. Null does nothing.
void ClearRaw(fo_variant* value) noexcept;

// Stores value into *target, the way a list item takes a value: the new value is copied
// first (text as a new wide string), then the old payload of *target is freed. A failure
// (std::bad_alloc) leaves *target unchanged.
void StoreRaw(fo_variant* target, const Variant& value);

// For test output.
void PrintTo(const Variant& value, std::ostream* os);

}  // namespace fo
