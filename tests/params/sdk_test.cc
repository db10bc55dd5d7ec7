/*
 * Exercises the C plug-in SDK on parameter lists from both sides. Lists built by the host-side C
 * helpers are read, changed and destroyed through the C++ TqorParamsList wrapper. Lists built in
 * C++ are read and changed through the fo_sdk_* functions, so both sides work on one
 * representation. Further cases check that each add helper stores the expected variant and flags
 * the item as added, and that null lists, signature-cleared lists and bad arguments give failure
 * values. The rest covers text export within a buffer capacity, and how call records and data
 * descriptors are filled.
 */
#include "failover/sdk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/params/params_list.h"

extern "C" {
// C-linkage helpers on the host side: one builds a load request list, one reports
// sizeof(fo_call_record) as the C side sees it, and one reads back the RESULT item.
fo_params_list* c_host_build_load_list(void);
int c_host_record_size(void);
long c_host_read_result(const fo_params_list* list);
}

namespace fo {
namespace {

// A packed field by value: gtest's assertions take references, which must not bind to a
// misaligned field.
template <typename T>
T Copy(T value) {
  return value;
}

// A list made by a host through the C helpers is an ordinary list to the plug-in's code: it
// reads, changes and destroys it (ASan checks that the allocators match).
TEST(SdkTest, HostListIsThePluginsList) {
  fo_params_list* list = c_host_build_load_list();
  ASSERT_NE(list, nullptr);
  TqorParamsList view(list);
  EXPECT_EQ(view.GetRequired("command"), Variant(u"LOAD"));
  EXPECT_EQ(view.GetValue("registrypath").ToText(), "Software\\Host\\Config 1");
  EXPECT_EQ(view.GetValue("TEMPORARY-LOAD"), Variant(false));
  EXPECT_TRUE(view.GetValue("RESULT").IsNull());

  // SetRequired writes into the same list the host holds, so the host reads the answer with no
  // copy-back step.
  view.SetRequired("RESULT", Variant(42));                    // the plug-in answers
  EXPECT_EQ(c_host_read_result(list), 42);                    // the host reads it
  view.AddItem("extra", Variant(u"from the plug-in"));        // and frees it below
  // This one call frees the items the host created and the item the plug-in added.
  TqorParamsList::Destroy(list);
}

TEST(SdkTest, PluginListIsTheHostsList) {
  // In a rows list, AddRowSeparator stores the separator as an ordinary item, which is why the
  // count below is 3 for two values.
  fo_params_list* list = TqorRowsParamsList::Create();
  TqorParamsList view(list);
  view.AddItem("ITEM_NAME", Variant("tag"));
  view.AddItem("ITEM_VALUE", Variant(2.5));
  view.AddRowSeparator();

  ASSERT_EQ(fo_sdk_list_valid(list), 1);
  EXPECT_EQ(fo_sdk_list_is_rows(list), 1);
  ASSERT_EQ(fo_sdk_list_count(list), 3);
  char text[16];
  // The lowercase name finds ITEM_NAME, so lookup ignores case. The answer 3 is the text length,
  // and the copy is terminated inside the 16-byte buffer.
  EXPECT_EQ(fo_sdk_value_to_text(fo_sdk_list_value(list, "item_name"), text, sizeof text), 3);
  EXPECT_STREQ(text, "tag");
  EXPECT_EQ(fo_sdk_list_value(list, "ITEM_VALUE")->dblVal, 2.5);
  // Index 2 is the separator, stored under the FO_ROW_SEPARATOR name.
  EXPECT_STREQ(fo_sdk_list_item(list, 2)->ParamName, FO_ROW_SEPARATOR);
  // The search starts at index 2, past ITEM_VALUE at index 1, so it answers -1.
  EXPECT_EQ(fo_sdk_list_index_of(list, "ITEM_VALUE", 2, -2), -1);

  fo_sdk_list_add_text(list, "FROM-HOST", "h");  // the host adds, the plug-in reads
  EXPECT_EQ(view.GetValue("from-host"), Variant("h"));
  // Deleting index 0 shifts the rest down, so ITEM_VALUE moves from index 1 to index 0.
  EXPECT_EQ(fo_sdk_list_delete(list, 0), 1);
  EXPECT_EQ(view.IndexOfName("item_value"), 0);
  fo_sdk_list_destroy(list);
}

TEST(SdkTest, AddHelpersStoreTheirTypes) {
  fo_params_list* list = fo_sdk_list_create(0);
  const uint16_t wide[] = {'w', 0, 'x'};  // an embedded zero unit is kept
  fo_variant bytes{};
  bytes.Type = FO_VT_STRING;
  bytes.strVal = const_cast<char*>("bytes");
  struct Case {
    const char* what;
    fo_param_item* item;
    Variant expected;
  };
  // Each helper returns the new item. A non-zero bool (7) becomes true. Byte text, a null char
  // pointer and a raw FO_VT_STRING all become wide text, the null pointer as empty text. A null
  // value pointer gives an empty variant.
  const Case cases[] = {
      {"int", fo_sdk_list_add_int(list, "i", -5), Variant(-5)},
      {"int64", fo_sdk_list_add_int64(list, "l", int64_t{1} << 40), Variant(int64_t{1} << 40)},
      {"double", fo_sdk_list_add_double(list, "d", 0.5), Variant(0.5)},
      {"bool", fo_sdk_list_add_bool(list, "b", 7), Variant(true)},
      {"null", fo_sdk_list_add_null(list, "n"), Variant::Null()},
      {"text", fo_sdk_list_add_text(list, "t", "abc"), Variant(u"abc")},
      {"null text", fo_sdk_list_add_text(list, "t0", nullptr), Variant(u"")},
      {"wide text", fo_sdk_list_add_wtext(list, "w", wide, 3),
       Variant(std::u16string_view(u"w\0x", 3))},
      {"byte text value", fo_sdk_list_add_value(list, "s", &bytes), Variant(u"bytes")},
      {"no value", fo_sdk_list_add_value(list, "e", nullptr), Variant()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.item, nullptr);
    EXPECT_EQ(ItemValue(*c.item), c.expected);
    // Every item made through the SDK is flagged as added.
    EXPECT_EQ(c.item->ParamState, FO_PARAM_STATE_ADDED);
  }
  fo_sdk_list_destroy(list);
}

// Bad input answers the documented failure value and touches nothing.
TEST(SdkTest, BadInputAnswersFailureValues) {
  fo_params_list* stale = fo_sdk_list_create(0);
  fo_sdk_list_add_int(stale, "A", 1);
  // Clearing the signature makes validation fail while the items stay in memory. The count of 1
  // below shows the refused set left the list unchanged.
  stale->Signature = 0;
  EXPECT_EQ(fo_sdk_list_valid(nullptr), 0);
  EXPECT_EQ(fo_sdk_list_valid(stale), 0);
  EXPECT_EQ(fo_sdk_list_index_of(stale, "A", 0, -1), -1);
  EXPECT_EQ(fo_sdk_list_find(stale, "A"), nullptr);
  EXPECT_EQ(fo_sdk_list_value(stale, "A"), nullptr);
  fo_variant one = fo_sdk_value_int(1);
  EXPECT_EQ(fo_sdk_list_set(stale, "A", &one, 1), nullptr);
  EXPECT_EQ(fo_sdk_list_count(stale), 1);
  // The signature is restored so that destroy sees a valid list and frees it.
  stale->Signature = FO_PARAMS_SIGNATURE;
  fo_sdk_list_destroy(stale);

  EXPECT_EQ(fo_sdk_list_add_int(nullptr, "A", 1), nullptr);
  EXPECT_EQ(fo_sdk_list_count(nullptr), 0);
  EXPECT_EQ(fo_sdk_list_item(nullptr, 0), nullptr);
  EXPECT_EQ(fo_sdk_list_index_of(nullptr, "A", 0, -1), -1);
  EXPECT_EQ(fo_sdk_list_delete(nullptr, 0), 0);
  fo_sdk_list_clear(nullptr);
  fo_sdk_list_destroy(nullptr);

  fo_params_list* list = fo_sdk_list_create(0);
  // A name made only of blanks is refused, like a null name.
  EXPECT_EQ(fo_sdk_list_add_int(list, " \t", 1), nullptr);
  EXPECT_EQ(fo_sdk_list_add_int(list, nullptr, 1), nullptr);
  // A negative index and any index into an empty list both answer 0.
  EXPECT_EQ(fo_sdk_list_delete(list, -1), 0);
  EXPECT_EQ(fo_sdk_list_delete(list, 0), 0);
  // With the last argument 0, the absent R is not set. With 1 it is added, and the null value
  // pointer leaves it empty.
  EXPECT_EQ(fo_sdk_list_set(list, "R", nullptr, 0), nullptr);
  ASSERT_NE(fo_sdk_list_set(list, "R", nullptr, 1), nullptr);
  EXPECT_EQ(fo_sdk_list_value(list, "r")->Type, FO_VT_EMPTY);
  fo_sdk_list_destroy(list);
}

TEST(SdkTest, ValueTextRespectsCapacity) {
  // Byte text is stored as a wide BSTR.
  fo_variant v = fo_sdk_value_text("hello");
  ASSERT_EQ(v.Type, FO_VT_BSTR);
  char buf[8];
  struct Case {
    size_t cap;
    const char* expected;  // nullptr: nothing written
  };
  // The answer is always the full length 5. Only a capacity of 6 or more (five characters plus the
  // terminator) gets a terminated copy. Capacities 3 and 5 get the first cap bytes with no
  // terminator. Capacity 0, with a null buffer, writes nothing.
  const Case cases[] = {{0, nullptr}, {3, nullptr}, {5, nullptr}, {6, "hello"}, {8, "hello"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("capacity " + std::to_string(c.cap));
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(fo_sdk_value_to_text(&v, c.cap == 0 ? nullptr : buf, c.cap), 5);
    if (c.expected != nullptr) {
      EXPECT_STREQ(buf, c.expected);
    } else if (c.cap > 0) {
      EXPECT_EQ(std::string(buf, c.cap), std::string("hello", c.cap)) << "no terminator";
      EXPECT_EQ(buf[c.cap], '#') << "nothing beyond the capacity";
    }
  }
  fo_variant copy{};
  ASSERT_EQ(fo_sdk_value_copy(&copy, &v), 1);
  // The copy owns its own string, so the two clears below free two separate buffers.
  EXPECT_NE(copy.bstrVal, v.bstrVal);
  fo_sdk_value_clear(&v);
  fo_sdk_value_clear(&copy);

  int64_t out = 0;
  fo_variant null_value = fo_sdk_value_null();
  // A null value has no integer form, so the call answers 0.
  EXPECT_EQ(fo_sdk_value_to_int64(&null_value, &out), 0);
  fo_variant flag = fo_sdk_value_bool(1);
  EXPECT_EQ(fo_sdk_value_to_int64(&flag, &out), 1);
  // True is stored as -1, so it converts to -1 and not 1.
  EXPECT_EQ(out, -1);
  EXPECT_EQ(fo_sdk_value_to_text(&null_value, nullptr, 0), 0);
}

TEST(SdkTest, RecordAndDescriptors) {
  // The C and C++ sides agree on the packed record's size, so the host and the plug-in see one
  // layout.
  EXPECT_EQ(c_host_record_size(), static_cast<int>(sizeof(fo_call_record)));

  fo_params_list* list = fo_sdk_list_create(1);
  fo_call_record record;
  // Filling every byte with a non-zero pattern first shows that init writes each checked field,
  // including zeroing the end of HostTail.
  std::memset(&record, 0xAB, sizeof record);
  fo_sdk_record_init(&record, 9, list);
  EXPECT_EQ(Copy(record.RecordSize), sizeof(fo_call_record));
  EXPECT_EQ(Copy(record.CallKind), FO_CALL_ORDINARY);
  EXPECT_EQ(Copy(record.ModuleHandle), 9u);
  EXPECT_EQ(Copy(record.Params), list);
  EXPECT_EQ(record.HostTail[49], 0);

  fo_sdk_desc_set_list(&record.Output, list);
  EXPECT_EQ(fo_sdk_desc_list(&record.Output), list);
  fo_sdk_desc_set_int(&record.Output, -3);
  EXPECT_EQ(Copy(record.Output.DataKind), FO_DATA_INTEGER);
  EXPECT_EQ(Copy(record.Output.DataValue), -3);
  // Setting an integer replaces the list kind, so asking for a list answers null.
  EXPECT_EQ(fo_sdk_desc_list(&record.Output), nullptr) << "an integer is not a list";
  fo_sdk_desc_set_ack(&record.Input);
  EXPECT_EQ(Copy(record.Input.DataKind), FO_DATA_ACK);
  EXPECT_EQ(Copy(record.Input.DataValue), 0x301);
  char buffer[4];
  fo_sdk_desc_set_buffer(&record.Input, buffer, sizeof buffer);
  EXPECT_EQ(Copy(record.Input.DataSize), 4);
  // A buffer descriptor keeps the pointer as an integer in DataValue and the byte count in
  // DataSize.
  EXPECT_EQ(Copy(record.Input.DataValue), reinterpret_cast<intptr_t>(buffer));

  // A raw list kind set by hand is accepted only while the list it points to carries its
  // signature, as the next check shows.
  record.Output.DataKind = FO_DATA_LIST_RAW;
  record.Output.DataValue = reinterpret_cast<intptr_t>(list);
  EXPECT_EQ(fo_sdk_desc_list(&record.Output), list);
  list->Signature = 0;
  EXPECT_EQ(fo_sdk_desc_list(&record.Output), nullptr) << "a list without signature";
  list->Signature = FO_PARAMS_SIGNATURE;
  fo_sdk_desc_set_none(&record.Output);
  EXPECT_EQ(fo_sdk_desc_list(&record.Output), nullptr);
  fo_sdk_list_destroy(list);
}

}  // namespace
}  // namespace fo
