/*
 * Translates the text properties of a component tree through a dictionary loaded from a language
 * file, and gathers texts for a side file. TranslateComponent holds mu_ and loads the dictionary
 * when the language pair changed. It then lets TranslateProperties and Walk visit the root and its
 * owned components. Each text goes through TranslateTextIn, which builds TextForms, looks them up
 * in exact_ and then lower_, and hands the outcome to Collect. A timer started after each pass
 * releases the dictionary later, and the destructor writes what was collected. Custom translators
 * in a process-wide list handle components by class or predicate, starting with message tables.
 */
#include "ui/translator/wtransl.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "failover/texts/text_resources.h"
#include "support/settings/code_page.h"
#include "support/timing/timer_ex.h"
#include "ui/model/controls.h"

namespace fo {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  // Different lengths are never equal; letters compare byte by byte without regard to case.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// ---- the forms of one text -------------------------------------------------------------------

struct TextForms {
  // Everything up to and including space is trimmed at both ends, so "  &Open\r\n" gives "&Open".
  std::u16string key;       // trimmed of blanks and control characters
  std::u16string escaped;   // characters below 32 as "%" and two hexadecimal digits
  std::u16string stripped;  // escaped without its accelerator mark
  bool accelerator = false;
  bool any_escaped = false;
};

TextForms MakeForms(const std::u16string& text) {
  TextForms f;
  size_t begin = 0, end = text.size();
  while (begin < end && text[begin] <= u' ') ++begin;
  while (end > begin && text[end - 1] <= u' ') --end;
  f.key = text.substr(begin, end - begin);
  static const char16_t kHex[] = u"0123456789ABCDEF";
  for (const char16_t c : f.key) {
    if (c < 32) {
      // c is below 32, so the high digit is 0 or 1: a line feed (10) becomes "%0A" and a tab
      // becomes "%09".
      f.escaped += {u'%', kHex[c >> 4], kHex[c & 15]};
      f.any_escaped = true;
    } else {
      f.escaped += c;
    }
  }
  // The first single "&" is the accelerator mark; "&&" is a literal "&", and once any "&"
  // has been met, later single ones are kept too.
  bool amp_seen = false;
  const std::u16string& e = f.escaped;
  // Example: "&Save && Exit" gives "Save && Exit" with an accelerator. "A && &B" keeps "A && &B"
  // and no accelerator, because the "&&" already set amp_seen.
  for (size_t i = 0; i < e.size(); ++i) {
    if (e[i] != u'&') {
      f.stripped += e[i];
    } else if (i + 1 < e.size() && e[i + 1] == u'&') {
      f.stripped += u"&&";
      ++i;
      amp_seen = true;
    } else if (!amp_seen) {
      f.accelerator = true;
      amp_seen = true;
    } else {
      f.stripped += u'&';
    }
  }
  return f;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

std::u16string Unescape(const std::u16string& value) {
  std::u16string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // Both digits must exist and be hexadecimal: "%0A" becomes a line feed, while "%G1" and a "%"
    // near the end stay as written.
    if (value[i] == u'%' && i + 2 < value.size() && HexDigit(value[i + 1]) >= 0 &&
        HexDigit(value[i + 2]) >= 0) {
      out += static_cast<char16_t>(HexDigit(value[i + 1]) * 16 + HexDigit(value[i + 2]));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

// Removes every single "&"; "&&" stays.
std::u16string RemoveAccelerators(const std::u16string& value) {
  std::u16string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // Example: "&File &&Edit" gives "File &&Edit".
    if (value[i] != u'&') {
      out += value[i];
    } else if (i + 1 < value.size() && value[i + 1] == u'&') {
      out += u"&&";
      ++i;
    }
  }
  return out;
}

// A text worth collecting holds a character other than 0-64, 91-96 and 123-127.
bool HasLetter(const std::u16string& text) {
  return std::any_of(text.begin(), text.end(), [](char16_t c) {
    // Controls, space, digits and most ASCII punctuation don't count, so "12:34" is not collected,
    // while "Ok" and any text with a character above 127 is.
    return !(c <= 64 || (c >= 91 && c <= 96) || (c >= 123 && c <= 127));
  });
}

std::string ComponentPath(const TComponent& component) {
  std::vector<const TComponent*> chain;
  // The chain runs from the component up through its owners; it is walked backwards so the root
  // comes first, e.g. "[TForm]Main -> [TButton]Ok".
  for (const TComponent* c = &component; c != nullptr; c = c->Owner()) chain.push_back(c);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path += " -> ";
    path += "[" + std::string((*it)->ClassName()) + "]" + (*it)->Name();
  }
  return path;
}

// The bit of a property name in a tag's set of excluded properties (0: not excludable).
int ExclusionBit(std::string_view name) {
  static const std::pair<const char*, int> kBits[] = {{"hint", 1},    {"caption", 2},
                                                      {"items", 4},   {"strings", 8},
                                                      {"text", 16},   {"pages", 32}};
  for (const auto& [bit_name, bit] : kBits) {
    if (SameName(name, bit_name)) return bit;
  }
  return 0;
}

int ExcludedBits(const TComponent* component) {
  if (component == nullptr) return 0;
  const std::int32_t tag = component->Tag();
  // Tags from kTagExcludeBase to kTagExcludeLast carry a bit set, the tag minus the base: base + 6
  // excludes "caption" (2) and "items" (4).
  return tag >= kTagExcludeBase && tag <= kTagExcludeLast ? tag - kTagExcludeBase : 0;
}

// Edit boxes and drop-down lists hold user data in "Text".
bool KeepsText(const TComponent* component) {
  if (dynamic_cast<const TEdit*>(component) != nullptr ||
      dynamic_cast<const TMemo*>(component) != nullptr ||
      dynamic_cast<const TSpinEdit*>(component) != nullptr) {
    return true;
  }
  // A combo box that is not a drop-down list has its Text translated like any other string.
  const auto* combo = dynamic_cast<const TComboBox*>(component);
  return combo != nullptr && combo->IsDropDownList();
}

bool IsTrue(PropertyObject& object, std::string_view name) {
  // Only an enumeration property whose value is 1 counts as true; a missing property or one of
  // another kind is false.
  const std::optional<Property> p = object.FindProperty(name);
  if (!p || p->kind != PropertyKind::kEnumeration) return false;
  return std::get<std::int64_t>(p->get()) == 1;
}

// ---- custom translators ----------------------------------------------------------------------

struct CustomEntry {
  std::string name;
  CustomTranslate translate;
  // When empty, the entry matches components whose class name equals name, letter case ignored.
  std::function<bool(const TComponent&)> matches;
};

struct CustomList {
  std::mutex mu;
  std::vector<CustomEntry> entries;
};

void TranslateTextResources(TWtransl& translator, TComponent& component) {
  // The static_cast relies on the predicate registered with this function, which only accepts
  // TTextResourcesComponent.
  auto& texts = static_cast<TTextResourcesComponent&>(component).Texts();
  texts.TranslateTexts(
      [&translator](const std::u16string& text) { return translator.TranslateText(text); });
}

// The list lives as long as the process (never destroyed, so late users stay safe); it
// starts with the message-table translator under "*".
CustomList& Customs() {
  // Built once by static initialisation and deliberately never freed.
  static CustomList* list = [] {
    auto* l = new CustomList;
    // The "*" entry matches by type through its predicate, not by class name.
    l->entries.push_back({"*", TranslateTextResources, [](const TComponent& c) {
                            return dynamic_cast<const TTextResourcesComponent*>(&c) != nullptr;
                          }});
    return l;
  }();
  return *list;
}

CustomTranslate FindCustom(const TComponent& component) {
  CustomList& list = Customs();
  // The first matching entry in list order wins; it is returned as a copy, so it runs after the
  // lock is released.
  std::lock_guard lock(list.mu);
  for (const CustomEntry& e : list.entries) {
    const bool match = e.matches ? e.matches(component) : SameName(e.name, component.ClassName());
    if (match) return e.translate;
  }
  return {};
}

}  // namespace

// ---- TWtransl --------------------------------------------------------------------------------

struct TWtransl::Pass {
  // Components already adjusted in this pass, so a component reached twice gets its font enlarged
  // only once.
  std::set<const TComponent*> adjusted;
  // Set by AdjustForm when a far-east charset enlarged the form's font; AdjustLook then enlarges
  // the fonts of controls that do not follow ParentFont.
  bool form_enlarged = false;
};

TWtransl::TWtransl(TComponent* owner) : TComponent(owner) {
  Publish("LanguageFile", StringProperty([this] { return LanguageFile(); },
                                         [this](const std::string& v) { SetLanguageFile(v); }));
  Publish("ComponentProperties",
          StringListProperty([this] { return ComponentProperties(); },
                             [this](const StringList& v) { SetComponentProperties(v); }));
}

TWtransl::~TWtransl() {
  // The timer goes first so its callback cannot run ReleaseDictionary while the object is being
  // destroyed.
  release_timer_.reset();
  WriteSideFile();
}

std::string TWtransl::LanguageFile() const {
  // Each accessor locks mu_ and answers a copy, so callers never hold references into the guarded
  // state.
  std::lock_guard lock(mu_);
  return language_file_;
}
void TWtransl::SetLanguageFile(std::string path) {
  std::lock_guard lock(mu_);
  language_file_ = std::move(path);
}
StringList TWtransl::ComponentProperties() const {
  std::lock_guard lock(mu_);
  return component_properties_;
}
void TWtransl::SetComponentProperties(StringList names) {
  std::lock_guard lock(mu_);
  component_properties_ = std::move(names);
}
void TWtransl::AddComponentProperty(std::string name) {
  std::lock_guard lock(mu_);
  component_properties_.push_back(std::move(name));
}
std::string TWtransl::SourceLanguage() const {
  std::lock_guard lock(mu_);
  return source_language_;
}
void TWtransl::SetSourceLanguage(std::string code) {
  std::lock_guard lock(mu_);
  source_language_ = std::move(code);
}
std::string TWtransl::TargetLanguage() const {
  std::lock_guard lock(mu_);
  return target_language_;
}
int TWtransl::EntryCount() const {
  std::lock_guard lock(mu_);
  return entry_count_;
}
std::string TWtransl::LoadedKey() const {
  std::lock_guard lock(mu_);
  return loaded_key_;
}
bool TWtransl::DictionaryLoaded() const {
  std::lock_guard lock(mu_);
  return loaded_;
}
LanguageSettings TWtransl::Settings() const {
  std::lock_guard lock(mu_);
  return settings_;
}
int TWtransl::SaveMode() const {
  std::lock_guard lock(mu_);
  return save_mode_;
}
int TWtransl::FileMode() const {
  std::lock_guard lock(mu_);
  return file_mode_;
}
StringList TWtransl::Collected() const {
  std::lock_guard lock(mu_);
  return collected_;
}

std::string TWtransl::GetDefaultLanguage() const {
  // Only the copy of the path is taken under mu_; the file is read without the lock.
  const std::string path = LanguageFile();
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return {};
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  try {
    // A failure of the INI reader answers "" instead of escaping.
    return DefaultLanguageOf(text.str());
  } catch (...) {
    return {};
  }
}

bool TWtransl::TranslateComponent(std::optional<std::string> target, TComponent& component,
                                  std::optional<std::string> source) {
  // The default language is found before mu_ is taken, because GetDefaultLanguage takes mu_ itself
  // through LanguageFile.
  const std::string to = target ? *target : GetDefaultLanguage();
  std::lock_guard lock(mu_);
  const std::string from = source ? *source : source_language_;
  target_language_ = to;
  pass_source_ = from;
  // The key joins both codes, "EN" and "DE" give "ENDE". loaded_ is set even when the file is
  // missing, so the file is not read again until the pair changes or the dictionary is released.
  if (!loaded_ || loaded_key_ != from + to) {
    LoadDictionary(from, to);
    loaded_ = true;
    loaded_key_ = from + to;
  }
  // Stopped so the timer cannot release the dictionary in the middle of a pass.
  SwitchReleaseTimer(false);
  // Nothing is done when there is nothing to translate or collect; a missing file leaves
  // entry_count_ at -1.
  if (save_mode_ == kSaveNone && entry_count_ <= 0) return false;
  Pass pass;
  // A root tagged kTagKeepOwnProperties keeps its own properties, but its owned components are
  // still walked.
  if (component.Tag() != kTagKeepOwnProperties) TranslateProperties(pass, component);
  Walk(pass, component);
  // Restarted so the dictionary is released kReleaseInterval after the last pass.
  SwitchReleaseTimer(true);
  return true;
}

void TWtransl::LoadDictionary(const std::string& source, const std::string& target) {
  // A dictionary of an earlier language pair never serves this one, also when the file is
  // gone now.
  exact_.clear();
  lower_.clear();
  entry_count_ = 0;
  std::error_code ec;
  std::ifstream in;
  if (!language_file_.empty() && std::filesystem::is_regular_file(language_file_, ec)) {
    in.open(language_file_, std::ios::binary);
  }
  std::ostringstream text;
  if (in) text << in.rdbuf();
  // A missing or unreadable file gives -1 and keeps the settings and modes of the previous load.
  if (!in.is_open() || in.bad()) {
    entry_count_ = -1;
    return;
  }
  settings_ = LanguageSettings{};
  const LanguageFileContent content = ParseLanguageFile(text.str(), source, target);
  settings_ = content.settings;
  // A mode changes only when this file sets it; otherwise the value from an earlier file stays.
  if (content.save_mode) save_mode_ = *content.save_mode;
  if (content.file_mode) file_mode_ = *content.file_mode;
  for (const LanguageEntry& entry : content.entries) {
    // Only "utf-8" decodes as UTF-8; any other encoding value converts through
    // settings_.code_page.
    const std::u16string value = settings_.encoding == kEncodingUtf8
                                     ? Utf8ToWide(entry.translation)
                                     : CodePageToWide(entry.translation, settings_.code_page);
    // A later entry with the same source replaces the earlier one. lower_ holds only sources whose
    // lower-case form differs, so an all-lower-case source is found through exact_.
    exact_[entry.source] = {value, entry.source};
    const std::string lower = LowerCaseText(entry.source);
    if (lower != entry.source) lower_[lower] = {value, entry.source};
    ++entry_count_;
    // In kSaveUnused mode every entry starts as collected, and Collect removes each one that a
    // lookup hits, so only unused entries remain.
    if (save_mode_ == kSaveUnused && collected_set_.insert(entry.source).second) {
      collected_.push_back(entry.source);
    }
  }
}

void TWtransl::ReleaseDictionary() {
  std::lock_guard lock(mu_);
  // The collected texts are kept, so the side file still gets them after a release.
  exact_.clear();
  lower_.clear();
  loaded_ = false;
  loaded_key_.clear();
  entry_count_ = 0;
}

void TWtransl::SwitchReleaseTimer(bool on) {
  try {
    // Created on the first request to switch on; a request to switch off before that does nothing.
    if (!release_timer_) {
      if (!on) return;
      release_timer_ = std::make_unique<TqorTimerEx>();
      release_timer_->SetEnabled(false);
      release_timer_->SetInterval(kReleaseInterval);
      release_timer_->SetOnTimer([this](TqorTimerEx& timer) {
        ReleaseDictionary();
        // Disabled after firing, so one release follows each pass.
        timer.SetEnabled(false);
      });
    }
    release_timer_->SetEnabled(on);
  } catch (...) {
    // Without a timer the dictionary stays loaded; translation still works.
  }
}

// ---- texts -----------------------------------------------------------------------------------

std::u16string TWtransl::TranslateText(const std::u16string& text) {
  // Without a component, kSaveUntranslatedWithPath collects the bare text.
  return TranslateTextIn(text, nullptr, {});
}

std::string TWtransl::TranslateString(const std::string& text) {
  const std::u16string wide = SystemToWide(text);
  const std::u16string translated = TranslateText(wide);
  // The original bytes come back when nothing changed, so an untranslated text never makes a round
  // trip through UTF-16.
  return translated == wide ? text : WideToSystem(translated);
}

std::u16string TWtransl::TranslateTextIn(const std::u16string& text, const TComponent* component,
                                         std::string_view property) {
  std::lock_guard lock(mu_);
  const TextForms f = MakeForms(text);
  // A blank text comes back unchanged and is not collected.
  if (f.key.empty()) return text;
  bool accelerator = f.accelerator;
  // Lookup sets accelerator when only the form without its accelerator matched.
  const Translation* hit = Lookup(f.key, f.escaped, f.stripped, accelerator);
  if (save_mode_ != kSaveNone) Collect(f.escaped, hit, component, property);
  if (hit == nullptr) return text;
  std::u16string value = hit->value;
  // Translations are stored escaped; "%0A" turns back into a line feed only when the source text
  // held control characters.
  if (f.any_escaped) value = Unescape(value);
  // Example: "Open" finding "&Ouvrir" gives "Ouvrir"; "&Open" matching the entry "Open" through
  // its stripped form keeps "&Ouvrir".
  if (!accelerator) value = RemoveAccelerators(value);
  return value;
}

const TWtransl::Translation* TWtransl::Lookup(const std::u16string& key,
                                              const std::u16string& escaped,
                                              const std::u16string& stripped,
                                              bool& accelerator) {
  if (exact_.empty() && lower_.empty()) return nullptr;
  const std::string key_bytes = WideToSystem(key);
  // The order of tries is the trimmed key, the escaped form, the stripped form and then the
  // lower-case key, so an exact match always wins over a looser one.
  for (const std::string& k : {key_bytes, WideToSystem(escaped)}) {
    if (auto it = exact_.find(k); it != exact_.end()) return &it->second;
  }
  if (auto it = exact_.find(WideToSystem(stripped)); it != exact_.end()) {
    accelerator = true;
    return &it->second;
  }
  // The lower-case fallback uses the unescaped key and leaves accelerator as it was.
  if (auto it = lower_.find(LowerCaseText(key_bytes)); it != lower_.end()) return &it->second;
  return nullptr;
}

void TWtransl::Collect(const std::u16string& escaped, const Translation* hit,
                       const TComponent* component, std::string_view property) {
  if (escaped.empty() || !HasLetter(escaped)) return;
  std::string text;
  switch (save_mode_) {
    case kSaveUntranslated:
      if (hit != nullptr) return;
      text = WideToSystem(escaped);
      break;
    case kSaveUntranslatedWithPath:
      if (hit != nullptr) return;
      text = component == nullptr ? WideToSystem(escaped)
                                  : ComponentPath(*component) + "." + std::string(property) +
                                        "=" + WideToSystem(escaped);
      break;
    case kSaveUnused:
      // In kSaveUnused mode a hit removes its source from the texts gathered by LoadDictionary,
      // and nothing new is added.
      if (hit != nullptr && collected_set_.erase(hit->source) > 0) {
        std::erase(collected_, hit->source);
      }
      return;
    default:
      return;
  }
  // The set removes duplicates, and collected_ keeps the order in which texts were first seen.
  if (collected_set_.insert(text).second) collected_.push_back(text);
}

// ---- components ------------------------------------------------------------------------------

void TWtransl::TranslateProperties(Pass& pass, TComponent& component) {
  AdjustLook(pass, component);
  auto* combo = dynamic_cast<TComboBox*>(&component);
  // The selection is saved because rewriting Items can reset ItemIndex.
  const std::int32_t index = combo != nullptr ? combo->ItemIndex() : -1;
  TranslateObjectProperties(component, &component, ExcludedBits(&component));
  if (combo != nullptr) combo->SetItemIndex(index);
  // A custom translator runs after the property translation and may overwrite what it did.
  if (CustomTranslate custom = FindCustom(component)) {
    try {
      custom(*this, component);
    } catch (...) {
      // The component keeps what could not be translated.
    }
  }
}

void TWtransl::TranslateObjectProperties(PropertyObject& object, TComponent* component,
                                         int excluded) {
  for (const std::string& name : component_properties_) {
    // Names missing from the exclusion table have bit 0 and are never excluded.
    if ((ExclusionBit(name) & excluded) != 0) continue;
    try {
      TranslateValue(object, component, name, excluded);
    } catch (...) {
      // One property that fails leaves the others to be translated.
    }
  }
}

void TWtransl::TranslateValue(PropertyObject& object, TComponent* component,
                              const std::string& name, int excluded) {
  const std::optional<Property> p = object.FindProperty(name);
  if (!p) return;
  const auto translate = [&](const std::string& text) {
    return WideToSystem(TranslateTextIn(SystemToWide(text), component, name));
  };
  switch (p->kind) {
    case PropertyKind::kString: {
      if (SameName(name, "text") && KeepsText(component)) return;
      const auto text = std::get<std::string>(p->get());
      const std::string translated = translate(text);
      // A property is written only when its text changed and it can be written; read-only texts
      // are translated but kept.
      if (translated != text && p->writable()) p->set(translated);
      return;
    }
    case PropertyKind::kVariant: {
      const auto value = std::get<VariantValue>(p->get());
      const auto* text = std::get_if<std::string>(&value);
      if (text == nullptr) return;
      const std::string translated = translate(*text);
      // Variants holding anything but a string are left alone.
      if (translated != *text && p->writable()) p->set(VariantValue{translated});
      return;
    }
    case PropertyKind::kStringList: {
      StringList lines = std::get<StringList>(p->get());
      bool changed = false;
      for (std::string& line : lines) {
        std::string translated = translate(line);
        if (translated != line) line = std::move(translated), changed = true;
      }
      if (changed && p->writable()) p->set(lines);
      return;
    }
    case PropertyKind::kObject: {
      // Only collections are entered; each item gets the same property list and exclusions, and
      // the owning component for the collected path.
      auto* collection = dynamic_cast<TCollection*>(std::get<PropertyObject*>(p->get()));
      if (collection == nullptr) return;
      for (size_t i = 0; i < collection->Count(); ++i) {
        TranslateObjectProperties(collection->Item(i), component, excluded);
      }
      return;
    }
    default:
      return;
  }
}

void TWtransl::AdjustLook(Pass& pass, TComponent& component) {
  // A component already in the set is skipped, so a second visit in the same pass changes nothing.
  if (!pass.adjusted.insert(&component).second) return;
  if (settings_.bidi_mode != 0) {
    if (auto p = component.FindProperty("BiDiMode"); p && p->writable()) {
      try {
        p->set(std::int64_t{settings_.bidi_mode});
      } catch (...) {
      }
    }
  }
  for (const char* font_name : {"Font", "FocusFont"}) {
    const std::optional<Property> p = component.FindProperty(font_name);
    if (!p || p->kind != PropertyKind::kObject) continue;
    PropertyObject* font = std::get<PropertyObject*>(p->get());
    if (font == nullptr) continue;
    try {
      auto charset = font->FindProperty("Charset");
      // Fonts with the symbol charset keep it, since a text charset would change their glyphs.
      if (!charset || std::get<std::int64_t>(charset->get()) == kSymbolCharset) continue;
      charset->set(std::int64_t{settings_.charset});
      // Only when the form was enlarged earlier in this pass and the control does not take its
      // parent's font, so the size rises by 2 at most once per control.
      if (IsFarEastCharset(settings_.charset) && pass.form_enlarged &&
          !IsTrue(component, "ParentFont")) {
        auto size = font->FindProperty("Size");
        if (size) size->set(std::get<std::int64_t>(size->get()) + 2);
      }
    } catch (...) {
      // A font that cannot be adjusted keeps its look.
    }
  }
}

void TWtransl::AdjustForm(Pass& pass, TComponent& form) {
  auto* f = dynamic_cast<TForm*>(&form);
  if (f == nullptr) return;
  f->Font().SetCharset(settings_.charset);
  f->SetBiDiMode(static_cast<TBiDiMode>(settings_.bidi_mode));
  if (IsFarEastCharset(settings_.charset)) {
    f->Font().SetSize(f->Font().Size + 2);
    // The tag makes a later pass skip the form's own properties, both as the root and as an owned
    // component.
    f->SetTag(kTagKeepOwnProperties);
    pass.form_enlarged = true;
  }
}

void TWtransl::Walk(Pass& pass, TComponent& component) {
  AdjustForm(pass, component);
  // The owned list is copied before the loop starts.
  const std::vector<TComponent*> owned = component.Components();
  for (TComponent* c : owned) {
    const std::int32_t tag = c->Tag();
    // These components are left out completely, their children and items too.
    if (tag == kTagNoTranslation || c->HelpContext() == -1 || c->HelpContext() == 9999 ||
        c->Name().starts_with("__")) {
      continue;
    }
    if (tag != kTagKeepOwnProperties && tag != kTagCustomOnly) TranslateProperties(pass, *c);
    // A name that starts with "_" gets its own properties translated, but its owned components are
    // not walked.
    if (c->Name().starts_with("_")) continue;
    Walk(pass, *c);
    // Combo items are done after the children, with the selection kept.
    if (tag != kTagCustomOnly) TranslateItems(*c);
  }
}

void TWtransl::TranslateItems(TComponent& component) {
  auto* combo = dynamic_cast<TComboBox*>(&component);
  // Combos whose tag excludes "items" keep their items.
  if (combo == nullptr || (ExcludedBits(combo) & ExclusionBit("items")) != 0) return;
  const std::int32_t index = combo->ItemIndex();
  StringList items = combo->Items();
  bool changed = false;
  for (std::string& item : items) {
    try {
      std::string translated =
          WideToSystem(TranslateTextIn(SystemToWide(item), combo, "Items"));
      if (translated != item) item = std::move(translated), changed = true;
    } catch (...) {
    }
  }
  if (changed) combo->SetItems(items);
  // The saved index is set back even when no item changed.
  combo->SetItemIndex(index);
}

// ---- side file -------------------------------------------------------------------------------

void TWtransl::WriteSideFile() noexcept {
  try {
    std::lock_guard lock(mu_);
    // kSaveAll passes this test but gathers nothing, so collected_ stays empty and no file is
    // written.
    if (save_mode_ < kSaveUntranslated || save_mode_ > kSaveUntranslatedWithPath ||
        collected_.empty() || language_file_.empty()) {
      return;
    }
    const std::string ext = save_mode_ == kSaveUnused ? ".unused" : ".new";
    std::string name = language_file_ + ext;
    namespace fs = std::filesystem;
    std::error_code ec;
    // kFileNew takes the first free name: "x.lng.new", then "x.lng.1.new", "x.lng.2.new" and so
    // on.
    for (int n = 1; file_mode_ == kFileNew && fs::exists(name, ec); ++n) {
      name = language_file_ + "." + std::to_string(n) + ext;
    }
    const bool existed = fs::exists(name, ec);
    // kFileAppend adds to the end; kFileNew and kFileRewrite truncate.
    std::ofstream out(name, std::ios::binary | (file_mode_ == kFileAppend ? std::ios::app
                                                                          : std::ios::trunc));
    if (!out) return;
    const std::string source = pass_source_.empty() ? source_language_ : pass_source_;
    // The "[Languages]" header is written only into a file that did not exist, so appending does
    // not repeat it.
    if (!existed) {
      out << "[Languages]\r\n$" << source << " = #1\r\n$" << target_language_
          << " = #2 (Default)\r\nDefault = " << target_language_ << "\r\n\r\n";
    }
    StringList texts = collected_;
    // A sorted copy is written; collected_ keeps its order.
    std::sort(texts.begin(), texts.end());
    for (const std::string& text : texts) {
      if (text.empty()) continue;
      // Each text becomes a block whose translation line is left empty for filling in.
      out << source << ":>" << text << "\r\n" << target_language_ << ":>\r\n\r\n";
    }
    out << "\r\n";
  } catch (...) {
    // A side file that cannot be written is left out.
  }
}

// ---- custom translator list and the message-table component ----------------------------------

void RegisterCustomTranslator(std::string name, CustomTranslate translate,
                              std::function<bool(const TComponent&)> matches) {
  CustomList& list = Customs();
  std::lock_guard lock(list.mu);
  // A name already present is replaced in place, keeping its position in the search order.
  for (CustomEntry& e : list.entries) {
    if (SameName(e.name, name)) {
      e.translate = std::move(translate);
      e.matches = std::move(matches);
      return;
    }
  }
  list.entries.push_back({std::move(name), std::move(translate), std::move(matches)});
}

void UnregisterCustomTranslator(std::string_view name) {
  CustomList& list = Customs();
  std::lock_guard lock(list.mu);
  std::erase_if(list.entries, [name](const CustomEntry& e) { return SameName(e.name, name); });
}

TTextResourcesComponent::TTextResourcesComponent(TComponent* owner, TCustomTextResources& texts,
                                                 std::string name)
    : TComponent(owner, std::move(name)), texts_(texts) {
  // With this tag Walk translates neither its properties nor its items, so the message-table
  // translator runs only when this component is itself passed to TranslateComponent.
  SetTag(kTagCustomOnly);
}

}  // namespace fo
