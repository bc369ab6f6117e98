/*
 * Formats printf-style text in the C locale and writes doubles in their shortest round-trip form.
 * formatCArguments walks the format once. For each conversion it parses flags, width, precision
 * and length modifiers, rebuilds a spec with its own length modifier, and hands the spec to
 * snprintf with the argument converted by a FormatArgument accessor. Characters and texts are
 * padded by hand instead. CLocaleScope keeps the whole call in the C locale. shortestDouble takes
 * the shortest digits from to_chars in scientific form and lays them out again as plain decimal or
 * exponential text.
 */
#include "platform/foundation/number_format.hpp"

#include "platform/foundation/text.hpp"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <locale.h>
#include <stdexcept>
#include <vector>

namespace quor::platform::foundation::text {

// ---------------------------------------------------------------------------
// FormatArgument

long long FormatArgument::asSigned() const {
    // Floats are truncated toward zero and NaN gives 0. Values at or beyond ±2^63, the bounds of
    // long long, are clamped first, because casting an out-of-range double is undefined. For
    // example, 1e19 gives INT64_MAX and -2.7 gives -2. Texts count as 0.
    switch (kind_) {
        case Kind::signedInteger: return signed_;
        case Kind::unsignedInteger: return static_cast<long long>(unsigned_);
        case Kind::floating:
            if (std::isnan(floating_)) return 0;
            // 9.2233720368547758e18 is 2^63, the first double past INT64_MAX, so the cast below
            // only sees values that fit.
            if (floating_ >= 9.2233720368547758e18) return INT64_MAX;
            if (floating_ <= -9.2233720368547758e18) return INT64_MIN;
            return static_cast<long long>(floating_);
        case Kind::text: return 0;
    }
    return 0;
}

unsigned long long FormatArgument::asUnsigned() const {
    switch (kind_) {
        case Kind::signedInteger: return static_cast<unsigned long long>(signed_);
        case Kind::unsignedInteger: return unsigned_;
        // Floats go through asSigned, so they are truncated and clamped first. A negative result
        // then converts modulo 2^64, just as a negative signed integer does.
        case Kind::floating: return static_cast<unsigned long long>(asSigned());
        case Kind::text: return 0;
    }
    return 0;
}

double FormatArgument::asDouble() const {
    switch (kind_) {
        // Integers beyond 2^53 may lose their low digits here.
        case Kind::signedInteger: return static_cast<double>(signed_);
        case Kind::unsignedInteger: return static_cast<double>(unsigned_);
        case Kind::floating: return floating_;
        case Kind::text: return 0;
    }
    return 0;
}

std::string FormatArgument::asText() const {
    switch (kind_) {
        case Kind::signedInteger: return std::to_string(signed_);
        case Kind::unsignedInteger: return std::to_string(unsigned_);
        // Integers use to_string and floats use shortestDouble, so "%@" of 0.1 writes "0.1" and
        // not "0.100000".
        case Kind::floating: return shortestDouble(floating_);
        case Kind::text: return std::string(text_);
    }
    return {};
}

// ---------------------------------------------------------------------------
// formatC

namespace {

// Switches this thread to the C locale for its lifetime (uselocale is per
// thread, so other threads keep theirs).
class CLocaleScope {
public:
    CLocaleScope() {
        // The C locale object is created once and kept for the process. If newlocale fails,
        // previous_ stays null and the destructor restores nothing.
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        if (cLocale) previous_ = uselocale(cLocale);
    }
    ~CLocaleScope() {
        if (previous_) uselocale(previous_);
    }
    // Copying is deleted so that exactly one destructor restores the previous locale.
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_ = nullptr;
};

template <class T>
void appendPrintf(std::string& out, const std::string& spec, T value) {
    // Formats into a 128-byte stack buffer first. snprintf returns the full length it wanted, so a
    // longer result (such as "%300d") gets a heap buffer of n+1 bytes, room for the terminator,
    // and is formatted again. A negative return appends nothing.
    char buffer[128];
    const int n = std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
    if (n < 0) return;
    if (static_cast<std::size_t>(n) < sizeof buffer) {
        out.append(buffer, static_cast<std::size_t>(n));
        return;
    }
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    out.append(big.data(), static_cast<std::size_t>(n));
}

void appendPadded(std::string& out, const std::string& value, std::size_t width, bool leftAlign) {
    // The width is compared with characterCount rather than with the byte size. A value already at
    // or over the width gets no padding and is never cut.
    const std::size_t count = characterCount(value);
    const std::string padding(count < width ? width - count : 0, ' ');
    if (leftAlign) {
        out += value;
        out += padding;
    } else {
        out += padding;
        out += value;
    }
}

}  // namespace

std::string formatCArguments(std::string_view format, std::span<const FormatArgument> arguments) {
    // A missing argument reads as the integer 0 for every conversion except the text ones, which
    // use "" instead (see the 's' case).
    static const FormatArgument missingNumber(0);
    std::size_t nextArgument = 0;
    // Hands out arguments in order, including those for '*' widths and precisions, and never moves
    // past the end.
    auto take = [&]() -> const FormatArgument& {
        return nextArgument < arguments.size() ? arguments[nextArgument++] : missingNumber;
    };

    // Held for the whole call so that every snprintf below writes '.' as the decimal separator,
    // whatever the process locale is.
    CLocaleScope cLocale;
    std::string out;
    out.reserve(format.size() + 16);
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '%') {
            out.push_back(c);
            ++i;
            continue;
        }
        // specStart keeps the position of the '%' so that an unknown or unfinished spec can be
        // copied out as written.
        const std::size_t specStart = i++;
        if (i < format.size() && format[i] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        std::string flags;
        while (i < format.size() && std::string_view("-+ #0'").find(format[i]) != std::string_view::npos) {
            // Flags may repeat and come in any order. The grouping flag is consumed but dropped.
            if (format[i] != '\'') flags.push_back(format[i]);  // grouping: none in the C locale
            ++i;
        }
        long long width = -1;
        // A '*' width takes the next argument. A negative value means left alignment, as in
        // printf: -8 becomes the flag '-' with width 8.
        if (i < format.size() && format[i] == '*') {
            width = take().asSigned();
            if (width < 0) {
                flags.push_back('-');
                width = -width;
            }
            ++i;
        } else {
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
                // width starts at -1 to mean "none", so the first digit turns it into 0 before
                // digits accumulate: "12" gives 0*10+1, then 1*10+2 = 12.
                width = (width < 0 ? 0 : width) * 10 + (format[i] - '0');
                ++i;
            }
        }
        long long precision = -1;
        if (i < format.size() && format[i] == '.') {
            ++i;
            // A lone '.' means precision 0, as in printf's "%.f".
            precision = 0;
            if (i < format.size() && format[i] == '*') {
                // A negative '*' precision acts as no precision, since only a precision of 0 or
                // more is put into the spec and passed to prefix.
                precision = take().asSigned();
                ++i;
            } else {
                while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
                    precision = precision * 10 + (format[i] - '0');
                    ++i;
                }
            }
        }
        while (i < format.size() && std::string_view("hlqjztL").find(format[i]) != std::string_view::npos) ++i;
        // A spec that runs off the end of the format is copied out as it stands, so "done 5%" ends
        // with "5%".
        if (i >= format.size()) {
            out.append(format.substr(specStart));
            break;
        }
        const char conversion = format[i++];

        // The spec is rebuilt from the parsed parts only, without the caller's length modifier, so
        // the modifier added below matches the C++ type actually passed to snprintf.
        std::string spec = "%" + flags;
        if (width >= 0) spec += std::to_string(width);
        if (precision >= 0) {
            spec += '.';
            spec += std::to_string(precision);
        }

        switch (conversion) {
            case 'd':
            case 'i':
                // "ll" matches the long long from asSigned, whatever the width of the original
                // argument was.
                appendPrintf(out, spec + "ll" + conversion, take().asSigned());
                break;
            case 'u':
            case 'o':
            case 'x':
            case 'X':
                appendPrintf(out, spec + "ll" + conversion, take().asUnsigned());
                break;
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                // No modifier is needed, since a double is what these conversions expect.
                appendPrintf(out, spec + conversion, take().asDouble());
                break;
            case 'c':
            case 'C': {
                std::string scalar;
                // %c passes the value as a char32_t to appendScalar and pads the result by hand,
                // without going through snprintf.
                appendScalar(scalar, static_cast<char32_t>(take().asUnsigned()));
                appendPadded(out, scalar, width < 0 ? 0 : static_cast<std::size_t>(width),
                             flags.find('-') != std::string::npos);
                break;
            }
            case 's':
            case 'S':
            case '@': {
                // Only here does a missing argument become "" instead of 0, so "%@" with no
                // argument writes nothing rather than "0".
                const FormatArgument& argument = nextArgument < arguments.size() ? take() : FormatArgument("");
                std::string value = argument.asText();
                // Precision cuts the text with prefix before padding, for numbers written as text
                // too: "%.3s" of "abcdef" gives "abc".
                if (precision >= 0) value = prefix(value, static_cast<std::size_t>(precision));
                appendPadded(out, value, width < 0 ? 0 : static_cast<std::size_t>(width),
                             flags.find('-') != std::string::npos);
                break;
            }
            default:
                // Unknown conversions are copied through with their whole spec and use no
                // argument, so "%5k" stays "%5k".
                out.append(format.substr(specStart, i - specStart));
                break;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// shortestDouble

std::string shortestDouble(double value) {
    // Special values are written out directly. Zero keeps its sign, so -0.0 gives "-0.0".
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits in scientific form: "-d.ddde+XX".
    char buffer[64];
    // Without a precision, to_chars gives the shortest digits that read back as the same value:
    // 0.1 gives "1e-01" and 1234.5 gives "1.2345e+03".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e);
    const bool negative = !mantissa.empty() && mantissa.front() == '-';
    if (negative) mantissa.remove_prefix(1);
    std::string digits;
    // Dropping the point leaves the significant digits alone: "1.2345" becomes "12345".
    for (char c : mantissa) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;  // value = d.ddd × 10^exponent
    // from_chars does not accept a leading '+', so it is skipped. A '-' is read as part of the
    // number.
    std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+' ? 1 : 0), scientific.data() + scientific.size(),
                    exponent);

    std::string out = negative ? "-" : "";
    // Swift's rule: decimal digits as 0.ddd × 10^decimalExponent; exponential
    // form below 1e-4 and above 2^53.
    const int decimalExponent = exponent + 1;
    // 0.0001 has exponent -4 and decimalExponent -3, so it stays plain as "0.0001". 0.00001 gives
    // decimalExponent -4 and is written "1e-05". 1e16 is above 9007199254740992 (2^53) and becomes
    // "1e+16".
    if (decimalExponent < -3 || std::fabs(value) > 9007199254740992.0) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        // The exponent has at least two digits: -5 gives "e-05" and 300 gives "e+300".
        if (magnitude < 10) out += '0';
        out += std::to_string(magnitude);
        return out;
    }
    // Below 1, zeros follow the point: 0.00123 has digits "123" and decimalExponent -2, which
    // gives "0." + "00" + "123".
    if (decimalExponent <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-decimalExponent), '0');
        out += digits;
    } else if (static_cast<std::size_t>(decimalExponent) < digits.size()) {
        out.append(digits, 0, static_cast<std::size_t>(decimalExponent));
        out += '.';
        out.append(digits, static_cast<std::size_t>(decimalExponent));
    } else {
        out += digits;
        out.append(static_cast<std::size_t>(decimalExponent) - digits.size(), '0');
        out += ".0";
    }
    return out;
}

}  // namespace quor::platform::foundation::text
