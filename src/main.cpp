// The program: the application object and its delegate, and the main loop.

#include "app/program.hpp"
#include "engines/llama_backend.hpp"
#include "platform/ui/application.hpp"

int main(int, char** argv) {
    quor::engines::startWithBoundedOpenMPWait(argv);
    using quor::platform::ui::Application;
    Application::routeTerminationSignals();
    // Held for the life of the process: the application keeps its delegate weakly.
    const auto delegate = quor::app::startQuor();
    Application::shared().runMainLoop();
    return 0;
}
