#include "accessibility/accessibility_manager.hpp"

#include "platform/foundation/shared_instance.hpp"

#include "core/log_fields.hpp"
#include "platform/foundation/clock.hpp"

namespace quor::accessibility {
namespace ax = platform::ax;
namespace fnd = platform::foundation;
using core::boolWord;

// ---------------------------------------------------------------- readers

namespace {

std::optional<ax::Value> readValue(const UIElement& element, std::string_view attribute) {
    std::optional<ax::Value> value;
    if (ax::copyAttributeValue(element, attribute, value) != ax::Error::success) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> axStringAttribute(const UIElement& element, std::string_view attribute) {
    const auto value = readValue(element, attribute);
    if (!value) return std::nullopt;
    if (const auto* s = value->asString()) return *s;
    if (value->isNumber()) return value->numberStringValue();
    return std::nullopt;
}

std::optional<std::string> axTextAttribute(const UIElement& element, std::string_view attribute) {
    const auto value = readValue(element, attribute);
    if (!value) return std::nullopt;
    if (const auto* s = value->asString()) return *s;
    return std::nullopt;
}

std::optional<UIElement> axElementAttribute(const UIElement& element, std::string_view attribute) {
    const auto value = readValue(element, attribute);
    if (!value) return std::nullopt;
    return value->asElement();
}

std::optional<bool> axBoolAttribute(const UIElement& element, std::string_view attribute) {
    const auto value = readValue(element, attribute);
    if (!value) return std::nullopt;
    return value->asBool();
}

std::vector<UIElement> axChildren(const UIElement& element) {
    const auto value = readValue(element, ax::kAXChildrenAttribute);
    if (!value) return {};
    return value->asElements().value_or(std::vector<UIElement>{});
}

bool isSecureTextField(const UIElement& element) {
    return axTextAttribute(element, ax::kAXSubroleAttribute) == ax::kAXSecureTextFieldSubrole;
}

bool isTextInput(const UIElement& element) {
    const std::string role = axStringAttribute(element, ax::kAXRoleAttribute).value_or("");
    if (role == "AXTextArea" || role == "AXTextField") return true;
    return axBoolAttribute(element, ax::kAXEditableAttribute).value_or(false);
}

std::optional<ax::TextRange> axSelectedTextRange(const UIElement& element) {
    const auto value = readValue(element, ax::kAXSelectedTextRangeAttribute);
    if (!value) return std::nullopt;
    return value->asRange();
}

bool hasSelectedTextRange(const UIElement& element) { return axSelectedTextRange(element).has_value(); }

std::optional<std::string> ownBundleIdentifier() {
    const auto self = platform::workspace::Workspace::shared().currentApplication();
    return platform::workspace::bundleIdentifierOf(self);
}

// ---------------------------------------------------------------- manager

namespace {
platform::foundation::SharedInstance<AccessibilityManager>& sharedBridge() {
    static auto* slot = new platform::foundation::SharedInstance<AccessibilityManager>(
        [] { return std::make_shared<AccessibilityManager>(); });
    return *slot;
}
}  // namespace

AccessibilityManager& AccessibilityManager::shared() { return sharedBridge().get(); }

void AccessibilityManager::resetSharedForTesting() { sharedBridge().reset(); }

AccessibilityManager::AccessibilityManager() : self_(std::make_shared<AccessibilityManager*>(this)) {}

AccessibilityManager::~AccessibilityManager() {
    stopTrustMonitoring();
    stopManualAccessibilityActivator();
}

std::optional<UIElement> AccessibilityManager::focusedElement() const {
    if (auto e = axElementAttribute(ax::createSystemWide(), ax::kAXFocusedUIElementAttribute)) return e;
    const auto front = platform::workspace::Workspace::shared().frontmostApplication();
    if (!front) return std::nullopt;
    return axElementAttribute(ax::createApplication(front->processIdentifier()), ax::kAXFocusedUIElementAttribute);
}

std::optional<std::string> AccessibilityManager::focusedValue() const {
    const auto element = focusedElement();
    if (!element) return std::nullopt;
    if (isSecureTextField(*element)) return std::nullopt;
    return axTextAttribute(*element, ax::kAXValueAttribute);
}

std::optional<std::string> AccessibilityManager::focusedValueRetrying(int attempts, int delayMs) const {
    const int total = std::max(attempts, 1);
    for (int i = 0; i < total; ++i) {
        if (i > 0) fnd::mainLoop().blockingSleep(fnd::milliseconds(delayMs));
        if (auto value = focusedValue()) return value;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- trust

namespace {
bool trustCheck() { return ax::isProcessTrustedWithOptions(ax::TrustedCheckOptions{.prompt = false}); }
}  // namespace

void AccessibilityManager::startTrustMonitoring(std::function<void(bool)> handler, double interval) {
    stopTrustMonitoring();
    trustChangeHandler = std::move(handler);
    lastKnownTrusted = trustCheck();
    if (trustChangeHandler) trustChangeHandler(lastKnownTrusted);
    std::weak_ptr<AccessibilityManager*> weak = self_;
    pollTimer = fnd::mainLoop().scheduleTimer(
        fnd::seconds(interval), true,
        [weak](fnd::Timer&) {
            if (auto self = weak.lock()) (*self)->pollAccessibilityTrust();
        },
        fnd::kCommonModes);
}

void AccessibilityManager::stopTrustMonitoring() {
    if (pollTimer) pollTimer->invalidate();
    pollTimer.reset();
    trustChangeHandler = nullptr;
}

void AccessibilityManager::pollAccessibilityTrust() {
    const bool trusted = trustCheck();
    if (trusted == lastKnownTrusted) return;
    lastKnownTrusted = trusted;
    log.write(fnd::LogType::Info, std::string("Accessibility trust changed to ") + boolWord(trusted));
    if (trustChangeHandler) trustChangeHandler(trusted);
}

}  // namespace quor::accessibility
