#pragma once
// The calendar's two prompts. `ConnectView` invites the user to connect
// Google Calendar (or to add a work account in the system's settings
// instead); `ReauthView` asks to reconnect a source whose sign-in expired and
// has its actions only. Both report the user's choice through their
// callbacks; an absent callback is skipped.

#include "platform/ui/controls.hpp"

#include <functional>
#include <memory>
#include <string>

namespace quor::calendar {

class ConnectView : public platform::ui::View {
public:
    // The provider name `connectGoogle` passes on.
    static constexpr const char* kGoogleProvider = "google";
    // The least height at which the Outlook label stays above the wrapping note.
    static constexpr double kMinimumHeight = 212;

    // Builds the content from the frame's size as it is now; a later resize
    // stretches only the background.
    explicit ConnectView(platform::foundation::Rect frame);

    std::function<void(const std::string& provider)> onConnect;
    std::function<void()> onDismiss;
    const std::shared_ptr<platform::ui::TextField>& subtitle() const { return subtitle_; }

    // The buttons' actions.
    void connectGoogle();
    void notNow();

private:
    std::shared_ptr<platform::ui::TextField> subtitle_;
};

class ReauthView : public platform::ui::View {
public:
    ReauthView() = default;

    std::function<void()> onReconnect;
    std::function<void()> onDismiss;

    void reconnect();
    void dismissTapped();
};

}  // namespace quor::calendar
