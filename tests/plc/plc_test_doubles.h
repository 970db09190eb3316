// Test doubles of the PLC tests: a tag, a tracking sink, an answering master on a fake line.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/oleaut/variant_change_type.h"
#include "plc/PlcTag.h"
#include "plc/WriteTrackingSink.h"
#include "tests/support/fake_serial_line.h"
#include "tools/quorlin-plcsim/PlcMemory.h"
#include "tools/quorlin-plcsim/sim_protocol.h"

// A tag whose settings the test sets and whose received values it inspects.
class TestTag : public PlcTag {
  public:
    // One entry per SetValueFromDevice call, in order of arrival. Both times are FILETIMEs packed
    // into 64 bits, in units of 100 ns.
    struct Received {
        DWORD key;
        ULONGLONG updateTime;
        ULONGLONG timeStamp;
        WORD quality;
        // Tells a real 0 from a type the switch does not convert, since both leave value at 0.
        VARTYPE type;
        LONG value;  // VT_I2/VT_UI2/VT_I4/VT_BOOL as a number
        HRESULT result;
    };

    TestTag(std::shared_ptr<DeviceSettings> device, DWORD kind, DWORD index, VARTYPE type = VT_UI2,
            WORD count = 1)
        : device(std::move(device)), kind(kind), index(index), count(count), type(type) {}

    // The getters read the public fields on each call, so a test can change a setting between two
    // operations.
    std::shared_ptr<DeviceSettings> PlcDevice() const override { return device; }
    DWORD PlcObjectKind() const override { return kind; }
    DWORD PlcObjectIndex() const override { return index; }
    WORD PlcObjectCount() const override { return count; }
    WORD PlcTextLength() const override { return textLength; }
    LONG PlcArrayLowerBound() const override { return 0; }
    VARTYPE DeviceDataType() const override { return type; }
    // While canonical is 0, the tag reports its device type, so no conversion is asked for unless
    // a test sets one.
    VARTYPE CanonicalDataType() const override { return canonical ? canonical : type; }
    DWORD AccessRights(DWORD) const override { return rights; }
    std::u16string ItemName() const override { return name; }
    HRESULT ChangeValueType(VARIANT* destination, const VARIANT* source,
                            VARTYPE to) const override {
        return VariantChangeType(destination, source, 0, to);
    }
    HRESULT SetValueFromDevice(DWORD key, const FILETIME& updateTime, const FILETIME& valueTime,
                               WORD quality, const VARIANT& value, HRESULT result) override {
        // Guards received against a thread that delivers values while the test calls Last.
        std::lock_guard guard(mutex);
        LONG number = 0;
        switch (value.vt) {
            case VT_I2:
                number = value.iVal;
                break;
            case VT_UI2:
                // Widened without sign: 0xFFFF becomes 65535 here but -1 as VT_I2.
                number = value.uiVal;
                break;
            case VT_I4:
                number = value.lVal;
                break;
            case VT_BOOL:
                // VARIANT_TRUE is -1, so any nonzero value is brought to 1 for simple comparison.
                number = value.boolVal ? 1 : 0;
                break;
            default:
                break;
        }
        received.push_back({key, FileTimeToUInt64(updateTime), FileTimeToUInt64(valueTime), quality,
                            value.vt, number, result});
        // Accepts the value even when result reports a failure; the failure is only recorded.
        return S_OK;
    }
    Received Last() {
        std::lock_guard guard(mutex);
        // Returns a copy made under the lock. Before the first delivery it is all zeros, so check
        // the size of received where that matters.
        return received.empty() ? Received{} : received.back();
    }

    std::shared_ptr<DeviceSettings> device;
    DWORD kind;
    DWORD index;
    WORD count;
    VARTYPE type;
    VARTYPE canonical = 0;
    WORD textLength = 0;
    DWORD rights = kPlcAccessRead | kPlcAccessWrite;
    std::u16string name = u"Device1.Item";
    std::mutex mutex;
    std::vector<Received> received;
};

class TestTrackingSink : public WriteTrackingSink {
  public:
    struct Event {
        std::u16string source;
        std::u16string text;
        DWORD severity;
        DWORD mode;
    };
    void PublishWriteText(const char16_t* source, const char16_t* text, DWORD severity,
                          DWORD mode) override {
        // Copies both texts, so neither pointer may be null. Unlike TestTag there is no lock, so
        // publishing and inspecting must not overlap.
        events.push_back({source, text, severity, mode});
    }
    std::vector<Event> events;
};

// A bus master on a fake line that answers every request from a simulated PLC's memory and
// polls again after each exchange.
inline void AnswerFromMemory(FakeSerialLine& line, BYTE station, plcsim::PlcMemory& memory,
                             bool wrongSize = false) {
    // The first poll lets the first request go out; later ones come from the handler below.
    line.QueueInput(fake_line::Poll(station));
    // Holds memory by reference, so it must outlive every write on the line.
    line.onWrite = [station, &memory, wrongSize](FakeSerialLine& l, const std::vector<BYTE>& w) {
        if (w.size() > 4 && w[0] == 0x10 && w[1] == 0x02) {
            std::vector<BYTE> data;  // unstuffed, after LEN
            size_t i = 3;
            // A LEN of 16 is itself doubled: 0x10 0x10 gives len 16 and moves i to 5, while 0x0A
            // gives 10 and moves i to 4.
            const size_t len = w[i] == 0x10 ? (i += 2, 0x10) : w[i++];
            // Stops after len unstuffed bytes and never takes the last byte of the frame, the BCC,
            // as data.
            while (data.size() < len && i + 1 < w.size()) {
                data.push_back(w[i]);
                // Skips the second half of a pair, so 0x07 0x10 0x10 0x00 is stored as 0x07 0x10
                // 0x00.
                i += w[i] == 0x10 ? 2 : 1;
            }
            l.QueueInput({0x06}, 1);
            l.QueueInput(
                fake_line::Frame(station, plcsim::Answer(data, memory, nullptr, wrongSize)), 3);
        } else if (w.size() == 1 && w[0] == 0x06) {
            // Only the link's final 0x06 brings the next poll. An exchange that ends without it
            // leaves the following request with none.
            l.QueueInput(fake_line::Poll(station), 1);
        }
    };
}
