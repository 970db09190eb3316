// Composes alarm messages with the server's message format.
#include "alarms/alarm_message.h"

namespace {

// Room the format itself may add beside the two texts.
constexpr size_t kFormatAllowance = 240;

}  // namespace

// Walks the format once and treats it as data, so "%s: %s" with "Pump" and "High" gives "Pump:
// High", cut at 4 + 4 + 240 = 248 characters.
std::u16string FormatAlarmMessage(std::u16string_view format, std::u16string_view description,
                                  std::u16string_view text) {
    const size_t limit = description.size() + text.size() + kFormatAllowance;
    const std::u16string_view arguments[] = {description, text};
    size_t nextArgument = 0;
    std::u16string message;
    auto append = [&](std::u16string_view part) {
        // The subtraction cannot wrap, because the loop calls this only while the message is
        // shorter than the limit.
        message.append(part.substr(0, limit - message.size()));
    };
    for (size_t i = 0; i < format.size() && message.size() < limit; ++i) {
        if (format[i] != u'%' || i + 1 == format.size()) {
            message.push_back(format[i]);
        } else if (format[i + 1] == u's') {
            if (nextArgument < std::size(arguments)) append(arguments[nextArgument++]);
            ++i;
        } else if (format[i + 1] == u'%') {
            message.push_back(u'%');
            ++i;
        } else {
            // Only the "%" is copied here; the next round copies the character after it.
            message.push_back(u'%');
        }
    }
    return message;
}
