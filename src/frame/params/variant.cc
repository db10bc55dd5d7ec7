/*
 * Implements Variant, a C++ owner of one fo_variant value, and the helpers that move values
 * between it and raw fo_variant records shared with C callers. Each text constructor ends in a
 * UTF-16 BSTR made with fo_wstr_alloc, and byte text is first converted from the system code page;
 * ToText and ToWide turn values back into text. Conversions to integer, double and boolean follow
 * per-type rules with half-to-even rounding, and they raise EVariantError naming both types when a
 * value cannot be converted. Copies duplicate the BSTR, while moves hand it over and leave the
 * source Empty. ClearRaw and StoreRaw apply the same ownership to raw records.
 */
#include "frame/params/variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>

#include "failover/platform.h"

namespace fo {
namespace {

// --- text helpers ---------------------------------------------------------------------------

uint16_t* AllocWide(const char16_t* text, size_t len) {
  // Rejects lengths above UINT32_MAX / 4 before narrowing to the 32-bit count fo_wstr_alloc takes,
  // and reports that case and a null result as std::bad_alloc.
  if (len > UINT32_MAX / 4) throw std::bad_alloc();
  uint16_t* s = fo_wstr_alloc(reinterpret_cast<const uint16_t*>(text), static_cast<uint32_t>(len));
  if (s == nullptr) throw std::bad_alloc();
  return s;
}

// Two passes: a first call without a buffer gives the number of UTF-16 units, and a second fills a
// string of that size. A negative count means the bytes could not be converted. Empty input
// returns without calling the converter.
std::u16string ByteToWide(std::string_view text) {
  if (text.empty()) return {};
  const long need = fo_mb_to_utf16(text.data(), text.size(), nullptr, 0);
  if (need < 0) throw EVariantError("Could not convert text from the system code page");
  std::u16string out(static_cast<size_t>(need), u'\0');
  fo_mb_to_utf16(text.data(), text.size(), reinterpret_cast<uint16_t*>(out.data()), out.size());
  return out;
}

// Same two-pass scheme in the other direction; here the count is in bytes of the system code page.
std::string WideToByte(std::u16string_view text) {
  if (text.empty()) return {};
  const auto* units = reinterpret_cast<const uint16_t*>(text.data());
  const long need = fo_utf16_to_mb(units, text.size(), nullptr, 0);
  if (need < 0) throw EVariantError("Could not convert text to the system code page");
  std::string out(static_cast<size_t>(need), '\0');
  fo_utf16_to_mb(units, text.size(), out.data(), out.size());
  return out;
}

// The length comes from fo_wstr_len; the view is only valid until that string is freed.
std::u16string_view WideView(const uint16_t* s) {
  return {reinterpret_cast<const char16_t*>(s), fo_wstr_len(s)};
}

// Bytes 0..32 are compared as unsigned, so bytes of 128 and above are kept: "  12\t" becomes "12".
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Only ASCII A..Z are folded to lower case, so any other letter must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// --- type names and payload widths ------------------------------------------------------------

const char* TypeName(uint16_t type) {
  // These names appear only in conversion error texts; codes not listed read "Unknown".
  switch (type) {
    case FO_VT_EMPTY: return "Empty";
    case FO_VT_NULL: return "Null";
    case FO_VT_I2: return "Smallint";
    case FO_VT_I4: return "Integer";
    case FO_VT_R4: return "Single";
    case FO_VT_R8: return "Double";
    case FO_VT_CY: return "Currency";
    case FO_VT_DATE: return "Date";
    case FO_VT_BSTR: return "OleStr";
    case FO_VT_BOOL: return "Boolean";
    case FO_VT_I1: return "ShortInt";
    case FO_VT_UI1: return "Byte";
    case FO_VT_UI2: return "Word";
    case FO_VT_UI4: return "LongWord";
    case FO_VT_I8: return "Int64";
    case FO_VT_STRING: return "String";
    default: return "Unknown";
  }
}

// Being [[noreturn]] lets switch defaults end in this call without a return statement.
[[noreturn]] void CannotConvert(uint16_t from, const char* to) {
  throw EVariantError(std::string("Could not convert variant of type (") + TypeName(from) +
                      ") into type (" + to + ")");
}

// Bytes of the payload that carry the value; the rest is kept zero so that copies compare.
size_t PayloadWidth(uint16_t type) {
  // Unknown codes get 8 bytes, as do the 8-byte kinds Double, Int64, Currency and Date, so FromRaw
  // copies them whole.
  switch (type) {
    case FO_VT_EMPTY:
    case FO_VT_NULL: return 0;
    case FO_VT_I1:
    case FO_VT_UI1: return 1;
    case FO_VT_I2:
    case FO_VT_UI2:
    case FO_VT_BOOL: return 2;
    case FO_VT_I4:
    case FO_VT_UI4:
    case FO_VT_R4: return 4;
    default: return 8;
  }
}

fo_variant Blank(uint16_t type) {
  fo_variant v;
  std::memset(&v, 0, sizeof v);
  v.Type = type;
  return v;
}

// --- number parsing and printing --------------------------------------------------------------

// Rounds half to even and checks the range of a 64-bit integer.
int64_t RoundToInt64(double d, uint16_t from) {
  // NaN and the infinities have no integer value.
  if (!std::isfinite(d)) CannotConvert(from, "Int64");
  const double r = std::nearbyint(d);  // the default rounding mode: half to even
  // -2^63 is allowed and 2^63 is not, both exact in a double: -9223372036854775808.0 converts,
  // 9223372036854775808.0 throws.
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) CannotConvert(from, "Int64");
  return static_cast<int64_t>(r);
}

// Currency (ten-thousandths) to an integer, half to even, in integer arithmetic.
int64_t CurrencyToInt64(int64_t cy) {
  // Division truncates toward zero, so r has the sign of cy and away is the rounding direction.
  // 25000 (2.5) gives q 2 with a tie on an even q, so 2; 35000 gives q 3, odd, so 4; -25001 gives
  // q -2, r -5001, above half, so -3.
  int64_t q = cy / 10000;
  const int64_t r = cy % 10000;
  const int64_t away = r < 0 ? -1 : 1;
  const int64_t mag = r < 0 ? -r : r;
  if (mag > 5000 || (mag == 5000 && (q % 2) != 0)) q += away;
  return q;
}

// Accepts an optional sign, then "$" or "0x"/"0X" for hexadecimal, else decimal. Surrounding
// whitespace is trimmed, and everything else must be digits.
bool ParseInt64(std::string_view s, int64_t& out) {
  s = Trim(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s.front() == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  uint64_t mag = 0;
  // from_chars into an unsigned 64-bit value rejects a second sign and any magnitude beyond 64
  // bits.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), mag, base);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  // Unsigned hexadecimal is the bit pattern, so "$FFFFFFFFFFFFFFFF" gives -1. A signed one such as
  // "-$1" takes the limit check below and also gives -1.
  if (base == 16 && !negative) {
    out = static_cast<int64_t>(mag);  // hexadecimal spells the bit pattern
    return true;
  }
  // A negative magnitude may reach 2^63, so the most negative value parses. Negating in unsigned
  // arithmetic before the cast avoids signed overflow.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (mag > limit) return false;
  out = negative ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
  return true;
}

// from_chars rejects a leading '+', so it is dropped first; any trailing text makes the parse
// fail, while "1e3" gives 1000.
bool ParseDouble(std::string_view s, double& out) {
  s = Trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// NaN and the infinities get fixed spellings. Others print with %g at the given number of
// significant digits: 0.1 at 15 gives "0.1", 1e20 gives "1e+20".
std::string PrintFloat(double d, int digits) {
  if (std::isnan(d)) return "NAN";
  if (std::isinf(d)) return d > 0 ? "INF" : "-INF";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", digits, d);
  return buf;
}

// The sign is split off and the magnitude taken as unsigned, so the most negative value needs no
// signed negation. Four fraction digits are printed, then trailing zeros dropped: 12500 gives
// "1.25", -10000 gives "-1", 5 gives "0.0005".
std::string PrintCurrency(int64_t cy) {
  const bool negative = cy < 0;
  const uint64_t mag = negative ? 0 - static_cast<uint64_t>(cy) : static_cast<uint64_t>(cy);
  std::string text = (negative ? "-" : "") + std::to_string(mag / 10000);
  uint64_t frac = mag % 10000;
  if (frac != 0) {
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%04u", static_cast<unsigned>(frac));
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    text += f;
  }
  return text;
}

// Days since 1899-12-30 as "YYYY-MM-DD[ hh:mm:ss]" (civil calendar, proleptic Gregorian).
std::string PrintDate(double days) {
  // Non-finite values and those beyond 3e6 days in either direction cannot be printed and throw.
  if (!std::isfinite(days) || std::fabs(days) > 3e6) CannotConvert(FO_VT_DATE, "String");
  double whole = std::trunc(days);
  // The fraction is taken by its absolute value, so -1.25 gives whole -1 and 21600 seconds,
  // printed "1899-12-29 06:00:00". Rounding to whole seconds can reach 86400, which is carried
  // into the day.
  int64_t seconds = std::llround(std::fabs(days - whole) * 86400.0);
  if (seconds >= 86400) {
    seconds -= 86400;
    whole += days < 0 ? -1 : 1;
  }
  // Days from 1970-01-01, then the civil date (H. Hinnant's algorithm).
  int64_t z = static_cast<int64_t>(whole) - 25569 + 719468;
  // Floor division, so a negative z still falls into the 400-year cycle that contains it.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char buf[128];  // room for any 64-bit field, which the range check above never produces
  // At exact midnight the time is left out: 0.0 prints "1899-12-30".
  if (seconds == 0) {
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y),
                  static_cast<long long>(m), static_cast<long long>(d));
  } else {
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld",
                  static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60));
  }
  return buf;
}

}  // namespace

// --- construction -----------------------------------------------------------------------------

Variant::Variant() noexcept : raw_(Blank(FO_VT_EMPTY)) {}
Variant::Variant(int16_t v) noexcept : raw_(Blank(FO_VT_I2)) { raw_.iVal = v; }
Variant::Variant(int32_t v) noexcept : raw_(Blank(FO_VT_I4)) { raw_.lVal = v; }
Variant::Variant(int64_t v) noexcept : raw_(Blank(FO_VT_I8)) { raw_.llVal = v; }
Variant::Variant(float v) noexcept : raw_(Blank(FO_VT_R4)) { raw_.fltVal = v; }
Variant::Variant(double v) noexcept : raw_(Blank(FO_VT_R8)) { raw_.dblVal = v; }
Variant::Variant(bool v) noexcept : raw_(Blank(FO_VT_BOOL)) {
  raw_.boolVal = v ? FO_VARIANT_TRUE : FO_VARIANT_FALSE;
}

// A null pointer gives an empty BSTR, not an Empty value.
Variant::Variant(const char* text) : Variant(std::string_view(text ? text : "")) {}
Variant::Variant(const std::string& text) : Variant(std::string_view(text)) {}
// Byte text goes through the system code page; every text constructor ends in the UTF-16 one
// below.
Variant::Variant(std::string_view text) : Variant(std::u16string_view(ByteToWide(text))) {}
Variant::Variant(const char16_t* text) : Variant(std::u16string_view(text ? text : u"")) {}
Variant::Variant(const std::u16string& text) : Variant(std::u16string_view(text)) {}
// Starts Empty and becomes BSTR only once AllocWide has returned.
Variant::Variant(std::u16string_view text) : raw_(Blank(FO_VT_EMPTY)) {
  raw_.bstrVal = AllocWide(text.data(), text.size());
  raw_.Type = FO_VT_BSTR;
}

// These factories start from the default Empty, so the unused payload bytes are already zero; each
// sets only Type and one field.
Variant Variant::Null() noexcept {
  Variant v;
  v.raw_.Type = FO_VT_NULL;
  return v;
}

Variant Variant::Int8(int8_t v) noexcept {
  Variant r;
  r.raw_.Type = FO_VT_I1;
  r.raw_.cVal = v;
  return r;
}

Variant Variant::UInt8(uint8_t v) noexcept {
  Variant r;
  r.raw_.Type = FO_VT_UI1;
  r.raw_.bVal = v;
  return r;
}

Variant Variant::UInt16(uint16_t v) noexcept {
  Variant r;
  r.raw_.Type = FO_VT_UI2;
  r.raw_.uiVal = v;
  return r;
}

Variant Variant::UInt32(uint32_t v) noexcept {
  Variant r;
  r.raw_.Type = FO_VT_UI4;
  r.raw_.ulVal = v;
  return r;
}

Variant Variant::Currency(int64_t ten_thousandths) noexcept {
  Variant r;
  r.raw_.Type = FO_VT_CY;
  r.raw_.cyVal = ten_thousandths;
  return r;
}

Variant Variant::Date(double days) noexcept {
  Variant r;
  r.raw_.Type = FO_VT_DATE;
  r.raw_.date = days;
  return r;
}

// BSTR and STRING values are copied into a new BSTR owned by the Variant, and the raw record keeps
// its own string. STRING content is read as system-code-page bytes. Other types copy just their
// PayloadWidth bytes.
Variant Variant::FromRaw(const fo_variant& raw) {
  switch (raw.Type) {
    case FO_VT_BSTR:
      return Variant(WideView(raw.bstrVal));
    case FO_VT_STRING:
      return Variant(raw.strVal);
    default: {
      Variant r;
      r.raw_.Type = raw.Type;
      std::memcpy(r.raw_.raw, raw.raw, PayloadWidth(raw.Type));
      return r;
    }
  }
}

// --- copying and lifetime ---------------------------------------------------------------------

fo_variant Variant::CopyRaw() const {
  // A bitwise copy in which only a BSTR is duplicated; the caller owns the new string.
  fo_variant copy = raw_;
  if (raw_.Type == FO_VT_BSTR) {
    const std::u16string_view text = WideView(raw_.bstrVal);
    copy.bstrVal = AllocWide(text.data(), text.size());
  }
  return copy;
}

Variant::Variant(const Variant& other) : raw_(other.CopyRaw()) {}

// The source is left Empty so that its destructor frees nothing this object now owns.
Variant::Variant(Variant&& other) noexcept : raw_(other.raw_) { other.raw_ = Blank(FO_VT_EMPTY); }

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    // The copy is made before Reset, so a failing allocation leaves *this unchanged.
    fo_variant copy = other.CopyRaw();
    Reset();
    raw_ = copy;
  }
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    Reset();
    raw_ = other.raw_;
    other.raw_ = Blank(FO_VT_EMPTY);
  }
  return *this;
}

Variant::~Variant() { Reset(); }

void Variant::Reset() noexcept { ClearRaw(&raw_); }

// --- conversions ------------------------------------------------------------------------------

std::u16string Variant::ToWide() const {
  // A BSTR is copied directly, without the round trip through the system code page that other
  // types take.
  if (raw_.Type == FO_VT_BSTR) return std::u16string(WideView(raw_.bstrVal));
  return ByteToWide(ToText());
}

// Empty and Null give "". Any nonzero Boolean prints "True". Single and Double use 7 and 15
// significant digits. FO_VT_STRING and unknown codes throw.
std::string Variant::ToText() const {
  switch (raw_.Type) {
    case FO_VT_EMPTY:
    case FO_VT_NULL: return {};
    case FO_VT_I1: return std::to_string(raw_.cVal);
    case FO_VT_UI1: return std::to_string(raw_.bVal);
    case FO_VT_I2: return std::to_string(raw_.iVal);
    case FO_VT_UI2: return std::to_string(raw_.uiVal);
    case FO_VT_I4: return std::to_string(raw_.lVal);
    case FO_VT_UI4: return std::to_string(raw_.ulVal);
    case FO_VT_I8: return std::to_string(raw_.llVal);
    case FO_VT_R4: return PrintFloat(raw_.fltVal, 7);
    case FO_VT_R8: return PrintFloat(raw_.dblVal, 15);
    case FO_VT_CY: return PrintCurrency(raw_.cyVal);
    case FO_VT_DATE: return PrintDate(raw_.date);
    case FO_VT_BOOL: return raw_.boolVal != 0 ? "True" : "False";
    case FO_VT_BSTR: return WideToByte(WideView(raw_.bstrVal));
    default: CannotConvert(raw_.Type, "String");
  }
}

// Null has no case and throws; Boolean true gives -1.
int64_t Variant::ToInt64() const {
  switch (raw_.Type) {
    case FO_VT_EMPTY: return 0;
    case FO_VT_I1: return raw_.cVal;
    case FO_VT_UI1: return raw_.bVal;
    case FO_VT_I2: return raw_.iVal;
    case FO_VT_UI2: return raw_.uiVal;
    case FO_VT_I4: return raw_.lVal;
    case FO_VT_UI4: return raw_.ulVal;
    case FO_VT_I8: return raw_.llVal;
    case FO_VT_BOOL: return raw_.boolVal != 0 ? -1 : 0;
    case FO_VT_R4: return RoundToInt64(raw_.fltVal, raw_.Type);
    case FO_VT_R8:
    case FO_VT_DATE: return RoundToInt64(raw_.dblVal, raw_.Type);
    case FO_VT_CY: return CurrencyToInt64(raw_.cyVal);
    // Integer syntax is tried first, so "$10" gives 16 and long integers keep full precision.
    // Other text is rounded half to even: "2.5" gives 2, " 3.5 " gives 4.
    case FO_VT_BSTR: {
      const std::string text = ToText();
      int64_t i = 0;
      if (ParseInt64(text, i)) return i;
      double d = 0;
      if (ParseDouble(text, d)) return RoundToInt64(d, raw_.Type);
      CannotConvert(raw_.Type, "Int64");
    }
    default: CannotConvert(raw_.Type, "Int64");
  }
}

int32_t Variant::ToInt32() const {
  // The range is checked after the 64-bit conversion: 3000000000 throws, naming "Integer".
  const int64_t v = ToInt64();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    CannotConvert(raw_.Type, "Integer");
  }
  return static_cast<int32_t>(v);
}

double Variant::ToDouble() const {
  switch (raw_.Type) {
    case FO_VT_R4: return raw_.fltVal;
    case FO_VT_R8:
    case FO_VT_DATE: return raw_.dblVal;
    // Ten-thousandths are scaled: 12500 gives 1.25.
    case FO_VT_CY: return static_cast<double>(raw_.cyVal) / 10000.0;
    case FO_VT_BSTR: {
      double d = 0;
      // Double syntax comes first and integer syntax second, which catches hexadecimal: "0x10"
      // fails as a double and gives 16.0.
      if (ParseDouble(ToText(), d)) return d;
      int64_t i = 0;
      if (ParseInt64(ToText(), i)) return static_cast<double>(i);
      CannotConvert(raw_.Type, "Double");
    }
    // Null throws, while Empty falls to the default and gives 0.0. Integer kinds and Boolean go
    // through ToInt64, so true gives -1.0.
    case FO_VT_NULL: CannotConvert(raw_.Type, "Double");
    default: return static_cast<double>(ToInt64());
  }
}

bool Variant::ToBool() const {
  switch (raw_.Type) {
    case FO_VT_EMPTY: return false;
    case FO_VT_BOOL: return raw_.boolVal != 0;
    case FO_VT_R4:
    case FO_VT_R8:
    case FO_VT_DATE:
    case FO_VT_CY: return ToDouble() != 0;
    case FO_VT_BSTR: {
      const std::string text = ToText();
      const std::string_view t = Trim(text);
      // Trimmed "true" or "false" in any ASCII case comes first, then numbers: "0" and "0.0" give
      // false, " 2 " gives true.
      if (EqualsNoCase(t, "true")) return true;
      if (EqualsNoCase(t, "false")) return false;
      double d = 0;
      int64_t i = 0;
      if (ParseInt64(t, i)) return i != 0;
      if (ParseDouble(t, d)) return d != 0;
      CannotConvert(raw_.Type, "Boolean");
    }
    case FO_VT_NULL: CannotConvert(raw_.Type, "Boolean");
    default: return ToInt64() != 0;
  }
}

bool operator==(const Variant& a, const Variant& b) noexcept {
  // Different types never compare equal, even Integer 1 against Int64 1. A BSTR compares its text;
  // other types compare only their PayloadWidth bytes.
  if (a.raw_.Type != b.raw_.Type) return false;
  if (a.raw_.Type == FO_VT_BSTR) return WideView(a.raw_.bstrVal) == WideView(b.raw_.bstrVal);
  return std::memcmp(a.raw_.raw, b.raw_.raw, PayloadWidth(a.raw_.Type)) == 0;
}

std::string Variant::Describe() const {
  // The form is the type code, a colon and the text; a failed conversion shows "?" in place of the
  // text.
  std::string text = std::to_string(raw_.Type) + ":";
  try {
    text += ToText();
  } catch (const std::exception&) {
    text += "?";
  }
  return text;
}

// --- C values ---------------------------------------------------------------------------------

void ClearRaw(fo_variant* value) noexcept {
  if (value == nullptr) return;
  // A BSTR is freed with fo_wstr_free and a STRING with std::free. The value is then Empty, so
  // clearing twice frees nothing more. A null pointer does nothing.
  if (value->Type == FO_VT_BSTR) fo_wstr_free(value->bstrVal);
  if (value->Type == FO_VT_STRING) std::free(value->strVal);
  *value = Blank(FO_VT_EMPTY);
}

void StoreRaw(fo_variant* target, const Variant& value) {
  // The copy is built first, so a failed allocation leaves target untouched. Target's old content
  // is freed, so it must hold a valid value.
  fo_variant copy = value.CopyRaw();
  ClearRaw(target);
  *target = copy;
}

// Writes the text of Describe to the stream.
void PrintTo(const Variant& value, std::ostream* os) { *os << value.Describe(); }

}  // namespace fo
