#pragma once
// The sign-in window's rounded blue button with the Google mark beside its
// title, used for "Continue with Google" and "Start using Quor": 46 high, at
// least 200 wide, lighter under the pointer, and pressed on mouse down (not
// mouse up). Main thread only.

#include "account/glass_controls.hpp"

#include "platform/ui/controls.hpp"
#include "platform/ui/view.hpp"

#include <functional>
#include <memory>
#include <string>

namespace quor::account {

// The small Google mark: a white rounded square with a blue bold "G".
class GoogleGlyphView : public ui::View {
public:
    static constexpr double kSize = 18;
    GoogleGlyphView();
    void draw(ui::GraphicsContext& context, const ui::Rect& dirty) override;
};

class GoogleSignInButton : public ui::View {
public:
    static constexpr double kHeight = 46;
    static constexpr double kMinimumWidth = 200;
    // Opacity of a disabled button.
    static constexpr double kDisabledOpacity = 0.5;

    explicit GoogleSignInButton(const std::string& title);
    static std::shared_ptr<GoogleSignInButton> make(const std::string& title) {
        return std::make_shared<GoogleSignInButton>(title);
    }

    std::function<void()> onClick;
    const ui::Color& base() const { return base_; }
    const ui::Color& hover() const { return hover_; }
    const ui::TextField& label() const { return *label_; }

    // A disabled button shows at half opacity and ignores hover and presses.
    bool isEnabled() const { return isEnabled_; }
    void setEnabled(bool enabled);

    void updateTrackingAreas() override;
    void mouseEntered(const ui::MouseEvent& e) override;
    void mouseExited(const ui::MouseEvent& e) override;
    void mouseDown(const ui::MouseEvent& e) override;

private:
    bool isEnabled_ = true;
    ui::Color base_;
    ui::Color hover_;
    std::shared_ptr<ui::TextField> label_;
};

}  // namespace quor::account
