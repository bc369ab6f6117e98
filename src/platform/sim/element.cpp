/*
 * Models the elements of the simulated applications' accessibility trees and the text that
 * editable fields hold. TextState keeps a UTF-16 value, a selection, an anchor for extending it,
 * and an undo stack. It lays the value out on a fixed grid of character width and line height,
 * with insets, inside a frame the caller passes, which gives range bounds, hit-testing and up/down
 * caret moves. Element is a tree node with a process-wide unique id, a weak parent, owned
 * children, weakly held "listed" extra children, attribute and settable sets, and injected errors.
 * makeTextField puts the two together, setting the role and subrole and placing the caret at the
 * end of the initial value.
 */
#include "platform/sim/element.hpp"

#include "platform/foundation/text.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace quor::platform::sim {
namespace text = foundation::text;
namespace {

// Starts at 1 and is bumped atomically by each Element constructor, so ids are unique across
// threads and 0 is never handed out.
std::atomic<std::uint64_t> gNextID{1};

// Pins a possibly negative or oversized offset into [0, len]; for example, -3 gives 0 and 12 with
// len 7 gives 7.
std::size_t clampOffset(std::int64_t v, std::size_t len) {
    if (v < 0) return 0;
    return std::min(static_cast<std::size_t>(v), len);
}

// The last of the lines that starts at or before the offset.
std::size_t lineIndex(const std::vector<TextState::Line>& ls, std::size_t offset) {
    std::size_t found = 0;
    for (std::size_t i = 0; i < ls.size(); ++i) {
        if (ls[i].start <= offset) found = i;
    }
    return found;
}

}  // namespace

// ---------------------------------------------------------------- TextState

std::string TextState::valueUTF8() const { return text::toUTF8(value); }

// Each line is a start, a length in UTF-16 units and the size of the break after it (0, 1, or 2
// for CRLF). The result is never empty: an empty value gives one line {0,0,0}.
std::vector<TextState::Line> TextState::lines(const Rect& frame) const {
    std::vector<Line> out;
    const std::size_t n = value.size();
    // A single-line field is one line covering the whole value, breaks included, with no wrapping.
    if (!multiline) {
        out.push_back({0, n, 0});
        return out;
    }
    // The column count comes from the frame width less both insets, and is at least 1 so a narrow
    // frame cannot loop forever.
    const double usable = frame.width() - 2 * TextLayout::kInsetX;
    const std::size_t columns =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(usable / TextLayout::kCharWidth)));
    std::size_t start = 0;
    while (true) {
        // The hard line: up to the next break.
        std::size_t end = start;
        while (end < n && value[end] != u'\n' && value[end] != u'\r') ++end;
        // A CR directly followed by LF counts as one two-unit break.
        std::size_t brk = 0;
        if (end < n) brk = (value[end] == u'\r' && end + 1 < n && value[end + 1] == u'\n') ? 2 : 1;
        // Wrapped into pieces of at most `columns` units.
        std::size_t s = start;
        // Only lines longer than `columns` are cut. With 4 columns, "abcdefghij" gives {0,4},
        // {4,4} and {8,2}, while "abcd" stays whole.
        while (end - s > columns) {
            out.push_back({s, columns, 0});
            s += columns;
        }
        // The last piece of a hard line carries the break size, so start + length + break reaches
        // the next hard line.
        out.push_back({s, end - s, brk});
        if (end >= n) break;
        start = end + brk;
        // A value ending in a break gets a trailing empty line, so the caret after it has a line.
        // "ab\n" gives {0,2,1} and {3,0,0}.
        if (start >= n) {
            out.push_back({start, 0, 0});
            break;
        }
    }
    return out;
}

std::size_t TextState::lineOf(std::size_t offset, const Rect& frame) const {
    return lineIndex(lines(frame), offset);
}

// Ranges that are negative or run past the value give no bounds.
std::optional<Rect> TextState::boundsForRange(ax::TextRange r, const Rect& frame) const {
    if (r.location < 0 || r.length < 0 || static_cast<std::size_t>(r.end()) > value.size()) return std::nullopt;
    const auto ls = lines(frame);
    const auto start = static_cast<std::size_t>(r.location);
    const auto end = static_cast<std::size_t>(r.end());
    const std::size_t l0 = lineIndex(ls, start);
    // The last line is found from the range's last unit, not its end, so a range ending exactly at
    // a line's end stays on that line. An empty range uses its start's line and yields a
    // zero-width caret rectangle.
    const std::size_t l1 = r.length == 0 ? l0 : lineIndex(ls, end - 1);
    const double left = frame.minX() + TextLayout::kInsetX;
    const double top = frame.minY() + TextLayout::kInsetY;
    if (l0 == l1) {
        const double x0 = left + static_cast<double>(start - ls[l0].start) * TextLayout::kCharWidth;
        const double w = static_cast<double>(end - start) * TextLayout::kCharWidth;
        return Rect(x0, top + static_cast<double>(l0) * TextLayout::kLineHeight, w, TextLayout::kLineHeight);
    }
    // A range spanning lines is reported as a full-width band from its first line through its
    // last, not as a tight outline.
    return Rect(left, top + static_cast<double>(l0) * TextLayout::kLineHeight,
                frame.width() - 2 * TextLayout::kInsetX, static_cast<double>(l1 - l0 + 1) * TextLayout::kLineHeight);
}

// The row comes from flooring and the column from rounding. With character width w, a point 0.6·w
// into a character lands after it, while 0.4·w lands before it. Both are clamped to the field's
// lines.
std::size_t TextState::offsetAt(Point p, const Rect& frame) const {
    const auto ls = lines(frame);
    const double top = frame.minY() + TextLayout::kInsetY;
    const double fy = std::floor((p.y - top) / TextLayout::kLineHeight);
    const std::size_t li = fy < 0 ? 0 : std::min(ls.size() - 1, static_cast<std::size_t>(fy));
    const double fx = std::round((p.x - frame.minX() - TextLayout::kInsetX) / TextLayout::kCharWidth);
    const std::size_t col = fx < 0 ? 0 : std::min(ls[li].length, static_cast<std::size_t>(fx));
    const std::size_t offset = ls[li].start + col;
    // The raw grid offset is passed through clampUTF16Offset so the result lies on a character
    // boundary rather than inside a multi-unit character.
    return text::clampUTF16Offset(valueUTF8(), offset, text::Boundary::character);
}

// Steps one unit back, then moves onto a character boundary with clampUTF16Offset; offset 0 stays
// at 0.
std::size_t TextState::previousBoundary(std::size_t offset) const {
    if (offset == 0) return 0;
    return text::clampUTF16Offset(valueUTF8(), offset - 1, text::Boundary::character);
}

// Converts the offset to a character count, adds one and converts back, so a multi-unit character
// is crossed whole. At or past the end it returns the value's length.
std::size_t TextState::nextBoundary(std::size_t offset) const {
    const std::string utf8 = valueUTF8();
    if (offset >= value.size()) return value.size();
    const std::size_t chars = text::characterOffsetForUTF16Offset(utf8, offset);
    return text::utf16OffsetForCharacterOffset(utf8, chars + 1);
}

// A typing edit right after another typing edit takes no snapshot, so a run of typed characters
// undoes as one step. Typing "a", "b" and "c" stores only the state before "a".
void TextState::pushUndo(bool typing) {
    if (!(typing && lastWasTyping_)) undo_.push_back({value, selection});
    lastWasTyping_ = typing;
}

// Returns false and records no undo step when there is nothing to remove and nothing to insert.
// The selection is clamped first, so a stale range past the value cannot throw.
bool TextState::replaceSelection(std::u16string_view t, bool typing) {
    const std::size_t loc = clampOffset(selection.location, value.size());
    const std::size_t len = std::min(clampOffset(selection.length, value.size()), value.size() - loc);
    if (len == 0 && t.empty()) return false;
    pushUndo(typing);
    value.replace(loc, len, t);
    // The caret and the anchor both land just after the inserted text.
    selection = {static_cast<std::int64_t>(loc + t.size()), 0};
    anchor_ = loc + t.size();
    return true;
}

// A non-empty selection is deleted as a whole instead of one character.
bool TextState::deleteBackward() {
    if (selection.length > 0) return replaceSelection(u"", false);
    const std::size_t caret = clampOffset(selection.location, value.size());
    if (caret == 0) return false;
    const std::size_t from = previousBoundary(caret);
    pushUndo(false);
    value.erase(from, caret - from);
    selection = {static_cast<std::int64_t>(from), 0};
    anchor_ = from;
    return true;
}

// Skips the whitespace before the caret, then the word before that. In "foo bar  " with the caret
// at 9, from moves 9→7→4 and "bar  " is erased, leaving "foo ".
bool TextState::deleteWordBackward() {
    if (selection.length > 0) return replaceSelection(u"", false);
    const std::size_t caret = clampOffset(selection.location, value.size());
    auto whiteBefore = [this](std::size_t at) {
        const std::size_t from = previousBoundary(at);
        return text::isWhitespace(text::toUTF8(value.substr(from, at - from)));
    };
    std::size_t from = caret;
    while (from > 0 && whiteBefore(from)) from = previousBoundary(from);
    while (from > 0 && !whiteBefore(from)) from = previousBoundary(from);
    if (from == caret) return false;
    pushUndo(false);
    value.erase(from, caret - from);
    selection = {static_cast<std::int64_t>(from), 0};
    anchor_ = from;
    return true;
}

// The selection is left unchanged, since text after the caret moves up to meet it.
bool TextState::deleteForward() {
    if (selection.length > 0) return replaceSelection(u"", false);
    const std::size_t caret = clampOffset(selection.location, value.size());
    if (caret >= value.size()) return false;
    const std::size_t to = nextBoundary(caret);
    pushUndo(false);
    value.erase(caret, to - caret);
    return true;
}

// The anchor goes to 0, so a following extend moves the end of the selection.
void TextState::selectAll() {
    lastWasTyping_ = false;
    anchor_ = 0;
    selection = {0, static_cast<std::int64_t>(value.size())};
}

namespace {
// Builds a range between two offsets given in either order.
ax::TextRange spanning(std::size_t a, std::size_t b) {
    const auto lo = std::min(a, b), hi = std::max(a, b);
    return {static_cast<std::int64_t>(lo), static_cast<std::int64_t>(hi - lo)};
}
}  // namespace

// When extending, the end that is not the anchor moves. Example: selection {3,2} with anchor 5
// moves its start 3→2, giving {2,3}. An empty selection first anchors at the caret.
void TextState::moveLeft(bool extend) {
    lastWasTyping_ = false;
    const std::size_t start = clampOffset(selection.location, value.size());
    const std::size_t end = clampOffset(selection.end(), value.size());
    if (extend) {
        // The moving end is the one away from the anchor.
        const std::size_t head = (anchor_ == start && end != start) ? end : start;
        const std::size_t moved = previousBoundary(head);
        if (selection.length == 0) anchor_ = start;
        selection = spanning(anchor_, moved);
        return;
    }
    // Without extend, a selection collapses to its start instead of moving.
    const std::size_t to = selection.length > 0 ? start : previousBoundary(start);
    selection = {static_cast<std::int64_t>(to), 0};
    anchor_ = to;
}

void TextState::moveRight(bool extend) {
    lastWasTyping_ = false;
    const std::size_t start = clampOffset(selection.location, value.size());
    const std::size_t end = clampOffset(selection.end(), value.size());
    if (extend) {
        if (selection.length == 0) anchor_ = start;
        // Mirrors moveLeft. With anchor 2 and selection {2,3}, the head 5 moves to 6, giving
        // {2,4}.
        const std::size_t head = (anchor_ == end && end != start) ? start : end;
        selection = spanning(anchor_, nextBoundary(head));
        return;
    }
    // A selection collapses to its end; only an empty selection steps a character right.
    const std::size_t to = selection.length > 0 ? end : nextBoundary(end);
    selection = {static_cast<std::int64_t>(to), 0};
    anchor_ = to;
}

void TextState::moveToStart(bool extend) {
    lastWasTyping_ = false;
    if (extend) {
        if (selection.length == 0) anchor_ = clampOffset(selection.location, value.size());
        selection = spanning(anchor_, 0);
        return;
    }
    selection = {0, 0};
    anchor_ = 0;
}

void TextState::moveToEnd(bool extend) {
    lastWasTyping_ = false;
    if (extend) {
        if (selection.length == 0) anchor_ = clampOffset(selection.location, value.size());
        selection = spanning(anchor_, value.size());
        return;
    }
    selection = {static_cast<std::int64_t>(value.size()), 0};
    anchor_ = value.size();
}

// Moving up measures from the selection's start and moving down from its end. The UTF-16 column is
// kept and clamped to the target line's length. Above the first line the caret goes to 0, and
// below the last it goes to the value's end.
void TextState::moveLine(int delta, const Rect& frame) {
    lastWasTyping_ = false;
    const auto ls = lines(frame);
    const std::size_t caret = clampOffset(delta < 0 ? selection.location : selection.end(), value.size());
    const std::size_t li = lineIndex(ls, caret);
    const std::size_t col = caret - ls[li].start;
    std::size_t to;
    if (delta < 0) {
        to = li == 0 ? 0 : ls[li - 1].start + std::min(col, ls[li - 1].length);
    } else {
        to = li + 1 >= ls.size() ? value.size() : ls[li + 1].start + std::min(col, ls[li + 1].length);
    }
    to = text::clampUTF16Offset(valueUTF8(), to, text::Boundary::character);
    selection = {static_cast<std::int64_t>(to), 0};
    anchor_ = to;
}

// Restores the last snapshot, value and selection both. It returns true only if the value itself
// changed, so undoing a selection-only difference reports false.
bool TextState::undo() {
    lastWasTyping_ = false;
    if (undo_.empty()) return false;
    const Snapshot s = undo_.back();
    undo_.pop_back();
    const bool changed = s.value != value;
    value = s.value;
    selection = s.selection;
    anchor_ = clampOffset(selection.location, value.size());
    return changed;
}

// Uses the same clamping as replaceSelection, so a stale selection yields the overlapping part,
// possibly empty.
std::u16string TextState::selectedText() const {
    const std::size_t loc = clampOffset(selection.location, value.size());
    const std::size_t len = std::min(clampOffset(selection.length, value.size()), value.size() - loc);
    return value.substr(loc, len);
}

// Clamps the range into the value and anchors at its start. On "abcdefg", {5,100} becomes {5,2}.
// Records no undo step.
void TextState::setSelection(ax::TextRange r) {
    lastWasTyping_ = false;
    const std::size_t loc = clampOffset(r.location, value.size());
    const std::size_t len = std::min(clampOffset(r.length, value.size()), value.size() - loc);
    selection = {static_cast<std::int64_t>(loc), static_cast<std::int64_t>(len)};
    anchor_ = loc;
}

// A whole-value replacement is one undo step that never merges with typing, and the caret moves to
// the end.
void TextState::setValue(std::u16string v) {
    pushUndo(false);
    lastWasTyping_ = false;
    value = std::move(v);
    selection = {static_cast<std::int64_t>(value.size()), 0};
    anchor_ = value.size();
}

// ------------------------------------------------------------------ Element

Element::Element(std::string role) : id_(gNextID.fetch_add(1)) { set("AXRole", ax::Value(std::move(role))); }

// Walks up from this element itself, returning the first AXWindow found, or null when none is
// above.
std::shared_ptr<Element> Element::window() {
    for (auto e = shared_from_this(); e; e = e->parent()) {
        if (e->role() == "AXWindow") return e;
    }
    return nullptr;
}

// Stamps the process and application on this element and its whole subtree, so a subtree built
// before attachment takes its owner when added.
void Element::adopt(ProcessID pid, const std::shared_ptr<Application>& app) {
    pid_ = pid;
    app_ = app;
    for (auto& c : children_) c->adopt(pid, app);
}

// The child inherits this element's process and application, held weakly here; an element not yet
// in an application passes empty ones down.
std::shared_ptr<Element> Element::addChild(std::shared_ptr<Element> child) {
    child->parent_ = weak_from_this();
    child->adopt(pid_, app_.lock());
    children_.push_back(child);
    return child;
}

// Does nothing for an element that is not a child. The removed child keeps its process and
// application stamps.
void Element::removeChild(const std::shared_ptr<Element>& child) {
    const auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end()) return;
    const auto index = static_cast<std::size_t>(it - children_.begin());
    children_.erase(it);
    // Listed elements keep their place among the remaining children.
    for (auto& [before, listed] : listed_) {
        // An entry at exactly the removed index stays, since it sat before the removed child. With
        // A,X,B,C, removing B leaves A,X,C, and removing A puts X first.
        if (before > index) --before;
    }
    child->parent_.reset();
}

void Element::listChild(const std::shared_ptr<Element>& element) {
    // Records the element weakly at the current end of the children. It comes after those present
    // now and before any added later; positions stay in nondecreasing order, which listedChildren
    // relies on.
    if (element) listed_.emplace_back(children_.size(), element);
}

std::vector<std::shared_ptr<Element>> Element::listedChildren() const {
    std::vector<std::shared_ptr<Element>> out;
    out.reserve(children_.size() + listed_.size());
    auto next = listed_.begin();
    // The loop runs to size inclusive so entries listed after the last child are still emitted.
    // Listed elements that have expired are skipped.
    for (std::size_t i = 0; i <= children_.size(); ++i) {
        for (; next != listed_.end() && next->first <= i; ++next) {
            if (auto e = next->second.lock()) out.push_back(std::move(e));
        }
        if (i < children_.size()) out.push_back(children_[i]);
    }
    return out;
}

// The settable mark is only ever added here: a later set with settable false keeps an earlier
// mark, and only remove clears it.
void Element::set(std::string attribute, std::optional<ax::Value> value, bool settable) {
    if (settable) settable_.insert(attribute);
    attributes_[std::move(attribute)] = std::move(value);
}

void Element::remove(const std::string& attribute) {
    attributes_.erase(attribute);
    settable_.erase(attribute);
}

// Distinguishes an absent attribute (null) from one present with no value (a pointer to an empty
// optional). The pointer is valid only until the map changes.
const std::optional<ax::Value>* Element::stored(std::string_view attribute) const {
    const auto it = attributes_.find(attribute);
    return it == attributes_.end() ? nullptr : &it->second;
}

// Absent, valueless and non-string attributes all read as the empty string.
std::string Element::stringAttribute(std::string_view attribute) const {
    const auto* v = stored(attribute);
    if (!v || !*v) return "";
    const auto* s = (*v)->asString();
    return s ? *s : "";
}

std::optional<ax::Error> Element::injectedError(std::string_view attribute) const {
    const auto it = errors_.find(attribute);
    if (it == errors_.end()) return std::nullopt;
    return it->second;
}

// Visits depth-first, each element before its children, in child order; listed elements are not
// visited.
void Element::forEach(const std::function<void(const std::shared_ptr<Element>&)>& visit) {
    visit(shared_from_this());
    for (const auto& c : children_) c->forEach(visit);
}

ElementRef makeTextField(const std::string& value, bool multiline, bool secure) {
    auto e = std::make_shared<Element>(multiline ? "AXTextArea" : "AXTextField");
    if (secure) e->set("AXSubrole", ax::Value("AXSecureTextField"));
    e->text = std::make_unique<TextState>();
    e->text->multiline = multiline;
    e->text->secure = secure;
    e->text->value = text::toUTF16(value);
    // Placing the caret through setSelection records no undo step, so a new field starts with
    // nothing to undo.
    e->text->setSelection({static_cast<std::int64_t>(e->text->value.size()), 0});
    return e;
}

}  // namespace quor::platform::sim
