#pragma once
// The owner of the calendar's prompts and of what they remember. While the
// feature is switched off it holds its state and nothing more: the only use
// is its creation by an OAuth source's reconnect nudge.

#include "platform/ui/window.hpp"

#include <memory>
#include <set>
#include <string>

namespace quor::calendar {

class CalendarConnectController {
public:
    // User-defaults keys: how often the connect prompt was dismissed (integer),
    // and whether a calendar was connected (Bool).
    static constexpr const char* kDismissCountKey = "calendarConnect.dismissCount";
    static constexpr const char* kConnectedKey = "calendarConnect.connected";

    // The one controller, created on first use (main thread).
    static CalendarConnectController& shared();
    // Whether the shared controller exists (tests).
    static bool sharedExistsForTesting();
    static void resetSharedForTesting();

    const std::shared_ptr<platform::ui::Panel>& panel() const { return panel_; }
    int shownThisSession() const { return shownThisSession_; }
    const std::string& dismissCountKey() const { return dismissCountKey_; }
    const std::string& connectedKey() const { return connectedKey_; }
    const std::set<std::string>& reauthShownThisSession() const { return reauthShownThisSession_; }

private:
    std::shared_ptr<platform::ui::Panel> panel_;
    int shownThisSession_ = 0;
    std::string dismissCountKey_ = kDismissCountKey;
    std::string connectedKey_ = kConnectedKey;
    std::set<std::string> reauthShownThisSession_;
};

}  // namespace quor::calendar
