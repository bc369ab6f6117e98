// The pause decision of the typing monitor: when the user has stopped typing
// for the pause threshold, whether to propose a rewrite now, of which text
// and on what scope. The field's own text is preferred over the typing
// buffer, and a list of situations refuses, each with its own reason.

#include "accessibility/accessibility_manager.hpp"
#include "ambient/ambient_log.hpp"
#include "ambient/ambient_trigger_controller.hpp"
#include "ambient/clause_scope.hpp"
#include "ambient/fire_text.hpp"
#include "core/log_fields.hpp"
#include "core/logger.hpp"
#include "engines/replace_path.hpp"
#include "engines/rewrite_proposal.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"


namespace quor::ambient {

namespace fnd = platform::foundation;
namespace text = fnd::text;
using accessibility::AccessibilityManager;

namespace {

constexpr std::string_view kVSCodeBundle = "com.microsoft.VSCode";
constexpr std::string_view kOutlookBundle = "com.microsoft.Outlook";
// UserDefaults key read by vscodeChatInputAllowed below; while it is unset, the chat input counts
// as allowed.
constexpr const char* kVSCodeChatSettingKey = "vscodeClaudeCodeAmbientEnabled";
// At least this many UTF-16 units after the caret in a Chrome field mean the
// user is not typing at its end.
constexpr std::int64_t kCaretTrailingLimit = 151;

// The chat input of the Claude Code panel is proposed for unless switched off.
bool vscodeChatInputAllowed() {
    auto& defaults = fnd::UserDefaults::standard();
    // The presence check comes first so that an unset key allows the chat input; only a stored
    // value is read as the switch.
    if (!defaults.objectForKey(kVSCodeChatSettingKey)) return true;
    return defaults.boolForKey(kVSCodeChatSettingKey);
}

}  // namespace

// True only when an accepted output and its time are both recorded, no more than kPostAcceptWindow
// has passed, and the subject equals that output after both lose trailing white space and sentence
// ends. For example, accepted "See you soon." and subject "See you soon " both become "See you
// soon", so the pause would only propose again what was just accepted.
bool AmbientTriggerController::isPostAcceptNoop(const std::string& subject) const {
    if (!lastAcceptedOutput_ || !lastAcceptedAt_) return false;
    if (fnd::clock().uptime() - *lastAcceptedAt_ > kPostAcceptWindow) return false;
    const std::string accepted = normalizeForAcceptCompare(*lastAcceptedOutput_);
    // An accepted output that normalizes to nothing never matches, so an empty or punctuation-only
    // subject is never refused here.
    if (accepted.empty()) return false;
    return text::canonicallyEqual(normalizeForAcceptCompare(subject), accepted);
}

// Runs when the pause timer set by schedulePauseTrigger fires. Refusals are checked in a fixed
// order and each one ends through skip, or through the secure-field branch. A fire ends after
// onTrigger. Every path calls finishPauseEvaluation exactly once.
void AmbientTriggerController::evaluateAmbientFire() {
    // Drops the handle of the timer item that brought control here, so a later
    // schedulePauseTrigger has no spent item to cancel.
    pendingTrigger_.reset();
    const auto front = platform::workspace::Workspace::shared().frontmostApplication();
    const std::optional<std::string> bundle = platform::workspace::bundleIdentifierOf(front);
    const std::string app = bundleWord(bundle);
    const std::string phase = askPanelVisible() ? "pill_visible" : "no_pill";
    // Captured before the fire path zeroes the counter, so finishPauseEvaluation logs the count
    // the pause started with.
    const std::int64_t charsAtEntry = charsSinceLastFire_;
    const std::string counter = std::to_string(charsSinceLastFire_);

    // Logs the reason and closes the evaluation with pillRequested false and "skip_" plus the
    // reason word. Its void result lets each check end with return skip(...).
    const auto skip = [&](SkipReason reason, const std::string& details) {
        core::appLog("INFO", "Ambient: skip reason=" + std::string(skipReasonWord(reason)) + details);
        finishPauseEvaluation(false, "skip_" + std::string(skipReasonWord(reason)), phase, charsAtEntry);
    };

    // Pause, command mode and an open panel or pill refuse before anything is read from the
    // focused field.
    if (isPaused) return skip(SkipReason::quorPaused, " counter=" + counter + " app=" + app);
    if (commandModeActive) return skip(SkipReason::commandMode, " counter=" + counter + " app=" + app);
    if (askPanelVisible()) return skip(SkipReason::panelVisible, " counter=" + counter + " app=" + app);

    auto& bridge = AccessibilityManager::shared();
    const Duration now = fnd::clock().uptime();
    // Below minFireChars new characters, the pause may still fire in two cases. One is a clause
    // summon that began within kClauseSummonBridge; the other is a refire after this burst already
    // fired once. In both cases the text read must still reach kSubstanceFloorChars.
    if (charsSinceLastFire_ < minFireChars) {
        const bool bridged =
            pendingClauseSummonSeq_ && pendingClauseSummonAt_ && now - *pendingClauseSummonAt_ <= kClauseSummonBridge;
        if (!bridged && !hasFiredThisBurst_)
            return skip(SkipReason::belowMinchars,
                        " counter=" + counter + " min=" + std::to_string(minFireChars) + " app=" + app);
        const auto value = bridge.focusedNonEmptyValue();
        // The focused field's non-empty value, trimmed to its recent part, is preferred; without
        // one, the typing buffer stands in.
        const std::string bypassText = value ? trimToRecentText(*value) : buffer_;
        const std::string segment = segmentOf(bypassText);
        // The floor applies to the text: a short clause of a long text still counts.
        if (text::characterCount(bypassText) < kSubstanceFloorChars)
            return skip(SkipReason::nonSubstantialBuffer,
                        " buf=" + core::characterCountField(bypassText) + " seg=" + core::characterCountField(segment) +
                            " min=" + std::to_string(kSubstanceFloorChars) + " counter=" + counter + " app=" + app);
        core::appLog("INFO", "Ambient: bypass_minchars kind=" + std::string(bridged ? "clause" : "refire") +
                                 " counter=" + counter + " buf=" + core::characterCountField(bypassText) + " seg=" + core::characterCountField(segment) +
                                 " app=" + app);
    }

    // A terminal or editor bundle is refused unless it is kVSCodeBundle, the chat-input setting is
    // on, and the bridge reports the focus in that input. If isTerminalEditorBundle is unset, no
    // bundle is excluded here.
    if (bundle && isTerminalEditorBundle && isTerminalEditorBundle(*bundle)) {
        if (*bundle == kVSCodeBundle && vscodeChatInputAllowed() && bridge.isVSCodeClaudeCodeInput()) {
            core::appLog("INFO", "Ambient: vscode_claude_code_allow app=" + app + " counter=" + counter);
        } else {
            return skip(SkipReason::excludedApp, " app=" + app + " counter=" + counter);
        }
    }

    // For kOutlookBundle, both the app-level switch and a readable compose body are required, and
    // that body then becomes the source.
    std::optional<std::string> outlookBody;
    if (bundle == kOutlookBundle) {
        if (!AccessibilityManager::outlookAmbientEnabled()) return skip(SkipReason::outlookDisabled, " app=" + app);
        outlookBody = bridge.readOutlookComposeBody();
        if (!outlookBody) return skip(SkipReason::outlookNoTyped, " app=" + app);
    }
    // Only for bundles in chromeBundleIDs is the text before the caret read; when present, it wins
    // over the whole field value.
    const bool chrome = bundle && engines::chromeBundleIDs().contains(*bundle);
    std::optional<std::string> beforeCaret;
    if (chrome) beforeCaret = bridge.focusedTextBeforeCaret();

    // Sources in priority order: the compose body (outlookAX), the text before the caret
    // (chromeReplyAX), the focused field with its trailing count (ax), and last the typing buffer.
    FireSource source = FireSource::buffer;
    std::string fireText;
    if (outlookBody) {
        source = FireSource::outlookAX;
        fireText = trimToRecentText(*outlookBody);
    } else if (beforeCaret) {
        source = FireSource::chromeReplyAX;
        fireText = trimToRecentText(*beforeCaret);
    } else if (const auto field = bridge.focusedValueWithTrailingCount()) {
        const auto& [value, trailing] = *field;
        // A field value that fails containsNormalizedLead against the typing buffer is refused
        // rather than proposed, and its head is logged for comparison.
        if (!engines::containsNormalizedLead(value, buffer_))
            return skip(SkipReason::axFieldMistrust, " ax_len=" + core::characterCountField(value) + " buf_len=" +
                                                         std::to_string(bufferCount_) + " ax_head='" +
                                                         text::prefix(value, kInputHeadChars) + "' app=" + app);
        // Caret position matters only in a chrome bundle. With 150 units after the caret it still
        // fires; with 151 or more it refuses.
        if (chrome && trailing >= kCaretTrailingLimit)
            return skip(SkipReason::caretNotAtEnd,
                        " trailing=" + std::to_string(trailing) + " ax_len=" + core::characterCountField(value) + " app=" + app);
        source = FireSource::ax;
        fireText = trimToRecentText(value);
    } else {
        // No readable value. In a password field the buffer (typed into
        // another field before the focus moved) is never the source.
        if (secureFieldFocused()) {
            // Unlike the other refusals this one also clears the buffer, so its text is not
            // carried into a later pause.
            core::appLog("INFO", "Ambient: skip reason=secure_field app=" + app);
            clearBuffer("secure_field");
            finishPauseEvaluation(false, "skip_secure_field", phase, charsAtEntry);
            return;
        }
        // With no readable field and an empty buffer there is nothing to propose.
        if (buffer_.empty()) return skip(SkipReason::emptyPayload, " app=" + app);
        fireText = buffer_;
    }

    std::optional<engines::RewriteScope> scope;
    std::string scopeDescription;
    // Clause scoping applies only to field and buffer text; compose-body and caret text are always
    // rewritten in full.
    if (source == FireSource::ax || source == FireSource::buffer) {
        auto decision = decideClauseScope(fireText, true);
        if (decision.scope) {
            scopeDescription = "rewrite_scope=clause active_chars=" + core::characterCountField(decision.scope->active()) +
                               " prefix_chars=" + core::characterCountField(decision.scope->prefix());
            scope = std::move(decision.scope);
        }
    }
    if (!scope) {
        scope = engines::RewriteScope::full(fireText);
        scopeDescription = "rewrite_scope=full chars=" + core::characterCountField(fireText);
    }
    // The subject for the last two checks is the active clause under a clause scope, otherwise the
    // whole fire text.
    const std::string subject = scope->kind() == engines::RewriteScope::Kind::clause ? scope->active() : fireText;
    if (isPostAcceptNoop(subject)) return skip(SkipReason::postAcceptNoop, " subject_len=" + core::characterCountField(subject) + " app=" + app);
    // A subject ending in ",", ";", ":" or a dangling word such as "and" waits for more typing
    // instead of firing.
    if (endsWithIncompleteClause(subject))
        return skip(SkipReason::incompleteClause, " subject_len=" + core::characterCountField(subject) + " app=" + app);

    // Reset only after every refusal has passed, so a refused pause keeps counting toward
    // minFireChars. hasFiredThisBurst_ then lets later pauses in the burst bypass the minimum.
    charsSinceLastFire_ = 0;
    hasFiredThisBurst_ = true;
    // One timing object per fire, shared with the onTrigger receiver; the chrome flag marks text
    // anchored at the caret.
    auto timing = std::make_shared<engines::AmbientTiming>(app);
    timing->chromeCaretAnchoredReply = source == FireSource::chromeReplyAX;
    const std::string trace = traceOf(*timing);
    const std::string sourceWord(fireSourceWord(source));
    core::appLog("INFO", "Ambient: fire trigger len=" + core::characterCountField(fireText) + " source=" + sourceWord + " " +
                             scopeDescription + " app=" + app + " trace=" + trace);
    core::appLog("INFO", "Ambient: rewrite_input source=" + sourceWord + " len=" + core::characterCountField(fireText) + " head='" +
                             text::prefix(fireText, kInputHeadChars) + "' tail='" +
                             text::suffix(fireText, kInputTailChars) + "' trace=" + trace);
    // If onTrigger is unset, the evaluation is still recorded as fired and the counter stays
    // zeroed.
    if (onTrigger) onTrigger(*scope, timing);
    finishPauseEvaluation(true, "fired", phase, charsAtEntry);
}

// Common end of each pause evaluation. It logs the probe comparison first. Then, if a clause
// summon is pending and still within kClauseSummonBridge, it logs that summon's outcome and clears
// it; an expired summon is left in place. A fire also clears the early probe segment, so the next
// burst can capture a new one.
void AmbientTriggerController::finishPauseEvaluation(bool pillRequested, std::string_view suppressedReason,
                                                     std::string_view phase, std::int64_t charsAtEntry) {
    logGwtProbe(pillRequested, suppressedReason, phase);
    const Duration now = fnd::clock().uptime();
    if (pendingClauseSummonSeq_ && pendingClauseSummonAt_ && now - *pendingClauseSummonAt_ <= kClauseSummonBridge) {
        core::appLog("INFO", "clause_summon: phase=pause seq=" + std::to_string(*pendingClauseSummonSeq_) +
                                 " pill_requested=" + std::string(boolWord(pillRequested)) +
                                 " suppressed_reason=" + std::string(suppressedReason) +
                                 " bridge_ms=" + std::to_string(wholeMilliseconds(now - *pendingClauseSummonAt_)) +
                                 " chars_since_last_fire_at_entry=" + std::to_string(charsAtEntry) +
                                 " min_chars=" + std::to_string(minFireChars));
        pendingClauseSummonSeq_.reset();
        pendingClauseSummonAt_.reset();
    }
    if (pillRequested) {
        probeEarlySegment_.reset();
        probeEarlyCapturedAt_.reset();
    }
}

}  // namespace quor::ambient
