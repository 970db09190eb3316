// VariantChangeTypeEx: a table of scalar changes, then arrays, locale, in-place and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "platform/oleaut/CVariant.h"
#include "platform/oleaut/safearray.h"
#include "platform/oleaut/variant_change_type.h"
#include "tests/platform/oleaut/oleaut_fixture.h"

namespace {

// Changes VARIANTs from one type to another and checks the result code, the new value and what is
// left in the destination after a failure. The one-line builders turn literals into variants of an
// exact type; Change rows pair such a source with a target type and the wanted outcome, and one
// parameterized body runs them. Sources that are arrays or references, destinations that already
// hold something, and a replaced user locale do not fit into a row, so they have tests of their
// own. Both kinds share the user default locale, which the locale tests must restore.
CVariant I1(int v) {
    // The cast picks the constructor overload and with it the variant type. It does not check the
    // range: I1(128) would build -128, so arguments must already fit.
    return CVariant(static_cast<signed char>(v));
}
CVariant UI1(int v) {
    return CVariant(static_cast<BYTE>(v));
}
CVariant I2(int v) {
    return CVariant(static_cast<SHORT>(v));
}
CVariant UI2(int v) {
    return CVariant(static_cast<USHORT>(v));
}
// The parameter is wider than LONG, so a literal past 32 bits reaches the cast whole and is cut
// there without a warning at the call.
CVariant I4(long long v) {
    return CVariant(static_cast<LONG>(v));
}
CVariant UI4(unsigned long long v) {
    return CVariant(static_cast<ULONG>(v));
}
CVariant R4(float v) {
    return CVariant(v);
}
CVariant R8(double v) {
    return CVariant(v);
}
CVariant Bool(bool v) {
    return CVariant(v);
}
CVariant Text(const char16_t* v) {
    return CVariant(v);
}
// The argument counts ten-thousandths, the unit CY stores: Cy(25000) is 2.5 and Cy(-1) is -0.0001.
CVariant Cy(LONGLONG scaled) {
    return CVariant(CY{scaled});
}
// A DATE is itself a double, so CVariant(d) would give VT_R8. The named factory is what marks the
// number as a date: whole days since 30 December 1899, with the time of day as the fraction.
CVariant Date(double d) {
    return CVariant::FromDate(d);
}
CVariant Null() {
    CVariant v;
    // VT_NULL carries no payload, so setting the type alone makes a complete value.
    V_VT(&v) = VT_NULL;
    return v;
}

struct Change {
    // Becomes the last part of the test's name, so it must be unique within its suite and hold
    // only letters, digits and underscores.
    std::string name;
    CVariant source;
    VARTYPE target;
    // The exact code is compared, so a row also tells an overflow from a type mismatch.
    HRESULT expected;
    CVariant result;  // compared when expected succeeds
    // Last and with a default, so that a row may leave it out; the two rows that write a Boolean
    // as a word set it.
    USHORT flags = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Change. Without it, a failing row would be shown as raw bytes.
void PrintTo(const Change& c, std::ostream* os) {
    *os << c.name;
}

// LeakCheckedTest already brings in the GoogleTest base class, so the parameter comes from
// WithParamInterface; TestWithParam would add a second Test base.
class ChangeTypeTable : public LeakCheckedTest, public ::testing::WithParamInterface<Change> {};

TEST_P(ChangeTypeTable, GivesTheOleResult) {
    const Change& c = GetParam();
    // Starts empty, so the failure branch can tell from the type alone that nothing was written.
    // Failures over a filled destination are checked in the ChangeTypeTest cases below.
    CVariant dest;
    HRESULT hr = VariantChangeTypeEx(&dest, &c.source, LOCALE_USER_DEFAULT, c.flags, c.target);
    // Stops the row here when the code differs, because the destination would then have nothing
    // sensible to be compared with.
    ASSERT_EQ(hr, c.expected) << std::hex << hr;
    if (SUCCEEDED(c.expected)) {
        EXPECT_TRUE(CVariant::IsEqual(dest, c.result))
            << "type " << V_VT(&dest) << " expected " << V_VT(&c.result);
    } else {
        EXPECT_EQ(V_VT(&dest), VT_EMPTY) << "a failed change must not write the destination";
    }
}

constexpr HRESULT OK = S_OK;
// For sources that have a numeric value the target cannot hold, such as 128 for VT_I1 or the text
// 300 for VT_UI1. NaN into VT_I4 is reported this way too.
constexpr HRESULT OVER = DISP_E_OVERFLOW;
// For text that cannot be read as the target type at all, for VT_NULL, and for a change between an
// array and a scalar.
constexpr HRESULT MISMATCH = DISP_E_TYPEMISMATCH;

// clang-format off
INSTANTIATE_TEST_SUITE_P(RoundingHalfToEven, ChangeTypeTable, ::testing::Values(
    Change{"R8_2_5_to_I4_is_2", R8(2.5), VT_I4, OK, I4(2)},
    Change{"R8_3_5_to_I4_is_4", R8(3.5), VT_I4, OK, I4(4)},
    Change{"R8_minus_2_5_to_I4_is_minus_2", R8(-2.5), VT_I4, OK, I4(-2)},
    Change{"R8_minus_3_5_to_I4_is_minus_4", R8(-3.5), VT_I4, OK, I4(-4)},
    Change{"R8_2_51_to_I2_is_3", R8(2.51), VT_I2, OK, I2(3)},
    Change{"R4_0_5_to_UI1_is_0", R4(0.5f), VT_UI1, OK, UI1(0)},
    Change{"R4_1_5_to_UI1_is_2", R4(1.5f), VT_UI1, OK, UI1(2)},
    Change{"CY_2_5_to_I4_is_2", Cy(25000), VT_I4, OK, I4(2)},
    Change{"CY_minus_3_5_to_I4_is_minus_4", Cy(-35000), VT_I4, OK, I4(-4)},
    Change{"DATE_1_5_to_I4_is_2", Date(1.5), VT_I4, OK, I4(2)}),
    [](const auto& info) { return info.param.name; });

// Rows come in pairs around a limit. The range is checked after rounding, and halves go to the
// even neighbour: 127.5 becomes 128 and overflows VT_I1, while -128.5 becomes -128 and still fits.
// Signs are not reinterpreted either: UI1 200 does not turn into -56, and -1 does not turn into
// 255. The empty braces in a failing row are a result that is not compared.
INSTANTIATE_TEST_SUITE_P(IntegerBoundaries, ChangeTypeTable, ::testing::Values(
    Change{"I4_127_to_I1_fits", I4(127), VT_I1, OK, I1(127)},
    Change{"I4_128_to_I1_overflows", I4(128), VT_I1, OVER, {}},
    Change{"I4_minus_128_to_I1_fits", I4(-128), VT_I1, OK, I1(-128)},
    Change{"I4_minus_129_to_I1_overflows", I4(-129), VT_I1, OVER, {}},
    Change{"R8_127_5_to_I1_rounds_to_128_and_overflows", R8(127.5), VT_I1, OVER, {}},
    Change{"R8_minus_128_5_to_I1_rounds_to_minus_128", R8(-128.5), VT_I1, OK, I1(-128)},
    Change{"UI1_200_to_I1_overflows", UI1(200), VT_I1, OVER, {}},
    Change{"I4_255_to_UI1_fits", I4(255), VT_UI1, OK, UI1(255)},
    Change{"I4_256_to_UI1_overflows", I4(256), VT_UI1, OVER, {}},
    Change{"I1_minus_1_to_UI1_overflows", I1(-1), VT_UI1, OVER, {}},
    Change{"I4_32767_to_I2_fits", I4(32767), VT_I2, OK, I2(32767)},
    Change{"I4_32768_to_I2_overflows", I4(32768), VT_I2, OVER, {}},
    Change{"I4_minus_32769_to_I2_overflows", I4(-32769), VT_I2, OVER, {}},
    Change{"UI2_40000_to_I2_overflows", UI2(40000), VT_I2, OVER, {}},
    Change{"I4_65535_to_UI2_fits", I4(65535), VT_UI2, OK, UI2(65535)},
    Change{"I4_65536_to_UI2_overflows", I4(65536), VT_UI2, OVER, {}},
    Change{"I2_minus_1_to_UI2_overflows", I2(-1), VT_UI2, OVER, {}},
    Change{"R8_2147483647_to_I4_fits", R8(2147483647.0), VT_I4, OK, I4(2147483647)},
    Change{"R8_2147483648_to_I4_overflows", R8(2147483648.0), VT_I4, OVER, {}},
    Change{"R8_minus_2147483649_to_I4_overflows", R8(-2147483649.0), VT_I4, OVER, {}},
    Change{"UI4_2147483648_to_I4_overflows", UI4(2147483648u), VT_I4, OVER, {}},
    Change{"R8_4294967295_to_UI4_fits", R8(4294967295.0), VT_UI4, OK, UI4(4294967295u)},
    Change{"R8_4294967296_to_UI4_overflows", R8(4294967296.0), VT_UI4, OVER, {}},
    Change{"I4_minus_1_to_UI4_overflows", I4(-1), VT_UI4, OVER, {}},
    Change{"R8_NaN_to_I4_overflows", R8(std::nan("")), VT_I4, OVER, {}}),
    [](const auto& info) { return info.param.name; });

// Text is parsed first and range-checked afterwards, so 300 for VT_UI1 is an overflow but 12abc a
// mismatch. The exponent counts together with the digits: -1000e306 is -1e309 and too large for a
// double, whereas 0.001e-999 sinks to zero without an error. Currency is scaled by 10000 before
// rounding: 0.00025 gives 2.5 and the even 2, 0.000250001 gives 2.50001 and so 3. The 64-bit range
// is lopsided, which is why 922337203685477.5808 fits only with a minus sign.
INSTANTIATE_TEST_SUITE_P(TextToNumbers, ChangeTypeTable, ::testing::Values(
    Change{"digits_to_I4", Text(u"12"), VT_I4, OK, I4(12)},
    Change{"blanks_and_sign_to_I4", Text(u"  -7 "), VT_I4, OK, I4(-7)},
    Change{"thousands_separator_to_I4", Text(u"1,234"), VT_I4, OK, I4(1234)},
    Change{"fraction_to_I4_rounds_half_even", Text(u"2.5"), VT_I4, OK, I4(2)},
    Change{"exponent_to_I4", Text(u"1e3"), VT_I4, OK, I4(1000)},
    Change{"decimal_to_R8", Text(u"-0.125"), VT_R8, OK, R8(-0.125)},
    Change{"beyond_double_overflows", Text(u"1e999"), VT_R8, OVER, {}},
    Change{"below_double_is_zero", Text(u"0.001e-999"), VT_R8, OK, R8(0.0)},
    Change{"many_digits_beyond_double_overflow", Text(u"-1000e306"), VT_R8, OVER, {}},
    Change{"too_big_for_UI1_overflows", Text(u"300"), VT_UI1, OVER, {}},
    Change{"word_does_not_parse", Text(u"abc"), VT_I4, MISMATCH, {}},
    Change{"trailing_letters_do_not_parse", Text(u"12abc"), VT_R8, MISMATCH, {}},
    Change{"empty_text_does_not_parse", Text(u""), VT_I2, MISMATCH, {}},
    Change{"lone_sign_does_not_parse", Text(u"-"), VT_I2, MISMATCH, {}},
    Change{"two_points_do_not_parse", Text(u"1.2.3"), VT_R8, MISMATCH, {}},
    Change{"bool_word_is_not_a_number", Text(u"True"), VT_I4, MISMATCH, {}},
    Change{"currency_text_to_CY", Text(u"12.34"), VT_CY, OK, Cy(123400)},
    // Beyond the 15 digits of a double: currency text reads back to its last digit.
    Change{"long_currency_text_to_CY_is_exact", Text(u"361668077184837.2223"), VT_CY, OK,
           Cy(3616680771848372223)},
    Change{"largest_currency_text_to_CY", Text(u"-922337203685477.5808"), VT_CY, OK,
           Cy(INT64_MIN)},
    Change{"currency_text_past_the_largest_overflows", Text(u"922337203685477.5808"), VT_CY,
           OVER, {}},
    Change{"fifth_decimal_half_to_CY_rounds_to_even", Text(u"0.00025"), VT_CY, OK, Cy(2)},
    Change{"fifth_decimal_above_half_to_CY_rounds_up", Text(u"0.000250001"), VT_CY, OK, Cy(3)}),
    [](const auto& info) { return info.param.name; });

// True is stored as -1, all bits set, so it reaches VT_UI1 as 255 although the table above has I1
// -1 overflow there. In the other direction any nonzero number is true, 5 and the text 2 included.
// Text may be a Boolean word in any case or a number; yes is neither. Without a flag a Boolean is
// written as -1 or 0, not as a word.
INSTANTIATE_TEST_SUITE_P(Booleans, ChangeTypeTable, ::testing::Values(
    Change{"true_to_I4_is_minus_1", Bool(true), VT_I4, OK, I4(-1)},
    Change{"true_to_UI1_is_all_bits", Bool(true), VT_UI1, OK, UI1(255)},
    Change{"true_to_R8_is_minus_1", Bool(true), VT_R8, OK, R8(-1.0)},
    Change{"false_to_I2_is_0", Bool(false), VT_I2, OK, I2(0)},
    Change{"I4_5_to_BOOL_is_true", I4(5), VT_BOOL, OK, Bool(true)},
    Change{"R8_0_to_BOOL_is_false", R8(0.0), VT_BOOL, OK, Bool(false)},
    Change{"text_True_to_BOOL", Text(u"True"), VT_BOOL, OK, Bool(true)},
    Change{"text_false_any_case_to_BOOL", Text(u"fALSE"), VT_BOOL, OK, Bool(false)},
    Change{"text_0_to_BOOL_is_false", Text(u"0"), VT_BOOL, OK, Bool(false)},
    Change{"text_2_to_BOOL_is_true", Text(u"2"), VT_BOOL, OK, Bool(true)},
    Change{"text_yes_does_not_parse", Text(u"yes"), VT_BOOL, MISMATCH, {}},
    Change{"true_to_text_is_minus_1", Bool(true), VT_BSTR, OK, Text(u"-1")},
    Change{"false_to_text_is_0", Bool(false), VT_BSTR, OK, Text(u"0")},
    Change{"true_to_alpha_text", Bool(true), VT_BSTR, OK, Text(u"True"), VARIANT_ALPHABOOL},
    Change{"false_to_locale_text", Bool(false), VT_BSTR, OK, Text(u"False"), VARIANT_LOCALBOOL}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(RealsAndCurrency, ChangeTypeTable, ::testing::Values(
    Change{"R8_1e39_to_R4_overflows", R8(1e39), VT_R4, OVER, {}},
    Change{"R8_minus_1e39_to_R4_overflows", R8(-1e39), VT_R4, OVER, {}},
    Change{"R8_3e38_to_R4_fits", R8(3e38), VT_R4, OK, R4(3e38f)},
    Change{"R8_to_CY_rounds_to_4_decimals", R8(1.23456), VT_CY, OK, Cy(12346)},
    Change{"R8_1e15_to_CY_overflows", R8(1e15), VT_CY, OVER, {}},
    Change{"CY_to_R8", Cy(15000), VT_R8, OK, R8(1.5)},
    Change{"CY_to_text_trims_zeros", Cy(15000), VT_BSTR, OK, Text(u"1.5")},
    Change{"negative_CY_to_text", Cy(-1), VT_BSTR, OK, Text(u"-0.0001")},
    Change{"R8_0_1_to_text", R8(0.1), VT_BSTR, OK, Text(u"0.1")},
    Change{"R8_1e20_to_text", R8(1e20), VT_BSTR, OK, Text(u"1E+20")},
    Change{"R8_minus_zero_to_text", R8(-0.0), VT_BSTR, OK, Text(u"0")},
    Change{"R8_with_17_digits_to_text_keeps_15", R8(0.1 + 0.2), VT_BSTR, OK, Text(u"0.3")},
    Change{"R4_0_1_to_text_uses_7_digits", R4(0.1f), VT_BSTR, OK, Text(u"0.1")},
    Change{"I4_to_text", I4(-5), VT_BSTR, OK, Text(u"-5")},
    Change{"UI4_to_R8", UI4(4000000000u), VT_R8, OK, R8(4000000000.0)}),
    [](const auto& info) { return info.param.name; });

// Day 45657 is 31 December 2024. A zero fraction drops the time from the text and a zero day drops
// the date, but 0.0 still prints its time, as midnight. The expected 54245 seconds are 15 * 3600 +
// 4 * 60 + 5. The number 3e6 lies past 2958465, the last day of the year 9999.
INSTANTIATE_TEST_SUITE_P(Dates, ChangeTypeTable, ::testing::Values(
    Change{"date_only_to_text", Date(45657.0), VT_BSTR, OK, Text(u"12/31/2024")},
    Change{"date_and_time_to_text", Date(45657.5), VT_BSTR, OK, Text(u"12/31/2024 12:00:00 PM")},
    Change{"time_only_to_text", Date(0.25), VT_BSTR, OK, Text(u"6:00:00 AM")},
    Change{"midnight_of_day_zero_to_text", Date(0.0), VT_BSTR, OK, Text(u"12:00:00 AM")},
    Change{"US_text_to_date", Text(u"12/31/2024 3:04:05 PM"), VT_DATE, OK,
           Date(45657.0 + 54245.0 / 86400.0)},
    Change{"ISO_text_to_date", Text(u"2024-12-31"), VT_DATE, OK, Date(45657.0)},
    Change{"ISO_text_with_time_to_date", Text(u"2024-12-31T18:00:00"), VT_DATE, OK, Date(45657.75)},
    Change{"time_text_to_date", Text(u"06:00"), VT_DATE, OK, Date(0.25)},
    Change{"invalid_day_does_not_parse", Text(u"2/30/2024"), VT_DATE, MISMATCH, {}},
    Change{"number_text_is_not_a_date", Text(u"45657"), VT_DATE, MISMATCH, {}},
    Change{"R8_beyond_9999_overflows", R8(3e6), VT_DATE, OVER, {}},
    Change{"date_to_R8", Date(45657.75), VT_R8, OK, R8(45657.75)}),
    [](const auto& info) { return info.param.name; });

// VT_EMPTY stands in for the zero, empty text or false of the target, whereas VT_NULL refuses to
// become a number. VT_EMPTY as a target succeeds and drops the value. An unsupported target has a
// code of its own, apart from the mismatch of an unsuitable source.
INSTANTIATE_TEST_SUITE_P(EmptyAndNull, ChangeTypeTable, ::testing::Values(
    Change{"empty_to_I4_is_0", CVariant(), VT_I4, OK, I4(0)},
    Change{"empty_to_text_is_empty", CVariant(), VT_BSTR, OK, Text(u"")},
    Change{"empty_to_BOOL_is_false", CVariant(), VT_BOOL, OK, Bool(false)},
    Change{"null_to_I4_does_not_change", Null(), VT_I4, MISMATCH, {}},
    Change{"anything_to_empty_clears", I4(7), VT_EMPTY, OK, CVariant()},
    Change{"decimal_target_is_bad_type", I4(7), VT_DECIMAL, DISP_E_BADVARTYPE, {}}),
    [](const auto& info) { return info.param.name; });
// clang-format on

class ChangeTypeTest : public LeakCheckedTest {
  protected:
    // Builds a one-dimensional array with indexes from lb up. The doubles pass through the scalar
    // change under test, so a fault there shows up here first. Use it for numeric element types:
    // text elements are handed to SafeArrayPutElement in another way.
    static CVariant Vector(VARTYPE vt, LONG lb, std::initializer_list<double> values) {
        CVariant v;
        // The tag must name the element type the array is created with, since readers of the
        // variant go by it.
        V_VT(&v) = VT_ARRAY | vt;
        V_ARRAY(&v) = SafeArrayCreateVector(vt, lb, static_cast<ULONG>(values.size()));
        LONG i = lb;
        for (double x : values) {
            CVariant element(x), changed;
            EXPECT_EQ(VariantChangeType(&changed, &element, 0, vt), S_OK);
            // The value members of a VARIANT share one address, so the address of llVal serves for
            // any numeric vt. SafeArrayPutElement reads as many bytes as one element has.
            SafeArrayPutElement(V_ARRAY(&v), &i, &changed.llVal);
            ++i;
        }
        return v;
    }
};

// The halves become 2, 2 and 4, rounded to even as in the scalar rows. The expected array starts
// at -3 as well, so its indexes are -3 to -1.
TEST_F(ChangeTypeTest, ArrayChangesElementByElementAndKeepsItsBounds) {
    CVariant source = Vector(VT_R8, -3, {1.5, 2.5, 3.5});
    CVariant dest;
    ASSERT_EQ(VariantChangeType(&dest, &source, 0, VT_ARRAY | VT_I4), S_OK);
    EXPECT_TRUE(CVariant::IsEqual(dest, Vector(VT_I4, -3, {2, 2, 4})));
}

TEST_F(ChangeTypeTest, ArrayToTextArrayAndBack) {
    CVariant source = Vector(VT_I2, 1, {7, -8});
    CVariant text;
    ASSERT_EQ(VariantChangeType(&text, &source, 0, VT_ARRAY | VT_BSTR), S_OK);
    // The lower bound is 1, so index 2 is the second element, -8.
    LONG i = 2;
    BSTR element = nullptr;
    ASSERT_EQ(SafeArrayGetElement(V_ARRAY(&text), &i, &element), S_OK);
    EXPECT_EQ(std::u16string_view(element), u"-8");
    // SafeArrayGetElement hands out a copy of the string, which the caller has to free.
    SysFreeString(element);
    CVariant back;
    ASSERT_EQ(VariantChangeType(&back, &text, 0, VT_ARRAY | VT_I2), S_OK);
    EXPECT_TRUE(CVariant::IsEqual(back, source));
}

// The 1 would fit into VT_UI1 and the 300 does not, so the failure comes after a good element. The
// destination must still hold 9, which means a partly changed array may not be stored there.
TEST_F(ChangeTypeTest, ArrayWithOneElementOutOfRangeFailsWhole) {
    CVariant source = Vector(VT_I4, 0, {1, 300});
    CVariant dest(LONG{9});
    EXPECT_EQ(VariantChangeType(&dest, &source, 0, VT_ARRAY | VT_UI1), DISP_E_OVERFLOW);
    EXPECT_TRUE(CVariant::IsEqual(dest, CVariant(LONG{9})));
}

// One element does not make an array a scalar, nor is a scalar wrapped into an array of one.
TEST_F(ChangeTypeTest, ArrayAndScalarDoNotChangeIntoEachOther) {
    CVariant array = Vector(VT_I4, 0, {1});
    CVariant scalar(LONG{1}), dest;
    EXPECT_EQ(VariantChangeType(&dest, &array, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(&dest, &scalar, 0, VT_ARRAY | VT_I4), DISP_E_TYPEMISMATCH);
}

// Source and destination are the same object, so the old text has to be read before it is
// released. The way back replaces a number with newly allocated text.
TEST_F(ChangeTypeTest, ChangesInPlace) {
    CVariant v(u"42");
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_TRUE(CVariant::IsEqual(v, CVariant(LONG{42})));
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string_view(V_BSTR(&v)), u"42");
}

// Goes from 2.5 to 2.5f, which is exact, and on to 2. Then a number replaces a text, whose string
// has to be released and not just overwritten. At the end 70000 does not fit VT_I2, and v keeps
// its 2.
TEST_F(ChangeTypeTest, NumbersChangeInPlaceAndOverAnyDestination) {
    CVariant v(2.5);
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_R4), S_OK);
    EXPECT_TRUE(CVariant::IsEqual(v, CVariant(2.5f)));
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I2), S_OK);
    EXPECT_TRUE(CVariant::IsEqual(v, CVariant(SHORT{2})));
    CVariant text(u"freed"), big(LONG{70000});
    ASSERT_EQ(VariantChangeType(&text, &v, 0, VT_UI4), S_OK);
    EXPECT_TRUE(CVariant::IsEqual(text, CVariant(ULONG{2})));
    EXPECT_EQ(VariantChangeType(&v, &big, 0, VT_I2), DISP_E_OVERFLOW);
    EXPECT_TRUE(CVariant::IsEqual(v, CVariant(SHORT{2})));
}

TEST_F(ChangeTypeTest, ReferenceIsChangedAsItsValue) {
    DOUBLE value = 2.5;
    // A plain VARIANT is enough here: it only points at the local value and owns nothing that
    // would need clearing.
    VARIANT ref;
    V_VT(&ref) = VT_R8 | VT_BYREF;
    V_R8REF(&ref) = &value;
    CVariant dest;
    ASSERT_EQ(VariantChangeType(&dest, &ref, 0, VT_I2), S_OK);
    EXPECT_TRUE(CVariant::IsEqual(dest, CVariant(SHORT{2})));
}

TEST_F(ChangeTypeTest, OutOfMemoryLeavesTheDestinationAsItWas) {
    CVariant source(LONG{5}), dest(u"keep");
    // Armed after both variants exist, because the text in dest needs an allocation of its own.
    // The next one needed is the string for 5.
    com::FailTaskAllocationAfter(1);
    EXPECT_EQ(VariantChangeType(&dest, &source, 0, VT_BSTR), E_OUTOFMEMORY);
    EXPECT_EQ(std::u16string_view(V_BSTR(&dest)), u"keep");
}

// Runs its tests with a German user default locale. That setting is shared by the whole process,
// so a changed one left behind would alter how later tests read and write text.
class ChangeTypeLocaleTest : public LeakCheckedTest {
  protected:
    void SetUp() override {
        // Has to be read before the replacement is set, or TearDown would restore the German one.
        saved_ = oleaut::GetUserDefaultLocale();
        oleaut::LocaleInfo german;
        german.lcid = 0x0407;
        german.decimalSeparator = u",";
        german.thousandSeparator = u".";
        german.trueName = u"Wahr";
        german.falseName = u"Falsch";
        oleaut::SetUserDefaultLocale(german);
    }
    void TearDown() override {
        // Comes before the base class tears down, so the old locale is back by then.
        oleaut::SetUserDefaultLocale(saved_);
        LeakCheckedTest::TearDown();
    }
    oleaut::LocaleInfo saved_;
};

// The point is dropped as a thousands separator and the comma read as the decimal sign, giving
// 1234.5; the way back writes no thousands separator. The German word is accepted in lower case,
// and the English True still works beside it. dest is reused throughout, so each change also
// replaces what the one before left there.
TEST_F(ChangeTypeLocaleTest, UserDefaultLocaleDecidesSeparatorsAndWords) {
    CVariant text(u"1.234,5"), dest;
    ASSERT_EQ(VariantChangeType(&dest, &text, 0, VT_R8), S_OK);
    EXPECT_TRUE(CVariant::IsEqual(dest, CVariant(1234.5)));
    ASSERT_EQ(VariantChangeType(&dest, &dest, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string_view(V_BSTR(&dest)), u"1234,5");
    CVariant wahr(u"wahr"), english(u"True");
    ASSERT_EQ(VariantChangeType(&dest, &wahr, 0, VT_BOOL), S_OK);
    EXPECT_EQ(V_BOOL(&dest), VARIANT_TRUE);
    ASSERT_EQ(VariantChangeType(&dest, &english, 0, VT_BOOL), S_OK);
    EXPECT_EQ(V_BOOL(&dest), VARIANT_TRUE);
    ASSERT_EQ(VariantChangeType(&dest, &dest, VARIANT_LOCALBOOL, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string_view(V_BSTR(&dest)), u"Wahr");
}

// With the German settings a point separates thousands. Reading 1.5 as one and a half therefore
// shows that the locale passed in wins over the user default.
TEST_F(ChangeTypeLocaleTest, InvariantLocaleStaysEnglish) {
    CVariant text(u"1.5"), dest;
    ASSERT_EQ(VariantChangeTypeEx(&dest, &text, LOCALE_INVARIANT, 0, VT_R8), S_OK);
    EXPECT_TRUE(CVariant::IsEqual(dest, CVariant(1.5)));
}

}  // namespace
