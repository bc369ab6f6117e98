/*
 * The delegate is set before finishLaunching so that it is in place to receive the launch
 * callbacks.
 */
#include "app/program.hpp"

#include "platform/ui/application.hpp"

namespace quor::app {

std::shared_ptr<AppDelegate> startQuor() {
    auto& application = platform::ui::Application::shared();
    auto delegate = std::make_shared<AppDelegate>();
    application.setDelegate(delegate);
    application.finishLaunching();
    return delegate;
}

}  // namespace quor::app
