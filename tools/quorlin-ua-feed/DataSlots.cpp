// The conflating slots.
#include "tools/quorlin-ua-feed/DataSlots.h"

void DataSlots::Allow(OPCHANDLE key) {
    m_slots.try_emplace(key);
}

void DataSlots::Forget(OPCHANDLE key) {
    m_slots.erase(key);
}

void DataSlots::Store(DataElement element) {
    const auto at = m_slots.find(element.key);
    if (at == m_slots.end()) return;
    Slot& slot = at->second;
    if (!slot.pending) m_dirty.push_back(element.key);
    slot.element = std::move(element);
    slot.pending = true;
}

std::vector<DataElement> DataSlots::Take() {
    std::vector<DataElement> elements;
    elements.reserve(m_dirty.size());
    for (const OPCHANDLE key : m_dirty) {
        const auto at = m_slots.find(key);
        if (at == m_slots.end() || !at->second.pending) continue;
        Slot& slot = at->second;
        slot.element.typeChanged = slot.takenType != slot.element.type;
        slot.takenType = slot.element.type;
        elements.push_back(std::move(slot.element));
        slot.pending = false;
    }
    m_dirty.clear();
    return elements;
}
