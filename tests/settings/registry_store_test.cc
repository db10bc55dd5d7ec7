/*
 * Checks RegistryStore, which keeps each registry root in a database file. The tests cover where
 * that file lies, key paths matched without regard to case or stray separators, values of several
 * types read back through a second connection, and failures to open. The fixture points
 * FAILOVER_REGISTRY_DIR at a fresh temporary folder for each test and restores the variable
 * afterwards.
 */
#include "support/settings/registry_store.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "test_support.h"

namespace fo {
namespace {

class RegistryStoreTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  // Declared after dir_ so the folder already exists when its path is read, because members are
  // built in declaration order.
  test::ScopedEnv env_{"FAILOVER_REGISTRY_DIR", dir_.path()};
};

TEST_F(RegistryStoreTest, DatabaseLocations) {
  // With the relocation variable set, each supported root maps to its name plus ".db" in that
  // folder. HKEY_USERS gives an empty path, and an out-of-range root makes Open throw.
  EXPECT_EQ(RegistryDatabasePath(TRegistryRoot::rrHKEY_LOCAL_MACHINE),
            dir_.File("HKEY_LOCAL_MACHINE.db"));
  EXPECT_EQ(RegistryDatabasePath(TRegistryRoot::rrHKEY_CURRENT_USER),
            dir_.File("HKEY_CURRENT_USER.db"));
  EXPECT_EQ(RegistryDatabasePath(TRegistryRoot::rrHKEY_USERS), "");
  EXPECT_THROW(RegistryStore::Open(static_cast<TRegistryRoot>(9), true), RegistryError);

  // Without the relocation variable, the machine root lies under /var/lib/failover and the user
  // root under XDG_CONFIG_HOME, or under HOME/.config when that is unset.
  test::ScopedEnv no_relocation("FAILOVER_REGISTRY_DIR", std::nullopt);
  EXPECT_EQ(RegistryDatabasePath(TRegistryRoot::rrHKEY_LOCAL_MACHINE),
            "/var/lib/failover/HKEY_LOCAL_MACHINE.db");
  {
    test::ScopedEnv xdg("XDG_CONFIG_HOME", "/x/cfg");
    EXPECT_EQ(RegistryDatabasePath(TRegistryRoot::rrHKEY_CURRENT_USER),
              "/x/cfg/failover/HKEY_CURRENT_USER.db");
  }
  test::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  test::ScopedEnv home("HOME", "/home/u");
  EXPECT_EQ(RegistryDatabasePath(TRegistryRoot::rrHKEY_CURRENT_USER),
            "/home/u/.config/failover/HKEY_CURRENT_USER.db");
}

TEST_F(RegistryStoreTest, KeysAreCaseBlindAndCreatedWithTheirParents) {
  EXPECT_THROW(RegistryStore::Open(TRegistryRoot::rrHKEY_CURRENT_USER, false), RegistryError)
      << "a load does not create the database";
  auto store = RegistryStore::Open(TRegistryRoot::rrHKEY_CURRENT_USER, true);
  // The empty path names the root key.
  EXPECT_TRUE(store->KeyExists(""));
  EXPECT_FALSE(store->KeyExists("\\Software\\Co"));
  // Leading, trailing and doubled backslashes are ignored, and every missing parent is created
  // along with the last key.
  store->CreateKey("\\Software\\\\Co\\App\\Items\\");
  for (const char* key : {"Software", "SOFTWARE\\co", "software\\CO\\app\\items"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(store->KeyExists(key));
  }
  EXPECT_FALSE(store->KeyExists("Software\\Co\\App\\Items\\More"));
  // Writing under a key that was never created throws rather than creating the key.
  EXPECT_THROW(store->WriteValue("Software\\Other", "v", RegistryValue::Dword(1)),
               RegistryError);
}

TEST_F(RegistryStoreTest, ValuesKeepTheirTypeAndAreSharedWithOtherConnections) {
  auto writer = RegistryStore::Open(TRegistryRoot::rrHKEY_LOCAL_MACHINE, true);
  writer->CreateKey("S\\K");
  const RegistryValue values[] = {
      RegistryValue::String("text with \xE9 byte"),
      RegistryValue::Dword(0xFFFFFFFFu),
      RegistryValue::Binary(std::string("\0\1\2\xFF", 4)),
      RegistryValue::String(""),
  };
  // The reader opens after the writer has created the database, and each write must be visible to
  // it at once, including the 0xFF byte and the empty string.
  auto reader = RegistryStore::Open(TRegistryRoot::rrHKEY_LOCAL_MACHINE, false);
  for (const RegistryValue& value : values) {
    SCOPED_TRACE(static_cast<int>(value.type));
    writer->WriteValue("s\\k", "Name", value);
    EXPECT_EQ(reader->ReadValue("S\\K", "NAME"), value);
  }
  EXPECT_TRUE(reader->ValueExists("S\\K", "name"));
  // DeleteValue reports whether a value was there: true the first time and false the second.
  EXPECT_TRUE(writer->DeleteValue("S\\K", "nAmE"));
  EXPECT_FALSE(writer->DeleteValue("S\\K", "Name"));
  EXPECT_EQ(reader->ReadValue("S\\K", "Name"), std::nullopt);
}

TEST_F(RegistryStoreTest, DatabaseThatCannotBeCreatedCannotBeOpened) {
  // A folder in the database's place stands for a root the user may not write.
  std::filesystem::create_directory(dir_.File("HKEY_LOCAL_MACHINE.db"));
  // Both creating and plain opening fail when the database path is a folder.
  EXPECT_THROW(RegistryStore::Open(TRegistryRoot::rrHKEY_LOCAL_MACHINE, true), RegistryError);
  EXPECT_THROW(RegistryStore::Open(TRegistryRoot::rrHKEY_LOCAL_MACHINE, false), RegistryError);
}

}  // namespace
}  // namespace fo
