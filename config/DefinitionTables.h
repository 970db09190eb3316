// DefinitionTables: the five definition maps of one configuration, by row identifier.
#pragma once

#include <map>
#include <memory>
#include <string_view>

#include "config/AlarmDefinitions.h"
#include "config/LoadReporter.h"
#include "config/SectionIndex.h"
#include "engine/values/COPCConversion.h"
#include "engine/values/COPCSignalHolder.h"
#include "plc/DeviceParameterSet.h"

// Filled once per load and then only read; the ConfigurationDatabase's lock guards it.
struct DefinitionTables {
    std::map<LONG, ComPtr<COPCConversion>> conversions;
    std::map<LONG, ComPtr<COPCSignalHolder>> signals;
    std::map<LONG, ComPtr<DigitalAlarmDefinition>> digitalAlarms;
    std::map<LONG, ComPtr<LimitAlarmDefinition>> limitAlarms;
    std::map<LONG, std::shared_ptr<DeviceParameterSet>> parameterSets;

    void Clear();
};

// Loads Conversions, SimulationSignals, DigitalAlarmDefinitions, LimitAlarmDefinitions and
// DeviceParameters in this order from the file `connection`. A row whose identifier is already
// in its map updates that object. Stops at the first error and returns it. `sections` is the
// load's index of the file's tables.
HRESULT LoadDefinitionTables(DefinitionTables& tables, std::u16string_view connection,
                             SectionIndex& sections, LoadReporter& reporter);
