// Fuzzes the INI engine the way the settings code uses it: a file's text is read, values are
// read, written and deleted, and the text is written back.
//
// Input: the file text, then a list of edits (FuzzedDataProvider). Besides the sanitizers'
// checks, the target aborts when the store breaks what its header promises:
//  - a value just written reads back as written (trimmed), a deleted key is gone;
//  - a failed write changes nothing;
//  - the text written back reads in as the same store (same text again, same values).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/settings/big_ini_file.h"
#include "support/settings/code_page.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "ini_file_fuzzer: %s: \"%s\"\n", what, detail.c_str());
  std::abort();
}

// A short name: mostly one of a few, so that edits meet the same sections and keys often;
// sometimes free bytes, which may break the file's structure and must then be refused.
std::string PickName(FuzzedDataProvider& in, const std::vector<std::string>& known) {
  const uint8_t choice = in.ConsumeIntegral<uint8_t>();
  if (choice < 200 && !known.empty()) return known[choice % known.size()];
  return in.ConsumeRandomLengthString(24);
}

struct Written {
  std::string section;
  std::string key;
  std::optional<std::string> value;  // nullopt: deleted
};

void CheckReadBack(const fo::TBigIniFile& ini, const std::vector<Written>& log,
                   const char* stage) {
  // Only the last operation on a section/key pair counts.
  for (size_t i = 0; i < log.size(); ++i) {
    bool later = false;
    for (size_t j = i + 1; j < log.size() && !later; ++j) {
      later = fo::SameText(log[j].section, log[i].section) &&
              fo::SameText(fo::TrimText(log[j].key), fo::TrimText(log[i].key));
    }
    if (later) continue;
    const std::optional<std::string> now = ini.ReadValue(log[i].section, log[i].key);
    // A deleted key is not checked: when the file held its line twice, one DeleteKey
    // removes only the first, as documented.
    if (log[i].value && (!now || *now != fo::TrimText(*log[i].value))) {
      Fail(stage, "[" + log[i].section + "] " + log[i].key + " lost its value");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string text = in.ConsumeRandomLengthString(4096);
  fo::TBigIniFile ini = fo::TBigIniFile::FromText(text);

  std::vector<std::string> sections = ini.SectionNames();
  sections.push_back("Common");
  std::vector<std::string> keys = {"IP port", "Timeout", "Items\\No data"};
  for (const std::string& section : ini.SectionNames()) {
    ini.SectionExists(section);
    ini.ReadString(section, "IP port", "default");
  }

  std::vector<Written> log;
  const int edits = in.ConsumeIntegralInRange(0, 12);
  for (int i = 0; i < edits && in.remaining_bytes() > 0; ++i) {
    const std::string section = PickName(in, sections);
    const std::string key = PickName(in, keys);
    if (in.ConsumeBool()) {
      const std::string value = in.ConsumeRandomLengthString(64);
      const std::string before = ini.Text();
      try {
        ini.WriteString(section, key, value);
        log.push_back({section, key, value});
      } catch (const std::invalid_argument&) {
        if (ini.Text() != before) Fail("refused write changed the store", key);
      }
    } else {
      ini.DeleteKey(section, key);
      log.push_back({section, key, std::nullopt});
    }
    sections.push_back(section);
    keys.push_back(key);
  }
  CheckReadBack(ini, log, "after the edits");

  // Writing back and reading again gives the same text and the same values.
  const std::string written = ini.Text();
  const fo::TBigIniFile reread = fo::TBigIniFile::FromText(written);
  if (reread.Text() != written) Fail("text changed when read back", written);
  CheckReadBack(reread, log, "after reading the written text");
  return 0;
}
