#pragma once
// The application object: it owns the program's delegate, runs the main loop
// and ends the program through its terminate path.

#include <functional>
#include <memory>

namespace quor::platform::ui {

enum class ActivationPolicy { Regular, Accessory, Prohibited };

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationWillFinishLaunching() {}
    virtual void applicationDidFinishLaunching() {}
    virtual void applicationWillTerminate() {}
    virtual bool applicationSupportsSecureRestorableState() { return false; }
};

class Application {
public:
    static Application& shared();
    // A fresh application object (tests).
    static void resetForTesting();

    // The delegate is held weakly, as the desktop's application object holds it.
    void setDelegate(const std::shared_ptr<ApplicationDelegate>& delegate) { delegate_ = delegate; }
    std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_.lock(); }

    // Sends will- and did-finish-launching without entering the main loop, so a
    // host that drives the loop itself (on the manual clock) runs exactly the
    // launch that `run` runs.
    void finishLaunching();
    // Runs the main loop until terminate; nothing when the launch already ended the program.
    void runMainLoop();
    // finishLaunching, then runMainLoop.
    void run();
    // Lets the delegate know, then ends the main loop; `run` returns. Only the
    // first call reaches the delegate.
    void terminate();
    bool isRunning() const { return running_; }
    bool isTerminating() const { return terminating_; }

    // SIGINT and SIGTERM end the program through `terminate`, on the main loop.
    // Call before any other thread starts, so that every thread inherits the mask.
    static void routeTerminationSignals();

    void setActivationPolicy(ActivationPolicy policy) { activationPolicy_ = policy; }
    ActivationPolicy activationPolicy() const { return activationPolicy_; }

    // Whether the program is the frontmost application. The desktop answers
    // through the query when one is installed; otherwise the program's own
    // activations and deactivations decide.
    bool isActive() const;
    // Makes the program frontmost (a window that is not a non-activating panel becoming key does this).
    void activate();
    // Another application became frontmost: the key window resigns and
    // windows that hide on deactivation are ordered out.
    void deactivate();
    void setFrontmostQuery(std::function<bool()> query) { frontmostQuery_ = std::move(query); }
    // Called when the program asks to be frontmost, so the desktop can follow.
    std::function<void()> onActivate;

private:
    std::weak_ptr<ApplicationDelegate> delegate_;
    bool running_ = false;
    bool terminating_ = false;
    ActivationPolicy activationPolicy_ = ActivationPolicy::Regular;
    bool active_ = false;
    std::function<bool()> frontmostQuery_;
};

}  // namespace quor::platform::ui
