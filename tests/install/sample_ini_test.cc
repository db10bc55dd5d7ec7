// The sample INI files of packaging/: each holds every bound key, nothing else, and loads
// through the option object to the documented defaults (the secondary differing only in its
// role).
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "failover/options/cfg_options.h"
#include "support/settings/binding_row.h"

namespace fo {
namespace {

struct SampleCase {
  const char* file;        // below packaging/
  const char* prefix;      // the host's section prefix for its configuration name
  ProxyCodeValues expect;  // what the file must load to
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.file; }

ProxyCodeValues SecondaryDefaults() {
  ProxyCodeValues v;
  v.comboRole_ItemIndex = kRoleSecondary;
  return v;
}

std::string SamplePath(const char* file) { return std::string(FO_PACKAGING_DIR) + "/" + file; }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Gives every persisted property a value unlike its default, so that a key the file lacks or
// spells wrongly, or a value that does not parse, shows up as a difference after loading.
void Poison(TDataSourceCfg& cfg) {
  for (std::string_view name : TProxyCodeObject::PropertyNames()) {
    Property p = *cfg.FindProperty(name);
    switch (p.kind) {
      case PropertyKind::kInteger:
        p.set(std::get<std::int64_t>(p.get()) + 7777);
        break;
      case PropertyKind::kFloat:
        p.set(std::get<double>(p.get()) + 0.5);
        break;
      case PropertyKind::kEnumeration:
        p.set(std::int64_t{1} - std::get<std::int64_t>(p.get()));
        break;
      case PropertyKind::kString:
        p.set(std::string("poisoned"));
        break;
      case PropertyKind::kStringList:
        p.set(StringList{"poisoned"});
        break;
      default:
        FAIL() << "property " << name << " has a kind this test does not poison";
    }
  }
}

// The (section, key) pairs the binding rows address under prefix, in lower case.
std::set<std::pair<std::string, std::string>> BoundKeys(const std::string& prefix) {
  std::set<std::pair<std::string, std::string>> keys;
  for (const std::string& row : PluginPropertyRows()) {
    if (auto parsed = ParseBindingRow(row)) {
      keys.emplace(Lower(IniSectionName(parsed->sub_path, prefix)), Lower(parsed->value_name));
    }
  }
  return keys;
}

class SampleIniTest : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SampleIniTest, LoadsEveryDefault) {
  const SampleCase& c = GetParam();
  TDataSourceCfg cfg;
  Poison(cfg);
  SettingsLocation location;
  location.ini_file = SamplePath(c.file);
  location.ini_section_prefix = c.prefix;
  ASSERT_TRUE(cfg.Load(location, PluginPropertyRows(), {}));

  // Compare property by property to name the one that differs.
  TProxyCodeObject expect;
  expect.values() = c.expect;
  for (std::string_view name : TProxyCodeObject::PropertyNames()) {
    EXPECT_TRUE(cfg.FindProperty(name)->get() == expect.FindProperty(name)->get())
        << c.file << ": property " << name << " does not load to its expected value";
  }
  EXPECT_TRUE(cfg.values() == c.expect);
}

// Every key line of the file is one the plug-in reads (a misspelt or misplaced key would
// silently do nothing), every section carries the prefix, and no comment line holds "=",
// which the settings store would take for a key.
TEST_P(SampleIniTest, HoldsOnlyBoundKeys) {
  const SampleCase& c = GetParam();
  const auto bound = BoundKeys(c.prefix);
  std::ifstream in(SamplePath(c.file));
  ASSERT_TRUE(in) << c.file;
  std::set<std::pair<std::string, std::string>> seen;
  std::string section, line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    SCOPED_TRACE(std::string(c.file) + ":" + std::to_string(number) + ": " + line);
    line = Trim(line);
    if (line.empty()) continue;
    if (line.front() == ';') {
      EXPECT_EQ(line.find('='), std::string::npos) << "a comment line holds '='";
    } else if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      EXPECT_EQ(section.rfind(std::string(c.prefix) + ".", 0), 0u) << "section without prefix";
    } else {
      const size_t eq = line.find('=');
      ASSERT_NE(eq, std::string::npos) << "a line that is neither key, comment nor section";
      const auto key = std::make_pair(Lower(section), Lower(Trim(line.substr(0, eq))));
      EXPECT_TRUE(bound.count(key)) << "a key the plug-in does not read";
      EXPECT_TRUE(seen.insert(key).second) << "a key given twice";
    }
  }
  for (const auto& [section_name, key] : bound) {
    EXPECT_TRUE(seen.count({section_name, key}))
        << c.file << " lacks key '" << key << "' in section [" << section_name << "]";
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleIniTest,
                         ::testing::Values(SampleCase{"primary.ini", "{primary}Failover", {}},
                                           SampleCase{"secondary.ini", "{secondary}Failover",
                                                      SecondaryDefaults()}),
                         [](const auto& param_info) {
                           std::string name = param_info.param.file;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace fo
