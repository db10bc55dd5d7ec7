/*
 * Tests saving and loading bound values. Each row maps a property path to a value name, optionally
 * with a section or subkey, and SaveBoundValues and LoadBoundValues move those values between an
 * object and either an INI file or a registry kept in files. Values holds one field of each stored
 * kind. TestOptions binds it through flat property names and TestDialog through nested control
 * objects, so one set of rows exercises both shapes. The fixture sends the registry's files into a
 * temporary folder through an environment variable, and its helpers read or plant raw values to
 * check stored forms.
 */
#include "support/settings/wreg.h"

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "support/settings/big_ini_file.h"
#include "test_support.h"

namespace fo {
namespace {

// The bound values of the test objects, one of every stored kind.
struct Values {
  // Every default differs from what Changed() sets, so a row that a load skips shows up as a
  // mismatch.
  std::int32_t left = 314;
  std::int32_t top = 184;
  std::int64_t big = 0;
  double ratio = 1;
  int mode = 0;
  bool flag = true;
  std::string name = "MyName";
  StringList lines{"ITEM1", "ITEM2"};
  // Starts without a value; saving a valueless variant deletes the stored value, as
  // IniLayoutFollowsTheSectionPrefix and RegistryValueThatCannotBeWrittenIsDeleted show.
  VariantValue extra;
};

// Names in index order, so mode 0 is mdCold and 2 is mdOff; loading matches them without regard to
// case, so MDHOT gives 1.
const std::vector<std::string> kModeNames{"mdCold", "mdHot", "mdOff"};

// An option object: it holds its would-be controls' properties itself, named
// control_property, and answers property paths by that name.
class TestOptions : public PropertyTable {
 public:
  // Each key is a row's path with the dot turned into an underscore, so spBig.Value reaches
  // spBig_Value; Left and Top have no control part.
  TestOptions() {
    AddProperty("Left", IntegerField(&v.left));
    AddProperty("Top", IntegerField(&v.top));
    AddProperty("spBig_Value", Integer64Field(&v.big));
    AddProperty("spRatio_Value", FloatField(&v.ratio));
    // The enumeration is bound through a getter and setter that capture this, so a copy of the
    // object would still read and write the original's v.
    AddProperty("rgMode_Mode",
                EnumerationProperty(kModeNames, [this] { return v.mode; },
                                    [this](int m) { v.mode = m; }));
    AddProperty("chkFlag_Checked", BooleanField(&v.flag));
    AddProperty("edtName_Text", StringField(&v.name));
    AddProperty("edtItems_Lines", StringListField(&v.lines));
    AddProperty("edtExtra_Value", VariantField(&v.extra));
  }
  bool NamesPropertiesByPath() const override { return true; }
  Values v;
};

// A dialog: the same values as properties of its controls.
class TestDialog : public PropertyTable {
 public:
  // Left and Top sit on the root; every other value lives on a child component named after the
  // row's first path part. The Name control also exposes a Font object, whose Size takes a
  // four-part path in PropertyPaths.
  TestDialog() {
    AddProperty("Left", IntegerField(&v.left));
    AddProperty("Top", IntegerField(&v.top));
    Control("spBig").AddProperty("Value", Integer64Field(&v.big));
    Control("spRatio").AddProperty("Value", FloatField(&v.ratio));
    Control("rgMode").AddProperty(
        "Mode", EnumerationProperty(kModeNames, [this] { return v.mode; },
                                    [this](int m) { v.mode = m; }));
    Control("chkFlag").AddProperty("Checked", BooleanField(&v.flag));
    PropertyTable& name = Control("edtName");
    name.AddProperty("Text", StringField(&v.name));
    // Resolving a path to Font finds an object, which is not stored itself; only its Size is.
    name.AddProperty("Font", ObjectProperty([this] { return &font_; }));
    font_.AddProperty("Size", IntegerField(&font_size));
    Control("edtItems").AddProperty("Lines", StringListField(&v.lines));
    Control("edtExtra").AddProperty("Value", VariantField(&v.extra));
  }
  Values v;
  std::int32_t font_size = 8;

 private:
  // Creates and registers a child table. The unique_ptr keeps its address fixed while controls_
  // grows, since AddComponent receives the raw pointer.
  PropertyTable& Control(const std::string& name) {
    controls_.push_back(std::make_unique<PropertyTable>());
    AddComponent(name, controls_.back().get());
    return *controls_.back();
  }
  std::vector<std::unique_ptr<PropertyTable>> controls_;
  PropertyTable font_;
};

// Rows are path,name, and a name may carry a section such as Numbers\\Ratio. Trailing blanks and a
// ';' comment are dropped, so the flag is stored as Lost connection switch and the list as Items
// under Items. The ';---short---' row ends the part written by SaveBoundValuesShort; it and the
// empty row bind nothing, and the round trip still passes.
const StringList kRows{
    "Left,Left",
    "Top,Top",
    ";---short---",
    "",
    "spBig.Value,Big",
    "spRatio.Value,Numbers\\Ratio",
    "rgMode.Mode,Mode",
    "chkFlag.Checked,Lost connection switch ",
    "edtName.Text,Name",
    "edtItems.Lines,Items\\Items  ; the watched items",
    "edtExtra.Value,Items\\Extra",
};

// Edge values: negative and zero integers, a fraction, the last enumeration index, false, and a
// name with leading, inner and trailing blanks plus %, +, a tab and a high byte. The list has
// empty and blank lines, and the variant holds a number.
Values Changed() {
  Values v;
  v.left = -5;
  v.top = 0;
  // The lowest 32-bit value, held in the 64-bit field; 5000000000 cannot be written to the
  // registry (RegistryValueThatCannotBeWrittenIsDeleted).
  v.big = -2147483648LL;
  v.ratio = 2.9;
  v.mode = 2;
  v.flag = false;
  v.name = "  lead, two  blanks 100% a+b\ttab \xFC raw end ";
  v.lines = {"A B", "", "x%y+z", " "};
  v.extra = std::int64_t{42};
  return v;
}

void ExpectLoaded(const Values& got, const Values& saved) {
  EXPECT_EQ(got.left, saved.left);
  EXPECT_EQ(got.top, saved.top);
  EXPECT_EQ(got.big, saved.big);
  // Compared exactly: 2.9 has no exact binary form, so the stored text must keep enough digits to
  // give back the same double.
  EXPECT_EQ(got.ratio, saved.ratio);
  EXPECT_EQ(got.mode, saved.mode);
  EXPECT_EQ(got.flag, saved.flag);
  EXPECT_EQ(got.name, saved.name);
  EXPECT_EQ(got.lines, saved.lines);
  // A variant reads back as the text it was stored as.
  EXPECT_EQ(got.extra, VariantValue(std::string("42")));
}

class WregTest : public ::testing::Test {
 protected:
  // The location's path has a leading backslash, while Stored and Store address the same key
  // without it.
  SettingsLocation Registry() const {
    SettingsLocation location;
    location.registry_path = "\\Software\\Test Co\\Failover";
    return location;
  }
  // Keeps the registry path beside the INI file, so a load with no file falls back to the registry
  // (ChoiceOfStore).
  SettingsLocation Ini(const std::string& prefix = "") const {
    SettingsLocation location = Registry();
    location.ini_file = ini_;
    location.ini_section_prefix = prefix;
    return location;
  }
  // Reads a raw value so tests can check its stored form; key is a subkey suffix such as \\Items,
  // or empty for the base key.
  std::optional<RegistryValue> Stored(TRegistryRoot root, const std::string& key,
                                      const std::string& name) {
    auto store = RegistryStore::Open(root, false);
    return store->ReadValue("Software\\Test Co\\Failover" + key, name);
  }
  void Store(TRegistryRoot root, const std::string& key, const std::string& name,
             const RegistryValue& value) {
    auto store = RegistryStore::Open(root, true);
    store->CreateKey("Software\\Test Co\\Failover" + key);
    store->WriteValue("Software\\Test Co\\Failover" + key, name, value);
  }

  // Declaration order matters because env_ and ini_ are built from dir_. The variable puts each
  // root's database file in this folder, which is how HKEY_LOCAL_MACHINE.db can be blocked later.
  test::TempDir dir_;
  test::ScopedEnv env_{"FAILOVER_REGISTRY_DIR", dir_.path()};
  std::string ini_ = dir_.File("host.ini");
};

TEST_F(WregTest, EveryKindRoundTripsThroughBothStoresAndServesBothObjectShapes) {
  // The same rows go through each store, and each saved set is read back into both object shapes.
  for (const bool use_ini : {false, true}) {
    SCOPED_TRACE(use_ini ? "INI file" : "registry");
    const SettingsLocation location = use_ini ? Ini() : Registry();
    TestOptions saved;
    saved.v = Changed();
    ASSERT_TRUE(SaveBoundValues(location, &kRows, saved));

    TestOptions options;
    ASSERT_TRUE(LoadBoundValues(location, &kRows, options));
    ExpectLoaded(options.v, saved.v);
    TestDialog dialog;
    ASSERT_TRUE(LoadBoundValues(location, &kRows, dialog));
    ExpectLoaded(dialog.v, saved.v);
  }
  // The INI form of the name: % is doubled, + and tab become %2B and %09, the high byte becomes
  // %FC, and the blanks at both ends plus one of the inner pair become +.
  EXPECT_EQ(TBigIniFile(ini_).ReadValue("Common", "Name"),
            "++lead, two+ blanks 100%% a%2Bb%09tab %FC raw end+");
  // A boolean goes to the registry as the text False, under the name with its trailing blank
  // removed.
  EXPECT_EQ(Stored(TRegistryRoot::rrHKEY_LOCAL_MACHINE, "", "Lost connection switch"),
            RegistryValue::String("False"));
  // A list is one string: each line is followed by an encoded CR LF, % is doubled and + is
  // encoded, so the empty and blank lines survive.
  EXPECT_EQ(Stored(TRegistryRoot::rrHKEY_LOCAL_MACHINE, "\\Items", "Items"),
            RegistryValue::String("A B%0D%0A%0D%0Ax%%y%2Bz%0D%0A %0D%0A"));
}

TEST_F(WregTest, IniLayoutFollowsTheSectionPrefix) {
  // The doubled backslash counts as a single section separator, giving the section Items.No data.
  const StringList rows{"Left,Left", "spRatio.Value,Items\\\\No data\\Timeout",
                        "edtExtra.Value,Gone\\Extra"};
  // Notes has no values and must still survive a save. Of the two Gone sections, only the one
  // matching the prefix loses Extra and then disappears.
  const std::string existing =
      "[Notes]\r\n; kept although it holds only comments\r\n\r\n"
      "[Gone]\r\nExtra=old\r\n\r\n"
      "[P.Gone]\r\nExtra=old\r\n\r\n";
  // With prefix P, sections gain P.; with P\\, unsectioned rows go to the section P itself instead
  // of P.Common.
  const struct {
    const char* prefix;
    const char* added;
  } cases[] = {
      {"", "[Common]\r\nLeft=-5\r\n\r\n[Items.No data]\r\nTimeout=2.5\r\n\r\n"},
      {"P", "[P.Common]\r\nLeft=-5\r\n\r\n[P.Items.No data]\r\nTimeout=2.5\r\n\r\n"},
      {"P\\", "[P]\r\nLeft=-5\r\n\r\n[P.Items.No data]\r\nTimeout=2.5\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    test::WriteFile(ini_, existing);
    TestOptions options;
    options.v.left = -5;
    options.v.ratio = 2.5;  // the variant has no value: its stored value is deleted
    ASSERT_TRUE(SaveBoundValues(Ini(c.prefix), &rows, options));
    std::string expected = existing;
    // The Gone section affected by this prefix, [Gone] or [P.Gone]; the other is expected
    // untouched.
    const std::string gone = std::string("[") + (*c.prefix ? "P." : "") + "Gone]\r\nExtra=old\r\n\r\n";
    expected.erase(expected.find(gone), gone.size());
    // New sections are appended after the kept ones, each ending in a blank line.
    EXPECT_EQ(test::ReadFile(ini_), expected + c.added);
  }
}

TEST_F(WregTest, IniValuesAreReadInTheirKindsForms) {
  const StringList rows{"Left,Left", "spBig.Value,Big", "spRatio.Value,Ratio",
                        "rgMode.Mode,Mode", "chkFlag.Checked,Flag", "edtItems.Lines,Items"};
  // Integer text that cannot be read or exceeds 32 bits loads as 0 (2147483648 is one past the
  // maximum). Enumerations, booleans and lists that cannot be read keep their values. Hex may be
  // signed, and a decimal comma is accepted.
  const struct {
    const char* line;
    std::function<void(const Values&)> check;
  } cases[] = {
      {"Left=0x1F", [](const Values& v) { EXPECT_EQ(v.left, 31); }},
      {"Left=-0X1f", [](const Values& v) { EXPECT_EQ(v.left, -31); }},
      {"Left=12abc", [](const Values& v) { EXPECT_EQ(v.left, 0); }},
      {"Left=2147483648", [](const Values& v) { EXPECT_EQ(v.left, 0); }},
      {"Big=5000000000", [](const Values& v) { EXPECT_EQ(v.big, 5000000000LL); }},
      {"Ratio=2,5", [](const Values& v) { EXPECT_EQ(v.ratio, 2.5); }},
      {"Ratio=1e3", [](const Values& v) { EXPECT_EQ(v.ratio, 1000); }},
      {"Ratio=fast", [](const Values& v) { EXPECT_EQ(v.ratio, 0); }},
      {"Mode=MDHOT", [](const Values& v) { EXPECT_EQ(v.mode, 1); }},
      {"Flag=false", [](const Values& v) { EXPECT_FALSE(v.flag); }},
      // Unreadable as the kind: the property keeps its value, the file is left as it is.
      {"Mode=mdWarm", [](const Values& v) { EXPECT_EQ(v.mode, 0); }},
      {"Flag=1", [](const Values& v) { EXPECT_TRUE(v.flag); }},
      {"Items=[[Null]]", [](const Values& v) { EXPECT_EQ(v.lines.size(), 2u); }},
  };
  // A fresh file and object per case, so each line's effect is checked alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string text = std::string("[Common]\r\n") + c.line + "\r\n\r\n";
    test::WriteFile(ini_, text);
    TestOptions options;
    ASSERT_TRUE(LoadBoundValues(Ini(), &rows, options));
    c.check(options.v);
    // Loading never rewrites the file, even when a value cannot be read.
    EXPECT_EQ(test::ReadFile(ini_), text);
  }
}

TEST_F(WregTest, RegistryValueOfTheWrongFormIsDeletedAndThePropertyKept) {
  const auto hklm = TRegistryRoot::rrHKEY_LOCAL_MACHINE;
  // Each case plants one raw value, then checks the property and whether the load deleted the
  // value. A string accepts a DWORD, read as signed so 0xFFFFFFFE gives -2, and accepts an 8-byte
  // binary; both convert to text and are kept.
  const struct {
    const char* label;
    const char* name;
    RegistryValue stored;
    bool deleted;
    std::function<void(const Values&)> check;
  } cases[] = {
      {"Boolean as REG_DWORD", "Lost connection switch", RegistryValue::Dword(0), true,
       [](const Values& v) { EXPECT_TRUE(v.flag); }},
      {"integer as REG_SZ", "Left", RegistryValue::String("5"), true,
       [](const Values& v) { EXPECT_EQ(v.left, 314); }},
      {"double of 4 bytes", "Ratio", RegistryValue::Binary("\0\0\0\0"), true,
       [](const Values& v) { EXPECT_EQ(v.ratio, 1); }},
      {"unknown enumeration name", "Mode", RegistryValue::String("mdWarm"), true,
       [](const Values& v) { EXPECT_EQ(v.mode, 0); }},
      {"null string list", "Items", RegistryValue::String("[[Null]]"), true,
       [](const Values& v) { EXPECT_EQ(v.lines, (StringList{"ITEM1", "ITEM2"})); }},
      {"string from REG_DWORD", "Name", RegistryValue::Dword(0xFFFFFFFE), false,
       [](const Values& v) { EXPECT_EQ(v.name, "-2"); }},
      {"string from a double", "Name", RegistryValue::Binary(std::string("\0\0\0\0\0\0\4@", 8)),
       false, [](const Values& v) { EXPECT_EQ(v.name, "2.5"); }},
  };
  const StringList rows{"Left,Left", "spRatio.Value,Ratio", "rgMode.Mode,Mode",
                        "chkFlag.Checked,Lost connection switch", "edtName.Text,Name",
                        "edtItems.Lines,Items"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case overwrites its name; a kept Name is replaced by the next case that stores Name.
    Store(hklm, "", c.name, c.stored);
    TestOptions options;
    ASSERT_TRUE(LoadBoundValues(Registry(), &rows, options));
    c.check(options.v);
    EXPECT_EQ(Stored(hklm, "", c.name).has_value(), !c.deleted);
  }
}

// A save deletes an old value when the new one cannot be written: a number too large for a DWORD,
// or a variant with no value.
TEST_F(WregTest, RegistryValueThatCannotBeWrittenIsDeleted) {
  const auto hklm = TRegistryRoot::rrHKEY_LOCAL_MACHINE;
  const StringList rows{"spBig.Value,Big", "edtExtra.Value,Extra"};
  Store(hklm, "", "Big", RegistryValue::Dword(1));
  Store(hklm, "", "Extra", RegistryValue::String("old"));
  TestOptions options;
  options.v.big = 5000000000LL;  // beyond a REG_DWORD
  ASSERT_TRUE(SaveBoundValues(Registry(), &rows, options));
  EXPECT_FALSE(Stored(hklm, "", "Big").has_value());
  EXPECT_FALSE(Stored(hklm, "", "Extra").has_value());  // a variant without value
}

TEST_F(WregTest, SecondRootIsUsedWhenTheFirstCannotBeOpened) {
  const auto hkcu = TRegistryRoot::rrHKEY_CURRENT_USER;
  const StringList rows{"Left,Left"};
  TestOptions untouched;
  // Nothing is stored yet, so neither root has the path: the load fails and the defaults stay.
  EXPECT_FALSE(LoadBoundValues(Registry(), &rows, untouched)) << "path under neither root";
  EXPECT_EQ(untouched.v.left, 314);

  // The path exists only under the second root: a load reads it there.
  Store(hkcu, "", "Left", RegistryValue::Dword(77));
  TestOptions loaded;
  EXPECT_TRUE(LoadBoundValues(Registry(), &rows, loaded));
  EXPECT_EQ(loaded.v.left, 77);

  // The first root's database cannot be created: a save goes to the second root.
  std::filesystem::create_directory(dir_.File("HKEY_LOCAL_MACHINE.db"));
  TestOptions saved;
  saved.v.left = 12;
  EXPECT_TRUE(SaveBoundValues(Registry(), &rows, saved));
  EXPECT_EQ(Stored(hkcu, "", "Left"), RegistryValue::Dword(12));

  // The first root is still blocked, and with HKEY_USERS as the second root no root takes the
  // save, so it returns false.
  SettingsLocation neither = Registry();
  neither.second_registry_root = TRegistryRoot::rrHKEY_USERS;
  EXPECT_FALSE(SaveBoundValues(neither, &rows, saved));
}

TEST_F(WregTest, ChoiceOfStore) {
  const StringList rows{"Left,Left"};
  Store(TRegistryRoot::rrHKEY_LOCAL_MACHINE, "", "Left", RegistryValue::Dword(1));

  TestOptions loaded;  // a load with a missing INI file reads the registry
  EXPECT_TRUE(LoadBoundValues(Ini(), &rows, loaded));
  EXPECT_EQ(loaded.v.left, 1);
  EXPECT_FALSE(std::filesystem::exists(ini_));

  TestOptions saved;  // a save creates the file
  saved.v.left = 2;
  EXPECT_TRUE(SaveBoundValues(Ini(), &rows, saved));
  EXPECT_EQ(test::ReadFile(ini_), "[Common]\r\nLeft=2\r\n\r\n");

  const std::string custom(kCustomIniFile);  // the custom store changes nothing
  TestOptions other;
  other.v.left = 3;
  EXPECT_TRUE(SaveBoundValues(Ini(), &rows, other, custom));
  // The registry holds 1, so reading it would have changed left; it stays 3, and the file keeps
  // the earlier save.
  EXPECT_TRUE(LoadBoundValues(Registry(), &rows, other, custom));
  EXPECT_EQ(other.v.left, 3);
  EXPECT_EQ(test::ReadFile(ini_), "[Common]\r\nLeft=2\r\n\r\n");
}

TEST_F(WregTest, ShortSaveWritesOnlyTheRowsBeforeTheMarker) {
  TestOptions options;
  options.v = Changed();
  // Only Left and Top come before the ';---short---' row, so only they are written.
  ASSERT_TRUE(SaveBoundValuesShort(Ini(), &kRows, options));
  EXPECT_EQ(test::ReadFile(ini_), "[Common]\r\nLeft=-5\r\nTop=0\r\n\r\n");
  // A null row list fails rather than writing nothing.
  EXPECT_FALSE(SaveBoundValuesShort(Ini(), nullptr, options));
}

TEST_F(WregTest, BusyFlagIsSetWhileAnOperationRunsAndClearedAfterAnError) {
  std::atomic<bool> busy{false};
  bool seen_busy = false;
  PropertyTable root;
  // The getter records the flag at the moment the save reads the property; the setter is empty
  // because a save uses only the getter.
  root.AddProperty("Left", IntegerProperty(
                               [&] {
                                 seen_busy = busy.load();
                                 return 1;
                               },
                               {}));
  SettingsLocation location = Ini();
  location.storage_busy = &busy;
  const StringList rows{"Left,Left"};
  EXPECT_TRUE(SaveBoundValues(location, &rows, root));
  EXPECT_TRUE(seen_busy);
  EXPECT_FALSE(busy);

  // With the INI path pointing at a folder, the save throws; the flag must be cleared all the
  // same.
  location.ini_file = dir_.path();  // a folder: the INI file cannot be read
  EXPECT_THROW(SaveBoundValues(location, &rows, root), std::runtime_error);
  EXPECT_FALSE(busy);
}

TEST_F(WregTest, PropertyPaths) {
  TestDialog form;
  form.v.name = "on the form";
  // A registered top-level component lets a path starting with its name resolve from any root,
  // here an unrelated object.
  RegisterTopLevelComponent("frmMain", &form);
  PropertyTable unrelated;
  const struct {
    const char* path;
    bool found;
  } cases[] = {
      {"frmMain.edtName.Text", true},  // a top-level component starts the walk
      {"FRMMAIN.edtName.Font.Size", true},
      {"frmMain.edtName", false},      // two parts: a component of the root object
      {"frmMain.edtName.Font", true},  // found, but an object: not stored
      {"frmMain.edtName.Text.Size", false},
      {"frmMain.edtNone.Text", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ResolvePropertyPath(unrelated, c.path).has_value(), c.found);
  }
  // Both rows walk from the registered form; Size is the Font object's integer.
  const StringList rows{"frmMain.edtName.Text,Name", "frmMain.edtName.Font.Size,Size"};
  form.font_size = 11;
  ASSERT_TRUE(SaveBoundValues(Ini(), &rows, unrelated));
  // Unregistering after the save makes the same path unresolvable again.
  UnregisterTopLevelComponent(&form);
  EXPECT_EQ(test::ReadFile(ini_), "[Common]\r\nName=on the form\r\nSize=11\r\n\r\n");
  EXPECT_EQ(ResolvePropertyPath(unrelated, "frmMain.edtName.Text"), std::nullopt);
}

}  // namespace
}  // namespace fo
