// VARIANT clear and copy, and CVariant.
#include <gtest/gtest.h>

#include "platform/oleaut/CBstr.h"
#include "platform/oleaut/CVariant.h"
#include "platform/oleaut/safearray.h"
#include "tests/platform/oleaut/oleaut_fixture.h"

namespace {

// Checks who owns what after a VARIANT is cleared, copied, moved or compared. Text and arrays must
// be copied deeply, references keep pointing at the caller's data unless VariantCopyInd resolves
// them, and plain numbers are copied as raw bits. Tests that need exact control use bare VARIANTs
// and clear them by hand; the others leave that to CVariant.
class VariantTest : public LeakCheckedTest {};

TEST_F(VariantTest, CopyOfTextIsDeepAndClearFreesIt) {
    VARIANT a, b;
    VariantInit(&a);
    // VariantCopy clears its destination first, so b needs a valid type before the call.
    VariantInit(&b);
    V_VT(&a) = VT_BSTR;
    V_BSTR(&a) = SysAllocString(u"value");
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_EQ(V_VT(&b), VT_BSTR);
    EXPECT_NE(V_BSTR(&b), V_BSTR(&a));
    EXPECT_EQ(std::u16string_view(V_BSTR(&b)), u"value");
    EXPECT_EQ(VariantClear(&a), S_OK);
    EXPECT_EQ(V_VT(&a), VT_EMPTY);
    EXPECT_EQ(VariantClear(&b), S_OK);
}

TEST_F(VariantTest, CopyOfArrayIsDeep) {
    CVariant a;
    V_VT(&a) = VT_ARRAY | VT_BSTR;
    V_ARRAY(&a) = SafeArrayCreateVector(VT_BSTR, 1, 2);
    LONG i = 2;
    CBstr two(u"two");
    // For text the BSTR itself is passed, not its address. The array stores a copy, so two still
    // frees its own string.
    ASSERT_EQ(SafeArrayPutElement(V_ARRAY(&a), &i, two.Get()), S_OK);
    CVariant b(a);
    ASSERT_NE(V_ARRAY(&b), V_ARRAY(&a));
    BSTR fromA = nullptr, fromB = nullptr;
    // The result is the address of the element, not the string, so fromA really holds a BSTR
    // pointer and is cast back before it is read.
    SafeArrayPtrOfIndex(V_ARRAY(&a), &i, reinterpret_cast<void**>(&fromA));
    SafeArrayPtrOfIndex(V_ARRAY(&b), &i, reinterpret_cast<void**>(&fromB));
    EXPECT_NE(*reinterpret_cast<BSTR*>(fromA), *reinterpret_cast<BSTR*>(fromB));
    EXPECT_TRUE(CVariant::IsEqual(a, b));
}

TEST_F(VariantTest, ClearOfALockedArrayFailsAndKeepsIt) {
    CVariant v;
    V_VT(&v) = VT_ARRAY | VT_I4;
    V_ARRAY(&v) = SafeArrayCreateVector(VT_I4, 0, 3);
    void* data;
    ASSERT_EQ(SafeArrayAccessData(V_ARRAY(&v), &data), S_OK);
    EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(V_VT(&v), VT_ARRAY | VT_I4);
    // Without the unlock the array could not be freed when v goes out of scope.
    SafeArrayUnaccessData(V_ARRAY(&v));
}

TEST_F(VariantTest, FailedCopyLeavesTheDestinationEmpty) {
    CVariant source(u"text");
    CVariant dest(LONG{5});
    // The old 5 is cleared before the copy is allocated, so a failure leaves nothing, unlike
    // VariantChangeType, which keeps its destination.
    com::FailTaskAllocationAfter(1);
    EXPECT_EQ(VariantCopy(&dest, &source), E_OUTOFMEMORY);
    EXPECT_EQ(V_VT(&dest), VT_EMPTY);
}

// Numbers take the short way through clear and copy; a text they replace is still freed.
TEST_F(VariantTest, NumbersCopyOverNumbersAndOverTextAndClearToEmpty) {
    for (VARTYPE vt : {VT_EMPTY, VT_NULL, VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT,
                       VT_UINT, VT_I8, VT_UI8, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BOOL, VT_ERROR}) {
        VARIANT number;
        VariantInit(&number);
        V_VT(&number) = vt;
        // Fills all eight bytes, also for narrow types and VT_EMPTY, so the checks show that copy
        // carries the whole value and clear zeroes it.
        number.llVal = 0x0102030405060708;
        CVariant overNumber(LONG{9}), overText(u"freed");
        ASSERT_EQ(VariantCopy(&overNumber, &number), S_OK) << vt;
        ASSERT_EQ(VariantCopy(&overText, &number), S_OK) << vt;
        for (const CVariant* copy : {&overNumber, &overText}) {
            EXPECT_EQ(copy->vt, vt);
            EXPECT_EQ(copy->llVal, number.llVal);
        }
        ASSERT_EQ(VariantClear(&number), S_OK);
        EXPECT_EQ(V_VT(&number), VT_EMPTY);
        EXPECT_EQ(number.llVal, 0);
    }
}

TEST_F(VariantTest, UnknownTypeIsRefused) {
    VARIANT v;
    V_VT(&v) = 15;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
    CVariant dest;
    EXPECT_EQ(VariantCopy(&dest, &v), DISP_E_BADVARTYPE);
}

TEST_F(VariantTest, CopyIndDereferencesAndCopyKeepsTheReference) {
    BSTR text = SysAllocString(u"ref");
    VARIANT ref;
    V_VT(&ref) = VT_BSTR | VT_BYREF;
    V_BSTRREF(&ref) = &text;
    CVariant copy;
    ASSERT_EQ(VariantCopy(&copy, &ref), S_OK);
    EXPECT_EQ(V_VT(&copy), VT_BSTR | VT_BYREF);
    // Replaces the reference in copy with a string of its own. The text behind the reference must
    // survive this, as it is freed once at the end.
    ASSERT_EQ(VariantCopyInd(&copy, &ref), S_OK);
    EXPECT_EQ(V_VT(&copy), VT_BSTR);
    EXPECT_NE(V_BSTR(&copy), text);
    EXPECT_EQ(std::u16string_view(V_BSTR(&copy)), u"ref");
    SysFreeString(text);
}

TEST_F(VariantTest, EqualityNeedsTheSameTypeAndContents) {
    EXPECT_TRUE(CVariant(LONG{3}) == CVariant(LONG{3}));
    EXPECT_FALSE(CVariant(LONG{3}) == CVariant(SHORT{3}));
    EXPECT_TRUE(CVariant(u"a") == CVariant(u"a"));
    EXPECT_FALSE(CVariant(u"a") == CVariant(u"ab"));
    EXPECT_TRUE(CVariant() == CVariant());
}

TEST_F(VariantTest, MoveLeavesTheSourceEmpty) {
    CVariant a(u"moved");
    CVariant b(std::move(a));
    // An emptied source has nothing left to free, so the string has one owner.
    EXPECT_EQ(V_VT(&a), VT_EMPTY);
    EXPECT_EQ(std::u16string_view(V_BSTR(&b)), u"moved");
}

}  // namespace
