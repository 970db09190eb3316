// One event as the server produces it: a condition event of an event condition, or a simple or
// tracking event of PublishEvent. Built once and shared, read-only, by every subscription it
// reaches.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/oleaut/CVariant.h"
#include "platform/opc/opcae.h"

struct EventAttribute {
    DWORD id = 0;
    CVariant value;
};

struct Event {
    std::u16string source;
    std::u16string area;  // the source's folders from the top down, joined by "."
    FILETIME time{};
    std::u16string message;
    DWORD eventType = 0;  // OPC_SIMPLE_EVENT, OPC_TRACKING_EVENT or OPC_CONDITION_EVENT
    DWORD category = 0;
    DWORD severity = 0;
    std::u16string actorId;
    // Condition events only.
    std::u16string conditionName;
    std::u16string subConditionName;
    WORD changeMask = 0;
    WORD newState = 0;
    WORD quality = 0;
    bool ackRequired = false;
    FILETIME activeTime{};
    DWORD cookie = 0;
    // The values the producer set, in the order it set them; a subscription picks the ones it
    // returns for the event's category.
    std::vector<EventAttribute> attributes;

    // The value of an attribute, or null when the producer set none.
    const VARIANT* FindAttribute(DWORD id) const {
        for (const EventAttribute& a : attributes)
            if (a.id == id) return &a.value;
        return nullptr;
    }
};

using EventPtr = std::shared_ptr<const Event>;
