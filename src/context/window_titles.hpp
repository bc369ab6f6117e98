#pragma once
// What the conversation readers take from a browser or mail window's title:
// the label of a webmail thread and a sender's address. Pure string rules;
// any thread.

#include <optional>
#include <string>
#include <string_view>

namespace quor::context {

// The title's first " - " piece, trimmed, unless it is empty or "Gmail" (in
// any letter case, by full case folding); then "Gmail thread".
std::string gmailThreadLabel(std::string_view title);

// The first trimmed " - " piece of the title that holds "@" and no space;
// none when no piece does.
std::optional<std::string> emailFromWindowTitle(std::string_view title);

}  // namespace quor::context
