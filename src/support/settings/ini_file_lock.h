// The machine-wide lock of an operation on an INI file: every process (and every thread) that
// works on the same INI file path takes the same lock, held from before the file is read until
// after it is written back.
#ifndef FO_SUPPORT_SETTINGS_INI_FILE_LOCK_H
#define FO_SUPPORT_SETTINGS_INI_FILE_LOCK_H

#include <memory>
#include <string>
#include <string_view>

namespace fo {

// The lock's name for an INI file path: the path in lower case with every character other
// than "0" to "9" and "a" to "z" replaced by "_".
std::string IniLockName(std::string_view ini_path);

// The file whose flock realises the lock of that name: in /run/lock when that folder is
// writable, else in the temporary folder ($TMPDIR or /tmp). A very long name is shortened
// with a hash so that it fits a file name.
std::string IniLockFilePath(std::string_view lock_name);

// Holds the lock of one INI file path for its lifetime (RAII).
//
// Other processes are excluded by flock on the lock file; other threads of this process by a
// recursive mutex per lock name, so that the holding thread may take the lock again (nested
// operations) without deadlock. A thread that finds the lock taken first retries for a short
// while, then blocks until it is free. Any thread may create one; the lock must be released
// (destroyed) by the thread that took it.
class IniFileLock {
 public:
  // Blocks until the lock is held. Throws std::runtime_error when the lock file can be
  // created neither in /run/lock nor in the temporary folder.
  explicit IniFileLock(std::string_view ini_path);
  ~IniFileLock();

  IniFileLock(const IniFileLock&) = delete;
  IniFileLock& operator=(const IniFileLock&) = delete;

  struct Entry;

 private:
  std::shared_ptr<Entry> entry_;
};

}  // namespace fo

#endif  // FO_SUPPORT_SETTINGS_INI_FILE_LOCK_H
