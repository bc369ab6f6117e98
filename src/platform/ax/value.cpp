/*
 * Implements the element hash and the Value accessors, conversions and printed forms. Numeric
 * accessors accept any number kind and convert between integer, double and Boolean; the shape
 * accessors accept only their exact kind; the array accessors succeed only when every entry has
 * the wanted kind. `numberStringValue` and `description` share one number formatter, so numbers
 * print alike in both.
 */
#include "platform/ax/value.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace quor::platform::ax {

// Mixes kind, pid and node id with a multiply-xor step, so handles equal in all three fields hash
// alike. The pid goes through uint32 first, so a negative pid is not sign-extended.
std::size_t UIElement::hash() const {
    std::size_t h = static_cast<std::size_t>(kind_);
    h = h * 1000003u ^ static_cast<std::size_t>(static_cast<std::uint32_t>(pid_));
    h = h * 1000003u ^ static_cast<std::size_t>(id_);
    return h;
}

Value Value::elements(const std::vector<UIElement>& list) {
    std::vector<Value> out;
    out.reserve(list.size());
    for (const auto& e : list) out.emplace_back(e);
    return Value(std::move(out));
}

Value Value::strings(const std::vector<std::string>& list) {
    std::vector<Value> out;
    out.reserve(list.size());
    for (const auto& s : list) out.emplace_back(s);
    return Value(std::move(out));
}

bool Value::isAXValue() const {
    const auto t = type();
    return t == Type::point || t == Type::size || t == Type::rect || t == Type::range;
}

std::optional<std::int64_t> Value::asInteger() const {
    switch (type()) {
        case Type::integer: return std::get<std::int64_t>(v_);
        case Type::boolean: return std::get<bool>(v_) ? 1 : 0;
        case Type::real: {
            const double d = std::get<double>(v_);
            // A non-finite real has no integer value.
            if (!std::isfinite(d)) return std::nullopt;
            // Doubles beyond about ±9.2e18 saturate to the int64 limits before the cast, because
            // casting an out-of-range double to an integer is undefined; 9.2e18 lies just under
            // 2^63 (about 9.22e18). For example, 1e19 gives INT64_MAX and -3.7 gives -3.
            if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
            if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
            return static_cast<std::int64_t>(d);
        }
        default: return std::nullopt;
    }
}

std::optional<double> Value::asDouble() const {
    switch (type()) {
        case Type::integer: return static_cast<double>(std::get<std::int64_t>(v_));
        case Type::boolean: return std::get<bool>(v_) ? 1.0 : 0.0;
        case Type::real: return std::get<double>(v_);
        default: return std::nullopt;
    }
}

std::optional<bool> Value::asBool() const {
    if (const bool* b = std::get_if<bool>(&v_)) return *b;
    return std::nullopt;
}

std::optional<Point> Value::asPoint() const {
    if (const auto* p = std::get_if<Point>(&v_)) return *p;
    return std::nullopt;
}
std::optional<Size> Value::asSize() const {
    if (const auto* p = std::get_if<Size>(&v_)) return *p;
    return std::nullopt;
}
std::optional<Rect> Value::asRect() const {
    if (const auto* p = std::get_if<Rect>(&v_)) return *p;
    return std::nullopt;
}
std::optional<TextRange> Value::asRange() const {
    if (const auto* p = std::get_if<TextRange>(&v_)) return *p;
    return std::nullopt;
}
std::optional<UIElement> Value::asElement() const {
    if (const auto* p = std::get_if<UIElement>(&v_)) return *p;
    return std::nullopt;
}

// Fails as a whole at the first entry that is not an element, rather than skipping it; an empty
// array gives an empty list.
std::optional<std::vector<UIElement>> Value::asElements() const {
    const auto* a = asArray();
    if (!a) return std::nullopt;
    std::vector<UIElement> out;
    for (const auto& v : *a) {
        auto e = v.asElement();
        if (!e) return std::nullopt;
        out.push_back(*e);
    }
    return out;
}

std::optional<std::vector<std::string>> Value::asStrings() const {
    const auto* a = asArray();
    if (!a) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& v : *a) {
        const auto* s = v.asString();
        if (!s) return std::nullopt;
        out.push_back(*s);
    }
    return out;
}

namespace {
std::string shortestDouble(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    // Whole numbers below 1e15 in magnitude print through an int64 cast, with no fraction or
    // exponent, so 3.0 gives "3". Other values take to_chars' shortest round-trip form: 2.5 gives
    // "2.5" and 1e20 gives "1e+20".
    if (d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<std::int64_t>(d));
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, res.ptr);
}
}  // namespace

std::optional<std::string> Value::numberStringValue() const {
    switch (type()) {
        case Type::integer: return std::to_string(std::get<std::int64_t>(v_));
        case Type::boolean: return std::string(std::get<bool>(v_) ? "1" : "0");
        case Type::real: return shortestDouble(std::get<double>(v_));
        default: return std::nullopt;
    }
}

std::string Value::description() const {
    switch (type()) {
        case Type::string: return "\"" + std::get<std::string>(v_) + "\"";
        case Type::integer:
        // Integers and reals always have a number string, so the dereference holds.
        case Type::real: return *numberStringValue();
        case Type::boolean: return std::get<bool>(v_) ? "true" : "false";
        case Type::url: return "url(" + std::get<URL>(v_).absoluteString + ")";
        case Type::point: {
            const auto p = std::get<Point>(v_);
            return "point(" + shortestDouble(p.x) + "," + shortestDouble(p.y) + ")";
        }
        case Type::size: {
            const auto s = std::get<Size>(v_);
            return "size(" + shortestDouble(s.width) + "," + shortestDouble(s.height) + ")";
        }
        case Type::rect: {
            const auto r = std::get<Rect>(v_);
            return "rect(" + shortestDouble(r.origin.x) + "," + shortestDouble(r.origin.y) + "," +
                   shortestDouble(r.size.width) + "," + shortestDouble(r.size.height) + ")";
        }
        // Ranges print as {location,length} with no type prefix, e.g. {3,5}.
        case Type::range: {
            const auto r = std::get<TextRange>(v_);
            std::string out = "{";
            out += std::to_string(r.location);
            out += ',';
            out += std::to_string(r.length);
            return out + "}";
        }
        case Type::element: {
            const auto e = std::get<UIElement>(v_);
            // Only the pid and node id are printed, not the kind, so the application element of
            // pid 42 prints element(42:0).
            return "element(" + std::to_string(e.pid()) + ":" + std::to_string(e.nodeID()) + ")";
        }
        case Type::array: {
            std::string out = "[";
            const auto& a = std::get<std::vector<Value>>(v_);
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (i > 0) out += ',';
                // Nested values print recursively, separated by commas with no spaces, e.g.
                // ["a",1].
                out += a[i].description();
            }
            return out + "]";
        }
    }
    // Every variant index maps to a case above, so a valid value never reaches this return.
    return "?";
}

}  // namespace quor::platform::ax
