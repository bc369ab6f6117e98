/*
 * Gives UTF-8 strings character-level operations: counting and slicing by user-perceived
 * characters (grapheme clusters), mapping between those and UTF-16 offsets, NFC/NFD normalisation,
 * case mapping, character sets, trimming and splitting, and word and sentence segmentation.
 * Ill-formed bytes are read as U+FFFD by decodeNext, which nearly every walk over scalars goes
 * through. Walks over characters borrow a per-thread ICU break iterator through BreakLease, and
 * pure-ASCII text takes byte-wise shortcuts where only CRLF forms a two-byte character.
 * Comparisons such as hasPrefix, contains and rangeOf match on NFC forms and accept a match only
 * when both of its ends fall on character boundaries.
 */
#include "platform/foundation/text.hpp"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/stringoptions.h>
#include <unicode/uchar.h>
#include <unicode/ubrk.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <mutex>
#include <stdexcept>

namespace quor::platform::foundation::text {

// ---------------------------------------------------------------------------
// UTF-8 decoding shared by the kit

// ICU's U8_NEXT takes well-formed sequences only: it answers a negative value
// for an overlong form, a surrogate, a value above U+10FFFF or a cut sequence.
bool isValidUTF8(std::string_view s) {
    // Empty input counts as valid. ASCII bytes skip the macro, which itself moves i past a whole
    // multi-byte sequence. For example "\xC3\xA9" yields U+00E9, while the overlong "\xC0\x80"
    // yields a negative value and the result is false.
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const std::size_t length = s.size();
    while (i < length) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(p, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

namespace {

// Decodes the scalar at byte offset i and moves i past it; an ill-formed
// sequence reads as U+FFFD (ICU's maximal-subpart rule).
char32_t decodeNext(std::string_view s, std::size_t& i) {
    // Precondition: i < s.size(), because the first byte is read without a bounds check; every
    // caller loops while i is below the size.
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    if (p[i] < 0x80) return p[i++];
    const std::size_t length = s.size();
    UChar32 c;
    // The macro always consumes at least one byte, so loops that call decodeNext keep moving even
    // over garbage bytes.
    U8_NEXT_OR_FFFD(p, i, length, c);
    return static_cast<char32_t>(c);
}

// An empty string counts as ASCII, so empty inputs take the byte-wise shortcuts throughout.
bool isASCII(std::string_view s) {
    for (unsigned char b : s) {
        if (b >= 0x80) return false;
    }
    return true;
}

// Scalars above U+FFFF need a surrogate pair: U+1F600 gives 2 units, U+00E9 gives 1.
std::size_t utf16Units(char32_t scalar) { return scalar > 0xFFFF ? 2 : 1; }

// Returns s itself when it is well formed; otherwise it rebuilds the text in storage with each
// ill-formed subpart as U+FFFD, so storage must outlive the returned view. Example: "a\xFFb"
// becomes 61 EF BF BD 62.
std::string_view validUTF8(std::string_view s, std::string& storage) {
    if (isValidUTF8(s)) return s;
    storage.clear();
    storage.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();) appendScalar(storage, decodeNext(s, i));
    return storage;
}


// ---------------------------------------------------------------------------
// Break iterators: one of each kind per thread, borrowed for one walk.

enum BreakKind { kCharacter, kWord, kSentence, kBreakKindCount };

// ICU loads the rules of the first iterator of a kind into data it shares with
// every later one, and publishes that data through atomics inside the library,
// which a race detector cannot see. Iterators are made one at a time (once per
// thread and kind, so the wait is rare and short), which puts the loading
// where the detector sees it happen before every later use.
std::mutex gBreakIteratorCreation;

// Uses root-locale rules, so boundaries never depend on the user's language. It throws rather than
// returning null, and the lock is held only while the iterator is made. The default branch serves
// kSentence.
std::unique_ptr<icu::BreakIterator> createBreakIterator(BreakKind kind) {
    std::lock_guard lock(gBreakIteratorCreation);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale& root = icu::Locale::getRoot();
    std::unique_ptr<icu::BreakIterator> it;
    switch (kind) {
        case kCharacter: it.reset(icu::BreakIterator::createCharacterInstance(root, status)); break;
        case kWord: it.reset(icu::BreakIterator::createWordInstance(root, status)); break;
        default: it.reset(icu::BreakIterator::createSentenceInstance(root, status)); break;
    }
    if (U_FAILURE(status) || !it) throw std::runtime_error("text: ICU break iterator unavailable");
    return it;
}

// One lazily made iterator per kind for each thread, kept until the thread exits. busy marks that
// a live lease holds that slot.
struct BreakCache {
    std::unique_ptr<icu::BreakIterator> iterators[kBreakKindCount];
    bool busy[kBreakKindCount] = {};
};
thread_local BreakCache tlsBreakCache;

// Borrows the thread's iterator of a kind (or a fresh one when it is already
// in use further up the stack) and sets it on UTF-8 text: positions are byte
// offsets.
class BreakLease {
public:
    // When the cached iterator is already leased, for example when a forEachCharacter callback
    // walks the same text again, a private iterator is made in own_ so the outer walk keeps its
    // position.
    BreakLease(BreakKind kind, std::string_view text) : kind_(kind) {
        BreakCache& cache = tlsBreakCache;
        if (!cache.busy[kind]) {
            if (!cache.iterators[kind]) cache.iterators[kind] = createBreakIterator(kind);
            it_ = cache.iterators[kind].get();
            cache.busy[kind] = true;
            cached_ = true;
        } else {
            own_ = createBreakIterator(kind);
            it_ = own_.get();
        }
        UErrorCode status = U_ZERO_ERROR;
        // An empty view may carry a null data pointer, so a literal supplies a valid address for
        // length 0.
        const char* data = text.empty() ? "" : text.data();
        // The UText reads the bytes in place, so the viewed text must outlive the lease. A failed
        // open leaves status failed, and setText then does nothing.
        utext_openUTF8(&ut_, data, static_cast<int64_t>(text.size()), &status);
        it_->setText(&ut_, status);
        // The destructor does not run when a constructor throws, so the busy flag is cleared here.
        // Without this, the thread's cached iterator would stay marked busy and every later walk
        // would build a fresh iterator.
        if (U_FAILURE(status)) {
            release();
            throw std::runtime_error("text: cannot set break iterator text");
        }
    }
    ~BreakLease() { release(); }
    BreakLease(const BreakLease&) = delete;
    BreakLease& operator=(const BreakLease&) = delete;

    // Because the text is opened as UTF-8, every position the iterator reports is a byte offset.
    icu::BreakIterator* operator->() const { return it_; }

private:
    // Clears the busy flag only if this lease took the cached iterator. A private iterator is
    // freed with own_ when the lease is destroyed.
    void release() {
        if (cached_) tlsBreakCache.busy[kind_] = false;
        cached_ = false;
        utext_close(&ut_);
    }
    BreakKind kind_;
    icu::BreakIterator* it_ = nullptr;
    std::unique_ptr<icu::BreakIterator> own_;
    bool cached_ = false;
    // Starting from UTEXT_INITIALIZER lets utext_openUTF8 fill this member in place instead of
    // allocating a UText.
    UText ut_ = UTEXT_INITIALIZER;
};

// The value that next() and previous() return when there is no further boundary.
constexpr std::int32_t kDone = icu::BreakIterator::DONE;

// "\r\n" is a single grapheme cluster under Unicode's rules, and it is the only multi-byte
// character possible in ASCII text.
bool isCRLFAt(std::string_view s, std::size_t i) {
    return i + 1 < s.size() && s[i] == '\r' && s[i + 1] == '\n';
}

// Calls fn(start, end) with the byte range of each character in order, until
// fn returns false.
template <class Fn>
void forEachCharacter(std::string_view s, Fn&& fn) {
    // One byte is one character except at a CRLF: "a\r\nb" calls fn with (0,1), (1,3), (3,4).
    if (isASCII(s)) {
        for (std::size_t i = 0; i < s.size();) {
            const std::size_t next = i + (isCRLFAt(s, i) ? 2 : 1);
            if (!fn(i, next)) return;
            i = next;
        }
        return;
    }
    BreakLease it(kCharacter, s);
    // first() is 0 and each next() returns the end of one more character, so each pair handed to
    // fn is one cluster.
    std::int32_t start = it->first();
    for (std::int32_t end = it->next(); end != kDone; start = end, end = it->next()) {
        if (!fn(static_cast<std::size_t>(start), static_cast<std::size_t>(end))) return;
    }
}

// Byte offset after the first n characters (text.size() when there are fewer).
std::size_t offsetAfterCharacters(std::string_view s, std::size_t n) {
    if (n == 0) return 0;
    std::size_t result = s.size();
    std::size_t count = 0;
    forEachCharacter(s, [&](std::size_t, std::size_t end) {
        if (++count < n) return true;
        result = end;
        return false;
    });
    return result;
}

// Byte offset where the last n characters start (0 when there are fewer).
std::size_t offsetBeforeLastCharacters(std::string_view s, std::size_t n) {
    // n=0 gives the empty suffix. The ASCII path steps back two bytes over a CRLF: for "ab\r\n"
    // with n=1 the result is 2.
    if (n == 0) return s.size();
    if (isASCII(s)) {
        std::size_t i = s.size();
        for (; n > 0 && i > 0; --n) i -= (i >= 2 && s[i - 2] == '\r' && s[i - 1] == '\n') ? 2 : 1;
        return i;
    }
    BreakLease it(kCharacter, s);
    // last() sits at the end of the text and each previous() moves back one character. With
    // exactly n characters the n-th step lands on 0; with fewer, previous() reaches DONE, which
    // also answers 0.
    std::int32_t pos = it->last();
    for (; n > 0; --n) {
        const std::int32_t previous = it->previous();
        if (previous == kDone) return 0;
        pos = previous;
    }
    return static_cast<std::size_t>(pos);
}

// Both ends of the text count as boundaries. In ASCII only the middle of a CRLF is not one; in
// other text an offset inside a multi-byte sequence or inside a cluster is not one either.
bool isCharacterBoundary(std::string_view s, std::size_t offset) {
    if (offset == 0 || offset >= s.size()) return true;
    if (isASCII(s)) return !(s[offset - 1] == '\r' && s[offset] == '\n');
    BreakLease it(kCharacter, s);
    return it->isBoundary(static_cast<std::int32_t>(offset));
}

// First byte range of `needle` in `haystack` that starts and ends on character
// boundaries.
std::optional<std::size_t> findWholeCharacters(std::string_view haystack, std::string_view needle) {
    std::size_t from = 0;
    std::optional<BreakLease> lease;
    const bool ascii = isASCII(haystack);
    auto boundary = [&](std::size_t offset) {
        if (offset == 0 || offset >= haystack.size()) return true;
        if (ascii) return !(haystack[offset - 1] == '\r' && haystack[offset] == '\n');
        if (!lease) lease.emplace(kCharacter, haystack);
        return static_cast<bool>((*lease)->isBoundary(static_cast<std::int32_t>(offset)));
    };
    while (true) {
        const std::size_t pos = haystack.find(needle, from);
        if (pos == std::string_view::npos) return std::nullopt;
        if (boundary(pos) && boundary(pos + needle.size())) return pos;
        from = pos + 1;
    }
}

// ---------------------------------------------------------------------------
// Normalisation and case helpers

const icu::Normalizer2& normalizer(bool composed) {
    // Each instance is fetched once through a thread-safe static initialiser; ICU owns these
    // singletons and they are never deleted. If the fetch throws, the next call tries again, as
    // C++ retries a static whose initialiser threw.
    static const icu::Normalizer2* const nfcInstance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
        if (U_FAILURE(status) || !n) throw std::runtime_error("text: ICU NFC data unavailable");
        return n;
    }();
    static const icu::Normalizer2* const nfdInstance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
        if (U_FAILURE(status) || !n) throw std::runtime_error("text: ICU NFD data unavailable");
        return n;
    }();
    return composed ? *nfcInstance : *nfdInstance;
}

// Wraps the view as ICU's UTF-8 input without copying; the length is narrowed to ICU's int32_t.
icu::StringPiece piece(std::string_view s) {
    return icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size()));
}

// ASCII is already both NFC and NFD. Ill-formed text or an ICU failure always answers false, which
// sends normalize down the path that turns bad bytes into U+FFFD.
bool isNormalized(std::string_view s, bool composed) {
    if (isASCII(s)) return true;
    UErrorCode status = U_ZERO_ERROR;
    const bool yes = normalizer(composed).isNormalizedUTF8(piece(s), status);
    return U_SUCCESS(status) && yes && isValidUTF8(s);
}

std::string normalize(std::string_view s, bool composed) {
    if (isNormalized(s, composed)) return std::string(s);
    std::string storage;
    const std::string_view valid = validUTF8(s, storage);
    std::string out;
    out.reserve(valid.size() + 8);
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    normalizer(composed).normalizeUTF8(0, piece(valid), sink, nullptr, status);
    if (U_FAILURE(status)) return std::string(valid);
    return out;
}

enum class CaseMapping { upper, lower, fold };

// In ASCII, lowercase and fold both map only A–Z, since the two agree there. Otherwise the empty
// locale id selects root rules, and the output may grow: "ß" uppercases to "SS". On ICU failure
// the input, with bad bytes turned into U+FFFD, is returned.
std::string mapCase(std::string_view s, CaseMapping mapping) {
    if (isASCII(s)) {
        std::string out(s);
        for (char& c : out) {
            if (mapping == CaseMapping::upper) {
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            } else if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return out;
    }
    std::string storage;
    const std::string_view valid = validUTF8(s, storage);
    std::string out;
    out.reserve(valid.size() + 8);
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    switch (mapping) {
        case CaseMapping::upper: icu::CaseMap::utf8ToUpper("", 0, piece(valid), sink, nullptr, status); break;
        case CaseMapping::lower: icu::CaseMap::utf8ToLower("", 0, piece(valid), sink, nullptr, status); break;
        case CaseMapping::fold: icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, piece(valid), sink, nullptr, status); break;
    }
    if (U_FAILURE(status)) return std::string(valid);
    return out;
}

// The canonical caseless form: NFC(fold(NFD(text))).
std::string caselessForm(std::string_view s) {
    if (isASCII(s)) return mapCase(s, CaseMapping::fold);
    return normalize(mapCase(normalize(s, false), CaseMapping::fold), true);
}

// Empty text answers false. A lone ill-formed byte such as "\xFF" counts as one scalar, because it
// decodes as a single U+FFFD.
bool isSingleScalar(std::string_view s) {
    if (s.empty()) return false;
    std::size_t i = 0;
    decodeNext(s, i);
    return i == s.size();
}

// The bytes of the first grapheme cluster, or "" for empty text.
std::string firstCharacter(std::string_view s) { return std::string(s.substr(0, offsetAfterCharacters(s, 1))); }

}  // namespace

// ---------------------------------------------------------------------------
// Characters

std::size_t characterCount(std::string_view text) {
    // Each byte is one character and each CRLF pair removes one from the count: "a\r\nb" has 4
    // bytes and 3 characters.
    if (isASCII(text)) {
        std::size_t crlf = 0;
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] == '\r' && text[i + 1] == '\n') ++crlf;
        }
        return text.size() - crlf;
    }
    // Counts the boundaries after the first one; each next() before DONE ends one character.
    BreakLease it(kCharacter, text);
    std::size_t count = 0;
    it->first();
    while (it->next() != kDone) ++count;
    return count;
}

std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> result;
    forEachCharacter(text, [&](std::size_t start, std::size_t end) {
        result.emplace_back(text.substr(start, end - start));
        return true;
    });
    return result;
}

// Starts with 0 and adds each character's end, so N characters give N+1 offsets ending at
// text.size(); empty text gives {0}.
std::vector<std::size_t> characterBoundaries(std::string_view text) {
    std::vector<std::size_t> result{0};
    forEachCharacter(text, [&](std::size_t, std::size_t end) {
        result.push_back(end);
        return true;
    });
    return result;
}

// For any n, prefix(text, n) + dropFirst(text, n) == text; an n beyond the character count keeps
// the whole text.
std::string prefix(std::string_view text, std::size_t n) {
    return std::string(text.substr(0, offsetAfterCharacters(text, n)));
}

// For any n, dropLast(text, n) + suffix(text, n) == text; an n beyond the character count gives
// the whole text.
std::string suffix(std::string_view text, std::size_t n) {
    return std::string(text.substr(offsetBeforeLastCharacters(text, n)));
}

std::string dropFirst(std::string_view text, std::size_t n) {
    return std::string(text.substr(offsetAfterCharacters(text, n)));
}

std::string dropLast(std::string_view text, std::size_t n) {
    return std::string(text.substr(0, offsetBeforeLastCharacters(text, n)));
}

// An index past the last character gives an empty string rather than throwing.
std::string characterAt(std::string_view text, std::size_t index) {
    std::string result;
    std::size_t count = 0;
    forEachCharacter(text, [&](std::size_t start, std::size_t end) {
        if (count++ < index) return true;
        result.assign(text.substr(start, end - start));
        return false;
    });
    return result;
}

// ---------------------------------------------------------------------------
// UTF-16

std::size_t utf16Length(std::string_view text) {
    // Each ill-formed subpart counts one unit, as the U+FFFD it decodes to; "a😀" counts 3.
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) units += utf16Units(decodeNext(text, i));
    return units;
}

// The reservation is always enough: no UTF-8 sequence yields more UTF-16 units than it has bytes,
// since four bytes make two units and shorter forms one.
std::u16string toUTF16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = decodeNext(text, i);
        if (c > 0xFFFF) {
            out.push_back(static_cast<char16_t>(U16_LEAD(c)));
            out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// A lead unit followed by a trail unit becomes one supplementary scalar; any surrogate left
// unpaired becomes U+FFFD.
std::string toUTF8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit < 0x80) {
            out.push_back(static_cast<char>(unit));
        } else if (U16_IS_LEAD(unit) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
            appendScalar(out, static_cast<char32_t>(U16_GET_SUPPLEMENTARY(unit, text[i + 1])));
            ++i;
        } else {
            appendScalar(out, U16_IS_SURROGATE(unit) ? U'\uFFFD' : static_cast<char32_t>(unit));
        }
    }
    return out;
}

std::string substringUTF16(std::string_view text, UTF16Range range) {
    const std::size_t start = range.location;
    const std::size_t end = range.length > SIZE_MAX - start ? SIZE_MAX : range.end();
    std::string out;
    if (start >= end) return out;
    std::size_t unit = 0;
    for (std::size_t i = 0; i < text.size() && unit < end;) {
        const std::size_t from = i;
        const char32_t c = decodeNext(text, i);
        const std::size_t width = utf16Units(c);
        if (unit >= start && unit + width <= end) {
            if (c == U'\uFFFD') appendScalar(out, c);  // also repairs ill-formed bytes
            else out.append(text.substr(from, i - from));
        } else if (unit + width > start) {
            appendScalar(out, U'\uFFFD');  // half of a surrogate pair
        }
        unit += width;
    }
    return out;
}

// A character offset beyond the count maps to the full UTF-16 length of the text.
std::size_t utf16OffsetForCharacterOffset(std::string_view text, std::size_t characterOffset) {
    return utf16Length(text.substr(0, offsetAfterCharacters(text, characterOffset)));
}

std::size_t characterOffsetForUTF16Offset(std::string_view text, std::size_t utf16Offset) {
    std::size_t count = 0;
    std::size_t units = 0;
    forEachCharacter(text, [&](std::size_t start, std::size_t end) {
        units += utf16Length(text.substr(start, end - start));
        if (units > utf16Offset) return false;
        ++count;
        return true;
    });
    return count;
}

// Returns the largest boundary at or below the offset, with scalars or grapheme clusters as the
// unit. For "a😀" with scalar boundaries, offset 2 gives 1 because the pair ends at 3; an offset
// past the end gives the full length.
std::size_t clampUTF16Offset(std::string_view text, std::size_t utf16Offset, Boundary boundary) {
    std::size_t result = 0;
    std::size_t units = 0;
    if (boundary == Boundary::scalar) {
        for (std::size_t i = 0; i < text.size();) {
            units += utf16Units(decodeNext(text, i));
            if (units > utf16Offset) break;
            result = units;
        }
        return result;
    }
    forEachCharacter(text, [&](std::size_t start, std::size_t end) {
        units += utf16Length(text.substr(start, end - start));
        if (units > utf16Offset) return false;
        result = units;
        return true;
    });
    return result;
}

// ---------------------------------------------------------------------------
// Unicode scalars

ScalarView::iterator::iterator(std::string_view text, std::size_t offset) : text_(text), offset_(offset) { decode(); }

// Decodes eagerly, both on construction and on each step. At the end scalar_ is 0 and next_ equals
// offset_.
void ScalarView::iterator::decode() {
    next_ = offset_;
    scalar_ = offset_ < text_.size() ? decodeNext(text_, next_) : 0;
}

ScalarView::iterator& ScalarView::iterator::operator++() {
    offset_ = next_;
    decode();
    return *this;
}

// Empty text gives nullopt; an ill-formed first sequence gives U+FFFD.
std::optional<char32_t> firstScalar(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t i = 0;
    return decodeNext(text, i);
}

std::optional<char32_t> lastScalar(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // Back to the last byte that is not a continuation byte (at most three
    // steps), then decode forward: a scalar that reaches the end is the answer.
    std::size_t start = text.size() - 1;
    for (int steps = 0; steps < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++steps) {
        --start;
    }
    // For "a\x80" the scan backs up to 'a', which ends at 1 rather than 2, so the answer is
    // U+FFFD; a cut sequence such as a trailing "\xE2\x82" also answers U+FFFD.
    std::size_t i = start;
    const char32_t c = decodeNext(text, i);
    return i == text.size() ? c : U'\uFFFD';
}

// Values above U+10FFFF and surrogates become U+FFFD, so the unchecked macro only ever gets
// encodable scalars, and four bytes hold the longest UTF-8 form.
void appendScalar(std::string& out, char32_t scalar) {
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
        return;
    }
    if (scalar > 0x10FFFF || U_IS_SURROGATE(scalar)) scalar = U'\uFFFD';
    char buffer[4];
    std::size_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, scalar);
    out.append(buffer, length);
}

// ---------------------------------------------------------------------------
// Canonical equivalence

std::string nfc(std::string_view text) { return normalize(text, true); }
std::string nfd(std::string_view text) { return normalize(text, false); }

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (isNormalized(a, true) && isNormalized(b, true)) return false;
    return nfc(a) == nfc(b);
}

bool hasPrefix(std::string_view text, std::string_view prefixText) {
    if (prefixText.empty()) return true;
    if (text.starts_with(prefixText)) return isCharacterBoundary(text, prefixText.size());
    if (isNormalized(text, true) && isNormalized(prefixText, true)) return false;
    const std::string t = nfc(text);
    const std::string p = nfc(prefixText);
    return t.starts_with(p) && isCharacterBoundary(t, p.size());
}

bool hasSuffix(std::string_view text, std::string_view suffixText) {
    if (suffixText.empty()) return true;
    if (text.ends_with(suffixText)) return isCharacterBoundary(text, text.size() - suffixText.size());
    if (isNormalized(text, true) && isNormalized(suffixText, true)) return false;
    const std::string t = nfc(text);
    const std::string s = nfc(suffixText);
    return t.ends_with(s) && isCharacterBoundary(t, t.size() - s.size());
}

// An empty needle is always contained, whereas rangeOf gives nullopt for one.
bool contains(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    if (isNormalized(text, true) && isNormalized(needle, true)) return findWholeCharacters(text, needle).has_value();
    return findWholeCharacters(nfc(text), nfc(needle)).has_value();
}

std::optional<UTF16Range> rangeOf(std::string_view text, std::string_view needle) {
    if (needle.empty()) return std::nullopt;
    if (isNormalized(text, true) && isNormalized(needle, true)) {
        const auto pos = findWholeCharacters(text, needle);
        if (!pos) return std::nullopt;
        return UTF16Range{utf16Length(text.substr(0, *pos)), utf16Length(needle)};
    }
    // Find it in the composed forms, then carry the character positions back:
    // normalisation keeps the characters, only their spelling changes.
    const std::string t = nfc(text);
    const std::string n = nfc(needle);
    const auto pos = findWholeCharacters(t, n);
    if (!pos) return std::nullopt;
    const std::size_t before = characterCount(std::string_view(t).substr(0, *pos));
    const std::size_t inside = characterCount(n);
    const std::size_t start = utf16OffsetForCharacterOffset(text, before);
    const std::size_t end = utf16OffsetForCharacterOffset(text, before + inside);
    return UTF16Range{start, end - start};
}

// ---------------------------------------------------------------------------
// Case

std::string uppercased(std::string_view text) { return mapCase(text, CaseMapping::upper); }
std::string lowercased(std::string_view text) { return mapCase(text, CaseMapping::lower); }

// Strings of different lengths never match; bytes outside A–Z, including every non-ASCII byte,
// must match exactly.
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](char x, char y) { return lower(x) == lower(y); });
}

// Full folding makes "STRASSE" equal "straße", since ß folds to "ss".
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a == b) return true;
    return caselessForm(a) == caselessForm(b);
}

// Matches must fall on character boundaries of the folded forms, not of the original text.
bool containsIgnoringCase(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    return findWholeCharacters(caselessForm(text), caselessForm(needle)).has_value();
}

// ---------------------------------------------------------------------------
// Character sets

struct CharacterSet::Impl {
    // The set is frozen so it can no longer change after the ASCII table is copied from it;
    // CharacterSet copies share an Impl through a const pointer.
    explicit Impl(icu::UnicodeSet s) : set(std::move(s)) {
        set.freeze();
        for (char32_t c = 0; c < 128; ++c) ascii[c] = set.contains(static_cast<UChar32>(c));
    }
    icu::UnicodeSet set;
    std::bitset<128> ascii;
};

namespace {

// Throws on a bad pattern; the built-in sets below pass literal patterns, so any such failure
// shows at the first call of that set.
icu::UnicodeSet setFromPattern(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(icu::UnicodeString::fromUTF8(pattern), status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("text: bad character set pattern ") + pattern);
    return set;
}

// A frozen set cannot be changed, so its members are copied into a fresh set, and the inversion
// flag is applied there as a real complement.
icu::UnicodeSet thawed(const icu::UnicodeSet& frozen, bool invert) {
    icu::UnicodeSet copy;
    copy.addAll(frozen);
    if (invert) copy.complement();
    return copy;
}

}  // namespace

// Each named set is built on its first call and kept in a function-local static for the rest of
// the run.
#define QUOR_FOUNDATION_SET(name, pattern)                                                        \
    const CharacterSet& CharacterSet::name() {                                                    \
        static const CharacterSet set(std::make_shared<const Impl>(setFromPattern(pattern)), false); \
        return set;                                                                               \
    }

// whitespaces has no line breaks; newlines lists the same scalars isNewline tests, and the third
// set is the union of the two.
QUOR_FOUNDATION_SET(whitespaces, "[\\p{Zs}\\u0009]")
QUOR_FOUNDATION_SET(newlines, "[\\u000A-\\u000D\\u0085\\u2028\\u2029]")
QUOR_FOUNDATION_SET(whitespacesAndNewlines, "[\\p{Zs}\\u0009\\u000A-\\u000D\\u0085\\u2028\\u2029]")
QUOR_FOUNDATION_SET(alphanumerics, "[\\p{L}\\p{M}\\p{N}]")
QUOR_FOUNDATION_SET(letters, "[\\p{L}\\p{M}]")
QUOR_FOUNDATION_SET(uppercaseLetters, "[\\p{Lu}\\p{Lt}]")
QUOR_FOUNDATION_SET(lowercaseLetters, "[\\p{Ll}]")
QUOR_FOUNDATION_SET(decimalDigits, "[\\p{Nd}]")
QUOR_FOUNDATION_SET(punctuationCharacters, "[\\p{P}]")
QUOR_FOUNDATION_SET(symbols, "[\\p{S}]")

#undef QUOR_FOUNDATION_SET

CharacterSet CharacterSet::charactersIn(std::string_view scalars) {
    // Each decoded scalar of the text becomes one member; a repeated scalar is simply added again.
    icu::UnicodeSet set;
    for (char32_t c : unicodeScalars(scalars)) set.add(static_cast<UChar32>(c));
    return CharacterSet(std::make_shared<const Impl>(std::move(set)), false);
}

// Inversion is a flag compared against the lookup, so inverted() reuses the same Impl without
// building a complement; ASCII answers come from the bitset.
bool CharacterSet::contains(char32_t scalar) const {
    if (scalar < 128) return impl_->ascii[scalar] != inverted_;
    return impl_->set.contains(static_cast<UChar32>(scalar)) != inverted_;
}

CharacterSet CharacterSet::inverted() const { return CharacterSet(impl_, !inverted_); }

// Both sides are turned into explicit sets, with any inversion applied, before the union, so the
// result is a new, non-inverted set.
CharacterSet CharacterSet::united(const CharacterSet& other) const {
    icu::UnicodeSet set = thawed(impl_->set, inverted_);
    set.addAll(thawed(other.impl_->set, other.inverted_));
    return CharacterSet(std::make_shared<const Impl>(std::move(set)), false);
}

namespace {

// Returns the byte offset of the first scalar outside the set, or text.size() when every scalar is
// a member.
std::size_t trimmedStart(std::string_view text, const CharacterSet& set) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t next = i;
        if (!set.contains(decodeNext(text, next))) break;
        i = next;
    }
    return i;
}

// Scans forward and records the end of each non-member, so the result is the byte just after the
// last non-member, or from when there is none; this avoids decoding UTF-8 backwards.
std::size_t trimmedEnd(std::string_view text, std::size_t from, const CharacterSet& set) {
    std::size_t end = from;
    for (std::size_t i = from; i < text.size();) {
        if (!set.contains(decodeNext(text, i))) end = i;
    }
    return end;
}

}  // namespace

// Passing start lets the end scan skip the leading run. "  ab  " trimmed of whitespace gives start
// 2 and end 4, so "ab"; text made only of members gives "".
std::string trimming(std::string_view text, const CharacterSet& set) {
    const std::size_t start = trimmedStart(text, set);
    return std::string(text.substr(start, trimmedEnd(text, start, set) - start));
}

std::string trimmingStart(std::string_view text, const CharacterSet& set) {
    return std::string(text.substr(trimmedStart(text, set)));
}

std::string trimmingEnd(std::string_view text, const CharacterSet& set) {
    return std::string(text.substr(0, trimmedEnd(text, 0, set)));
}

std::string trimmed(std::string_view text) { return trimming(text, CharacterSet::whitespacesAndNewlines()); }

// Every separator scalar closes a piece, so N separators give N+1 pieces: "a,,b" split on ","
// gives "a", "", "b", and empty text gives one empty piece.
std::vector<std::string> components(std::string_view text, const CharacterSet& separators) {
    std::vector<std::string> pieces;
    std::size_t pieceStart = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t scalarStart = i;
        if (separators.contains(decodeNext(text, i))) {
            pieces.emplace_back(text.substr(pieceStart, scalarStart - pieceStart));
            pieceStart = i;
        }
    }
    pieces.emplace_back(text.substr(pieceStart));
    return pieces;
}

// An empty separator keeps the whole text as one piece. The search resumes after each match, so
// matches never overlap: "aaa" split on "aa" gives "" and "a".
std::vector<std::string> components(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    if (separator.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    std::size_t pieceStart = 0;
    for (std::size_t pos = text.find(separator); pos != std::string_view::npos; pos = text.find(separator, pieceStart)) {
        pieces.emplace_back(text.substr(pieceStart, pos - pieceStart));
        pieceStart = pos + separator.size();
    }
    pieces.emplace_back(text.substr(pieceStart));
    return pieces;
}

// Works on bytes, left to right, without overlap and with no character-boundary check; "aaa" with
// "aa"→"b" gives "ba". An empty target leaves the text unchanged.
std::string replacingOccurrences(std::string_view text, std::string_view target, std::string_view replacement) {
    if (target.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t pos = text.find(target); pos != std::string_view::npos; pos = text.find(target, from)) {
        out.append(text.substr(from, pos - from));
        out.append(replacement);
        from = pos + target.size();
    }
    out.append(text.substr(from));
    return out;
}

// CR and CRLF each become LF, so "a\r\r\nb" gives "a\n\nb"; NEL, LS and PS are kept. Working byte
// by byte is sound because a CR byte never appears inside a multi-byte UTF-8 sequence.
std::string normalizingLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out.push_back(text[i]);
            continue;
        }
        out.push_back('\n');
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Character properties

bool isWhitespace(char32_t scalar) { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE); }

// The same scalars as CharacterSet::newlines. By contrast, the White_Space property used by
// isWhitespace also includes these line breaks.
bool isNewline(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

bool isAlphabetic(char32_t scalar) { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_ALPHABETIC); }
bool isUppercase(char32_t scalar) { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_UPPERCASE); }
bool isLowercase(char32_t scalar) { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_LOWERCASE); }

bool isWhitespace(std::string_view character) {
    const auto c = firstScalar(character);
    return c && isWhitespace(*c);
}

bool isNewline(std::string_view character) {
    const auto c = firstScalar(character);
    return c && isNewline(*c);
}

bool isLetter(std::string_view character) {
    const auto c = firstScalar(character);
    return c && isAlphabetic(*c);
}

// Any Numeric_Type counts, so "½" and Roman numerals qualify, which is wider than the
// decimalDigits set.
bool isNumber(std::string_view character) {
    const auto c = firstScalar(character);
    return c && u_getIntPropertyValue(static_cast<UChar32>(*c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isPunctuation(std::string_view character) {
    const auto c = firstScalar(character);
    return c && (U_GET_GC_MASK(static_cast<UChar32>(*c)) & U_GC_P_MASK) != 0;
}

bool isSymbol(std::string_view character) {
    const auto c = firstScalar(character);
    return c && (U_GET_GC_MASK(static_cast<UChar32>(*c)) & U_GC_S_MASK) != 0;
}

namespace {

// Swift's rules: a single scalar answers from its properties; any other
// character is judged by whether case mapping leaves it unchanged.
bool isCased(const std::string& ch) {
    // Mapping is compared under canonical equivalence, so a change that only respells the
    // character does not count as a case change.
    if (isSingleScalar(ch) && u_hasBinaryProperty(static_cast<UChar32>(*firstScalar(ch)), UCHAR_CASED)) return true;
    return !canonicallyEqual(ch, uppercased(ch)) || !canonicallyEqual(ch, lowercased(ch));
}

}  // namespace

// Only the first character is judged. "1" uppercases to itself but is not cased, so it gives
// false.
bool isUppercase(std::string_view character) {
    if (character.empty()) return false;
    const std::string ch = firstCharacter(character);
    if (isSingleScalar(ch) && isUppercase(*firstScalar(ch))) return true;
    return canonicallyEqual(ch, uppercased(ch)) && isCased(ch);
}

// Mirrors isUppercase: "1" lowercases to itself but is not cased, so it gives false.
bool isLowercase(std::string_view character) {
    if (character.empty()) return false;
    const std::string ch = firstCharacter(character);
    if (isSingleScalar(ch) && isLowercase(*firstScalar(ch))) return true;
    return canonicallyEqual(ch, lowercased(ch)) && isCased(ch);
}

// ---------------------------------------------------------------------------
// Words and sentences

namespace {

// Unit offsets accumulate over every piece, kept or not, so ranges stay relative to the whole
// text. Word pieces whose rule status is below UBRK_WORD_NONE_LIMIT, such as spaces and
// punctuation, are dropped: "Hi, you" gives "Hi" {0,2} and "you" {4,3}. Sentences keep every
// piece, and empty text gives no segments.
std::vector<Segment> segments(std::string_view text, BreakKind kind) {
    std::vector<Segment> result;
    if (text.empty()) return result;
    BreakLease it(kind, text);
    std::size_t units = 0;
    std::int32_t start = it->first();
    for (std::int32_t end = it->next(); end != kDone; start = end, end = it->next()) {
        const std::string_view piece = text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        const std::size_t length = utf16Length(piece);
        if (kind != kWord || it->getRuleStatus() >= UBRK_WORD_NONE_LIMIT) {
            result.push_back(Segment{std::string(piece), UTF16Range{units, length}});
        }
        units += length;
    }
    return result;
}

}  // namespace

std::vector<Segment> words(std::string_view text) { return segments(text, kWord); }
std::vector<Segment> sentences(std::string_view text) { return segments(text, kSentence); }

}  // namespace quor::platform::foundation::text
