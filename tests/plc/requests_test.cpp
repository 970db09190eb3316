// Uni-TE requests: packing, limits, request bytes of every kind, values out of answers.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "plc/uni_te_requests.h"

using Bytes = std::vector<BYTE>;
using namespace unite;

namespace {

// Copies the buffer into a vector so that gtest can compare it and print the bytes on a mismatch.
Bytes Of(const ByteBuffer& b) {
    return Bytes(b.Data(), b.Data() + b.Size());
}

// Holds just the part of a block that packing decides; the defaulted comparison lets whole vectors
// of spans be checked at once.
struct Span {
    DWORD index;
    WORD count;
    bool operator==(const Span&) const = default;
};

std::vector<Span> Spans(const std::vector<RequestBlock>& blocks) {
    std::vector<Span> spans;
    for (const RequestBlock& b : blocks) spans.push_back({b.Index, b.Count});
    return spans;
}

// Each routing byte is different, so a swapped or missing one shows in the header. Limits[3]
// bounds the words of a read and Limits[10] those of a write, as the Limits tests below show by
// changing them.
DeviceSettings Device(WORD frameMode = 1) {
    DeviceSettings d;
    d.FrameMode = frameMode;
    d.RoutingByte1 = 0xA1;
    d.RoutingByte2 = 0x01B2;  // low byte on the line
    d.RoutingByte3 = 0xC3;
    d.RoutingByte4 = 0xD4;
    d.RoutingByte5 = 0xE5;
    d.Limits[1] = 800;
    d.Limits[3] = 100;
    d.Limits[9] = 800;
    d.Limits[10] = 100;
    return d;
}

struct PackCase {
    const char* name;
    std::vector<DWORD> indices;
    WORD maxGap;
    WORD maxCount;
    std::vector<Span> blocks;
};

void PrintTo(const PackCase& c, std::ostream* os) {
    *os << c.name;
}

class Packing : public ::testing::TestWithParam<PackCase> {};

// The indices are given in ascending order, and a block's count covers everything from its first
// index to its last, including skipped objects.
TEST_P(Packing, SplitsIndicesIntoBlocks) {
    std::vector<RequestBlock> blocks;
    ASSERT_EQ(PackBlocks(1, GetParam().indices, GetParam().maxGap, GetParam().maxCount, &blocks),
              S_OK);
    EXPECT_EQ(Spans(blocks), GetParam().blocks);
}

// The gap is the number of objects left out between two indices. From 10 to 13 two are skipped,
// which a gap of 2 allows, giving {10, 4}; from 10 to 14 three are skipped, so a new block starts.
// The count applies as well: 0 to 14 fills 15, 15 opens the next block, 20 extends it to 6, and 29
// stands alone because eight skipped objects exceed the gap of 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, Packing,
    ::testing::Values(
        // Object 12 is read across the gap but given to no item.
        PackCase{"AcrossSmallGaps", {10, 11, 13, 40}, 2, 15, {{10, 4}, {40, 1}}},
        PackCase{"GapTooWide", {10, 14}, 2, 15, {{10, 1}, {14, 1}}},
        PackCase{"GapExactlyAllowed", {10, 13}, 2, 15, {{10, 4}}},
        PackCase{"CountCapsTheBlock", {0, 1, 2, 3, 4}, 0, 2, {{0, 2}, {2, 2}, {4, 1}}},
        PackCase{"ZeroCountMeansOne", {5, 6}, 10, 0, {{5, 1}, {6, 1}}},
        PackCase{
            "FifteenLongAtMost", {0, 5, 10, 14, 15, 20, 29}, 5, 15, {{0, 15}, {15, 6}, {29, 1}}},
        PackCase{"Nothing", {}, 0, 15, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Limits, FrameMode0CapsWordBlocksAt15) {
    DeviceSettings d = Device(0);
    BlockLimits limits;
    ASSERT_EQ(ReadLimits(d, 1, &limits), S_OK);
    EXPECT_EQ(limits.maxCount, 15);
    std::vector<RequestBlock> blocks;
    std::vector<DWORD> indices;
    for (DWORD i = 0; i < 40; ++i) indices.push_back(i);
    PackBlocks(1, indices, d.MaxReadWordGap, limits.maxCount, &blocks);
    // 40 adjacent words split at 15 each, leaving 10. Without frame mode 0 the device's own limit
    // of 100 would apply and they would fit one block.
    EXPECT_EQ(Spans(blocks), (std::vector<Span>{{0, 15}, {15, 15}, {30, 10}}));
    d.FrameMode = 1;
    ASSERT_EQ(ReadLimits(d, 1, &limits), S_OK);
    EXPECT_EQ(limits.maxCount, 100);
}

TEST(Limits, FollowTheKindRules) {
    DeviceSettings d = Device(1);
    d.MaxReadBitGap = 3;
    d.MaxReadWordGap = 4;
    d.Limits[3] = 500;  // more words than one LEN byte can answer
    BlockLimits l;
    // Bit reads take the bit gap, but with a count of 1 no two indices can share a block, so the
    // gap has no effect here.
    ReadLimits(d, 0, &l);
    EXPECT_EQ(l.maxCount, 1);
    EXPECT_EQ(l.maxGap, 3);
    ReadLimits(d, 2, &l);
    // The configured 500 is cut to what one answer can carry; kind 2 uses the same word limits as
    // kind 1.
    EXPECT_EQ(l.maxCount, kMaxWordsPerAnswer);
    EXPECT_EQ(l.maxGap, 4);
    ReadLimits(d, 9, &l);
    EXPECT_EQ(l.maxCount, 1);
    WriteLimits(d, 1, &l);
    EXPECT_EQ(l.maxCount, 100);
    // Writes allow no gap: a block spanning one would also write the skipped objects, for which
    // nobody gave a value.
    EXPECT_EQ(l.maxGap, 0);
    d.Limits[10] = 300;
    WriteLimits(d, 1, &l);
    EXPECT_EQ(l.maxCount, kMaxWordsPerWrite);
    WriteLimits(d, 3, &l);
    EXPECT_EQ(l.maxCount, 1);
    WriteLimits(d, 5, &l);
    EXPECT_EQ(l.maxCount, 1);
    EXPECT_EQ(ReadLimits(d, 18, &l), E_INVALIDARG);
    EXPECT_EQ(WriteLimits(d, 18, &l), E_INVALIDARG);
    // The null output shows that the kind is rejected before the result is touched.
    EXPECT_EQ(PackBlocks(18, {1}, 0, 1, nullptr), E_INVALIDARG);
}

TEST(Kinds, BaseKindsAndRounding) {
    // Kinds 0 to 2 are their own base. From 3 on they go in threes whose members are all read with
    // the request of the first, so kinds 3, 4 and 5 share one answer.
    const DWORD bases[18] = {0, 1, 2, 3, 3, 3, 6, 6, 6, 9, 9, 9, 12, 12, 12, 15, 15, 15};
    for (DWORD k = 0; k <= 17; ++k) EXPECT_EQ(ReadBaseKind(k), bases[k]) << k;
    // Kind 0 is read in groups of eight, so its index is rounded down to a multiple of 8: 21 and
    // 18 both become 16 and share a request. Kind 1 keeps its index.
    EXPECT_EQ(ReadRegistrationIndex(0, 21), 16u);
    EXPECT_EQ(ReadRegistrationIndex(0, 18), 16u);
    EXPECT_EQ(ReadRegistrationIndex(1, 21), 21u);
}

// Bytes from 10 on of the read request of each kind (header checked separately).
struct RequestCase {
    DWORD kind;
    Bytes fromByte10;
};

void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << "kind " << c.kind;
}

class ReadRequests : public ::testing::TestWithParam<RequestCase> {};

TEST_P(ReadRequests, CarryTheKindsBytes) {
    RequestBlock block;
    block.Kind = GetParam().kind;
    block.Index = 0x12345;  // only the low 16 bits go on the line
    block.Count = 3;
    ASSERT_EQ(BuildReadRequest(block, Device()), S_OK);
    const Bytes m = Of(block.Message);
    ASSERT_GE(m.size(), 10u);
    // Byte 3 is the length of what follows the first four bytes: a kind 0 request of 14 bytes
    // carries 10. RoutingByte2 is 0x01B2, of which only 0xB2 is sent.
    EXPECT_EQ(Bytes(m.begin(), m.begin() + 10),
              (Bytes{0x10, 0x02, 0x00, static_cast<BYTE>(m.size() - 4), 0x20, 0xA1, 0xB2, 0xC3,
                     0xD4, 0xE5}));
    EXPECT_EQ(Bytes(m.begin() + 10, m.end()), GetParam().fromByte10);
}

const Bytes kBit = {0x00, 0x07, 0x45, 0x23};
const Bytes kTimer = {0x09, 0x07, 0x45, 0x23};
const Bytes kMonostable = {0x0B, 0x07, 0x45, 0x23};
// Kinds 9 to 17 share this layout and differ only in the type byte: 1, 2 or 3 for each group of
// three.
Bytes Generic(BYTE type) {
    return {0x82, 0x07, 0x81, type, 0x45, 0x23, 0xFF, 0x01, 0x00};
}

// 0x12345 goes out as 0x45, 0x23, low byte first. Only kinds 1 and 2 carry the block's count, here
// 0x03, 0x00; the other kinds have no place for it. Kinds within a group of three expect identical
// bytes because they are read through their base kind.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, ReadRequests,
    ::testing::Values(
        RequestCase{0, kBit}, RequestCase{1, {0x36, 0x00, 0x68, 0x07, 0x45, 0x23, 0x03, 0x00}},
        RequestCase{2, {0x36, 0x00, 0x69, 0x07, 0x45, 0x23, 0x03, 0x00}}, RequestCase{3, kTimer},
        RequestCase{4, kTimer}, RequestCase{5, kTimer}, RequestCase{6, kMonostable},
        RequestCase{7, kMonostable}, RequestCase{8, kMonostable}, RequestCase{9, Generic(1)},
        RequestCase{10, Generic(1)}, RequestCase{11, Generic(1)}, RequestCase{12, Generic(2)},
        RequestCase{13, Generic(2)}, RequestCase{14, Generic(2)}, RequestCase{15, Generic(3)},
        RequestCase{16, Generic(3)}, RequestCase{17, Generic(3)}),
    [](const auto& info) { return "Kind" + std::to_string(info.param.kind); });

struct WriteCase {
    DWORD kind;
    WORD count;
    Bytes fromByte10;  // with zero value bytes
    // Counted from the start of the message, not from byte 10.
    DWORD valueOffset;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << "kind " << c.kind;
}

class WriteRequests : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteRequests, CarryTheKindsBytesAndValueOffset) {
    RequestBlock block;
    block.Kind = GetParam().kind;
    block.Index = 0x2345;
    block.Count = GetParam().count;
    ASSERT_EQ(BuildWriteRequest(block, Device()), S_OK);
    const Bytes m = Of(block.Message);
    // The length rule is the same as for reads, and it already includes the zero bytes reserved
    // for the values.
    EXPECT_EQ(m[3], m.size() - 4);
    EXPECT_EQ(Bytes(m.begin() + 10, m.end()), GetParam().fromByte10);
    EXPECT_EQ(block.ValueOffset, GetParam().valueOffset);
}

// Kind 1 with a count of 2 has the 10-byte header and 8 request bytes, so its values start at 18;
// their four zero bytes bring the message to 22 and byte 3 to 18. Kinds without a write request
// still return S_OK, so a caller can tell them only by the bare header and a ValueOffset of 0.
INSTANTIATE_TEST_SUITE_P(
    Kinds, WriteRequests,
    ::testing::Values(WriteCase{0, 1, {0x10, 0x07, 0x45, 0x23, 0x00}, 14},
                      WriteCase{
                          1, 2, {0x37, 0x00, 0x68, 0x07, 0x45, 0x23, 0x02, 0x00, 0, 0, 0, 0}, 18},
                      WriteCase{3, 1, {0x17, 0x07, 0x45, 0x23, 0, 0}, 14},
                      WriteCase{6, 1, {0x19, 0x07, 0x45, 0x23, 0, 0}, 14},
                      WriteCase{9, 1, {0x83, 0x04, 0x81, 0x01, 0x45, 0x23, 0x02, 0x02, 0, 0}, 18},
                      WriteCase{12, 1, {0x83, 0x04, 0x81, 0x02, 0x45, 0x23, 0x02, 0x02, 0, 0}, 18},
                      WriteCase{15, 1, {0x83, 0x04, 0x81, 0x03, 0x45, 0x23, 0x02, 0x02, 0, 0}, 18},
                      // Kinds without a write request: the 10-byte header alone.
                      WriteCase{2, 1, {}, 0}, WriteCase{5, 1, {}, 0}, WriteCase{17, 1, {}, 0}),
    [](const auto& info) { return "Kind" + std::to_string(info.param.kind); });

TEST(WriteRequests, Writing0x1234ToKind1Index0x0010) {
    RequestBlock block;
    block.Kind = 1;
    block.Index = 0x0010;
    block.Count = 1;
    ASSERT_EQ(BuildWriteRequest(block, Device()), S_OK);
    const WORD value = 0x1234;
    // BuildWriteRequest has to run first: it reserves the value bytes and sets the offset that
    // PutWords fills in. The index, count and value are all low byte first.
    ASSERT_EQ(PutWords(block, 0x0010, 1, &value), S_OK);
    const Bytes m = Of(block.Message);
    EXPECT_EQ(Bytes(m.begin() + 10, m.end()),
              (Bytes{0x37, 0x00, 0x68, 0x07, 0x10, 0x00, 0x01, 0x00, 0x34, 0x12}));
    EXPECT_EQ(m[3], 16);
}

TEST(WriteRequests, ValuesGoAtTheirPositionAndNeverOutside) {
    RequestBlock block;
    block.Kind = 1;
    block.Index = 100;
    block.Count = 3;
    ASSERT_EQ(BuildWriteRequest(block, Device()), S_OK);
    const WORD values[] = {0x0102, 0x0304};
    // The position is ValueOffset plus two bytes per word: 18 + (101 - 100) x 2 = 20. Word 100 was
    // not given a value and keeps its zeros.
    ASSERT_EQ(PutWords(block, 101, 2, values), S_OK);
    EXPECT_EQ(Bytes(block.Message.Data() + 18, block.Message.Data() + 24),
              (Bytes{0, 0, 0x02, 0x01, 0x04, 0x03}));
    // The block covers 100 to 102. Two words from 102 would run past its end, and 99 lies before
    // its start; either would land on bytes that are not the caller's.
    EXPECT_EQ(PutWords(block, 102, 2, values), E_FAIL);
    EXPECT_EQ(PutWords(block, 99, 1, values), E_FAIL);
    RequestBlock bit;
    bit.Kind = 0;
    bit.Index = 7;
    bit.Count = 1;
    ASSERT_EQ(BuildWriteRequest(bit, Device()), S_OK);
    ASSERT_EQ(PutBit(bit, true), S_OK);
    // A bit takes one whole byte, at kind 0's value offset of 14.
    EXPECT_EQ(bit.Message[14], 1);
}

TEST(Requests, FrameModeOutsideZeroAndOneBuildsAnEmptyMessage) {
    RequestBlock block;
    block.Kind = 1;
    block.Count = 1;
    // An unknown frame mode is not reported as an error, so callers must look for an empty message
    // before sending. An unknown kind does fail.
    ASSERT_EQ(BuildReadRequest(block, Device(2)), S_OK);
    EXPECT_TRUE(block.Message.Empty());
    block.Kind = 18;
    EXPECT_EQ(BuildReadRequest(block, Device()), E_FAIL);
}

// Builds a block as it stands after an exchange, with no line involved. Status keeps its default,
// which the value getters accept as answered.
RequestBlock Answered(DWORD kind, DWORD index, WORD count, Bytes payload) {
    RequestBlock b;
    b.Kind = kind;
    b.Index = index;
    b.Count = count;
    b.Payload.Append(payload.data(), payload.size());
    b.TimeStamp = 1234;
    return b;
}

TEST(Values, WordsComeFromTheirOffsetInTheBlock) {
    const RequestBlock b = Answered(1, 10, 4, {1, 0, 2, 0, 3, 0, 4, 0});
    WORD v[2] = {};
    WORD quality = 0;
    ULONGLONG ts = 0;
    // Word 12 is two words into the block, so reading starts at payload byte 4: {3, 0, 4, 0} gives
    // 3 and 4.
    ASSERT_EQ(GetWords(b, 1, 12, 2, v, 0, &quality, &ts), S_OK);
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(v[1], 4);
    EXPECT_EQ(quality, 0xC0);
    EXPECT_EQ(ts, 1234u);
    EXPECT_EQ(GetWords(b, 1, 13, 2, v, 0, &quality, &ts), E_FAIL);  // runs past the end
    EXPECT_EQ(GetWords(b, 1, 14, 1, v, 0, &quality, &ts), E_FAIL);  // outside the block
    const RequestBlock shortPayload = Answered(1, 10, 4, {1, 0, 2, 0});
    // Four words need 8 payload bytes and only 4 came. Word 10 is among them, but a short answer
    // is refused as a whole.
    EXPECT_EQ(GetWords(shortPayload, 1, 10, 1, v, 0, &quality, &ts), E_FAIL);
}

TEST(Values, ReverseWordBitsMirrorsEveryWordRead) {
    EXPECT_EQ(ReverseWordBits(0x0001), 0x8000);
    // 0001 0010 0011 0100 read backwards is 0010 1100 0100 1000.
    EXPECT_EQ(ReverseWordBits(0x1234), 0x2C48);
    const RequestBlock b = Answered(1, 0, 1, {0x01, 0x00});
    WORD v = 0;
    // The 1 turns the mirroring on. Quality and time may be null when the caller does not want
    // them.
    ASSERT_EQ(GetWords(b, 1, 0, 1, &v, 1, nullptr, nullptr), S_OK);
    EXPECT_EQ(v, 0x8000);
}

struct FieldCase {
    DWORD kind;
    int expected;  // word value or bit
};

void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << "kind " << c.kind;
}

class FieldsOfOneObject : public ::testing::TestWithParam<FieldCase> {};

// The block is made under the base kind, as it would be when read, and the value is then asked for
// under the derived kind. Each nonzero payload byte is different, so the word that comes back
// tells which offset was used.
TEST_P(FieldsOfOneObject, ComeFromTheKindsBytes) {
    // Payload bytes 0..7 = 0x00, 0x11, 0x22, ..., 0x77: word at n is (n+1)*0x11 << 8 | n*0x11.
    const RequestBlock b = Answered(ReadBaseKind(GetParam().kind), 7, 1,
                                    {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x00});
    if (IsBitKind(GetParam().kind)) {
        // Starts at a value that is neither 0 nor 1, so a getter that returned S_OK without
        // writing would be caught.
        BYTE bit = 9;
        ASSERT_EQ(GetBits(b, GetParam().kind, 7, 1, &bit, nullptr, nullptr), S_OK);
        EXPECT_EQ(bit, GetParam().expected);
    } else {
        WORD word = 0;
        ASSERT_EQ(GetWords(b, GetParam().kind, 7, 1, &word, 0, nullptr, nullptr), S_OK);
        EXPECT_EQ(word, GetParam().expected);
    }
}

// Words are low byte first: kind 3 finds 0x44, 0x55 at bytes 4 and 5 and gives 0x5544, while kind
// 4 takes bytes 6 and 7. The groups differ in layout: kind 9 reads from byte 1, but kind 12 from
// byte 2.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FieldsOfOneObject,
    ::testing::Values(FieldCase{3, 0x5544}, FieldCase{4, 0x0066}, FieldCase{5, 1},
                      FieldCase{6, 0x5544}, FieldCase{7, 0x0066}, FieldCase{8, 1},
                      FieldCase{9, 0x2211}, FieldCase{10, 0x4433}, FieldCase{11, 0},
                      FieldCase{12, 0x3322}, FieldCase{13, 0x5544}, FieldCase{14, 0},
                      FieldCase{15, 0x2211}, FieldCase{16, 0x4433}, FieldCase{17, 1}),
    [](const auto& info) { return "Kind" + std::to_string(info.param.kind); });

TEST(Values, AKind9AnswerOfSixBytesFails) {
    const RequestBlock b = Answered(9, 3, 1, {1, 2, 3, 4, 5, 6});
    WORD v = 0;
    // The word of kind 9 sits in bytes 1 and 2, which are present, so it is the length of the
    // answer that makes this fail.
    EXPECT_EQ(GetWords(b, 9, 3, 1, &v, 0, nullptr, nullptr), E_FAIL);
}

TEST(Values, Kind5ItemsAtIndices7And8NeedTwoRequestsAndKind3At7SharesTheFirst) {
    std::vector<RequestBlock> blocks;
    DeviceSettings d = Device();
    BlockLimits l;
    ReadLimits(d, ReadBaseKind(5), &l);
    ASSERT_EQ(PackBlocks(3, {7, 8}, l.maxGap, l.maxCount, &blocks), S_OK);
    // The indices are adjacent, but the limit for base kind 3 is one object per request, so they
    // cannot be merged.
    ASSERT_EQ(blocks.size(), 2u);
    for (RequestBlock& b : blocks) ASSERT_EQ(BuildReadRequest(b, d), S_OK);
    EXPECT_EQ(blocks[0].Message[10], 0x09);
    EXPECT_EQ(blocks[0].Message[12], 7);
    EXPECT_EQ(blocks[1].Message[12], 8);
    // The temporary vector lives until the end of this statement, long enough for Append to copy
    // from it. Byte 4 holds the low byte of the word for kind 3, and byte 1 is the only other
    // nonzero byte.
    blocks[0].Payload.Append(Bytes{0, 1, 0, 0, 0x2A, 0, 0, 0}.data(), 8);
    WORD preset = 0;
    BYTE running = 0;
    EXPECT_EQ(GetWords(blocks[0], 3, 7, 1, &preset, 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(GetBits(blocks[0], 5, 7, 1, &running, nullptr, nullptr), S_OK);
    EXPECT_EQ(preset, 0x2A);
    EXPECT_EQ(running, 1);
}

TEST(Values, Kind0BitsComeFromTheGroupOfEightRequest) {
    // 0x24 is 0010 0100, so bits 2 and 5 are set, standing for indices 18 and 21 of the group that
    // starts at 16.
    RequestBlock b = Answered(0, ReadRegistrationIndex(0, 21), 1, {0x24, 0x00});
    ASSERT_EQ(BuildReadRequest(b, Device()), S_OK);
    EXPECT_EQ(b.Message[12], 16);  // index 21 rounded down to 16
    // bit16 starts at 1 because its expected value is 0; a getter that left it alone would
    // otherwise pass.
    BYTE bit21 = 0, bit18 = 0, bit16 = 1;
    ASSERT_EQ(GetBits(b, 0, 21, 1, &bit21, nullptr, nullptr), S_OK);
    ASSERT_EQ(GetBits(b, 0, 18, 1, &bit18, nullptr, nullptr), S_OK);
    ASSERT_EQ(GetBits(b, 0, 16, 1, &bit16, nullptr, nullptr), S_OK);
    EXPECT_EQ(bit21, 1);  // bit 5 of byte 0
    EXPECT_EQ(bit18, 1);  // bit 2
    EXPECT_EQ(bit16, 0);
    BYTE outside = 0;
    // Index 24 belongs to the next group of eight, which this block never asked for.
    EXPECT_EQ(GetBits(b, 0, 24, 1, &outside, nullptr, nullptr), E_FAIL);
    const RequestBlock wrongSize = Answered(0, 16, 1, {0x24});
    // Bit 5 would be in the one byte that came, but a kind 0 answer must have its two bytes to be
    // used at all.
    EXPECT_EQ(GetBits(wrongSize, 0, 21, 1, &outside, nullptr, nullptr), E_FAIL);
}

TEST(Values, ABlockThatWasNotAnsweredGivesOnlyItsQualityAndTime) {
    RequestBlock b = Answered(1, 0, 1, {1, 0});
    b.Status = kBlockSkipped;
    // A recognisable value, to show that the getter leaves the caller's word alone.
    WORD v = 0x5555, quality = 0;
    ULONGLONG ts = 0;
    // S_FALSE lies between success and failure: the payload is ignored even though it is present,
    // but quality and time are still filled in so that the caller can report them. A check for
    // failure alone would take the untouched word for a reading.
    EXPECT_EQ(GetWords(b, 1, 0, 1, &v, 0, &quality, &ts), S_FALSE);
    EXPECT_EQ(v, 0x5555);
    EXPECT_EQ(quality, 0x18);
    EXPECT_EQ(ts, 1234u);
}

}  // namespace
