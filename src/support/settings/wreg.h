// The settings storage: copies bound properties of an object to and from the registry
// stand-in or an INI file, one binding row per property (see binding_row.h).
#ifndef FO_SUPPORT_SETTINGS_WREG_H
#define FO_SUPPORT_SETTINGS_WREG_H

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/settings/property_object.h"
#include "support/settings/registry_store.h"

namespace fo {

class RegistryStore;
class TBigIniFile;

// The INIFile value that selects the custom store: reads find nothing, writes store nothing.
inline constexpr std::string_view kCustomIniFile = "$CUSTOM$";

// One settings operation (a load or a save) over a list of binding rows. Fill the fields,
// run one operation, destroy the object. Used by one thread.
//
// Choice of store: INIFile "$CUSTOM$" selects the custom store; another non-empty INIFile
// selects that INI file when it exists or the operation is a save (a load with a missing file
// reads the registry); an empty INIFile selects the registry.
//
// Registry: RegistryPath (plus the row's sub-path) is the key, below the first root in which
// RegistryPath can be opened (created, for a save), else below SecondRegistryRoot. Key paths
// are always taken from the root; a leading "\" is optional.
// INI file: the row's sub-path and INIFileSectionPrefix give the section (IniSectionName);
// the whole operation holds the file's IniFileLock.
//
// Rows are processed in order and independently: an error inside a row is swallowed and the
// property keeps its value. On a load, a registry value that cannot be read as its
// property's kind or assigned to it is deleted; on a save, a registry value that cannot be
// written is deleted. A save of an empty value (a variant without value) deletes the stored
// value.
class TWreg {
 public:
  TRegistryRoot RegistryRoot = TRegistryRoot::rrHKEY_LOCAL_MACHINE;
  TRegistryRoot SecondRegistryRoot = TRegistryRoot::rrHKEY_CURRENT_USER;
  std::string RegistryPath = "\\Software\\Company name\\App name";
  std::string INIFile;
  std::string INIFileSectionPrefix;
  StringList Components;  // the binding rows

  // Reads every row's stored value into the bound property of root (root is not owned).
  // Returns false only when the registry store is chosen and RegistryPath exists under
  // neither root; then no property changes. Throws std::runtime_error when the INI file
  // exists but cannot be read.
  bool LoadProperties(PropertyObject& root);

  // Stores every row's bound property of root. Returns false only when the registry store is
  // chosen and RegistryPath can be created under neither root; then nothing is stored.
  // Throws std::runtime_error when the INI file cannot be read or written back (the file is
  // then unchanged).
  bool SaveProperties(PropertyObject& root);

 private:
  bool Run(PropertyObject& root, bool save);
  bool RunIni(PropertyObject& root, bool save);
  bool RunRegistry(PropertyObject& root, bool save);
  std::unique_ptr<RegistryStore> OpenRegistry(bool save) const;
  void IniRow(TBigIniFile& ini, PropertyObject& root, std::string_view row, bool save);
  void RegistryRow(RegistryStore& store, PropertyObject& root, std::string_view row, bool save);
};

// Finds the property a binding row's property path names on root: a path of more than two
// parts may start at a top-level component of that name; an object that names its properties
// by path (PropertyObject::NamesPropertiesByPath) answers the path with "." replaced by "_";
// otherwise the first part names a component of root and the other parts are walked through
// object-typed properties. Returns nullopt when any step is missing.
std::optional<Property> ResolvePropertyPath(PropertyObject& root, std::string_view path);

// Where a module keeps its settings, filled by the module from its load parameters.
struct SettingsLocation {
  TRegistryRoot registry_root = TRegistryRoot::rrHKEY_LOCAL_MACHINE;
  TRegistryRoot second_registry_root = TRegistryRoot::rrHKEY_CURRENT_USER;
  std::string registry_path;
  std::string ini_file;            // empty: the registry
  std::string ini_section_prefix;
  // The module's settings-busy flag (not owned, may be null): set while an operation runs,
  // cleared afterwards, also when the operation throws.
  std::atomic<bool>* storage_busy = nullptr;
};

// The module's settings operations: each runs one TWreg over the location with the rows (not
// owned; null: nothing happens and the result is false) and root. ini_file, when not empty,
// replaces location.ini_file. Results and exceptions are those of TWreg. Any thread; one
// operation at a time per root object.
bool LoadBoundValues(const SettingsLocation& location, const StringList* rows,
                     PropertyObject& root, std::string_view ini_file = {});
bool SaveBoundValues(const SettingsLocation& location, const StringList* rows,
                     PropertyObject& root, std::string_view ini_file = {});
// Saves only the rows before the first ";---short---" row (all rows when there is none).
bool SaveBoundValuesShort(const SettingsLocation& location, const StringList* rows,
                          PropertyObject& root, std::string_view ini_file = {});

}  // namespace fo

#endif  // FO_SUPPORT_SETTINGS_WREG_H
