#include "platform/foundation/crypto.hpp"
#include "platform/foundation/url_query.hpp"

#include <gtest/gtest.h>

namespace quor::platform::foundation {
namespace {

TEST(UrlQuery, ItemsAreEncodedOnTheWayInAndDecodedOnTheWayOut) {
    const std::vector<QueryItem> items = {{"redirect_to", "http://127.0.0.1:52525/callback?x=1"},
                                          {"note", "a b+c&d=é"},
                                          {"$select", "start,(end);'!*@"},
                                          {"odd", "#%[]\"\\^`{|}<>"},
                                          {"empty", ""}};
    const std::string query = encodedQuery(items);
    // What a query allows stays; the item separators, the plus sign (read as a
    // space by form decoders) and everything a query does not allow are encoded.
    EXPECT_EQ(query,
              "redirect_to=http://127.0.0.1:52525/callback?x%3D1&note=a%20b%2Bc%26d%3D%C3%A9"
              "&$select=start,(end);'!*@&odd=%23%25%5B%5D%22%5C%5E%60%7B%7C%7D%3C%3E&empty=");
    EXPECT_EQ(queryItems("https://h/p?" + query + "#frag"), items);
    EXPECT_EQ(queryItemValue("http://h/cb?code=abc&code=def", "code"), "abc");
    EXPECT_EQ(queryItemValue("http://h/cb?x=1", "code"), std::nullopt);
    EXPECT_EQ(queryItemValue("http://h/cb?flag", "flag"), "");
    EXPECT_EQ(queryItemValue("http://h/cb?a=1+2", "a"), "1+2");  // a plus stays a plus
    for (const char* bad : {"http://h/?a=%", "http://h/?a=%4", "http://h/?a=%zz"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(queryItems(bad), std::nullopt);
    }
}

TEST(Base64URL, UsesTheURLAlphabetWithoutPadding) {
    EXPECT_EQ(base64URLEncoded(std::string("\xfb\xff\xbf", 3)), "-_-_");
    EXPECT_EQ(base64URLEncoded("a"), "YQ");
    // The S256 challenge of the verifier in the OAuth PKCE example.
    EXPECT_EQ(base64URLEncoded(sha256Digest("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

}  // namespace
}  // namespace quor::platform::foundation
