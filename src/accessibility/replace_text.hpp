#pragma once
// Text functions that the write-back paths share (and the stack pill with
// them): trimming trailing line breaks from a replacement, cutting a text
// into pieces for typing, and bringing texts into a comparable form for the
// checks after a write. Pure; safe on any thread.

#include <string>
#include <string_view>
#include <vector>

namespace quor::accessibility {

// The text without its trailing line breaks: LF, VT, FF, CR, U+0085, U+2028,
// U+2029, whole characters at a time (CR LF goes as one). Trailing spaces and
// tabs stay, and so does every other line break.
std::string trimTrailingNewlines(std::string_view text);

// Consecutive pieces of whole characters, each at most `limit` UTF-16 units
// (a single longer character makes a piece of its own); joined in order they
// give the text back. With a limit of 0 or less every character is a piece.
std::vector<std::string> chunkByUTF16Length(std::string_view text, long long limit);

// The form a field's text is compared in after a write: direction marks
// removed, lowercased, runs of white space and line breaks folded to single
// spaces, nothing at either end.
std::string normalizeForCompare(std::string_view text);

// Line breaks normalised (CR LF and CR to LF) and canonically composed: the
// form in which a whole field is compared with what was meant to be written.
std::string identityForm(std::string_view text);

// Whether a copy of the field shows the expected text: both with line breaks
// normalised and trailing white space removed; an empty copy never matches.
// Letter case matters; canonically equivalent texts are equal.
bool copiedTextMatches(std::string_view copied, std::string_view expected);

}  // namespace quor::accessibility
