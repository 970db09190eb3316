// Values through a D-Bus message and back: every VARIANT keeps its exact type and value.
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <cstring>

#include "platform/dbus/wire.h"
#include "platform/oleaut/CVariant.h"
#include "platform/oleaut/safearray.h"
#include "tests/dbus/PrivateBus.h"

namespace {

// Messages are written, sealed and read back within this process, so the encoding is tested
// without a server. One private bus, connection and proxy serve the whole suite, because a method
// call is created through a proxy. RoundTrip covers values that must survive, compared by type and
// by Bits or content. Other tests expect sdbus::Error, either from PutVariant for a type that
// cannot be sent or from GetVariant for a hand-written message whose type number and content
// disagree.
class WireTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        bus = new PrivateBus();
        ASSERT_TRUE(bus->Started());
        // The static members are plain pointers, so ownership is taken out of the unique_ptr and
        // ends in TearDownTestSuite.
        connection = sdbus::createSessionBusConnectionWithAddress(bus->Address()).release();
        // The destination need not exist, as the calls made from this proxy are never sent.
        proxy = sdbus::createProxy(*connection, "org.example.None", "/").release();
    }
    static void TearDownTestSuite() {
        // Deleted in the reverse order of creation: the proxy uses the connection, and the
        // connection uses the bus.
        delete proxy;
        delete connection;
        delete bus;
    }

    // Writes value, seals the message and reads it back.
    static sdbus::MethodCall RoundTrip(const VARIANT& value, VARIANT* back) {
        auto call = proxy->createMethodCall("org.example.None", "M");
        dbus::PutVariant(call, value);
        // A message must be sealed before it can be read. Rewinding with true then goes back to
        // the start of the whole message, not just of the current container.
        call.seal();
        call.rewind(true);
        dbus::GetVariant(call, back);
        return call;
    }

    static PrivateBus* bus;
    static sdbus::IConnection* connection;
    static sdbus::IProxy* proxy;
};
PrivateBus* WireTest::bus = nullptr;
sdbus::IConnection* WireTest::connection = nullptr;
sdbus::IProxy* WireTest::proxy = nullptr;

// The number goes into the 8-byte member and is later read through a narrower one, which works
// where the low bytes come first: 255 in llVal reads as 255 in bVal.
VARIANT Make(VARTYPE vt, LONGLONG bits) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    v.llVal = bits;
    return v;
}

// The value as its type stores it, widened, so that stray bytes of the union do not count.
LONGLONG Bits(const VARIANT& v) {
    // Signed members keep their sign and unsigned ones do not gain one: VT_I4 with -5 gives -5,
    // VT_UI4 with 0xFFFFFFFF gives 4294967295.
    switch (v.vt) {
        case VT_EMPTY:
        case VT_NULL:
            return 0;
        case VT_I1:
            return v.cVal;
        case VT_UI1:
            return v.bVal;
        case VT_I2:
            return v.iVal;
        case VT_UI2:
            return v.uiVal;
        case VT_I4:
        case VT_INT:
        case VT_ERROR:
            return v.lVal;
        case VT_UI4:
        case VT_UINT:
            return v.ulVal;
        case VT_BOOL:
            return v.boolVal;
        // The bit pattern is compared and not the number, so a float that came back rounded
        // differently would be noticed.
        case VT_R4: {
            LONG bits = 0;
            std::memcpy(&bits, &v.fltVal, sizeof bits);
            return bits;
        }
        // Here the types of 8 bytes arrive, such as VT_I8, VT_R8, VT_CY and VT_DATE, which fill
        // the whole member.
        default:
            return v.llVal;
    }
}

TEST_F(WireTest, ScalarsKeepTheirTypeAndValue) {
    VARIANT r4 = Make(VT_R4, 0);
    r4.fltVal = 0.1f;  // not exact as a double: must come back as the same float
    VARIANT r8 = Make(VT_R8, 0);
    r8.dblVal = -1.25e300;
    VARIANT date = Make(VT_DATE, 0);
    date.date = 45000.5;
    VARIANT boolean = Make(VT_BOOL, 0);
    boolean.boolVal = VARIANT_TRUE;
    VARIANT i1 = Make(VT_I1, 0);
    i1.cVal = -128;
    VARIANT cy = Make(VT_CY, 0);
    cy.cyVal.int64 = -123456789012345LL;
    // Many values lie at the edge of their type, such as -32768 for VT_I2 and 65535 for VT_UI2,
    // where a wrong width or sign would change them.
    const VARIANT cases[] = {Make(VT_EMPTY, 0),
                             Make(VT_NULL, 0),
                             i1,
                             Make(VT_UI1, 255),
                             Make(VT_I2, -32768),
                             Make(VT_UI2, 65535),
                             Make(VT_I4, -5),
                             Make(VT_UI4, 0xFFFFFFFF),
                             Make(VT_INT, 7),
                             Make(VT_UINT, 8),
                             Make(VT_I8, -(1LL << 62)),
                             Make(VT_UI8, -1),
                             r4,
                             r8,
                             cy,
                             date,
                             boolean,
                             Make(VT_ERROR, static_cast<LONG>(0x80004005))};
    for (const VARIANT& value : cases) {
        CVariant back;
        RoundTrip(value, &back);
        EXPECT_EQ(back.vt, value.vt);
        // The type is printed on failure, since the loop does not otherwise show which case it
        // was.
        EXPECT_EQ(Bits(back), Bits(value)) << value.vt;
    }
}

TEST_F(WireTest, TextsCrossAsUtf8AndComeBackAsTheSameUtf16) {
    CVariant text;
    text.vt = VT_BSTR;
    // The three special characters take 2, 3 and 4 bytes in UTF-8. The last lies outside the
    // 16-bit range and is a surrogate pair in UTF-16, so both halves must come back.
    text.bstrVal = SysAllocString(u"Druck \u00e4 \u20ac \U0001F600");
    CVariant back;
    RoundTrip(text, &back);
    ASSERT_EQ(back.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(back.bstrVal), std::u16string(text.bstrVal));
}

TEST_F(WireTest, ArraysKeepTheirElementTypeBoundsAndNesting) {
    CVariant array;
    array.vt = VT_ARRAY | VT_R4;
    // Lower bound 3 with 2 elements means the indices 3 and 4, while pvData is still addressed
    // from 0. A bound other than 0 shows that it is carried across.
    array.parray = SafeArrayCreateVector(VT_R4, 3, 2);
    static_cast<float*>(array.parray->pvData)[0] = 1.5f;
    static_cast<float*>(array.parray->pvData)[1] = -0.1f;
    CVariant back;
    RoundTrip(array, &back);
    ASSERT_EQ(back.vt, VT_ARRAY | VT_R4);
    LONG lower = 0;
    SafeArrayGetLBound(back.parray, 1, &lower);
    EXPECT_EQ(lower, 3);
    ASSERT_EQ(back.parray->rgsabound[0].cElements, 2u);
    EXPECT_EQ(static_cast<float*>(back.parray->pvData)[1], -0.1f);

    CVariant mixed;
    mixed.vt = VT_ARRAY | VT_VARIANT;
    mixed.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    auto* elements = static_cast<VARIANT*>(mixed.parray->pvData);
    elements[0].vt = VT_BSTR;
    // The array owns its elements, so this string is released with the array and not by the test.
    elements[0].bstrVal = SysAllocString(u"x");
    elements[1].vt = VT_UI2;
    elements[1].uiVal = 7;
    CVariant mixedBack;
    RoundTrip(mixed, &mixedBack);
    ASSERT_EQ(mixedBack.vt, VT_ARRAY | VT_VARIANT);
    auto* backElements = static_cast<VARIANT*>(mixedBack.parray->pvData);
    EXPECT_EQ(backElements[0].vt, VT_BSTR);
    EXPECT_EQ(std::u16string(backElements[0].bstrVal), u"x");
    EXPECT_EQ(backElements[1].vt, VT_UI2);
    EXPECT_EQ(backElements[1].uiVal, 7);
}

// Make(vt, 0) leaves the pointer members null, so the refusal has to come from the type alone,
// before anything is followed.
TEST_F(WireTest, TypesThatCannotCrossAreRefusedWhenWritten) {
    for (VARTYPE vt : {VT_UNKNOWN, VT_DISPATCH, static_cast<VARTYPE>(VT_BYREF | VT_I4),
                       static_cast<VARTYPE>(VT_ARRAY | VT_UNKNOWN), VT_DECIMAL}) {
        auto call = proxy->createMethodCall("org.example.None", "M");
        EXPECT_THROW(dbus::PutVariant(call, Make(vt, 0)), sdbus::Error) << vt;
    }
}

TEST_F(WireTest, AContentThatDoesNotMatchItsTypeIsRefusedWhenRead) {
    // (VT_R4, "text"), (VT_ARRAY|VT_I2, ai), and an unknown type.
    auto mismatch = [](uint16_t vt, auto write) {
        // Written without PutVariant, which derives the content from the type and so could not
        // produce the mismatch.
        auto call = proxy->createMethodCall("org.example.None", "M");
        call.openStruct("qv");
        call << vt;
        write(call);
        call.closeStruct();
        call.seal();
        call.rewind(true);
        VARIANT back;
        VariantInit(&back);
        EXPECT_THROW(dbus::GetVariant(call, &back), sdbus::Error) << vt;
        // After the exception the target is still VT_EMPTY, so the caller has no half-read value
        // to clear.
        EXPECT_EQ(back.vt, VT_EMPTY);
    };
    mismatch(VT_R4, [](sdbus::Message& m) { m << sdbus::Variant(std::string("text")); });
    // Both sides are arrays here; the element types differ, 16-bit in the type number and 32-bit
    // in the content.
    mismatch(VT_ARRAY | VT_I2, [](sdbus::Message& m) {
        m << sdbus::Variant(std::vector<int32_t>{1, 2});
    });
    // The content is a valid byte, so the refusal can only be due to the type number.
    mismatch(0x0FFF, [](sdbus::Message& m) { m << sdbus::Variant(uint8_t{1}); });
}

}  // namespace
