// The result-code table: names and texts of the codes clients meet, one entry per value.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/opc/hresult_names.h"
#include "platform/opc/opcae.h"

namespace {

// Looks up result codes in the table and checks their names, their texts and the line made for a
// code that has no entry. Values are spelled out in hex in one test and taken from the headers'
// constants in another, so a wrong constant and a forgotten entry show up separately. A walk over
// the whole table then rules out duplicates.
struct NameCase {
    HRESULT value;
    const char* name;
};

// The values are literals so that the table is not checked against the same constants it may be
// built from. Win32 errors appear in their HRESULT form, 0x8007 followed by the error number, but
// under their Win32 name.
TEST(HResultNames, KnowsTheCodesOfEveryFamilyByTheirPublishedValues) {
    // 0x80040200 and 0x00040200 differ in the top bit alone and have different names, so a lookup
    // has to compare all 32 bits.
    for (const NameCase& c : {
             NameCase{S_OK, "S_OK"},
             NameCase{S_FALSE, "S_FALSE"},
             NameCase{static_cast<HRESULT>(0x80004005), "E_FAIL"},
             NameCase{static_cast<HRESULT>(0x80070057), "E_INVALIDARG"},
             NameCase{static_cast<HRESULT>(0x8007000E), "E_OUTOFMEMORY"},
             NameCase{static_cast<HRESULT>(0x80004002), "E_NOINTERFACE"},
             NameCase{static_cast<HRESULT>(0x80040154), "REGDB_E_CLASSNOTREG"},
             NameCase{static_cast<HRESULT>(0x80080008), "CO_E_SERVER_STOPPING"},
             NameCase{static_cast<HRESULT>(0x80040200), "CONNECT_E_NOCONNECTION"},
             NameCase{static_cast<HRESULT>(0x80020005), "DISP_E_TYPEMISMATCH"},
             NameCase{static_cast<HRESULT>(0x8002000A), "DISP_E_OVERFLOW"},
             NameCase{static_cast<HRESULT>(0xC0040007), "OPC_E_UNKNOWNITEMID"},
             NameCase{static_cast<HRESULT>(0xC0040006), "OPC_E_BADRIGHTS"},
             NameCase{static_cast<HRESULT>(0x0004000D), "OPC_S_UNSUPPORTEDRATE"},
             NameCase{static_cast<HRESULT>(0xC0040203), "OPC_E_INVALID_PID"},
             NameCase{static_cast<HRESULT>(0x00040200), "OPC_S_ALREADYACKED"},
             NameCase{static_cast<HRESULT>(0xC0040205), "OPC_E_BUSY"},
             NameCase{static_cast<HRESULT>(0x800705B4), "ERROR_TIMEOUT"},
             NameCase{static_cast<HRESULT>(0x80070002), "ERROR_FILE_NOT_FOUND"},
             NameCase{static_cast<HRESULT>(0x8007045D), "ERROR_IO_DEVICE"},
         }) {
        EXPECT_EQ(HResultName(c.value), c.name) << std::hex << c.value;
    }
}

TEST(HResultNames, EveryOpcCodeHasAnEntry) {
    // A new OPC code has to be added to this list by hand; the test cannot notice one that is
    // missing here.
    for (HRESULT hr : {OPC_E_INVALIDHANDLE,
                       OPC_E_BADTYPE,
                       OPC_E_PUBLIC,
                       OPC_E_BADRIGHTS,
                       OPC_E_UNKNOWNITEMID,
                       OPC_E_INVALIDITEMID,
                       OPC_E_INVALIDFILTER,
                       OPC_E_UNKNOWNPATH,
                       OPC_E_RANGE,
                       OPC_E_DUPLICATENAME,
                       OPC_S_UNSUPPORTEDRATE,
                       OPC_S_CLAMP,
                       OPC_S_INUSE,
                       OPC_E_INVALIDCONFIGFILE,
                       OPC_E_NOTFOUND,
                       OPC_E_INVALID_PID,
                       OPC_S_ALREADYACKED,
                       OPC_S_INVALIDBUFFERTIME,
                       OPC_S_INVALIDMAXSIZE,
                       OPC_S_INVALIDKEEPALIVETIME,
                       OPC_E_INVALIDBRANCHNAME,
                       OPC_E_INVALIDTIME,
                       OPC_E_BUSY,
                       OPC_E_NOINFO}) {
        EXPECT_NE(FindHResult(hr), nullptr) << std::hex << hr;
    }
}

TEST(HResultNames, EachValueAndEachNameAppearsOnceWithAText) {
    std::set<HRESULT> values;
    std::set<std::string> names;
    for (const HResultInfo& entry : HResultTable()) {
        // insert reports false in second when the value is already in the set, which gives away a
        // duplicate.
        EXPECT_TRUE(values.insert(entry.value).second) << entry.name;
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        // Asks for at least four characters, so an empty or token text does not pass.
        EXPECT_GT(std::string(entry.text).size(), 3u) << entry.name;
    }
}

TEST(HResultNames, DescriptionsCarryHexNameAndTextOrAFacilityHint) {
    EXPECT_EQ(DescribeHResult(OPC_E_UNKNOWNITEMID),
              "0xC0040007 OPC_E_UNKNOWNITEMID (no such item in the server's address space)");
    // Not in the table, so the hint comes from the facility: 0x8007 marks a Win32 error, and the
    // low half 0x00AA is 170. Facility 4 gives the interface-specific hint below, and an
    // unfamiliar facility the unknown one.
    EXPECT_EQ(DescribeHResult(static_cast<HRESULT>(0x800700AA)), "0x800700AA (Win32 error 170)");
    EXPECT_EQ(DescribeHResult(static_cast<HRESULT>(0xC0040999)),
              "0xC0040999 (interface-specific error)");
    EXPECT_EQ(DescribeHResult(static_cast<HRESULT>(0x80990001)), "0x80990001 (unknown error)");
    // A missing entry gives an empty name, not the hint text.
    EXPECT_EQ(HResultName(static_cast<HRESULT>(0x80990001)), "");
}

}  // namespace
