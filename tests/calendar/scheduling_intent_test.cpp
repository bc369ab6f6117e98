// Whether a message asks for a time to meet.

#include "calendar/calendar_availability.hpp"

#include <gtest/gtest.h>

namespace quor::calendar {
namespace {

TEST(DetectSchedulingIntent, PhrasesWordsAndClockTimesWithAFollowUp) {
    struct Case {
        const char* text;
        bool expected;
    };
    // Keywords count in any letter case, but "rescheduled" does not. A clock time counts only with
    // a follow-up such as "work", "good for you" or a question mark, so a plain statement like "at
    // 3pm." does not count, and "1:2345" is not read as a time at all.
    const Case cases[] = {
        {"Are you free on Thursday", true},
        {"We need to reschedule", true},
        {"It was rescheduled", false},
        {"Does 3pm work for you", true},
        {"Does 3pm work?", true},
        {"Meeting is at 3pm.", false},
        {"Is the build at 10:30 good for you", true},
        {"Can you send the file?", false},
        {"", false},
        {"Your APPOINTMENT is confirmed", true},
        {"Could we do 11 AM, does that suit you", true},
        {"Version 1:2345?", false},
        // ICU's \d takes Arabic-Indic digits too.
        {"\u0663pm works for you", true},
        {"\u0661\u0660:\u0663\u0660 ?", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CalendarAvailability::detectSchedulingIntent(c.text), c.expected);
    }
}

}  // namespace
}  // namespace quor::calendar
