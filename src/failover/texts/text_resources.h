// The table of translatable texts that a module writes to its log or returns in its state
// text. Each module owns one; the peer link uses the table of the module that owns it.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace fo {

// A table of text fields that can be translated once, in table order.
class TCustomTextResources {
 public:
  // The component tag that makes the translator hand the whole table to its custom handler.
  static constexpr int kTag = 9997;

  // Translates one text (wide, UTF-16); may throw, in which case that text keeps its value.
  using Translate = std::function<std::u16string(const std::u16string&)>;

  virtual ~TCustomTextResources() = default;

  // Translates every registered text, once per object: a second call changes nothing.
  void TranslateTexts(const Translate& translate);
  bool Translated() const { return translated_; }
  int Tag() const { return kTag; }

 protected:
  TCustomTextResources() = default;
  // Registers the fields of the derived table, in table order.
  void Register(std::initializer_list<std::string*> fields);

 private:
  std::vector<std::string*> fields_;
  bool translated_ = false;
};

// The module's texts. Created once per module, translated at most once, then read without a
// lock by any thread. Copying is not allowed (the registered references point into it).
class TTextResources : public TCustomTextResources {
 public:
  TTextResources();
  TTextResources(const TTextResources&) = delete;
  TTextResources& operator=(const TTextResources&) = delete;

  std::string GeneratingEvent = "Generating event";
  std::string DifferentRoles =
      "Different roles are set in your configurations. Please verify your settings.";
  std::string InvalidRegEx =
      "Invalid regular expression %s [%s]. Please ensure correct syntax for the regular "
      "expression.";
  std::string TimeoutNoData = "Timeout of no data";
  std::string TimeoutConstData = "Timeout of constant data";
  std::string TimeoutBadData = "Timeout of bad data";
  std::string NoSecondary = "There is no a secondary interface";
  std::string SwitchingTo = "Switching to the \"%s\" interface: %s";
  std::string Secondary = "Secondary";
  std::string Primary = "Primary";
  std::string StateChanging = "Changing the interface state to \"%s\"";
  std::string Disabled = "Disabled";
  std::string Enabled = "Enabled";
  std::string ProblemRecovered = "Recovered from a problem";
  std::string Current = "Current";
};

// Positional formatting: each "%s" takes the next argument; "%%" is a percent sign. A "%s"
// without an argument left stays as it is; arguments left over are ignored.
std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args);

}  // namespace fo
