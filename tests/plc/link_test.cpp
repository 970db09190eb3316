// The Uni-Telway link layer on the fake line: frames byte by byte, waits, answers, failures.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/trace_log.h"
#include "platform/win32/clock.h"
#include "plc/unitelway_link.h"
#include "tests/support/fake_serial_line.h"

using Bytes = std::vector<BYTE>;
using fake_line::AnswerData;
using fake_line::Frame;
using fake_line::PlayMaster;
using fake_line::Poll;

namespace {

// Drives the link layer against a scripted serial line and a manual clock, so no hardware or real
// waiting is involved. A test queues the master's bytes with delays, runs SendMessage for the
// sending half or Transact for the whole exchange, then checks the bytes written, the result, the
// failure details, the traces and the elapsed time. A good exchange runs poll, request frame,
// 0x06, answer frame, 0x06. The poll has to be queued before the call, because nothing is sent
// without it; later input is queued up front or from onWrite, once the request has gone out.
constexpr BYTE kStation = 0x05;

ByteBuffer Buffer(const Bytes& bytes) {
    ByteBuffer b;
    b.Append(bytes.data(), bytes.size());
    return b;
}

Bytes Of(const ByteBuffer& b) {
    return Bytes(b.Data(), b.Data() + b.Size());
}

// A request message as the request layer builds it (station placeholder 0, LEN = size - 4).
Bytes Request(const Bytes& fromByte4) {
    // LEN is one byte, so fromByte4 may hold at most 255 bytes before the cast wraps. Nothing is
    // doubled and no BCC is added here; the link does both and puts the real station in byte 2.
    Bytes m = {0x10, 0x02, 0x00, static_cast<BYTE>(fromByte4.size())};
    for (BYTE b : fromByte4) m.push_back(b);
    return m;
}

class LinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The lambda captures this, so TearDown has to clear the sink before the fixture is
        // destroyed. Each text is copied into a string because a string_view does not own its
        // characters.
        SetTraceSink([this](std::string_view text) { traces.emplace_back(text); });
        port = std::make_shared<PortSettings>();
        port->OwnStationAddress = kStation;
        device.Port = port;
        device.ReadTimeout = 200;
        device.WriteTimeout = 200;
        // SendMessage takes no DeviceSettings, so tests that call it directly rely on the
        // time-outs set on the line itself.
        line.SetExchangeTimeouts(200, 200);
    }
    void TearDown() override { SetTraceSink(nullptr); }

    // Gives back Transact's code unchanged: 0 for success, 1 for a failed exchange, E_FAIL for a
    // device without a port. Since 1 equals S_FALSE, SUCCEEDED() would accept a failed exchange,
    // so tests compare exact values.
    HRESULT Exchange(const Bytes& request, ByteBuffer& response) {
        return Transact(line, device, Buffer(request), response, &lastError);
    }

    // Declared before scoped, which is built from it: members are destroyed in reverse order, so
    // the clock outlives its scope object.
    ManualClock clock;
    ScopedClock scoped{clock};
    FakeSerialLine line{u"\\Drivers\\COM1:"};
    std::shared_ptr<PortSettings> port;
    DeviceSettings device;
    // Starts at a value no test expects, so a code that was never stored cannot pass for a
    // reported one.
    DWORD lastError = 0xFFFF;
    std::vector<std::string> traces;
};

TEST(LinkHelpers, ByteSumWrapsModulo256) {
    // 0xFF + 0x02 + 0x10 is 0x111, of which the low byte 0x11 remains. An empty range may come
    // with a null pointer and sums to 0.
    const Bytes b = {0xFF, 0x02, 0x10};
    EXPECT_EQ(ByteSum(b.data(), b.size()), 0x11);
    EXPECT_EQ(ByteSum(nullptr, 0), 0);
}

TEST(LinkHelpers, StuffDleDoublesEveryDleAndUnstuffUndoesIt) {
    const Bytes source = {0x01, 0x10, 0x10, 0x02, 0x10};
    BYTE stuffed[16] = {};
    const size_t n = StuffDle(source.data(), stuffed, source.size(), sizeof stuffed);
    EXPECT_EQ(Bytes(stuffed, stuffed + n), (Bytes{0x01, 0x10, 0x10, 0x10, 0x10, 0x02, 0x10, 0x10}));
    BYTE back[16] = {};
    // Pairs are undone from left to right, so the run of four 0x10 in the middle becomes two
    // bytes, not one. The eight stuffed bytes give the original five.
    const size_t m = UnstuffDle(stuffed, back, n);
    EXPECT_EQ(Bytes(back, back + m), source);
}

TEST(LinkHelpers, StuffDleRefusesWhatDoesNotFitAndWritesNothingBeyond) {
    // Ten DLE bytes need exactly 20 bytes of output. A capacity of 19 is refused with 0 and leaves
    // the marker at index 19 alone; a capacity of 20 just fits and leaves the marker at index 20.
    const Bytes source(10, 0x10);
    BYTE out[21];
    out[19] = 0xAA;
    out[20] = 0xBB;
    EXPECT_EQ(StuffDle(source.data(), out, source.size(), 19), 0u);
    EXPECT_EQ(out[19], 0xAA);
    EXPECT_EQ(StuffDle(source.data(), out, source.size(), 20), 20u);
    EXPECT_EQ(out[20], 0xBB);
}

TEST(LinkHelpers, TraceNamesAreCutAt18CharactersFrom20On) {
    EXPECT_EQ(TraceName(u"COM1:", false), "COM1:");
    EXPECT_EQ(TraceName(u"1234567890123456789", false), "1234567890123456789");
    // The cut starts at 20 characters but leaves 18, so a 19-character name comes out longer than
    // a 20-character one.
    EXPECT_EQ(TraceName(u"12345678901234567890", false), "123456789012345678");
    // With true, only the part after the last backslash is kept, and a name without a backslash
    // stays whole.
    EXPECT_EQ(TraceName(u"\\Drivers\\COM1:", true), "COM1:");
    EXPECT_EQ(TraceName(u"\\Drivers\\COM1:", false), "\\Drivers\\COM1:");
    EXPECT_EQ(TraceName(u"NoBackslash", true), "NoBackslash");
}

// A request and the frame it must become on the line.
struct SendCase {
    // Used as the suffix of the generated test name, so it must be unique within the suite and
    // hold only characters googletest accepts there.
    const char* name;
    Bytes request;
    Bytes onLine;
};

// googletest finds this overload by argument type and prints the case name in failure messages
// instead of a byte dump.
void PrintTo(const SendCase& c, std::ostream* os) {
    *os << c.name;
}

class SendFrames : public LinkTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendFrames, GoOutByteExact) {
    line.QueueInput(Poll(kStation));
    // Queued behind the poll, so the acknowledgement is already scheduled when the frame goes out.
    line.QueueInput({0x06}, 1);
    DWORD error = 0xFFFF;
    ASSERT_TRUE(SendMessage(line, Buffer(GetParam().request), &error, 0, kStation));
    EXPECT_EQ(error, 0u);
    // The frame must leave in one write. SendMessage ends with the master's 0x06 and writes
    // nothing more itself.
    ASSERT_EQ(line.Writes().size(), 1u);
    EXPECT_EQ(line.Writes()[0], GetParam().onLine);
}

// The BCC is the sum modulo 256 of everything sent before it, including the leading 0x10 0x02. In
// the last case 0x10 + 0x02 + 0x05 + 0x0A + 0x20 + 0x07 + 0xC8 is 0x110, so the BCC is 0x10. Byte
// 2 also shows the placeholder 0 replaced by station 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendFrames,
    ::testing::Values(
        // Index 0x0010: the 0x10 is doubled, LEN stays 10 and the BCC counts both bytes.
        SendCase{"IndexDleIsDoubled",
                 Request({0x20, 0, 0, 0, 0, 0, 0x00, 0x07, 0x10, 0x00}),
                 {0x10, 0x02, 0x05, 0x0A, 0x20, 0, 0, 0, 0, 0, 0x00, 0x07, 0x10, 0x10, 0x00, 0x68}},
        // Sixteen data bytes: LEN 0x10 is itself sent as 0x10 0x10.
        SendCase{"LenDleIsDoubled",
                 Request({0x20, 1, 2, 3, 4, 5, 0x36, 0x00, 0x68, 0x07, 0x01, 0x00, 0x02, 0x00, 0x00,
                          0x00}),
                 {0x10, 0x02, 0x05, 0x10, 0x10, 0x20, 1,    2,    3,    4,    5,
                  0x36, 0x00, 0x68, 0x07, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x0E}},
        // Data chosen so the sum is 0x10: the BCC goes out once.
        SendCase{"BccDleIsNotDoubled",
                 Request({0x20, 0, 0, 0, 0, 0, 0x00, 0x07, 0xC8, 0x00}),
                 {0x10, 0x02, 0x05, 0x0A, 0x20, 0, 0, 0, 0, 0, 0x00, 0x07, 0xC8, 0x00, 0x10}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, APollForAnotherStationIsNotTakenAsOurs) {
    line.QueueInput(Poll(0x07));
    // Our poll comes 50 ms after the foreign one. A link that took the first poll would finish
    // before that, which the elapsed-time check below would catch.
    line.QueueInput(Poll(kStation), 50);
    line.QueueInput({0x06}, 60);
    const ULONGLONG start = clock.TickCount();
    ASSERT_TRUE(SendMessage(line, Buffer(Request({0x20, 0, 0, 0, 0, 0, 0x09, 0x07, 0, 0})),
                            &lastError, 0, kStation));
    EXPECT_GE(clock.TickCount() - start, 50u);
    ASSERT_EQ(line.Writes().size(), 1u);
}

TEST_F(LinkTest, MoreThan511WaitingBytesAreDrained509AtATimeBeforeThePoll) {
    Bytes noise(1000, 0x55);
    // The poll is the very end of the 1003 bytes, so draining must not throw away the tail of the
    // last block. The 0x55 filler cannot be mistaken for the start of a poll.
    for (BYTE b : Poll(kStation)) noise.push_back(b);
    line.QueueInput(noise);
    line.QueueInput({0x06}, 1);
    ASSERT_TRUE(SendMessage(line, Buffer(Request({0x20, 0, 0, 0, 0, 0, 0x09, 0x07, 0, 0})),
                            &lastError, 0, kStation));
    const std::vector<DWORD> reads = line.ReadRequests();
    // The third read is the one that fetches the acknowledgement after the two draining reads.
    ASSERT_GE(reads.size(), 3u);
    EXPECT_EQ(reads[0], 509u);
    EXPECT_EQ(reads[1], 494u);  // 1003 - 509 bytes, less than 512: read at once
}

TEST_F(LinkTest, NoPollFailsTheSendAfter101ChecksAndTracesTheFullName) {
    ByteBuffer response;
    const ULONGLONG start = clock.TickCount();
    EXPECT_EQ(Exchange(Request({0x20, 0, 0, 0, 0, 0, 0x09, 0x07, 0, 0}), response), 1);
    // 100 sleeps of 10 ms: the 101st unsuccessful check fails at once.
    EXPECT_EQ(clock.TickCount() - start, 1000u);
    unitelway::FailureInfo info;
    // Sent a second time without Exchange, which passes no FailureInfo on. This must follow the
    // elapsed-time check, because the second attempt advances the clock again.
    EXPECT_FALSE(SendMessage(line, Buffer(Request({0x20, 0, 0, 0, 0, 0, 0x09, 0x07, 0, 0})),
                             &lastError, 0, kStation, &info));
    EXPECT_EQ(info.failure, unitelway::Failure::NoPoll);
    EXPECT_TRUE(line.Writes().empty());
    // Send and receive failures are traced with the full device path, while the detail traces of
    // the receiving side use the short name.
    EXPECT_EQ(traces[0], "\\Drivers\\COM1: send error");
}

TEST_F(LinkTest, AMissingAcknowledgementFailsTheSend) {
    line.QueueInput(Poll(kStation));
    ByteBuffer response;
    unitelway::FailureInfo info;
    EXPECT_EQ(Transact(line, device, Buffer(Request({0x20, 0, 0, 0, 0, 0, 0x09, 0x07, 0, 0})),
                       response, &lastError, &info),
              1);
    EXPECT_EQ(info.failure, unitelway::Failure::NoAck);
    // One write means the frame is not repeated when the acknowledgement stays away.
    EXPECT_EQ(line.Writes().size(), 1u);
    EXPECT_EQ(traces, std::vector<std::string>{"\\Drivers\\COM1: send error"});
}

TEST_F(LinkTest, APollDuringTheAnswerWaitIsAnsweredWithEot) {
    const Bytes answer = Frame(kStation, AnswerData(0x39, {1, 2, 3, 4, 5, 6, 7, 8}));
    line.QueueInput(Poll(kStation));
    line.onWrite = [&](FakeSerialLine& l, const Bytes& w) {
        // Only the request frame is longer than three bytes. Without this test the link's own
        // one-byte replies would queue the whole script again.
        if (w.size() > 3) {
            l.QueueInput({0x06}, 1);
            // Arrives between the acknowledgement and the answer, while the link has nothing to
            // send. It must reply 0x04 and go on waiting.
            l.QueueInput(Poll(kStation), 5);
            l.QueueInput(answer, 40);
        }
    };
    ByteBuffer response;
    ASSERT_EQ(Exchange(Request({0x20, 0, 0, 0, 0, 0, 0x09, 0x07, 0, 0}), response), 0);
    const auto writes = line.Writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1], Bytes{0x04});
    EXPECT_EQ(writes[2], Bytes{0x06});
    EXPECT_EQ(Of(response), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(LinkTest, TwoConsecutiveDleDataBytesCountAsTwo) {
    PlayMaster(line, kStation, Frame(kStation, AnswerData(0x66, {0x00, 0x10, 0x10})));
    ByteBuffer response;
    ASSERT_EQ(Exchange(Request({0x20, 0, 0, 0, 0, 0, 0x36, 0, 0x68, 7, 0, 0, 1, 0}), response), 0);
    // LEN counts unstuffed bytes, 10 here, while 12 data bytes travel on the line. Counting raw
    // bytes would end the frame early and leave its tail unread. The leading 0x00 is byte 11,
    // ahead of the word payload.
    EXPECT_EQ(Of(response), (Bytes{0x10, 0x10}));
    EXPECT_EQ(line.Unread(), 0u);
}

TEST_F(LinkTest, AnAnswerEndingInDleWithBccDleIsRead) {
    // Last data byte 0x10 (sent doubled) followed by a BCC that is 0x10 as well.
    Bytes data = AnswerData(0x66, {0x00, 0x00, 0x10});
    Bytes frame = Frame(kStation, data);
    const BYTE want = 0x10;
    // Shifts the checksum by changing a header byte that the payload does not include. The sum is
    // 0xC7 at first, so 0x49 is added to a zero byte and the total becomes 0x110. As 0x49 is not
    // 0x10, the change adds no stuffing. The frame then ends in three 0x10 bytes: one data pair
    // and a single BCC.
    data[1] = static_cast<BYTE>(data[1] + (want - frame.back()));
    frame = Frame(kStation, data);
    ASSERT_EQ(frame.back(), 0x10);
    PlayMaster(line, kStation, frame);
    ByteBuffer response;
    ASSERT_EQ(Exchange(Request({0x20, 0, 0, 0, 0, 0, 0x36, 0, 0x68, 7, 0, 0, 1, 0}), response), 0);
    EXPECT_EQ(Of(response), (Bytes{0x00, 0x10}));
}

TEST_F(LinkTest, AWrongBccIsAcknowledgedThenReported) {
    PlayMaster(line, kStation, fake_line::FrameWithBadBcc(kStation, AnswerData(0x39, Bytes(9))));
    ByteBuffer response;
    EXPECT_EQ(Exchange(Request({0x20, 0, 0, 0, 0, 0, 0x09, 0x07, 0, 0}), response), 1);
    // The master still gets its 0x06, so the bad checksum shows only in the result and the traces.
    EXPECT_EQ(line.Writes().back(), Bytes{0x06});
    EXPECT_EQ(traces,
              (std::vector<std::string>{"COM1: BCC check error", "\\Drivers\\COM1: recv error"}));
    EXPECT_TRUE(response.Empty());
}

TEST_F(LinkTest, AGenericObjectErrorStatusIsReportedWithoutPayload) {
    // Code 0xB2 at byte 10, status 05 at byte 17.
    PlayMaster(line, kStation,
               Frame(kStation, AnswerData(0xB2, {0x81, 0x01, 0x00, 0x00, 0xFF, 0x00, 0x05, 1, 2})));
    ByteBuffer response;
    unitelway::FailureInfo info;
    EXPECT_EQ(Transact(line, device,
                       Buffer(Request({0x20, 0, 0, 0, 0, 0, 0x82, 7, 0x81, 1, 0, 0, 0xFF, 1, 0})),
                       response, &lastError, &info),
              1);
    EXPECT_EQ(info.failure, unitelway::Failure::Status);
    EXPECT_EQ(info.status, 0x05);
    EXPECT_EQ(traces, (std::vector<std::string>{"COM1: READ_GENERIC-OBJECT error status=05",
                                                "\\Drivers\\COM1: recv error"}));
    // The bytes 1, 2 after the status stand where payload would begin at byte 18, but a nonzero
    // status keeps them from the caller.
    EXPECT_TRUE(response.Empty());
}

TEST_F(LinkTest, FrameMode2SendsNothingAndFails) {
    device.FrameMode = 2;
    // A poll is waiting, so the missing write cannot be put down to a lack of permission to send.
    // The mode is refused before the line is read at all.
    line.QueueInput(Poll(kStation));
    ByteBuffer response;
    EXPECT_EQ(Exchange(Request({0x20, 0, 0, 0, 0, 0, 0x09, 0x07, 0, 0}), response), 1);
    EXPECT_TRUE(line.Written().empty());
    EXPECT_TRUE(line.ReadRequests().empty());
}

TEST_F(LinkTest, ADeviceWithoutPortIsAnInternalFailure) {
    // The only case here that yields E_FAIL rather than 1, which keeps a setup failure apart from
    // a failed exchange.
    device.Port = nullptr;
    ByteBuffer response;
    EXPECT_EQ(Exchange(Request({0x20, 0, 0, 0, 0, 0, 0x09, 0x07, 0, 0}), response), E_FAIL);
}

TEST_F(LinkTest, TimeoutsThatCannotBeSetFailTheExchange) {
    line.FailTimeouts(true);
    ByteBuffer response;
    EXPECT_EQ(Exchange(Request({0x20, 0, 0, 0, 0, 0, 0x09, 0x07, 0, 0}), response), 1);
    // A missing poll would also return 1, so the stored error code is what shows that setting the
    // time-outs failed.
    EXPECT_EQ(lastError, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(LinkTest, AReadErrorLeavesTheSystemErrorInLastError) {
    // Gives the link something to read, so that the injected read error is met.
    line.QueueInput(Poll(kStation));
    line.FailReads(ERROR_IO_DEVICE);
    ByteBuffer response;
    EXPECT_EQ(Exchange(Request({0x20, 0, 0, 0, 0, 0, 0x09, 0x07, 0, 0}), response), 1);
    EXPECT_EQ(lastError, static_cast<DWORD>(ERROR_IO_DEVICE));
}

// An answer code and the payload it hands up.
struct PayloadCase {
    const char* name;
    BYTE code;
    // Starts at byte 11 of the unstuffed frame: bytes 0 to 3 are the header with LEN, 4 to 9
    // precede the code, and the code is byte 10.
    Bytes rest;  // bytes after the code
    Bytes payload;
};

void PrintTo(const PayloadCase& c, std::ostream* os) {
    *os << c.name;
}

class AnswerPayloads : public LinkTest, public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(AnswerPayloads, FollowTheAnswerCode) {
    PlayMaster(line, kStation, Frame(kStation, AnswerData(GetParam().code, GetParam().rest)));
    ByteBuffer response;
    // The request is the same for every case, so the code in the answer alone decides where the
    // payload starts.
    ASSERT_EQ(Exchange(Request({0x20, 0, 0, 0, 0, 0, 0x09, 0x07, 0, 0}), response), 0);
    EXPECT_EQ(Of(response), GetParam().payload);
}

// A word answer without data ends at byte 10, before its payload offset 12, and succeeds with an
// empty response. For the unlisted code, 12 unstuffed bytes took 14 on the line, one more for the
// doubled 0x10 and one for the BCC, so two zeros follow.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerPayloads,
    ::testing::Values(PayloadCase{"WordsFromByte12", 0x66, {0x07, 0x34, 0x12}, {0x34, 0x12}},
                      PayloadCase{"BitFromByte11", 0x30, {0x08, 0x00}, {0x08, 0x00}},
                      PayloadCase{"TimerFromByte11", 0x39, {1, 2}, {1, 2}},
                      PayloadCase{"GenericFromByte18",
                                  0xB2,
                                  {0x81, 0x01, 0, 0, 0xFF, 0x00, 0x00, 0xAA, 0xBB},
                                  {0xAA, 0xBB}},
                      PayloadCase{"TooShortGivesNothing", 0x66, {}, {}},
                      // Other codes: the whole unstuffed frame, padded to the bytes on the line.
                      PayloadCase{
                          "OtherCodeWholeFramePadded",
                          0xFE,
                          {0x10},
                          {0x10, 0x02, 0x05, 0x08, 0x20, 0, 0, 0, 0, 0, 0xFE, 0x10, 0x00, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, AFrameForAnotherStationIsDroppedAndTheWaitGoesOn) {
    line.QueueInput(Poll(kStation));
    line.onWrite = [](FakeSerialLine& l, const Bytes& w) {
        if (w.size() > 3) {
            l.QueueInput({0x06}, 1);
            // No LEN or data follows, so the link has to drop the frame on the station byte alone
            // and look for a new header.
            l.QueueInput({0x10, 0x02, 0x09}, 5);  // another station's header
            l.QueueInput(Frame(kStation, AnswerData(0x39, {9})), 20);
        }
    };
    ByteBuffer response;
    ASSERT_EQ(Exchange(Request({0x20, 0, 0, 0, 0, 0, 0x09, 0x07, 0, 0}), response), 0);
    EXPECT_EQ(Of(response), Bytes{9});
}

TEST_F(LinkTest, AFrameTooLongForTheBufferFailsWithoutOverrun) {
    // LEN 255 of 0x10 data: 3 + 2 + 510 + 1 bytes on the line, more than 512.
    PlayMaster(line, kStation, Frame(kStation, Bytes(255, 0x10)));
    ByteBuffer response;
    // Unstuffed, this frame would be well under the limit; it is the doubling that makes it too
    // long. The response must stay empty rather than hold the part that fitted.
    EXPECT_EQ(Exchange(Request({0x20, 0, 0, 0, 0, 0, 0x09, 0x07, 0, 0}), response), 1);
    EXPECT_TRUE(response.Empty());
}

TEST_F(LinkTest, ARequestTooLongAfterStuffingFailsTheSend) {
    line.QueueInput(Poll(kStation));
    // The largest body LEN can express, doubled to 510 bytes before header and BCC. With a poll
    // queued, the length is the reason for the failure, and not even a shortened frame may go out.
    Bytes body(255, 0x10);
    EXPECT_FALSE(SendMessage(line, Buffer(Request(body)), &lastError, 0, kStation));
    EXPECT_TRUE(line.Written().empty());
}

// The master keeps talking after our frame without acknowledging it: the wait for the ACK ends
// within the exchange's read time-out, not after 512 bytes.
struct AckWaitCase {
    const char* name;
    DWORD readTimeoutMs;
    Bytes chatter;  // what the master sends, every gapMs
    DWORD gapMs;
    DWORD ackAtMs;  // 0: never
    // True means only that the acknowledgement was seen. No answer is queued in any case, so the
    // exchange still fails later.
    bool sent;
};

void PrintTo(const AckWaitCase& c, std::ostream* os) {
    *os << c.name;
}

class AckWait : public LinkTest, public ::testing::WithParamInterface<AckWaitCase> {};

TEST_P(AckWait, IsBoundedByTheReadTimeout) {
    const AckWaitCase& c = GetParam();
    // Differs from the 200 ms that SetUp put on the line in some cases, so Transact has to apply
    // the device's value itself.
    device.ReadTimeout = c.readTimeoutMs;
    line.QueueInput(Poll(kStation));
    line.onWrite = [&c](FakeSerialLine& l, const Bytes& w) {
        if (w.size() <= 3) return;
        // Input is queued in time order.
        for (DWORD i = 1; i <= 600 && (!c.ackAtMs || c.gapMs * i < c.ackAtMs); ++i) {
            // With an acknowledgement at 950 ms and a gap of 300 ms, chatter is queued at 300, 600
            // and 900 ms and stops before 1200. Without one, 600 pieces are queued, far beyond the
            // allowed wait.
            l.QueueInput(c.chatter, c.gapMs * i);
        }
        if (c.ackAtMs) l.QueueInput({0x06}, c.ackAtMs);
    };
    ByteBuffer response;
    unitelway::FailureInfo info;
    const ULONGLONG start = clock.TickCount();
    Transact(line, device, Buffer(Request({0x20, 0, 0, 0, 0, 0, 0x09, 0x07, 0, 0})), response,
             &lastError, &info);
    if (c.sent) {
        EXPECT_NE(info.failure, unitelway::Failure::NoAck);
    } else {
        EXPECT_EQ(info.failure, unitelway::Failure::NoAck);
        // The limit covers the whole wait, not each read. With one byte every 190 ms, a 200 ms
        // limit that restarted per read would never expire, and 512 bytes would take about 97
        // seconds.
        EXPECT_LE(clock.TickCount() - start, 2 * c.readTimeoutMs);
    }
}

INSTANTIATE_TEST_SUITE_P(
    LinkTest, AckWait,
    ::testing::Values(AckWaitCase{"PollsOfOthersEvery300ms", 1000, Poll(0x07), 300, 0, false},
                      AckWaitCase{"OneByteJustInsideEachReadTimeout", 200, {0x55}, 190, 0, false},
                      AckWaitCase{"AckAfterChatterInTime", 1000, Poll(0x07), 300, 950, true}),
    [](const auto& info) { return std::string(info.param.name); });

// On a shared bus other stations' replies and noise pass our port. They must not hide our poll.
TEST_F(LinkTest, APollSplitOverTwoReadsAfterAStrayByteIsFound) {
    // A stray 0x04 shifts the poll by one byte and the station byte comes in a later read. The
    // link must keep the trailing 0x10 0x05 and join it with what follows, not read in fixed
    // groups of three.
    line.QueueInput({0x04, 0x10, 0x05});
    line.QueueInput({kStation}, 5);
    line.onWrite = [](FakeSerialLine& l, const Bytes&) { l.QueueInput({0x06}, 1); };
    unitelway::FailureInfo info;
    ASSERT_TRUE(SendMessage(line, Buffer(Request({0x20, 0, 0, 0, 0, 0, 0x09, 0x07, 0, 0})),
                            &lastError, 0, kStation, &info))
        << unitelway::FailureText(info.failure);
    EXPECT_EQ(line.Writes().size(), 1u);
}

struct StrayCase {
    const char* name;
    Bytes stray;
};

void PrintTo(const StrayCase& c, std::ostream* os) {
    *os << c.name;
}

class StrayBytesBeforeTheAnswer : public LinkTest,
                                  public ::testing::WithParamInterface<StrayCase> {};

TEST_P(StrayBytesBeforeTheAnswer, DoNotMisalignIt) {
    const Bytes stray = GetParam().stray;
    line.QueueInput(Poll(kStation));
    line.onWrite = [&stray](FakeSerialLine& l, const Bytes& w) {
        if (w.size() <= 3) return;
        l.QueueInput({0x06}, 1);
        l.QueueInput(stray, 5);
        l.QueueInput(Poll(kStation), 10);
        // The same bytes come again right before the answer, so both the search for a poll and the
        // search for a frame header have to skip them.
        l.QueueInput(stray, 15);
        l.QueueInput(Frame(kStation, AnswerData(0x39, {7, 8})), 20);
    };
    ByteBuffer response;
    ASSERT_EQ(Exchange(Request({0x20, 0, 0, 0, 0, 0, 0x09, 0x07, 0, 0}), response), 0);
    EXPECT_EQ(Of(response), (Bytes{7, 8}));
    const auto writes = line.Writes();
    // Request, 0x04 and final 0x06. A fourth write would mean that the stray poll for station 7
    // had been answered too.
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1], Bytes{0x04});  // our poll answered
    EXPECT_EQ(line.Unread(), 0u);
}

// The noise case ends in 0x10, so the line carries 0x10 0x10 0x05 and later 0x10 0x10 0x02. The
// search must restart at the second 0x10 instead of discarding both.
INSTANTIATE_TEST_SUITE_P(LinkTest, StrayBytesBeforeTheAnswer,
                         ::testing::Values(StrayCase{"AnotherStationsEot", {0x04}},
                                           StrayCase{"TwoNoiseBytes", {0xFF, 0x10}},
                                           StrayCase{"PollOfAnotherStationAndItsEot",
                                                     {0x10, 0x05, 0x07, 0x04}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every prefix of a valid answer ends the exchange as a failure, bounded by the time-outs.
TEST_F(LinkTest, EveryTruncatedAnswerFailsCleanly) {
    const Bytes answer = Frame(kStation, AnswerData(0x66, {0x07, 0x10, 0x00, 0x34, 0x12}));
    // The full frame has 18 bytes. Cut 0 leaves only the acknowledgement, cut 13 splits the
    // doubled 0x10, and cut 17 lacks just the BCC.
    for (size_t cut = 0; cut < answer.size(); ++cut) {
        // A new line for each cut keeps leftover input out of the next round. The clock is shared
        // and keeps running, so each round measures from its own start.
        FakeSerialLine cutLine;
        cutLine.SetExchangeTimeouts(200, 200);
        PlayMaster(cutLine, kStation, Bytes(answer.begin(), answer.begin() + cut));
        ByteBuffer response;
        DWORD error = 0;
        const ULONGLONG start = clock.TickCount();
        EXPECT_EQ(Transact(cutLine, device, Buffer(Request({0x20, 0, 0, 0, 0, 0, 0x09, 7, 0, 0})),
                           response, &error),
                  1)
            << "cut at " << cut;
        EXPECT_LE(clock.TickCount() - start, 2000u) << "cut at " << cut;
    }
}

}  // namespace
