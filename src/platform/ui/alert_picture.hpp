#pragma once
// How an alert looks while it runs: a rounded panel with the program's icon,
// the message in bold, the informative text, and the buttons stacked under
// them, the first one (the default) in the accent colour. Alerts run as
// modal loops without a window of their own, so a host that pictures the
// screen draws them with this.

#include "platform/ui/render.hpp"

namespace quor::platform::ui {

class Alert;

// The panel's width; its height follows the texts and the buttons.
inline constexpr double kAlertPanelWidth = 260;

Bitmap renderAlert(const Alert& alert, const RenderOptions& options = {});

}  // namespace quor::platform::ui
