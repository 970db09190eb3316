// The alarm monitors of one component start: one per definition, and the sources of the tree.
#include "alarms/AlarmMonitors.h"

#include <algorithm>
#include <string>
#include <vector>

#include "alarms/AlarmEventComponent.h"
#include "common/out_of_memory.h"
#include "config/ConfigurationDatabase.h"
#include "engine/address_space/COPCAddressSpace.h"
#include "engine/address_space/COPCBranchPos.h"
#include "engine/address_space/COPCLeafPos.h"

namespace {

// Compares node identity along one path, not against all nodes visited so far. A template used by
// two devices must be walked once under each of them, which a global visited set would prevent.
bool IsOnPath(const NodePath& path, const COPCMemoryNode* node) {
    return std::any_of(path.begin(), path.end(),
                       [node](const ComPtr<COPCMemoryNode>& at) { return at.Get() == node; });
}

// Calls visit(leaf, path to its branch) for every live data item of the tree, template items
// reached through each device that uses them included. Iterative, as the depth comes from the
// configuration; a branch already on its own path (templates that show each other) is not
// entered again.
template <class Visit>
void ForEachDataItem(const ComPtr<COPCMemoryBranch>& root, Visit&& visit) {
    // A stack of paths, each running from the root to a branch still to be visited. The nodes are
    // held by reference, so the plain branch pointer below stays valid while its path is in scope.
    std::vector<NodePath> pending{NodePath{ComPtr<COPCMemoryNode>(root.Get())}};
    while (!pending.empty()) {
        NodePath path = std::move(pending.back());
        pending.pop_back();
        COPCMemoryBranch* branch = path.back()->AsBranch();

        COPCLeafPos leaves(branch);
        // Any result other than S_OK ends the walk of this branch, a failure as well as the normal
        // end.
        for (ComPtr<COPCMemoryLeaf> leaf; leaves.Next(leaf) == S_OK;) {
            if (!leaf->IsDeleted()) visit(*leaf, path);
        }
        COPCBranchPos branches(branch);
        for (ComPtr<COPCMemoryBranch> child; branches.Next(child) == S_OK;) {
            // Skipping a deleted branch also skips everything below it. If A shows B and B shows
            // A, the walk reaches root, A, B and stops there, because A is already on that path.
            if (child->IsDeleted() || IsOnPath(path, child.Get())) continue;
            // Siblings extend the same parent path, so each needs its own copy. The last child
            // pushed is visited first.
            NodePath childPath = path;
            childPath.push_back(child.Get());
            pending.push_back(std::move(childPath));
        }
    }
}

}  // namespace

HRESULT AlarmMonitors::Start(AlarmEventComponent& component) {
    // Clears the monitors of an earlier start, so calling Start again does not mix old and new
    // ones.
    Stop();
    return GuardOutOfMemory([&] {
        ComPtr<ConfigurationDatabase> database =
            ConfigurationDatabase::From(component.Database().Get());
        if (!database) return E_FAIL;
        // The monitors must exist before the tree is walked, because AttachSource looks them up by
        // key. Items are added after the walk, when each monitor knows all its sources.
        StartMonitors(component, database->GetDefinitions());
        ForEachDataItem(database->GetAddressSpace()->GetRoot(),
                        [&](COPCMemoryLeaf& leaf, const NodePath& folders) {
                            AttachSources(component, leaf, folders);
                        });
        for (auto& [key, monitor] : m_monitors) {
            // The result is left aside so that one group that refuses its items does not keep the
            // other monitors from getting theirs.
            if (monitor->IsStarted()) monitor->AddSources();
        }
        return S_OK;
    });
}

void AlarmMonitors::Stop() {
    // Each monitor is stopped before the map lets go of it: its group still refers to it as
    // callback, so clearing the map alone would not end the subscription.
    for (auto& [key, monitor] : m_monitors) monitor->Stop();
    m_monitors.clear();
}

void AlarmMonitors::StartMonitors(AlarmEventComponent& component,
                                  const DefinitionTables& definitions) {
    // The pointer type of definition selects the CreateMonitor overload. A null definition fails
    // there and gets no entry.
    auto add = [&](Kind kind, LONG id, auto* definition) {
        ComPtr<AlarmMonitor> monitor;
        if (FAILED(CreateMonitor(definition, monitor))) return;
        monitor->Start(component);  // an unstarted monitor keeps its sources unevaluated
        // Kind is part of the key because the two tables number separately: ID 5 may exist in both
        // and then gives (kDigital, 5) and (kLimit, 5).
        m_monitors.emplace(std::make_pair(kind, id), std::move(monitor));
    };
    for (const auto& [id, definition] : definitions.digitalAlarms)
        add(kDigital, id, definition.Get());
    for (const auto& [id, definition] : definitions.limitAlarms) add(kLimit, id, definition.Get());
}

void AlarmMonitors::AttachSources(AlarmEventComponent& component, COPCMemoryLeaf& leaf,
                                  const NodePath& folders) {
    ComPtr<DigitalAlarmDefinition> digital =
        DigitalAlarmDefinition::From(leaf.GetDigitalAlarm().Get());
    ComPtr<LimitAlarmDefinition> limit = LimitAlarmDefinition::From(leaf.GetLimitAlarm().Get());
    if (!digital && !limit) return;

    // The area comes from the folders alone, the item ID from the folders plus the leaf. Both use
    // the walked path, so a template item seen through two devices gets a separate ID and
    // condition for each.
    const std::u16string area = COPCAddressSpace::ItemIDOf(folders);
    NodePath path = folders;
    path.push_back(&leaf);
    const std::u16string itemId = COPCAddressSpace::ItemIDOf(path);
    // An item that refers to both kinds of definition gets two independent sources under the same
    // item ID; the condition name tells them apart.
    if (digital) AttachSource(component, leaf, itemId, area, {kDigital, digital->DefinitionId});
    if (limit) AttachSource(component, leaf, itemId, area, {kLimit, limit->DefinitionId});
}

void AlarmMonitors::AttachSource(AlarmEventComponent& component, COPCMemoryLeaf& leaf,
                                 const std::u16string& itemId, const std::u16string& area,
                                 std::pair<Kind, LONG> key) {
    auto found = m_monitors.find(key);
    // Without a monitor no condition is created either. A monitor that failed to start is still in
    // the map, so its sources do get their conditions.
    if (found == m_monitors.end()) return;
    AlarmMonitor& monitor = *found->second;
    ComPtr<EventCondition> condition;
    if (FAILED(component.CreateEventCondition(itemId, area, monitor.GetConditionName(), condition)))
        return;
    monitor.CreateSourceAlarm(leaf, itemId, condition.Get());
}
