/*
 * Routes each accessibility call through one process-wide backend, first checking the element's
 * validity and then a process-wide trusted flag, and answers with an empty desktop whenever no
 * backend is installed. The backend and the observer list each have their own mutex, and the trust
 * flag and prompt count are atomics. Observers are listed weakly. postNotification collects the
 * matching registrations under the list's lock, then signals each observer's run-loop source with
 * a closure that checks again, before calling back, that the registration still exists.
 * resetForTesting clears the list, restores the empty desktop and resets trust.
 */
#include "platform/ax/accessibility.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace quor::platform::ax {
namespace {

// The empty desktop: nothing has the focus and no process answers.
class EmptyDesktop final : public Backend {
public:
    // The system-wide element exists but has no value to give (noValue); every other element is
    // invalid, because no process answers.
    Error copyAttributeValue(const UIElement& e, std::string_view, std::optional<Value>& value) override {
        value.reset();
        return e.kind() == UIElement::Kind::systemWide ? Error::noValue : Error::invalidUIElement;
    }
    Error copyAttributeNames(const UIElement&, std::vector<std::string>& names) override {
        names.clear();
        return Error::invalidUIElement;
    }
    Error setAttributeValue(const UIElement&, std::string_view, const Value&) override {
        return Error::invalidUIElement;
    }
    Error isAttributeSettable(const UIElement&, std::string_view, bool& settable) override {
        settable = false;
        return Error::invalidUIElement;
    }
    Error copyParameterizedAttributeValue(const UIElement&, std::string_view, const Value&,
                                          std::optional<Value>& value) override {
        value.reset();
        return Error::invalidUIElement;
    }
    Error performAction(const UIElement&, std::string_view) override { return Error::invalidUIElement; }
    // Creating an observer succeeds here, but every later notification registration on it fails
    // with invalidUIElement.
    Error canCreateObserver(ProcessID) override { return Error::success; }
    Error canAddNotification(ProcessID, const UIElement&, std::string_view) override {
        return Error::invalidUIElement;
    }
};

std::mutex gBackendMutex;
std::shared_ptr<Backend> gBackend;
// Trust starts granted, so calls reach the backend until setProcessTrusted(false).
std::atomic<bool> gTrusted{true};
std::atomic<int> gPrompts{0};

std::mutex gObserversMutex;
std::vector<std::weak_ptr<Observer>> gObservers;

// Installs the empty desktop on first use. The returned copy keeps the backend alive for the
// caller even if installBackend replaces it during the call.
std::shared_ptr<Backend> backend() {
    std::lock_guard lock(gBackendMutex);
    if (!gBackend) gBackend = std::make_shared<EmptyDesktop>();
    return gBackend;
}

}  // namespace

void installBackend(std::shared_ptr<Backend> b) {
    std::lock_guard lock(gBackendMutex);
    // A null argument restores the empty desktop, so backend() never hands out null.
    gBackend = b ? std::move(b) : std::make_shared<EmptyDesktop>();
}

std::shared_ptr<Backend> installedBackend() { return backend(); }

// Example: with prompt set and trust revoked, the count goes from 0 to 1 and the call returns
// false; a trusted process is never counted.
bool isProcessTrustedWithOptions(const TrustedCheckOptions& options) {
    // The desktop shows its prompt only to an untrusted process that asks.
    if (options.prompt && !gTrusted.load()) gPrompts.fetch_add(1);
    return gTrusted.load();
}
bool isProcessTrusted() { return gTrusted.load(); }
void setProcessTrusted(bool trusted) { gTrusted.store(trusted); }
int trustPromptCount() { return gPrompts.load(); }
void resetTrustForTesting() {
    gTrusted.store(true);
    gPrompts.store(0);
}

// Validity is checked before trust, so an invalid element yields illegalArgument even when
// untrusted; value is reset first, so every failure leaves it empty.
Error copyAttributeValue(const UIElement& element, std::string_view attribute, std::optional<Value>& value) {
    value.reset();
    if (!element.isValid()) return Error::illegalArgument;
    if (!isProcessTrusted()) return Error::apiDisabled;
    return backend()->copyAttributeValue(element, attribute, value);
}

Error copyAttributeNames(const UIElement& element, std::vector<std::string>& names) {
    names.clear();
    if (!element.isValid()) return Error::illegalArgument;
    if (!isProcessTrusted()) return Error::apiDisabled;
    return backend()->copyAttributeNames(element, names);
}

Error setAttributeValue(const UIElement& element, std::string_view attribute, const Value& value) {
    if (!element.isValid()) return Error::illegalArgument;
    if (!isProcessTrusted()) return Error::apiDisabled;
    return backend()->setAttributeValue(element, attribute, value);
}

Error isAttributeSettable(const UIElement& element, std::string_view attribute, bool& settable) {
    settable = false;
    if (!element.isValid()) return Error::illegalArgument;
    if (!isProcessTrusted()) return Error::apiDisabled;
    return backend()->isAttributeSettable(element, attribute, settable);
}

Error copyParameterizedAttributeValue(const UIElement& element, std::string_view attribute, const Value& parameter,
                                      std::optional<Value>& value) {
    value.reset();
    if (!element.isValid()) return Error::illegalArgument;
    if (!isProcessTrusted()) return Error::apiDisabled;
    return backend()->copyParameterizedAttributeValue(element, attribute, parameter, value);
}

Error performAction(const UIElement& element, std::string_view action) {
    if (!element.isValid()) return Error::illegalArgument;
    if (!isProcessTrusted()) return Error::apiDisabled;
    return backend()->performAction(element, action);
}

// Needs neither trust nor a backend; only element kinds other than none and systemWide carry a
// pid.
Error getPid(const UIElement& element, ProcessID& pid) {
    pid = 0;
    switch (element.kind()) {
        case UIElement::Kind::none: return Error::illegalArgument;
        case UIElement::Kind::systemWide: return Error::illegalArgument;
        default: pid = element.pid(); return Error::success;
    }
}

Observer::~Observer() {
    // This observer's own entry has expired by now; locking any entry here
    // could end another observer's life while the list's lock is held.
    std::lock_guard lock(gObserversMutex);
    // Only expired entries are removed; live observers keep their entries.
    std::erase_if(gObservers, [](const std::weak_ptr<Observer>& w) { return w.expired(); });
}

Error observerCreate(ProcessID pid, ObserverCallback callback, ObserverRef& observer) {
    observer.reset();
    if (!callback) return Error::illegalArgument;
    // Pids below 1 are rejected, and the backend may still veto with its own error.
    if (pid < 1) return Error::illegalArgument;
    if (const Error e = backend()->canCreateObserver(pid); e != Error::success) return e;
    observer = ObserverRef(new Observer(pid, std::move(callback)));
    std::lock_guard lock(gObserversMutex);
    // The list holds the observer weakly, so only the caller's reference keeps it alive.
    gObservers.push_back(observer);
    return Error::success;
}

Error observerAddNotification(const ObserverRef& observer, const UIElement& element, std::string_view notification,
                              void* refcon) {
    if (!observer) return Error::invalidUIElementObserver;
    // The system-wide element cannot be observed, and the element must belong to the observer's
    // process.
    if (!element.isValid() || element.kind() == UIElement::Kind::systemWide) return Error::illegalArgument;
    if (!isProcessTrusted()) return Error::apiDisabled;
    if (element.pid() != observer->pid()) return Error::illegalArgument;
    if (const Error e = backend()->canAddNotification(observer->pid(), element, notification); e != Error::success)
        return e;
    std::lock_guard lock(gObserversMutex);
    // The same notification on the same element is refused; the same notification on a different
    // element is accepted.
    for (const auto& r : observer->registrations_) {
        if (r.element == element && r.notification == notification) return Error::notificationAlreadyRegistered;
    }
    observer->registrations_.push_back({element, std::string(notification), refcon});
    return Error::success;
}

Error observerRemoveNotification(const ObserverRef& observer, const UIElement& element,
                                 std::string_view notification) {
    // Removal does not check trust or element validity, so it works even after trust is revoked.
    if (!observer) return Error::invalidUIElementObserver;
    std::lock_guard lock(gObserversMutex);
    auto& regs = observer->registrations_;
    const auto it = std::find_if(regs.begin(), regs.end(), [&](const Observer::Registration& r) {
        return r.element == element && r.notification == notification;
    });
    if (it == regs.end()) return Error::notificationNotRegistered;
    regs.erase(it);
    return Error::success;
}

void postNotification(ProcessID pid, const UIElement& element, std::string_view notification) {
    struct Delivery {
        std::shared_ptr<Observer> observer;
        void* refcon;
    };
    std::vector<Delivery> deliveries;
    // Observers locked below die, if their last owner let go meanwhile, only
    // after the list's lock is released: their destructor takes that lock.
    std::vector<std::shared_ptr<Observer>> locked;
    {
        std::lock_guard lock(gObserversMutex);
        for (const auto& w : gObservers) {
            auto o = w.lock();
            if (!o) continue;
            // Every live observer is kept here, not only those for pid, because any of these locks
            // may have become the last owner.
            locked.push_back(o);
            if (o->pid() != pid) continue;
            for (const auto& r : o->registrations_) {
                if (r.notification != notification) continue;
                // A registration on the application element of pid receives this notification for
                // any element of that process. The break limits each observer to one delivery per
                // post, even when several registrations match.
                if (r.element == element || r.element == UIElement::application(pid)) {
                    deliveries.push_back({o, r.refcon});
                    break;
                }
            }
        }
    }
    for (auto& d : deliveries) {
        std::weak_ptr<Observer> weak = d.observer;
        // Signals are sent outside the lock. The closure holds the observer weakly, so a pending
        // delivery does not keep it alive.
        d.observer->runLoopSource()->signal(
            [weak, element, name = std::string(notification), refcon = d.refcon] {
                auto o = weak.lock();
                if (!o) return;
                // A registration removed after the post no longer delivers.
                bool stillRegistered = false;
                {
                    std::lock_guard lock(gObserversMutex);
                    for (const auto& r : o->registrations_) {
                        // The recheck matches on name and refcon only, so another registration
                        // with the same pair keeps the delivery alive.
                        if (r.notification == name && r.refcon == refcon) stillRegistered = true;
                    }
                }
                // The callback runs without the list's lock held, so it may register or remove
                // notifications itself.
                if (stillRegistered) o->callback_(*o, element, name, refcon);
            });
    }
}

void resetForTesting() {
    {
        std::lock_guard lock(gObserversMutex);
        // Only the weak entries go; observers still owned elsewhere keep living but no longer
        // receive posts.
        gObservers.clear();
    }
    installBackend(nullptr);
    resetTrustForTesting();
}

}  // namespace quor::platform::ax
