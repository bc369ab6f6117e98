#pragma once
// The ambient flow's test world: a plain Mail field in front, the typing
// monitor listening to the desktop's keys and wired to the flow the way the
// delegate wires it, the stack pill whose callbacks reach the flow and the
// monitor, and the on-device engine over a scripted backend with a gate that
// holds a generation until the test releases it. Time is the manual clock;
// after every step the engine's own thread is waited for, so what a
// generation posts has run before the clock moves on (unless the gate holds it).

#include "ambient/ambient_flow.hpp"
#include "pill/pill_controller_fixture.hpp"

#include <condition_variable>
#include <mutex>

namespace quor::ambient::testing {

using pill::testing::PillControllerTest;
namespace fnd = platform::foundation;

// Holds the engine's generating thread at its next token while closed.
class GenerationGate {
public:
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            closed_ = false;
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !closed_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
};

class AmbientFlowTest : public PillControllerTest {
public:  // the tables of cases act through the fixture
    AmbientFlowTest() {
        fnd::UserDefaults::standard().setBool("GwtEnabled", true);
        backend->onSample = [this](int) { gate.wait(); };
        flow = AmbientFlow::make(*monitor, controller, [this]() -> engines::LocalRewriteEngine& { return engineReady ? *engine : *idleEngine; });
        wireMonitor();
        controller->onAccept = [this] {
            calls.push_back("onAccept");
            if (flow) flow->handleAmbientAccept();
        };
        controller->onAcceptedRewrite = [this](const std::string& text) {
            calls.push_back("onAcceptedRewrite " + text);
            monitor->recordAcceptedOutput(text);
        };
        controller->liveBufferGraphemeCount = [this] {
            return static_cast<int>(fnd::text::characterCount(monitor->buffer()));
        };
        controller->liveBufferText = [this]() -> std::optional<std::string> { return monitor->buffer(); };
    }
    ~AmbientFlowTest() override {
        gate.open();
        settleWork();
        monitor->stop();
        flow.reset();
        backend->onSample = nullptr;
    }

    // A new monitor (it reads its pause threshold when made), started and
    // wired to the flow. The flow keeps the monitor it was made with, so a
    // new one needs a new flow.
    void remakeMonitor() {
        monitor->stop();
        monitor = std::make_unique<AmbientTriggerController>();
        flow = AmbientFlow::make(*monitor, controller, [this]() -> engines::LocalRewriteEngine& { return engineReady ? *engine : *idleEngine; });
        wireMonitor();
    }
    void wireMonitor() {
        auto& m = *monitor;
        m.onTrigger = [this](const engines::RewriteScope& scope, const AmbientTriggerController::TimingRef& timing) {
            pauseTimings.push_back(timing);
            flow->handleAmbientPause(scope, timing);
        };
        m.onEarlyFire = [this](const std::string& segment, const std::string& trigger,
                               const AmbientTriggerController::TimingRef& timing) {
            flow->startEarlyGeneration(segment, trigger, timing);
        };
        m.onBurstReset = [this] { flow->handleBurstEnd(); };
        m.isPanelVisible = [this] { return controller->window != nullptr; };
        m.isGwtEnabled = [] { return fnd::UserDefaults::standard().boolForKey("GwtEnabled"); };
        m.isVelocityTriggerEnabled = [] { return false; };
        m.isTerminalEditorBundle = [](const std::string&) { return false; };
    }
    // An empty Mail field in front, the engine loaded, the monitor listening.
    void startTyping(const std::string& fieldText = "") {
        addMail(fieldText);
        loadEngine();
        ASSERT_TRUE(monitor->start());
        settle();
    }

    // Types each character 0.1 s apart (no time passes after the last one).
    void typeText(const std::string& text, int gapMs = 100) {
        const auto characters = fnd::text::characters(text);
        for (std::size_t i = 0; i < characters.size(); ++i) {
            if (i > 0) pass(gapMs);
            desktop->typeCharacter(characters[i]);
            settleWork();
        }
    }
    // Lets `ms` pass a millisecond at a time, the engine's work settled after each.
    void pass(int ms) {
        for (int i = 0; i < ms; ++i) {
            env.advance(std::chrono::milliseconds(1));
            if (!held) settleWork();
        }
    }
    // Closes the gate: the next generation waits at its first token.
    void hold() {
        held = true;
        gate.close();
    }
    void release() {
        held = false;
        gate.open();
        settleWork();
    }

    static std::shared_ptr<engines::AmbientTiming> newTiming() {
        return std::make_shared<engines::AmbientTiming>("Mail");
    }
    // An early checkpoint for `segment` answered with `reply`, run to its end.
    std::string earlyFire(const std::string& segment, const std::string& reply, const std::string& trigger = "idle") {
        backend->addWords(reply);
        auto t = newTiming();
        flow->startEarlyGeneration(segment, trigger, t);
        if (!held) settleWork();
        return traceOf(*t);
    }
    // A pause over `subject` (the whole text), handed to the flow directly.
    std::string pauseOn(const engines::RewriteScope& scope) {
        auto t = newTiming();
        pauseTimings.push_back(t);
        flow->handleAmbientPause(scope, t);
        settle();
        return traceOf(*t);
    }
    // The text the pill shows, empty without a pill or while it thinks.
    std::string pillText() const {
        if (!controller->window || !controller->pillView || controller->isThinkingSession) return {};
        return controller->pillView->bodyText();
    }

    // The flow's engine: the loaded one, or one that never loaded.
    bool engineReady = true;
    std::shared_ptr<engines::LocalRewriteEngine> idleEngine =
        engines::LocalRewriteEngine::create(std::make_shared<engines::testing::ScriptedBackend>());
    GenerationGate gate;
    bool held = false;
    std::unique_ptr<AmbientTriggerController> monitor = std::make_unique<AmbientTriggerController>();
    std::shared_ptr<AmbientFlow> flow;
    std::vector<std::shared_ptr<engines::AmbientTiming>> pauseTimings;
};

}  // namespace quor::ambient::testing
