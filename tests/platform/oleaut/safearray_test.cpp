// SAFEARRAY bounds, elements, locks and copies.
#include <gtest/gtest.h>

#include "platform/oleaut/CBstr.h"
#include "platform/oleaut/CVariant.h"
#include "platform/oleaut/safearray.h"
#include "tests/platform/oleaut/oleaut_fixture.h"

namespace {

// Checks how SAFEARRAYs are created, indexed, locked, copied and destroyed. The first test repeats
// for lower bounds 0, 1 and -3, and the others cover element types, two dimensions and elements
// that own memory. Such elements are copied on the way in and out, so array and caller each free
// their own. The shared base class compares the live task blocks after each test, which turns a
// forgotten inner text into a failure.
class SafeArrayBounds : public LeakCheckedTest, public ::testing::WithParamInterface<LONG> {};

TEST_P(SafeArrayBounds, ElementsAreReachedFromTheLowerBoundOnly) {
    const LONG lb = GetParam();
    SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, lb, 3);
    ASSERT_NE(psa, nullptr);
    LONG lower, upper;
    ASSERT_EQ(SafeArrayGetLBound(psa, 1, &lower), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(psa, 1, &upper), S_OK);
    EXPECT_EQ(lower, lb);
    EXPECT_EQ(upper, lb + 2);
    for (LONG i = lb; i <= upper; ++i) {
        // Each value is derived from its index: a lower bound of -3 stores -30, -20 and -10, and
        // the middle element reads back as -20.
        LONG value = i * 10;
        ASSERT_EQ(SafeArrayPutElement(psa, &i, &value), S_OK);
    }
    LONG index = lb + 1, value = 0;
    ASSERT_EQ(SafeArrayGetElement(psa, &index, &value), S_OK);
    EXPECT_EQ(value, (lb + 1) * 10);
    LONG* data;
    ASSERT_EQ(SafeArrayAccessData(psa, reinterpret_cast<void**>(&data)), S_OK);
    // The raw data starts at position 0 whatever the lower bound, so data[0] is element lb.
    EXPECT_EQ(data[0], lb * 10);
    // Access holds a lock on the array, and SafeArrayDestroy refuses an array that is locked.
    ASSERT_EQ(SafeArrayUnaccessData(psa), S_OK);
    // These are the nearest indexes outside the range: -4 and 0 when the lower bound is -3.
    for (LONG outside : {lb - 1, lb + 3}) {
        EXPECT_EQ(SafeArrayGetElement(psa, &outside, &value), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayPutElement(psa, &outside, &value), DISP_E_BADINDEX);
    }
    // Dimensions are numbered from 1 and a vector has one, so both 2 and 0 are out of range.
    EXPECT_EQ(SafeArrayGetLBound(psa, 2, &lower), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetLBound(psa, 0, &lower), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

INSTANTIATE_TEST_SUITE_P(LowerBounds, SafeArrayBounds, ::testing::Values(0, 1, -3));

class SafeArrayTest : public LeakCheckedTest {};

TEST_F(SafeArrayTest, KnowsItsElementTypeAndDimensions) {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_R8, 0, 4);
    VARTYPE vt = VT_EMPTY;
    ASSERT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
    EXPECT_EQ(vt, VT_R8);
    EXPECT_EQ(SafeArrayGetDim(psa), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(psa), 8u);
    SafeArrayDestroy(psa);
    // VT_EMPTY is no element type, so no array is made and there is nothing to destroy.
    EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
}

TEST_F(SafeArrayTest, TwoDimensionsIndexTheRightMostFirst) {
    // Each bound gives the element count first and the lower bound second.
    SAFEARRAYBOUND bounds[2] = {{2, 1}, {3, 0}};  // rows 1..2, columns 0..2
    SAFEARRAY* psa = SafeArrayCreate(VT_I2, 2, bounds);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(SafeArrayGetDim(psa), 2u);
    LONG lb;
    SafeArrayGetLBound(psa, 1, &lb);
    EXPECT_EQ(lb, 1);
    LONG index[2] = {2, 1};  // column 2, row 1
    SHORT value = 7;
    ASSERT_EQ(SafeArrayPutElement(psa, index, &value), S_OK);
    // Row 1 is the first row and a row has three columns, so the position is (1 - 1) * 3 + 2 = 2.
    EXPECT_EQ(static_cast<SHORT*>(psa->pvData)[2], 7);
    SafeArrayDestroy(psa);
}

TEST_F(SafeArrayTest, LockedArrayCannotBeDestroyed) {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 1);
    ASSERT_EQ(SafeArrayLock(psa), S_OK);
    // The refusal leaves the array intact, so it can still be unlocked and then destroyed.
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnlock(psa), S_OK);
    // The lock count is back at zero, and a further unlock is an error.
    EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST_F(SafeArrayTest, TextElementsAreCopiedInAndOut) {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, -1, 2);
    BSTR text = SysAllocString(u"first");
    LONG i = -1;
    // A BSTR element is passed as the BSTR itself, not its address. The array stores a copy, so
    // text can be freed straight away.
    ASSERT_EQ(SafeArrayPutElement(psa, &i, text), S_OK);
    SysFreeString(text);
    CBstr replaced(u"replaced");
    // Overwriting the element has to free the stored copy of "first", or the leak check fails.
    ASSERT_EQ(SafeArrayPutElement(psa, &i, replaced.Get()), S_OK);
    BSTR out = nullptr;
    // Reading takes the address of a BSTR and fills in a new copy that the caller frees.
    ASSERT_EQ(SafeArrayGetElement(psa, &i, &out), S_OK);
    EXPECT_EQ(std::u16string_view(out), u"replaced");
    SysFreeString(out);
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
    LONG lb;
    SafeArrayGetLBound(copy, 1, &lb);
    EXPECT_EQ(lb, -1);
    SafeArrayDestroy(copy);
    SafeArrayDestroy(psa);
}

TEST_F(SafeArrayTest, CopyThatRunsOutOfMemoryHalfWayLeaksNothing) {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 3);
    CBstr x(u"x");
    // Filled before the hook is armed, so these texts do not use up its count of four.
    for (LONG i = 0; i < 3; ++i) SafeArrayPutElement(psa, &i, x.Get());
    SAFEARRAY* copy = nullptr;
    com::FailTaskAllocationAfter(4);  // descriptor, data, first text, then the second text fails
    // The three blocks taken before the failure must all be freed again, which the fixture
    // confirms.
    EXPECT_EQ(SafeArrayCopy(psa, &copy), E_OUTOFMEMORY);
    EXPECT_EQ(copy, nullptr);
    SafeArrayDestroy(psa);
}

TEST_F(SafeArrayTest, VariantElementsAreClearedWithTheArray) {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    VARIANT v;
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocString(u"inside");
    LONG i = 0;
    ASSERT_EQ(SafeArrayPutElement(psa, &i, &v), S_OK);
    // Clears the caller's variant only; the array has its own copy of the text.
    VariantClear(&v);
    CVariant out(u"previous");  // an initialised out-parameter is cleared, not leaked
    ASSERT_EQ(SafeArrayGetElement(psa, &i, &out), S_OK);
    EXPECT_EQ(std::u16string_view(V_BSTR(&out)), u"inside");
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);  // the fixture checks the inner text was freed
}

}  // namespace
