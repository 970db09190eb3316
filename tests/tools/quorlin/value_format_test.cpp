// Values, types, qualities and times as text and as JSON, and the text of a write as a value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "platform/oleaut/CVariant.h"
#include "platform/oleaut/variant_time.h"
#include "platform/win32/clock.h"
#include "tools/quorlin/array_elements.h"
#include "tools/quorlin/json_writer.h"
#include "tools/quorlin/value_json.h"
#include "tools/quorlin/value_parse.h"
#include "tools/quorlin/value_text.h"

namespace {

// Checks both directions of value conversion: a variant into display text, JSON and a type name,
// and typed text into a variant of a requested type. Array and Date build the variants that the
// tables need, and the table tests label a failure with the row's name or text. The parse tests
// read their result back through ValueText, so a fault in the formatting can show up there as
// well. One test changes the time zone of the whole process and restores it before it ends.
CVariant Array(VARTYPE type, const std::vector<CVariant>& elements) {
    CVariant array;
    // ASSERT_EQ needs a function that returns void, so a failed build is only recorded here and
    // the array is returned as it stands.
    EXPECT_EQ(MakeArray(type, elements, &array), S_OK);
    return array;
}

CVariant Date(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms) {
    // The third field is the day of the week, which SystemTimeToFileTime ignores, so 0 does for
    // any date.
    SYSTEMTIME st{year, month, 0, day, hour, minute, second, ms};
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    DATE date = 0;
    FileTimeToVariantTime(&ft, &date);
    return CVariant::FromDate(date);
}

struct FormatCase {
    const char* name;
    CVariant value;
    const char* text;
    const char* json;
    const char* type;
};

// Text and JSON part ways on doubles: 0.1 + 0.2 reads "0.3" as text, while JSON keeps
// 0.30000000000000004, enough digits to read back the same double. They also differ in the case of
// booleans, the quotes around a date and the space after an array's comma.
TEST(ValueFormat, EachTypeHasItsTextAndJson) {
    // CY counts ten-thousandths, so -123450 is -12.3450, and the trailing zero is dropped.
    CY currency{-123450};
    const std::vector<FormatCase> cases = {
        {"empty", CVariant(), "(empty)", "null", "VT_EMPTY"},
        {"i2", CVariant(static_cast<SHORT>(-42)), "-42", "-42", "VT_I2"},
        {"ui4", CVariant(static_cast<ULONG>(4294967295u)), "4294967295", "4294967295", "VT_UI4"},
        {"i1", CVariant(static_cast<signed char>(-5)), "-5", "-5", "VT_I1"},
        // A float prints as the float it is, not as the double it widens to.
        {"r4", CVariant(1.1f), "1.1", "1.1", "VT_R4"},
        {"r8", CVariant(25.5), "25.5", "25.5", "VT_R8"},
        {"r8 exact", CVariant(0.1 + 0.2), "0.3", "0.30000000000000004", "VT_R8"},
        {"bool", CVariant(true), "True", "true", "VT_BOOL"},
        {"false", CVariant(false), "False", "false", "VT_BOOL"},
        {"text", CVariant(u"say \"hi\"\n\u00e9"), "\"say \\\"hi\\\"\\n\u00e9\"",
         "\"say \\\"hi\\\"\\n\u00e9\"", "VT_BSTR"},
        {"currency", CVariant(currency), "-12.345", "-12.345", "VT_CY"},
        {"date", Date(2026, 3, 4, 5, 6, 7, 890), "2026-03-04T05:06:07.890",
         "\"2026-03-04T05:06:07.890\"", "VT_DATE"},
        {"words", Array(VT_I2, {CVariant(static_cast<SHORT>(1)), CVariant(static_cast<SHORT>(-2))}),
         "[1, -2]", "[1,-2]", "VT_ARRAY|VT_I2"},
        {"bits", Array(VT_BOOL, {CVariant(true), CVariant(false)}), "[True, False]", "[true,false]",
         "VT_ARRAY|VT_BOOL"},
        {"texts", Array(VT_BSTR, {CVariant(u"a,b"), CVariant(u"")}), "[\"a,b\", \"\"]",
         "[\"a,b\",\"\"]", "VT_ARRAY|VT_BSTR"},
        {"no elements", Array(VT_R8, {}), "[]", "[]", "VT_ARRAY|VT_R8"},
    };
    for (const FormatCase& c : cases) {
        EXPECT_EQ(ValueText(c.value), c.text) << c.name;
        EXPECT_EQ(ValueJson(c.value), c.json) << c.name;
        EXPECT_EQ(VarTypeName(c.value.vt), c.type) << c.name;
    }
}

TEST(ValueFormat, JsonCarriesNoNumberItCannotWrite) {
    // JSON has no notation for NaN or infinity, so both become null and the document stays
    // parseable.
    EXPECT_EQ(ValueJson(CVariant(std::numeric_limits<double>::quiet_NaN())), "null");
    EXPECT_EQ(ValueJson(CVariant(std::numeric_limits<float>::infinity())), "null");
    EXPECT_EQ(json::Quote(std::string("\x01\x1f\t\\", 4)), "\"\\u0001\\u001f\\t\\\\\"");
    EXPECT_EQ(json::Object().String("a", "x").Unsigned("b", 1).Boolean("c", true).Text(),
              "{\"a\":\"x\",\"b\":1,\"c\":true}");
    EXPECT_EQ(json::Object().Text(), "{}");
}

TEST(ValueFormat, TypeNamesCoverFlagsAndUnknownCodes) {
    EXPECT_EQ(VarTypeName(VT_ARRAY | VT_BSTR), "VT_ARRAY|VT_BSTR");
    EXPECT_EQ(VarTypeName(VT_BYREF | VT_I4), "VT_BYREF|VT_I4");
    EXPECT_EQ(VarTypeName(0x0042), "VT_0x0042");
    // VT_VECTOR is 0x1000 and, unlike VT_ARRAY and VT_BYREF, is not split off as a flag: the whole
    // code 0x1002 prints as a number.
    EXPECT_EQ(VarTypeName(VT_VECTOR | VT_I2), "VT_0x1002");
}

// Masking with 0xC0 picks the word: 0xD8 gives 0xC0, good; 0x44 gives 0x40, uncertain; 0x18 and
// 0x20 give 0, bad. The remaining pattern 0x80 counts as bad too.
TEST(ValueFormat, QualityWordComesFromTheTopTwoBits) {
    EXPECT_EQ(QualityText(0xC0), "0xC0 good");
    EXPECT_EQ(QualityText(0xD8), "0xD8 good");
    EXPECT_EQ(QualityText(0x44), "0x44 uncertain");
    EXPECT_EQ(QualityText(0x18), "0x18 bad");
    EXPECT_EQ(QualityText(0x20), "0x20 bad");
    EXPECT_STREQ(QualityWord(0x80), "bad");
}

TEST(ValueFormat, TimesAreIsoUtcWithMillisecondsAndTheArrivalIsLocal) {
    SYSTEMTIME st{2026, 1, 0, 2, 3, 4, 5, 6};
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    EXPECT_EQ(FileTimeText(ft), "2026-01-02T03:04:05.006Z");
    // A zero FILETIME stands for no time and gives an empty text, not a date in 1601.
    EXPECT_EQ(FileTimeText(FILETIME{}), "");
    const char* saved = std::getenv("TZ");
    // Copied because the setenv below may invalidate the pointer that getenv returned.
    const std::string old = saved ? saved : "";
    // POSIX counts the offset westwards, so "UTC-2" is ahead of UTC and 03:04 becomes 05:04.
    setenv("TZ", "UTC-2", 1);  // two hours east of UTC
    tzset();
    EXPECT_EQ(LocalClockText(ft), "05:04:05.006");
    // An unset TZ and an empty one mean different zones, so a variable that was not there is
    // removed again.
    if (saved) {
        setenv("TZ", old.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

struct ParseCase {
    const char* text;
    VARTYPE type;
    const char* expected;  // ValueText of the result
};

// Brackets around an array are optional and blanks around elements are dropped, so "1, 0 ,1" gives
// three booleans. "[]" is an array of no elements, not of one empty element.
TEST(ValueParse, TextBecomesTheCanonicalType) {
    for (const ParseCase& c : {
             ParseCase{"1234", VT_I2, "1234"},
             ParseCase{" -7 ", VT_I4, "-7"},
             ParseCase{"2.5", VT_R4, "2.5"},
             ParseCase{"2.5", VT_I2, "2"},  // half to even
             ParseCase{"True", VT_BOOL, "True"},
             ParseCase{"0", VT_BOOL, "False"},
             ParseCase{"Alice", VT_BSTR, "\"Alice\""},
             ParseCase{"12", VT_EMPTY, "\"12\""},  // no type known: the server changes it
             ParseCase{"[1,2,3]", VT_ARRAY | VT_I2, "[1, 2, 3]"},
             ParseCase{"1, 0 ,1", VT_ARRAY | VT_BOOL, "[True, False, True]"},
             ParseCase{" [ 4 ] ", VT_ARRAY | VT_UI2, "[4]"},
             ParseCase{"[]", VT_ARRAY | VT_I2, "[]"},
             ParseCase{"[a,b]", VT_ARRAY | VT_BSTR, "[\"a\", \"b\"]"},
         }) {
        CVariant value;
        std::string problem;
        ASSERT_EQ(ParseValue(c.text, c.type, &value, &problem), S_OK) << c.text << ": " << problem;
        EXPECT_EQ(ValueText(value), c.expected) << c.text;
        // The text cannot tell VT_I2 from VT_I4, so the type is compared separately.
        EXPECT_EQ(value.vt, c.type == VT_EMPTY ? VT_BSTR : c.type) << c.text;
    }
}

// Elements count from 1, so the x in "[1,x,3]" is element 2. The gap in "1,,3" is an empty element
// that fails to convert, not one that is skipped.
TEST(ValueParse, FailuresNameTheTextAndTheElement) {
    struct Bad {
        const char* text;
        VARTYPE type;
        HRESULT error;
        const char* problem;
    };
    for (const Bad& c : {
             Bad{"abc", VT_I2, DISP_E_TYPEMISMATCH, "\"abc\" to VT_I2"},
             Bad{"70000", VT_I2, DISP_E_OVERFLOW, "\"70000\" to VT_I2"},
             Bad{"[1,x,3]", VT_ARRAY | VT_I2, DISP_E_TYPEMISMATCH, "element 2 \"x\" to VT_I2"},
             Bad{"1,,3", VT_ARRAY | VT_R8, DISP_E_TYPEMISMATCH, "element 2 \"\" to VT_R8"},
         }) {
        // Starts out as VT_I2 so that an array or an emptied value left behind by a failed parse
        // would show.
        CVariant value(static_cast<SHORT>(9));
        std::string problem;
        EXPECT_EQ(ParseValue(c.text, c.type, &value, &problem), c.error) << c.text;
        EXPECT_EQ(problem, c.problem);
        EXPECT_EQ(value.vt, VT_I2) << "left alone on failure";
    }
}

}  // namespace
