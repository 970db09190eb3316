// The conflating slots.
#include "tools/quorlin-ua-feed/DataSlots.h"

void DataSlots::Allow(OPCHANDLE key) {
    m_slots.try_emplace(key);
}

void DataSlots::Forget(OPCHANDLE key) {
    m_slots.erase(key);
}

void DataSlots::Store(OPCHANDLE key, std::string element) {
    const auto at = m_slots.find(key);
    if (at == m_slots.end()) return;
    at->second.element = std::move(element);
    if (!at->second.pending) m_dirty.push_back(key);
    at->second.pending = true;
}

std::vector<std::string> DataSlots::Take() {
    std::vector<std::string> elements;
    for (const OPCHANDLE key : m_dirty) {
        const auto at = m_slots.find(key);
        if (at == m_slots.end() || !at->second.pending) continue;
        elements.push_back(std::move(at->second.element));
        at->second.pending = false;
    }
    m_dirty.clear();
    return elements;
}
