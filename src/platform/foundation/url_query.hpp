#pragma once
// Query items of a URL, the way URL components build and read them: names
// and values percent-encoded on the way in (everything but the unreserved
// characters), decoded on the way out; "+" stays a plus sign.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quor::platform::foundation {

using QueryItem = std::pair<std::string, std::string>;

// "a=1&b=x%20y": the items in their order, each part percent-encoded.
std::string encodedQuery(const std::vector<QueryItem>& items);
// The text with every byte outside A–Z a–z 0–9 - . _ ~ written as %XX.
std::string percentEncoded(std::string_view text);
// The decoded items of the URL's query (after "?", before "#"), in order; an
// item without "=" has an empty value. None when an escape is malformed.
std::optional<std::vector<QueryItem>> queryItems(std::string_view url);
// The value of the first item called `name`, decoded.
std::optional<std::string> queryItemValue(std::string_view url, std::string_view name);

}  // namespace quor::platform::foundation
