/*
 * Embeds a file version into a shared object or program, where fo_file_version() of the
 * platform library reads it back from the file: an ELF note named "FOVERSION" (type 1) whose
 * descriptor holds the four 16-bit numbers major, minor, release and build.
 *
 * Use it once per binary, at file scope of one C or C++ source:
 *   FO_FILE_VERSION(1, 0, 0, 42);
 */
#ifndef FAILOVER_FILE_VERSION_H
#define FAILOVER_FILE_VERSION_H

#include <stdint.h>

struct fo_version_note {
  uint32_t name_size; /* 10: "FOVERSION" and its terminator */
  uint32_t desc_size; /* 8 */
  uint32_t type;      /* 1 */
  char name[12];      /* padded to a multiple of 4 */
  uint16_t version[4];
};

#define FO_FILE_VERSION(major, minor, release, build)                                     \
  __attribute__((section(".note.failover.version"), used, aligned(4)))                   \
  static const struct fo_version_note fo_file_version_note = {                           \
      10, 8, 1, {'F', 'O', 'V', 'E', 'R', 'S', 'I', 'O', 'N', 0, 0, 0},                  \
      {(uint16_t)(major), (uint16_t)(minor), (uint16_t)(release), (uint16_t)(build)}}

#endif /* FAILOVER_FILE_VERSION_H */
