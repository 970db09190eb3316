// GUID text forms and literals.
#include <gtest/gtest.h>

#include "platform/com/IUnknown.h"
#include "platform/com/task_allocator.h"

namespace {

// Checks the conversions between the fields of a GUID and its text, through the literal, the
// formatting functions and the parsers. Every byte of the sample is different, so swapped or
// misplaced bytes show up in a comparison.
constexpr GUID kSample = com::GuidOf("{0123ABCD-4567-89EF-0A1B-2C3D4E5F6071}");

TEST(Guid, LiteralMatchesTheFieldsAndThePublishedIUnknown) {
    EXPECT_EQ(kSample.Data1, 0x0123ABCDu);
    EXPECT_EQ(kSample.Data2, 0x4567);
    EXPECT_EQ(kSample.Data3, 0x89EF);
    // The last two groups fill Data4 byte by byte as written, from 0A to 71.
    EXPECT_EQ(kSample.Data4[0], 0x0A);
    EXPECT_EQ(kSample.Data4[7], 0x71);
    EXPECT_EQ(IID_IUnknown.Data4[0], 0xC0);
    EXPECT_EQ(IID_IUnknown.Data4[7], 0x46);
}

TEST(Guid, TextRoundTripsInBracedUpperCase) {
    // Holds 32 digits, 4 hyphens, 2 braces and the terminating zero: 39 in all, which is also the
    // returned length.
    OLECHAR text[39];
    ASSERT_EQ(StringFromGUID2(kSample, text, 39), 39);
    EXPECT_EQ(std::u16string_view(text), u"{0123ABCD-4567-89EF-0A1B-2C3D4E5F6071}");
    CLSID parsed{};
    // Parsing accepts lower-case digits although the output is upper case.
    ASSERT_EQ(CLSIDFromString(u"{0123abcd-4567-89ef-0a1b-2c3d4e5f6071}", &parsed), S_OK);
    EXPECT_TRUE(IsEqualGUID(parsed, kSample));
    LPOLESTR allocated = nullptr;
    ASSERT_EQ(StringFromCLSID(kSample, &allocated), S_OK);
    EXPECT_EQ(std::u16string_view(allocated), std::u16string_view(text));
    CoTaskMemFree(allocated);
}

TEST(Guid, TooSmallBufferWritesNothing) {
    OLECHAR text[38];
    // The 38 visible characters would fit, but not the terminating zero, so the result is 0.
    EXPECT_EQ(StringFromGUID2(kSample, text, 38), 0);
}

TEST(Guid, MalformedTextIsRefused) {
    CLSID parsed{};
    // Near misses include absent braces, a digit too few or too many, a missing hyphen and G as a
    // digit.
    for (const char16_t* bad :
         {u"", u"0123ABCD-4567-89EF-0A1B-2C3D4E5F6071", u"{0123ABCD-4567-89EF-0A1B-2C3D4E5F607}",
          u"{0123ABCD-4567-89EF-0A1B-2C3D4E5F60712}", u"{0123ABCD-4567-89EF-0A1B2C3D4E5F6071}",
          u"{0123ABCG-4567-89EF-0A1B-2C3D4E5F6071}", u"Brevane.QuorvexDA.3"}) {
        EXPECT_EQ(CLSIDFromString(bad, &parsed), CO_E_CLASSSTRING)
            << std::u16string_view(bad).size();
    }
    IID iid;
    // Reports bad text as E_INVALIDARG, where CLSIDFromString uses CO_E_CLASSSTRING.
    EXPECT_EQ(IIDFromString(u"nope", &iid), E_INVALIDARG);
}

}  // namespace
