/*
 * Translates a table's registered texts once, changing each one to UTF-16 before the translate
 * callback and back to the narrow form after it, and fills "%s" placeholders in message formats.
 */
#include "failover/texts/text_resources.h"

#include "failover/platform.h"

namespace fo {

namespace {

std::u16string Widen(const std::string& text) {
  // A first call without a buffer sizes the result and a second fills it; a count of 0 or less
  // gives an empty string.
  const long n = fo_mb_to_utf16(text.data(), text.size(), nullptr, 0);
  if (n <= 0) return {};
  std::u16string wide(static_cast<size_t>(n), u'\0');
  fo_mb_to_utf16(text.data(), text.size(), reinterpret_cast<uint16_t*>(wide.data()), wide.size());
  return wide;
}

std::string Narrow(const std::u16string& text) {
  const auto* units = reinterpret_cast<const uint16_t*>(text.data());
  const long n = fo_utf16_to_mb(units, text.size(), nullptr, 0);
  if (n <= 0) return {};
  std::string bytes(static_cast<size_t>(n), '\0');
  fo_utf16_to_mb(units, text.size(), bytes.data(), bytes.size());
  return bytes;
}

}  // namespace

void TCustomTextResources::Register(std::initializer_list<std::string*> fields) {
  fields_.assign(fields.begin(), fields.end());
}

void TCustomTextResources::TranslateTexts(const Translate& translate) {
  if (translated_) return;
  // The flag is set before any text is tried, so a call with an empty translate, or one whose
  // texts all throw, still marks the table as done.
  translated_ = true;
  if (!translate) return;
  for (std::string* field : fields_) {
    try {
      *field = Narrow(translate(Widen(*field)));
    } catch (...) {
      // A text that cannot be translated keeps its value; the others are still translated.
    }
  }
}

TTextResources::TTextResources() {
  Register({&GeneratingEvent, &DifferentRoles, &InvalidRegEx, &TimeoutNoData, &TimeoutConstData,
            &TimeoutBadData, &NoSecondary, &SwitchingTo, &Secondary, &Primary, &StateChanging,
            &Disabled, &Enabled, &ProblemRecovered, &Current});
}

std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    // A lone "%" at the very end is copied as it is. Example: "to %s: %s" with the single argument
    // "Primary" gives "to Primary: %s".
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (format[i + 1] == 's' && next != args.end()) {
        out += *next++;
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

}  // namespace fo
