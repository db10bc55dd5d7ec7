/*
 * Checks TBigIniFile, which holds an INI document in memory: parsing from text, looking up
 * sections and keys without regard to case, edits that rewrite only the touched lines, and saving
 * to disk. The expected texts show the rules its output keeps. Every line ends in CRLF, each
 * section is followed by exactly one blank line, and lines before the first section are dropped. A
 * write that would inject a line break or a section header is refused before anything changes.
 * UpdateFile replaces a file reached through a symlink while keeping the link and the permission
 * bits.
 */
#include "support/settings/big_ini_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "test_support.h"

namespace fo {
namespace {

TEST(BigIniFileTest, ReadsSectionsKeepingCommentsAndDroppingStrayLines) {
  // The text mixes LF and CRLF line ends and has a line holding only the 0x1A byte. In the
  // expected Text(), the orphan before the first section, the blank line and the 0x1A line are
  // gone. The line without '=' is kept but is not a key.
  const TBigIniFile ini = TBigIniFile::FromText(
      "orphan=1\n"
      "[Common]\r\n"
      "; a comment\r\n"
      "Left = 12 \r\n"
      "\r\n"
      "no equals sign\n"
      "Key=a=b\n"
      "[Only comments]\n"
      "; nothing else\n"
      "\x1A\n");
  EXPECT_FALSE(ini.ValueExists("Common", "orphan"));
  // Values are trimmed of surrounding blanks and split at the first '=' only, so "Key=a=b" reads
  // as "a=b".
  EXPECT_EQ(ini.ReadValue("COMMON", "left"), "12");
  EXPECT_EQ(ini.ReadValue("common", "Key"), "a=b");
  EXPECT_FALSE(ini.ValueExists("Common", "no equals sign"));
  EXPECT_FALSE(ini.ValueExists("Common", "Missing"));
  EXPECT_EQ(ini.ReadString("Nowhere", "Left", "dflt"), "dflt");
  EXPECT_EQ(ini.Text(),
            "[Common]\r\n; a comment\r\nLeft = 12 \r\nno equals sign\r\nKey=a=b\r\n\r\n"
            "[Only comments]\r\n; nothing else\r\n\r\n");
  // Parsing alone does not set Modified.
  EXPECT_FALSE(ini.Modified());
}

// One edit, applied to a fresh copy of the same original, with the full text expected afterwards.
struct EditCase {
  const char* label;
  std::function<void(TBigIniFile&)> edit;
  std::string text;
};

TEST(BigIniFileTest, EditsInPlaceAppendsAndDropsEmptiedSections) {
  const std::string original =
      "[A]\r\n;c\r\nx = 1\r\ny=2\r\n\r\n"
      "[B]\r\nz=3\r\n\r\n";
  // A rewritten line takes the key's spelling as passed and loses the blanks around '=', while
  // untouched lines keep theirs. A new key goes after the section's last line, before its blank
  // line. A section that loses its last key is dropped, but one still holding a comment is kept.
  const EditCase cases[] = {
      {"value replaced in place, no blanks around =",
       [](TBigIniFile& i) { i.WriteString("a", "X", "9"); },
       "[A]\r\n;c\r\nX=9\r\ny=2\r\n\r\n[B]\r\nz=3\r\n\r\n"},
      {"new key at the end of its section",
       [](TBigIniFile& i) { i.WriteString("A", "w", "0"); },
       "[A]\r\n;c\r\nx = 1\r\ny=2\r\nw=0\r\n\r\n[B]\r\nz=3\r\n\r\n"},
      {"new section at the end of the file",
       [](TBigIniFile& i) { i.WriteString("C.D", "k", "v"); },
       "[A]\r\n;c\r\nx = 1\r\ny=2\r\n\r\n[B]\r\nz=3\r\n\r\n[C.D]\r\nk=v\r\n\r\n"},
      {"deleted key loses its line; comment-only section kept",
       [](TBigIniFile& i) { i.DeleteKey("A", "x"), i.DeleteKey("A", "Y"); },
       "[A]\r\n;c\r\n\r\n[B]\r\nz=3\r\n\r\n"},
      {"emptied section dropped", [](TBigIniFile& i) { i.DeleteKey("b", "z"); },
       "[A]\r\n;c\r\nx = 1\r\ny=2\r\n\r\n"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.label);
    TBigIniFile ini = TBigIniFile::FromText(original);
    c.edit(ini);
    EXPECT_TRUE(ini.Modified());
    EXPECT_EQ(ini.Text(), c.text);
  }
}

// Each case would add a line break, put '=' in a key, use a blank-only key, or start a key with
// '['. WriteString must throw invalid_argument and leave both the text and Modified as they were.
TEST(BigIniFileTest, RefusesEntriesThatWouldBreakTheFile) {
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"A", "k", "two\r\nlines"}, {"A", "k", "x\n[Evil]"}, {"A\n", "k", "v"},
      {"A", "k=1", "v"},          {"A", " ", "v"},         {"A", "[k", "v]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key + "/" + c.value);
    TBigIniFile ini = TBigIniFile::FromText("[A]\nk=old\n");
    EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), std::invalid_argument);
    EXPECT_FALSE(ini.Modified());
    // The text is still the normalized form of the loaded original.
    EXPECT_EQ(ini.Text(), "[A]\r\nk=old\r\n\r\n");
  }
}

TEST(BigIniFileTest, FileIsReplacedWholeKeepingItsMode) {
  test::TempDir dir;
  const std::string path = dir.File("host.ini");
  test::WriteFile(path, "[S]\nk=1\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const std::string link = dir.File("link.ini");
  std::filesystem::create_symlink(path, link);

  // Opened through the symlink. The new content must land in the target file, the link must stay a
  // link, mode 0640 must survive, and no temporary file may remain beside them.
  TBigIniFile ini(link);
  EXPECT_EQ(ini.ReadValue("S", "k"), "1");
  ini.WriteString("S", "k", "2");
  ini.UpdateFile();
  EXPECT_FALSE(ini.Modified());

  EXPECT_EQ(test::ReadFile(path), "[S]\r\nk=2\r\n\r\n");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Nothing but the file and the link is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);
}

TEST(BigIniFileTest, MissingFileIsEmptyAndUnreadableFileThrows) {
  test::TempDir dir;
  // A missing file loads as empty without an error.
  TBigIniFile missing(dir.File("new.ini"));
  EXPECT_TRUE(missing.SectionNames().empty());
  missing.UpdateFile();  // unchanged: creates nothing
  EXPECT_FALSE(std::filesystem::exists(dir.File("new.ini")));

  EXPECT_THROW(TBigIniFile{dir.path()}, std::runtime_error);  // a folder cannot be read

  // A failed save throws and leaves Modified set, so the pending change is not lost.
  TBigIniFile unwritable(dir.File("no/such/folder.ini"));
  unwritable.WriteString("S", "k", "v");
  EXPECT_THROW(unwritable.UpdateFile(), std::runtime_error);
  EXPECT_TRUE(unwritable.Modified());
}

}  // namespace
}  // namespace fo
