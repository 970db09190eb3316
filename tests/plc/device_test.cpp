// Device operations on fake lines: suspension, reads, writes, the channel reader, two ports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

#include "platform/oleaut/CVariant.h"
#include "platform/opc/opc_errors.h"
#include "platform/win32/clock.h"
#include "plc/COPCReadOperation.h"
#include "plc/COPCWriteOperation.h"
#include "plc/DeviceState.h"
#include "plc/ExecuteBlock.h"
#include "plc/uni_te_requests.h"
#include "tests/plc/plc_test_doubles.h"

namespace {

// Drives PLC reads and writes over fake serial lines, on a manual clock, against a simulated
// memory. A test makes tags on a device, gives them to a read or write operation and runs it; the
// PortRegistry then opens the line of the device's port, and AnswerFromMemory lets that line reply
// as the station. Values, qualities, times and exchange counts are checked afterwards. DeviceTest
// holds the shared lines, registry, memory and clock, and a test with a second port must add its
// line to the map before running. DeviceStateRules checks the suspension count without any port.
constexpr BYTE kStation = 1;

// Gives the tests one set of limits: three failures in a row suspend the device for 10000 ms. The
// port may be null when only DeviceState is tested, because nothing is opened then.
std::shared_ptr<DeviceSettings> MakeDevice(std::shared_ptr<PortSettings> port, DWORD model = 1) {
    auto d = std::make_shared<DeviceSettings>();
    d->Port = std::move(port);
    d->DeviceModel = model;
    d->ReadTimeout = 100;
    d->WriteTimeout = 100;
    d->FailuresBeforeSuspend = 3;
    d->SuspendTime = 10000;
    d->FillLimitsAndFlags(nullptr);
    return d;
}

// Threads for the port-group tasks.
PlcTaskRunner ThreadRunner() {
    // Returning true tells the operation that the work was accepted. The threads are detached, so
    // the operation itself has to wait for its groups; the tests read results as soon as Execute
    // returns.
    return [](std::function<void()> work) {
        std::thread(std::move(work)).detach();
        return true;
    };
}

class DeviceTest : public ::testing::Test {
  protected:
    DeviceTest() {
        port = std::make_shared<PortSettings>();
        port->FileName = u"COM1:";
        port->OwnStationAddress = kStation;
        // Keyed by the address of the settings, not by the port name, so a copied PortSettings
        // counts as another port and needs its own entry.
        lines[port.get()] = std::make_shared<FakeSerialLine>(u"COM1:");
        registry = std::make_shared<PortRegistry>(
            [this](const PortSettings& p, std::shared_ptr<SerialLine>* line) {
                // Counts attempts, refused ones included, before the outcome is known.
                ++opens;
                auto found = lines.find(&p);
                // A port without a line in the map fails to open in the same way as one refused
                // through failOpen.
                if (found == lines.end() || failOpen) return E_FAIL;
                *line = found->second;
                return S_OK;
            });
        device = MakeDevice(port);
    }
    FakeSerialLine& Line(const std::shared_ptr<PortSettings>& p) { return *lines[p.get()]; }

    ManualClock clock;
    // Declared after clock, because members are built in this order and destroyed in reverse: the
    // manual clock exists before it is installed and outlives its use.
    ScopedClock scoped{clock};
    std::shared_ptr<PortSettings> port;
    std::map<const PortSettings*, std::shared_ptr<FakeSerialLine>> lines;
    std::shared_ptr<PortRegistry> registry;
    std::shared_ptr<DeviceSettings> device;
    plcsim::PlcMemory memory;
    int opens = 0;
    bool failOpen = false;
};

TEST(DeviceStateRules, SuspendsAfterFailuresBeforeSuspendAndResumesAfterSuspendTime) {
    ManualClock clock;
    ScopedClock scoped(clock);
    auto device = MakeDevice(nullptr);
    DeviceState state;
    state.SetDevice(device);
    // true reports a failure and false a success. The third failure in a row reaches the limit of
    // 3.
    state.ReportResult(true);
    state.ReportResult(true);
    EXPECT_TRUE(state.IsAvailable());
    state.ReportResult(true);
    EXPECT_FALSE(state.IsAvailable());
    // One millisecond short of SuspendTime, so the next step of 1 ms pins the end of the
    // suspension to exactly 10000.
    clock.Advance(9999);
    EXPECT_FALSE(state.IsAvailable());
    clock.Advance(1);
    EXPECT_TRUE(state.IsAvailable());
    // The count starts again from zero, so the device gets three fresh attempts after a
    // suspension.
    EXPECT_EQ(state.FailureCount(), 0u);
}

TEST(DeviceStateRules, ASuccessResetsTheCount) {
    auto device = MakeDevice(nullptr);
    DeviceState state;
    state.SetDevice(device);
    state.ReportResult(true);
    state.ReportResult(true);
    // The count runs 1, 2, 0, 1, 2 and never reaches 3, although four failures were reported in
    // total.
    state.ReportResult(false);
    state.ReportResult(true);
    state.ReportResult(true);
    EXPECT_TRUE(state.IsAvailable());
    EXPECT_EQ(state.FailureCount(), 2u);
}

TEST(DeviceStateRules, SuspendTime0NeverSuspends) {
    auto device = MakeDevice(nullptr);
    device->SuspendTime = 0;
    DeviceState state;
    state.SetDevice(device);
    // Ten failures are well past the limit of 3, yet with SuspendTime 0 the count stays at zero as
    // well.
    for (int i = 0; i < 10; ++i) state.ReportResult(true);
    EXPECT_TRUE(state.IsAvailable());
    EXPECT_EQ(state.FailureCount(), 0u);
}

TEST_F(DeviceTest, ASuspendedDeviceIsSkippedWithoutTrafficAndContactedAgainLater) {
    TestTag tag(device, 1, 10);
    COPCReadOperation reader(registry, ThreadRunner());
    PlcTag* tags[] = {&tag};
    DWORD keys[] = {0};
    ASSERT_EQ(reader.SetTagList(1, tags, keys), S_OK);
    // Nobody polls: every exchange fails after its 101 checks.
    for (int i = 0; i < 3; ++i) {
        // Scan still answers S_OK when an exchange fails; the failure reaches the tag as its
        // quality. The third round suspends the device.
        ASSERT_EQ(reader.Scan(), S_OK);
        EXPECT_EQ(tag.Last().quality, kQualityCommFailure);
    }
    // Compared after the next scan: an unchanged number of read requests shows that the suspended
    // device's line was not touched.
    const size_t checks = Line(port).ReadRequests().size();
    const ULONGLONG before = clock.TickCount();
    ASSERT_EQ(reader.Scan(), S_OK);
    EXPECT_EQ(tag.Last().quality, kQualityCommFailure);
    EXPECT_EQ(reader.LastExchangeCount(), 0u);
    EXPECT_LT(clock.TickCount() - before, 100u);  // only the pause, no 1 s wait for a poll
    EXPECT_EQ(Line(port).ReadRequests().size(), checks);
    // Passes the whole SuspendTime. The line starts to answer only now, so the good value below
    // must come from a new exchange.
    clock.Advance(10000);
    AnswerFromMemory(Line(port), kStation, memory);
    memory.Set(1, 10, 77);
    ASSERT_EQ(reader.Scan(), S_OK);
    EXPECT_EQ(reader.LastExchangeCount(), 1u);
    EXPECT_EQ(tag.Last().quality, kQualityGood);
    EXPECT_EQ(tag.Last().value, 77);
}

TEST_F(DeviceTest, ReadsGiveValuesWithTheBlockTimeAndQuality) {
    AnswerFromMemory(Line(port), kStation, memory);
    // As VT_I2 the bits 0xFFFF read as -1, which shows that the tag's type decides how the word is
    // interpreted.
    memory.Set(1, 10, 0xFFFF);
    memory.Set(1, 11, 0x0001);
    memory.Set(1, 12, 0x0002);
    memory.Set(0, 21, 1);
    memory.Set(3, 7, 42);
    TestTag word(device, 1, 10, VT_I2);
    // The last argument is the number of objects: this value covers words 11 and 12.
    TestTag dword(device, 1, 11, VT_I4, 2);
    TestTag bit(device, 0, 21, VT_BOOL);
    TestTag preset(device, 3, 7);
    COPCReadOperation op(registry, ThreadRunner());
    for (PlcTag* t : std::vector<PlcTag*>{&word, &dword, &bit, &preset})
        ASSERT_EQ(op.AddTag(t), S_OK);
    const ULONGLONG start = clock.SystemTime();
    ASSERT_EQ(op.Execute(), S_OK);
    // Word 10 and the pair at 11 and 12 are adjacent and share one exchange. The bit and the
    // preset are of other kinds and need one each.
    EXPECT_EQ(op.LastExchangeCount(), 3u);  // words 10..12, bits 16..23, timer 7
    PlcTagReading r;
    ASSERT_EQ(op.GetTagValue(&word, &r), S_OK);
    EXPECT_EQ(r.value.vt, VT_I2);
    EXPECT_EQ(r.value.iVal, -1);
    EXPECT_EQ(r.quality, kQualityGood);
    EXPECT_GE(r.timeStamp, start);
    ASSERT_EQ(op.GetTagValue(&dword, &r), S_OK);
    // Word 11 holds 0x0001 and word 12 holds 0x0002, which gives 0x00020001.
    EXPECT_EQ(r.value.lVal, 0x00020001);  // low word first
    ASSERT_EQ(op.GetTagValue(&bit, &r), S_OK);
    EXPECT_EQ(r.value.boolVal, VARIANT_TRUE);
    ASSERT_EQ(op.GetTagValue(&preset, &r), S_OK);
    EXPECT_EQ(r.value.uiVal, 42);
    VariantClear(&r.value);
}

TEST_F(DeviceTest, AValueSpanningTwoBlocksTakesTheLatestTimeAndLowestQuality) {
    // FrameMode 0 caps word blocks at 15: objects 14 and 15 land in two blocks.
    AnswerFromMemory(Line(port), kStation, memory);
    memory.Set(1, 14, 0x5678);
    memory.Set(1, 15, 0x1234);
    // Makes the first block start at 0, so its 15 words end at 14 and word 15 falls into the next.
    // Without this tag one block could hold both halves of the split value.
    TestTag first(device, 1, 0);
    TestTag split(device, 1, 14, VT_UI4, 2);
    COPCReadOperation op(registry, ThreadRunner());
    op.AddTag(&first);
    op.AddTag(&split);
    ASSERT_EQ(op.Execute(), S_OK);
    EXPECT_EQ(op.LastExchangeCount(), 2u);
    PlcTagReading r;
    ASSERT_EQ(op.GetTagValue(&split, &r), S_OK);
    // Word 14 supplies the low half 0x5678 and word 15 the high half 0x1234, each from its own
    // block.
    EXPECT_EQ(r.value.ulVal, 0x12345678u);
    PlcTagReading f;
    op.GetTagValue(&first, &f);
    EXPECT_GT(r.timeStamp, f.timeStamp);  // the second block came later
}

TEST_F(DeviceTest, AWrongSizePayloadGivesQuality0AndTheCurrentTime) {
    AnswerFromMemory(Line(port), kStation, memory, /*wrongSize=*/true);
    TestTag tag(device, 9, 3);
    COPCReadOperation op(registry, ThreadRunner());
    op.AddTag(&tag);
    ASSERT_EQ(op.Execute(), S_OK);
    // Moves the clock on after the exchange, so the time of the GetTagValue call can be told from
    // the time of the block.
    clock.Advance(5);
    PlcTagReading r;
    // Here the call itself fails, unlike a failed exchange, which answers S_OK and shows the
    // problem in the quality alone.
    EXPECT_EQ(op.GetTagValue(&tag, &r), E_FAIL);
    EXPECT_EQ(r.quality, kQualityBad);
    EXPECT_EQ(r.timeStamp, clock.SystemTime());
    EXPECT_EQ(r.value.vt, VT_EMPTY);
}

TEST_F(DeviceTest, AFailedExchangeGives0x18WithTheBlockTime) {
    TestTag tag(device, 1, 3);
    COPCReadOperation op(registry, ThreadRunner());
    op.AddTag(&tag);
    const ULONGLONG start = clock.SystemTime();
    // The line has no answers set up, so the exchange fails, but Execute still succeeds: failures
    // belong to the tags.
    ASSERT_EQ(op.Execute(), S_OK);
    PlcTagReading r;
    EXPECT_EQ(op.GetTagValue(&tag, &r), S_OK);
    EXPECT_EQ(r.quality, kQualityCommFailure);
    // The block keeps the time at which its exchange began, even though the wait for a poll has
    // moved the clock since.
    EXPECT_EQ(r.timeStamp, start);
    EXPECT_EQ(r.value.vt, VT_EMPTY);
}

TEST_F(DeviceTest, APortThatCannotBeOpenedFailsItsTagsAndIsTriedAgain) {
    // The registry's opener reads this flag on each attempt, so the test can switch the fault on
    // and off between runs.
    failOpen = true;
    TestTag tag(device, 1, 3);
    COPCReadOperation op(registry, ThreadRunner());
    op.AddTag(&tag);
    ASSERT_EQ(op.Execute(), S_OK);
    PlcTagReading r;
    op.GetTagValue(&tag, &r);
    EXPECT_EQ(r.quality, kQualityCommFailure);
    failOpen = false;
    AnswerFromMemory(Line(port), kStation, memory);
    ASSERT_EQ(op.Execute(), S_OK);
    op.GetTagValue(&tag, &r);
    EXPECT_EQ(r.quality, kQualityGood);
    // One refused attempt and one successful one: the failed open was not remembered as final.
    EXPECT_EQ(opens, 2);
    ASSERT_EQ(op.Execute(), S_OK);
    EXPECT_EQ(opens, 2);  // kept open in the registry
}

TEST_F(DeviceTest, TheChannelReaderHandsEveryPairItsResult) {
    AnswerFromMemory(Line(port), kStation, memory);
    memory.Set(1, 5, 9);
    TestTag readable(device, 1, 5);
    TestTag writeOnly(device, 1, 6);
    writeOnly.rights = kPlcAccessWrite;
    COPCReadOperation reader(registry, ThreadRunner());
    // The same tag appears twice with keys 0 and 2, and the write-only tag once. Each pair must
    // get its own result.
    PlcTag* tags[] = {&readable, &readable, &writeOnly};
    DWORD keys[] = {0, 2, 0};
    ASSERT_EQ(reader.SetTagList(3, tags, keys), S_OK);
    clock.Advance(3);
    ASSERT_EQ(reader.Scan(), S_OK);
    EXPECT_EQ(reader.LastExchangeCount(), 1u);  // one tag's objects, two keys
    ASSERT_EQ(readable.received.size(), 2u);
    EXPECT_EQ(readable.received[0].key, 0u);
    EXPECT_EQ(readable.received[1].key, 2u);
    EXPECT_EQ(readable.received[1].value, 9);
    // Scan hands over the results at the present clock time, and nothing moves the clock between
    // that and this check.
    EXPECT_EQ(readable.received[1].updateTime, clock.SystemTime());
    ASSERT_EQ(writeOnly.received.size(), 1u);
    // A tag that may not be read gets its error without any exchange, which is why the count above
    // is 1.
    EXPECT_EQ(writeOnly.received[0].result, OPC_E_BADRIGHTS);
    // Every cycle reads again; a new list replaces the old one.
    ASSERT_EQ(reader.Scan(), S_OK);
    EXPECT_EQ(readable.received.size(), 4u);
    // The new list holds just the write-only tag, so the readable one receives nothing more and no
    // exchange takes place.
    ASSERT_EQ(reader.SetTagList(1, tags + 2, keys + 2), S_OK);
    ASSERT_EQ(reader.Scan(), S_OK);
    EXPECT_EQ(readable.received.size(), 4u);
    EXPECT_EQ(reader.LastExchangeCount(), 0u);
}

TEST_F(DeviceTest, TwoDevicesOnOnePortTakeTurns) {
    auto second = MakeDevice(port);
    // A different routing byte sets the second device apart while both share one PortSettings and
    // so one line.
    second->RoutingByte1 = 2;
    AnswerFromMemory(Line(port), kStation, memory);
    std::atomic<int> inside{0}, most{0};
    Line(port).onQueueCheck = [&] {
        // Records the highest number of threads seen inside the line's check at once. The sleep
        // keeps each thread there long enough for an overlap to show.
        most = std::max(most.load(), ++inside);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --inside;
    };
    TestTag a(device, 1, 1), b(second, 1, 2);
    COPCReadOperation opA(registry, ThreadRunner()), opB(registry, ThreadRunner());
    opA.AddTag(&a);
    opB.AddTag(&b);
    std::thread other([&] { opB.Execute(); });
    opA.Execute();
    other.join();
    PlcTagReading r;
    EXPECT_EQ(opA.GetTagValue(&a, &r), S_OK);
    EXPECT_EQ(opB.GetTagValue(&b, &r), S_OK);
    // Two exchanges on one line must never be in progress together, though each operation runs on
    // its own thread.
    EXPECT_EQ(most.load(), 1);
    // The frames of the two exchanges do not interleave: frame, ACK, frame, ACK.
    std::vector<size_t> sizes;
    for (const auto& w : Line(port).Writes()) sizes.push_back(w.size());
    // A request frame is longer than one byte and the ACK is a single byte, so the sizes alone
    // show the order of the four writes.
    ASSERT_EQ(sizes.size(), 4u);
    EXPECT_GT(sizes[0], 1u);
    EXPECT_EQ(sizes[1], 1u);
    EXPECT_GT(sizes[2], 1u);
    EXPECT_EQ(sizes[3], 1u);
}

TEST_F(DeviceTest, TwoPortsRunAtTheSameTime) {
    // A copy has its own address and therefore its own line, so the two devices form two port
    // groups.
    auto port2 = std::make_shared<PortSettings>(*port);
    port2->FileName = u"COM2:";
    lines[port2.get()] = std::make_shared<FakeSerialLine>(u"COM2:");
    auto device2 = MakeDevice(port2);
    AnswerFromMemory(Line(port), kStation, memory);
    AnswerFromMemory(Line(port2), kStation, memory);
    // Each line's exchange waits until the other line is in its exchange too.
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    bool together = true;
    // A meeting point for the two lines. The second arrival wakes the first; if the groups ran one
    // after the other, the first would wait its 5 real seconds and record false instead of
    // hanging.
    auto meet = [&] {
        std::unique_lock lock(m);
        if (++arrived == 2) cv.notify_all();
        together =
            together && cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived >= 2; });
    };
    // Each line may arrive once. Without these flags, a line that checks its queue twice would
    // bring the count to 2 alone and the meeting would prove nothing.
    bool metA = false, metB = false;
    Line(port).onQueueCheck = [&] {
        if (!metA) {
            metA = true;
            meet();
        }
    };
    Line(port2).onQueueCheck = [&] {
        if (!metB) {
            metB = true;
            meet();
        }
    };
    TestTag a(device, 1, 1), b(device2, 1, 2);
    COPCReadOperation op(registry, ThreadRunner());
    op.AddTag(&a);
    op.AddTag(&b);
    ASSERT_EQ(op.Execute(), S_OK);
    EXPECT_TRUE(together);
    PlcTagReading r;
    EXPECT_EQ(op.GetTagValue(&a, &r), S_OK);
    EXPECT_EQ(op.GetTagValue(&b, &r), S_OK);
    // One exchange for each port, added up over the two groups.
    EXPECT_EQ(op.LastExchangeCount(), 2u);
}

TEST_F(DeviceTest, AGroupThatCannotBeQueuedFailsAlone) {
    auto port2 = std::make_shared<PortSettings>(*port);
    lines[port2.get()] = std::make_shared<FakeSerialLine>(u"COM2:");
    TestTag a(device, 1, 1), b(MakeDevice(port2), 1, 2);
    // This runner refuses the work it is given. Execute still answers S_OK, while the tag gets the
    // communication failure quality and nothing is written to its line.
    COPCReadOperation op(registry, [](std::function<void()>) { return false; });
    op.AddTag(&a);
    op.AddTag(&b);
    ASSERT_EQ(op.Execute(), S_OK);
    PlcTagReading r;
    op.GetTagValue(&a, &r);
    EXPECT_EQ(r.quality, kQualityCommFailure);
    EXPECT_TRUE(Line(port).Written().empty());
}

// Write checks: each situation with its result, text and severity.
struct WriteCheckCase {
    const char* name;
    DWORD kind;
    DWORD rights;
    VARTYPE deviceType;
    // The case that fails this conversion has VT_BSTR as device type, so the text "abc" passes the
    // device conversion and is refused only by VT_I4 here.
    VARTYPE canonicalType;
    int value;  // 0 empty, 1 the number 5, 2 the text "abc"
    // The error the item carries before Prepare. A failure such as E_ABORT comes back unchanged as
    // the result.
    HRESULT errorField;
    // Says whether the item also brings a quality. With one, an empty value counts as a success
    // that writes nothing; without one it is a bad type.
    bool quality;
    HRESULT result;
    const char16_t* text;
    DWORD severity;
};

// googletest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const WriteCheckCase& c, std::ostream* os) {
    *os << c.name;
}

// Uses WithParamInterface because DeviceTest already derives from Test; TestWithParam would bring
// in a second Test base.
class WriteChecks : public DeviceTest, public ::testing::WithParamInterface<WriteCheckCase> {};

TEST_P(WriteChecks, GiveTheirResultAndText) {
    const WriteCheckCase& c = GetParam();
    AnswerFromMemory(Line(port), kStation, memory);
    TestTag tag(device, c.kind, 8, c.deviceType);
    tag.rights = c.rights;
    tag.canonical = c.canonicalType;
    CVariant value;
    // A case value of 0 matches neither line and leaves the variant empty.
    if (c.value == 1) value = CVariant(static_cast<LONG>(5));
    if (c.value == 2) value = CVariant(u"abc");
    TestTrackingSink sink;
    // The last argument is the tracking mode. It comes back in the event, and a mode of 0 produces
    // no events.
    COPCWriteOperation op(registry, ThreadRunner(), &sink, 3);
    PlcWriteItem item{&tag, &value, c.quality, false, c.errorField};
    // Prepare and Execute answer S_OK even when the item is refused; the verdict is in the item's
    // error field.
    ASSERT_EQ(op.Prepare(1, &item), S_OK);
    ASSERT_EQ(op.Execute(), S_OK);
    EXPECT_EQ(item.error, c.result);
    // Exactly one event for each item, with severity 100 for a success and 500 for a refusal.
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].text, c.text);
    EXPECT_EQ(sink.events[0].severity, c.severity);
    EXPECT_EQ(sink.events[0].source, u"Device1.Item");
    EXPECT_EQ(sink.events[0].mode, 3u);
}

// Cases that test something other than rights use this, so that the rights check cannot be what
// refuses them.
constexpr DWORD kRW = kPlcAccessRead | kPlcAccessWrite;

// The function at the end names each test after its case; googletest needs those names to be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteChecks,
    ::testing::Values(WriteCheckCase{"NotWriteable", 1, kPlcAccessRead, VT_I2, 0, 1, S_OK, false,
                                     OPC_E_BADRIGHTS, kTextNotWriteable, 500},
                      WriteCheckCase{"KindWithoutWriteRequest", 5, kRW, VT_BOOL, 0, 1, S_OK, false,
                                     OPC_E_BADRIGHTS, kTextNotWriteable, 500},
                      WriteCheckCase{"NotConvertibleToDeviceType", 1, kRW, VT_I2, 0, 2, S_OK, false,
                                     DISP_E_TYPEMISMATCH, kTextDeviceTypeConversion, 500},
                      WriteCheckCase{"ErrorFieldAlreadyFailed", 1, kRW, VT_I2, 0, 1, E_ABORT, false,
                                     E_ABORT, kTextFailedErrorField, 500},
                      WriteCheckCase{"EmptyValueWithoutQuality", 1, kRW, VT_I2, 0, 0, S_OK, false,
                                     OPC_E_BADTYPE, kTextEmptyValue, 500},
                      WriteCheckCase{"EmptyValueWithQualityWritesNothing", 1, kRW, VT_I2, 0, 0,
                                     S_OK, true, S_OK, kTextWriteSucceeded, 100},
                      WriteCheckCase{"NotConvertibleToCanonicalType", 1, kRW, VT_BSTR, VT_I4, 2,
                                     S_OK, false, DISP_E_TYPEMISMATCH, kTextCanonicalTypeConversion,
                                     500},
                      WriteCheckCase{"Written", 1, kRW, VT_I2, 0, 1, S_OK, false, S_OK,
                                     kTextWriteSucceeded, 100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceTest, WritesReachThePlcMemoryAndFailuresAreReported) {
    AnswerFromMemory(Line(port), kStation, memory);
    TestTag word(device, 1, 0x10, VT_UI2), bit(device, 0, 21, VT_BOOL),
        pair(device, 1, 0x11, VT_I4, 2);
    // The pair is written low word first: 0x00050006 puts 0x0006 into word 0x11 and 0x0005 into
    // word 0x12.
    CVariant w(static_cast<USHORT>(0x1234)), b(true), p(static_cast<LONG>(0x00050006));
    TestTrackingSink sink;
    COPCWriteOperation op(registry, ThreadRunner(), &sink, 0);
    PlcWriteItem items[] = {{&word, &w}, {&bit, &b}, {&pair, &p}};
    ASSERT_EQ(op.Prepare(3, items), S_OK);
    ASSERT_EQ(op.Execute(), S_OK);
    for (const PlcWriteItem& item : items) EXPECT_EQ(item.error, S_OK);
    EXPECT_EQ(memory.Get(1, 0x10), 0x1234);
    EXPECT_EQ(memory.Get(1, 0x11), 0x0006);
    EXPECT_EQ(memory.Get(1, 0x12), 0x0005);
    EXPECT_EQ(memory.Get(0, 21), 1);
    // Word 0x10 and the pair at 0x11 and 0x12 make one request, and the bit, being of another
    // kind, makes the second.
    EXPECT_EQ(op.LastExchangeCount(), 2u);  // the three consecutive words share a request
    EXPECT_TRUE(sink.events.empty());       // tracking off

    // A PLC that refuses the write (negative answer) fails the item.
    FakeSerialLine& line = Line(port);
    line.QueueInput(fake_line::Poll(kStation));
    // Replaces the handler that answered from memory, so from here on the line replies to each
    // request with a refusal.
    line.onWrite = [](FakeSerialLine& l, const std::vector<BYTE>& written) {
        // Lets request frames through and leaves out the one-byte ACK, which would otherwise
        // trigger another answer.
        if (written.size() > 3) {
            l.QueueInput({0x06}, 1);
            l.QueueInput(fake_line::Frame(kStation, fake_line::AnswerData(0xFD, {})), 3);
        }
    };
    COPCWriteOperation refused(registry, ThreadRunner(), &sink, 1);
    PlcWriteItem one{&word, &w};
    ASSERT_EQ(refused.Prepare(1, &one), S_OK);
    ASSERT_EQ(refused.Execute(), S_OK);
    // The operation still succeeds as a whole; only the refused item turns to E_FAIL, and with
    // tracking mode 1 it leaves one event.
    EXPECT_EQ(one.error, E_FAIL);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].text, kTextWriteFailed);
    EXPECT_EQ(sink.events[0].severity, 500u);
}

TEST_F(DeviceTest, ExecuteBlockPausesByBaudRateAndLength) {
    AnswerFromMemory(Line(port), kStation, memory);
    RequestBlock block;
    block.Kind = 1;
    block.Index = 0;
    block.Count = 1;
    // The request bytes have to be built before ExecuteBlock can send the block. No operation
    // object is involved here.
    ASSERT_EQ(BuildReadRequest(block, *device), S_OK);
    const ULONGLONG before = clock.TickCount();
    ASSERT_EQ(ExecuteBlock(block, device, Line(port), *registry), S_OK);
    // The return value alone is not enough: the status shows that the station really answered.
    EXPECT_EQ(block.Status, kBlockAnswered);
    // 18 bytes of 8 bits are 144 bits, which take 15 ms at 9600 baud. It is a lower bound because
    // the exchange may spend more clock time.
    EXPECT_GE(clock.TickCount() - before, 15u);  // 9600 baud, 18 bytes
}

}  // namespace
