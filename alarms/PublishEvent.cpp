// Publishing simple and tracking events.
#include "alarms/PublishEvent.h"

#include <memory>
#include <new>

#include "alarms/AlarmEventComponent.h"
#include "alarms/EventCategories.h"

// Looks up the instance's alarm-event component, builds one shared Event from the arguments and
// hands it to the component's Deliver. The component is checked before the category, so a call
// that lacks both gets E_NOINTERFACE.
HRESULT PublishEvent(IServerModule* module, std::u16string_view source, std::u16string_view area,
                     const FILETIME& time, std::u16string_view message, DWORD categoryId,
                     DWORD severity, std::u16string_view actorId,
                     const std::vector<EventAttribute>& attributes) {
    if (!module) return E_NOINTERFACE;
    // Holds the component's reference until the function returns, since the pointer obtained from
    // it below is a plain one.
    ComPtr<IServerComponent> held;
    if (FAILED(module->GetComponent(kAlarmEventComponent, held.ReleaseAndGetAddressOf())))
        return E_NOINTERFACE;
    AlarmEventComponent* component = AlarmEventComponent::From(held.Get());
    if (!component) return E_NOINTERFACE;
    const EventCategory* category = FindEventCategory(categoryId);
    if (!category) return E_INVALIDARG;
    // Covers the delivery as well as the copying of texts and attributes, so a std::bad_alloc from
    // either becomes a result code.
    try {
        auto event = std::make_shared<Event>();
        event->source = source;
        event->area = area;
        event->time = time;
        event->message = message;
        event->eventType = category->eventType;
        event->category = categoryId;
        event->severity = severity;
        event->actorId = actorId;
        event->attributes = attributes;
        component->Deliver(event);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
