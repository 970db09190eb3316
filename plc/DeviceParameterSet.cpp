// DeviceParameters columns to the set's blocks.
#include "plc/DeviceParameterSet.h"

// Array positions follow from the column: 4 goes to Limits[1], 15 to Limits[12], 16 to Flags[1]
// and 36 to Flags[21]. An invalid column changes nothing.
HRESULT DeviceParameterSet::SetColumn(int column, LONG value) {
    const LONG asSwitch = value != 0 ? 1 : 0;
    if (column == 3) {
        StoredColumn3 = value;
    } else if (column >= 4 && column <= 15) {
        // Columns 8 to 11 are Limits[5] to Limits[8].
        const bool isSwitch = column >= 8 && column <= 11;
        Limits[static_cast<size_t>(column - 3)] = isSwitch ? asSwitch : value;
    } else if (column >= 16 && column <= 36) {
        Flags[static_cast<size_t>(column - 15)] = asSwitch;
    } else if (column == 37) {
        ExtraSetting1 = asSwitch;
    } else if (column == 38) {
        ExtraSetting2 = asSwitch;
    } else {
        return E_INVALIDARG;
    }
    return S_OK;
}
