// AlarmMonitors: the alarm monitors of one start of the alarms-and-events component, one per
// configured alarm definition, and the alarm sources attached to them.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "alarms/AlarmMonitor.h"
#include "engine/address_space/COPCAddressSpace.h"

class AlarmEventComponent;
struct DefinitionTables;

class AlarmMonitors {
  public:
    // Makes and starts one monitor per digital and per limit definition of the component's
    // database; then, for every data item of the tree with a definition, creates its event
    // condition ((item ID, "DIGITAL_EXCEPTION") or (item ID, "LIMIT_EXCEEDED"), area its
    // folders) and a source alarm, and adds each monitor's sources to its group in one call.
    // A monitor that cannot start leaves its sources unevaluated; the others go on.
    HRESULT Start(AlarmEventComponent& component);
    // Stops every monitor and releases them with their source alarms.
    void Stop();

  private:
    enum Kind { kDigital, kLimit };

    void StartMonitors(AlarmEventComponent& component, const DefinitionTables& definitions);
    // The sources of one data item: one per definition it refers to that has a monitor.
    void AttachSources(AlarmEventComponent& component, COPCMemoryLeaf& leaf,
                       const NodePath& folders);
    void AttachSource(AlarmEventComponent& component, COPCMemoryLeaf& leaf,
                      const std::u16string& itemId, const std::u16string& area,
                      std::pair<Kind, LONG> key);

    std::map<std::pair<Kind, LONG>, ComPtr<AlarmMonitor>> m_monitors;  // by kind and ID
};
