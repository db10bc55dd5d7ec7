/*
 * Tests the Variant wrapper over the raw fo_variant. It covers the type code and text form of each
 * constructor, byte-to-wide text conversion, and the rounding and parsing rules of integer and
 * Boolean conversions. It also checks which conversions must throw EVariantError, who owns the
 * wide strings after a copy or a move, and the FromRaw, StoreRaw and ClearRaw bridges to raw
 * values. Byte strings, std::string and wide literals all end up as FO_VT_BSTR, and raw values
 * coming from outside are copied so that the Variant owns its data.
 */
#include "frame/params/variant.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "failover/platform.h"

namespace fo {
namespace {

// Every constructor keeps its own type code, and the value prints as expected.
TEST(VariantTest, ConstructionKeepsTypeCodeAndPrints) {
  struct Case {
    const char* what;
    Variant value;
    uint16_t type;
    std::string text;
  };
  // Currency holds an integer with four implied decimals: 15000 prints as 1.5, -5000 as -0.5, and
  // 20000 as 2 with no trailing zeros. Booleans print as True and False.
  const Case cases[] = {
      {"empty", Variant(), FO_VT_EMPTY, ""},
      {"null", Variant::Null(), FO_VT_NULL, ""},
      {"int16", Variant(int16_t{-7}), FO_VT_I2, "-7"},
      {"int32", Variant(int32_t{123456}), FO_VT_I4, "123456"},
      {"int64", Variant(int64_t{-9000000000}), FO_VT_I8, "-9000000000"},
      {"float", Variant(1.5f), FO_VT_R4, "1.5"},
      {"double", Variant(0.1), FO_VT_R8, "0.1"},
      {"true", Variant(true), FO_VT_BOOL, "True"},
      {"false", Variant(false), FO_VT_BOOL, "False"},
      {"byte text", Variant("abc"), FO_VT_BSTR, "abc"},
      {"std::string", Variant(std::string("x y")), FO_VT_BSTR, "x y"},
      {"wide text", Variant(u"wide"), FO_VT_BSTR, "wide"},
      {"null char pointer", Variant(static_cast<const char*>(nullptr)), FO_VT_BSTR, ""},
      {"int8", Variant::Int8(-3), FO_VT_I1, "-3"},
      {"uint8", Variant::UInt8(200), FO_VT_UI1, "200"},
      {"uint16", Variant::UInt16(65535), FO_VT_UI2, "65535"},
      {"uint32", Variant::UInt32(4294967295u), FO_VT_UI4, "4294967295"},
      {"currency", Variant::Currency(15000), FO_VT_CY, "1.5"},
      {"negative currency", Variant::Currency(-5000), FO_VT_CY, "-0.5"},
      {"whole currency", Variant::Currency(20000), FO_VT_CY, "2"},
      {"date", Variant::Date(0), FO_VT_DATE, "1899-12-30"},
      {"date and time", Variant::Date(45000.5), FO_VT_DATE, "2023-03-15 12:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.value.Type(), c.type);
    EXPECT_EQ(c.value.ToText(), c.text);
  }
  // True is stored with all bits set (-1) in boolVal, and false as 0.
  EXPECT_EQ(Variant(true).Raw().boolVal, -1);
  EXPECT_EQ(Variant(false).Raw().boolVal, 0);
}

// Byte text is converted from the code page (UTF-8 under the C locale) and back.
TEST(VariantTest, ByteTextBecomesWideText) {
  // The two bytes C3 A9 decode to one character, so the wide string has length 4 and converting
  // back restores the original bytes.
  const Variant v("caf\xC3\xA9");
  ASSERT_EQ(v.Type(), FO_VT_BSTR);
  EXPECT_EQ(v.ToWide(), u"caf\u00E9");
  EXPECT_EQ(fo_wstr_len(v.Raw().bstrVal), 4u);
  EXPECT_EQ(v.ToText(), "caf\xC3\xA9");
}

TEST(VariantTest, IntegerConversions) {
  struct Case {
    const char* what;
    Variant value;
    int64_t expected;
  };
  // Doubles and currency round half to even: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. Currency
  // -27000 is -2.7 and gives -3. Text is trimmed, accepts the $ and 0x hex prefixes, rounds a
  // fraction (1.5 gives 2) and reaches INT64_MIN exactly.
  const Case cases[] = {
      {"empty", Variant(), 0},
      {"true", Variant(true), -1},
      {"uint32 max", Variant::UInt32(4294967295u), 4294967295},
      {"2.5 rounds to even", Variant(2.5), 2},
      {"3.5 rounds to even", Variant(3.5), 4},
      {"-2.5 rounds to even", Variant(-2.5), -2},
      {"currency 2.5", Variant::Currency(25000), 2},
      {"currency 3.5", Variant::Currency(35000), 4},
      {"currency -2.7", Variant::Currency(-27000), -3},
      {"text with blanks", Variant(" 42 "), 42},
      {"negative text", Variant("-17"), -17},
      {"dollar hex text", Variant("$FF"), 255},
      {"0x hex text", Variant("0x10"), 16},
      {"float text", Variant("1.5"), 2},
      {"int64 min text", Variant("-9223372036854775808"), INT64_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.value.ToInt64(), c.expected);
  }
}

TEST(VariantTest, BooleanConversions) {
  struct Case {
    const char* what;
    Variant value;
    bool expected;
  };
  // Text TRUE and false match regardless of case and surrounding blanks. Numeric text converts
  // through its number, and any non-zero number is true, including 0.25.
  const Case cases[] = {
      {"empty", Variant(), false},       {"int 0", Variant(0), false},
      {"int 5", Variant(5), true},       {"text TRUE", Variant("TRUE"), true},
      {"text false", Variant(" false "), false}, {"text 0", Variant("0"), false},
      {"text 1", Variant("1"), true},    {"double 0.25", Variant(0.25), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.value.ToBool(), c.expected);
  }
}

// Conversions that cannot succeed raise EVariantError instead of answering a made-up value.
TEST(VariantTest, FailedConversionsRaise) {
  struct Case {
    const char* what;
    std::function<void()> convert;
  };
  // Null converts to no number or Boolean, and unknown words and empty text fail to parse. Values
  // outside the target range raise rather than wrap: 2^40 for int32, and 1e300 or the 20-digit
  // text for int64.
  const Case cases[] = {
      {"null to integer", [] { (void)Variant::Null().ToInt64(); }},
      {"null to Boolean", [] { (void)Variant::Null().ToBool(); }},
      {"null to double", [] { (void)Variant::Null().ToDouble(); }},
      {"word to integer", [] { (void)Variant("abc").ToInt64(); }},
      {"word to Boolean", [] { (void)Variant("yes").ToBool(); }},
      {"empty text to integer", [] { (void)Variant("").ToInt64(); }},
      {"int64 to int32", [] { (void)Variant(int64_t{1} << 40).ToInt32(); }},
      {"huge double to integer", [] { (void)Variant(1e300).ToInt64(); }},
      {"text beyond int64", [] { (void)Variant("99999999999999999999").ToInt64(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(c.convert(), EVariantError);
  }
}

TEST(VariantTest, CopiesOwnTheirText) {
  Variant a(u"text");
  Variant b = a;
  // The copy gets its own string buffer yet compares equal, and reassigning a afterwards leaves
  // b's text unchanged.
  EXPECT_NE(a.Raw().bstrVal, b.Raw().bstrVal);
  EXPECT_EQ(a, b);
  a = Variant(u"other");
  EXPECT_EQ(b.ToWide(), u"text");

  Variant moved = std::move(b);
  EXPECT_TRUE(b.IsEmpty());  // NOLINT(bugprone-use-after-move): moved-from is Empty
  EXPECT_EQ(moved.ToWide(), u"text");

  // Assigning a Variant to itself through a reference must keep the text intact.
  Variant& self = moved;
  moved = self;
  EXPECT_EQ(moved.ToWide(), u"text");
}

TEST(VariantTest, FromRawCopiesAndConverts) {
  // Byte text (code 256) becomes wide text.
  fo_variant bytes{};
  bytes.Type = FO_VT_STRING;
  // strdup gives a heap string that ClearRaw later frees, resetting the slot to empty.
  bytes.strVal = strdup("host");
  const Variant from_bytes = Variant::FromRaw(bytes);
  EXPECT_EQ(from_bytes.Type(), FO_VT_BSTR);
  EXPECT_EQ(from_bytes.ToWide(), u"host");
  ClearRaw(&bytes);
  EXPECT_EQ(bytes.Type, FO_VT_EMPTY);

  // A null wide string is empty text, and the copy gets a real string.
  fo_variant null_text{};
  null_text.Type = FO_VT_BSTR;
  const Variant from_null = Variant::FromRaw(null_text);
  EXPECT_NE(from_null.Raw().bstrVal, nullptr);
  EXPECT_EQ(from_null.ToWide(), u"");

  // Bytes beyond a 16-bit payload are not part of the value.
  fo_variant small{};
  small.Type = FO_VT_I2;
  small.llVal = 0x7777000000000005;
  EXPECT_EQ(Variant::FromRaw(small), Variant(int16_t{5}));

  // A type code outside the list is copied bit for bit.
  fo_variant unknown{};
  unknown.Type = 21;
  unknown.ullVal = 0xFEDCBA9876543210u;
  const Variant from_unknown = Variant::FromRaw(unknown);
  EXPECT_EQ(from_unknown.Type(), 21);
  EXPECT_EQ(from_unknown.Raw().ullVal, 0xFEDCBA9876543210u);
  // The unknown code is kept as it is but has no text form, so ToText raises.
  EXPECT_THROW((void)from_unknown.ToText(), EVariantError);
}

TEST(VariantTest, StoreRawReplacesAndFreesOldText) {
  fo_variant slot{};
  // StoreRaw writes a Variant into a raw slot the caller holds, and the slot is finally released
  // with ClearRaw.
  StoreRaw(&slot, Variant("first"));
  StoreRaw(&slot, Variant("second"));  // ASan reports the first string if it leaks
  EXPECT_EQ(Variant::FromRaw(slot).ToWide(), u"second");
  StoreRaw(&slot, Variant(3));
  EXPECT_EQ(slot.Type, FO_VT_I4);
  EXPECT_EQ(slot.lVal, 3);
  ClearRaw(&slot);
}

}  // namespace
}  // namespace fo
