// WriteTrackingEvents: one tracking and/or simple event per tracked write text.
#include "alarms/WriteTrackingEvents.h"

#include <string_view>
#include <vector>

#include "alarms/EventCategories.h"
#include "alarms/PublishEvent.h"
#include "common/out_of_memory.h"
#include "platform/win32/clock.h"

namespace {

// Turns one write text into up to two events, chosen by the bits of mode: 3 sets both bits and
// publishes two events, 0 publishes none. Both carry the same time, source, area and message, and
// differ in category and attributes.
constexpr DWORD kTrackingEventMode = 1;
constexpr DWORD kSimpleEventMode = 2;

std::u16string_view AreaOf(std::u16string_view source) {
    // "Plant.Unit1.Level" gives "Plant.Unit1"; a name without a dot gives an empty area.
    const size_t dot = source.rfind(u'.');
    return dot == std::u16string_view::npos ? std::u16string_view() : source.substr(0, dot);
}

}  // namespace

void WriteTrackingEvents::PublishWriteText(const char16_t* source, const char16_t* text,
                                           DWORD severity, DWORD mode) {
    const std::u16string_view item = source ? source : u"";
    const std::u16string_view message = text ? text : u"";
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // The write goes on whether or not its event could be published.
    GuardOutOfMemory([&]() -> HRESULT {
        if (mode & kTrackingEventMode) {
            const std::vector<EventAttribute> attributes{{kAttrNameOfParameter, CVariant(item)}};
            PublishEvent(m_module, item, AreaOf(item), now, message, kCategoryAdvancedControl,
                         severity, u"", attributes);
        }
        if (mode & kSimpleEventMode) {
            PublishEvent(m_module, item, AreaOf(item), now, message, kCategorySystemMessage,
                         severity, u"", {});
        }
        return S_OK;
    });
}
