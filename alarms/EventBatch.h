// EventRecord and EventBatch: the events a subscription holds for its client, and the arguments
// of one IOPCEventSink::OnEvent call made from them.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "alarms/Event.h"
#include "platform/opc/opcae.h"

// The attribute IDs a subscription returns for one category, in the client's order. Shared, so
// that a new selection leaves the records already buffered as they were taken.
using AttributeSelection = std::shared_ptr<const std::vector<DWORD>>;

// One event as a subscription took it: copying a record copies two shared pointers, never the
// event's strings or values.
struct EventRecord {
    EventPtr event;
    AttributeSelection attributes;  // null: none returned
};

// The ONEVENTSTRUCT array points into the records' events and into one VARIANT array of
// bitwise copies of their attribute values (VT_EMPTY where an event has none). The sink gets
// them as in-parameters and owns nothing, so the records must outlive the call. Both arrays are
// kept from call to call, so a batch of the same size or smaller allocates nothing.
class EventBatch {
  public:
    void Build(std::span<const EventRecord> records);
    DWORD Count() const { return static_cast<DWORD>(m_events.size()); }
    ONEVENTSTRUCT* Events() { return m_events.data(); }

  private:
    std::vector<ONEVENTSTRUCT> m_events;
    std::vector<VARIANT> m_values;
};
