// Opening ports from their settings; the registry's two maps.
#include "plc/PortRegistry.h"

#include <vector>

#include "common/out_of_memory.h"
#include "common/trace_log.h"
#include "host/server_globals.h"
#include "platform/serial/serial_errors.h"
#include "platform/win32/codepage.h"
#include "plc/SerialPort.h"
#include "plc/port_timing.h"
#include "plc/unitelway_link.h"

// Opens and configures serial lines and keeps them, with the device states, in two maps that have
// separate locks. OpenPort edits a new port's DCB and then its read-interval time-out, each inside
// a begin/end pair, and hands the line out only after the last step succeeds; on an earlier return
// the local reference goes and the destructor closes the handle. GetPort calls the opener for a
// port not yet in the map and shares the line with later callers. ClosePort and DropVanishedLine
// only give up the map's reference, while CloseAllPorts closes each line under its port lock.
HRESULT OpenPort(const PortSettings& settings, std::shared_ptr<SerialLine>* line) {
    return GuardOutOfMemory([&]() -> HRESULT {
        auto port = std::make_shared<SerialPort>();
        if (FAILED(port->Open(settings.FileName))) {
            TraceFormat("%s open error", TraceName(settings.FileName, false).c_str());
            TraceFormat("%.300s", SerialOpenFailureText(settings.FileName, port->GetLastError(),
                                                        port->GetLastErrno())
                                      .c_str());
            return E_FAIL;
        }
        HRESULT hr = port->BeginStateChange();
        if (FAILED(hr)) return hr;
        port->SetBaudRate(settings.BaudRate);
        port->SetBinary(true);
        port->SetByteSize(settings.ByteSize);
        port->SetNull(false);
        port->SetOutxCtsFlow(settings.OutxCtsFlow);
        port->SetParityFlag(settings.ParityChecking);
        port->SetParity(settings.ParityScheme);
        port->SetRtsControl(settings.RtsControl);
        port->SetStopBits(settings.StopBits);
        hr = port->EndStateChange();
        if (FAILED(hr)) {
            TraceFormat("%.80s refuses the port settings: %.120s",
                        Utf16ToUtf8(settings.FileName).c_str(),
                        SerialErrorText(port->GetLastError(), port->GetLastErrno()).c_str());
            return hr;
        }
        DWORD interval = 0;
        hr = ReadIntervalTimeoutMs(settings, host::MinimumRTUFrameTimeout(), &interval);
        if (FAILED(hr)) return hr;
        hr = port->BeginTimeoutChange();
        if (FAILED(hr)) return hr;
        port->SetReadIntervalTimeout(interval);
        hr = port->EndTimeoutChange();
        if (FAILED(hr)) return hr;
        *line = std::move(port);
        return S_OK;
    });
}

PortRegistry::PortRegistry(PortOpener opener) : m_opener(std::move(opener)) {}

PortRegistry::~PortRegistry() {
    CloseAllPorts();
}

HRESULT PortRegistry::GetPort(const std::shared_ptr<PortSettings>& port,
                              std::shared_ptr<SerialLine>* line) {
    if (!port || !line) return E_INVALIDARG;
    return GuardOutOfMemory([&]() -> HRESULT {
        // The lock stays held while the port is opened, so two threads asking for the same new
        // port cannot both open it. The cost is that a slow open holds up GetPort for the other
        // ports too.
        CWriteLock lock(m_portsLock);
        auto found = m_ports.find(port.get());
        if (found != m_ports.end()) {
            *line = found->second.second;
            return S_OK;
        }
        std::shared_ptr<SerialLine> opened;
        const HRESULT hr = m_opener(*port, &opened);
        if (FAILED(hr)) return hr;
        if (!opened) return E_FAIL;
        // The key is the address of the settings object, not its contents. The entry also holds
        // the shared pointer, so that address cannot be reused by another object while the entry
        // exists.
        m_ports.emplace(port.get(), std::make_pair(port, opened));
        *line = std::move(opened);
        return S_OK;
    });
}

HRESULT PortRegistry::ClosePort(const std::shared_ptr<PortSettings>& port) {
    // Declared outside the locked block so that a last reference is released, and the handle
    // closed, after the map lock is free.
    std::shared_ptr<SerialLine> removed;
    {
        CWriteLock lock(m_portsLock);
        auto found = m_ports.find(port.get());
        if (found == m_ports.end()) return E_INVALIDARG;
        removed = std::move(found->second.second);
        m_ports.erase(found);
    }
    return S_OK;
}

void PortRegistry::DropVanishedLine(const std::shared_ptr<PortSettings>& port,
                                    const SerialLine& line, DWORD error) {
    if (!port || !IsDeviceGone(error)) return;
    // Keeps the line alive until the message below is written, even when the map held the last
    // reference.
    std::shared_ptr<SerialLine> dropped;
    {
        CWriteLock lock(m_portsLock);
        auto found = m_ports.find(port.get());
        // Compares the line itself, not just the port: another thread may already have dropped
        // this line and opened a new one, which must stay in the map.
        if (found == m_ports.end() || found->second.second.get() != &line) return;
        dropped = std::move(found->second.second);
        m_ports.erase(found);
    }
    const auto* serial = dynamic_cast<const SerialPort*>(&line);
    TraceFormat("%.80s is gone (%.60s); it is opened again when the device is back",
                Utf16ToUtf8(port->FileName).c_str(),
                SerialErrorText(error, serial ? serial->GetLastErrno() : 0).c_str());
}

void PortRegistry::CloseAllPorts() {
    decltype(m_ports) ports;
    {
        CWriteLock lock(m_portsLock);
        // The swap empties the map in one step, so the waits for port locks below happen without
        // the map lock.
        ports.swap(m_ports);
    }
    for (auto& entry : ports) {
        SerialLine& line = *entry.second.second;
        line.Lock();
        line.Close();
        line.Unlock();
    }
}

HRESULT PortRegistry::GetDeviceState(const std::shared_ptr<DeviceSettings>& device,
                                     std::shared_ptr<DeviceState>* state) {
    if (!device || !state) return E_INVALIDARG;
    return GuardOutOfMemory([&] {
        CWriteLock lock(m_devicesLock);
        auto& entry = m_devices[device.get()];
        // The index operator has just made an empty pair for an unknown device. If making the
        // state throws, that empty pair stays, and the next call fills it here.
        if (!entry.second) {
            auto made = std::make_shared<DeviceState>();
            made->SetDevice(device);
            entry = {device, std::move(made)};
        }
        *state = entry.second;
        return S_OK;
    });
}

HRESULT PortRegistry::RemoveDeviceState(const std::shared_ptr<DeviceSettings>& device) {
    CWriteLock lock(m_devicesLock);
    auto found = m_devices.find(device.get());
    if (found == m_devices.end()) return E_INVALIDARG;
    m_devices.erase(found);
    return S_OK;
}
