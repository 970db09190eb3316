// ChangeType (overflow checks, the boolean flag, arrays) and IsTypeAcceptable (strictness).
#include <gtest/gtest.h>

#include <vector>

#include "engine/values/value_types.h"
#include "platform/oleaut/CVariant.h"
#include "platform/oleaut/safearray.h"

namespace {

// One change of type and its expected result. The C++ type given to CVariant sets the source type,
// so the braces and casts in the table are part of each case.
struct OverflowCase {
    CVariant source;
    VARTYPE target;
    HRESULT hr;
};

class ChangeTypeOverflowTest : public ::testing::TestWithParam<OverflowCase> {};

TEST_P(ChangeTypeOverflowTest, RefusesSignedUnsignedChangesThatWouldWrap) {
    CVariant dest;
    EXPECT_EQ(ChangeType(&dest, &GetParam().source, 0, GetParam().target), GetParam().hr);
    if (FAILED(GetParam().hr)) {
        // The destination began empty and must still be so: a failed change leaves no partial or
        // wrapped value behind.
        EXPECT_EQ(dest.vt, VT_EMPTY);
    }
}

// The cases sit on both sides of each limit: 127 fits VT_I1 and 128 does not, and likewise 32767
// and 32768 for VT_I2. Without the check, -1 would turn into 65535 as VT_UI2. The last row covers
// signed to signed, where 70000 cut to 16 bits would be 4464.
INSTANTIATE_TEST_SUITE_P(
    Table, ChangeTypeOverflowTest,
    ::testing::Values(OverflowCase{CVariant(static_cast<signed char>(-1)), VT_UI1, DISP_E_OVERFLOW},
                      OverflowCase{CVariant(SHORT{-1}), VT_UI2, DISP_E_OVERFLOW},
                      OverflowCase{CVariant(SHORT{-1}), VT_UI4, DISP_E_OVERFLOW},
                      OverflowCase{CVariant(LONG{-1}), VT_UI1, DISP_E_OVERFLOW},
                      OverflowCase{CVariant(LONG{-1}), VT_UI4, DISP_E_OVERFLOW},
                      OverflowCase{CVariant(BYTE{128}), VT_I1, DISP_E_OVERFLOW},
                      OverflowCase{CVariant(BYTE{127}), VT_I1, S_OK},
                      OverflowCase{CVariant(USHORT{32768}), VT_I2, DISP_E_OVERFLOW},
                      OverflowCase{CVariant(USHORT{32767}), VT_I2, S_OK},
                      OverflowCase{CVariant(USHORT{128}), VT_I1, DISP_E_OVERFLOW},
                      OverflowCase{CVariant(ULONG{32768}), VT_I2, DISP_E_OVERFLOW},
                      OverflowCase{CVariant(ULONG{2147483648u}), VT_I4, DISP_E_OVERFLOW},
                      OverflowCase{CVariant(ULONG{2147483647u}), VT_I4, S_OK},
                      OverflowCase{CVariant(ULONG{128}), VT_I1, DISP_E_OVERFLOW},
                      OverflowCase{CVariant(SHORT{0}), VT_UI2, S_OK},
                      OverflowCase{CVariant(LONG{70000}), VT_I2, DISP_E_OVERFLOW}));

TEST(ChangeType, CountsABooleanAsOneWithTheFlagAndAsMinusOneWithout) {
    CVariant yes(true), dest;
    // Automation stores true as -1, with all bits set, and the flag turns that into 1. The calls
    // below show that it also applies to VT_R8 and leaves false at 0.
    ASSERT_EQ(ChangeType(&dest, &yes, CHANGETYPE_BOOL_AS_INTEGER, VT_I4), S_OK);
    EXPECT_EQ(dest.lVal, 1);
    ASSERT_EQ(ChangeType(&dest, &yes, 0, VT_I4), S_OK);
    EXPECT_EQ(dest.lVal, -1);
    ASSERT_EQ(ChangeType(&dest, &yes, CHANGETYPE_BOOL_AS_INTEGER, VT_R8), S_OK);
    EXPECT_EQ(dest.dblVal, 1.0);
    CVariant no(false);
    ASSERT_EQ(ChangeType(&dest, &no, CHANGETYPE_BOOL_AS_INTEGER, VT_UI1), S_OK);
    EXPECT_EQ(dest.bVal, 0);
}

TEST(ChangeType, RefusesMissingArguments) {
    CVariant v(LONG{1});
    EXPECT_EQ(ChangeType(nullptr, &v, 0, VT_I2), E_INVALIDARG);
    EXPECT_EQ(ChangeType(&v, nullptr, 0, VT_I2), E_INVALIDARG);
}

TEST(ChangeType, ChangesInPlace) {
    CVariant v(u"12");
    // Source and destination are the same variant, so the text has to be read before the result
    // replaces it.
    ASSERT_EQ(ChangeType(&v, &v, 0, VT_I2), S_OK);
    EXPECT_EQ(v.vt, VT_I2);
    EXPECT_EQ(v.iVal, 12);
}

// A one-dimensional array of VT_I4 with the given lower bound.
CVariant I4Array(LONG lower, std::vector<LONG> values) {
    CVariant v;
    v.vt = VT_ARRAY | VT_I4;
    v.parray = SafeArrayCreateVector(VT_I4, lower, static_cast<ULONG>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
        // SafeArrayPutElement takes the real index, not a position from zero: with a lower bound
        // of 3, three values go to 3, 4 and 5.
        LONG index = lower + static_cast<LONG>(i);
        SafeArrayPutElement(v.parray, &index, &values[i]);
    }
    return v;
}

// T must match the array's element type, because SafeArrayGetElement copies an element of the
// array's own size into the variable without converting it. The lower bound is handed back through
// the pointer, so that tests can check it along with the values.
template <class T>
std::vector<T> Elements(const VARIANT& v, LONG* lower) {
    LONG upper = -1;
    SafeArrayGetLBound(v.parray, 1, lower);
    SafeArrayGetUBound(v.parray, 1, &upper);
    std::vector<T> out;
    // The upper bound is inclusive, so an array with bounds -2 and 0 has three elements.
    for (LONG i = *lower; i <= upper; ++i) {
        T e{};
        SafeArrayGetElement(v.parray, &i, &e);
        out.push_back(e);
    }
    return out;
}

TEST(ChangeTypeArrays, PutAScalarIntoAOneElementArrayAtLowerBoundZero) {
    CVariant scalar(SHORT{9}), dest;
    ASSERT_EQ(ChangeType(&dest, &scalar, 0, VT_ARRAY | VT_R8), S_OK);
    ASSERT_EQ(dest.vt, VT_ARRAY | VT_R8);
    // Starts at -1 so that the 0 checked below must have come from the array.
    LONG lower = -1;
    EXPECT_EQ(Elements<double>(dest, &lower), std::vector<double>{9.0});
    EXPECT_EQ(lower, 0);
}

TEST(ChangeTypeArrays, TakeTheElementAtTheLowerBoundForAScalar) {
    // The lower bound of 3 makes the test tell the first element from the one at index 0, which
    // does not exist here.
    CVariant array = I4Array(3, {7, 8, 9}), dest;
    ASSERT_EQ(ChangeType(&dest, &array, 0, VT_I2), S_OK);
    EXPECT_EQ(dest.vt, VT_I2);
    EXPECT_EQ(dest.iVal, 7);
    ASSERT_EQ(ChangeType(&array, &array, 0, VT_BSTR), S_OK);  // into the same variant
    EXPECT_EQ(std::u16string_view(array.bstrVal), u"7");
}

TEST(ChangeTypeArrays, ChangeElementByElementKeepingBoundAndLength) {
    CVariant array = I4Array(-2, {1, 300, -4}), dest;
    ASSERT_EQ(ChangeType(&dest, &array, 0, VT_ARRAY | VT_I2), S_OK);
    LONG lower = 0;
    EXPECT_EQ(Elements<SHORT>(dest, &lower), (std::vector<SHORT>{1, 300, -4}));
    EXPECT_EQ(lower, -2);
    // Changing in place replaces the array that is being read, so the new one must be complete
    // before the old one is released.
    ASSERT_EQ(ChangeType(&array, &array, 0, VT_ARRAY | VT_R8), S_OK);
    EXPECT_EQ(Elements<double>(array, &lower), (std::vector<double>{1.0, 300.0, -4.0}));
}

TEST(ChangeTypeArrays, FailAsAWholeWhenOneElementOverflowsAndLeaveTheDestination) {
    // The first element fits VT_UI2 and the second does not, so the failure comes after some work
    // is done. The 5 in the destination shows that none of it gets out.
    CVariant array = I4Array(0, {1, -1}), dest(LONG{5});
    EXPECT_EQ(ChangeType(&dest, &array, 0, VT_ARRAY | VT_UI2), DISP_E_OVERFLOW);
    EXPECT_EQ(dest.vt, VT_I4);
    EXPECT_EQ(dest.lVal, 5);
}

TEST(ChangeTypeArrays, RefuseMoreThanOneDimension) {
    // Each pair is an element count and a lower bound, so this is a 2 by 2 matrix. It is refused
    // for a scalar target and also for an array of its own element type, where no element would
    // need changing.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    CVariant matrix, dest;
    matrix.vt = VT_ARRAY | VT_I4;
    matrix.parray = SafeArrayCreate(VT_I4, 2, bounds);
    EXPECT_EQ(ChangeType(&dest, &matrix, 0, VT_I4), DISP_E_BADVARTYPE);
    EXPECT_EQ(ChangeType(&dest, &matrix, 0, VT_ARRAY | VT_I4), DISP_E_BADVARTYPE);
}

// A row asks whether an item whose own type is canonical may be requested as another type at a
// strictness level. The levels do not simply tighten as the number rises: 0 and 5 accept every
// pair listed for them, while 4 accepts only equal types.
struct AcceptCase {
    VARTYPE canonical;
    VARTYPE requested;
    LONG strictness;
    bool accepted;
};

void PrintTo(const AcceptCase& c, std::ostream* os) {
    *os << "canonical " << c.canonical << " requested " << c.requested << " level " << c.strictness;
}

class IsTypeAcceptableTest : public ::testing::TestWithParam<AcceptCase> {};

// Level 3 takes targets that can hold the source, so VT_I2 to VT_I4 passes and the reverse fails.
// VT_I4 to VT_R4 fails there, as a float has only 24 bits of precision, but passes at level 2.
// Level 1 also lets numbers narrow, such as VT_R8 to VT_I1, yet refuses VT_R8 to VT_BOOL or
// VT_DATE. Levels 6 and -1 refuse even equal types.
TEST_P(IsTypeAcceptableTest, FollowsTheStrictnessTable) {
    const AcceptCase& c = GetParam();
    EXPECT_EQ(IsTypeAcceptable(c.canonical, c.requested, c.strictness), c.accepted);
}

constexpr VARTYPE AI2 = VT_ARRAY | VT_I2;
constexpr VARTYPE AR8 = VT_ARRAY | VT_R8;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Levels, IsTypeAcceptableTest, ::testing::Values(
    AcceptCase{VT_R8, VT_BOOL, 0, true},   AcceptCase{AI2, VT_R8, 0, true},
    AcceptCase{VT_R8, VT_BOOL, 5, true},   AcceptCase{AI2, VT_BSTR, 5, true},
    AcceptCase{VT_I2, VT_I4, 4, false},    AcceptCase{VT_I2, VT_I2, 4, true},
    AcceptCase{VT_I2, VT_BSTR, 4, false},  AcceptCase{AI2, AI2, 4, true},
    AcceptCase{VT_I2, VT_I4, 3, true},     AcceptCase{VT_I4, VT_I2, 3, false},
    AcceptCase{VT_I2, VT_BSTR, 3, true},   AcceptCase{AI2, VT_BSTR, 3, false},
    AcceptCase{AI2, AI2, 3, true},         AcceptCase{AI2, AR8, 3, false},
    AcceptCase{VT_BOOL, VT_R8, 3, true},   AcceptCase{VT_BOOL, VT_CY, 3, false},
    AcceptCase{VT_I1, VT_CY, 3, true},     AcceptCase{VT_I1, VT_UI1, 3, false},
    AcceptCase{VT_UI1, VT_UI4, 3, true},   AcceptCase{VT_UI2, VT_I2, 3, false},
    AcceptCase{VT_UI4, VT_CY, 3, true},    AcceptCase{VT_UI4, VT_I4, 3, false},
    AcceptCase{VT_R4, VT_R8, 3, true},     AcceptCase{VT_R8, VT_R4, 3, false},
    AcceptCase{VT_CY, VT_R8, 3, true},     AcceptCase{VT_I4, VT_R4, 3, false},
    AcceptCase{VT_I4, VT_R4, 2, true},     AcceptCase{VT_CY, VT_R4, 2, true},
    AcceptCase{VT_UI4, VT_R4, 2, true},    AcceptCase{VT_R8, VT_R4, 2, false},
    AcceptCase{VT_I2, VT_I4, 2, true},     AcceptCase{VT_I4, VT_I2, 2, false},
    AcceptCase{VT_R8, VT_I1, 1, true},     AcceptCase{VT_CY, VT_UI2, 1, true},
    AcceptCase{VT_BOOL, VT_I4, 1, true},   AcceptCase{VT_R8, VT_BOOL, 1, false},
    AcceptCase{VT_R8, VT_DATE, 1, false},  AcceptCase{AI2, AR8, 1, false},
    AcceptCase{VT_I2, VT_BSTR, 1, true},
    AcceptCase{VT_I2, VT_I2, 6, false},    AcceptCase{VT_I2, VT_I2, -1, false}));
// clang-format on

}  // namespace
