// The registry stand-in: one embedded SQLite database per registry root, holding keys (paths
// of names separated by "\") and typed values below them.
//
// Where the databases live:
//   rrHKEY_LOCAL_MACHINE  /var/lib/failover/HKEY_LOCAL_MACHINE.db (machine-wide)
//   rrHKEY_CURRENT_USER   ${XDG_CONFIG_HOME:-$HOME/.config}/failover/HKEY_CURRENT_USER.db
// The environment variable FAILOVER_REGISTRY_DIR, when set and not empty, names one folder
// that holds the databases of all roots instead. The other roots are not provided: they
// cannot be opened.
//
// Key and value names are compared without regard to letter case; a key keeps the spelling it
// was created with. Every read or write is one transaction; several processes may use one
// database at once (write-ahead log, busy time-out), and a crash never leaves half a value.
#ifndef FO_SUPPORT_SETTINGS_REGISTRY_STORE_H
#define FO_SUPPORT_SETTINGS_REGISTRY_STORE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;

namespace fo {

// A registry root. Values outside the list cannot be opened.
enum class TRegistryRoot : std::uint8_t {
  rrHKEY_CLASSES_ROOT = 0,
  rrHKEY_CURRENT_USER = 1,
  rrHKEY_LOCAL_MACHINE = 2,
  rrHKEY_USERS = 3,
  rrHKEY_CURRENT_CONFIG = 4,
};

// The value types of the store, numbered as on the original platform.
enum class RegistryType : std::uint32_t {
  kString = 1,  // REG_SZ: text of the system code page
  kBinary = 3,  // REG_BINARY: bytes
  kDword = 4,   // REG_DWORD: an unsigned 32-bit number
};

struct RegistryValue {
  RegistryType type = RegistryType::kString;
  std::string text;        // kString
  std::string bytes;       // kBinary
  std::uint32_t dword = 0; // kDword

  static RegistryValue String(std::string text);
  static RegistryValue Binary(std::string bytes);
  static RegistryValue Dword(std::uint32_t value);
  bool operator==(const RegistryValue&) const = default;
};

// Thrown for a root or key that cannot be opened, and for a failed database operation.
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The database file of a root; empty for a root that is not provided. Throws RegistryError
// when the folder cannot be determined (no HOME for the user root).
std::string RegistryDatabasePath(TRegistryRoot root);

// The key path in its normal form: names separated by one "\", without a leading or trailing
// "\" (runs of "\" count as one). An empty path is the root itself.
std::string NormalRegistryPath(std::string_view path);

// One open root database. Key paths are taken from the root (NormalRegistryPath applies).
// Used by one thread; several objects (threads, processes) may use one database at once.
class RegistryStore {
 public:
  // Opens the database of root. With for_write the folder and the database are created when
  // missing and must be writable; without, an existing database is opened (read-only when
  // it cannot be written). Throws RegistryError when that is not possible.
  static std::unique_ptr<RegistryStore> Open(TRegistryRoot root, bool for_write);
  // Opens a database file directly (tests, tools); same rules.
  static std::unique_ptr<RegistryStore> OpenFile(const std::string& path, bool for_write);
  ~RegistryStore();

  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  bool KeyExists(std::string_view path);
  // Creates the key and every missing key above it in one transaction. Throws RegistryError.
  void CreateKey(std::string_view path);

  bool ValueExists(std::string_view path, std::string_view name);
  // The value, nullopt when key or value is missing. Throws RegistryError on a database error.
  std::optional<RegistryValue> ReadValue(std::string_view path, std::string_view name);
  // Creates or replaces the value. Throws RegistryError when the key does not exist or the
  // database cannot be written.
  void WriteValue(std::string_view path, std::string_view name, const RegistryValue& value);
  // Removes the value. Returns false when it did not exist; throws RegistryError on failure.
  bool DeleteValue(std::string_view path, std::string_view name);

 private:
  explicit RegistryStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  class Statement;
  class Transaction;
  [[noreturn]] void Fail(std::string_view what) const;
  bool KeyExistsFolded(const std::string& folded);

  sqlite3* db_;
  std::string path_;
};

}  // namespace fo

#endif  // FO_SUPPORT_SETTINGS_REGISTRY_STORE_H
