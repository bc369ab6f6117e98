#pragma once
// The calendar source the feature would use: it asks the computer's calendar
// store and Google Calendar at the same time and merges their busy time.
// Nothing in the program creates one while the feature is switched off.

#include "calendar/eventkit_calendar_provider.hpp"
#include "calendar/google_calendar_provider.hpp"

#include <memory>

namespace quor::calendar {

class CalendarManager : public CalendarProvider {
public:
    CalendarManager(std::shared_ptr<EventKitCalendarProvider> eventKit, std::shared_ptr<GoogleCalendarProvider> google,
                    bool outlookOAuthEnabled = false);

    // The calendar store is available, or else Google is.
    bool isAvailable() override;
    // Granted when either source is available; otherwise not determined
    // while the store never asked, else denied.
    CalendarAccessState accessState() override;
    // Asks the calendar store only; no Google sign-in starts here.
    void requestAccess(std::function<void(bool granted)> completion) override;
    // Both sources at once; when both have answered, logs how many contribute
    // and completes with the merged busy time. Never waits on the main loop.
    void busyIntervals(platform::foundation::Date from, platform::foundation::Date to,
                       BusyIntervalsCompletion completion) override;

    const std::shared_ptr<EventKitCalendarProvider>& eventKit() const { return eventKit_; }
    const std::shared_ptr<GoogleCalendarProvider>& google() const { return google_; }
    // A switch for an Outlook source; kept, read by nothing.
    bool outlookOAuthEnabled() const { return outlookOAuthEnabled_; }

private:
    std::shared_ptr<EventKitCalendarProvider> eventKit_;
    std::shared_ptr<GoogleCalendarProvider> google_;
    bool outlookOAuthEnabled_;
};

}  // namespace quor::calendar
