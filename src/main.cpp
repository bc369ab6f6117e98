// The program: the application object and its delegate, and the main loop.

#include "app/app_delegate.hpp"
#include "platform/ui/application.hpp"

#include <memory>

namespace {
// Held for the life of the process: the application keeps its delegate weakly.
quor::platform::ui::Application* gApplication = nullptr;
std::shared_ptr<quor::app::AppDelegate> gDelegate;
}  // namespace

int main() {
    using quor::platform::ui::Application;
    Application::routeTerminationSignals();
    gApplication = &Application::shared();
    gDelegate = std::make_shared<quor::app::AppDelegate>();
    gApplication->setDelegate(gDelegate);
    gApplication->run();
    return 0;
}
