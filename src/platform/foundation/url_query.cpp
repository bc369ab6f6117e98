/*
 * Builds and reads URL query strings. encodedQuery percent-encodes each name and value with
 * encodedQueryPart and joins them as name=value pairs with "&". queryItems cuts the query out of a
 * URL, splits it on "&" and the first "=", and undoes the escapes with percentDecoded; one bad
 * escape fails the whole query. queryItemValue is a lookup on top of queryItems, and none of the
 * helpers keep state.
 */
#include "platform/foundation/url_query.hpp"

namespace quor::platform::foundation {
namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// What a name or value of a query item keeps as it is: what a query allows
// but the item separators "&" and "=" and the plus sign.
bool staysInQueryItem(unsigned char c) {
    if (isUnreserved(c)) return true;
    switch (c) {
    case '!': case '$': case '\'': case '(': case ')': case '*': case ',': case ';': case ':': case '@':
    case '/': case '?':
        return true;
    default:
        return false;
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns each %XX (either hex case) into its byte and copies everything else unchanged, "+"
// included. A "%" without two hex digits after it fails the whole text, so "a%4" and "%zz" give
// none while "%41" gives "A".
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

// A name or value with every byte a query item does not keep written as %XX.
std::string encodedQueryPart(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (staysInQueryItem(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // High nibble, then low nibble, in upper case: a space (0x20) becomes "%20" and "&"
            // becomes "%26". Reading c as unsigned char keeps both indexes in 0 to 15 for bytes
            // above 0x7F.
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

}  // namespace

std::string encodedQuery(const std::vector<QueryItem>& items) {
    std::string out;
    for (const auto& [name, value] : items) {
        // Each item writes at least "=", so an item with an empty name and value still gets a
        // separator before the next one; an empty list gives an empty string.
        if (!out.empty()) out.push_back('&');
        out += encodedQueryPart(name) + "=" + encodedQueryPart(value);
    }
    return out;
}

std::optional<std::vector<QueryItem>> queryItems(std::string_view url) {
    std::vector<QueryItem> items;
    const auto question = url.find('?');
    // A URL without "?" has no query, which gives an empty list rather than a failure.
    if (question == std::string_view::npos) return items;
    std::string_view query = url.substr(question + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        // Empty pieces, as in "a=1&&b=2" or after a trailing "&", are skipped.
        if (item.empty()) continue;
        // Only the first "=" splits, so "a=b=c" gives name "a" and value "b=c".
        const auto equals = item.find('=');
        auto name = percentDecoded(item.substr(0, equals));
        auto value = equals == std::string_view::npos ? std::optional<std::string>("")
                                                       : percentDecoded(item.substr(equals + 1));
        if (!name || !value) return std::nullopt;
        items.emplace_back(std::move(*name), std::move(*value));
    }
    return items;
}

std::optional<std::string> queryItemValue(std::string_view url, std::string_view name) {
    const auto items = queryItems(url);
    if (!items) return std::nullopt;
    for (const auto& [itemName, value] : *items) {
        // Names are compared after decoding, so "b%20c" in the URL matches "b c". None comes back
        // both when no item has the name and when the query has a malformed escape.
        if (itemName == name) return value;
    }
    return std::nullopt;
}

}  // namespace quor::platform::foundation
