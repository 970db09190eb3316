// quorlin-probe: reads and writes PLC objects through the server's link and request layers.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial/serial_errors.h"
#include "platform/serial/serial_ports.h"
#include "platform/win32/clock.h"
#include "platform/win32/codepage.h"
#include "platform/win32/last_error.h"
#include "plc/PortRegistry.h"
#include "plc/SerialPort.h"
#include "plc/port_timing.h"
#include "plc/uni_te_requests.h"
#include "plc/unitelway_link.h"
#include "tools/quorlin-probe/probe_command_line.h"

namespace {

// Reads or writes a run of consecutive objects of one kind over a serial line, printing each value
// read as an index and a number. The main function turns the command line into port and device
// settings, opens the port and hands both to Read or Write. These split the run into blocks with
// PackBlocks and send them one by one through Exchange. The first failure ends the run, so values
// already printed or written stand. Exit code 1 means a failed operation and 2 bad arguments.
constexpr int kFailed = 1;
constexpr int kBadArguments = 2;
// The Uni-TE answer codes of a write: done, and refused.
constexpr BYTE kWriteDone = 0xFE;
constexpr BYTE kRefused = 0xFD;

// Returns the exit code, so that a caller can report and leave in one statement.
int Fail(const std::string& text) {
    std::fprintf(stderr, "quorlin-probe: %s\n", text.c_str());
    return kFailed;
}

// Pads to two digits, so 5 becomes "0x05". The buffer has room for five hex digits, and snprintf
// cuts anything longer.
std::string Hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string What(const probe::CommandLine& c, const RequestBlock& block) {
    return std::string(c.write ? "write" : "read") + " of kind " + std::to_string(c.kind) +
           " index " + std::to_string(block.Index) +
           (block.Count > 1 ? " count " + std::to_string(block.Count) : "");
}

// The whole answer frame that the link layer hands up for codes it does not know.
bool IsWholeFrame(const ByteBuffer& payload) {
    // The size test also makes payload[10] valid, which is where Read and Write look for the
    // answer code.
    return payload.Size() > 10 && payload[0] == unitelway::DLE && payload[1] == unitelway::STX;
}

int Exchange(const probe::CommandLine& c, SerialLine& line, const DeviceSettings& device,
             RequestBlock& block) {
    // The pause depends on the message size, so the request must be built before this call. It
    // comes before each exchange, the first one included.
    Sleep(ExchangePauseMs(line.GetBaudRate(), block.Message.Size()));
    unitelway::FailureInfo info;
    DWORD lastError = 0;
    const HRESULT hr = Transact(line, device, block.Message, block.Payload, &lastError, &info);
    // Only S_OK counts as done; other success codes are reported as failures too.
    if (hr == 0) return 0;
    std::string why = unitelway::FailureText(info.failure);
    if (info.failure == unitelway::Failure::Status) why += " " + Hex(info.status);
    if (lastError) {
        const auto* port = dynamic_cast<const SerialPort*>(&line);
        why += ": " + SerialErrorText(lastError, port ? port->GetLastErrno() : 0);
    }
    return Fail(What(c, block) + " failed: " + why);
}

int Read(const probe::CommandLine& c, SerialLine& line, const DeviceSettings& device) {
    const DWORD base = unite::ReadBaseKind(c.kind);
    std::vector<DWORD> indices;
    for (DWORD i = 0; i < c.count; ++i) {
        const DWORD at = unite::ReadRegistrationIndex(c.kind, c.index + i);
        // Several objects can share one registration index. Comparing with the last entry is
        // enough to drop repeats that follow one another.
        if (indices.empty() || indices.back() != at) indices.push_back(at);
    }
    unite::BlockLimits limits;
    std::vector<RequestBlock> blocks;
    if (FAILED(unite::ReadLimits(device, base, &limits)) ||
        FAILED(PackBlocks(base, indices, limits.maxGap, limits.maxCount, &blocks))) {
        return Fail("cannot build the read requests");
    }
    // Carried over from block to block, so an object is printed once even if two blocks cover it.
    DWORD next = c.index;
    const DWORD end = c.index + c.count;
    for (RequestBlock& block : blocks) {
        if (FAILED(BuildReadRequest(block, device))) return Fail("cannot build the read request");
        if (const int failed = Exchange(c, line, device, block)) return failed;
        const DWORD start = unite::ReadRegistrationIndex(c.kind, block.Index);
        // A block can hold more objects than were asked for, so the end of the requested run
        // limits it.
        const DWORD stop = std::min(end, start + unite::ObjectsPerBlock(block));
        for (; next < stop; ++next) {
            WORD word = 0;
            BYTE bit = 0;
            const HRESULT hr = unite::IsBitKind(c.kind)
                                   ? GetBits(block, c.kind, next, 1, &bit, nullptr, nullptr)
                                   : GetWords(block, c.kind, next, 1, &word, 0, nullptr, nullptr);
            if (FAILED(hr)) {
                // A refusal comes back as a whole frame rather than object data, so it shows up as
                // a failed decode. Testing for it here separates it from an answer of the wrong
                // size.
                if (IsWholeFrame(block.Payload) && block.Payload[10] == kRefused) {
                    return Fail(What(c, block) + " failed: the PLC refused the request (answer " +
                                Hex(kRefused) + ")");
                }
                return Fail(What(c, block) + " failed: unexpected payload size (" +
                            std::to_string(block.Payload.Size()) + " bytes)");
            }
            // Values are printed as they are decoded, so a failure in a later block comes after
            // the output of earlier ones.
            std::printf("%lu %u\n", static_cast<unsigned long>(next),
                        unite::IsBitKind(c.kind) ? bit : word);
        }
    }
    return 0;
}

int Write(const probe::CommandLine& c, SerialLine& line, const DeviceSettings& device) {
    const bool bits = unite::IsBitKind(c.kind);
    std::vector<DWORD> indices;
    std::vector<WORD> words;
    for (DWORD i = 0; i < c.count; ++i) {
        indices.push_back(c.index + i);
        // c.values must hold at least c.count entries, as there is no check here.
        words.push_back(static_cast<WORD>(c.values[i]));
    }
    unite::BlockLimits limits;
    std::vector<RequestBlock> blocks;
    // The gap passed to PackBlocks is 0, unlike for reads: a read can ignore extra objects between
    // the wanted ones, but a write would have to send values for them.
    if (FAILED(unite::WriteLimits(device, c.kind, &limits)) ||
        FAILED(PackBlocks(c.kind, indices, 0, limits.maxCount, &blocks))) {
        return Fail("cannot build the write requests");
    }
    for (RequestBlock& block : blocks) {
        // words begins at c.index, so the block's distance from it is the offset: for a run from
        // 100, a block at 110 starts at words[10].
        const WORD* values = words.data() + (block.Index - c.index);
        const HRESULT built = BuildWriteRequest(block, device);
        // PutBit receives a single value, the block's first, so a block of a bit kind must hold
        // one object. Words are placed for the whole block at once.
        const HRESULT placed = FAILED(built) ? built
                               : bits        ? PutBit(block, values[0] != 0)
                                             : PutWords(block, block.Index, block.Count, values);
        if (FAILED(placed)) return Fail("cannot build the write request");
        if (const int failed = Exchange(c, line, device, block)) return failed;
        // The answer code can be read only when the whole frame was handed up. Any code other than
        // 0xFE counts as a refusal and is shown in the message.
        if (IsWholeFrame(block.Payload) && block.Payload[10] != kWriteDone) {
            return Fail(What(c, block) + " failed: the PLC refused the request (answer " +
                        Hex(block.Payload[10]) + ")");
        }
    }
    return 0;
}

int ListPorts() {
    const std::vector<SerialPortEntry> ports = ListSerialPorts();
    // Finding no device is not an error, so the exit code stays 0. Ports that cannot be opened are
    // still listed below, with the reason.
    if (ports.empty()) {
        std::puts("no serial devices found (USB adapters appear as /dev/ttyUSB* or /dev/ttyACM*)");
        return 0;
    }
    for (const SerialPortEntry& port : ports) {
        std::printf("%s%s%s\n", port.path.c_str(),
                    port.problem.empty() ? "" : "  cannot be opened: ", port.problem.c_str());
        for (const std::string& name : port.byId) std::printf("  %s\n", name.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    probe::CommandLine c;
    std::string error;
    if (!probe::ParseCommandLine(argc, argv, &c, &error)) {
        std::fprintf(stderr, "quorlin-probe: %s\n", error.c_str());
        return kBadArguments;
    }
    if (c.help) {
        std::fputs(probe::kUsage, stdout);
        return 0;
    }
    // Listing needs no device, so it comes before the port is set up.
    if (c.listPorts) return ListPorts();
    auto port = std::make_shared<PortSettings>();
    port->FileName = Utf8ToUtf16(c.device);
    port->BaudRate = c.baudRate;
    port->ByteSize = c.dataBits;
    port->ParityScheme = c.parity;
    port->ParityChecking = c.parity != 0;
    // StopBits takes the Win32 codes, not a number of bits: 0 is one stop bit, 1 is one and a half
    // and 2 is two.
    port->StopBits = c.stopBits == 2 ? 2 : 0;
    port->OwnStationAddress = c.station;
    DeviceSettings device;
    device.Port = port;
    device.RoutingByte1 = c.routing[0];
    device.RoutingByte2 = c.routing[1];
    device.RoutingByte3 = c.routing[2];
    device.RoutingByte4 = c.routing[3];
    device.RoutingByte5 = c.routing[4];
    device.FrameMode = c.frameMode;
    // One command-line timeout serves both directions.
    device.ReadTimeout = c.timeoutMs;
    device.WriteTimeout = c.timeoutMs;
    device.DeviceModel = 1;
    device.FillLimitsAndFlags(nullptr);

    std::shared_ptr<SerialLine> line;
    if (FAILED(OpenPort(*port, &line))) {
        // Both error values describe the latest failure, so they must be read before another call
        // can replace them.
        return Fail(SerialOpenFailureText(port->FileName, GetLastError(), LastSerialErrno()));
    }
    return c.write ? Write(c, *line, device) : Read(c, *line, device);
}
