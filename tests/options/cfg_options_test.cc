// The failover option object: defaults, property names, binding rows, where every setting is
// stored, round trips through both stores and the value conversions.
#include "failover/options/cfg_options.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/settings/registry_store.h"
#include "support/settings/wreg.h"

namespace fo {

// Lets gtest print a readable registry value when an EXPECT_EQ on two of them fails; it is found
// through the value's namespace.
inline void PrintTo(const RegistryValue& v, std::ostream* os) {
  *os << "{type " << static_cast<int>(v.type) << ", text \"" << v.text << "\", "
      << v.bytes.size() << " bytes, dword " << v.dword << "}";
}

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers

// A fresh folder below the temporary folder, removed with everything in it.
class TempDir {
 public:
  // mkdtemp replaces the XXXXXX in the string's own buffer and creates the folder, so pattern
  // holds the final path afterwards. A failure throws, so no test runs without its folder.
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "fo_options_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // The error_code overload keeps the destructor from throwing when removal fails.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Copying is deleted so that two objects never remove the same folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Points the registry databases at a folder for the lifetime of the object.
class ScopedRegistryDir {
 public:
  // The previous value is kept so the destructor can restore it; an empty optional means the
  // variable was unset and gets unset again.
  explicit ScopedRegistryDir(const std::string& dir) {
    if (const char* old = std::getenv(kVariable)) old_ = old;
    ::setenv(kVariable, dir.c_str(), 1);
  }
  ~ScopedRegistryDir() {
    if (old_) {
      ::setenv(kVariable, old_->c_str(), 1);
    } else {
      ::unsetenv(kVariable);
    }
  }
  ScopedRegistryDir(const ScopedRegistryDir&) = delete;
  ScopedRegistryDir& operator=(const ScopedRegistryDir&) = delete;

 private:
  static constexpr const char* kVariable = "FAILOVER_REGISTRY_DIR";
  std::optional<std::string> old_;
};

// Reads in binary mode so that CR LF pairs survive for the exact-text comparison in the short-save
// test.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Binary mode writes the text byte for byte, with no newline translation.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The lines of each section of an INI text ("[Items.No data]" -> {"Timeout=10", ...}).
std::map<std::string, std::set<std::string>> IniSections(const std::string& text) {
  // Lines before the first header go under the empty section name. Sets make the comparison ignore
  // line order within a section.
  std::map<std::string, std::set<std::string>> sections;
  std::string section;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Stripping the CR lets CR LF files split the same way as LF files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
    } else {
      sections[section].insert(line);
    }
  }
  return sections;
}

// These wrap literals in the PropertyValue alternatives. A flag is an int64 of 0 or 1, so Int and
// Flag values share one alternative and only the kind column tells them apart.
PropertyValue Int(std::int64_t v) { return v; }
PropertyValue Flag(bool v) { return std::int64_t{v ? 1 : 0}; }
PropertyValue Real(double v) { return v; }
PropertyValue Text(const char* v) { return std::string(v); }
PropertyValue Lines(StringList v) { return v; }

// One persisted setting: its property, where it is stored, its default and a second value
// with the text that value is stored as.
struct Setting {
  const char* property;
  PropertyKind kind;
  const char* sub_path;    // registry sub-key below the settings path
  const char* value_name;  // registry value name and INI key
  const char* section;     // INI section with an empty section prefix
  PropertyValue default_value;
  PropertyValue other_value;
  const char* other_text;  // the stored text of other_value
};

constexpr auto kInt = PropertyKind::kInteger;
constexpr auto kReal = PropertyKind::kFloat;
// Check boxes are enumerations whose value names are False and True, as checked in the declaration
// test.
constexpr auto kFlag = PropertyKind::kEnumeration;
constexpr auto kText = PropertyKind::kString;
constexpr auto kLines = PropertyKind::kStringList;

// Every persisted property, in declaration order.
const std::vector<Setting>& Settings() {
  // The stored-text column shows the exact encoding. Flags are stored as True or False, and reals
  // as short text, so 45.0 becomes "45". A plus sign becomes %2B. Each line of a list ends in
  // %0D%0A, the last one included. Spaces and percent signs in the interface name are escaped as "
  // Line  2%" becoming "+Line+ 2%%".
  static const std::vector<Setting> settings = {
      {"Left", kInt, "", "Left", "Common", Int(314), Int(-120), "-120"},
      {"Top", kInt, "", "Top", "Common", Int(184), Int(2000), "2000"},
      {"edtIntfName_Text", kText, "", "Name", "Common", Text("MyName"), Text(" Line  2%"),
       "+Line+ 2%%"},
      {"comboRole_ItemIndex", kInt, "", "Role", "Common", Int(0), Int(1), "1"},
      {"spPriority_Value", kReal, "", "Priority", "Common", Real(1), Real(2.5), "2.5"},
      {"edtPrimaryIP_Text", kText, "", "Primary IP", "Common", Text("127.0.0.1"),
       Text("10.1.2.3"), "10.1.2.3"},
      {"edtPort_Text", kText, "", "IP port", "Common", Text("56001"), Text("56010"), "56010"},
      {"comboMode_ItemIndex", kInt, "", "Mode", "Common", Int(0), Int(1), "1"},
      {"chkGenerateEvent_Checked", kFlag, "", "Generate event", "Common", Flag(false),
       Flag(true), "True"},
      {"edtEventId_Text", kText, "", "Event ID", "Common", Text("FAIL"), Text("A+B"), "A%2BB"},
      {"chkOpcFormat_Checked", kFlag, "Items", "OPC format", "Items", Flag(false), Flag(true),
       "True"},
      {"chkWatchItems_Checked", kFlag, "Items", "Enabled", "Items", Flag(true), Flag(false),
       "False"},
      {"edtItems_Lines", kLines, "Items", "Items", "Items", Lines({"ITEM1", "ITEM2"}),
       Lines({"PUMP.1", "Tank level"}), "PUMP.1%0D%0ATank level%0D%0A"},
      {"chkTimeoutNoData_Checked", kFlag, "Items\\No data", "Enabled", "Items.No data",
       Flag(true), Flag(false), "False"},
      {"spTimeoutNoData_Value", kReal, "Items\\No data", "Timeout", "Items.No data", Real(10),
       Real(45), "45"},
      {"chkTimeoutBadData_Checked", kFlag, "Items\\Bad data", "Enabled", "Items.Bad data",
       Flag(false), Flag(true), "True"},
      {"spTimeoutBadData_Value", kReal, "Items\\Bad data", "Timeout", "Items.Bad data",
       Real(10), Real(20.5), "20.5"},
      {"chkTimeoutConstData_Checked", kFlag, "Items\\Const data", "Enabled",
       "Items.Const data", Flag(false), Flag(true), "True"},
      {"spTimeoutConstData_Value", kReal, "Items\\Const", "Timeout", "Items.Const", Real(3),
       Real(7), "7"},
      {"chkFilterItems_Checked", kFlag, "Items", "Filter", "Items", Flag(true), Flag(false),
       "False"},
      {"chkLogItemsSQL_Checked", kFlag, "Items", "Log to SQL", "Items", Flag(false),
       Flag(true), "True"},
      {"chkWatchSQL_Checked", kFlag, "SQL", "Enabled", "SQL", Flag(false), Flag(true), "True"},
      {"edtSQLEvent_Text", kText, "SQL", "Event", "SQL", Text("SQL1"), Text("SQL2"), "SQL2"},
      {"chkWatchLog_Checked", kFlag, "Log", "Enabled", "Log", Flag(false), Flag(true), "True"},
      {"edtLogMasks_Lines", kLines, "Log", "Masks", "Log",
       Lines({"Access violation", R"(RE:\x[0-9A-F]{8})"}), Lines({"Disk full", R"(RE:^E\d+$)"}),
       R"(Disk full%0D%0ARE:^E\d%2B$%0D%0A)"},
      {"spLogErrPerMin_Value", kReal, "Log", "Error rate", "Log", Real(10), Real(3.25), "3.25"},
      {"chkManualStop_Checked", kFlag, "", "Manual pause", "Common", Flag(false), Flag(true),
       "True"},
      {"chkSwitchToSecConn_Checked", kFlag, "", "Lost connection switch", "Common", Flag(true),
       Flag(false), "False"},
  };
  // The static table is built once and shared by every test.
  return settings;
}

// A missing property throws with its name, so the failure is readable instead of a dereference of
// an empty optional.
Property Find(TDataSourceCfg& cfg, const char* name) {
  std::optional<Property> property = cfg.FindProperty(name);
  if (!property) throw std::runtime_error(std::string("no property ") + name);
  return *property;
}

// An object with every property at the table's second value.
TDataSourceCfg OtherConfiguration() {
  // Each value is set through the property interface, so this also exercises every property's
  // setter.
  TDataSourceCfg cfg;
  for (const Setting& s : Settings()) Find(cfg, s.property).set(s.other_value);
  return cfg;
}

// The member-pointer column lets one loop check either the defaults or the second values.
void ExpectValues(TDataSourceCfg& cfg, PropertyValue Setting::*column) {
  for (const Setting& s : Settings()) {
    SCOPED_TRACE(s.property);
    EXPECT_EQ(Find(cfg, s.property).get(), s.*column);
  }
}

// Gives the registry value Save is expected to write for a setting. Integers go through int32 into
// a DWORD, so -120 is stored as 2^32 - 120 = 4294967176. Reals are the eight bytes of the double,
// least significant byte first. Flags, text and lists are strings holding the stored text.
RegistryValue StoredRegistryValue(const Setting& s) {
  switch (s.kind) {
    case kInt:
      return RegistryValue::Dword(
          static_cast<std::uint32_t>(static_cast<std::int32_t>(std::get<std::int64_t>(s.other_value))));
    case kReal: {
      const auto bits = std::bit_cast<std::uint64_t>(std::get<double>(s.other_value));
      std::string bytes(8, '\0');
      for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
      return RegistryValue::Binary(bytes);
    }
    default:
      return RegistryValue::String(s.other_text);
  }
}

// An empty sub-path means the value sits directly in the settings key. For example, "Items\\No
// data" gives "Software\\Failover test\\Cfg1\\Items\\No data".
std::string RegistryKey(const Setting& s) {
  const std::string base = "Software\\Failover test\\Cfg1";
  return *s.sub_path == '\0' ? base : base + "\\" + s.sub_path;
}

enum class Store { kIniFile, kRegistry };

// Names the parameter in gtest messages.
void PrintTo(Store store, std::ostream* os) {
  *os << (store == Store::kIniFile ? "INI file" : "registry");
}

// A settings location of either store in a fresh temporary folder, with an empty registry
// database folder.
class OptionsStoreTest : public ::testing::TestWithParam<Store> {
 protected:
  // dir_ is declared before registry_dir_, so it is constructed first and its path exists when the
  // registry folder is pointed at it. Only the INI variant sets ini_file. The empty file is
  // written first so that Load finds the INI location before anything is saved.
  OptionsStoreTest() : registry_dir_(dir_.path()) {
    location_.registry_path = "\\Software\\Failover test\\Cfg1\\";
    if (GetParam() == Store::kIniFile) {
      location_.ini_file = dir_.File("host.ini");
      WriteFile(location_.ini_file, "");
    }
  }

  // An absent value gives an empty optional, which the short-save test uses to prove a setting was
  // not written.
  std::optional<RegistryValue> ReadRegistry(const Setting& s) {
    return RegistryStore::Open(TRegistryRoot::rrHKEY_LOCAL_MACHINE, false)
        ->ReadValue(RegistryKey(s), s.value_name);
  }

  TempDir dir_;
  ScopedRegistryDir registry_dir_;
  SettingsLocation location_;
};

// Gives each instantiation a readable suffix in test names.
std::string StoreName(const ::testing::TestParamInfo<Store>& info) {
  return info.param == Store::kIniFile ? "IniFile" : "Registry";
}

INSTANTIATE_TEST_SUITE_P(Stores, OptionsStoreTest,
                         ::testing::Values(Store::kIniFile, Store::kRegistry), StoreName);

// ---------------------------------------------------------------------------------------------
// Properties and binding rows

TEST(OptionsPropertiesTest, DeclaresEveryPropertyInOrderWithItsKind) {
  std::vector<std::string_view> expected;
  for (const Setting& s : Settings()) expected.push_back(s.property);
  EXPECT_EQ(TProxyCodeObject::PropertyNames(), expected);

  TDataSourceCfg cfg;
  EXPECT_TRUE(cfg.NamesPropertiesByPath());
  for (const Setting& s : Settings()) {
    SCOPED_TRACE(s.property);
    const Property p = Find(cfg, s.property);
    EXPECT_EQ(p.kind, s.kind);
    EXPECT_TRUE(p.writable());
    if (s.kind == kInt) {
      EXPECT_EQ(p.integer_bits, 32);
    }
    if (s.kind == kFlag) {
      EXPECT_EQ(p.value_names, (std::vector<std::string>{"False", "True"}));
    }
  }
  // Lookup ignores case, but it does not accept the dotted binding form or a bare component name;
  // ResolvePropertyPath handles dotted paths.
  EXPECT_TRUE(cfg.FindProperty("EDTPORT_TEXT").has_value());
  EXPECT_FALSE(cfg.FindProperty("edtPort").has_value());
  EXPECT_FALSE(cfg.FindProperty("edtPort.Text").has_value());
}

TEST(OptionsPropertiesTest, ConstructionGivesEveryDefault) {
  TDataSourceCfg cfg;
  ExpectValues(cfg, &Setting::default_value);
}

// Each row is a dotted property path and a registry value path, separated by a comma. A backslash
// separates a sub-key from the value name. Rows starting with ';' carry no binding. The rows above
// ";---short---" are the position that the short save writes.
TEST(OptionsPropertiesTest, PluginRowsAreTheHoldersRows) {
  const StringList expected = {
      "Left,Left",
      "Top,Top",
      ";---short---",
      "edtIntfName.Text,Name",
      "comboRole.ItemIndex,Role",
      "spPriority.Value,Priority",
      "edtPrimaryIP.Text,Primary IP",
      "edtPort.Text,IP port",
      "comboMode.ItemIndex,Mode",
      "chkGenerateEvent.Checked,Generate event",
      "edtEventId.Text,Event ID",
      "chkManualStop.Checked,Manual pause",
      "chkSwitchToSecConn.Checked,Lost connection switch ",
      "chkOpcFormat.Checked,Items\\OPC format",
      "chkWatchItems.Checked,Items\\Enabled",
      "edtItems.Lines,Items\\Items",
      "chkTimeoutNoData.Checked,Items\\No data\\Enabled",
      "spTimeoutNoData.Value,Items\\No data\\Timeout",
      "chkTimeoutBadData.Checked,Items\\Bad data\\Enabled",
      "spTimeoutBadData.Value,Items\\Bad data\\Timeout",
      "chkTimeoutConstData.Checked,Items\\Const data\\Enabled",
      "spTimeoutConstData.Value,Items\\Const\\Timeout",
      "chkFilterItems.Checked,Items\\Filter",
      "chkLogItemsSQL.Checked,Items\\Log to SQL",
      "chkWatchSQL.Checked,SQL\\Enabled",
      "edtSQLEvent.Text,SQL\\Event",
      "chkWatchLog.Checked,Log\\Enabled",
      "edtLogMasks.Lines,Log\\Masks",
      "spLogErrPerMin.Value,Log\\Error rate",
  };
  EXPECT_EQ(PluginPropertyRows(), expected);

  // Every row with a binding resolves to a property of the option object.
  TDataSourceCfg cfg;
  for (const std::string& row : PluginPropertyRows()) {
    // Marker rows are skipped because they name no property.
    if (row.starts_with(';')) continue;
    SCOPED_TRACE(row);
    // The part before the comma is the dotted path, such as "edtPort.Text".
    EXPECT_TRUE(ResolvePropertyPath(cfg, row.substr(0, row.find(','))).has_value());
  }
}

TEST(OptionsPropertiesTest, CloneAndCopiesAreIndependent) {
  TDataSourceCfg original = OtherConfiguration();
  const std::unique_ptr<TDataSourceCfg> clone = original.Clone();
  // Clone starts with the same values, but the checks below show it holds its own storage.
  EXPECT_EQ(clone->values(), original.values());

  // A property found on the copy writes the copy, one found on the original the original.
  Find(*clone, "edtPort_Text").set(std::string("1"));
  Find(original, "edtItems_Lines").set(StringList{"X"});
  EXPECT_EQ(clone->edtPort_Text, "1");
  EXPECT_EQ(original.edtPort_Text, "56010");
  EXPECT_EQ(clone->edtItems_Lines, (StringList{"PUMP.1", "Tank level"}));
  EXPECT_EQ(original.edtItems_Lines, StringList{"X"});

  // Copy assignment gives the same independence: setting Left on the copy leaves the original at
  // -120.
  TDataSourceCfg assigned;
  assigned = original;
  Find(assigned, "Left").set(std::int64_t{5});
  EXPECT_EQ(assigned.Left, 5);
  EXPECT_EQ(original.Left, -120);
}

// ---------------------------------------------------------------------------------------------
// Load and save

TEST_P(OptionsStoreTest, FreshConfigurationReadsEveryDefault) {
  // The callback runs exactly once with the loaded object, even when no stored settings are found.
  TDataSourceCfg cfg;
  int applied = 0;
  const bool found = cfg.Load(location_, PluginPropertyRows(), [&](TDataSourceCfg& applied_cfg) {
    EXPECT_EQ(&applied_cfg, &cfg);
    ++applied;
  });
  // Without stored settings the registry path exists under neither root.
  EXPECT_EQ(found, GetParam() == Store::kIniFile);
  EXPECT_EQ(applied, 1);
  ExpectValues(cfg, &Setting::default_value);

  // What a fresh installation does with them.
  EXPECT_TRUE(cfg.IsPrimary());
  EXPECT_TRUE(cfg.IsColdMode());
  EXPECT_FALSE(cfg.IsHotMode());
  EXPECT_TRUE(cfg.WatchItems());
  EXPECT_EQ(cfg.Items(), (StringList{"ITEM1", "ITEM2"}));
  EXPECT_EQ(cfg.TimeoutNoDataMs(), 10000u);
  EXPECT_EQ(cfg.TimeoutBadDataMs(), 0u);
  EXPECT_EQ(cfg.TimeoutConstDataMs(), 0u);
  EXPECT_TRUE(cfg.FilterItems());
  EXPECT_FALSE(cfg.WatchLog());
  EXPECT_FALSE(cfg.WatchSQL());
  EXPECT_FALSE(cfg.LogItemsSQL());
  EXPECT_FALSE(cfg.GenerateEvent());
  EXPECT_EQ(cfg.Port(), "56001");
  EXPECT_EQ(cfg.Priority(), 1);
  EXPECT_TRUE(cfg.SwitchToSecConn());
}

TEST_P(OptionsStoreTest, EverySettingIsStoredUnderItsKeyAndReadBack) {
  // Every second value must differ from its default; otherwise a value that was never written
  // would still pass the round trip.
  for (const Setting& s : Settings()) {
    SCOPED_TRACE(s.property);
    ASSERT_NE(s.other_value, s.default_value);
  }
  TDataSourceCfg saved = OtherConfiguration();
  ASSERT_TRUE(saved.Save(location_, PluginPropertyRows()));

  if (GetParam() == Store::kIniFile) {
    std::map<std::string, std::set<std::string>> expected;
    for (const Setting& s : Settings()) {
      // In the INI file each setting is one "name=text" line in its section; top-level settings go
      // to Common, and sub-keys become dotted sections.
      expected[s.section].insert(std::string(s.value_name) + "=" + s.other_text);
    }
    EXPECT_EQ(IniSections(ReadFile(location_.ini_file)), expected);
  } else {
    for (const Setting& s : Settings()) {
      SCOPED_TRACE(s.property);
      // The registry variant compares the typed values, DWORD, binary or string, built by
      // StoredRegistryValue.
      EXPECT_EQ(ReadRegistry(s), StoredRegistryValue(s));
    }
  }

  TDataSourceCfg loaded;
  int applied = 0;
  // Load returns true here because the settings now exist in the chosen store.
  EXPECT_TRUE(loaded.Load(location_, PluginPropertyRows(), [&](TDataSourceCfg& cfg) {
    // Applied after every value was read.
    EXPECT_EQ(cfg.values(), saved.values());
    ++applied;
  }));
  EXPECT_EQ(applied, 1);
  ExpectValues(loaded, &Setting::other_value);
}

TEST_P(OptionsStoreTest, ShortSaveStoresOnlyTheDialogPosition) {
  TDataSourceCfg cfg = OtherConfiguration();
  ASSERT_TRUE(SaveBoundValuesShort(location_, &PluginPropertyRows(), cfg));
  if (GetParam() == Store::kIniFile) {
    // Only the rows before the marker are written: one section with CR LF line ends and a blank
    // line after it.
    EXPECT_EQ(ReadFile(location_.ini_file), "[Common]\r\nLeft=-120\r\nTop=2000\r\n\r\n");
    return;
  }
  for (const Setting& s : Settings()) {
    SCOPED_TRACE(s.property);
    // In the registry every other setting must be absent, not just left unchanged.
    const bool position = std::string_view(s.property) == "Left" ||
                          std::string_view(s.property) == "Top";
    EXPECT_EQ(ReadRegistry(s).has_value(), position);
  }
}

// The INI is written by hand to check how Load truncates time-outs and which key each one comes
// from. No registry path is set, so only the file is read.
TEST(OptionsLoadTest, TimeOutsAreReadFromTheirOwnKeysAndTruncated) {
  TempDir dir;
  ScopedRegistryDir registry_dir(dir.path());
  SettingsLocation location;
  location.ini_file = dir.File("host.ini");
  // The constant-data time-out lives below "Items\Const", not beside its switch.
  WriteFile(location.ini_file,
            "[Items.No data]\r\nTimeout=2.9\r\n"
            "[Items.Bad data]\r\nEnabled=True\r\nTimeout=0\r\n"
            "[Items.Const data]\r\nEnabled=True\r\nTimeout=60\r\n"
            "[Items.Const]\r\nTimeout=2,9\r\n");
  TDataSourceCfg cfg;
  ASSERT_TRUE(cfg.Load(location, PluginPropertyRows(), nullptr));
  // 2.9 s truncates to whole seconds, giving 2000 ms.
  EXPECT_EQ(cfg.TimeoutNoDataMs(), 2000u);
  EXPECT_EQ(cfg.TimeoutBadDataMs(), 0u);  // 0 s is off although switched on
  EXPECT_TRUE(cfg.chkTimeoutConstData_Checked);
  // The Timeout=60 under "Items.Const data" is ignored. The value comes from "Items.Const", where
  // "2,9" with a decimal comma reads as 2.9.
  EXPECT_EQ(cfg.spTimeoutConstData_Value, 2.9);
  EXPECT_EQ(cfg.TimeoutConstDataMs(), 2000u);
}

// ---------------------------------------------------------------------------------------------
// Value conversions

TEST(OptionsConversionTest, TimeOutsInMilliseconds) {
  // Seconds are truncated to whole seconds and multiplied by 1000, so 0.999 gives 0 and 4294967.9
  // gives 4294967000. Negative values and NaN give 0. From 4294968 s on, the product would exceed
  // 4294967295, so the result is capped at kMaxTimeoutMs; infinity is capped too.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    double seconds;
    std::uint32_t ms;
  } cases[] = {
      {10, 10000},          {2.9, 2000},
      {1, 1000},            {0.999, 0},
      {0, 0},               {-5, 0},
      {std::nan(""), 0},    {4294967, 4294967000u},
      {4294967.9, 4294967000u}, {4294968, kMaxTimeoutMs},
      {6.5e9, kMaxTimeoutMs}, {kInf, kMaxTimeoutMs},
  };
  // Member pointers let one loop check all three time-outs, each with its switch, its seconds and
  // its millisecond getter.
  struct Timeout {
    const char* name;
    bool ProxyCodeValues::*on;
    double ProxyCodeValues::*seconds;
    std::uint32_t (TDataSourceCfg::*ms)() const;
  };
  const Timeout timeouts[] = {
      {"no data", &ProxyCodeValues::chkTimeoutNoData_Checked,
       &ProxyCodeValues::spTimeoutNoData_Value, &TDataSourceCfg::TimeoutNoDataMs},
      {"bad data", &ProxyCodeValues::chkTimeoutBadData_Checked,
       &ProxyCodeValues::spTimeoutBadData_Value, &TDataSourceCfg::TimeoutBadDataMs},
      {"const data", &ProxyCodeValues::chkTimeoutConstData_Checked,
       &ProxyCodeValues::spTimeoutConstData_Value, &TDataSourceCfg::TimeoutConstDataMs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "seconds " << c.seconds);
    EXPECT_EQ(SecondsToTimeoutMs(c.seconds), c.ms);
    for (const Timeout& t : timeouts) {
      SCOPED_TRACE(t.name);
      TDataSourceCfg cfg;
      cfg.*t.seconds = c.seconds;
      cfg.*t.on = true;
      EXPECT_EQ((cfg.*t.ms)(), c.ms);
      // A switched-off time-out reads as 0 whatever its seconds.
      cfg.*t.on = false;
      EXPECT_EQ((cfg.*t.ms)(), 0u);
    }
  }
}

// The priority truncates toward zero, so -1.5 gives -1. NaN gives 0, and values beyond the int32
// range are clamped to its ends.
TEST(OptionsConversionTest, PriorityIsItsWholePart) {
  const struct {
    double value;
    std::int32_t whole;
  } cases[] = {
      {1, 1}, {2.9, 2}, {10, 10}, {-1.5, -1}, {std::nan(""), 0}, {1e20, INT32_MAX},
      {-1e20, INT32_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "priority " << c.value);
    TDataSourceCfg cfg;
    cfg.spPriority_Value = c.value;
    EXPECT_EQ(cfg.Priority(), c.whole);
  }
}

// Port trims blanks and falls back to 56001 when nothing is left, so " 1234 " gives "1234".
TEST(OptionsConversionTest, EmptyPortMeansTheDefaultPort) {
  const struct {
    const char* text;
    const char* port;
  } cases[] = {{"", "56001"}, {"  ", "56001"}, {"56010", "56010"}, {" 1234 ", "1234"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "port \"" << c.text << "\"");
    TDataSourceCfg cfg;
    cfg.edtPort_Text = c.text;
    EXPECT_EQ(cfg.Port(), c.port);
  }
}

}  // namespace
}  // namespace fo
