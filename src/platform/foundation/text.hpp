// The text kit: what Swift's String and Foundation's NSString give the system,
// on ICU. Texts are UTF-8 std::string; UTF-16 text is std::u16string.
//
//   * A character is an extended grapheme cluster (Swift's Character): "e" +
//     U+0301, CR LF, a flag, an emoji with a skin tone or a ZWJ sequence are
//     one character each. Counts, prefixes and cuts are in characters.
//   * Accessibility ranges, the pasteboard and key events count UTF-16 units;
//     the UTF16 functions translate between the two.
//   * Texts compare by canonical equivalence, whole characters at a time
//     (Swift's ==, hasPrefix, hasSuffix, contains).
//   * Foundation's character sets (CharacterSet) are sets of Unicode scalars;
//     trimming and splitting by a set work on scalars, as NSString does.
//
// Invalid UTF-8 is read as U+FFFD for each maximal ill-formed subsequence,
// everywhere in the kit, so counts and offsets always agree with toUTF16;
// functions that return a piece of their input copy its bytes as they are,
// while nfc, nfd and case mapping return valid UTF-8.
//
// Thread safety: every function may be called from any thread. Break
// iterators are made once per thread and reused (counting characters does not
// build one each time); ASCII text skips ICU altogether.
//
// Regular expressions are in regex.hpp, printf-style and shortest number
// formatting in number_format.hpp; all three share this namespace.
#pragma once

#include <compare>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::platform::foundation::text {

// ---------------------------------------------------------------------------
// Ranges in UTF-16 units

/// A range of UTF-16 code units, as NSRange and CFRange are.
struct UTF16Range {
    std::size_t location = 0;
    std::size_t length = 0;

    std::size_t end() const { return location + length; }
    friend bool operator==(const UTF16Range&, const UTF16Range&) = default;
};

/// A piece of a text with the UTF-16 range it occupies in that text
/// (words, sentences, regular-expression captures).
struct Segment {
    std::string text;
    UTF16Range range;

    friend bool operator==(const Segment&, const Segment&) = default;
};

// ---------------------------------------------------------------------------
// Characters (extended grapheme clusters)

/// Number of characters: Swift's `count`. ASCII text takes a fast path.
std::size_t characterCount(std::string_view text);

/// The characters of the text, in order (Swift's `Array(text)`).
std::vector<std::string> characters(std::string_view text);

/// Byte offsets of the character boundaries: 0, the end of each character,
/// and text.size() last (so characterCount + 1 entries; {0} for "").
std::vector<std::size_t> characterBoundaries(std::string_view text);

/// The first n characters (all of the text when it is shorter): `prefix(n)`.
std::string prefix(std::string_view text, std::size_t n);
/// The last n characters (all of the text when it is shorter): `suffix(n)`.
std::string suffix(std::string_view text, std::size_t n);
/// The text without its first n characters: `dropFirst(n)`.
std::string dropFirst(std::string_view text, std::size_t n);
/// The text without its last n characters: `dropLast(n)`.
std::string dropLast(std::string_view text, std::size_t n);
/// The character at index (counted in characters), or "" when the index is
/// at or past the end.
std::string characterAt(std::string_view text, std::size_t index);

// ---------------------------------------------------------------------------
// UTF-16

/// Length in UTF-16 code units: `(text as NSString).length`, `utf16.count`.
std::size_t utf16Length(std::string_view text);

/// Whether the bytes are well-formed UTF-8: no overlong form, no surrogate,
/// nothing above U+10FFFF, no sequence cut short.
bool isValidUTF8(std::string_view bytes);

/// UTF-8 to UTF-16 (invalid UTF-8 becomes U+FFFD).
std::u16string toUTF16(std::string_view text);
/// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD, as Swift repairs it.
std::string toUTF8(std::u16string_view text);

/// `(text as NSString).substring(with: range)` bridged back to a String: the
/// range is clamped to the text; a surrogate pair cut in half leaves U+FFFD
/// for the half that is inside the range.
std::string substringUTF16(std::string_view text, UTF16Range range);

/// UTF-16 units taken by the first `characterOffset` characters (clamped to
/// the character count).
std::size_t utf16OffsetForCharacterOffset(std::string_view text, std::size_t characterOffset);
/// Number of whole characters before a UTF-16 offset; an offset inside a
/// character (or past the end) counts only the characters that end at or
/// before it.
std::size_t characterOffsetForUTF16Offset(std::string_view text, std::size_t utf16Offset);

enum class Boundary {
    scalar,     ///< never inside a surrogate pair
    character,  ///< never inside a character (grapheme cluster)
};
/// The offset moved back to the nearest boundary at or before it, and to the
/// UTF-16 length when it is beyond it.
std::size_t clampUTF16Offset(std::string_view text, std::size_t utf16Offset,
                             Boundary boundary = Boundary::character);

// ---------------------------------------------------------------------------
// Unicode scalars (code points)

/// Iterates the Unicode scalars of UTF-8 text without copying it:
///   for (char32_t scalar : unicodeScalars(text)) ...
class ScalarView {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = char32_t;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = char32_t;

        iterator() = default;
        char32_t operator*() const { return scalar_; }
        iterator& operator++();
        iterator operator++(int) { iterator old = *this; ++*this; return old; }
        /// Byte offset of the current scalar in the text.
        std::size_t offset() const { return offset_; }
        friend bool operator==(const iterator& a, const iterator& b) { return a.offset_ == b.offset_; }

    private:
        friend class ScalarView;
        iterator(std::string_view text, std::size_t offset);
        void decode();
        std::string_view text_;
        std::size_t offset_ = 0;
        std::size_t next_ = 0;
        char32_t scalar_ = 0;
    };

    explicit ScalarView(std::string_view text) : text_(text) {}
    iterator begin() const { return iterator(text_, 0); }
    iterator end() const { return iterator(text_, text_.size()); }

private:
    std::string_view text_;
};

inline ScalarView unicodeScalars(std::string_view text) { return ScalarView(text); }
/// A temporary string would be gone before the loop runs: name it first.
ScalarView unicodeScalars(std::string&& text) = delete;

/// The first Unicode scalar (of a character, usually); none for "".
std::optional<char32_t> firstScalar(std::string_view text);
/// The last Unicode scalar; none for "".
std::optional<char32_t> lastScalar(std::string_view text);
/// Appends one scalar in UTF-8 (a surrogate or a value above U+10FFFF as
/// U+FFFD).
void appendScalar(std::string& out, char32_t scalar);

// ---------------------------------------------------------------------------
// Canonical equivalence and normalisation

/// NFC, `precomposedStringWithCanonicalMapping`.
std::string nfc(std::string_view text);
/// NFD, `decomposedStringWithCanonicalMapping`.
std::string nfd(std::string_view text);

/// Swift's `==` on String: canonical equivalence. To compare many pieces
/// against each other, take nfc() of each once and compare the bytes.
bool canonicallyEqual(std::string_view a, std::string_view b);
/// Swift's `hasPrefix`: the text's first characters are canonically
/// equivalent to the characters of the prefix, whole characters only
/// ("e" + U+0301 does not have the prefix "e"). Every text has the prefix "".
bool hasPrefix(std::string_view text, std::string_view prefix);
/// Swift's `hasSuffix`, on the same terms.
bool hasSuffix(std::string_view text, std::string_view suffix);
/// Swift's `contains` of a string: a run of whole characters of the text is
/// canonically equivalent to the needle. Every text contains "".
bool contains(std::string_view text, std::string_view needle);
/// `(text as NSString).range(of: needle)`: the UTF-16 range of the first
/// occurrence, matched as contains() does; none when there is none or the
/// needle is empty (NSNotFound).
std::optional<UTF16Range> rangeOf(std::string_view text, std::string_view needle);

// ---------------------------------------------------------------------------
// Case

/// Full Unicode upper-casing, independent of locale: "ß" becomes "SS".
std::string uppercased(std::string_view text);
/// Full Unicode lower-casing, independent of locale.
std::string lowercased(std::string_view text);
/// Case-insensitive and canonical equality (full case folding):
/// `caseInsensitiveCompare(...) == .orderedSame`. "STRASSE" equals "straße".
bool equalsIgnoringCase(std::string_view a, std::string_view b);
/// Equality that folds only A-Z to a-z, for protocol words such as header names.
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b);
/// Case-insensitive and canonical containment of whole characters, as
/// `localizedCaseInsensitiveContains` (root locale: no Turkish dotless i).
/// Every text contains "".
bool containsIgnoringCase(std::string_view text, std::string_view needle);

// ---------------------------------------------------------------------------
// Foundation's character sets: sets of Unicode scalars.

class CharacterSet {
public:
    /// Unicode general category Zs, plus U+0009 (tab).
    static const CharacterSet& whitespaces();
    /// U+000A to U+000D, U+0085, U+2028, U+2029.
    static const CharacterSet& newlines();
    /// whitespaces and newlines together.
    static const CharacterSet& whitespacesAndNewlines();
    /// General categories L*, M* and N*.
    static const CharacterSet& alphanumerics();
    /// General categories L* and M*.
    static const CharacterSet& letters();
    /// General categories Lu and Lt.
    static const CharacterSet& uppercaseLetters();
    /// General category Ll.
    static const CharacterSet& lowercaseLetters();
    /// General category Nd (Arabic-Indic digits too, not only 0 to 9).
    static const CharacterSet& decimalDigits();
    /// General categories P*.
    static const CharacterSet& punctuationCharacters();
    /// General categories S*.
    static const CharacterSet& symbols();
    /// The scalars of a text: `CharacterSet(charactersIn:)`.
    static CharacterSet charactersIn(std::string_view scalars);

    bool contains(char32_t scalar) const;
    /// Every scalar that is not in this set.
    CharacterSet inverted() const;
    /// The scalars of both sets.
    CharacterSet united(const CharacterSet& other) const;

    struct Impl;

private:
    CharacterSet(std::shared_ptr<const Impl> impl, bool inverted) : impl_(std::move(impl)), inverted_(inverted) {}
    std::shared_ptr<const Impl> impl_;
    bool inverted_ = false;
};

/// `trimmingCharacters(in:)`: removes scalars of the set from both ends.
/// Like NSString, it works on scalars, not on whole characters: a trailing
/// "e" + U+0301 loses only U+0301 when the set holds U+0301 but not "e".
std::string trimming(std::string_view text, const CharacterSet& set);
/// The same at the start only.
std::string trimmingStart(std::string_view text, const CharacterSet& set);
/// The same at the end only.
std::string trimmingEnd(std::string_view text, const CharacterSet& set);
/// `trimmingCharacters(in: .whitespacesAndNewlines)`, the common case.
std::string trimmed(std::string_view text);

/// `components(separatedBy: set)`: split at every scalar of the set; empty
/// pieces are kept (two separators in a row give an empty piece).
std::vector<std::string> components(std::string_view text, const CharacterSet& separators);
/// `components(separatedBy: separator)` with a literal separator; empty
/// pieces kept; an empty separator gives the whole text as one piece.
std::vector<std::string> components(std::string_view text, std::string_view separator);

/// `replacingOccurrences(of:with:)`, literal (byte-wise on UTF-8, so never
/// inside a scalar); an empty target leaves the text unchanged.
std::string replacingOccurrences(std::string_view text, std::string_view target,
                                 std::string_view replacement);
/// The system's line-break normalisation: every CR LF becomes LF, then every
/// remaining CR becomes LF.
std::string normalizingLineBreaks(std::string_view text);

// ---------------------------------------------------------------------------
// Swift's Character properties. `character` is one character; for a longer
// text they look at its first character. All are false for "".

/// The first scalar has the Unicode White_Space property (line breaks,
/// U+00A0 and U+3000 included).
bool isWhitespace(std::string_view character);
/// The first scalar is U+000A to U+000D, U+0085, U+2028 or U+2029 (so CR LF
/// is a line break).
bool isNewline(std::string_view character);
/// The first scalar is Alphabetic.
bool isLetter(std::string_view character);
/// The first scalar has a numeric type (digits, fractions, numerals).
bool isNumber(std::string_view character);
/// The first scalar is in the general categories P*.
bool isPunctuation(std::string_view character);
/// The first scalar is in the general categories S*.
bool isSymbol(std::string_view character);
/// Uppercase: a single Uppercase scalar, or a cased character that upper-
/// casing leaves unchanged.
bool isUppercase(std::string_view character);
/// Lowercase, on the same terms.
bool isLowercase(std::string_view character);

// The same properties of one scalar (Unicode.Scalar.Properties).
bool isWhitespace(char32_t scalar);
bool isNewline(char32_t scalar);
bool isAlphabetic(char32_t scalar);
bool isUppercase(char32_t scalar);
bool isLowercase(char32_t scalar);

// ---------------------------------------------------------------------------
// Words and sentences (ICU break iteration, root locale)

/// `enumerateSubstrings(in:options: .byWords)`: the words in order, without
/// the white space and punctuation between them. A word is a run that ICU's
/// word rules give a word status (letters, numbers, kana, ideographs):
/// "don't" and "3.5" are one word each; an emoji is not a word.
std::vector<Segment> words(std::string_view text);
/// `.bySentences`: consecutive sentences that together make up the text, each
/// with the white space that follows it.
std::vector<Segment> sentences(std::string_view text);

}  // namespace quor::platform::foundation::text
