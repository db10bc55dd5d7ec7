/*
 * Tests the host's data sources and the parser that turns a text line into a typed row. The
 * generator produces a watchdog item and a measurement item, and each item's behaviour can be
 * switched by name. The row parser reads "name=value; ..." into typed values. The file source
 * reads such lines a fixed number of rows per block and can start over at the end of the file.
 * NextRows renders one block as a single string, so each expectation is a plain comparison.
 */
#include "data_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "host_error.h"
#include "params.h"

namespace fo::host {
namespace {

// The rows of the next block, as "name=value" joined by blanks, rows joined by " | ".
std::string NextRows(DataSource& source) {
  // The stop flag stays false; a false answer from NextBlock means the source has nothing more and
  // is shown as "(end)".
  std::atomic<bool> stop{false};
  Params block(true);
  if (!source.NextBlock(block, stop)) return "(end)";
  std::string text;
  for (const Row& row : ReadRows(block.get())) {
    if (!text.empty()) text += " | ";
    std::string line;
    for (const auto& [name, value] : row) line += (line.empty() ? "" : " ") + name + "=" + value;
    text += line;
  }
  return text;
}

// One watchdog item W and one measurement item T; opc chooses the row shape, either one row of
// items or one ITEM_NAME/ITEM_VALUE row per item.
SourceSetup Generator(bool opc) {
  SourceSetup setup;
  setup.id = 1;
  setup.name = "gen1";
  setup.opc = opc;
  setup.watchdog = {"W"};
  setup.items = {"T"};
  return setup;
}

// After the first block (W=1) the mode of W changes. Normal keeps counting 2, 3, 4; frozen repeats
// 1; stopped leaves W out; empty sends "W=". In opc form each item is its own row.
TEST(HostGenerator, ItemModesChangeWhatIsSent) {
  struct Case {
    const char* name;
    bool opc;
    ItemMode mode;
    std::vector<std::string> blocks;  // three successive blocks after the mode change
  };
  const Case cases[] = {
      {"normal counts up", false, ItemMode::kNormal, {"W=2 T=*", "W=3 T=*", "W=4 T=*"}},
      {"stopped leaves the item out", false, ItemMode::kStopped, {"T=*", "T=*", "T=*"}},
      {"empty sends an empty value", false, ItemMode::kEmpty, {"W= T=*", "W= T=*", "W= T=*"}},
      {"frozen repeats the last value",
       false,
       ItemMode::kFrozen,
       {"W=1 T=*", "W=1 T=*", "W=1 T=*"}},
      {"opc rows, one per item",
       true,
       ItemMode::kNormal,
       {"ITEM_NAME=W ITEM_VALUE=2 | ITEM_NAME=T ITEM_VALUE=*", "ITEM_NAME=W ITEM_VALUE=3 | *",
        "*"}},
      {"opc stopped",
       true,
       ItemMode::kStopped,
       {"ITEM_NAME=T ITEM_VALUE=*", "ITEM_NAME=T ITEM_VALUE=*", "*"}},
      {"opc empty", true, ItemMode::kEmpty, {"ITEM_NAME=W ITEM_VALUE= | *", "*", "*"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GeneratorSource source(Generator(c.opc));
    NextRows(source);                 // W=1
    source.SetItemMode("w", c.mode);  // item names compared without regard to case
    for (const std::string& expected : c.blocks) {
      const std::string got = NextRows(source);
      // "*" stands for any measurement value and, at the end, for the rest of the block.
      const std::string prefix = expected.substr(0, expected.find('*'));
      EXPECT_EQ(got.substr(0, prefix.size()), prefix) << got;
    }
  }
  GeneratorSource source(Generator(false));
  // An item name the generator does not have makes SetItemMode throw HostError.
  EXPECT_THROW(source.SetItemMode("missing", ItemMode::kEmpty), HostError);
}

// Values are typed by their text: "1" becomes FO_VT_I4, "2.5" FO_VT_R8, text FO_VT_BSTR, "D="
// FO_VT_EMPTY, and a bare name FO_VT_NULL. 12345678901 does not fit in 32 bits and becomes
// FO_VT_I8. Comment lines, blank lines and lines of bare separators add nothing and return false.
TEST(HostRowLine, ValuesAreTyped) {
  struct Case {
    const char* line;
    bool row;
    std::vector<std::pair<std::string, uint16_t>> items;  // name and value type
  };
  const Case cases[] = {
      {"A=1; B=2.5; C=text; D=; E",
       true,
       {{"A", FO_VT_I4},
        {"B", FO_VT_R8},
        {"C", FO_VT_BSTR},
        {"D", FO_VT_EMPTY},
        {"E", FO_VT_NULL}}},
      {"  # a comment", false, {}},
      {"", false, {}},
      {" ; ;", false, {}},
      {"Big=12345678901", true, {{"Big", FO_VT_I8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Params block(true);
    EXPECT_EQ(AppendRowLine(block, c.line), c.row);
    // A row adds one item more than its values, the row's end, so "A=1; B=2.5; C=text; D=; E"
    // gives 6 items.
    const int32_t expected_count = c.row ? static_cast<int32_t>(c.items.size()) + 1 : 0;
    ASSERT_EQ(fo_sdk_list_count(block.get()), expected_count);
    for (size_t i = 0; i < c.items.size(); ++i) {
      const fo_param_item* item = fo_sdk_list_item(block.get(), static_cast<int32_t>(i));
      EXPECT_STREQ(item->ParamName, c.items[i].first.c_str());
      EXPECT_EQ(item->ParamValue.Type, c.items[i].second) << c.items[i].first;
    }
  }
  Params block(true);
  // A value with no name is rejected with HostError.
  EXPECT_THROW(AppendRowLine(block, "=5"), HostError);
}

// The file holds three rows and one comment line, read 2 rows per block. Without loop the source
// gives "A=1 | A=2", then "A=3", then "(end)" on every later call. With loop a block continues
// across the wrap, so "A=3 | A=1" follows.
TEST(HostFileSource, ReadsRowsInBlocksAndLoops) {
  char path[] = "/tmp/fo_host_rowsXXXXXX";
  // mkstemp makes a unique file; its descriptor is closed and the text is then written through
  // ofstream.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << "A=1\n# skipped\nA=2\nA=3";  // the last line lacks its line break
  struct Case {
    const char* name;
    bool loop;
    std::vector<std::string> blocks;
  };
  const Case cases[] = {
      {"to the end", false, {"A=1 | A=2", "A=3", "(end)", "(end)"}},
      {"looping", true, {"A=1 | A=2", "A=3 | A=1", "A=2 | A=3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceSetup setup;
    setup.kind = SourceSetup::Kind::kFile;
    setup.id = 2;
    setup.path = path;
    setup.rows = 2;
    setup.loop = c.loop;
    FileSource source(setup);
    for (const std::string& expected : c.blocks) EXPECT_EQ(NextRows(source), expected);
  }
  std::remove(path);
  SourceSetup missing;
  missing.kind = SourceSetup::Kind::kFile;
  missing.path = "/nonexistent/rows.txt";
  // A missing file is reported as HostError when the source is constructed, not on the first
  // block.
  EXPECT_THROW(FileSource{missing}, HostError);
}

}  // namespace
}  // namespace fo::host
