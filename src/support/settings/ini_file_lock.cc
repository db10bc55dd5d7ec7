#include "support/settings/ini_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace fo {

// One lock name in this process: the mutex that orders the threads, and the lock file that
// orders the processes while any thread of this process holds the lock.
struct IniFileLock::Entry {
  std::string name;
  std::recursive_mutex mutex;
  int depth = 0;  // nesting of the holding thread; guarded by mutex
  int fd = -1;    // open while depth > 0; guarded by mutex
};

namespace {

// Retries of the try-lock loop before a thread blocks on a taken lock.
constexpr int kSpinRetries = 4000;
constexpr size_t kMaxNameLength = 200;

struct EntryTable {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<IniFileLock::Entry>> entries;
};

EntryTable& Entries() {
  static EntryTable table;
  return table;
}

std::shared_ptr<IniFileLock::Entry> EntryFor(const std::string& name) {
  EntryTable& table = Entries();
  std::lock_guard lock(table.mutex);
  std::shared_ptr<IniFileLock::Entry> entry = table.entries[name].lock();
  if (!entry) {
    entry = std::make_shared<IniFileLock::Entry>();
    entry->name = name;
    table.entries[name] = entry;
  }
  // Forget names no longer in use, so the table does not grow with every file ever locked.
  std::erase_if(table.entries, [](const auto& e) { return e.second.expired(); });
  return entry;
}

bool WritableFolder(const char* folder) { return ::access(folder, W_OK | X_OK) == 0; }

std::string TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
}

uint64_t Fnv1a(std::string_view text) {
  uint64_t hash = 1469598103934665603ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

int OpenLockFile(const std::string& name) {
  const std::string path = IniLockFilePath(name);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    throw std::runtime_error("Cannot open the INI file lock \"" + path +
                             "\": " + std::strerror(errno));
  }
  // Let every user take the lock of a shared INI file (umask may have narrowed the mode).
  ::fchmod(fd, 0666);
  return fd;
}

void LockFile(int fd) {
  for (int i = 0; i < kSpinRetries; ++i) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    std::this_thread::yield();
  }
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      throw std::runtime_error(std::string("Cannot take the INI file lock: ") +
                               std::strerror(errno));
    }
  }
}

void LockMutex(std::recursive_mutex& mutex) {
  for (int i = 0; i < kSpinRetries; ++i) {
    if (mutex.try_lock()) return;
    std::this_thread::yield();
  }
  mutex.lock();
}

}  // namespace

std::string IniLockName(std::string_view ini_path) {
  std::string name(ini_path);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) c = '_';
  }
  return name;
}

std::string IniLockFilePath(std::string_view lock_name) {
  std::string file(lock_name);
  if (file.size() > kMaxNameLength) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(Fnv1a(lock_name)));
    file = file.substr(file.size() - (kMaxNameLength - 17)) + "_" + hash;
  }
  const std::string folder = WritableFolder("/run/lock") ? "/run/lock" : TempFolder();
  return folder + "/failover_ini_" + file + ".lock";
}

IniFileLock::IniFileLock(std::string_view ini_path) : entry_(EntryFor(IniLockName(ini_path))) {
  LockMutex(entry_->mutex);
  try {
    if (entry_->depth == 0) {
      const int fd = OpenLockFile(entry_->name);
      try {
        LockFile(fd);
      } catch (...) {
        ::close(fd);
        throw;
      }
      entry_->fd = fd;
    }
    ++entry_->depth;
  } catch (...) {
    entry_->mutex.unlock();
    throw;
  }
}

IniFileLock::~IniFileLock() {
  if (--entry_->depth == 0) {
    ::flock(entry_->fd, LOCK_UN);
    ::close(entry_->fd);
    entry_->fd = -1;
  }
  entry_->mutex.unlock();
}

}  // namespace fo
