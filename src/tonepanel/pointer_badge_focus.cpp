// The pointer badge's focus evaluation: whether the keyboard focus of the
// frontmost application is somewhere text can be written. Password fields
// are refused first; the three text roles are accepted unless they say they
// are not editable; any other role is accepted only when its selected text or
// value can be set. Each decision sets the text-field flag, writes its trace
// and applies the gate. Every accessibility failure is absorbed here.

#include "tonepanel/pointer_badge_controller.hpp"
#include "tonepanel/pointer_badge_log.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace quor::tonepanel {
namespace ax = platform::ax;
namespace ws = platform::workspace;

namespace {

// The roles that are text fields by nature: only their AXEditable is asked.
constexpr std::array<std::string_view, 3> kTextRoles = {"AXTextField", "AXTextArea", "AXComboBox"};

// These names fill the api field of ax_error lines: the copy name for every attribute read that
// goes through the traced path or evaluateFocus, the settable name for the two settability
// questions.
constexpr const char* kCopyAttributeAPI = "AXUIElementCopyAttributeValue";
constexpr const char* kIsSettableAPI = "AXUIElementIsAttributeSettable";

// Applications that simply do not offer an attribute answer with these; they are not errors.
bool isOrdinaryAbsence(ax::Error error) {
    // Shared by evaluateFocus and logAXError, so a no-value or unsupported-attribute answer never
    // produces an ax_error line on either path.
    return error == ax::Error::noValue || error == ax::Error::attributeUnsupported;
}

// The numeric code, written as the ax_status and error_code fields.
std::string codeText(ax::Error error) { return std::to_string(ax::code(error)); }
const char* word(bool value) { return value ? "true" : "false"; }

// A string attribute read without any trace (the role cache and the notification's line).
std::optional<std::string> quietString(const ax::UIElement& element, std::string_view attribute) {
    // A failed call, an empty value and a non-string value all give none, and nothing is logged
    // for any of them.
    std::optional<ax::Value> value;
    if (ax::copyAttributeValue(element, attribute, value) != ax::Error::success || !value) return std::nullopt;
    if (const auto* text = value->asString()) return *text;
    return std::nullopt;
}

}  // namespace

// Uses the quiet reads, so refreshing the cache writes nothing even when evaluateFocusedElement's
// traced reads of the same attributes log errors just after.
void CursorGlyphController::cacheFocusedRole(const ax::UIElement& element) {
    cachedFocusedRole_ = quietString(element, ax::kAXRoleAttribute).value_or("?");
    cachedFocusedSubrole_ = quietString(element, ax::kAXSubroleAttribute).value_or("-");
}

void CursorGlyphController::evaluateFocus(const ws::RunningApplicationRef& app, FocusTrigger trigger) {
    // A null application ends the evaluation before any line is written, and no state changes.
    if (!app) return;
    const std::string label = applicationLabel(app);
    const std::string triggerWord = focusTriggerWord(trigger);
    glyphLogEvent("eval_started", {{"trigger", triggerWord}, {"bundle", label}});
    glyphLogEvent("eval_frontmost", {{"bundle", label}});

    std::optional<ax::Value> value;
    // The focused element is asked of the application's accessibility object made from its process
    // id; value stays empty when nothing comes back.
    const ax::Error status = ax::copyAttributeValue(ax::createApplication(app->processIdentifier()),
                                                    ax::kAXFocusedUIElementAttribute, value);
    std::optional<ax::UIElement> element;
    // An element exists only for a successful call whose value converts to an element; success
    // with an empty or non-element value falls through as no element.
    if (status == ax::Error::success && value) element = value->asElement();
    const std::string statusText = codeText(status);
    glyphLogEvent("eval_focused_element", {{"bundle", label},
                                           {"trigger", triggerWord},
                                           {"element_present", word(element.has_value())},
                                           {"ax_status", statusText}});
    // The element path returns here and never reaches the error line or the trigger check below.
    if (element) {
        cacheFocusedRole(*element);
        evaluateFocusedElement(*element, triggerWord);
        return;
    }
    // Only unexpected failures are traced: success without an element, no value and an unsupported
    // attribute all skip this line.
    if (status != ax::Error::success && !isOrdinaryAbsence(status)) {
        glyphLogEvent("ax_error", {{"api", kCopyAttributeAPI},
                                   {"attribute", std::string(ax::kAXFocusedUIElementAttribute)},
                                   {"error_code", statusText},
                                   {"context", label}});
    }
    // Mouse and key-down evaluations leave isTextFieldFocused_ and the gate untouched, so a
    // transient missing focus neither hides nor shows the badge.
    if (trigger != FocusTrigger::authoritative) {
        // A click or keystroke that leaves no focused element keeps the badge as it is.
        glyphLogEvent("eval_exit", {{"reason", "nil_focused_element_keeping_state"},
                                    {"trigger", triggerWord},
                                    {"bundle", label},
                                    {"ax_status", statusText}});
        // Needs a window that has been made and is visible; the event name tells which trigger
        // found no element while shown.
        if (window_ && window_->isVisible()) {
            glyphLogEvent(
                trigger == FocusTrigger::mouse ? "mouse_eval_nil_while_shown" : "keydown_eval_nil_while_shown",
                {{"bundle", label}});
        }
        return;
    }
    glyphLogEvent("eval_exit", {{"reason", "nil_focused_element_authoritative"},
                                {"trigger", triggerWord},
                                {"bundle", label},
                                {"ax_status", statusText}});
    // Only an authoritative evaluation clears the flag and re-applies the gate for a missing
    // element.
    isTextFieldFocused_ = false;
    applyGate("no focused element", label);
}

void CursorGlyphController::evaluateFocusedElement(const ax::UIElement& element, const std::string& trigger) {
    // The label comes from the observed application, not from the application evaluateFocus was
    // given.
    const std::string label = observedLabel();
    const auto readRole = readStringAttribute(element, ax::kAXRoleAttribute);
    const std::string role = readRole.value_or("?");
    const std::string subrole = readStringAttribute(element, ax::kAXSubroleAttribute).value_or("-");
    // The role_read_failed exit line is written but evaluation continues with role "?", which
    // matches no text role and so reaches the settability check unless the subrole is secure.
    if (!readRole)
        glyphLogEvent("eval_exit", {{"reason", "role_read_failed"}, {"trigger", trigger}, {"bundle", label}});
    glyphLogEvent("eval_got_role", {{"trigger", trigger}, {"bundle", label}, {"role", role}, {"subrole", subrole}});

    // A password field is refused whatever its role.
    if (subrole == ax::kAXSecureTextFieldSubrole) {
        // Checked before the role, so even an AXTextField with the secure subrole is refused; an
        // unreadable subrole is "-" and never matches.
        glyphLogEvent("eval_exit", {{"reason", "password_field"}, {"trigger", trigger}, {"bundle", label}});
        glyphLogEvent("eval_decision",
                      {{"result", "hide"}, {"reason", "password_field"}, {"trigger", trigger}, {"bundle", label}});
        isTextFieldFocused_ = false;
        glyphLogNote(label, role, false, "secure text field");
        glyphLogEvent("exclusion", {{"bundle", label}, {"reason", "password_field"}});
        applyGate("secure text field", label);
        return;
    }

    // Only writes the eval_decision line; decide makes the state change.
    const auto decision = [&](bool show, const char* reason) {
        glyphLogEvent("eval_decision", {{"result", show ? "show" : "hide"},
                                        {"reason", reason},
                                        {"trigger", trigger},
                                        {"bundle", label},
                                        {"role", role}});
    };
    // Exact string match against the three roles.
    if (std::find(kTextRoles.begin(), kTextRoles.end(), role) != kTextRoles.end()) {
        glyphLogEvent("eval_role_match", {{"trigger", trigger}, {"bundle", label}, {"role", role}});
        // Unreadable counts as editable.
        if (readBoolAttribute(element, ax::kAXEditableAttribute) == false) {
            decision(false, "explicitly_non_editable");
            decide(false, label, role, "explicitly non-editable");
        } else {
            decision(true, "role_allowlist_match");
            decide(true, label, role, "role allowlist match");
        }
        return;
    }
    glyphLogEvent("eval_proceeding_to_settability", {{"trigger", trigger}, {"bundle", label}, {"role", role}});
    // Every other role, including "?" from a failed read, is judged only by settability.
    if (isTextSurfaceSettable(element, label, role)) {
        decision(true, "writable_surface");
        decide(true, label, role, "writable surface");
    } else {
        decision(false, "non_text_role_not_writable");
        decide(false, label, role, "non-text role, not writable");
    }
}

void CursorGlyphController::decide(bool textFieldFocused, const std::string& label, const std::string& role,
                                   const std::string& note) {
    // The flag is stored before the note and the gate run, so both see the new decision.
    isTextFieldFocused_ = textFieldFocused;
    // A show decision reports whether the badge really shows: another condition may keep the gate closed.
    glyphLogNote(label, role, textFieldFocused && isGateOpen(), note);
    applyGate(note, label);
}

std::optional<std::string> CursorGlyphController::readStringAttribute(const ax::UIElement& element,
                                                                      std::string_view attribute) {
    std::optional<ax::Value> value;
    const ax::Error error = ax::copyAttributeValue(element, attribute, value);
    // Unexpected errors are traced via logAXError; a successful call with no value or a non-string
    // value returns none without a line.
    if (error != ax::Error::success) {
        logAXError(kCopyAttributeAPI, error, attribute);
        return std::nullopt;
    }
    if (!value) return std::nullopt;
    if (const auto* text = value->asString()) return *text;
    return std::nullopt;
}

std::optional<bool> CursorGlyphController::readBoolAttribute(const ax::UIElement& element, std::string_view attribute) {
    std::optional<ax::Value> value;
    const ax::Error error = ax::copyAttributeValue(element, attribute, value);
    if (error != ax::Error::success) {
        logAXError(kCopyAttributeAPI, error, attribute);
        return std::nullopt;
    }
    // The value must be a number: 1 gives true, 0 gives false, a string gives none, and a number
    // asDouble cannot read counts as 0, giving false.
    if (!value || !value->isNumber()) return std::nullopt;
    return value->asDouble().value_or(0) != 0;
}

bool CursorGlyphController::isTextSurfaceSettable(const ax::UIElement& element, const std::string& label,
                                                  const std::string& role) {
    // Any error, after being traced, counts as not settable.
    const auto settable = [&](std::string_view attribute) {
        bool answer = false;
        const ax::Error error = ax::isAttributeSettable(element, attribute, answer);
        if (error != ax::Error::success) {
            logAXError(kIsSettableAPI, error, attribute);
            return false;
        }
        return answer;
    };
    // Both questions are always asked, so the settability_check line carries both answers; for
    // example selected text false and value true gives a result of true and show.
    const bool selectedText = settable(ax::kAXSelectedTextAttribute);
    const bool value = settable(ax::kAXValueAttribute);
    const bool result = selectedText || value;
    glyphLogEvent("settability_check", {{"bundle", label},
                                        {"role", role},
                                        {"selected_text_settable", word(selectedText)},
                                        {"value_settable", word(value)},
                                        {"result", result ? "show" : "hide"}});
    return result;
}

void CursorGlyphController::logAXError(const std::string& api, ax::Error error,
                                       std::optional<std::string_view> attribute) {
    // No-value and unsupported-attribute answers are dropped silently; any other code writes one
    // ax_error line.
    if (isOrdinaryAbsence(error)) return;
    GlyphLogFields fields = {{"api", api}, {"error_code", codeText(error)}, {"context", observedLabel()}};
    // The attribute field is added only when the caller names one.
    if (attribute) fields.emplace_back("attribute", std::string(*attribute));
    glyphLogEvent("ax_error", fields);
}

}  // namespace quor::tonepanel
