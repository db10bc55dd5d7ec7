/*
 * Copies bound properties between a property tree and a settings store. The free Load/Save
 * functions fill one TWreg from a SettingsLocation under the module's busy flag. Run picks the
 * custom store, an INI file or the registry, and RunIni or RunRegistry walk the rows: each row is
 * parsed by ParseBindingRow, resolved by ResolvePropertyPath and converted to or from its stored
 * form. Each row runs inside its own catch, so one bad row never stops the others.
 */
#include "support/settings/wreg.h"

#include <filesystem>
#include <utility>

#include "support/settings/big_ini_file.h"
#include "support/settings/binding_row.h"
#include "support/settings/ini_file_lock.h"
#include "support/settings/value_forms.h"

namespace fo {
namespace {

// Always yields at least one part: "" gives one empty part and "a..b" gives "a", "", "b", so
// callers may take back() without a check.
std::vector<std::string_view> SplitDots(std::string_view path) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t dot = path.find('.');
    parts.push_back(path.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    path.remove_prefix(dot + 1);
  }
}

// Example: {"Panel", "Caption"} gives "Panel_Caption"; a separator is added only once name is
// non-empty.
std::string JoinUnderscore(const std::vector<std::string_view>& parts) {
  std::string name;
  for (const std::string_view part : parts) {
    if (!name.empty()) name += '_';
    name += part;
  }
  return name;
}

// Example: base "\\Software\\App" and sub-path "Grid" give "\\Software\\App\\Grid"; an empty
// sub-path keeps base, and an empty base gives the sub-path alone.
std::string RegistryKeyOf(const std::string& base, const BindingRow& row) {
  if (row.sub_path.empty()) return base;
  return base.empty() ? row.sub_path : base + "\\" + row.sub_path;
}

// Sets the module's busy flag for the lifetime of the object.
class BusyScope {
 public:
  explicit BusyScope(std::atomic<bool>* flag) : flag_(flag) {
    if (flag_ != nullptr) flag_->store(true);
  }
  ~BusyScope() {
    if (flag_ != nullptr) flag_->store(false);
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  std::atomic<bool>* flag_;
};

bool RunBound(const SettingsLocation& location, const StringList* rows, PropertyObject& root,
              std::string_view ini_file, bool save, bool short_set) {
  // A null row list returns false before the busy flag is touched.
  if (rows == nullptr) return false;
  BusyScope busy(location.storage_busy);
  TWreg reg;
  reg.RegistryRoot = location.registry_root;
  reg.SecondRegistryRoot = location.second_registry_root;
  reg.RegistryPath = location.registry_path;
  reg.INIFileSectionPrefix = location.ini_section_prefix;
  reg.INIFile = ini_file.empty() ? location.ini_file : std::string(ini_file);
  reg.Components = short_set ? ShortSetRows(*rows) : *rows;
  return save ? reg.SaveProperties(root) : reg.LoadProperties(root);
}

}  // namespace

std::optional<Property> ResolvePropertyPath(PropertyObject& root, std::string_view path) {
  std::vector<std::string_view> parts = SplitDots(path);
  PropertyObject* object = &root;
  // Example: in "Form.Panel.Caption", a top-level component "Form" becomes the start and is
  // dropped from the parts; paths of two parts never try this.
  if (parts.size() > 2) {
    if (PropertyObject* top = FindTopLevelComponent(parts.front())) {
      object = top;
      parts.erase(parts.begin());
    }
  }
  // Asked of root or of that top-level component before any component step, so "Panel.Caption"
  // becomes the single name "Panel_Caption".
  if (object->NamesPropertiesByPath()) return object->FindProperty(JoinUnderscore(parts));
  size_t next = 0;
  if (parts.size() > 1) {
    // The first of two or more parts names a component; a missing one leaves object null, which
    // ends in nullopt below.
    object = object->FindComponent(parts.front());
    next = 1;
  }
  // Every middle part must be an object-typed property: for "A.B.C.D", after component A, the
  // parts B and C are walked and D is looked up last.
  for (; object != nullptr && next + 1 < parts.size(); ++next) {
    std::optional<Property> step = object->FindProperty(parts[next]);
    if (!step || step->kind != PropertyKind::kObject) return std::nullopt;
    object = std::get<PropertyObject*>(step->get());
  }
  if (object == nullptr) return std::nullopt;
  return object->FindProperty(parts.back());
}

bool TWreg::LoadProperties(PropertyObject& root) { return Run(root, false); }

bool TWreg::SaveProperties(PropertyObject& root) { return Run(root, true); }

bool TWreg::Run(PropertyObject& root, bool save) {
  if (INIFile == kCustomIniFile) return true;
  std::error_code ec;
  // A save always uses the INI file; a load falls back to the registry when the file is missing or
  // exists() fails, since this overload reports errors through ec and answers false.
  if (!INIFile.empty() && (save || std::filesystem::exists(INIFile, ec))) {
    return RunIni(root, save);
  }
  return RunRegistry(root, save);
}

bool TWreg::RunIni(PropertyObject& root, bool save) {
  IniFileLock lock(INIFile);
  TBigIniFile ini(INIFile);
  for (const std::string& row : Components) {
    try {
      IniRow(ini, root, row, save);
    } catch (...) {
      // A row that fails leaves its property and its stored value as they were.
    }
  }
  ini.UpdateFile();
  return true;
}

void TWreg::IniRow(TBigIniFile& ini, PropertyObject& root, std::string_view row, bool save) {
  const std::optional<BindingRow> parsed = ParseBindingRow(row);
  if (!parsed) return;
  const std::string section = IniSectionName(parsed->sub_path, INIFileSectionPrefix);
  const std::optional<Property> property = ResolvePropertyPath(root, parsed->property_path);
  if (!property || !IsStoredKind(property->kind)) return;
  if (save) {
    const std::optional<std::string> text = ToStoredText(*property, property->get());
    // A value with no stored text form removes the key, so an older value is not read back.
    if (text) {
      ini.WriteString(section, parsed->value_name, *text);
    } else {
      ini.DeleteKey(section, parsed->value_name);
    }
    return;
  }
  const std::optional<std::string> text = ini.ReadValue(section, parsed->value_name);
  if (!text) return;
  const PropertyValue value = FromStoredText(*property, *text);
  // The text is converted even for a read-only property, so a conversion error still reaches
  // RunIni's catch; only the assignment is skipped.
  if (property->writable()) property->set(value);
}

std::unique_ptr<RegistryStore> TWreg::OpenRegistry(bool save) const {
  const std::string base = NormalRegistryPath(RegistryPath);
  for (const TRegistryRoot root : {RegistryRoot, SecondRegistryRoot}) {
    try {
      std::unique_ptr<RegistryStore> store = RegistryStore::Open(root, save);
      // A save creates the base key in the first root that opens; a load skips a root that lacks
      // it; any std::exception moves on to the next root.
      if (save) {
        store->CreateKey(base);
      } else if (!store->KeyExists(base)) {
        continue;
      }
      return store;
    } catch (const std::exception&) {
      // This root cannot be opened; try the next one.
    }
  }
  return nullptr;
}

bool TWreg::RunRegistry(PropertyObject& root, bool save) {
  const std::unique_ptr<RegistryStore> store = OpenRegistry(save);
  if (!store) return false;
  for (const std::string& row : Components) {
    try {
      RegistryRow(*store, root, row, save);
    } catch (...) {
      // A row that fails leaves its property as it was; the next row is processed.
    }
  }
  return true;
}

void TWreg::RegistryRow(RegistryStore& store, PropertyObject& root, std::string_view row,
                        bool save) {
  const std::optional<BindingRow> parsed = ParseBindingRow(row);
  if (!parsed) return;
  const std::string key = RegistryKeyOf(NormalRegistryPath(RegistryPath), *parsed);
  const std::string& name = parsed->value_name;
  if (save) {
    // A save creates the row's key before the property is resolved, so the key exists even for a
    // row that is then skipped; a load of a missing key stops early.
    store.CreateKey(key);
  } else if (!store.KeyExists(key)) {
    return;
  }
  const std::optional<Property> property = ResolvePropertyPath(root, parsed->property_path);
  if (!property || !IsStoredKind(property->kind)) return;
  if (save) {
    const PropertyValue value = property->get();
    try {
      const std::optional<RegistryValue> stored = ToRegistryValue(*property, value);
      if (stored) {
        store.WriteValue(key, name, *stored);
      } else {
        store.DeleteValue(key, name);
      }
    } catch (const std::exception&) {
      store.DeleteValue(key, name);  // a value that cannot be written is not left stale
    }
    return;
  }
  const std::optional<RegistryValue> stored = store.ReadValue(key, name);
  if (!stored) return;
  try {
    const PropertyValue value = FromRegistryValue(*property, *stored);
    // set() is inside the try, so a value the property rejects is deleted as well.
    if (property->writable()) property->set(value);
  } catch (const std::exception&) {
    store.DeleteValue(key, name);  // unreadable as the property's kind
  }
}

bool LoadBoundValues(const SettingsLocation& location, const StringList* rows,
                     PropertyObject& root, std::string_view ini_file) {
  return RunBound(location, rows, root, ini_file, false, false);
}

bool SaveBoundValues(const SettingsLocation& location, const StringList* rows,
                     PropertyObject& root, std::string_view ini_file) {
  return RunBound(location, rows, root, ini_file, true, false);
}

// Only saves take the short row set; loads always read every row.
bool SaveBoundValuesShort(const SettingsLocation& location, const StringList* rows,
                          PropertyObject& root, std::string_view ini_file) {
  return RunBound(location, rows, root, ini_file, true, true);
}

}  // namespace fo
