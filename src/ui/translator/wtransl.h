// TWtransl: translates the user-visible texts of components (a module's texts, its message
// table, its dialogs) from a source language into a target language with a plain-text
// language file (language_file.h). A text without a translation keeps its wording.
//
// The dictionary is loaded on the first translation pass (or a pass for another language
// pair) and freed 20000 ms after the last pass by a release timer owned by the thread of the
// first pass (it ticks while that thread processes its platform messages). When the file
// asks for it, the translator collects texts for a side file, written when it is destroyed.
#ifndef FO_UI_TRANSLATOR_WTRANSL_H
#define FO_UI_TRANSLATOR_WTRANSL_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/model/component.h"
#include "ui/translator/language_file.h"

namespace fo {

class TqorTimerEx;
class TCustomTextResources;

// Component tags the translator reads.
inline constexpr std::int32_t kTagNoTranslation = 9999;   // the component and what it owns
inline constexpr std::int32_t kTagKeepOwnProperties = 9998;
inline constexpr std::int32_t kTagCustomOnly = 9997;      // handed to its custom translator
inline constexpr std::int32_t kTagExcludeBase = 10000;    // 10000..10047: excluded properties
inline constexpr std::int32_t kTagExcludeLast = 10047;

class TWtransl : public TComponent {
 public:
  // How long after the last pass the dictionary is freed.
  static constexpr std::uint32_t kReleaseInterval = 20000;

  // A translator without owner normally (one per plug-in module). Published properties:
  // LanguageFile, ComponentProperties.
  explicit TWtransl(TComponent* owner = nullptr);
  // Stops the release timer and writes the side file when the save mode asks for one and
  // texts were collected (errors swallowed). Must not run while another thread translates.
  ~TWtransl() override;
  std::string_view ClassName() const override { return "TWtransl"; }

  // ---- settings (any thread; they take the translator's lock) ----------------------------
  std::string LanguageFile() const;
  void SetLanguageFile(std::string path);
  // Names of the properties translated on every component (letter case ignored); default
  // "CAPTION", "HINT", "TEXT", "TITLE", "CAPTIONS".
  StringList ComponentProperties() const;
  void SetComponentProperties(StringList names);
  void AddComponentProperty(std::string name);
  std::string SourceLanguage() const;
  void SetSourceLanguage(std::string code);
  std::string TargetLanguage() const;

  // ---- state of the loaded dictionary (any thread) ---------------------------------------
  // Entries loaded; -1 when the file could not be read; 0 when none is loaded.
  int EntryCount() const;
  // Source code + target code of the loaded dictionary, "" when none is loaded.
  std::string LoadedKey() const;
  bool DictionaryLoaded() const;
  LanguageSettings Settings() const;
  int SaveMode() const;
  int FileMode() const;
  StringList Collected() const;

  // The default language the language file names ("Default" in "[Languages]"), "" when
  // the file does not exist or names none. Any thread.
  std::string GetDefaultLanguage() const;

  // Translates component and everything it owns from source (nullopt: SourceLanguage) into
  // target (nullopt: GetDefaultLanguage()). Loads the dictionary when none is loaded for
  // that pair. Answers whether a pass ran (it runs when the dictionary has entries or a
  // save mode is set). Errors on single properties are swallowed. Any thread; passes are
  // serialised. The first pass creates the release timer in the calling thread, which must
  // process its platform messages for the release to happen.
  bool TranslateComponent(std::optional<std::string> target, TComponent& component,
                          std::optional<std::string> source = std::nullopt);

  // The translation of one text, or the text itself; uses the loaded dictionary and never
  // loads it. Any thread.
  std::u16string TranslateText(const std::u16string& text);
  // The same for a text of the system code page.
  std::string TranslateString(const std::string& text);

  // Frees the dictionary now, as the release timer does (LoadedKey "", EntryCount 0).
  void ReleaseDictionary();

 private:
  struct Translation {
    std::u16string value;
    std::string source;  // the entry's source text as stored
  };
  struct Pass;

  void LoadDictionary(const std::string& source, const std::string& target);
  std::u16string TranslateTextIn(const std::u16string& text, const TComponent* component,
                                 std::string_view property);
  const Translation* Lookup(const std::u16string& key, const std::u16string& escaped,
                            const std::u16string& stripped, bool& accelerator);
  void Collect(const std::u16string& escaped, const Translation* hit,
               const TComponent* component, std::string_view property);
  void TranslateProperties(Pass& pass, TComponent& component);
  void TranslateObjectProperties(PropertyObject& object, TComponent* component, int excluded);
  void TranslateValue(PropertyObject& object, TComponent* component, const std::string& name,
                      int excluded);
  void AdjustLook(Pass& pass, TComponent& component);
  void AdjustForm(Pass& pass, TComponent& form);
  void Walk(Pass& pass, TComponent& component);
  void TranslateItems(TComponent& component);
  void SwitchReleaseTimer(bool on);
  void WriteSideFile() noexcept;

  mutable std::recursive_mutex mu_;
  std::string language_file_ = "app.lng";
  StringList component_properties_{"CAPTION", "HINT", "TEXT", "TITLE", "CAPTIONS"};
  std::string source_language_;
  std::string target_language_;
  std::string pass_source_;

  bool loaded_ = false;
  std::unordered_map<std::string, Translation> exact_;
  std::unordered_map<std::string, Translation> lower_;
  std::string loaded_key_;
  int entry_count_ = 0;
  LanguageSettings settings_;
  int save_mode_ = kSaveNone;
  int file_mode_ = kFileNew;
  StringList collected_;
  std::set<std::string> collected_set_;

  std::unique_ptr<TqorTimerEx> release_timer_;
};

// ---- custom translators (process-wide list, guarded by its own lock) -------------------------

// Translates a whole component in its own way (called in place of nothing: after the
// component's listed properties were translated, for a component that a pass translates
// directly).
using CustomTranslate = std::function<void(TWtransl& translator, TComponent& component)>;

// Registers (or replaces) a custom translator under name. It applies to components whose
// class name equals name (letter case ignored), or, when matches is given, to those matches
// accepts. The name "*" is taken by the message-table translator. Any thread.
void RegisterCustomTranslator(std::string name, CustomTranslate translate,
                              std::function<bool(const TComponent&)> matches = {});
// Removes the translator of that name; unknown names are ignored. Any thread.
void UnregisterCustomTranslator(std::string_view name);

// A message table as a component (tag 9997): the translator hands it to the "*" custom
// translator, which translates each registered text once per table.
class TTextResourcesComponent : public TComponent {
 public:
  // texts is not owned and must outlive the component.
  TTextResourcesComponent(TComponent* owner, TCustomTextResources& texts,
                          std::string name = "Texts");
  std::string_view ClassName() const override { return "TCustomTextResources"; }
  TCustomTextResources& Texts() { return texts_; }

 private:
  TCustomTextResources& texts_;
};

}  // namespace fo

#endif  // FO_UI_TRANSLATOR_WTRANSL_H
