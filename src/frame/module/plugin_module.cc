/*
 * Builds and runs the module base. The constructor takes fixed texts and options from
 * TModuleProperties and finds the library's own file and version. The LOAD and UNLOAD handlers
 * count nested loads, so only the first load and the last unload do the real work. Further methods
 * translate texts, derive the data folders and hand a settings location to the bound-value
 * routines. The output and event lists are created by the first load and destroyed by the last
 * unload or the destructor. The text properties are guarded by props_mu_, and the output list by
 * output_mu_.
 */
#include "frame/module/plugin_module.h"

#include <string>

#include "failover/platform.h"
#include "frame/module/module_paths.h"
#include "frame/module/text_fields.h"
#include "support/settings/code_page.h"

namespace fo {

// Shared by all instances: IconUsers counts the loaded instances that hold an icon use, and
// HostIcon is reset to 0 when the last of them unloads.
std::atomic<int32_t> TqorPlugin::IconUsers{0};
std::atomic<uintptr_t> TqorPlugin::HostIcon{0};

namespace {

// An address inside this library, to find the file the module base was linked into.
void AnchorOfThisLibrary() {}

std::string OwnFilePath() {
  char buf[4096];
  // The empty function's address lies inside this library, so the platform reports the library's
  // file rather than the host program's.
  const int n = fo_module_path_of(reinterpret_cast<const void*>(&AnchorOfThisLibrary), buf,
                                  sizeof buf);
  // A length of zero or less, as from a failed lookup, gives an empty path.
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string ReadVersionText(const std::string& path) {
  uint16_t v[4] = {0, 0, 0, 0};
  // Any answer other than 1 from fo_file_version counts as failure and gives an empty version.
  if (path.empty() || fo_file_version(path.c_str(), v) != 1) return {};
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

// The library's file does not change while it is loaded: its version is read once.
const std::string& VersionText(const std::string& path) {
  // The first caller's path fixes the value; the paths of later callers are ignored.
  static const std::string version = ReadVersionText(path);
  return version;
}

// The value of name in a live list, Empty otherwise.
Variant ValueOf(const fo_params_list* list, std::string_view name) {
  if (!TqorParamsList::HasSignature(list)) return {};
  return TqorParamsList(const_cast<fo_params_list*>(list)).GetValue(name);
}

std::string TextOf(const fo_params_list* list, std::string_view name) {
  const Variant v = ValueOf(list, name);
  // Empty and Null both read as "" without going through ToText.
  return v.IsEmptyOrNull() ? std::string() : v.ToText();
}

}  // namespace

TqorPlugin::TqorPlugin(const fo_call_record* record, uintptr_t module_dll_handle,
                       TModuleProperties properties)
    : MsgNoData(properties.MsgNoData),
      MsgWriteComplete(properties.MsgWriteComplete),
      MsgWriteCompleteError(properties.MsgWriteCompleteError),
      MinVersion(properties.MinVersion),
      IsMultiThreadSupported(properties.IsMultiThreadSupported),
      ModuleType(properties.ModuleType),
      ModuleOptions(properties.ModuleOptions),
      ModuleDllHandle(module_dll_handle),
      TranslatorComponentProperties{"MsgNoData", "MsgWriteComplete", "MsgWriteCompleteError"},
      log_(properties.LogTitle),
      events_(log_),
      events_supported_(properties.EventsSupported) {
  // descriptions_ starts with one entry, and SetDescription only appends, so back() always has an
  // entry to read.
  descriptions_.push_back(properties.Description);
  if (record != nullptr) {
    // A record without a parameter list marks a temporary load; a TEMPORARY-LOAD value, when
    // present and convertible, overrides that.
    IsTemporaryLoad = record->Params == nullptr;
    ReadTemporaryLoad(record->Params);
  }
  const std::string file = OwnFilePath();
  DisplayFullVersion = VersionText(file);
  const size_t slash = file.rfind('/');
  // The file is split at the last '/', so "/opt/x/mod.so" gives ModuleName "mod.so" and ModulePath
  // "/opt/x/"; with no slash, the path is empty.
  ModuleName = slash == std::string::npos ? file : file.substr(slash + 1);
  ModulePath = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
  // Without a translator there is no language file: Language stays "EN".
}

TqorPlugin::~TqorPlugin() {
  DestroyLists();
  // Only a handle that TakeLoadParameters found by name is released; a HANDLE given by the host is
  // not.
  if (found_parent_app_ != nullptr) fo_module_release(found_parent_app_);
}

// ---- texts -----------------------------------------------------------------------------------

std::string TqorPlugin::Description() const {
  std::lock_guard lock(props_mu_);
  return descriptions_.back();
}
std::string TqorPlugin::LogTitle() const { return log_.LogTitle(); }
std::string TqorPlugin::EventsSupported() const {
  std::lock_guard lock(props_mu_);
  return events_supported_;
}
void TqorPlugin::SetDescription(const std::string& text) {
  std::lock_guard lock(props_mu_);
  // An equal text appends nothing, so repeated identical calls do not grow the list.
  if (descriptions_.back() != text) descriptions_.push_back(text);
}
void TqorPlugin::SetLogTitle(const std::string& text) { log_.SetLogTitle(text); }
void TqorPlugin::SetEventsSupported(const std::string& text) {
  std::lock_guard lock(props_mu_);
  events_supported_ = text;
}
const char* TqorPlugin::DescriptionAddress() const {
  std::lock_guard lock(props_mu_);
  return descriptions_.back().c_str();
}
std::string TqorPlugin::CustomCommandsText() const {
  std::lock_guard lock(props_mu_);
  return custom_commands_.Text();
}
void TqorPlugin::AddCustomCommands(std::string_view text) {
  std::lock_guard lock(props_mu_);
  custom_commands_.Add(text);
}

TqorThreadParamsList& TqorPlugin::CustomParams() {
  // call_once creates the list on first use, even when several threads ask at once.
  std::call_once(custom_params_once_,
                 [this] { custom_params_ = std::make_unique<TqorThreadParamsList>(); });
  return *custom_params_;
}

// ---- lifecycle -------------------------------------------------------------------------------

void TqorPlugin::ReadTemporaryLoad(const fo_params_list* list) noexcept {
  try {
    const Variant v = ValueOf(list, "TEMPORARY-LOAD");
    if (!v.IsEmptyOrNull()) IsTemporaryLoad = v.ToBool();
  } catch (...) {
    // A value that is not a Boolean leaves the flag as it is.
  }
}

std::string TqorPlugin::ReadIniFileParam(const fo_params_list* list, bool store) {
  const std::string text = TextOf(list, "INI-FILE");
  // With store false the name is only read, as UnloadHandler does to compare the new name with the
  // current one.
  if (store) INIFile = text;
  return text;
}

void TqorPlugin::TakeLoadParameters(fo_call_record* record) {
  const fo_params_list* params = record->Params;
  // The loading thread's id is kept so that AskOthersToReload can tell whether it may call this
  // instance directly.
  LoadThreadId = fo_thread_id();
  const uint32_t index = record->ModuleIndex;
  ModuleIndex = index;
  log_.SetModuleIndex(index);
  RegistryPath = TextOf(params, "RegistryPath");
  INISectionPrefix = TextOf(params, "INISectionPrefix");
  const Variant handle = ValueOf(params, "HANDLE");
  if (!handle.IsEmptyOrNull()) ParentApp = static_cast<uintptr_t>(handle.ToInt64());
  ApplicationFullName = TextOf(params, "ApplicationName");
  // The parent program is looked up by name only when the host gave no HANDLE, and at most once
  // per instance; the destructor releases what was found.
  if (ParentApp == 0 && !ApplicationFullName.empty() && found_parent_app_ == nullptr) {
    found_parent_app_ = fo_module_find(ApplicationFullName.c_str());
    ParentApp = reinterpret_cast<uintptr_t>(found_parent_app_);
  }
  ModuleLoadForConfig = 0;
  const Variant config = ValueOf(params, "CONFIG-ID");
  // CONFIG-ID is taken only when moMultiConfig is among the options; otherwise ModuleLoadForConfig
  // stays 0.
  if (InSet(ModuleOptions, moMultiConfig) && !config.IsEmptyOrNull()) {
    ModuleLoadForConfig = config.ToInt32();
  }
  ReadIniFileParam(params, true);
}

int32_t TqorPlugin::LoadHandler(fo_call_record* record) {
  int32_t result = 0;
  // A nested load only raises the count; parameters, lists and OnLoad are taken or run only on the
  // first load.
  if (++ModuleLoadCount > 1) return 0;
  TakeLoadParameters(record);
  {
    std::lock_guard lock(output_mu_);
    if (output_list_.load() == nullptr) output_list_ = TqorRowsParamsList::Create();
  }
  if (EventList() == nullptr) events_.CreateList();
  // holds_icon_use_ keeps one instance from being counted more than once in IconUsers.
  if (ParentApp != 0 && !holds_icon_use_) {
    // A Linux program carries no icon resource: the count is kept, no icon is found.
    holds_icon_use_ = true;
    IconUsers.fetch_add(1);
  }
  TerminateNow = false;
  if (OnLoad) OnLoad(*this, record, result);
  return result;
}

int32_t TqorPlugin::UnloadHandler(fo_call_record* record) {
  int32_t result = 0;
  const int32_t count = --ModuleLoadCount;
  // An unload without a matching load resets the count to 0 and does nothing else.
  if (count < 0) {
    ModuleLoadCount = 0;
    return 0;
  }
  if (count > 0) return 0;
  if (holds_icon_use_) {
    holds_icon_use_ = false;
    // fetch_sub answers the old value, so 1 means this instance was the last user, and the shared
    // icon is dropped.
    if (IconUsers.fetch_sub(1) == 1) HostIcon = 0;
  }
  TerminateNow = true;
  ModuleEnabled = 0;
  try {
    // The unload call's INI-FILE is compared with the current name; only a change stores it and
    // runs the save callback.
    const std::string text = ReadIniFileParam(record->Params, false);
    if (text != INIFile) {
      INIFile = text;
      if (OnSaveSettingsNow) OnSaveSettingsNow(*this);
    }
  } catch (...) {
    // The unload completes whatever the settings callback does.
  }
  try {
    if (OnUnload) OnUnload(*this, record, result);
  } catch (...) {
    // Same for the unload callback.
  }
  // The lists are destroyed after the callbacks, so OnUnload can still use them.
  DestroyLists();
  ParentApp = 0;
  log_.SetMessagesProcessorHandle(0);
  return result;
}

void TqorPlugin::DestroyLists() noexcept {
  {
    std::lock_guard lock(output_mu_);
    // exchange leaves output_list_ null, so the same list is never handed to Destroy twice, for
    // example by the destructor after an unload.
    TqorParamsList::Destroy(output_list_.exchange(nullptr));
  }
  try {
    events_.DestroyList();
  } catch (...) {
    // Nothing the host could be told about.
  }
}

// ---- language --------------------------------------------------------------------------------

void TqorPlugin::SetLanguage(const fo_call_record* record) {
  if (record == nullptr) return;
  const std::string text = TextOf(record->Params, "LANGUAGE");
  if (text.empty() || Language.empty() || text != Language) return;
  // Clearing Translated makes TranslateModule run the translator again.
  Translated = false;
  TranslateModule();
  if (OnChangeLanguage) {
    // Language is set before the callback so that the callback reads the new value; it is set
    // again below for the path without a callback.
    Language = text;
    try {
      OnChangeLanguage(*this);
    } catch (const std::exception& e) {
      LogException(&log_, "TRANSL", e);
    } catch (...) {
      LogUnknownException(&log_, "TRANSL");
    }
  }
  Language = text;
}

void TqorPlugin::TranslateModule() {
  // Translated is set even when the translator throws, so a failed translation is not retried
  // until the flag is cleared.
  if (Translated || Language.empty()) return;
  try {
    TranslateComponent();
  } catch (...) {
    // The module stays usable untranslated.
  }
  Translated = true;
}

void TqorPlugin::TranslateComponent() {
  // An empty language becomes "NONE" before the translator is asked.
  if (Language.empty()) Language = "NONE";
  if (Translator) Translator->TranslateComponent(*this, Language);
}

// ---- paths -----------------------------------------------------------------------------------

std::string TqorPlugin::AppDataPath() const {
  // RegistryPath is split at backslashes, and its fourth field, trimmed, names the subfolder:
  // "Software\A\B\C" gives "C", and fewer fields give an empty name.
  const std::vector<std::string> fields = SplitFields(RegistryPath, '\\');
  const std::string name = fields.size() >= 4 ? std::string(TrimText(fields[3])) : std::string();
  return ShellFolder(name, ModulePath);
}

std::string TqorPlugin::ModuleConfigId() const { return ConfigIdOf(INISectionPrefix); }

std::string TqorPlugin::ModuleDataPath() const {
  // The app-data path, the config id and the data folder name are joined, each ending with '/'.
  // With config id "def" and description "My Mod", the result ends in "def/My Mod/". An empty
  // config id adds no second separator, because AppDataPath already ends with one.
  return WithTrailingSeparator(WithTrailingSeparator(AppDataPath() + ModuleConfigId()) +
                               DataFolderName(Description(), ModuleName));
}

// ---- settings --------------------------------------------------------------------------------

SettingsLocation TqorPlugin::Settings() {
  SettingsLocation location;
  location.registry_root = static_cast<TRegistryRoot>(ModuleRegistryRoot1);
  location.second_registry_root = static_cast<TRegistryRoot>(ModuleRegistryRoot2);
  location.registry_path = RegistryPath;
  location.ini_file = INIFile;
  location.ini_section_prefix = INISectionPrefix;
  // The location carries the address of StorageBusy rather than its value.
  location.storage_busy = &StorageBusy;
  return location;
}

bool TqorPlugin::LoadBoundValues(const StringList* rows, PropertyObject& root,
                                 std::string_view ini_file) {
  return fo::LoadBoundValues(Settings(), rows, root, ini_file);
}
bool TqorPlugin::SaveBoundValues(const StringList* rows, PropertyObject& root,
                                 std::string_view ini_file) {
  return fo::SaveBoundValues(Settings(), rows, root, ini_file);
}
bool TqorPlugin::SaveBoundValuesShort(const StringList* rows, PropertyObject& root,
                                      std::string_view ini_file) {
  return fo::SaveBoundValuesShort(Settings(), rows, root, ini_file);
}

}  // namespace fo
