// A password typed while the ambient flow listens, on the whole road from the
// key tap to the engine: an application that never says its focus moved (no
// focus observer can be made for it) moves the focus into its password field,
// and the user types. Nothing of the password may reach early generation (the
// scripted engine counts its requests), the generation cache, the pill, the
// buffer or any log line.

#include "ambient/ambient_flow_fixture.hpp"

#include <gtest/gtest.h>

namespace quor::ambient::testing {
namespace {

// Long enough for every early checkpoint (10 characters for the probe, 25 for
// the idle checkpoint) and with a sentence end for the clause checkpoint.
constexpr const char* kPassword = "Tr0ub4dor and 3 horses. Correct staple";

class SecureTypingTest : public AmbientFlowTest {
public:
    // A sign-in window with a user name field (focused) and a password field
    // comes to the front, in an application whose focus changes are never
    // heard of (no focus observer can be made for it).
    void bringSignInWindow(int pid) {
        const nlohmann::json user = {{"kind", "textField"}, {"identifier", "user"}, {"focused", true},
                                     {"frame", {240, 220, 300, 24}}};
        const nlohmann::json password = {{"kind", "secureField"}, {"identifier", "password"},
                                         {"frame", {240, 260, 300, 24}}};
        signIn = addApp({{"name", "Vault"},
                         {"bundleId", "com.example.vault"},
                         {"pid", pid},
                         {"observerCreateError", -25204},
                         {"windows", {{{"title", "Sign in"}, {"frame", {220, 140, 680, 380}},
                                       {"children", {user, password}}}}}});
        desktop->activate(signIn);
        settle();
        ASSERT_FALSE(monitor->hasFocusObserver());
    }
    // Moves the focus, as the application does on its own: nobody is told.
    void focusField(const std::string& identifier) {
        desktop->focus(platform::sim::findByIdentifier(signIn, identifier));
        settle();
    }
    // The text of the engine's last prompt.
    std::string lastPromptText() const {
        std::string out;
        for (const llama_token t : backend->lastPrompt()) out += backend->tokenizer(nullptr).tokenToPiece(t);
        return out;
    }
    static bool holdsThePassword(std::string_view text) {
        for (const char* piece : {"Tr0ub", "horses", "staple"}) {
            if (text.find(piece) != std::string_view::npos) return true;
        }
        return false;
    }
    // Every logged message that holds a piece of the password.
    std::vector<std::string> linesWithThePassword() {
        std::vector<std::string> out;
        for (const auto& line : env.logs().unifiedMessages()) {
            if (holdsThePassword(line)) out.push_back(line);
        }
        return out;
    }

    platform::sim::ApplicationRef signIn;
};

TEST_F(SecureTypingTest, APasswordNeverReachesTheEngineTheCacheThePillOrTheLog) {
    struct Case {
        const char* name;
        const char* typedBefore;  // into the user name field first
        int generations;          // what the user name alone starts
    };
    const std::vector<Case> cases = {
        {"the password field focused silently before any typing", "", 0},
        // The name's probe checkpoint generates once; the password ends that burst.
        {"a user name typed first, then the focus moved silently", "ann.lee@example", 1},
    };
    loadEngine();
    ASSERT_TRUE(monitor->start());
    for (int i = 0; i < 20; ++i) backend->addWords("A proposal");
    int pid = 720;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bringSignInWindow(pid++);
        const int before = backend->generations();
        typeText(c.typedBefore);
        pass(50);
        focusField("password");
        typeText(kPassword);
        // The idle checkpoint, the pause and a good while after.
        pass(2000);

        EXPECT_EQ(backend->generations() - before, c.generations);
        EXPECT_FALSE(holdsThePassword(lastPromptText())) << lastPromptText();
        EXPECT_EQ(monitor->buffer(), "");
        EXPECT_FALSE(controller->window) << pillText();
        EXPECT_FALSE(flow->generationCache.cachedInput());
        EXPECT_EQ(linesWithThePassword(), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace quor::ambient::testing
