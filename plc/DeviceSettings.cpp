// Device limits and flags: model tables first, then the parameter set.
#include "plc/DeviceSettings.h"

#include "plc/device_models.h"

void DeviceSettings::FillLimitsAndFlags(const DeviceParameterSet* set) {
    if (const DeviceLimits* row = ModelLimitsRow(DeviceModel)) Limits = *row;
    if (const DeviceFlags* row = ModelFlagsRow(DeviceModel)) Flags = *row;
    if (!set) return;
    Limits = set->Limits;
    Flags = set->Flags;
    ExtraSetting1 = set->ExtraSetting1;
    ExtraSetting2 = set->ExtraSetting2;
}
