// CPU of one exchange outside the line waits: build, pack, frame, parse, take the values, on
// an in-memory line whose master answers at once (the manual clock makes the waits free).
#include <benchmark/benchmark.h>

#include "platform/win32/clock.h"
#include "plc/COPCReadOperation.h"
#include "tests/plc/plc_test_doubles.h"

namespace {

void ReadBlockOfWords(benchmark::State& state) {
    ManualClock clock;
    ScopedClock scoped(clock);
    auto port = std::make_shared<PortSettings>();
    port->OwnStationAddress = 1;
    auto line = std::make_shared<FakeSerialLine>();
    auto registry = std::make_shared<PortRegistry>(
        [line](const PortSettings&, std::shared_ptr<SerialLine>* opened) {
            *opened = line;
            return S_OK;
        });
    auto device = std::make_shared<DeviceSettings>();
    device->Port = port;
    device->FrameMode = 1;
    device->DeviceModel = 1;
    device->FillLimitsAndFlags(nullptr);
    plcsim::PlcMemory memory;
    AnswerFromMemory(*line, 1, memory);
    const WORD words = static_cast<WORD>(state.range(0));
    TestTag tag(device, 1, 0, VT_UI2 | VT_ARRAY, words);
    COPCReadOperation op(registry, nullptr);
    op.AddTag(&tag);
    for (auto _ : state) {
        op.Execute();
        PlcTagReading reading;
        op.GetTagValue(&tag, &reading);
        VariantClear(&reading.value);
    }
    state.SetLabel("one exchange per iteration");
}

BENCHMARK(ReadBlockOfWords)->Arg(1)->Arg(15)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
