#pragma once
// Names of the notifications the model setup posts. Kept apart from the
// download manager so that readers of its state (the menu-bar item, the setup
// screens) need nothing else of it.

namespace quor::engines {

inline constexpr const char* quorModelDownloadStateChanged = "quorModelDownloadStateChanged";
inline constexpr const char* quorBeginAccessibilityGrant = "quorBeginAccessibilityGrant";

}  // namespace quor::engines
