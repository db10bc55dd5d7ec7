// GUIDs, debugger output and the common application-data folder.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "failover/platform.h"

extern "C" {

// Takes 16 random bytes from /dev/urandom, or from std::random_device when the file cannot be read
// in full. It then sets the version and variant bits and writes 38 characters plus a terminating
// NUL: uppercase hex in braces.
void fo_guid_string(char buf[39]) {
  unsigned char b[16];
  bool filled = false;
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    filled = read(fd, b, sizeof b) == static_cast<ssize_t>(sizeof b);
    close(fd);
  }
  if (!filled) {
    std::random_device rd;
    for (auto& c : b) c = static_cast<unsigned char>(rd());
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4: random
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // the standard variant
  std::snprintf(buf, 39,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
}

void fo_debug_output(const char* text) {
  if (!text) return;
  // Passing the text through "%s" keeps any % in it from being read as a format directive.
  syslog(LOG_DEBUG, "%s", text);
  const char* to_stderr = std::getenv("FAILOVER_DEBUG_STDERR");
  if (to_stderr && *to_stderr) std::fprintf(stderr, "%s\n", text);
}

const char* fo_common_appdata(void) {
  const char* dir = std::getenv("FAILOVER_APPDATA_DIR");
  // A non-empty environment variable takes precedence over the fixed directory.
  return (dir && *dir) ? dir : "/var/lib";
}

}  // extern "C"
