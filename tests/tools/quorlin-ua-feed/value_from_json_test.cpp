// Values of writes made from JSON as the type the gateway names.
#include "tools/quorlin-ua-feed/value_from_json.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "platform/oleaut/CVariant.h"
#include "tools/quorlin/value_json.h"
#include "tools/quorlin/value_text.h"

namespace {

struct Case {
    const char* json;
    const char* type;
    HRESULT result;
    const char* made;  // the value as value_json writes it, when made
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.json << " as " << c.type;
}

class VariantFromJsonTest : public ::testing::TestWithParam<Case> {};

TEST_P(VariantFromJsonTest, MakesTheTypeOrSaysWhyNot) {
    const Case& c = GetParam();
    const auto value = json::Parse(c.json);
    ASSERT_TRUE(value) << c.json;
    const auto type = VarTypeOfName(c.type);
    ASSERT_TRUE(type) << c.type;
    CVariant made;
    EXPECT_EQ(VariantFromJson(*value, *type, &made), c.result) << c.json << " as " << c.type;
    if (c.result != S_OK) return;
    EXPECT_EQ(made.vt, *type);
    EXPECT_EQ(ValueJson(made), c.made) << c.json << " as " << c.type;
}

INSTANTIATE_TEST_SUITE_P(
    Values, VariantFromJsonTest,
    ::testing::Values(
        Case{"42", "VT_I2", S_OK, "42"}, Case{"-32769", "VT_I2", DISP_E_OVERFLOW, ""},
        Case{"4294967295", "VT_UI4", S_OK, "4294967295"}, Case{"-1", "VT_UI2", DISP_E_OVERFLOW, ""},
        Case{"2.5", "VT_I4", S_OK, "2"},  // half to even
        Case{"1e400", "VT_R8", DISP_E_OVERFLOW, ""}, Case{"0.1", "VT_R4", S_OK, "0.1"},
        Case{"true", "VT_BOOL", S_OK, "true"}, Case{"0", "VT_BOOL", S_OK, "false"},
        Case{"\"7\"", "VT_I1", S_OK, "7"}, Case{"\"abc\"", "VT_I2", DISP_E_TYPEMISMATCH, ""},
        Case{"null", "VT_I2", DISP_E_TYPEMISMATCH, ""},
        Case{"[1]", "VT_I2", DISP_E_TYPEMISMATCH, ""},
        Case{"\"12.3456\"", "VT_CY", S_OK, "12.3456"}, Case{"-0.5", "VT_CY", S_OK, "-0.5"},
        Case{"\"2025-01-31T12:00:00.250Z\"", "VT_DATE", S_OK, "\"2025-01-31T12:00:00.250\""},
        Case{"\"2025-01-31T12:00:00\"", "VT_DATE", S_OK, "\"2025-01-31T12:00:00.000\""},
        Case{"\"2025-13-01T00:00:00\"", "VT_DATE", DISP_E_TYPEMISMATCH, ""},
        Case{"\"2025-01-31T12:00:00.x\"", "VT_DATE", DISP_E_TYPEMISMATCH, ""},
        Case{"17", "VT_BSTR", S_OK, "\"17\""},
        Case{"[1,0,1]", "VT_ARRAY|VT_BOOL", S_OK, "[true,false,true]"},
        Case{"[]", "VT_ARRAY|VT_I2", S_OK, "[]"},
        Case{"[1,70000]", "VT_ARRAY|VT_I2", DISP_E_OVERFLOW, ""},
        Case{"5", "VT_ARRAY|VT_I2", DISP_E_TYPEMISMATCH, ""}));

TEST(VarTypeOfName, ReadsBackEveryNameQuorlinPrints) {
    for (const VARTYPE type :
         std::vector<VARTYPE>{VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_R4, VT_R8, VT_CY,
                              VT_DATE, VT_BSTR, VT_BOOL, VT_I2 | VT_ARRAY, VT_R4 | VT_ARRAY}) {
        EXPECT_EQ(VarTypeOfName(VarTypeName(type)), type) << VarTypeName(type);
    }
    for (const char* name : {"", "VT_", "vt_i2", "VT_ARRAY|", "VT_ARRAY|VT_ARRAY|VT_I2", "I2"}) {
        EXPECT_FALSE(VarTypeOfName(name)) << name;
    }
}

}  // namespace
