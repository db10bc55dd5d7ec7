/*
 * Checks the helpers that turn binding rows into INI locations. A row pairs a property path with a
 * key path, and the key path is split into a sub-path and a final name. A sub-path and a prefix
 * are mapped to a section name. A list of rows is cut at the short-set marker.
 */
#include "support/settings/binding_row.h"

#include <gtest/gtest.h>

namespace fo {
namespace {

// The first ',' or ';' separates the property from the key, and after that a ';' starts a comment.
// Runs of backslashes collapse, and blanks are trimmed. Comment rows, or rows lacking a property,
// a key or a final name, give nullopt.
TEST(BindingRowTest, ParsesRows) {
  const struct {
    const char* row;
    std::optional<BindingRow> expected;
  } cases[] = {
      {"Left,Left", BindingRow{"Left", "", "Left"}},
      {"  edtPort.Text , IP port  ", BindingRow{"edtPort.Text", "", "IP port"}},
      {"chkSwitchToSecConn.Checked,Lost connection switch ",
       BindingRow{"chkSwitchToSecConn.Checked", "", "Lost connection switch"}},
      {"spTimeoutNoData.Value,Items\\No data\\Timeout",
       BindingRow{"spTimeoutNoData.Value", "Items\\No data", "Timeout"}},
      {"a.b,\\\\Items\\\\\\No data\\\\Timeout", BindingRow{"a.b", "Items\\No data", "Timeout"}},
      {"a.b;Items\\Name", BindingRow{"a.b", "Items", "Name"}},
      {"a.b,Name ; a comment, with comma", BindingRow{"a.b", "", "Name"}},
      {"a.b,Items\\Name;x;y", BindingRow{"a.b", "Items", "Name"}},
      {";---short---", std::nullopt},
      {"  ; comment,Key", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"a.b", std::nullopt},
      {",Key", std::nullopt},
      {"a.b,", std::nullopt},
      {"a.b,Items\\", std::nullopt},
      {"a.b,;only comment", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(ParseBindingRow(c.row), c.expected);
  }
}

// Backslashes in the sub-path become dots after the prefix, and an empty sub-path means Common.
// One trailing separator of the prefix is dropped, so "P\\\\" (two backslashes) keeps one, and
// with no sub-path the trimmed prefix alone is the section.
TEST(BindingRowTest, IniSections) {
  const struct {
    const char* sub_path;
    const char* prefix;
    const char* section;
  } cases[] = {
      {"", "", "Common"},
      {"", "P", "P.Common"},
      {"Items\\No data", "P", "P.Items.No data"},
      {"", "P\\", "P"},
      {"", "P/", "P"},
      {"Items", "P\\", "P.Items"},
      {"Items\\No data", "", "Items.No data"},
      {"", "P\\\\", "P\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sub_path) + " | " + c.prefix);
    EXPECT_EQ(IniSectionName(c.sub_path, c.prefix), c.section);
  }
}

// The marker row matches after trimming blanks, and it and every row after it are left out.
// Without a marker, all rows are kept.
TEST(BindingRowTest, ShortSetEndsAtTheMarker) {
  EXPECT_EQ(ShortSetRows({"Left,Left", "Top,Top", " ;---short--- ", "a.b,c"}),
            (std::vector<std::string>{"Left,Left", "Top,Top"}));
  EXPECT_EQ(ShortSetRows({"Left,Left", "a.b,c"}),
            (std::vector<std::string>{"Left,Left", "a.b,c"}));
}

}  // namespace
}  // namespace fo
