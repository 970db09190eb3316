// The open serial ports of a server instance and the state of every device on them.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "common/locks.h"
#include "plc/DeviceSettings.h"
#include "plc/DeviceState.h"
#include "plc/PortSettings.h"
#include "plc/SerialLine.h"

// Opens and configures the line of a port; the default is OpenPort.
using PortOpener =
    std::function<HRESULT(const PortSettings& port, std::shared_ptr<SerialLine>* line)>;

// Creates a SerialPort, opens the device named by FileName and sets the DCB and the
// read-interval time-out from the settings (timing mode, host::MinimumRTUFrameTimeout()).
// Traces "%s open error" when the device cannot be opened.
HRESULT OpenPort(const PortSettings& port, std::shared_ptr<SerialLine>* line);

// m_portsLock guards the port map, m_devicesLock the device-state map. Neither is held during
// an exchange; closing takes each port's lock after the map lock is released.
class PortRegistry {
  public:
    explicit PortRegistry(PortOpener opener = OpenPort);
    ~PortRegistry();
    PortRegistry(const PortRegistry&) = delete;
    PortRegistry& operator=(const PortRegistry&) = delete;

    // The open line of a port, opening it first when it is not in the map. A port that fails
    // to open is not entered, so the next call tries again.
    HRESULT GetPort(const std::shared_ptr<PortSettings>& port, std::shared_ptr<SerialLine>* line);
    // Removes the port (it closes when the last exchange using it lets go). E_INVALIDARG when
    // unknown.
    HRESULT ClosePort(const std::shared_ptr<PortSettings>& port);
    // After an exchange on line failed with error: when the error says the device has gone
    // (unplugged, hung up), the port's entry is removed if it still holds that line, so the line
    // closes once its last exchange lets go and a later GetPort opens the device again by name.
    void DropVanishedLine(const std::shared_ptr<PortSettings>& port, const SerialLine& line,
                          DWORD error);
    // Closes every port (waiting for an exchange in progress on it) and empties the map.
    void CloseAllPorts();

    // The device's state, made on first use and bound to the device.
    HRESULT GetDeviceState(const std::shared_ptr<DeviceSettings>& device,
                           std::shared_ptr<DeviceState>* state);
    // E_INVALIDARG when the device has no state here.
    HRESULT RemoveDeviceState(const std::shared_ptr<DeviceSettings>& device);

  private:
    PortOpener m_opener;
    CriticalSection m_portsLock;
    std::map<const PortSettings*,
             std::pair<std::shared_ptr<PortSettings>, std::shared_ptr<SerialLine>>>
        m_ports;
    CriticalSection m_devicesLock;
    std::map<const DeviceSettings*,
             std::pair<std::shared_ptr<DeviceSettings>, std::shared_ptr<DeviceState>>>
        m_devices;
};
