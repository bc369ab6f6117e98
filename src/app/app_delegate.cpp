#include "app/app_delegate.hpp"

#include "core/logger.hpp"
#include "platform/foundation/user_defaults.hpp"

namespace quor::app {
namespace {
const char* word(bool b) { return b ? "true" : "false"; }
}  // namespace

std::string bootConfigLine(bool ambientMode, bool voiceFewShot, bool gwt) {
    std::string line = "boot_config: AmbientMode=";
    line.append(word(ambientMode)).append(" voiceFewShotEnabled=").append(word(voiceFewShot));
    line.append(" GwtEnabled=").append(word(gwt)).append(" | flags:");
    line.append(" ambient=").append(word(BuildFlags::ambient));
    line.append(" replyAssist=").append(word(BuildFlags::replyAssist));
    line.append(" commandPalette=").append(word(BuildFlags::commandPalette));
    line.append(" threeTone=").append(word(BuildFlags::threeTone));
    line.append(" askQuor=").append(word(BuildFlags::askQuor));
    line.append(" translate=").append(word(BuildFlags::translate));
    line.append(" composeAssist=").append(word(BuildFlags::composeAssist));
    line.append(" calendar=").append(word(BuildFlags::calendar));
    return line;
}

void AppDelegate::applicationWillFinishLaunching() { registerBootDefaults(); }

void AppDelegate::registerBootDefaults() {
    auto& defaults = platform::foundation::UserDefaults::standard();
    defaults.registerDefaults({{"AmbientMode", true}, {"voiceFewShotEnabled", true}, {"GwtEnabled", true}});
    core::appLog("INFO", bootConfigLine(defaults.boolForKey("AmbientMode"), defaults.boolForKey("voiceFewShotEnabled"),
                                  defaults.boolForKey("GwtEnabled")));
}

}  // namespace quor::app
