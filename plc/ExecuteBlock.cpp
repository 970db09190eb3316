// The locks and bookkeeping around one exchange.
#include "plc/ExecuteBlock.h"

#include "platform/win32/clock.h"
#include "plc/port_timing.h"
#include "plc/unitelway_link.h"

HRESULT ExecuteBlock(RequestBlock& block, const std::shared_ptr<DeviceSettings>& device,
                     SerialLine& port, PortRegistry& registry) {
    if (!device) return E_INVALIDARG;
    block.TimeStamp = CurrentClock().SystemTime();
    block.Payload.Clear();
    block.LastError = 0;
    // Starts as answered; the branches below replace it when the exchange was skipped, failed or
    // brought no payload.
    block.Status = kBlockAnswered;
    // The pause comes before both locks, so other exchanges are not held up by it.
    Sleep(ExchangePauseMs(port.GetBaudRate(), block.Message.Size()));

    std::shared_ptr<DeviceState> state;
    HRESULT hr = registry.GetDeviceState(device, &state);
    if (FAILED(hr)) return hr;
    state->LockDevice();
    // Checked under the device lock, so a suspension caused by the exchange just finished is seen
    // by the next one waiting.
    if (!state->IsAvailable()) {
        state->UnlockDevice();
        block.Status = kBlockSkipped;
        return S_OK;
    }
    if (!device->Port) {
        state->UnlockDevice();
        return E_FAIL;
    }
    ByteBuffer answer;
    DWORD lastError = 0;
    port.Lock();
    hr = Transact(port, *device, block.Message, answer, &lastError);
    port.Unlock();
    if (FAILED(hr)) {
        state->UnlockDevice();
        return hr;
    }
    // A result of 1 is a success code but counts as a device failure here.
    state->ReportResult(hr == 1);
    state->UnlockDevice();
    registry.DropVanishedLine(device->Port, port, lastError);
    // An error code takes precedence over a missing payload, and any answer received with it is
    // discarded.
    if (lastError != 0) {
        block.LastError = lastError;
        block.Status = kBlockFailed;
    }
    if (block.Status == kBlockAnswered) {
        if (hr == 1 || answer.Empty()) {
            block.Status = kBlockNoPayload;
        } else {
            block.Payload = std::move(answer);
        }
    }
    return S_OK;
}
