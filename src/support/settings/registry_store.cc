/*
 * Keeps registry keys and typed values in one SQLite database file per root. Key paths are
 * normalised and matched through a lower-case folded form. Open maps a root to its file, and
 * OpenFile opens it and makes sure the tables exist. The public methods build RAII Statement and
 * Transaction objects over the store's single connection. Every SQLite failure goes through Fail,
 * which throws RegistryError; the helpers' destructors then finalise statements and roll back open
 * transactions while the exception unwinds.
 */
#include "support/settings/registry_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "support/settings/code_page.h"

namespace fo {
namespace {

// How long a connection waits for another connection's lock, through sqlite3_busy_timeout, before
// a statement or BEGIN IMMEDIATE fails with a busy error that Fail turns into RegistryError.
constexpr int kBusyTimeoutMs = 5000;

// Both tables are keyed by folded text, so lookups ignore letter case while path and name keep the
// spelling of the first creation; a value row belongs to a key only through key_fold matching
// registry_keys.fold, and data holds text, blob or integer according to type.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS registry_keys("
    " fold TEXT PRIMARY KEY,"   // the key path in lower case
    " path TEXT NOT NULL"       // the key path as it was created
    ") WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS registry_values("
    " key_fold TEXT NOT NULL,"  // registry_keys.fold of the key
    " fold TEXT NOT NULL,"      // the value name in lower case
    " name TEXT NOT NULL,"      // the value name as it was created
    " type INTEGER NOT NULL,"   // 1 REG_SZ (text), 3 REG_BINARY (blob), 4 REG_DWORD (integer)
    " data,"
    " PRIMARY KEY(key_fold, fold)"
    ") WITHOUT ROWID;";

// An unset and an empty variable are treated alike: both give an empty string, which callers read
// as "not given".
std::string EnvFolder(const char* variable) {
  const char* value = std::getenv(variable);
  return (value != nullptr && *value != '\0') ? std::string(value) : std::string();
}

// XDG_CONFIG_HOME wins when set; otherwise HOME plus "/.config" is used, e.g. HOME=/home/u gives
// "/home/u/.config". Throws only when both are missing or empty.
std::string UserConfigFolder() {
  std::string folder = EnvFolder("XDG_CONFIG_HOME");
  if (!folder.empty()) return folder;
  folder = EnvFolder("HOME");
  if (folder.empty()) throw RegistryError("No folder for user settings: HOME is not set");
  return folder + "/.config";
}

// Only two roots map to a file; nullptr for the others makes RegistryDatabasePath return an empty
// path, which Open rejects.
const char* RootFileName(TRegistryRoot root) {
  switch (root) {
    case TRegistryRoot::rrHKEY_LOCAL_MACHINE:
      return "HKEY_LOCAL_MACHINE.db";
    case TRegistryRoot::rrHKEY_CURRENT_USER:
      return "HKEY_CURRENT_USER.db";
    default:
      return nullptr;
  }
}

}  // namespace

// A prepared statement that is finalised when it goes out of scope.
class RegistryStore::Statement {
 public:
  // When prepare fails, Fail throws out of the constructor, so the destructor does not run for
  // this object.
  Statement(RegistryStore& store, const char* sql) : store_(store) {
    if (sqlite3_prepare_v2(store.db_, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      store.Fail("prepare");
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // SQLITE_TRANSIENT makes SQLite copy the bytes at bind time, so callers may pass temporaries
  // such as LowerCaseText results that are gone before Step runs. Returning *this lets binds be
  // chained.
  Statement& Text(int index, std::string_view text) {
    Check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  Statement& Blob(int index, std::string_view bytes) {
    Check(sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  Statement& Int(int index, sqlite3_int64 value) {
    Check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  // True while a row is available.
  bool Step() {
    // Any result besides ROW and DONE (busy after the time-out, constraint, I/O) throws through
    // Fail, so false always means the statement finished.
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) store_.Fail("step");
    return false;
  }
  sqlite3_int64 ColumnInt(int index) { return sqlite3_column_int64(stmt_, index); }
  // sqlite3_column_blob gives the raw bytes of a text or blob column and null for a NULL or
  // zero-length value, which becomes an empty string.
  std::string ColumnBytes(int index) {
    const void* data = sqlite3_column_blob(stmt_, index);
    const int size = sqlite3_column_bytes(stmt_, index);
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) store_.Fail("bind");
  }
  RegistryStore& store_;
  sqlite3_stmt* stmt_ = nullptr;
};

// A write transaction: BEGIN IMMEDIATE takes the write lock at once (waiting up to the busy
// time-out); the destructor rolls back unless Commit() ran.
class RegistryStore::Transaction {
 public:
  explicit Transaction(RegistryStore& store) : store_(store) {
    if (sqlite3_exec(store.db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      store.Fail("begin");
    }
  }
  // Runs on every exit without a successful Commit: a throw between BEGIN and Commit, or a failed
  // COMMIT (done_ stays false because Fail throws first), undoes the partial writes.
  ~Transaction() {
    if (!done_) sqlite3_exec(store_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit() {
    if (sqlite3_exec(store_.db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      store_.Fail("commit");
    }
    done_ = true;
  }

 private:
  RegistryStore& store_;
  bool done_ = false;
};

RegistryValue RegistryValue::String(std::string text) {
  RegistryValue v;
  v.type = RegistryType::kString;
  v.text = std::move(text);
  return v;
}

RegistryValue RegistryValue::Binary(std::string bytes) {
  RegistryValue v;
  v.type = RegistryType::kBinary;
  v.bytes = std::move(bytes);
  return v;
}

RegistryValue RegistryValue::Dword(std::uint32_t value) {
  RegistryValue v;
  v.type = RegistryType::kDword;
  v.dword = value;
  return v;
}

// Lookup order is FAILOVER_REGISTRY_DIR for either provided root, then a fixed machine folder,
// then the user config folder; e.g. FAILOVER_REGISTRY_DIR=/tmp/r with the user root gives
// "/tmp/r/HKEY_CURRENT_USER.db". Only the user fallback can throw.
std::string RegistryDatabasePath(TRegistryRoot root) {
  const char* file = RootFileName(root);
  if (file == nullptr) return {};
  const std::string relocated = EnvFolder("FAILOVER_REGISTRY_DIR");
  if (!relocated.empty()) return relocated + "/" + file;
  if (root == TRegistryRoot::rrHKEY_LOCAL_MACHINE) return std::string("/var/lib/failover/") + file;
  return UserConfigFolder() + "/failover/" + file;
}

// A "\" is kept only when it follows a name character, so leading ones and repeats drop out; a
// trailing one is then removed. Example: "\Software\\Foo\" gives "Software\Foo", and "\\" gives
// "", the root.
std::string NormalRegistryPath(std::string_view path) {
  std::string out;
  for (const char c : path) {
    if (c == '\\') {
      if (!out.empty() && out.back() != '\\') out += c;
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

std::unique_ptr<RegistryStore> RegistryStore::Open(TRegistryRoot root, bool for_write) {
  const std::string path = RegistryDatabasePath(root);
  if (path.empty()) {
    throw RegistryError("Registry root " + std::to_string(static_cast<int>(root)) +
                        " cannot be opened");
  }
  return OpenFile(path, for_write);
}

std::unique_ptr<RegistryStore> RegistryStore::OpenFile(const std::string& path,
                                                       bool for_write) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Directory errors land in ec and are not checked here; a folder that could not be created shows
  // up as a failed open below.
  if (for_write) {
    const fs::path folder = fs::path(path).parent_path();
    if (!folder.empty()) fs::create_directories(folder, ec);
  } else if (!fs::is_regular_file(path, ec)) {
    throw RegistryError("Registry database \"" + path + "\" does not exist");
  }
  sqlite3* db = nullptr;
  // READWRITE is tried first even without for_write, so a loader gets a writable connection when
  // the file allows it; CREATE only with for_write, so without it a missing file fails.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (for_write ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // The read-only retry happens only for loads; SQLite may hand back a handle even on failure, and
  // that handle is closed before reopening.
  if (rc != SQLITE_OK && !for_write) {
    sqlite3_close(db);
    db = nullptr;
    rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  }
  if (rc != SQLITE_OK) {
    // A null handle means SQLite could not allocate one, hence the fixed reason.
    const std::string reason = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw RegistryError("Cannot open registry database \"" + path + "\": " + reason);
  }
  // From here the store owns db, so any throw below closes the connection through the destructor.
  std::unique_ptr<RegistryStore> store(new RegistryStore(db, path));
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  // Creating the tables inside a write transaction also proves that the database can be
  // written; a database that only a load uses may be read-only.
  try {
    Transaction transaction(*store);
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
      store->Fail("create tables");
    }
    transaction.Commit();
  } catch (const RegistryError&) {
    // Loads swallow the failure and keep the connection for reading; writers must be able to
    // create the tables.
    if (for_write) throw;
  }
  return store;
}

RegistryStore::~RegistryStore() { sqlite3_close(db_); }

void RegistryStore::Fail(std::string_view what) const {
  throw RegistryError("Registry database \"" + path_ + "\": " + std::string(what) + ": " +
                      sqlite3_errmsg(db_));
}

// The empty folded path is the root, which exists without a row.
bool RegistryStore::KeyExistsFolded(const std::string& folded) {
  if (folded.empty()) return true;
  Statement select(*this, "SELECT 1 FROM registry_keys WHERE fold = ?1");
  select.Text(1, folded);
  return select.Step();
}

bool RegistryStore::KeyExists(std::string_view path) {
  return KeyExistsFolded(LowerCaseText(NormalRegistryPath(path)));
}

void RegistryStore::CreateKey(std::string_view path) {
  const std::string normal = NormalRegistryPath(path);
  // An existing key needs only this read, so no write lock is taken.
  if (KeyExistsFolded(LowerCaseText(normal))) return;  // no write transaction needed
  Transaction transaction(*this);
  // The key and each key above it: every prefix that ends before a "\".
  for (size_t end = normal.find('\\');; end = normal.find('\\', end + 1)) {
    const std::string prefix = normal.substr(0, end);
    Statement insert(*this, "INSERT OR IGNORE INTO registry_keys(fold, path) VALUES(?1, ?2)");
    insert.Text(1, LowerCaseText(prefix)).Text(2, prefix).Step();
    if (end == std::string::npos) break;
  }
  transaction.Commit();
}

// Reads the value's whole data just to test for a row.
bool RegistryStore::ValueExists(std::string_view path, std::string_view name) {
  return ReadValue(path, name).has_value();
}

std::optional<RegistryValue> RegistryStore::ReadValue(std::string_view path,
                                                      std::string_view name) {
  // Both key path and name are folded, so "software\foo" finds a key created as "Software\Foo".
  Statement select(*this,
                   "SELECT type, data FROM registry_values WHERE key_fold = ?1 AND fold = ?2");
  select.Text(1, LowerCaseText(NormalRegistryPath(path))).Text(2, LowerCaseText(name));
  if (!select.Step()) return std::nullopt;
  RegistryValue value;
  // The data column is read according to the stored type: text or bytes as strings, a DWORD back
  // from the non-negative integer WriteValue stored.
  value.type = static_cast<RegistryType>(select.ColumnInt(0));
  switch (value.type) {
    case RegistryType::kString:
      value.text = select.ColumnBytes(1);
      break;
    case RegistryType::kBinary:
      value.bytes = select.ColumnBytes(1);
      break;
    case RegistryType::kDword:
      value.dword = static_cast<std::uint32_t>(select.ColumnInt(1));
      break;
  }
  return value;
}

void RegistryStore::WriteValue(std::string_view path, std::string_view name,
                               const RegistryValue& value) {
  const std::string key = LowerCaseText(NormalRegistryPath(path));
  // The key check runs inside the write transaction, so the check and the write happen under one
  // lock.
  Transaction transaction(*this);
  if (!KeyExistsFolded(key)) {
    throw RegistryError("Registry key \"" + std::string(path) + "\" does not exist");
  }
  // On conflict only type and data change; name keeps the spelling the value was first written
  // with.
  Statement upsert(*this,
                   "INSERT INTO registry_values(key_fold, fold, name, type, data)"
                   " VALUES(?1, ?2, ?3, ?4, ?5)"
                   " ON CONFLICT(key_fold, fold) DO UPDATE SET type = excluded.type,"
                   " data = excluded.data");
  upsert.Text(1, key).Text(2, LowerCaseText(name)).Text(3, name);
  upsert.Int(4, static_cast<sqlite3_int64>(value.type));
  switch (value.type) {
    case RegistryType::kString:
      upsert.Text(5, value.text);
      break;
    case RegistryType::kBinary:
      upsert.Blob(5, value.bytes);
      break;
    case RegistryType::kDword:
      // The uint32 widens to a non-negative int64, e.g. 0xFFFFFFFF is stored as 4294967295.
      upsert.Int(5, value.dword);
      break;
  }
  upsert.Step();
  transaction.Commit();
}

bool RegistryStore::DeleteValue(std::string_view path, std::string_view name) {
  Statement remove(*this, "DELETE FROM registry_values WHERE key_fold = ?1 AND fold = ?2");
  remove.Text(1, LowerCaseText(NormalRegistryPath(path))).Text(2, LowerCaseText(name));
  // Runs as a single autocommit statement without a Transaction.
  remove.Step();
  // sqlite3_changes counts the rows of the last statement on this connection: 1 when the value
  // existed, 0 otherwise.
  return sqlite3_changes(db_) > 0;
}

}  // namespace fo
