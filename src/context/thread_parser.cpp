/*
 * Turns a flat, reading-order list of text leaves into mail messages. keywordsOf labels each leaf
 * once. findHeaderBlocks finds From…Subject runs within bounded windows. buildMessages then parses
 * each block's fields and takes the leaves up to the next block as that message's body. Text
 * before the first header becomes a lead message without header fields. The leaves come from
 * collectLeaves, a walk of the accessibility tree bounded in depth and count that skips visited
 * elements and table columns; parseThread joins the walk to the parse.
 */
#include "context/thread_parser.hpp"

#include "accessibility/accessibility_manager.hpp"
#include "platform/foundation/text.hpp"

#include <algorithm>
#include <array>

namespace quor::context {
namespace ax = platform::ax;
namespace text = platform::foundation::text;
using platform::foundation::Rect;
using Leaf = ThreadParser::Leaf;

namespace {

// The header labels, each a leaf of its own.
enum class HeaderKeyword { from, sent, date, to, cc, subject };

// A label must match a whole trimmed leaf exactly, case included, so a leaf reading "From: Ann" is
// no label.
constexpr std::array<std::pair<HeaderKeyword, std::string_view>, 6> kHeaderKeywords{{
    {HeaderKeyword::from, "From:"},
    {HeaderKeyword::sent, "Sent:"},
    {HeaderKeyword::date, "Date:"},
    {HeaderKeyword::to, "To:"},
    {HeaderKeyword::cc, "Cc:"},
    {HeaderKeyword::subject, "Subject:"},
}};

// Phrases that open a signature or a legal disclaimer; a body ends before
// the earliest one.
constexpr std::array<std::string_view, 4> kBodyMarkers{
    "Sent from Outlook for iOS",
    "Please note that we may store contact data",
    "Disclaimer The information contained",
    "The information contained in this communication",
};

const text::CharacterSet& whiteAndNewlines() { return text::CharacterSet::whitespacesAndNewlines(); }

// Trims white space and line breaks, then compares the result with each label; any other text, an
// empty leaf included, gives none.
std::optional<HeaderKeyword> keywordOf(std::string_view leafText) {
    const std::string trimmed = text::trimming(leafText, whiteAndNewlines());
    for (const auto& [keyword, label] : kHeaderKeywords) {
        if (trimmed == label) return keyword;
    }
    return std::nullopt;
}

// The keyword of every leaf, one trim each.
std::vector<std::optional<HeaderKeyword>> keywordsOf(const std::vector<Leaf>& leaves) {
    std::vector<std::optional<HeaderKeyword>> out;
    out.reserve(leaves.size());
    for (const auto& leaf : leaves) out.push_back(keywordOf(leaf.text));
    return out;
}

// The index of the subject's value after the "Subject:" leaf at s, or s.
int subjectValueEnd(const std::vector<Leaf>& leaves, const std::vector<std::optional<HeaderKeyword>>& keywords, int s) {
    // The window covers s+1 to s+7. For example, with s = 10 and 30 leaves the limit is 18, so
    // leaves 11 to 17 are tried. A label stops the search, and the block then ends at the
    // "Subject:" leaf itself.
    const int limit = std::min(s + ThreadParser::kSubjectValueWindow, static_cast<int>(leaves.size()));
    for (int i = s + 1; i < limit; ++i) {
        if (keywords[static_cast<std::size_t>(i)]) return s;
        if (text::trimming(leaves[static_cast<std::size_t>(i)].text, text::CharacterSet::whitespaces()).empty()) continue;
        return i;
    }
    return s;
}

// Joins a second value of the same field with one space, as when both Sent: and Date: appear.
void appendJoined(std::string& field, const std::string& value) {
    if (!field.empty()) field += ' ';
    field += value;
}

// Called at each new label and once at the end. It flushes the text gathered since the last label
// into that label's field and empties the buffer. Text gathered with no current label is dropped.
// To and Cc values are split into addresses.
void storeBuffer(ThreadParser::HeaderFields& fields, std::optional<HeaderKeyword> current, std::string& buffer) {
    const std::string value = text::trimming(buffer, whiteAndNewlines());
    buffer.clear();
    if (value.empty() || !current) return;
    switch (*current) {
        case HeaderKeyword::from: appendJoined(fields.from, value); break;
        case HeaderKeyword::sent:
        case HeaderKeyword::date: appendJoined(fields.sentDate, value); break;
        case HeaderKeyword::subject: appendJoined(fields.subject, value); break;
        case HeaderKeyword::to: {
            auto addresses = ThreadParser::splitAddresses(value);
            fields.to.insert(fields.to.end(), addresses.begin(), addresses.end());
            break;
        }
        case HeaderKeyword::cc: {
            auto addresses = ThreadParser::splitAddresses(value);
            fields.cc.insert(fields.cc.end(), addresses.begin(), addresses.end());
            break;
        }
    }
}

// Squeezes each address and drops those left empty.
std::vector<std::string> squeezedNonEmpty(const std::vector<std::string>& values) {
    std::vector<std::string> out;
    for (const auto& v : values) {
        auto squeezed = ThreadParser::squeezeWhitespace(v);
        if (!squeezed.empty()) out.push_back(std::move(squeezed));
    }
    return out;
}

// An attribute that is missing or unreadable as a string reads as empty.
std::string textOf(const UIElement& element, std::string_view attribute) {
    return accessibility::axStringAttribute(element, attribute).value_or("");
}

}  // namespace

std::vector<ThreadParser::HeaderBlock> ThreadParser::findHeaderBlocks(const std::vector<Leaf>& leaves) {
    // Computed once per parse, so the scans below index it instead of trimming the leaves again.
    const auto keywords = keywordsOf(leaves);
    const int count = static_cast<int>(leaves.size());
    std::vector<HeaderBlock> blocks;
    // k only moves forward: past a found block to the leaf after it, otherwise by one. For
    // example, From at 0, Sent at 2 and Subject at 5 with a value at 6 give block {0, 6}, and
    // scanning resumes at 7.
    int k = 0;
    while (k < count) {
        if (keywords[static_cast<std::size_t>(k)] != HeaderKeyword::from) {
            ++k;
            continue;
        }
        bool dateSeen = false;
        std::optional<int> end;
        // Only leaves k+1 to k+79 are examined, which bounds the work for each From leaf.
        const int limit = std::min(k + kHeaderScanWindow, count);
        for (int j = k + 1; j < limit; ++j) {
            const auto keyword = keywords[static_cast<std::size_t>(j)];
            if (keyword == HeaderKeyword::sent || keyword == HeaderKeyword::date) {
                dateSeen = true;
            } else if (keyword == HeaderKeyword::from) {
                // A second From before any Subject abandons this candidate; k advances by one, and
                // that From is tried in its turn.
                break;
            } else if (keyword == HeaderKeyword::subject) {
                // A Subject with no Sent or Date before it ends the scan with no block.
                if (dateSeen) end = subjectValueEnd(leaves, keywords, j);
                break;
            }
        }
        if (end) {
            blocks.push_back({k, *end});
            k = *end + 1;
        } else {
            ++k;
        }
    }
    return blocks;
}

ThreadParser::HeaderFields ThreadParser::parseHeaderFields(const std::vector<Leaf>& leaves, int fromIdx, int endIdx) {
    HeaderFields fields;
    std::optional<HeaderKeyword> current;
    std::string buffer;
    // The range is clamped to the leaves, so an endIdx past the end or a negative fromIdx reads
    // only leaves that exist.
    const int last = std::min(endIdx, static_cast<int>(leaves.size()) - 1);
    for (int i = std::max(fromIdx, 0); i <= last; ++i) {
        const std::string trimmed = text::trimming(leaves[static_cast<std::size_t>(i)].text, whiteAndNewlines());
        // A label flushes the gathered text to the previous label's field and starts a new one.
        // Other leaves are buffered only after some label, so leaves before the first label are
        // ignored.
        if (const auto keyword = keywordOf(trimmed)) {
            storeBuffer(fields, current, buffer);
            current = keyword;
        } else if (current) {
            if (!buffer.empty()) buffer += ' ';
            buffer += trimmed;
        }
    }
    storeBuffer(fields, current, buffer);
    // Squeezing after all flushes turns values joined across leaves into single-spaced text.
    fields.from = squeezeWhitespace(fields.from);
    fields.sentDate = squeezeWhitespace(fields.sentDate);
    fields.subject = squeezeWhitespace(fields.subject);
    fields.to = squeezedNonEmpty(fields.to);
    fields.cc = squeezedNonEmpty(fields.cc);
    return fields;
}

std::vector<std::string> ThreadParser::splitAddresses(std::string_view value) {
    std::vector<std::string> out;
    // Only ";" splits, so "Doe, Jane; Roe, Ann" gives "Doe, Jane" and "Roe, Ann".
    for (const auto& piece : text::components(value, ";")) {
        auto address = cleanAddress(piece);
        if (!address.empty()) out.push_back(std::move(address));
    }
    return out;
}

std::string ThreadParser::cleanAddress(std::string_view value) {
    // Removing the brackets and white space in front one at a time would copy
    // the rest each time; a header line full of brackets is passed over once.
    static const auto bracketsAndWhite = whiteAndNewlines().united(text::CharacterSet::charactersIn("<>"));
    // Trims white space, strips all leading "<" and white space in one pass, then drops a single
    // trailing ">" with the white space before it: " < Ann > " becomes "Ann".
    std::string s = text::trimmingStart(text::trimming(value, whiteAndNewlines()), bracketsAndWhite);
    if (!s.empty() && s.back() == '>') s = text::trimming(std::string_view(s).substr(0, s.size() - 1), whiteAndNewlines());
    return squeezeWhitespace(s);
}

std::string ThreadParser::squeezeWhitespace(std::string_view value) {
    const auto& white = whiteAndNewlines();
    std::string out;
    out.reserve(value.size());
    bool inRun = false;
    // Works on Unicode scalars, not bytes, so multi-byte characters are copied whole and non-ASCII
    // white space in the set is recognized. Each run becomes one space: "a \n\t b" gives "a b".
    for (const char32_t scalar : text::unicodeScalars(value)) {
        if (white.contains(scalar)) {
            if (!inRun) out += ' ';
            inRun = true;
        } else {
            text::appendScalar(out, scalar);
            inRun = false;
        }
    }
    // Runs are already single spaces, so at most one leading and one trailing space remain to
    // trim.
    return text::trimming(out, text::CharacterSet::whitespaces());
}

std::string ThreadParser::bodyText(const std::vector<Leaf>& leaves, int start, int end) {
    start = std::max(start, 0);
    end = std::min(end, static_cast<int>(leaves.size()));
    // The bounds are clamped first, so out-of-range indices give a shorter range or "", never a
    // read past the vector.
    if (start >= end) return "";
    std::string joined;
    for (int i = start; i < end; ++i) {
        const auto& t = leaves[static_cast<std::size_t>(i)].text;
        if (t.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += t;
    }
    std::string body = squeezeWhitespace(joined);
    std::size_t cut = std::string::npos;
    // Checks every marker and keeps the smallest position; npos remains only when no marker
    // occurs. Matching runs on the squeezed text, so a marker broken across lines or leaves still
    // matches, but case must agree.
    for (const auto marker : kBodyMarkers) cut = std::min(cut, body.find(marker));
    if (cut != std::string::npos) body.resize(cut);
    return text::trimming(body, whiteAndNewlines());
}

std::vector<Message> ThreadParser::buildMessages(const std::vector<Leaf>& leaves, const std::vector<HeaderBlock>& blocks) {
    std::vector<Message> messages;
    const int count = static_cast<int>(leaves.size());
    // With no blocks, firstHeader is count, so the whole text becomes one lead message.
    const int firstHeader = blocks.empty() ? count : blocks.front().fromIdx;
    if (firstHeader > 0) {
        if (auto body = bodyText(leaves, 0, firstHeader); !body.empty()) {
            Message lead;
            lead.bodyText = std::move(body);
            messages.push_back(std::move(lead));
        }
    }
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const auto fields = parseHeaderFields(leaves, blocks[b].fromIdx, blocks[b].endIdx);
        // A body runs from just after its header block to the next block's From leaf, or to the
        // end for the last block.
        const int bodyEnd = b + 1 < blocks.size() ? blocks[b + 1].fromIdx : count;
        Message m;
        m.from = fields.from;
        m.sentDate = fields.sentDate;
        m.to = fields.to;
        m.cc = fields.cc;
        m.subject = fields.subject;
        m.bodyText = bodyText(leaves, blocks[b].endIdx + 1, bodyEnd);
        // Because order is the position in the result, header messages start at 1 when a lead
        // message exists.
        m.order = static_cast<int>(messages.size());
        messages.push_back(std::move(m));
    }
    return messages;
}

std::vector<Message> ThreadParser::parse(const std::vector<Leaf>& leaves) {
    return buildMessages(leaves, findHeaderBlocks(leaves));
}

std::optional<Rect> ThreadParser::readLeafFrame(const UIElement& element) {
    const auto frame = readAXFrame(element);
    if (!frame) return std::nullopt;
    return Rect(frame->x, frame->y, frame->width, frame->height);
}

void collectLeaves(const UIElement& element, int depth, std::vector<Leaf>& leaves, int& count, AXVisitedSet& visited,
                   int maxDepth, int maxElements) {
    // Every visited element counts toward maxElements, whether or not it becomes a leaf, and this
    // one is counted before anything is read.
    ++count;
    const std::string role = textOf(element, ax::kAXRoleAttribute);
    // Only text elements become leaves, so only they are read further; a
    // password field's value is never read, whatever role it claims.
    if (role == "AXStaticText" || role == "AXHeading") {
        std::string leafText;
        if (textOf(element, ax::kAXSubroleAttribute) != ax::kAXSecureTextFieldSubrole) {
            leafText = textOf(element, ax::kAXValueAttribute);
        }
        // Falls back to the title, then to the description, when the value is empty or was not
        // read.
        if (leafText.empty()) leafText = textOf(element, ax::kAXTitleAttribute);
        if (leafText.empty()) leafText = textOf(element, ax::kAXDescriptionAttribute);
        if (!leafText.empty()) {
            // A frame that cannot be read is stored as a zero rectangle.
            leaves.push_back({std::move(leafText), role, depth, ThreadParser::readLeafFrame(element).value_or(Rect())});
        }
    }
    // An element at maxDepth is still collected, but its children are not.
    if (depth >= maxDepth || count >= maxElements) return;
    const bool isTable = role == "AXTable";
    for (const auto& child : accessibility::axChildren(element)) {
        // The count is checked again before each child, since every recursive call can raise it.
        if (count >= maxElements) break;
        // A table lists its cells under both rows and columns.
        if (isTable && textOf(child, ax::kAXRoleAttribute) == "AXColumn") continue;
        // The insert fails for a key already in visited, which stops cycles and elements reached
        // through two parents.
        if (!visited.insert(AXKey{child}).second) continue;
        collectLeaves(child, depth + 1, leaves, count, visited, maxDepth, maxElements);
    }
}

std::vector<Message> parseThread(const UIElement& element) {
    std::vector<Leaf> leaves;
    int count = 0;
    // The root goes into visited first, so a child that leads back to it is skipped.
    AXVisitedSet visited{AXKey{element}};
    collectLeaves(element, 0, leaves, count, visited);
    return ThreadParser::parse(leaves);
}

}  // namespace quor::context
