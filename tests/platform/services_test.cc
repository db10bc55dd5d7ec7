// Ticks, text conversion and case mapping, the string allocator, modules and small services.
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failover/platform.h"

// Exported with C linkage and default visibility so that a symbol lookup in the main program (the
// null-module case below) can find it by this plain name and call it for 5.
extern "C" __attribute__((visibility("default"))) int fo_test_exported_symbol(void) { return 5; }

namespace {

// Two passes: the first call, with a null buffer and size 0, returns the needed count of UTF-16
// units, which sizes the string before the second call fills it.
std::u16string ToUtf16(const std::string& s) {
  const long n = fo_mb_to_utf16(s.data(), s.size(), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  fo_mb_to_utf16(s.data(), s.size(), reinterpret_cast<uint16_t*>(out.data()), out.size());
  return out;
}

// Same two-pass pattern in the other direction: the needed byte count first, then the fill.
std::string ToBytes(const std::u16string& s) {
  const auto* p = reinterpret_cast<const uint16_t*>(s.data());
  const long n = fo_utf16_to_mb(p, s.size(), nullptr, 0);
  std::string out(static_cast<size_t>(n), '\0');
  fo_utf16_to_mb(p, s.size(), out.data(), out.size());
  return out;
}

TEST(Text, CodePageIsUtf8UnderTheCLocale) { EXPECT_STREQ(fo_codepage(), "UTF-8"); }

TEST(Text, ConversionRoundTrips) {
  struct Case {
    const char* bytes;
    std::u16string wide;
  };
  // The last case is outside the 16-bit range: four bytes on one side and a surrogate pair, two
  // units, on the other.
  const Case cases[] = {
      {"", u""},
      {"plain", u"plain"},
      {"Gr\xC3\xBC\xC3\x9F" "e", u"Gr\u00FC\u00DFe"},
      {"\xD0\x9F\xD1\x80\xD0\xB8", u"\u041F\u0440\u0438"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(ToUtf16(c.bytes), c.wide);
    EXPECT_EQ(ToBytes(c.wide), c.bytes);
  }
}

TEST(Text, InvalidBytesBecomeReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::u16string wide;
  };
  // Each bad sequence turns into U+FFFD. A cut-off lead byte gives one, while the overlong pair
  // gives two and the encoded surrogate gives three, one for each byte.
  const Case cases[] = {
      {"a\xFF" "b", u"a\uFFFDb"},
      {"\xC3", u"\uFFFD"},               // cut off
      {"\xC0\xAF", u"\uFFFD\uFFFD"},     // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // a surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(ToUtf16(c.bytes), c.wide);
  }
}

TEST(Text, ShortBufferGetsThePrefixAndTheNeededLength) {
  uint16_t out[3] = {0, 0, 0};
  // With room for 2 units, only "he" is written and out[2] stays 0. The return is still the full
  // length 5, not the count written, so a caller can retry with a big enough buffer.
  EXPECT_EQ(fo_mb_to_utf16("hello", 5, out, 2), 5);
  EXPECT_EQ(out[0], 'h');
  EXPECT_EQ(out[1], 'e');
  EXPECT_EQ(out[2], 0);
}

TEST(Text, CaseMappings) {
  struct Case {
    std::string in, lower, upper;
  };
  // The last case keeps the invalid byte 0xFF untouched while the ASCII letters around it are
  // still mapped.
  const Case cases[] = {
      {"Item.Name_1", "item.name_1", "ITEM.NAME_1"},
      {"\xC3\x84\xC3\xB6", "\xC3\xA4\xC3\xB6", "\xC3\x84\xC3\x96"},              // Ää Öö
      {"\xD0\x9F\xD1\x80", "\xD0\xBF\xD1\x80", "\xD0\x9F\xD0\xA0"},              // Пр
      {"x\xFFy", "x\xFFy", "X\xFFY"},                                            // invalid kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string lower = c.in, upper = c.in;
    fo_mb_lower(lower.data(), lower.size());
    fo_mb_upper(upper.data(), upper.size());
    EXPECT_EQ(lower, c.lower);
    EXPECT_EQ(upper, c.upper);
  }
  // The single-unit mappers. U+00FF maps up to U+0178, so an upper-case result can leave the
  // Latin-1 range.
  EXPECT_EQ(fo_wchar_lower(u'\u0416'), u'\u0436');
  EXPECT_EQ(fo_wchar_upper(u'\u00FF'), u'\u0178');
}

TEST(Text, WideStringsCarryTheirLength) {
  const uint16_t text[] = {'a', 0, 'b'};  // an embedded zero is kept
  // The length is kept with the string rather than found by scanning for a zero, so fo_wstr_len
  // reports 3 across the embedded zero. A terminating zero is still placed after the last unit.
  uint16_t* s = fo_wstr_alloc(text, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(fo_wstr_len(s), 3u);
  EXPECT_EQ(s[2], 'b');
  EXPECT_EQ(s[3], 0);
  fo_wstr_free(s);
  // A null source with length 0 still gives an allocated empty string. Freeing null and asking its
  // length are both accepted.
  uint16_t* empty = fo_wstr_alloc(nullptr, 0);
  EXPECT_EQ(fo_wstr_len(empty), 0u);
  EXPECT_EQ(empty[0], 0);
  fo_wstr_free(empty);
  fo_wstr_free(nullptr);
  EXPECT_EQ(fo_wstr_len(nullptr), 0u);
}

uint64_t g_fake = 0;
uint64_t Fake() { return g_fake; }

TEST(Clock, TickSourceCanBeReplaced) {
  const uint64_t real = fo_tick64();
  EXPECT_GT(real, 0u);
  // A value above 32 bits: fo_tick64 returns it whole and fo_tick32 keeps the low 32 bits, so
  // 0x1'0000'0005 gives 5.
  g_fake = 0x1'0000'0005ULL;
  fo_set_tick_source(Fake);
  EXPECT_EQ(fo_tick64(), 0x1'0000'0005ULL);
  EXPECT_EQ(fo_tick32(), 5u);
  // Null puts the real source back, and its reading must not have gone backwards from the first
  // one.
  fo_set_tick_source(nullptr);
  EXPECT_GE(fo_tick64(), real);
}

TEST(Modules, PathsSymbolsAndVersion) {
  char path[4096];
  // A null module gives the path of the platform library itself. A positive return means success,
  // and a 3-byte buffer gives -1.
  ASSERT_GT(fo_module_path_of(nullptr, path, sizeof path), 0);
  EXPECT_TRUE(std::filesystem::equivalent(path, FO_PLATFORM_LIB)) << path;
  EXPECT_EQ(fo_module_path_of(nullptr, path, 3), -1) << "a short buffer is refused";

  // Looks the module up by the last path part only. The handle it returns is given back with
  // fo_module_release.
  void* module = fo_module_find(std::strrchr(path, '/') + 1);
  ASSERT_NE(module, nullptr) << "found by its file name";
  EXPECT_NE(fo_module_symbol(module, "fo_tick64"), nullptr);
  EXPECT_EQ(fo_module_symbol(module, "no_such_symbol"), nullptr);
  fo_module_release(module);
  EXPECT_EQ(fo_module_find("libnot-loaded-anywhere.so"), nullptr);

  // Here a null module searches the main program, unlike fo_module_path_of, where null gave the
  // library.
  auto* fn = reinterpret_cast<int (*)()>(fo_module_symbol(nullptr, "fo_test_exported_symbol"));
  ASSERT_NE(fn, nullptr) << "symbols of the main program are found";
  EXPECT_EQ(fn(), 5);

  uint16_t version[4] = {};
  // Returns 1 for the library's ELF file, with major version 1 in version[0], and 0 for a file
  // that is not ELF.
  ASSERT_EQ(fo_file_version(path, version), 1);
  EXPECT_EQ(version[0], 1);
  EXPECT_EQ(fo_file_version("/proc/self/status", version), 0) << "not an ELF file";
}

TEST(Services, GuidsAreFreshAndInRegistryForm) {
  // 39 bytes: the 38 characters of the braced form plus the terminator.
  char a[39], b[39];
  fo_guid_string(a);
  fo_guid_string(b);
  // {XXXXXXXX-XXXX-4XXX-[89AB]XXX-XXXXXXXXXXXX}, upper-case hexadecimal digits.
  const std::string form = "{........-....-4...-....-............}";
  ASSERT_EQ(std::strlen(a), form.size()) << a;
  for (size_t i = 0; i < form.size(); ++i) {
    if (form[i] == '.') {
      EXPECT_TRUE(std::isdigit(a[i]) || (a[i] >= 'A' && a[i] <= 'F')) << a << " at " << i;
    } else {
      EXPECT_EQ(a[i], form[i]) << a << " at " << i;
    }
  }
  // Index 20 is the first digit of the fourth group, the variant digit, which must be 8, 9, A or
  // B.
  EXPECT_NE(std::strchr("89AB", a[20]), nullptr) << a;
  EXPECT_STRNE(a, b);
}

TEST(Services, AppDataFolder) {
  // With the variable unset the fixed default is returned, and setting it overrides that default.
  unsetenv("FAILOVER_APPDATA_DIR");
  EXPECT_STREQ(fo_common_appdata(), "/var/lib");
  setenv("FAILOVER_APPDATA_DIR", "/tmp/x", 1);
  EXPECT_STREQ(fo_common_appdata(), "/tmp/x");
  unsetenv("FAILOVER_APPDATA_DIR");
}

}  // namespace
