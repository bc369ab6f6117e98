// Number formatting of the text kit: `String(format:)` and Swift's
// description of a Double, both the same in every process locale.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quor::platform::foundation::text {

/// One argument of formatC: an integer (any width or signedness, bool and
/// character types included), a floating-point number or a text.
class FormatArgument {
public:
    enum class Kind { signedInteger, unsignedInteger, floating, text };

    template <std::signed_integral T>
    FormatArgument(T value) : kind_(Kind::signedInteger), signed_(value) {}
    template <std::unsigned_integral T>
    FormatArgument(T value) : kind_(Kind::unsignedInteger), unsigned_(value) {}
    FormatArgument(bool value) : kind_(Kind::signedInteger), signed_(value ? 1 : 0) {}
    template <std::floating_point T>
    FormatArgument(T value) : kind_(Kind::floating), floating_(static_cast<double>(value)) {}
    FormatArgument(const char* value) : kind_(Kind::text), text_(value ? value : "(null)") {}
    FormatArgument(std::string_view value) : kind_(Kind::text), text_(value) {}
    FormatArgument(const std::string& value) : kind_(Kind::text), text_(value) {}

    Kind kind() const { return kind_; }
    long long asSigned() const;
    unsigned long long asUnsigned() const;
    double asDouble() const;
    /// Texts as they are; numbers in their plain decimal form.
    std::string asText() const;

private:
    Kind kind_;
    long long signed_ = 0;
    unsigned long long unsigned_ = 0;
    double floating_ = 0;
    std::string_view text_;
};

/// printf-style formatting in the C locale whatever the process locale is
/// (the decimal separator is always "."), as `String(format:)` is.
/// Supported: flags "-+ #0", width and precision (also "*"), the conversions
/// d i u o x X c f F e E g G a A s @ and "%%". Length modifiers (hh h l ll q
/// j z t L) are accepted and ignored: each argument is converted from what it
/// is, so "%d" of an int64_t and "%.1f" of an int are both right. "%s" and
/// "%@" take a text (a number is written in its plain form); their width and
/// precision count characters. A missing argument counts as 0 or "";
/// unknown conversions are copied as they are.
std::string formatCArguments(std::string_view format, std::span<const FormatArgument> arguments);

template <class... Args>
std::string formatC(std::string_view format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return formatCArguments(format, {});
    } else {
        const FormatArgument list[] = {FormatArgument(args)...};
        return formatCArguments(format, list);
    }
}

/// Swift's `description` of a Double (`"\(value)"`): the shortest digits that
/// read back as the same value; plain decimal from 1e-4 up to 2^53 with at
/// least one fractional digit ("0.1", "1.0", "100.0", "0.0001"); exponential
/// outside it with a signed exponent of at least two digits ("1e-05",
/// "1e+16", "1.5e+300"); "0.0", "-0.0", "inf", "-inf", "nan".
std::string shortestDouble(double value);

}  // namespace quor::platform::foundation::text
