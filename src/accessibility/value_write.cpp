/*
 * Helpers that write text into another application's field and check the result. readBackTwice is
 * the shared check: it sleeps, then reads the element's "AXValue", at most twice, and a
 * caller-supplied predicate decides whether the write landed. axValueSetInsert first writes
 * "AXSelectedText" on the focused element. When that write fails, it splices the text into the
 * whole "AXValue" at the caret. typeKeystrokes takes each character's key from the lazily built
 * keyCodeByCharacter table and creates every event before it posts any. caretInsert takes a chunk
 * delay from user defaults and hands the typing to the main loop after activating the target.
 */
#include "accessibility/value_write.hpp"

#include "accessibility/pasteboard_primitives.hpp"
#include "accessibility/replace_text.hpp"
#include "accessibility/target_application.hpp"
#include "core/log_fields.hpp"
#include "core/logger.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"

#include <limits>

namespace quor::accessibility {

namespace ax = platform::ax;
namespace fnd = platform::foundation;
namespace text = platform::foundation::text;
using core::appLog;
using core::boolWord;

namespace {

// Between a write and each of the two reads that look for it.
constexpr auto kReadBackInterval = std::chrono::milliseconds(20);
// The target's time to come to the front before the caret insert types.
constexpr auto kTypeAfterActivation = std::chrono::milliseconds(150);
// Between two typed chunks of a caret insert, unless a setting says otherwise.
constexpr std::int64_t kDefaultChunkDelayMicros = 30000;

// The sleep comes before each read, so even the first check gives the host 20 ms to apply the
// write. A value that cannot be read counts as a miss, not as a failure. After two misses the
// answer is false, having taken about 40 ms plus the reads.
bool readBackTwice(const UIElement& element, const std::function<bool(const std::string&)>& accepts) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        fnd::mainLoop().blockingSleep(kReadBackInterval);
        const auto value = axTextAttribute(element, ax::kAXValueAttribute);
        if (value && accepts(*value)) return true;
    }
    return false;
}

}  // namespace

bool verifyAXWrite(const UIElement& element, const std::string& expected) {
    // Containment, not equality: the field may hold other text around the written part.
    return readBackTwice(element, [&](const std::string& v) { return text::contains(v, expected); });
}

bool verifyFieldValue(const UIElement& element, const std::string& expected) {
    // The whole field must match. It is compared with text::canonicallyEqual rather than by bytes.
    return readBackTwice(element, [&](const std::string& v) { return text::canonicallyEqual(v, expected); });
}

bool axValueSetInsert(const std::string& insertText, const std::string& app, const std::string& scope,
                      const std::optional<std::string>& trace) {
    std::optional<ax::Value> focus;
    // The focused element is asked of the system-wide object. A call that succeeds but returns
    // something that is not an element fails the same way as an error.
    const ax::Error focusErr = ax::copyAttributeValue(ax::createSystemWide(), ax::kAXFocusedUIElementAttribute, focus);
    const auto element = focus ? focus->asElement() : std::nullopt;
    if (focusErr != ax::Error::success || !element) {
        appLog("INFO", "ambient_replace: insert_path=ax_value_set ax_write_result=failed:no_focus app=" + app +
                           " status=" + std::to_string(ax::code(focusErr)));
        return false;
    }
    // A secure field is refused before anything is written to it.
    if (isSecureTextField(*element)) {
        appLog("INFO", "ambient_replace: insert_path=ax_value_set ax_write_result=failed:secure_field app=" + app);
        return false;
    }
    // Used only in the trace lines below.
    const std::string head = text::prefix(insertText, 40);
    // Read before the first write, so that a write reported as failed but actually applied can
    // still be recognised at the comparison below.
    const auto before = axTextAttribute(*element, ax::kAXValueAttribute);
    const ax::Error err = ax::setAttributeValue(*element, ax::kAXSelectedTextAttribute, ax::Value(insertText));
    if (err == ax::Error::success) {
        appLog("INFO", "ambient_replace: insert_path=ax_value_set ax_write_attr=selectedText ax_write_result=success app=" +
                           app + " scope=" + scope + " text_len=" + std::to_string(text::characterCount(insertText)));
        if (trace)
            appLog("INFO", "accept_diag: phase=ax_value_set trace=" + *trace +
                               " attr=selectedText result=success app=" + app + " text_head='" + head + "'");
        return true;
    }
    const std::string c = std::to_string(ax::code(err));
    // A host may apply the write and still answer with an error: writing the
    // value as well would insert the text twice.
    const auto after = axTextAttribute(*element, ax::kAXValueAttribute);
    // Both reads must succeed for this check. Any change of the value counts as the write having
    // landed, whatever caused the change. If either read failed, the value path is tried instead.
    if (before && after && *after != *before) {
        appLog("INFO", "ambient_replace: insert_path=ax_value_set ax_write_attr=selectedText ax_write_result=applied_despite:" +
                           c + " app=" + app + " scope=" + scope);
        return true;
    }
    appLog("INFO", "ambient_replace: insert_path=ax_value_set ax_write_attr=selectedText ax_write_result=failed:" + c +
                       " app=" + app + "; trying value");
    // Read again after the failed selected-text write, so the splice works on the field as it
    // stands now.
    const auto value = axTextAttribute(*element, ax::kAXValueAttribute);
    if (!value) {
        appLog("INFO", "ambient_replace: insert_path=ax_value_set ax_write_attr=value ax_write_result=failed:value_unreadable app=" +
                           app);
        return false;
    }
    // Lengths and the caret are in UTF-16 units. When the range is missing or its location is
    // negative, the caret sits at the end of the field.
    const std::size_t length = text::utf16Length(*value);
    std::size_t caret = length;
    if (const auto r = axSelectedTextRange(*element); r && r->location >= 0)
        caret = std::min(static_cast<std::size_t>(r->location), length);
    // Example: value "abc" (length 3) with caret 1 gives "a" + text + "bc". With caret 10 the
    // caret clamps to 3, so the text is appended.
    const std::string newValue = text::substringUTF16(*value, {0, caret}) + insertText +
                                 text::substringUTF16(*value, {caret, length - caret});
    // The whole value is replaced in one write, so the element ends with the new text wherever its
    // own caret was.
    const ax::Error valueErr = ax::setAttributeValue(*element, ax::kAXValueAttribute, ax::Value(newValue));
    if (valueErr != ax::Error::success) {
        appLog("INFO", "ambient_replace: insert_path=ax_value_set ax_write_attr=value ax_write_result=failed:" +
                           std::to_string(ax::code(valueErr)) + " app=" + app);
        return false;
    }
    appLog("INFO", "ambient_replace: insert_path=ax_value_set ax_write_attr=value ax_write_result=success app=" + app +
                       " scope=" + scope + " caret_loc=" + std::to_string(caret) + " field_len=" +
                       std::to_string(length) + " text_len=" + std::to_string(text::characterCount(insertText)));
    if (trace)
        appLog("INFO", "accept_diag: phase=ax_value_set trace=" + *trace + " attr=value result=success app=" + app +
                           " caret_loc=" + std::to_string(caret) + " text_head='" + head + "'");
    return true;
}

const std::map<std::string, KeyCodeEntry, std::less<>>& keyCodeByCharacter() {
    // A function-local static, built on the first call and shared by every later call and thread.
    static const auto table = [] {
        std::map<std::string, KeyCodeEntry, std::less<>> map;
        static const std::pair<char, std::uint16_t> letters[] = {
            {'a', 0},  {'s', 1},  {'d', 2},  {'f', 3},  {'h', 4},  {'g', 5},  {'z', 6},  {'x', 7},  {'c', 8},
            {'v', 9},  {'b', 11}, {'q', 12}, {'w', 13}, {'e', 14}, {'r', 15}, {'y', 16}, {'t', 17}, {'o', 31},
            {'u', 32}, {'i', 34}, {'p', 35}, {'l', 37}, {'j', 38}, {'k', 40}, {'n', 45}, {'m', 46}};
        for (const auto& [letter, code] : letters) {
            map[std::string(1, letter)] = {code, false};
            // ASCII arithmetic turns the lowercase letter into its capital: 'q' becomes 'Q'. The
            // capital gets the same key code, with Shift.
            map[std::string(1, static_cast<char>(letter - 'a' + 'A'))] = {code, true};
        }
        struct Row {
            char plain;
            char shifted;
            std::uint16_t code;
        };
        static const Row digits[] = {{'1', '!', 18}, {'2', '@', 19}, {'3', '#', 20}, {'4', '$', 21},
                                     {'5', '%', 23}, {'6', '^', 22}, {'7', '&', 26}, {'8', '*', 28},
                                     {'9', '(', 25}, {'0', ')', 29}};
        static const Row punctuation[] = {{'-', '_', 27}, {'=', '+', 24}, {'[', '{', 33},  {']', '}', 30},
                                          {'\\', '|', 42}, {';', ':', 41}, {'\'', '"', 39}, {',', '<', 43},
                                          {'.', '>', 47}, {'/', '?', 44}, {'`', '~', 50}};
        // Both tables are walked through a pointer to their first row. The row count is chosen by
        // comparing that pointer with the digits table.
        for (const auto* rows : {&digits[0], &punctuation[0]}) {
            const std::size_t n = rows == &digits[0] ? std::size(digits) : std::size(punctuation);
            for (std::size_t i = 0; i < n; ++i) {
                map[std::string(1, rows[i].plain)] = {rows[i].code, false};
                map[std::string(1, rows[i].shifted)] = {rows[i].code, true};
            }
        }
        // Space and tab are typed unshifted. A newline or any non-ASCII character has no entry
        // here, so typeKeystrokes sends it on the fallback key.
        map[" "] = {49, false};
        map["\t"] = {48, false};
        return map;
    }();
    return table;
}

KeystrokeCounts typeKeystrokes(const std::string& typed, const platform::events::EventSourceRef& source,
                               const std::string& app, std::int64_t delayMicros,
                               platform::events::EventTapLocation tap) {
    KeystrokeCounts counts;
    const auto chars = text::characters(typed);
    // An empty text counts as posted with both counts at zero.
    if (chars.empty()) {
        counts.posted = true;
        return counts;
    }
    const auto& table = keyCodeByCharacter();
    std::vector<KeyPair> pairs;
    pairs.reserve(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        // Every event carries the character's UTF-16 units, including events that also have a key
        // code.
        const auto units = text::toUTF16(chars[i]);
        const auto found = table.find(chars[i]);
        const bool keyed = found != table.end();
        auto pair = keyed ? makeKeyPair(source, found->second.keyCode,
                                        found->second.shift ? platform::events::kEventFlagMaskShift : 0, units)
                          : makeKeyPair(source, 0, 0, units);
        if (!pair) {
            appLog("ERROR", std::string("ambient_replace: ") + (keyed ? "keycoded_event_failed" : "keycoded_fallback_event_failed") +
                                " for " + app + " idx=" + std::to_string(i));
            // Nothing has been posted yet, because posting happens only after the loop. A default
            // result, with posted false and zero counts, discards the counts gathered so far.
            return KeystrokeCounts{};
        }
        (keyed ? counts.keycoded : counts.fallback) += 1;
        pairs.push_back(std::move(*pair));
    }
    // Posting happens only once every event exists, so a failure part-way through never leaves
    // half a text typed.
    postKeyPairs(pairs, delayMicros, tap);
    counts.posted = true;
    return counts;
}

std::int64_t longTailSelectPasteThreshold() {
    constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();
    auto& defaults = fnd::UserDefaults::standard();
    // Missing settings leave the feature on. Only an explicitly false "enabled" setting turns it
    // off.
    if (defaults.objectForKey("ambientLongTailSelectPasteEnabled") &&
        !defaults.boolForKey("ambientLongTailSelectPasteEnabled"))
        return never;
    if (defaults.objectForKey("ambientSelectPasteLongTailThreshold")) {
        const auto value = defaults.integerForKey("ambientSelectPasteLongTailThreshold");
        // A stored threshold of 0 or less means never. For example, 0 gives the largest integer
        // and 120 gives 120. With no stored value, the default is 80.
        return value <= 0 ? never : value;
    }
    return 80;
}

bool caretInsert(const std::string& insertText, const RunningApplicationRef& targetApplication) {
    const auto target = targetOrFrontmost(targetApplication);
    const std::string app = bundleLabelOf(target);
    const std::string trimmed = trimTrailingNewlines(insertText);
    // A text of nothing but line breaks, such as "\n\n", trims to empty and is refused.
    if (trimmed.empty()) {
        appLog("INFO", "caret_insert: keystroke_skip reason=empty app=" + app);
        return false;
    }
    // The text is split by chunkByUTF16Length with a limit of 2000, and the chunks are typed one
    // after another.
    auto chunks = chunkByUTF16Length(trimmed, 2000);
    auto& defaults = fnd::UserDefaults::standard();
    // A negative stored delay is clamped to 0. Without the setting, the default of 30000 µs
    // applies.
    const std::int64_t delay = defaults.objectForKey("surgicalInsertChunkDelayMicros")
                                   ? std::max<std::int64_t>(0, defaults.integerForKey("surgicalInsertChunkDelayMicros"))
                                   : kDefaultChunkDelayMicros;
    // The activation result is only logged. Typing is scheduled whether or not activation
    // succeeded.
    const bool activated = activateIgnoringOtherApps(target);
    appLog("INFO", "caret_insert: keystroke_path targeting " + app + " activate=" + boolWord(activated) +
                       " text_len=" + std::to_string(text::characterCount(trimmed)) +
                       " chunks=" + std::to_string(chunks.size()));
    // The chunks move into the closure. The true returned below means typing was scheduled, not
    // that it has happened.
    fnd::mainLoop().asyncAfter(kTypeAfterActivation, [app, chunks = std::move(chunks), delay] {
        typeUnicodeChunks(app, chunks, delay);
    });
    return true;
}

}  // namespace quor::accessibility
