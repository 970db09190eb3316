// The data item's own set-up steps: access rights, array flag, data types and object counts,
// initial values, the alarm-source mark and the opaque references.
#include <gtest/gtest.h>

#include "engine/address_space/COPCMemoryLeaf.h"
#include "engine/address_space/COPCProperty.h"
#include "engine/address_space/node_flags.h"
#include "engine/values/COPCConversion.h"
#include "engine/values/COPCSignalHolder.h"
#include "platform/com/ComObject.h"
#include "platform/oleaut/CVariant.h"
#include "platform/oleaut/safearray.h"

namespace {

// Expected rights in the tables below use these two, and a plain 0 there stands for an item that
// is neither readable nor writable.
constexpr DWORD R = LEAF_ACCESS_READABLE;
constexpr DWORD RW = LEAF_ACCESS_READABLE | LEAF_ACCESS_WRITABLE;

// EXPECT_EQ is used because the ASSERT macros return void and would not compile in a function that
// returns a value. A failed Create is recorded, but the caller still gets the pointer.
ComPtr<COPCMemoryLeaf> NewLeaf() {
    ComPtr<COPCMemoryLeaf> leaf;
    EXPECT_EQ(COPCMemoryLeaf::Create(u"Item", leaf), S_OK);
    return leaf;
}

struct RightsCase {
    LONG kind;
    bool readOnly;
    DWORD rights;
};

class AccessRightsTest : public ::testing::TestWithParam<RightsCase> {};

TEST_P(AccessRightsTest, FollowTheObjectKindAndReadOnly) {
    auto leaf = NewLeaf();
    leaf->SetAccessRightsFromObjectKind(GetParam().kind, GetParam().readOnly);
    EXPECT_EQ(leaf->GetAccessRights(), GetParam().rights);
}

// Kinds 0, 5, 11, 14 and 17 stay read-write even with readOnly set, while kind 1 follows the flag
// in both directions. Kinds 18 and -1 get 0 even though readOnly is false.
INSTANTIATE_TEST_SUITE_P(Kinds, AccessRightsTest,
                         ::testing::Values(RightsCase{0, true, RW}, RightsCase{5, true, RW},
                                           RightsCase{8, false, RW}, RightsCase{11, true, RW},
                                           RightsCase{14, true, RW}, RightsCase{17, true, RW},
                                           RightsCase{1, true, R}, RightsCase{1, false, RW},
                                           RightsCase{2, true, R}, RightsCase{4, true, R},
                                           RightsCase{6, false, RW}, RightsCase{16, true, R},
                                           RightsCase{18, false, 0}, RightsCase{-1, false, 0}));

// The first three fields are inputs. The last two are the results: the rights left afterwards, and
// whether the item ends up as an array.
struct ForceCase {
    DataItemTable table;
    WORD forceReadOnly;
    bool isArray;
    DWORD rights;
    bool array;
};

class ForceReadOnlyTest : public ::testing::TestWithParam<ForceCase> {};

// A kind-0 item (read-write whatever ReadOnly says) with ForceReadOnly and IsArray.
TEST_P(ForceReadOnlyTest, DependsOnTheTableFamily) {
    const ForceCase& c = GetParam();
    auto leaf = NewLeaf();
    // Starting from read-write makes any loss of the write right below the work of
    // ApplyForceReadOnly alone.
    leaf->SetAccessRightsFromObjectKind(0, true);
    leaf->ApplyForceReadOnly(c.table, c.forceReadOnly, c.isArray);
    EXPECT_EQ(leaf->GetAccessRights(), c.rights);
    EXPECT_EQ(leaf->IsArray(), c.array);
    // The raw number is kept even where it changed nothing, as with the 2 in the last case.
    EXPECT_EQ(leaf->GetForceReadOnly(), c.forceReadOnly);
}

// For Template2, ForceReadOnly leaves the rights alone and instead gates the array flag: 1 with
// IsArray gives an array, 0 with IsArray does not. For Standard, IsArray is taken as it is, and
// the value 1 removes the write right. The value 2 leaves RW, although it is non-zero.
INSTANTIATE_TEST_SUITE_P(Tables, ForceReadOnlyTest,
                         ::testing::Values(ForceCase{DataItemTable::Template2, 1, true, RW, true},
                                           ForceCase{DataItemTable::Template2, 0, true, RW, false},
                                           ForceCase{DataItemTable::Template2, 1, false, RW, false},
                                           ForceCase{DataItemTable::Standard, 1, false, R, false},
                                           ForceCase{DataItemTable::Standard, 0, true, RW, true},
                                           ForceCase{DataItemTable::Standard, 2, true, RW, true}));

// The fields from hr onwards are expected results. perValue is the number of objects one element
// takes, and count is the number for the whole item.
struct TypeCase {
    LONG kind;
    LONG dataType;
    WORD textLength;
    bool isArray;
    LONG arrayLength;
    HRESULT hr;
    VARTYPE type;
    WORD perValue;
    WORD count;
};

class DataTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(DataTypeTest, SetsTheTypesAndTheObjectCount) {
    const TypeCase& c = GetParam();
    auto leaf = NewLeaf();
    // Array flag, bounds, kind and text length are all in place before SetDataTypeCode, because
    // the types and counts checked below follow from them.
    leaf->ApplyForceReadOnly(DataItemTable::Standard, 0, c.isArray);
    leaf->SetArrayBounds(0, c.arrayLength);
    leaf->SetPlcAddress(c.kind, 100, false, 0, 0, c.textLength);
    EXPECT_EQ(leaf->SetDataTypeCode(c.dataType), c.hr);
    EXPECT_EQ(leaf->GetDeviceDataType(), c.type);
    EXPECT_EQ(leaf->GetCanonicalDataType(), c.type);
    EXPECT_EQ(leaf->GetObjectsPerValue(), c.perValue);
    EXPECT_EQ(leaf->GetObjectCount(), c.count);
}

constexpr VARTYPE A = VT_ARRAY;

// Text packs two characters into an object, rounded up and never below one: length 5 gives 3
// objects, 4 gives 2, and 0 still gives 1. An array multiplies that by its length, so four texts
// of length 5 take 12. With 70000 elements the count wraps to 70000 - 65536 = 4464. A failing call
// leaves both counts at 0, yet a known type code still sets the types, as kind 18 with VT_BOOL
// shows.
INSTANTIATE_TEST_SUITE_P(
    Items, DataTypeTest,
    ::testing::Values(TypeCase{0, 1, 0, false, 0, S_OK, VT_BOOL, 1, 1},
                      TypeCase{0, 3, 0, false, 0, E_FAIL, VT_I2, 0, 0},  // types kept, no objects
                      TypeCase{1, 3, 0, false, 0, S_OK, VT_I2, 1, 1},
                      TypeCase{1, 4, 0, false, 0, S_OK, VT_I4, 2, 2},
                      TypeCase{1, 7, 0, false, 0, S_OK, VT_UI2, 1, 1},
                      TypeCase{1, 8, 0, false, 0, S_OK, VT_UI4, 2, 2},
                      TypeCase{1, 10, 0, false, 0, S_OK, VT_R4, 2, 2},
                      TypeCase{1, 16, 5, false, 0, S_OK, VT_BSTR, 3, 3},
                      TypeCase{1, 16, 5, true, 4, S_OK, A | VT_BSTR, 3, 12},
                      TypeCase{1, 16, 0, false, 0, S_OK, VT_BSTR, 1, 1},
                      TypeCase{1, 16, 2, false, 0, S_OK, VT_BSTR, 1, 1},
                      TypeCase{1, 16, 4, false, 0, S_OK, VT_BSTR, 2, 2},
                      TypeCase{6, 4, 0, true, 10, S_OK, A | VT_I4, 2, 20},
                      TypeCase{1, 3, 0, true, 70000, S_OK, A | VT_I2, 1, 4464},  // 16-bit product
                      TypeCase{1, 5, 0, false, 0, E_FAIL, VT_EMPTY, 0, 0},  // no such type code
                      TypeCase{18, 1, 0, false, 0, E_FAIL, VT_BOOL, 0, 0}));

TEST(DataItem, TakesTheConversionTypeOnlyWithUseConversionAndAConversion) {
    ComPtr<COPCConversion> conversion;
    ASSERT_EQ(COPCConversion::Create(conversion), S_OK);
    auto leaf = NewLeaf();
    leaf->SetPlcAddress(1, 0, false, 0, 0, 0);
    leaf->SetUseConversion(true);
    ASSERT_EQ(leaf->SetDataTypeCode(3), S_OK);
    EXPECT_EQ(leaf->GetCanonicalDataType(), VT_I2);  // no conversion attached
    // Attaching the conversion is followed by another SetDataTypeCode, which works out the
    // canonical type again. Only that type becomes VT_R8; the device type stays VT_I2.
    leaf->SetConversion(conversion.Get());
    ASSERT_EQ(leaf->SetDataTypeCode(3), S_OK);
    EXPECT_EQ(leaf->GetCanonicalDataType(), VT_R8);
    EXPECT_EQ(leaf->GetDeviceDataType(), VT_I2);
    leaf->ApplyForceReadOnly(DataItemTable::Standard, 0, true);
    ASSERT_EQ(leaf->SetDataTypeCode(3), S_OK);
    EXPECT_EQ(leaf->GetCanonicalDataType(), VT_ARRAY | VT_R8);
    // Switching the use off returns the element type to VT_I2 but leaves the conversion attached,
    // as the last check confirms.
    leaf->SetUseConversion(false);
    ASSERT_EQ(leaf->SetDataTypeCode(3), S_OK);
    EXPECT_EQ(leaf->GetCanonicalDataType(), VT_ARRAY | VT_I2);
    EXPECT_EQ(leaf->GetConversion().Get(), conversion.Get());
}

// An item of DataType dataType (an array when length > 0) with an initial value.
ComPtr<COPCMemoryLeaf> ItemWithType(LONG dataType, LONG lowerBound = 0, LONG length = 0) {
    auto leaf = NewLeaf();
    // Kind 1 with readOnly set starts the item as read-only, so a later change to read-write can
    // be seen as the effect of the initial value.
    leaf->SetAccessRightsFromObjectKind(1, true);
    leaf->ApplyForceReadOnly(DataItemTable::Standard, 1, length > 0);
    leaf->SetArrayBounds(lowerBound, length);
    leaf->SetPlcAddress(1, 0, true, 0, 0, 8);
    leaf->SetDataTypeCode(dataType);
    return leaf;
}

// Expects a one-dimensional array of VT_I2, since SafeArrayGetElement copies an element straight
// into a SHORT. Indices are absolute, running from the array's own lower bound. The preset bounds
// 0 and -1 make the loop run zero times if the bound queries fail.
std::vector<SHORT> I2Elements(const VARIANT& v, LONG* lowerBound) {
    std::vector<SHORT> out;
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(v.parray, 1, &lower);
    SafeArrayGetUBound(v.parray, 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
        SHORT e = 0;
        SafeArrayGetElement(v.parray, &i, &e);
        out.push_back(e);
    }
    *lowerBound = lower;
    return out;
}

TEST(DataItemInitialValue, MakesAReadOnlyItemReadWriteAndHoldsTheConvertedValue) {
    auto leaf = ItemWithType(4);
    EXPECT_EQ(leaf->GetAccessRights(), R);
    ASSERT_EQ(leaf->SetInitialValue(true, u"42"), S_OK);
    EXPECT_TRUE(leaf->HasInitialValue());
    EXPECT_EQ(leaf->GetAccessRights(), RW);
    CVariant held;
    ASSERT_EQ(leaf->GetHeldValue(&held), S_OK);
    EXPECT_EQ(held.vt, VT_I4);
    EXPECT_EQ(held.lVal, 42);
}

// Without the flag the call still succeeds, but the text is ignored: the item stays read-only and
// holds nothing.
TEST(DataItemInitialValue, IsNotHeldWithoutTheFlag) {
    auto leaf = ItemWithType(4);
    ASSERT_EQ(leaf->SetInitialValue(false, u"42"), S_OK);
    EXPECT_EQ(leaf->GetAccessRights(), R);
    CVariant held;
    ASSERT_EQ(leaf->GetHeldValue(&held), S_OK);
    EXPECT_EQ(held.vt, VT_EMPTY);
}

// An error here does not mean nothing happened. The item has already become read-write and holds
// the original text as a BSTR.
TEST(DataItemInitialValue, KeepsTextThatDoesNotConvertAndReportsTheError) {
    auto leaf = ItemWithType(3);
    EXPECT_EQ(leaf->SetInitialValue(true, u"abc"), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(leaf->GetAccessRights(), RW);
    CVariant held;
    ASSERT_EQ(leaf->GetHeldValue(&held), S_OK);
    EXPECT_EQ(held.vt, VT_BSTR);
}

struct ListCase {
    const char16_t* text;
    LONG length;
    std::vector<SHORT> elements;
};

class InitialListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(InitialListTest, SplitsABracketedListUpToTheArrayLength) {
    const ListCase& c = GetParam();
    auto leaf = ItemWithType(3, 1, c.length);
    ASSERT_EQ(leaf->GetCanonicalDataType(), VT_ARRAY | VT_I2);
    ASSERT_EQ(leaf->SetInitialValue(true, c.text), S_OK);
    CVariant held;
    ASSERT_EQ(leaf->GetHeldValue(&held), S_OK);
    ASSERT_EQ(held.vt, VT_ARRAY | VT_I2);
    // Neither the configured bound 1 nor the default 0, so the check below passes only if the
    // helper filled it in.
    LONG lower = -1;
    EXPECT_EQ(I2Elements(held, &lower), c.elements);
    EXPECT_EQ(lower, 1);
}

// A list longer than the array is cut, so length 2 drops the 3. A shorter one is not padded, so
// length 5 still holds three elements. Blanks around a number are accepted.
INSTANTIATE_TEST_SUITE_P(Lists, InitialListTest,
                         ::testing::Values(ListCase{u"[1;2;3]", 3, {1, 2, 3}},
                                           ListCase{u"[1;2;3]", 2, {1, 2}},
                                           ListCase{u"[1;2;3]", 5, {1, 2, 3}},
                                           ListCase{u"[ 7 ; -8 ]", 4, {7, -8}},
                                           ListCase{u"[9]", 1, {9}}));

// Three elements from 2147483647 would need indices beyond the largest LONG. With length 1 the
// list is cut to one element first, whose index is the lower bound itself, so the same text is
// accepted.
TEST(DataItemInitialValue, RefusesAListWhoseIndicesWouldPassTheLargestLowerBound) {
    auto leaf = ItemWithType(3, 2147483647, 3);
    EXPECT_EQ(leaf->SetInitialValue(true, u"[1;2;3]"), DISP_E_BADVARTYPE);
    auto fits = ItemWithType(3, 2147483647, 1);
    EXPECT_EQ(fits->SetInitialValue(true, u"[1;2;3]"), S_OK);
}

// Unlike a bracketed list, plain text ignores the configured lower bound 4 and gives a single
// element at index 0.
TEST(DataItemInitialValue, TakesANonListTextForAnArrayAsOneElement) {
    auto leaf = ItemWithType(3, 4, 3);
    ASSERT_EQ(leaf->SetInitialValue(true, u"5"), S_OK);
    CVariant held;
    ASSERT_EQ(leaf->GetHeldValue(&held), S_OK);
    LONG lower = -1;
    EXPECT_EQ(I2Elements(held, &lower), std::vector<SHORT>{5});
    EXPECT_EQ(lower, 0);
}

// The part after the semicolon is empty and does not convert to a number. The result is all or
// nothing: the 1 stays text too, in an array of BSTR.
TEST(DataItemInitialValue, FailsAnEmptyListElementButKeepsTheTexts) {
    auto leaf = ItemWithType(3, 0, 2);
    EXPECT_EQ(leaf->SetInitialValue(true, u"[1;]"), DISP_E_TYPEMISMATCH);
    CVariant held;
    ASSERT_EQ(leaf->GetHeldValue(&held), S_OK);
    EXPECT_EQ(held.vt, VT_ARRAY | VT_BSTR);
}

// The initial value and later writes share one slot, so a write simply replaces what the set-up
// put there.
TEST(DataItemInitialValue, ReplacesTheHeldValueOnAClientWrite) {
    auto leaf = ItemWithType(4);
    ASSERT_EQ(leaf->SetInitialValue(true, u"1"), S_OK);
    CVariant written(LONG{77});
    ASSERT_EQ(leaf->SetHeldValue(&written), S_OK);
    CVariant held;
    ASSERT_EQ(leaf->GetHeldValue(&held), S_OK);
    EXPECT_EQ(held.lVal, 77);
}

TEST(DataItem, SetsTheAlarmSourceMarkAndKeepsItsTextAndReferences) {
    auto leaf = NewLeaf();
    leaf->SetAlarmSource(true);
    EXPECT_TRUE(leaf->IsAlarmSource());
    // Comparing the whole mask, not just one bit, also catches a flag set or lost by accident.
    EXPECT_EQ(leaf->GetNodeFlags(), 0x80000012u);
    leaf->SetItemText(u"Tank level");
    EXPECT_EQ(leaf->GetItemText(), u"Tank level");

    ComPtr<COPCSignalHolder> holder;
    ASSERT_EQ(COPCSignalHolder::Create(holder), S_OK);
    leaf->SetSimulation(holder.Get());
    EXPECT_EQ(leaf->GetSimulation().Get(), holder.Get());

    // The alarm definitions are opaque counted references.
    struct Definition : ComObject<Definition, IUnknown> {};
    ComPtr<Definition> digital;
    ASSERT_EQ(CreateComObject(digital), S_OK);
    leaf->SetDigitalAlarm(digital->GetUnknown());
    EXPECT_EQ(leaf->GetDigitalAlarm().Get(), digital->GetUnknown());
    // Digital and limit alarms are separate slots, so setting one leaves the other empty. Passing
    // null below clears the slot again.
    EXPECT_FALSE(leaf->GetLimitAlarm());
    leaf->SetDigitalAlarm(nullptr);
    EXPECT_FALSE(leaf->GetDigitalAlarm());
}

TEST(DataItem, HoldsOnePropertyPerIdentifier) {
    auto leaf = NewLeaf();
    ComPtr<COPCProperty> first, second, found;
    ASSERT_EQ(COPCProperty::Create(5006, u"Background poll", VT_I2, R, first), S_OK);
    ASSERT_EQ(COPCProperty::Create(5006, u"Background poll", VT_I2, RW, second), S_OK);
    // A miss is reported as S_FALSE, which is a success code, so SUCCEEDED cannot tell it from a
    // hit.
    EXPECT_EQ(leaf->FindProperty(5006, found), S_FALSE);
    ASSERT_EQ(leaf->AddProperty(first.Get()), S_OK);
    ASSERT_EQ(leaf->AddProperty(second.Get()), S_OK);
    std::vector<ComPtr<COPCProperty>> all;
    ASSERT_EQ(leaf->GetProperties(all), S_OK);
    ASSERT_EQ(all.size(), 1u);
    ASSERT_EQ(leaf->FindProperty(5006, found), S_OK);
    // Both properties share the identifier 5006 and differ only in rights, so reading RW proves
    // that the later one replaced the first.
    EXPECT_EQ(found->GetAccessRights(), RW);
    CVariant one(SHORT{1}), value;
    ASSERT_EQ(found->SetValue(&one), S_OK);
    ASSERT_EQ(found->GetValue(&value), S_OK);
    EXPECT_EQ(value.iVal, 1);
}

}  // namespace
