// Helpers shared by the host's tests.
#ifndef FAILOVER_TESTS_HOST_HOST_TEST_UTIL_H
#define FAILOVER_TESTS_HOST_HOST_TEST_UTIL_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace fo::host::testing {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A fresh empty directory below /tmp, removed with its files at the end of the scope.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/fo_host_testXXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made ? made : "/tmp";
  }
  ~TempDir() {
    const std::string command = "rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0) std::perror("rm");
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace fo::host::testing

#endif  // FAILOVER_TESTS_HOST_HOST_TEST_UTIL_H
