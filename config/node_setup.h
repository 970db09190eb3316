// Setting up port, device and folder nodes from their rows.
#pragma once

#include <string>
#include <string_view>

#include "config/DefinitionTables.h"
#include "config/LoadReporter.h"
#include "config/TableRecord.h"
#include "engine/address_space/COPCAddressSpace.h"
#include "plc/DeviceSettings.h"
#include "plc/PortSettings.h"

// The serial device name of a port's FileName column. A name that starts with "/" is a device
// path and is kept whole (up to MAX_PATH - 1 characters). Any other name keeps its first 51
// characters, then the text from its last upper-case "C" to the end (all of it without a "C"),
// with ":" appended when it does not end with one; before appending, the text is cut to 49
// characters so that the name stays inside 51. So "COM1", "COM1:" and "\\Drivers\\COM1" give
// "COM1:", and "/dev/ttyACM0" stays "/dev/ttyACM0". note receives a loader note when the text was
// cut, else it is emptied.
std::u16string PortDeviceName(std::u16string_view fileName, std::string* note);

// Fills the port's settings from a Ports row.
void SetUpPortSettings(PortSettings& settings, const TableRecord& row, LoadReporter& reporter);

// Fills the device's settings from a Devices row: its numbers, then the limits and flags from
// the model tables and the parameter set ParameterSetId (set 2 when it is 0); a set that is not
// loaded leaves the model tables' values.
void SetUpDeviceSettings(DeviceSettings& settings, const TableRecord& row,
                         const DefinitionTables& definitions, LoadReporter& reporter);

// The template columns of a device or folder row: template 1 when UseTemplate1 is set and its
// identifier is not 0, else template 2 likewise (keeping Template2Offset). A template that is
// not registered leaves the node as it was; the note names it.
struct TemplateColumns {
    int useTemplate1, template1Id, useTemplate2, template2Id, template2Offset;
};
void ApplyTemplateColumns(COPCAddressSpace& space, COPCMemoryBranch& node, const TableRecord& row,
                          const TemplateColumns& columns, LoadReporter& reporter);
