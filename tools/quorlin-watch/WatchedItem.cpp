// Prints a line when the value, quality or result of the item changes.
#include "tools/quorlin-watch/WatchedItem.h"

#include <cstdio>

#include "platform/win32/clock.h"
#include "tools/quorlin-watch/value_text.h"

namespace {

// Turns each delivered value into a line of text and prints it, headed by the value's own time,
// when that text differs from the last line printed for the item.
std::string TimeText(const FILETIME& time) {
    SYSTEMTIME st{};
    if (FileTimeToUInt64(time) == 0 || !FileTimeToSystemTime(&time, &st)) return "--:--:--.---";
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", st.wHour, st.wMinute, st.wSecond,
                  st.wMilliseconds);
    return text;
}

}  // namespace

void WatchedItem::DeliverValue(HRESULT result, const FILETIME&, const FILETIME& valueTime,
                               WORD quality, const VARIANT& value) {
    std::string line = m_itemId + " = " + ValueText(value) + "  quality " + QualityText(quality);
    if (FAILED(result)) {
        char code[24];
        std::snprintf(code, sizeof code, "  result 0x%08X", static_cast<unsigned>(result));
        line += code;
    }
    // Held over the compare, the store and the print, so that overlapping deliveries come out in
    // the order they were compared.
    std::lock_guard guard(m_lock);
    // The time is not part of the compared text, so a newer time alone prints nothing.
    if (line == m_lastLine) return;
    m_lastLine = line;
    std::printf("%s  %s\n", TimeText(valueTime).c_str(), line.c_str());
    std::fflush(stdout);
}
