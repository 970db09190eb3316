// Alarm message composition: the two texts through the configured format, whatever it holds.
#include "alarms/alarm_message.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FormatCase {
    std::u16string format;
    std::u16string expected;
};

TEST(AlarmMessage, TakesTheTwoTextsInOrderAndCopiesEveryOtherSequence) {
    const FormatCase cases[] = {
        {u"%s %s", u"Pump 3 temperature high"},
        {u"%s: %s", u"Pump 3: temperature high"},
        {u"[%s]", u"[Pump 3]"},
        {u"no texts", u"no texts"},
        {u"", u""},
        // Only two texts exist: a third "%s" gives nothing; other conversions stay as written.
        {u"%d %n %s %s %s", u"%d %n Pump 3 temperature high "},
        {u"%", u"%"},
        {u"%s%", u"Pump 3%"},
        {u"%%s", u"%s"},
        {u"100%% %s", u"100% Pump 3"},
        {u"%S %x %", u"%S %x %"},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(std::string(c.format.begin(), c.format.end()));
        EXPECT_EQ(FormatAlarmMessage(c.format, u"Pump 3", u"temperature high"), c.expected);
    }
}

TEST(AlarmMessage, IsCutAt240CharactersBeyondTheTwoTexts) {
    const std::u16string description = u"Pump 3";
    const std::u16string text = u"hot";
    const size_t limit = description.size() + text.size() + 240;

    const std::u16string longFormat = u"%s " + std::u16string(1000, u'x') + u" %s";
    const std::u16string cut = FormatAlarmMessage(longFormat, description, text);
    EXPECT_EQ(cut.size(), limit);
    EXPECT_EQ(cut.substr(0, 7), u"Pump 3 ");

    // Texts themselves are cut too when the format's own characters come first.
    const std::u16string padded = std::u16string(240, u'-') + u"%s%s";
    EXPECT_EQ(FormatAlarmMessage(padded, description, text),
              std::u16string(240, u'-') + description + text);
    const std::u16string overlong = std::u16string(245, u'-') + u"%s%s";
    EXPECT_EQ(FormatAlarmMessage(overlong, description, text), std::u16string(245, u'-') + u"Pump");
}

}  // namespace
