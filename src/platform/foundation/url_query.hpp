#pragma once
// Query items of a URL, the way URL components build and read them: names
// and values percent-encoded on the way in by the query-item rules, decoded
// on the way out; "+" read in a query stays a plus sign.
//
// The query-item rules keep every character a query allows as it is (the
// unreserved A–Z a–z 0–9 - . _ ~, and ! $ ' ( ) * , ; : @ / ?), so that
// "timeMin=2025-03-04T09:00:00Z" and "$select=start,end" read as written,
// and percent-encode the rest byte by byte (%XX, UTF-8): a space, non-ASCII,
// "#", "%", and also "&" and "=", which would split the items, and "+", which
// form decoders read as a space.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quor::platform::foundation {

using QueryItem = std::pair<std::string, std::string>;

// "a=1&b=x%20y": the items in their order, each part encoded by the
// query-item rules above.
std::string encodedQuery(const std::vector<QueryItem>& items);
// The decoded items of the URL's query (after "?", before "#"), in order; an
// item without "=" has an empty value. None when an escape is malformed.
std::optional<std::vector<QueryItem>> queryItems(std::string_view url);
// The value of the first item called `name`, decoded.
std::optional<std::string> queryItemValue(std::string_view url, std::string_view name);

}  // namespace quor::platform::foundation
