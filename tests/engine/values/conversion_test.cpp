// Engineering-unit conversions: the examples, clamping, refused settings, arrays, and the cases
// that must not give NaN or infinity.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "engine/values/COPCConversion.h"
#include "engine/values/value_types.h"
#include "platform/oleaut/CVariant.h"
#include "platform/oleaut/safearray.h"

namespace {

// Returns a conversion that is ready to use. The checks are EXPECT rather than ASSERT because
// GoogleTest allows ASSERT only in functions that return void, so a failed step is reported and
// the helper still goes on to the next. SetKind and SetClampMode must accept values outside the
// named constants too, since tests below pass kinds 3 and -1 and clamp mode 7 through here.
ComPtr<COPCConversion> Make(LONG kind, double euLow, double euHigh, double rawLow, double rawHigh,
                            LONG clampMode = CLAMP_NONE) {
    ComPtr<COPCConversion> c;
    EXPECT_EQ(COPCConversion::Create(c), S_OK);
    EXPECT_EQ(c->SetKind(kind), S_OK);
    EXPECT_EQ(c->SetClampMode(clampMode), S_OK);
    EXPECT_EQ(c->SetRanges(euLow, euHigh, rawLow, rawHigh), S_OK);
    return c;
}

// Fits only the kinds that compute, as it demands a VT_R8 result whatever the raw type is. The
// test for pass-through kinds calls RawToEU itself for that reason.
double Read(const ComPtr<COPCConversion>& c, const CVariant& raw) {
    CVariant eu;
    EXPECT_EQ(c->RawToEU(&raw, &eu), S_OK);
    EXPECT_EQ(eu.vt, VT_R8);
    return eu.dblVal;
}

double Write(const ComPtr<COPCConversion>& c, const CVariant& eu) {
    CVariant raw;
    EXPECT_EQ(c->EUToRaw(&eu, &raw), S_OK);
    EXPECT_EQ(raw.vt, VT_R8);
    return raw.dblVal;
}

TEST(Conversion, ScalesLinearlyBothWays) {
    // 4095 is the top of the raw range, so it reads as 100. Writing 50 goes half way up the raw
    // range, 0.5 * 4095 = 2047.5, and the fraction survives because EUToRaw does not round.
    auto c = Make(CONVERSION_LINEAR, 0, 100, 0, 4095);
    EXPECT_DOUBLE_EQ(Read(c, CVariant(SHORT{4095})), 100.0);
    EXPECT_DOUBLE_EQ(Write(c, CVariant(50.0)), 2047.5);
    // The write then changes to the device type, rounding half to even.
    CVariant raw(2047.5), device;
    ASSERT_EQ(ChangeType(&device, &raw, 0, VT_I2), S_OK);
    EXPECT_EQ(device.iVal, 2048);
}

TEST(Conversion, TakesTheSquareRootOnReadsAndSquaresOnWrites) {
    // Raw 25 is 0.25 of its range; the root is 0.5, and 0.5 of 0 to 10 is 5. The write goes back:
    // 5 / 10 = 0.5, squared 0.25, times 100 is 25.
    auto c = Make(CONVERSION_SQUARE_ROOT, 0, 10, 0, 100);
    EXPECT_DOUBLE_EQ(Read(c, CVariant(LONG{25})), 5.0);
    EXPECT_DOUBLE_EQ(Write(c, CVariant(5.0)), 25.0);
}

TEST(Conversion, ReadsRawValuesBelowTheSquareRootRangeAsEuLow) {
    // Raw -25 is a fraction of -0.25, which has no real root. The low end is 2 rather than 0 so
    // that the result can be told from a plain zero.
    auto c = Make(CONVERSION_SQUARE_ROOT, 2, 10, 0, 100);
    EXPECT_DOUBLE_EQ(Read(c, CVariant(LONG{-25})), 2.0);
}

struct ClampCase {
    LONG mode;
    double raw;
    double eu;
};

class ClampTest : public ::testing::TestWithParam<ClampCase> {};

TEST_P(ClampTest, ClampsReadsByMode) {
    // EU 0 to 100 over raw 0 to 10 multiplies by 10, so unclamped reads of 20 and -1 give 200 and
    // -10. The limits of 10 to 50 are set in every mode, which shows that the other modes ignore
    // them.
    auto c = Make(CONVERSION_LINEAR, 0, 100, 0, 10, GetParam().mode);
    ASSERT_EQ(c->SetClampLimits(10, 50), S_OK);
    EXPECT_DOUBLE_EQ(Read(c, CVariant(GetParam().raw)), GetParam().eu);
    // Writes are never clamped.
    EXPECT_DOUBLE_EQ(Write(c, CVariant(200.0)), 20.0);
}

// Under CLAMP_TO_LIMITS, raw 0.5 gives 5 and is raised to 10, 20 gives 200 and is cut to 50, and 3
// gives 30 and stays. The unknown mode 7 acts like CLAMP_NONE.
INSTANTIATE_TEST_SUITE_P(
    Modes, ClampTest,
    ::testing::Values(ClampCase{CLAMP_NONE, 20, 200}, ClampCase{CLAMP_NONE, -1, -10},
                      ClampCase{CLAMP_TO_EU_RANGE, 20, 100}, ClampCase{CLAMP_TO_EU_RANGE, -1, 0},
                      ClampCase{CLAMP_TO_LIMITS, 20, 50}, ClampCase{CLAMP_TO_LIMITS, 0.5, 10},
                      ClampCase{CLAMP_TO_LIMITS, 3, 30}, ClampCase{7, 20, 200}));

TEST(Conversion, CountsATrueReadAsOneAndATrueWriteAsMinusOne) {
    auto c = Make(CONVERSION_LINEAR, 0, 100, 0, 1);
    EXPECT_DOUBLE_EQ(Read(c, CVariant(true)), 100.0);
    EXPECT_DOUBLE_EQ(Write(c, CVariant(true)), -0.01);
}

TEST(Conversion, PassesValuesOnUnchangedForOtherKinds) {
    // Kinds 3 and -1 must act like CONVERSION_NONE. Clamping to 0 to 100 is on, yet 500 comes
    // through with its VT_I2 type, so clamping does not apply to them either.
    for (LONG kind : {CONVERSION_NONE, LONG{3}, LONG{-1}}) {
        auto c = Make(kind, 0, 100, 0, 10, CLAMP_TO_EU_RANGE);
        CVariant raw(SHORT{500}), eu;
        ASSERT_EQ(c->RawToEU(&raw, &eu), S_OK);
        EXPECT_EQ(eu.vt, VT_I2);
        EXPECT_EQ(eu.iVal, 500);
        CVariant text(u"not a number");
        EXPECT_EQ(c->RawToEU(&text, &eu), DISP_E_TYPEMISMATCH);
    }
}

TEST(Conversion, RefusesEmptyRangesAndKeepsThePreviousOnes) {
    auto c = Make(CONVERSION_LINEAR, 0, 100, 0, 4095);
    // An empty raw range would make reads divide by zero, and an empty EU range would do the same
    // to writes.
    EXPECT_EQ(c->SetRanges(5, 5, 0, 10), E_INVALIDARG);
    EXPECT_EQ(c->SetRanges(0, 10, 3, 3), E_INVALIDARG);
    EXPECT_EQ(c->SetRanges(0, std::numeric_limits<double>::infinity(), 0, 1), E_INVALIDARG);
    EXPECT_EQ(c->SetRanges(std::nan(""), 1, 0, 1), E_INVALIDARG);
    double euLow, euHigh, rawLow, rawHigh;
    c->GetRanges(&euLow, &euHigh, &rawLow, &rawHigh);
    EXPECT_EQ(euHigh, 100.0);
    EXPECT_EQ(rawHigh, 4095.0);
    EXPECT_EQ(c->SetRanges(100, 0, 10, 0), S_OK);  // inverted ranges are fine
}

TEST(Conversion, RefusesClampLimitsThatAreNotRising) {
    ComPtr<COPCConversion> c;
    ASSERT_EQ(COPCConversion::Create(c), S_OK);
    EXPECT_EQ(c->SetClampLimits(5, 5), E_INVALIDARG);
    EXPECT_EQ(c->SetClampLimits(6, 5), E_INVALIDARG);
    EXPECT_EQ(c->SetClampLimits(5, 6), S_OK);
    double low, high;
    c->GetClampLimits(&low, &high);
    EXPECT_EQ(low, 5.0);
    EXPECT_EQ(high, 6.0);
}

TEST(Conversion, StartsWithRangesThatGiveNoDivisionByZero) {
    ComPtr<COPCConversion> c;
    ASSERT_EQ(COPCConversion::Create(c), S_OK);
    ASSERT_EQ(c->SetKind(CONVERSION_SQUARE_ROOT), S_OK);
    // No ranges are set here: 0.25 reading as 0.5 is what 0 to 1 on both sides gives.
    EXPECT_DOUBLE_EQ(Read(c, CVariant(0.25)), 0.5);
}

TEST(Conversion, FailsRatherThanGiveNaNOrInfinity) {
    // Reading 1e300 works out 1e300 / 1e-300 = 1e600 as its fraction, far above the largest double
    // of about 1.8e308.
    auto c = Make(CONVERSION_LINEAR, 0, 1e300, 0, 1e-300);
    CVariant out;
    CVariant huge(1e300);
    EXPECT_EQ(c->RawToEU(&huge, &out), DISP_E_OVERFLOW);
    CVariant nan(std::nanf(""));
    EXPECT_EQ(c->RawToEU(&nan, &out), DISP_E_OVERFLOW);
    auto back = Make(CONVERSION_SQUARE_ROOT, 0, 1e-300, 0, 1e300);
    EXPECT_EQ(back->EUToRaw(&huge, &out), DISP_E_OVERFLOW);
    EXPECT_EQ(out.vt, VT_EMPTY);
    // Clamping brings an overflowing read back into the range.
    auto clamped = Make(CONVERSION_LINEAR, 0, 1e300, 0, 1e-300, CLAMP_TO_EU_RANGE);
    EXPECT_DOUBLE_EQ(Read(clamped, huge), 1e300);
}

TEST(Conversion, ConvertsArraysElementByElement) {
    auto c = Make(CONVERSION_LINEAR, 0, 100, 0, 4095);
    CVariant raw;
    raw.vt = VT_ARRAY | VT_I2;
    // The arguments are the lower bound and then the count, so the valid indexes are 2 and 3. A
    // bound other than 0 shows that the result keeps it.
    raw.parray = SafeArrayCreateVector(VT_I2, 2, 2);
    LONG i = 2;
    SHORT v = 0;
    SafeArrayPutElement(raw.parray, &i, &v);
    i = 3;
    v = 4095;
    SafeArrayPutElement(raw.parray, &i, &v);
    CVariant eu;
    ASSERT_EQ(c->RawToEU(&raw, &eu), S_OK);
    ASSERT_EQ(eu.vt, VT_ARRAY | VT_R8);
    LONG lower = 0, upper = 0;
    SafeArrayGetLBound(eu.parray, 1, &lower);
    SafeArrayGetUBound(eu.parray, 1, &upper);
    EXPECT_EQ(lower, 2);
    EXPECT_EQ(upper, 3);
    double e = 0;
    i = 3;
    SafeArrayGetElement(eu.parray, &i, &e);
    EXPECT_DOUBLE_EQ(e, 100.0);
    CVariant back;
    ASSERT_EQ(c->EUToRaw(&eu, &back), S_OK);
    SafeArrayGetElement(back.parray, &i, &e);
    EXPECT_DOUBLE_EQ(e, 4095.0);
}

}  // namespace
