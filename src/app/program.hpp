#pragma once
// The program's one entry: the application object gets its delegate and
// finishes launching. `quor` then runs the main loop; quor-sim drives the
// manual clock instead, so both run exactly the same launch.

#include "app/app_delegate.hpp"

#include <memory>

namespace quor::app {

// Creates the delegate, hands it to the shared application object (which holds
// it weakly) and runs will- and did-finish-launching. The caller keeps the
// returned delegate for the life of the program.
std::shared_ptr<AppDelegate> startQuor();

}  // namespace quor::app
