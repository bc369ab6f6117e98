#pragma once
// The one way a download progress (a fraction from 0 to 1) is written as a
// percentage for the user: the whole number of per cent, truncated, followed
// by "%" (0.456 gives "45%"). Used by the download status line, the sign-in
// window's setup step, the settings card and the menu-bar badge.

#include <optional>
#include <string>

namespace quor::engines {

// None for a value that is not a finite number, which has no percentage to
// show (converting it to an integer would be undefined); values outside 0…1
// are written as they are.
std::optional<std::string> progressPercentText(double fraction);

}  // namespace quor::engines
