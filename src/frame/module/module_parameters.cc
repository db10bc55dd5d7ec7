// The module parameters of TqorPlugin: the names the host reads and writes with
// "GET-MODULE-PARAMETER" and "SET-MODULE-PARAMETER", and the custom parameters.
#include <cstdio>
#include <string>

#include "frame/module/plugin_module.h"
#include "frame/module/text_fields.h"
#include "support/containers/lock_guards.h"

namespace fo {
namespace {

// Names match by their ParamKeyOf keys rather than byte for byte, both for the fixed names and for
// the checks below.
bool SameText(std::string_view a, std::string_view b) { return ParamKeyOf(a) == ParamKeyOf(b); }

// An integer parameter: 32-bit when the value fits, else 64-bit.
Variant IntegerValue(int64_t value) {
  // For example, 5 stays 32-bit, while 3000000000 exceeds INT32_MAX and is returned as 64-bit.
  if (value >= INT32_MIN && value <= INT32_MAX) return Variant(static_cast<int32_t>(value));
  return Variant(value);
}

// The three parser-item names: the first 14 characters compared exactly, then up to three
// characters of number (-1 when they are none).
constexpr size_t kParserItemPrefix = 14;
bool ParserItemName(const std::string& name, std::string_view prefix, int32_t& index) {
  // The first 14 characters must equal prefix, and at most three characters after them are parsed:
  // "ParserItemName12" gives 12, while "ParserItemName" alone or "ParserItemNameX" still match,
  // with index -1.
  if (name.compare(0, kParserItemPrefix, prefix) != 0 || name.size() < kParserItemPrefix) {
    return false;
  }
  int64_t n = -1;
  if (!ParseDecimal(std::string_view(name).substr(kParserItemPrefix, 3), n)) n = -1;
  index = static_cast<int32_t>(n);
  return true;
}

// A custom name: "Custom" (exactly) and more; one leading " ", ":" or "_" dropped. Answers
// false when nothing is left. index: the number of a name of fewer than 3 digits, else -1.
bool CustomName(const std::string& name, std::string& custom, int32_t& index) {
  constexpr std::string_view kPrefix = "Custom";
  // "Custom" alone answers false, and so does "Custom_", because dropping its only character
  // leaves nothing.
  if (!name.starts_with(kPrefix) || name.size() == kPrefix.size()) return false;
  custom = name.substr(kPrefix.size());
  if (custom[0] == ' ' || custom[0] == ':' || custom[0] == '_') custom.erase(0, 1);
  if (custom.empty()) return false;
  int64_t n = -1;
  const bool digits = custom.find_first_not_of("0123456789") == std::string::npos;
  // A suffix of one or two digits selects by position: "Custom_3" gives index 3, while "Custom123"
  // keeps index -1 and is looked up by the name "123".
  index = custom.size() < 3 && digits && ParseDecimal(custom, n) ? static_cast<int32_t>(n) : -1;
  return true;
}

bool ProcessHasArgument(std::string_view wanted) {
  // Reads /proc/self/cmdline, where the arguments are separated by NUL bytes, and compares each
  // argument after the program path whole with wanted; a file that cannot be read leaves all empty
  // and answers false.
  std::string all;
  if (std::FILE* in = std::fopen("/proc/self/cmdline", "rb")) {
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) all.append(buf, n);
    std::fclose(in);
  }
  size_t start = all.find('\0');  // skip the program itself
  while (start != std::string::npos && start + 1 < all.size()) {
    const size_t end = all.find('\0', start + 1);
    if (std::string_view(all).substr(start + 1, end - start - 1) == wanted) return true;
    start = end;
  }
  return false;
}

}  // namespace

TModuleTypes TqorPlugin::TypesFromInteger(const Variant& value) {
  // An empty or null value gives no types; otherwise only the low eight bits are kept, so 0x1FF
  // gives 0xFF.
  if (value.IsEmptyOrNull()) return 0;
  return static_cast<TModuleTypes>(value.ToInt64() & 0xFF);
}

Variant TqorPlugin::ReadCustomParameter(const std::string& name, bool& is_custom) {
  std::string custom;
  int32_t index = -1;
  is_custom = CustomName(name, custom, index);
  if (!is_custom) return {};
  TqorThreadParamsList& params = CustomParams();
  ReadGuard guard(params);
  // "COUNT" is checked before the numeric index, so "CustomCOUNT" answers the number of custom
  // parameters.
  if (custom == "COUNT") return Variant(guard->Count());
  if (index >= 0) {
    const fo_param_item* item = guard->ItemAt(index);
    // An index past the end or an unknown name answers Variant::Null, while a name that is not
    // custom answers the empty Variant with is_custom false.
    return item == nullptr ? Variant::Null() : ItemValue(*item);
  }
  const fo_param_item* item = guard->FindItem(custom);
  return item == nullptr ? Variant::Null() : ItemValue(*item);
}

bool TqorPlugin::WriteCustomParameter(const std::string& name, const Variant& value,
                                      bool& is_custom) {
  std::string custom;
  int32_t index = -1;
  is_custom = CustomName(name, custom, index);
  if (!is_custom) return false;
  TqorThreadParamsList& params = CustomParams();
  WriteGuard guard(params);
  // Writing "CustomCOUNT" empties the custom list, whatever the value is.
  if (custom == "COUNT") {
    guard->Clear();
  } else if (index >= 0) {
    // A position only overwrites an existing item: an index past the end writes nothing but still
    // answers true.
    if (fo_param_item* item = guard->ItemAt(index)) SetItemValue(item, value);
  } else {
    guard->SetValue(custom, value, true);
  }
  return true;
}

Variant TqorPlugin::GetModuleParameter(const std::string& name) {
  // The fixed names are tried first, then the parser-item names, then the custom names, and
  // "TESTTRANSL" last; a name that none of them knows answers the empty Variant.
  if (SameText(name, "LogTitle")) return Variant(LogTitle());
  if (SameText(name, "Description")) return Variant(Description());
  if (SameText(name, "EventsSupported")) return Variant(EventsSupported());
  if (SameText(name, "CustomCommands")) return Variant(CustomCommandsText());
  if (SameText(name, "TranslatorComponentProperties")) {
    std::string text;
    // Each property is followed by CR LF, so an empty property list gives "".
    for (const std::string& property : TranslatorComponentProperties) text += property + "\r\n";
    return Variant(text);
  }
  if (SameText(name, "ModuleType")) return Variant(int32_t{ModuleType.load()});
  if (SameText(name, "ModuleEnabled")) return Variant(int32_t{ModuleEnabled.load()});
  if (SameText(name, "ModuleDllHandle")) return IntegerValue(static_cast<int64_t>(ModuleDllHandle));
  if (SameText(name, "ModuleLoadCount")) return Variant(ModuleLoadCount.load());
  if (SameText(name, "ModuleIndex")) return IntegerValue(ModuleIndex.load());
  if (SameText(name, "ModuleHandle")) return IntegerValue(ModuleHandle.load());
  if (SameText(name, "ModulePath")) return Variant(ModulePath);
  if (SameText(name, "ModuleDataPath")) return Variant(ModuleDataPath());
  if (SameText(name, "AppDataPath")) return Variant(AppDataPath());
  if (SameText(name, "ModuleName")) return Variant(ModuleName);
  if (SameText(name, "ModuleLoadForConfig")) return Variant(ModuleLoadForConfig.load());
  if (SameText(name, "ModuleConfigId")) return Variant(ModuleConfigId());
  if (SameText(name, "ApplicationFullName")) return Variant(ApplicationFullName);
  if (SameText(name, "INIFile")) return Variant(INIFile);
  if (SameText(name, "ModuleRegistryRoot1")) return Variant(int32_t{ModuleRegistryRoot1});
  if (SameText(name, "ModuleRegistryRoot2")) return Variant(int32_t{ModuleRegistryRoot2});
  if (SameText(name, "ModuleRegistryPath")) return Variant(RegistryPath);
  if (SameText(name, "INISectionPrefix")) return Variant(INISectionPrefix);
  if (SameText(name, "DisplayFullVersion")) return Variant(DisplayFullVersion);
  if (SameText(name, "ParserItems")) return Variant(ParserItemsText());
  if (SameText(name, "ParserItemsCount")) return Variant(ParserItemsCount());
  int32_t index = -1;
  if (ParserItemName(name, "ParserItemName", index)) {
    // An index that could not be parsed answers the empty Variant without calling GetParserItem.
    return index < 0 ? Variant() : Variant(GetParserItem(index).ParserItemName);
  }
  if (ParserItemName(name, "ParserItemDesc", index)) {
    return index < 0 ? Variant() : Variant(GetParserItem(index).ParserItemDesc);
  }
  if (ParserItemName(name, "ParserItemType", index)) {
    return index < 0 ? Variant() : Variant(int32_t{GetParserItem(index).ParserItemType});
  }
  if (SameText(name, "DataSourceLoadFor")) return Variant(DataSourceLoadFor);
  if (SameText(name, "TerminateNow")) return Variant(TerminateNow.load());
  if (SameText(name, "IsTemporaryLoad")) return Variant(IsTemporaryLoad.load());
  if (SameText(name, "ParentApp")) return IntegerValue(static_cast<int64_t>(ParentApp.load()));
  if (SameText(name, "OWNERFORM")) return IntegerValue(OwnerForm.load());
  bool is_custom = false;
  Variant custom = ReadCustomParameter(name, is_custom);
  if (is_custom) return custom;
  // True when the process was started with an argument that is exactly "/TESTTRANSL"; the command
  // line is read again on each query.
  if (SameText(name, "TESTTRANSL")) return Variant(ProcessHasArgument("/TESTTRANSL"));
  return {};
}

bool TqorPlugin::SetModuleParameter(const std::string& name, const Variant& value) {
  // Each writable name answers true once it is handled; names that GetModuleParameter reads but
  // that are not listed here, such as ModulePath, fall through to the custom names and answer
  // false.
  if (SameText(name, "LogTitle")) {
    SetLogTitle(value.ToText());
    return true;
  }
  if (SameText(name, "Description")) {
    SetDescription(value.ToText());
    return true;
  }
  if (SameText(name, "EventsSupported")) {
    SetEventsSupported(value.ToText());
    return true;
  }
  if (SameText(name, "CustomCommands")) {
    AddCustomCommands(value.ToText());
    return true;
  }
  if (SameText(name, "ParserItems")) {
    SetParserItems(value.ToText());
    return true;
  }
  if (SameText(name, "ModuleType")) {
    try {
      // When converting the value throws EVariantError, ModuleType keeps its old value and false
      // is answered.
      ModuleType = TypesFromInteger(value);
      return true;
    } catch (const EVariantError&) {
      return false;
    }
  }
  if (SameText(name, "OWNERFORM")) {
    // The value is converted to a 64-bit integer and then narrowed to intptr_t.
    OwnerForm = static_cast<intptr_t>(value.ToInt64());
    return true;
  }
  bool is_custom = false;
  const bool written = WriteCustomParameter(name, value, is_custom);
  // False only for names that are not custom, since WriteCustomParameter answers true for every
  // custom name.
  return is_custom && written;
}

}  // namespace fo
