// Module lookup, symbols and the embedded file version.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "failover/file_version.h"
#include "failover/platform.h"
#include "platform/internal.h"

FO_FILE_VERSION(1, 0, 0, 0);

namespace {

struct FindState {
  const char* wanted;
  std::string found;
};

// A bare file name matches the last path component; a name that contains a slash must equal the
// whole path. Example: "libx.so" matches "/usr/lib/libx.so", but "lib/libx.so" does not.
bool NameMatches(const char* path, const char* wanted) {
  if (std::strcmp(path, wanted) == 0) return true;
  if (std::strchr(wanted, '/')) return false;  // a path must match whole
  const char* base = std::strrchr(path, '/');
  return std::strcmp(base ? base + 1 : path, wanted) == 0;
}

int FindModule(dl_phdr_info* info, size_t, void* data) {
  auto* state = static_cast<FindState*>(data);
  // The main program's entry has an empty name and is skipped. Answering 1 stops dl_iterate_phdr
  // at the first match.
  if (info->dlpi_name && *info->dlpi_name && NameMatches(info->dlpi_name, state->wanted)) {
    state->found = info->dlpi_name;
    return 1;
  }
  return 0;
}

// Walks the section headers and reads the notes in every SHT_NOTE section. Each note is three
// 32-bit words (namesz, descsz, type) followed by a name and a descriptor, each padded to 4 bytes.
// The version note has type 1, the 10-byte name including its NUL, and 8 descriptor bytes copied
// as four uint16 values. Example: namesz 10 pads to 12, so the descriptor starts at pos + 24 and
// the next note at pos + 32.
template <typename Ehdr, typename Shdr>
bool VersionFromNotes(const std::vector<char>& file, uint16_t version[4]) {
  if (file.size() < sizeof(Ehdr)) return false;
  Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  // The section header size must match the struct for the file's class, or the offsets below would
  // be misread.
  if (eh.e_shoff == 0 || eh.e_shentsize != sizeof(Shdr)) return false;
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    const size_t at = eh.e_shoff + i * sizeof(Shdr);
    if (at + sizeof(Shdr) > file.size()) return false;
    Shdr sh;
    std::memcpy(&sh, file.data() + at, sizeof sh);
    if (sh.sh_type != SHT_NOTE || sh.sh_offset + sh.sh_size > file.size()) continue;
    size_t pos = sh.sh_offset;
    const size_t end = sh.sh_offset + sh.sh_size;
    while (pos + 12 <= end) {
      uint32_t namesz, descsz, type;
      std::memcpy(&namesz, file.data() + pos, 4);
      std::memcpy(&descsz, file.data() + pos + 4, 4);
      std::memcpy(&type, file.data() + pos + 8, 4);
      const size_t name_at = pos + 12;
      const size_t desc_at = name_at + ((namesz + 3u) & ~3u);
      const size_t next = desc_at + ((descsz + 3u) & ~3u);
      if (next > end) break;
      if (type == 1 && namesz == 10 && descsz == 8 &&
          std::memcmp(file.data() + name_at, "FOVERSION", 10) == 0) {
        std::memcpy(version, file.data() + desc_at, 8);
        return true;
      }
      pos = next;
    }
  }
  return false;
}

}  // namespace

extern "C" {

int fo_module_path_of(const void* address, char* buf, size_t cap) {
  Dl_info info{};
  // A null address means the module that holds this library's own code.
  if (!address) address = reinterpret_cast<const void*>(&fo_module_path_of);
  if (!dladdr(address, &info) || !info.dli_fname) {
    errno = ENOENT;
    return -1;
  }
  std::string path = info.dli_fname;
  if (path.empty() || path.find('/') == std::string::npos) {
    // The main program is reported by the name it was started with; its real path is better.
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) path.assign(exe, static_cast<size_t>(n));
  }
  // cap must hold the path and its NUL; the answer is the length without the NUL.
  if (!buf || path.size() + 1 > cap) {
    errno = ERANGE;
    return -1;
  }
  std::memcpy(buf, path.c_str(), path.size() + 1);
  return static_cast<int>(path.size());
}

void* fo_module_find(const char* file_name) {
  if (!file_name || !*file_name) return nullptr;
  FindState state{file_name, {}};
  dl_iterate_phdr(FindModule, &state);
  if (state.found.empty()) return nullptr;
  // RTLD_NOLOAD gives a handle only for a module that is already loaded, and the handle's
  // reference is dropped by fo_module_release.
  return dlopen(state.found.c_str(), RTLD_LAZY | RTLD_NOLOAD);
}

void fo_module_release(void* module) {
  if (module) dlclose(module);
}

void* fo_module_symbol(void* module, const char* name) {
  if (!name) return nullptr;
  if (module) return dlsym(module, name);
  // dlopen(nullptr) gives the main program's global symbol scope, so a null module searches
  // everything loaded globally.
  void* self = dlopen(nullptr, RTLD_LAZY);
  void* symbol = self ? dlsym(self, name) : nullptr;
  if (self) dlclose(self);
  return symbol;
}

int fo_file_version(const char* path, uint16_t version[4]) {
  if (!path || !version) return 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  // The whole file is read into memory before the ELF header is checked.
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) return 0;
  if (file[EI_CLASS] == ELFCLASS64) {
    return VersionFromNotes<Elf64_Ehdr, Elf64_Shdr>(file, version) ? 1 : 0;
  }
  if (file[EI_CLASS] == ELFCLASS32) {
    return VersionFromNotes<Elf32_Ehdr, Elf32_Shdr>(file, version) ? 1 : 0;
  }
  return 0;
}

}  // extern "C"
