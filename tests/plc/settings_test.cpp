// Port and device settings records, model tables, parameter sets, value layouts.
#include <gtest/gtest.h>
#include <limits>

#include "platform/oleaut/CVariant.h"
#include "platform/oleaut/safearray.h"
#include "plc/DeviceSettings.h"
#include "plc/device_models.h"
#include "plc/plc_values.h"

namespace {

// Checks the lookup of limit and flag rows by device model, the way a device fills its blocks from
// those rows or from a parameter set, the typed answers of port settings by name, and the
// conversion of 16-bit objects to variants and back. The tests share no state, so they can run in
// any order. The last three pass data through ObjectsPerValue, ObjectsToVariant and
// VariantToObjects, where the type, the object count, the text length and the array's lower bound
// together decide the layout.
TEST(ModelTables, RowsAreFoundByKeyInTableOrder) {
    const DeviceLimits* three = ModelLimitsRow(3);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(*three, (DeviceLimits{3, 512, 512, 254, 254, 1, 1, 0, 0, 800, 60, 0, 0, 0}));
    EXPECT_EQ((*ModelLimitsRow(5))[11], -1);
    EXPECT_EQ((*ModelLimitsRow(11))[13], 100);
    // A key without a row gives a null pointer, so a caller has to test the result before it
    // dereferences the row.
    EXPECT_EQ(ModelLimitsRow(12), nullptr);
    EXPECT_EQ(ModelLimitsRow(0), nullptr);
    const DeviceFlags* six = ModelFlagsRow(6);
    ASSERT_NE(six, nullptr);
    EXPECT_EQ(*six,
              (DeviceFlags{6, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}));
    EXPECT_EQ((*ModelFlagsRow(2))[19], 1);
    EXPECT_EQ((*ModelFlagsRow(2))[20], 0);
    EXPECT_EQ((*ModelFlagsRow(8))[1], 0);
    EXPECT_EQ(ModelFlagsRow(9), nullptr);  // table B has no row 9: the block keeps its contents
}

TEST(DeviceSettingsFill, ModelTablesFirstThenTheParameterSetReplacesBothBlocks) {
    DeviceSettings device;
    device.DeviceModel = 3;
    device.FillLimitsAndFlags(nullptr);
    EXPECT_EQ(device.Limits[0], 3);
    EXPECT_EQ(device.MaxReadWords(), 254);
    EXPECT_EQ(device.MaxWriteWords(), 60);
    EXPECT_EQ(device.Flags[19], 1);

    DeviceParameterSet set;
    // Columns 4 to 15 land in the limits three places lower: column 6 holds 106 and is read back
    // from Limits[3], column 8 from Limits[5]. Column 15 therefore ends at Limits[12], and
    // Limits[13] has no column.
    for (int column = 4; column <= 15; ++column)
        ASSERT_EQ(set.SetColumn(column, 100 + column), S_OK);
    // Odd columns get 7 rather than 1, so the check on column 17 can tell a value stored as a
    // switch (1) from one that is copied.
    for (int column = 16; column <= 36; ++column)
        ASSERT_EQ(set.SetColumn(column, column % 2 ? 7 : 0), S_OK);
    ASSERT_EQ(set.SetColumn(37, 5), S_OK);
    ASSERT_EQ(set.SetColumn(38, 0), S_OK);
    device.FillLimitsAndFlags(&set);
    // The first fill left the model key 3 here; the 0 shows that the parameter set replaces the
    // whole block, even entries that no column feeds.
    EXPECT_EQ(device.Limits[0], 0);
    EXPECT_EQ(device.MaxReadBits(), 104);    // column 4
    EXPECT_EQ(device.MaxReadWords(), 106);   // column 6
    EXPECT_EQ(device.Limits[5], 1);          // column 8 is a switch
    EXPECT_EQ(device.MaxWriteBits(), 112);   // column 12
    EXPECT_EQ(device.MaxWriteWords(), 113);  // column 13
    EXPECT_EQ(device.Limits[13], 0);
    EXPECT_EQ(device.Flags[1], 0);  // column 16
    EXPECT_EQ(device.Flags[2], 1);  // column 17, stored as a switch
    EXPECT_EQ(device.ExtraSetting1, 1);
    EXPECT_EQ(device.ExtraSetting2, 0);
    EXPECT_EQ(set.SetColumn(2, 1), E_INVALIDARG);
    EXPECT_EQ(set.SetColumn(39, 1), E_INVALIDARG);
}

TEST(DeviceSettingsFill, AnUnknownModelKeepsTheEarlierBlocks) {
    DeviceSettings device;
    // Limits[3] is the entry MaxReadWords returns, so 42 survives only if the fill leaves the
    // block alone.
    device.Limits[3] = 42;
    device.DeviceModel = 99;
    device.FillLimitsAndFlags(nullptr);
    EXPECT_EQ(device.MaxReadWords(), 42);
}

TEST(PortProperties, EachNameAnswersItsOwnSettingAndType) {
    PortSettings port;
    port.FileName = u"COM2:";
    port.BaudRate = 19200;
    port.ByteSize = 7;
    port.OutxCtsFlow = true;
    port.ParityChecking = false;
    port.ParityScheme = 2;
    port.RtsControl = 3;
    port.StopBits = 2;
    struct Expect {
        const char16_t* name;
        VARTYPE type;
        LONG value;
    };
    for (const Expect& e :
         {Expect{u"BaudRate", VT_I4, 19200}, Expect{u"ByteSize", VT_I2, 7},
          Expect{u"OutxCtsFlow", VT_BOOL, VARIANT_TRUE},
          Expect{u"ParityChecking", VT_BOOL, VARIANT_FALSE}, Expect{u"ParityScheme", VT_I2, 2},
          Expect{u"RtsControl", VT_I2, 3}, Expect{u"StopBits", VT_I2, 2}}) {
        // A fresh variant for each name, so a value left from the previous property cannot satisfy
        // the check.
        CVariant v;
        ASSERT_EQ(port.GetPropertyValue(e.name, &v), S_OK);
        EXPECT_EQ(v.vt, e.type);
        // The type picks the union member to read: 19200 comes from lVal, VARIANT_TRUE (-1) from
        // boolVal, the 16-bit numbers from iVal.
        EXPECT_EQ(e.type == VT_I4 ? v.lVal : e.type == VT_BOOL ? v.boolVal : v.iVal, e.value);
    }
    CVariant name;
    ASSERT_EQ(port.GetPropertyValue(u"FileName", &name), S_OK);
    ASSERT_EQ(name.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(name.bstrVal), u"COM2:");
    CVariant none;
    EXPECT_EQ(port.GetPropertyValue(u"PortTimingMode", &none), E_INVALIDARG);
    // Names match by exact case, so this spelling of FileName is refused like an unknown name.
    EXPECT_EQ(port.GetPropertyValue(u"filename", &none), E_INVALIDARG);
    // Seven names in the loop above and FileName make eight.
    EXPECT_EQ(PortSettings::kPropertyCount, 8);
}

TEST(PlcValues, TextTakesTwoCharactersPerObjectLowByteFirst) {
    // An empty text still takes one object; otherwise the length is halved and rounded up, so 3
    // characters need 2 objects.
    EXPECT_EQ(ObjectsPerValue(VT_BSTR, 0), 1);
    EXPECT_EQ(ObjectsPerValue(VT_BSTR, 2), 1);
    EXPECT_EQ(ObjectsPerValue(VT_BSTR, 3), 2);
    const WORD objects[] = {'H' | ('i' << 8), '!' | ('?' << 8)};
    CVariant v;
    // Two objects carry four characters, but the text length 3 ends the string before the '?'.
    ASSERT_EQ(ObjectsToVariant(VT_BSTR, objects, 2, 3, 0, &v), S_OK);
    EXPECT_EQ(std::u16string(v.bstrVal), u"Hi!");
    std::vector<WORD> back;
    CVariant text(u"Hello");
    ASSERT_EQ(VariantToObjects(VT_BSTR, text, 2, 3, &back), S_OK);
    EXPECT_EQ(back, (std::vector<WORD>{'H' | ('e' << 8), 'l'}));  // cut to 3, zero-padded
}

TEST(PlcValues, ArraysAndFloatsFollowTheElementLayout) {
    // The low word of each float comes first: 1.0f is 0x3F800000, stored as 0x0000, 0x3F80.
    const WORD objects[] = {0x0000, 0x3F80, 0x0000, 0xC000};  // 1.0f, -2.0f
    CVariant v;
    // Four objects at two per float make two elements, and the lower bound 5 gives them the
    // indexes 5 and 6.
    ASSERT_EQ(ObjectsToVariant(VT_R4 | VT_ARRAY, objects, 4, 0, 5, &v), S_OK);
    ASSERT_EQ(v.vt, VT_R4 | VT_ARRAY);
    LONG lower = 0, upper = 0;
    SafeArrayGetLBound(v.parray, 1, &lower);
    SafeArrayGetUBound(v.parray, 1, &upper);
    EXPECT_EQ(lower, 5);
    EXPECT_EQ(upper, 6);
    float second = 0;
    LONG at = 6;
    SafeArrayGetElement(v.parray, &at, &second);
    EXPECT_EQ(second, -2.0f);
    std::vector<WORD> back;
    ASSERT_EQ(VariantToObjects(VT_R4 | VT_ARRAY, v, 4, 0, &back), S_OK);
    EXPECT_EQ(back, std::vector<WORD>(objects, objects + 4));
    // An array of the wrong length is not written.
    EXPECT_EQ(VariantToObjects(VT_R4 | VT_ARRAY, v, 6, 0, &back), E_INVALIDARG);
    EXPECT_EQ(ObjectsToVariant(VT_R8, objects, 4, 0, 0, &v), DISP_E_BADVARTYPE);
}

TEST(PlcValues, AnArrayWhoseLastIndexIsNoLongerALongIsRefused) {
    constexpr LONG kLongMax = std::numeric_limits<LONG>::max();
    const WORD objects[] = {1, 2};
    CVariant v;
    // Two elements starting at kLongMax - 1 end exactly at kLongMax, the last index a LONG can
    // hold. Starting one higher would put the second element past it.
    ASSERT_EQ(ObjectsToVariant(VT_I2 | VT_ARRAY, objects, 2, 0, kLongMax - 1, &v), S_OK);
    LONG upper = 0;
    SafeArrayGetUBound(v.parray, 1, &upper);
    EXPECT_EQ(upper, kLongMax);
    CVariant refused;
    EXPECT_EQ(ObjectsToVariant(VT_I2 | VT_ARRAY, objects, 2, 0, kLongMax, &refused),
              DISP_E_BADVARTYPE);
    EXPECT_EQ(refused.vt, VT_EMPTY);
}

}  // namespace
