// DataSlots: the latest data element of each subscribed key not yet sent. A newer element of a
// key replaces the older one, so memory is bounded by the keys and the latest value always goes.
#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include "tools/quorlin-ua-feed/DataElement.h"

// Not locked: the feed's writer guards it.
class DataSlots {
  public:
    // Stores of key are kept from now on.
    void Allow(OPCHANDLE key);
    // Stores of key are ignored from now on and its pending element is dropped: a callback
    // still on its way after an unsubscribe must not bring the key back.
    void Forget(OPCHANDLE key);
    void Store(DataElement element);

    bool Dirty() const { return !m_dirty.empty(); }
    // The pending elements, in the order their keys became pending, each marked whether its
    // type changed since the key's last element taken; none are pending after.
    std::vector<DataElement> Take();

  private:
    struct Slot {
        DataElement element;
        bool pending = false;
        std::optional<VARTYPE> takenType;  // of the key's last element taken
    };
    std::unordered_map<OPCHANDLE, Slot> m_slots;
    // Keys in the order they became pending; a forgotten key may stay until the next Take.
    std::vector<OPCHANDLE> m_dirty;
};
