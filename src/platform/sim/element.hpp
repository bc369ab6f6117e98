#pragma once
// The elements of the simulated applications: an accessibility tree of nodes
// with stored attributes, frames, injected errors and, for text fields and
// areas, a text that behaves like a real one (value, selection and caret in
// UTF-16 units, a fixed-width layout, undo).

#include "platform/ax/accessibility.hpp"
#include "platform/foundation/geometry.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quor::platform::sim {

using foundation::Point;
using foundation::Rect;
using ProcessID = ax::ProcessID;

class Application;

// The fixed-width layout of every simulated text: 8 points per UTF-16 unit,
// 17 points per line, the text inset 4 points from the left and 2 from the
// top of the element's frame.
struct TextLayout {
    static constexpr double kCharWidth = 8;
    static constexpr double kLineHeight = 17;
    static constexpr double kInsetX = 4;
    static constexpr double kInsetY = 2;
};

class TextState {
public:
    std::u16string value;
    ax::TextRange selection;  // location and length in UTF-16 units
    bool multiline = false;
    bool secure = false;

    std::string valueUTF8() const;
    std::size_t length() const { return value.size(); }

    // Visual lines: [start, start + length) of each, plus the line break after it.
    struct Line {
        std::size_t start = 0;
        std::size_t length = 0;
        std::size_t breakLength = 0;
    };
    std::vector<Line> lines(const Rect& frame) const;
    std::size_t lineOf(std::size_t offset, const Rect& frame) const;
    std::optional<Rect> boundsForRange(ax::TextRange r, const Rect& frame) const;
    std::size_t offsetAt(Point p, const Rect& frame) const;

    // Editing. Each returns whether the value changed.
    bool replaceSelection(std::u16string_view text, bool typing);
    bool deleteBackward();
    // Option-Backspace: the white space before the caret and the word before it.
    bool deleteWordBackward();
    bool deleteForward();
    void selectAll();
    // Moves the caret by one character (extending the selection with shift).
    void moveLeft(bool extend);
    void moveRight(bool extend);
    void moveToStart(bool extend);
    void moveToEnd(bool extend);
    void moveLine(int delta, const Rect& frame);
    bool undo();
    std::u16string selectedText() const;
    void setSelection(ax::TextRange r);  // clamped to the text
    void setValue(std::u16string v);     // caret at the end

private:
    struct Snapshot {
        std::u16string value;
        ax::TextRange selection;
    };
    void pushUndo(bool typing);
    std::size_t previousBoundary(std::size_t offset) const;
    std::size_t nextBoundary(std::size_t offset) const;
    std::vector<Snapshot> undo_;
    bool lastWasTyping_ = false;
    std::size_t anchor_ = 0;
};

class Element : public std::enable_shared_from_this<Element> {
public:
    explicit Element(std::string role);

    std::uint64_t id() const { return id_; }
    ProcessID pid() const { return pid_; }
    ax::UIElement handle() const { return ax::UIElement::node(pid_, id_); }
    std::shared_ptr<Application> application() const { return app_.lock(); }
    std::shared_ptr<Element> parent() const { return parent_.lock(); }
    const std::vector<std::shared_ptr<Element>>& children() const { return children_; }
    // The window this element lies in (itself for a window).
    std::shared_ptr<Element> window();

    std::shared_ptr<Element> addChild(std::shared_ptr<Element> child);
    void removeChild(const std::shared_ptr<Element>& child);
    // Lists an element owned elsewhere (by another parent, or an ancestor of
    // this one) once more in this element's AXChildren, after the children
    // added so far, as a misbehaving application's tree can. The listing
    // neither owns the element nor changes its parent, so the tree itself
    // stays a tree for walks and lifetimes.
    void listChild(const std::shared_ptr<Element>& element);
    // AXChildren as the application reports it: the owned children, with the
    // listed ones where they were added (a listed element that is gone is left out).
    std::vector<std::shared_ptr<Element>> listedChildren() const;

    // Stored attributes; none stands for "success with no value".
    void set(std::string attribute, std::optional<ax::Value> value, bool settable = false);
    void remove(const std::string& attribute);
    const std::optional<ax::Value>* stored(std::string_view attribute) const;
    bool isSettable(std::string_view attribute) const { return settable_.count(std::string(attribute)) > 0; }
    std::string stringAttribute(std::string_view attribute) const;  // "" when absent or not text
    std::string role() const { return stringAttribute("AXRole"); }

    // Every read and write of the attribute (plain or parameterised) fails with the code.
    void injectError(std::string attribute, ax::Error error) { errors_[std::move(attribute)] = error; }
    void clearError(const std::string& attribute) { errors_.erase(attribute); }
    std::optional<ax::Error> injectedError(std::string_view attribute) const;

    std::optional<Rect> frame;  // accessibility coordinates
    std::unique_ptr<TextState> text;

    bool isTextInput() const { return text != nullptr; }

    // The subtree in depth-first pre-order, itself first.
    void forEach(const std::function<void(const std::shared_ptr<Element>&)>& visit);

private:
    friend class Application;
    friend class Desktop;
    void adopt(ProcessID pid, const std::shared_ptr<Application>& app);

    std::uint64_t id_;
    ProcessID pid_ = 0;
    std::weak_ptr<Application> app_;
    std::weak_ptr<Element> parent_;
    std::vector<std::shared_ptr<Element>> children_;
    // Listed elements, each with the number of owned children before it.
    std::vector<std::pair<std::size_t, std::weak_ptr<Element>>> listed_;
    std::map<std::string, std::optional<ax::Value>, std::less<>> attributes_;
    std::set<std::string, std::less<>> settable_;
    std::map<std::string, ax::Error, std::less<>> errors_;
};
using ElementRef = std::shared_ptr<Element>;

// A text field (single line) or area (several lines) with a value.
ElementRef makeTextField(const std::string& value, bool multiline, bool secure = false);

}  // namespace quor::platform::sim
