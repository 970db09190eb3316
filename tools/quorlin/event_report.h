// The records quorlin prints for events, as text or JSON lines.
#pragma once

#include <string>

#include "tools/quorlin/EventSink.h"

// A condition event: "TIME  SOURCE  CONDITION[/SUBCONDITION]  severity N  active|inactive
// acked|unacked  MESSAGE"; any other: "TIME  SOURCE  severity N  MESSAGE". TIME is "-" when zero.
std::string EventText(const ReceivedEvent& event);
// Every field of the record; "attributes" maps each attribute's key to its value, by the
// category's attribute list ("#N" for a position the list does not name).
std::string EventJson(const ReceivedEvent& event);
