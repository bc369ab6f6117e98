#pragma once
// Accessibility elements and attribute values.
//
// A `UIElement` is a handle: the system-wide element, the element of one
// application process, or one element inside a process. Handles are values;
// two handles of one element compare equal and hash alike, as CFEqual and
// CFHash treat two references to the same element.
//
// A `Value` is what an attribute holds: text, a number (integer, double or
// Boolean, all of them number objects), a URL, the four AXValue kinds (point,
// size, rectangle, range), an element or an array of values.

#include "platform/foundation/geometry.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quor::platform::ax {

using foundation::Point;
using foundation::Rect;
using foundation::Size;
using ProcessID = std::int32_t;

class UIElement {
public:
    enum class Kind : std::uint8_t { none, systemWide, application, node };

    UIElement() = default;
    static UIElement systemWide() { return UIElement(Kind::systemWide, 0, 0); }
    static UIElement application(ProcessID pid) { return UIElement(Kind::application, pid, 0); }
    // An element inside a process, as a desktop backend numbers them.
    static UIElement node(ProcessID pid, std::uint64_t id) { return UIElement(Kind::node, pid, id); }

    Kind kind() const { return kind_; }
    bool isValid() const { return kind_ != Kind::none; }
    ProcessID pid() const { return pid_; }
    std::uint64_t nodeID() const { return id_; }
    std::size_t hash() const;

    friend bool operator==(const UIElement&, const UIElement&) = default;

private:
    UIElement(Kind k, ProcessID pid, std::uint64_t id) : kind_(k), pid_(pid), id_(id) {}
    Kind kind_ = Kind::none;
    ProcessID pid_ = 0;
    std::uint64_t id_ = 0;
};

struct UIElementHash {
    std::size_t operator()(const UIElement& e) const { return e.hash(); }
};

// A range of UTF-16 units as the accessibility interface holds it: signed, so
// that an application may report a range that starts before 0.
struct TextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;

    TextRange() = default;
    TextRange(std::int64_t loc, std::int64_t len) : location(loc), length(len) {}
    std::int64_t end() const { return location + length; }
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

struct URL {
    std::string absoluteString;
    friend bool operator==(const URL&, const URL&) = default;
};

class Value {
public:
    enum class Type : std::uint8_t { string, integer, real, boolean, url, point, size, rect, range, element, array };

    Value(std::string s) : v_(std::move(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(URL u) : v_(std::move(u)) {}
    Value(Point p) : v_(p) {}
    Value(Size s) : v_(s) {}
    Value(Rect r) : v_(r) {}
    Value(TextRange r) : v_(r) {}
    Value(UIElement e) : v_(e) {}
    Value(std::vector<Value> a) : v_(std::move(a)) {}
    static Value integer(std::int64_t i) { return Value(Storage(std::in_place_index<1>, i)); }
    static Value real(double d) { return Value(Storage(std::in_place_index<2>, d)); }
    static Value boolean(bool b) { return Value(Storage(std::in_place_index<3>, b)); }
    static Value elements(const std::vector<UIElement>& list);
    static Value strings(const std::vector<std::string>& list);

    Type type() const { return static_cast<Type>(v_.index()); }
    // Integers, doubles and Booleans are number objects.
    bool isNumber() const { return type() == Type::integer || type() == Type::real || type() == Type::boolean; }
    // Points, sizes, rectangles and ranges are AXValue objects.
    bool isAXValue() const;

    const std::string* asString() const { return std::get_if<std::string>(&v_); }
    std::optional<std::int64_t> asInteger() const;  // any number, truncated toward zero
    std::optional<double> asDouble() const;         // any number
    std::optional<bool> asBool() const;             // only a Boolean
    const URL* asURL() const { return std::get_if<URL>(&v_); }
    std::optional<Point> asPoint() const;
    std::optional<Size> asSize() const;
    std::optional<Rect> asRect() const;
    std::optional<TextRange> asRange() const;
    std::optional<UIElement> asElement() const;
    const std::vector<Value>* asArray() const { return std::get_if<std::vector<Value>>(&v_); }
    // The array when every entry is an element (or a string); none otherwise.
    std::optional<std::vector<UIElement>> asElements() const;
    std::optional<std::vector<std::string>> asStrings() const;

    // A number's `stringValue`: "42", "2.5", "1" for true, "0" for false.
    std::optional<std::string> numberStringValue() const;
    // A short form for logs and timelines.
    std::string description() const;

    friend bool operator==(const Value&, const Value&) = default;

private:
    using Storage = std::variant<std::string, std::int64_t, double, bool, URL, Point, Size, Rect, TextRange,
                                 UIElement, std::vector<Value>>;
    explicit Value(Storage s) : v_(std::move(s)) {}
    Storage v_;
};

}  // namespace quor::platform::ax

template <>
struct std::hash<quor::platform::ax::UIElement> {
    std::size_t operator()(const quor::platform::ax::UIElement& e) const { return e.hash(); }
};
