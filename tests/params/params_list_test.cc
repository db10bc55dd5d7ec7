/*
 * Tests the C-layout parameter list through the TqorParamsList view that wraps it. Each test
 * creates a list with MakeParamsList, keeps it alive in a ParamsListPtr, and builds the view over
 * the raw pointer. The tests cover list creation, adding items under lower-case keys, lookups, row
 * separators, typed values, appending, copying, deleting, and the ESourceError that consistency
 * failures raise. ListOf builds a list from item names and NamesOf reads the names back. Items
 * made with CreateItem outside a list, and items handed back by SetItemAt, belong to the caller
 * and are released with DestroyItem.
 */
#include "frame/params/params_list.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace fo {
namespace {

// A list with the named items, each holding its position as an integer; "|" stands for the
// row separator.
ParamsListPtr ListOf(const std::vector<std::string>& names, bool rows = false) {
  // The rows flag only chooses the class name the list is created with.
  ParamsListPtr list = MakeParamsList(rows);
  TqorParamsList view(list.get());
  for (const std::string& name : names) {
    // "|" adds the row separator item, named $NEW_ROW$. Each other item holds the count before it
    // is added, so in A, |, B the item B holds 2.
    if (name == "|") {
      view.AddRowSeparator();
    } else {
      view.AddItem(name, Variant(view.Count()));
    }
  }
  return list;
}

std::vector<std::string> NamesOf(const fo_params_list* list) {
  std::vector<std::string> names;
  // The view takes a non-const pointer, but NamesOf only reads through it.
  TqorParamsList view(const_cast<fo_params_list*>(list));
  for (int32_t i = 0; i < view.Count(); ++i) names.emplace_back(ItemName(*view.ItemAt(i)));
  return names;
}

// The ListId is a braced identifier of 38 characters in upper-case hex with dashes; two lists get
// different identifiers.
TEST(ParamsListTest, CreateSetsSignatureIdTagAndClass) {
  ParamsListPtr plain = MakeParamsList();
  ParamsListPtr rows = MakeParamsList(true);
  EXPECT_EQ(plain->Signature, FO_PARAMS_SIGNATURE);
  EXPECT_EQ(plain->ListTag, 0u);
  EXPECT_EQ(plain->Count, 0);
  EXPECT_STREQ(plain->ClassName, "TqorParamsList");
  EXPECT_STREQ(rows->ClassName, "TqorRowsParamsList");

  const std::string id = plain->ListId;
  ASSERT_EQ(id.size(), 38u);
  EXPECT_EQ(id.front(), '{');
  EXPECT_EQ(id.back(), '}');
  // Positions count the opening brace, so the dashes split the digits into groups of 8, 4, 4, 4
  // and 12.
  for (size_t i : {9u, 14u, 19u, 24u}) EXPECT_EQ(id[i], '-') << id;
  for (char c : id.substr(1, 36)) {
    EXPECT_TRUE(c == '-' || std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'))
        << id;
  }
  EXPECT_STRNE(plain->ListId, rows->ListId);
}

// The name is trimmed only to reject a blank one, which returns null and adds nothing. The stored
// name and key keep their spaces, and the key is lower case. New items have state ADDED and type
// 0.
TEST(ParamsListTest, AddItemTrimsOnlyToDecideAndKeysInLowerCase) {
  struct Case {
    const char* name;
    bool added;
    const char* key;
  };
  const Case cases[] = {
      {"  ", false, ""},        {"", false, ""},          {"\t\r\n", false, ""},
      {" a ", true, " a "},     {"CoMMand", true, "command"},
      {"$NEW_ROW$", true, "$new_row$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("name '") + c.name + "'");
    ParamsListPtr list = MakeParamsList();
    TqorParamsList view(list.get());
    fo_param_item* item = view.AddItem(c.name, Variant(1));
    EXPECT_EQ(item != nullptr, c.added);
    EXPECT_EQ(view.Count(), c.added ? 1 : 0);
    if (item == nullptr) continue;
    EXPECT_EQ(ItemName(*item), c.name);
    EXPECT_EQ(ItemKey(*item), c.key);
    EXPECT_EQ(item->ParamState, FO_PARAM_STATE_ADDED);
    EXPECT_EQ(item->ParamType, 0u);
  }
}

// FindItem takes the first case-insensitive match, so "x" finds "X". The third argument of
// GetValueOrDefault is where the search starts: from 2 it finds the second "x", which holds 2.
TEST(ParamsListTest, LookupIgnoresCaseAndTakesTheFirst) {
  ParamsListPtr list = ListOf({"command", "X", "x"});
  TqorParamsList view(list.get());
  EXPECT_EQ(view.FindItem("COMMAND"), view.ItemAt(0));
  EXPECT_EQ(view.FindItem("x"), view.ItemAt(1));
  EXPECT_EQ(view.FindItem("missing"), nullptr);
  EXPECT_EQ(view.GetValue("X"), Variant(1));
  EXPECT_TRUE(view.GetValue("missing").IsEmpty());
  EXPECT_EQ(view.GetValueOrDefault("missing", Variant("d")), Variant("d"));
  EXPECT_EQ(view.GetValueOrDefault("x", Variant("d"), 2), Variant(2));
}

// A last of -1 means the end of the list, and -2 the end of the current row, the separator
// included. A negative first counts as 0. A last beyond the list is clipped, and a first past the
// end or after last finds nothing. For example, B from 0 to -2 stops at the separator at 1 and
// gives -1.
TEST(ParamsListTest, IndexOfNameHonoursRangeAndRowEnd) {
  struct Case {
    const char* name;
    int32_t first;
    int32_t last;
    int32_t expected;
  };
  // Items: A, $NEW_ROW$, B.
  const Case cases[] = {
      {"B", 0, -2, -1},  {"B", 0, -1, 2},   {"B", 2, -2, 2},   {"A", 1, -1, -1},
      {"B", -5, -1, 2},  {"B", 0, 1, -1},   {"B", 0, 99, 2},   {"B", 3, -1, -1},
      {"b", 2, 1, -1},   {"$new_row$", 0, -2, 1},
  };
  ParamsListPtr list = ListOf({"A", "|", "B"});
  TqorParamsList view(list.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.first) + ".." +
                 std::to_string(c.last));
    EXPECT_EQ(view.IndexOfName(c.name, c.first, c.last), c.expected);
  }
}

// FindRowEnd gives the separator that closes the row holding start, or the last index when no
// separator follows. A start on a separator returns that separator, and a negative start counts as
// 0. A start past the end, or an empty list, finds nothing.
TEST(ParamsListTest, FindRowEnd) {
  struct Case {
    std::vector<std::string> items;
    int32_t start;
    RowEnd expected;
  };
  const Case cases[] = {
      {{"A", "|", "B"}, 0, {true, 1, true}},
      {{"A", "|", "B"}, -4, {true, 1, true}},
      {{"A", "|", "B"}, 1, {true, 1, true}},
      {{"A", "|", "B"}, 2, {true, 2, false}},
      {{"A", "|", "B"}, 3, {false, -1, false}},
      {{"A", "B", "|", "C", "|"}, 3, {true, 4, true}},
      {{}, 0, {false, -1, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("start " + std::to_string(c.start) + " in " + std::to_string(c.items.size()) +
                 " items");
    ParamsListPtr list = ListOf(c.items);
    const RowEnd row = TqorParamsList(list.get()).FindRowEnd(c.start);
    EXPECT_EQ(row.found, c.expected.found);
    if (!row.found) continue;
    EXPECT_EQ(row.end, c.expected.end);
    EXPECT_EQ(row.is_separator, c.expected.is_separator);
  }
}

// Whatever a value is, the list stores it with its exact type code, text as wide text.
TEST(ParamsListTest, SetValueKeepsTypeCodes) {
  struct Case {
    const char* what;
    Variant value;
    uint16_t stored_type;
  };
  const Case cases[] = {
      {"int16", Variant(int16_t{9}), FO_VT_I2},     {"int32", Variant(9), FO_VT_I4},
      {"float", Variant(2.5f), FO_VT_R4},           {"double", Variant(2.5), FO_VT_R8},
      {"currency", Variant::Currency(1), FO_VT_CY}, {"date", Variant::Date(2), FO_VT_DATE},
      {"Boolean", Variant(true), FO_VT_BOOL},       {"int8", Variant::Int8(-1), FO_VT_I1},
      {"uint8", Variant::UInt8(1), FO_VT_UI1},      {"uint16", Variant::UInt16(1), FO_VT_UI2},
      {"uint32", Variant::UInt32(1), FO_VT_UI4},    {"int64", Variant(int64_t{1}), FO_VT_I8},
      {"byte text", Variant("abc"), FO_VT_BSTR},    {"wide text", Variant(u"abc"), FO_VT_BSTR},
      {"null", Variant::Null(), FO_VT_NULL},        {"empty", Variant(), FO_VT_EMPTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParamsListPtr list = ListOf({"V"});
    TqorParamsList view(list.get());
    view.ItemAt(0)->ParamValue = Variant(u"old text").CopyRaw();  // replaced without a leak
    ASSERT_NE(view.SetValue("v", c.value, false), nullptr);
    EXPECT_EQ(view.ItemAt(0)->ParamValue.Type, c.stored_type);
    EXPECT_EQ(view.GetValue("V"), c.value);
  }
}

// Without the add flag, a missing name returns null and leaves the count alone. With it, the item
// is appended in state ADDED. A later SetValue on an existing item keeps whatever state it has.
TEST(ParamsListTest, SetValueAddsOnlyWhenAsked) {
  ParamsListPtr list = ListOf({"A"});
  TqorParamsList view(list.get());
  EXPECT_EQ(view.SetValue("RESULT", Variant(1), false), nullptr);
  EXPECT_EQ(view.Count(), 1);

  fo_param_item* added = view.SetValue("RESULT", Variant(1), true);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(view.Count(), 2);
  EXPECT_EQ(added->ParamState, FO_PARAM_STATE_ADDED);
  EXPECT_EQ(view.GetValue("result"), Variant(1));

  added->ParamState = 7;
  view.SetValue("result", Variant("x"), false);
  EXPECT_EQ(added->ParamState, 7) << "SetValue leaves ParamState alone";
  EXPECT_EQ(view.SetValue("  ", Variant(1), true), nullptr) << "a blank name is never added";
}

// Both calls return false for an empty or null source. Ranges clip like IndexOfName: a negative
// first counts as 0 and a last beyond the list stops at its end. A last before first appends
// nothing but still returns true. Copies always follow the target's existing T.
TEST(ParamsListTest, AppendRangeAndAppendAll) {
  struct Case {
    const char* what;
    std::vector<std::string> source;
    int32_t first;
    int32_t last;
    bool all;
    bool answer;
    std::vector<std::string> appended;
  };
  const Case cases[] = {
      {"all", {"A", "B", "C"}, 0, -1, true, true, {"A", "B", "C"}},
      {"empty source, all", {}, 0, -1, true, false, {}},
      {"whole range", {"A", "B", "C"}, 0, -1, false, true, {"A", "B", "C"}},
      {"one item", {"A", "B", "C"}, 1, 1, false, true, {"B"}},
      {"negative first", {"A", "B", "C"}, -3, 0, false, true, {"A"}},
      {"last beyond count", {"A", "B", "C"}, 1, 99, false, true, {"B", "C"}},
      {"last before first", {"A", "B", "C"}, 5, 2, false, true, {}},
      {"empty source, range", {}, 0, 0, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParamsListPtr source = ListOf(c.source);
    ParamsListPtr target = ListOf({"T"});
    TqorParamsList view(target.get());
    const bool answer = c.all ? view.AppendAll(source.get())
                              : view.AppendRange(source.get(), c.first, c.last);
    EXPECT_EQ(answer, c.answer);
    std::vector<std::string> expected{"T"};
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(NamesOf(target.get()), expected);
  }
  ParamsListPtr target = MakeParamsList();
  EXPECT_FALSE(TqorParamsList(target.get()).AppendAll(nullptr));
  EXPECT_FALSE(TqorParamsList(target.get()).AppendRange(nullptr, 0, -1));
}

// Items added during the call are not copied again, so A, B becomes A, B, A, B and stops there.
TEST(ParamsListTest, AppendAllOfItselfCopiesEachItemOnce) {
  ParamsListPtr list = ListOf({"A", "B"});
  TqorParamsList view(list.get());
  EXPECT_TRUE(view.AppendAll(list.get()));
  EXPECT_EQ(NamesOf(list.get()), (std::vector<std::string>{"A", "B", "A", "B"}));
}

// AddCopy copies name, key, type and state as they are, even a key that does not match the name.
// The text value gets its own buffer, so the source can be destroyed afterwards. A null source or
// a blank name is refused.
TEST(ParamsListTest, AddCopyCopiesAllFieldsAndItsOwnValue) {
  ParamsListPtr list = MakeParamsList();
  TqorParamsList view(list.get());
  fo_param_item* source = CreateItem("Name", Variant(u"value"));
  source->ParamType = 12;
  source->ParamState = 5;
  // The key is replaced with free and strdup, so it must be a malloc-family allocation.
  std::free(source->ParamKey);
  source->ParamKey = strdup("custom key");

  fo_param_item* copy = view.AddCopy(source);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ItemName(*copy), "Name");
  EXPECT_EQ(ItemKey(*copy), "custom key");
  EXPECT_EQ(copy->ParamType, 12u);
  EXPECT_EQ(copy->ParamState, 5);
  EXPECT_EQ(ItemValue(*copy), Variant(u"value"));
  EXPECT_NE(copy->ParamValue.bstrVal, source->ParamValue.bstrVal);
  DestroyItem(source);

  EXPECT_EQ(view.AddCopy(nullptr), nullptr);
  fo_param_item* blank = CreateItem(" ", Variant(1));
  EXPECT_EQ(view.AddCopy(blank), nullptr);
  DestroyItem(blank);
  EXPECT_EQ(view.Count(), 1);
}

// Outside a list, the state depends on whether there is a value: empty and null give 0, while zero
// counts as a value and gives 2.
TEST(ParamsListTest, ItemMadeOutsideAListHasStateByValue) {
  struct Case {
    const char* what;
    Variant value;
    uint8_t state;
  };
  const Case cases[] = {
      {"empty", Variant(), 0}, {"null", Variant::Null(), 0}, {"zero", Variant(0), 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fo_param_item* item = CreateItem("n", c.value);
    EXPECT_EQ(item->ParamState, c.state);
    DestroyItem(item);
  }
}

// After Clear the array is released, with count, capacity and pointer all zero, and the list still
// accepts new items.
TEST(ParamsListTest, DeleteAtClearAndSetItemAt) {
  ParamsListPtr list = ListOf({"A", "B", "C"});
  TqorParamsList view(list.get());
  view.DeleteAt(3);  // beyond the count: ignored
  view.DeleteAt(1);
  EXPECT_EQ(NamesOf(list.get()), (std::vector<std::string>{"A", "C"}));

  fo_param_item* replacement = CreateItem("Z", Variant(9));
  fo_param_item* previous = view.SetItemAt(0, replacement);
  EXPECT_EQ(ItemName(*previous), "A");
  EXPECT_EQ(view.ItemAt(0), replacement);
  DestroyItem(previous);  // handed back to the caller, not destroyed by the list

  EXPECT_EQ(view.ItemAt(-1), nullptr);
  EXPECT_EQ(view.ItemAt(2), nullptr);
  view.Clear();
  EXPECT_EQ(list->Count, 0);
  EXPECT_EQ(list->Capacity, 0);
  EXPECT_EQ(list->Items, nullptr);
  fo_param_item* again = view.AddItem("again", Variant(1));
  EXPECT_EQ(view.ItemAt(0), again);
}

// A hole left in the item array by SetItemAt(i, nullptr) is skipped, not dereferenced.
TEST(ParamsListTest, NullItemsAreSkipped) {
  ParamsListPtr list = ListOf({"A", "B"});
  TqorParamsList view(list.get());
  DestroyItem(view.SetItemAt(0, nullptr));
  EXPECT_EQ(view.IndexOfName("B"), 1);
  EXPECT_EQ(view.IndexOfName("A"), -1);
  EXPECT_EQ(view.FindRowEnd(0).end, 1);
  ParamsListPtr copy = MakeParamsList();
  EXPECT_TRUE(TqorParamsList(copy.get()).AppendAll(list.get()));
  EXPECT_EQ(NamesOf(copy.get()), (std::vector<std::string>{"B"}));
}

// Every consistency failure names its message, unit and line.
TEST(ParamsListTest, FailuresCarryMessageUnitAndLine) {
  struct Case {
    const char* what;
    std::function<void(TqorParamsList&, fo_params_list* bad)> call;
    const char* message;
    int line;
  };
  const Case cases[] = {
      {"SetItemAt(-1)", [](TqorParamsList& l, fo_params_list*) { l.SetItemAt(-1, nullptr); },
       "Assertion failure", 271},
      {"SetItemAt(count)", [](TqorParamsList& l, fo_params_list*) { l.SetItemAt(2, nullptr); },
       "Assertion failure", 271},
      {"IndexOfName, empty list without signature",
       [](TqorParamsList&, fo_params_list* bad) { TqorParamsList(bad).IndexOfName("A"); },
       "Assertion failure", 333},
      {"AppendAll of a source without signature",
       [](TqorParamsList& l, fo_params_list* bad) { l.AppendAll(bad); }, "Assertion failure",
       566},
      {"AppendRange of a source without signature",
       [](TqorParamsList& l, fo_params_list* bad) { l.AppendRange(bad, 0, -1); },
       "Assertion failure", 589},
      {"DeleteAt(-1)", [](TqorParamsList& l, fo_params_list*) { l.DeleteAt(-1); },
       "Assertion failure", 0},
      {"GetRequired", [](TqorParamsList& l, fo_params_list*) { l.GetRequired("missing"); },
       "Parameter is not defined", 721},
      {"GetRequired on an empty list",
       [](TqorParamsList&, fo_params_list* bad) { TqorParamsList(bad).GetRequired("A"); },
       "Parameter is not defined", 721},
      {"SetRequired",
       [](TqorParamsList& l, fo_params_list*) { l.SetRequired("missing", Variant(1)); },
       "Parameter is not defined", 774},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParamsListPtr list = ListOf({"A", "B"});
    ParamsListPtr bad = MakeParamsList();
    // A zero signature makes the list fail its consistency check.
    bad->Signature = 0;
    TqorParamsList view(list.get());
    try {
      c.call(view, bad.get());
      ADD_FAILURE() << "no error raised";
    } catch (const ESourceError& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.unit(), "Public\\Common\\qorParamLst");
      EXPECT_EQ(e.line(), c.line);
      const std::string where =
          c.line != 0 ? ", line " + std::to_string(c.line) : std::string();
      EXPECT_EQ(std::string(e.what()),
                std::string(c.message) + " (Public\\Common\\qorParamLst" + where + ")");
    }
    EXPECT_EQ(view.Count(), 2) << "a failed call changes nothing";
  }
}

// Reading an empty list never looks at the signature; a non-empty one does.
TEST(ParamsListTest, SignatureIsCheckedOnlyWhenThereIsSomethingToSearch) {
  ParamsListPtr empty = MakeParamsList();
  empty->Signature = 0;
  TqorParamsList view(empty.get());
  EXPECT_EQ(view.FindItem("A"), nullptr);
  EXPECT_TRUE(view.GetValue("A").IsEmpty());
  EXPECT_EQ(view.GetValueOrDefault("A", Variant(3)), Variant(3));
  EXPECT_EQ(view.SetValue("A", Variant(1), false), nullptr);

  ParamsListPtr filled = ListOf({"A"});
  filled->Signature = 0;
  // Once the list has items, both finding and adding check the signature and throw.
  EXPECT_THROW(TqorParamsList(filled.get()).FindItem("A"), ESourceError);
  EXPECT_THROW(TqorParamsList(filled.get()).SetValue("A", Variant(1), true), ESourceError);
}

// The class name must equal the rows class name exactly, ignoring case; a longer name does not
// match.
TEST(ParamsListTest, RowsListIsRecognisedByClassName) {
  struct Case {
    const char* class_name;
    bool rows;
  };
  const Case cases[] = {
      {"TqorRowsParamsList", true},   {"tqorrowsparamslist", true},
      {"TqorParamsList", false},      {"TqorRowsParamsListX", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.class_name);
    ParamsListPtr list = MakeParamsList();
    std::strcpy(list->ClassName, c.class_name);
    EXPECT_EQ(TqorRowsParamsList::IsRowsList(list.get()), c.rows);
  }
  ParamsListPtr unterminated = MakeParamsList();
  // A class name with no terminating zero is rejected rather than read past its buffer.
  std::memset(unterminated->ClassName, 'T', sizeof unterminated->ClassName);
  EXPECT_FALSE(TqorRowsParamsList::IsRowsList(unterminated.get()));
  EXPECT_FALSE(TqorRowsParamsList::IsRowsList(nullptr));
  // IsRowsList answers false for null, but the view refuses a null list with invalid_argument.
  EXPECT_THROW(TqorParamsList(nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace fo
