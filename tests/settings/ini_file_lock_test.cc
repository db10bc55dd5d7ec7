/*
 * Checks IniFileLock, a lock named after an INI file's path: how that name is derived, that a
 * second process is excluded while the lock is held, and that the holder may take it again. The
 * process test uses two pipes. The child tries the lock only after the parent holds it, and it
 * reports through the other pipe once it gets it.
 */
#include "support/settings/ini_file_lock.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fo {
namespace {

TEST(IniFileLockTest, NameIsThePathInLowerCaseWithOtherCharactersReplaced) {
  // Letters are lowered and every other character becomes '_', including each byte of a multibyte
  // one. "é" is two bytes, so '-', the two bytes and '.' give the four '_' between "x" and "ini".
  EXPECT_EQ(IniLockName("/Opt/Host/Config 1.INI"), "_opt_host_config_1_ini");
  EXPECT_EQ(IniLockName("C:\\x-\xC3\xA9.ini"), "c__x____ini");
  // A 400-character path must still give a file name under 255 bytes, and paths that differ only
  // in length must not share a lock file.
  const std::string long_path = IniLockFilePath(std::string(400, 'a'));
  EXPECT_LT(long_path.substr(long_path.rfind('/') + 1).size(), 255u);
  EXPECT_NE(IniLockFilePath(std::string(400, 'a')), IniLockFilePath(std::string(401, 'a')));
}

// True when fd has data within timeout_ms.
bool Readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1;
}

TEST(IniFileLockTest, ExcludesAnotherProcessAndIsReentrant) {
  const std::string ini = testing::TempDir() + "fo_lock_test_" + std::to_string(::getpid());
  int to_child[2];
  int to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char go = 0;
    // The child waits for the parent's go byte, which is written only after the parent holds the
    // lock.
    if (::read(to_child[0], &go, 1) != 1) ::_exit(2);
    {
      IniFileLock lock(ini);  // blocks while the parent holds it
      if (::write(to_parent[1], "L", 1) != 1) ::_exit(3);
    }
    ::_exit(0);
  }
  {
    IniFileLock outer(ini);
    {
      IniFileLock nested(ini);  // the holding thread may take it again
    }
    ASSERT_EQ(::write(to_child[1], "G", 1), 1);
    // 300 ms without the child's byte is taken to mean the child is blocked.
    EXPECT_FALSE(Readable(to_parent[0], 300)) << "the child took the lock while it was held";
  }
  // After the release, the child must get the lock and write within 10 s.
  EXPECT_TRUE(Readable(to_parent[0], 10000)) << "the child never got the released lock";
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);
}

}  // namespace
}  // namespace fo
