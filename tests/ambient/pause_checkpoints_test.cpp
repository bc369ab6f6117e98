// When the pause decision runs, and the early-generation checkpoints before it.

#include "ambient_fixture.hpp"

namespace quor::ambient {
namespace {

namespace kc = events::keycode;

class Pause : public AmbientTest {
protected:
    std::size_t evaluations() { return linesWith("gwt_probe:").size(); }
    // How many whole milliseconds after now the decision has run (up to
    // `limit`), counting from `before` evaluations.
    std::optional<std::int64_t> msUntilDecision(std::int64_t limit, std::size_t before) {
        for (std::int64_t ms = 0; ms <= limit; ++ms) {
            if (ms > 0) advanceMs(1);
            if (evaluations() > before) return ms;
        }
        return std::nullopt;
    }
    std::vector<std::string> checkpointLines() { return linesWith("gwt_checkpoint:"); }
};

TEST_F(Pause, TheDecisionRunsOnceTheUserHasBeenIdleForTheWholeThreshold) {
    mail();
    startMonitor();
    type("Hello there, friend");
    advanceMs(349);
    EXPECT_EQ(evaluations(), 0u);
    advanceMs(1);
    EXPECT_EQ(evaluations(), 1u);

    // Delete pushes the decision back; Return cancels it.
    type("s");
    advanceMs(300);
    press(kc::deleteKey);
    EXPECT_EQ(msUntilDecision(1000, evaluations()), 350);
    type("s");
    advanceMs(300);
    press(kc::returnKey);
    EXPECT_EQ(msUntilDecision(2000, evaluations()), std::nullopt);
}

TEST_F(Pause, TheThresholdSetting) {
    struct Case {
        const char* name;
        nlohmann::json stored;  // null: absent
        std::string line;
        std::optional<std::int64_t> decisionAfterMs;
    };
    const Case cases[] = {
        {"absent", nullptr, "ambient_trigger: pause_threshold_ms=350 source=default min=10", 350},
        {"the number 500", 500, "ambient_trigger: pause_threshold_ms=500 source=userdefaults min=10", 500},
        {"the string \"500\"", "500", "ambient_trigger: pause_threshold_ms=350 source=default min=10", 350},
        {"0: the next turn", 0, "ambient_trigger: pause_threshold_ms=0 source=userdefaults min=10", 0},
        {"a negative number: the next turn", -40, "ambient_trigger: pause_threshold_ms=-40 source=userdefaults min=10",
         0},
        {"10^15: logged as it is, and the loop is not overrun", 1'000'000'000'000'000LL,
         "ambient_trigger: pause_threshold_ms=1000000000000000 source=userdefaults min=10", std::nullopt},
    };
    int pid = 600;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored.is_null()) {
            fnd::UserDefaults::standard().removeObjectForKey("ambientPauseThresholdMs");
        } else {
            fnd::UserDefaults::standard().set("ambientPauseThresholdMs", c.stored);
        }
        mail("", pid++);
        startMonitor();
        EXPECT_EQ(lastLineWith("ambient_trigger:"), c.line);
        const auto before = evaluations();
        type("Hello there, friend");
        EXPECT_EQ(msUntilDecision(600, before), c.decisionAfterMs);
        controller->stop();
    }
    // The largest threshold still lets time pass: nothing fires within hours.
    env.advance(std::chrono::hours(2));
}

TEST_F(Pause, AVelocityDropIsASuddenlyLongerGap) {
    gwt = true;
    velocity = true;
    mail();
    startMonitor();
    struct Case {
        const char* name;
        std::vector<double> gaps;  // after the first key of the row
        std::string velocityText;  // "" for none
    };
    const Case cases[] = {
        {"three gaps, then one of 2.5 times their mean", {0.10, 0.11, 0.09, 0.25},
         " velocity=2.50 rolling_mean_gap=100 current_gap=250"},
        {"only two gaps before", {0.10, 0.10, 0.25}, ""},
        {"a gap over a second starts afresh", {0.10, 0.10, 0.10, 1.2, 0.10, 0.10, 0.25}, ""},
        {"a rhythm faster than 20 ms is no rhythm", {0.015, 0.015, 0.015, 0.015, 0.9}, ""},
        {"exactly twice the mean", {0.05, 0.05, 0.05, 0.10}, " velocity=2.00 rolling_mean_gap=50 current_gap=100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller->clearBuffer("row");
        type("The quarterly numbers look ", seconds(0.05));  // a segment over the floor
        advanceMs(1500);                                      // the rhythm starts afresh
        const auto before = linesWith("velocity=").size();
        type("a");
        for (const double gap : c.gaps) {
            env.advance(seconds(gap));
            type("b");
        }
        const auto found = linesWith("velocity=");
        if (c.velocityText.empty()) {
            EXPECT_EQ(found.size(), before);
        } else {
            ASSERT_EQ(found.size(), before + 1);
            EXPECT_TRUE(found.back().ends_with(" reason=velocity_drop" + c.velocityText)) << found.back();
            EXPECT_EQ(earlyFires.back().second, "velocity_drop");
        }
    }
}

TEST_F(Pause, OnlyTheVelocityCheckpointIsDebounced) {
    gwt = true;
    velocity = true;
    mail();
    startMonitor();
    struct Case {
        const char* next;
        std::string expected;
    };
    for (const auto& c : {Case{"x", "reason=skip_debounce trigger=velocity_drop since_last_ms=60 velocity=2.00 "
                                    "rolling_mean_gap=30 current_gap=60"},
                          Case{".", "reason=clause_boundary"}}) {
        SCOPED_TRACE(c.next);
        controller->clearBuffer("row");
        // A sentence end fires a clause-boundary checkpoint at once ...
        type("The numbers for May look fine.", seconds(0.03));
        EXPECT_EQ(earlyFires.back().second, "clause_boundary");
        const auto fires = earlyFires.size();
        // ... and 60 ms later the rhythm drops.
        env.advance(seconds(0.06));
        type(c.next);
        EXPECT_TRUE(checkpointLines().back().ends_with(c.expected)) << checkpointLines().back();
        EXPECT_EQ(earlyFires.size(), fires + (c.expected.starts_with("reason=clause") ? 1 : 0));
    }
}

TEST_F(Pause, CheckpointsWhileTyping) {
    mail();
    startMonitor();
    // Early generation off: no idle checkpoint, but the probe still goes out once.
    type("Hello there, friend");
    advanceMs(500);
    EXPECT_TRUE(checkpointLines().empty());
    EXPECT_EQ(earlyFires, (std::vector<std::pair<std::string, std::string>>{{"Hello ther", "probe_early"}}));

    // On: the idle checkpoint counts even the segments it skips ...
    gwt = true;
    controller->clearBuffer("row");
    earlyFires.clear();
    type("Short");
    advanceMs(119);
    EXPECT_TRUE(checkpointLines().empty());
    advanceMs(1);
    EXPECT_EQ(checkpointLines().back(), "gwt_checkpoint: seg_len=5 genID=1 idle_ms=120 reason=skip_floor trigger=fired");
    EXPECT_EQ(controller->gwtCheckpointCounter(), 1u);
    // ... but not while paused.
    controller->isPaused = true;
    type(" and longer than the floor is");
    advanceMs(500);
    EXPECT_EQ(controller->gwtCheckpointCounter(), 1u);
    controller->isPaused = false;
    type("!");
    advanceMs(120);
    EXPECT_EQ(checkpointLines().back(), "gwt_checkpoint: seg_len=35 genID=2 idle_ms=0 reason=clause_boundary");
    EXPECT_EQ(earlyFires.back(), (std::pair<std::string, std::string>{"Short and longer than the floor is!",
                                                                      "clause_boundary"}));
    EXPECT_EQ(checkpointLines().size(), 2u) << "a fired clause checkpoint leaves no idle one armed";
}

TEST_F(Pause, ASentenceEndSummonsAClauseCheckpoint) {
    mail();
    struct Case {
        const char* name;
        bool gwtOn;
        std::string typed;
        std::string skipLine;  // "" for none
        std::string summonTail;
        bool early;
    };
    const std::string forty = "We should meet on Thursday at the cafes.";
    const Case cases[] = {
        {"40 characters", true, forty, "",
         "checkpoint_fired=true reason=clause_boundary seg_len=40 chars_since_last_fire=40", true},
        {"40 characters, early generation off", false, forty, "clause_skip: reason=flag_off",
         "checkpoint_fired=false reason=flag_off seg_len=0 chars_since_last_fire=40", false},
        {"20 characters", true, "See you on Thursday.", "clause_skip: reason=below_floor seg=20",
         "checkpoint_fired=false reason=below_floor seg_len=20 chars_since_last_fire=20", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gwt = c.gwtOn;
        startMonitor();
        earlyFires.clear();
        const auto skips = linesWith("clause_skip:").size();
        type(c.typed, seconds(0.02));
        if (c.skipLine.empty()) {
            EXPECT_EQ(linesWith("clause_skip:").size(), skips);
        } else {
            EXPECT_EQ(lastLineWith("clause_skip:"), c.skipLine);
        }
        EXPECT_EQ(lastLineWith("clause_summon: phase=keystroke"),
                  "clause_summon: phase=keystroke seq=1 " + c.summonTail + " panel_visible=false app=com.apple.mail");
        EXPECT_EQ(std::count_if(earlyFires.begin(), earlyFires.end(),
                                [](const auto& f) { return f.second == "clause_boundary"; }),
                  c.early ? 1 : 0);
        controller.reset();
    }
}

}  // namespace
}  // namespace quor::ambient
