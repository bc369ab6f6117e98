// Pictures of every state of the pill, written next to the test program in
// pictures/pill/, for people to look at; the checks only make sure each
// picture shows a pill.

#include "pill_fixture.hpp"

#include "platform/foundation/clock.hpp"
#include "platform/ui/render.hpp"

#include <filesystem>
#include <functional>

namespace quor::pill {
namespace {

using State = StackPillView::PillState;

// Resolves the test program's own folder through the /proc/self/exe link; when that read fails,
// the error code is set and gtest's temporary folder is used instead, so a picture is written
// somewhere on any platform.
std::filesystem::path picturesFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto base = ec ? std::filesystem::path(::testing::TempDir()) : exe.parent_path();
    return base / "pictures" / "pill";
}

// A light document behind the pill, as a host window would be.
const ui::Color kBackdrop = ui::Color::rgb255(244, 244, 246);

class PillPicturesTest : public PillTest {
protected:
    // One picture: the name is both the PNG file stem and the trace label, and build configures a
    // freshly made view, so no state carries from one picture to the next.
    struct Picture {
        std::string name;
        std::function<void(StackPillView&)> build;
        double secondsBeforeShot = 0;  // media time that passes after building
    };

    // The steps run in a fixed order: build the content, size the view to the pill that content
    // gives, then let media time pass, then render.
    void shoot(const Picture& p) {
        SCOPED_TRACE(p.name);
        auto view = StackPillView::make();
        p.build(*view);
        // Sizing comes after build because the pill's size depends on the text and state just set;
        // sizing first would frame an empty pill.
        sizeToPill(*view);
        // The default of zero skips the clock entirely, so such a picture shows the state at the
        // instant it was built.
        if (p.secondsBeforeShot > 0) env.advance(seconds(p.secondsBeforeShot));
        const ui::Bitmap bitmap = ui::renderView(*view, {2, std::nullopt, kBackdrop});
        const auto file = picturesFolder() / (p.name + ".png");
        // Inside this void helper an ASSERT failure only returns from shoot, so the test is marked
        // failed but the loop still draws the remaining pictures.
        ASSERT_TRUE(bitmap.writePNG(file));
        // The middle of the pill is the dark tint, not the backdrop.
        const ui::Rect pill = view->pillContainer().frame();
        // Samples at the horizontal middle of the pill container's frame, three units in from its
        // minY edge.
        const ui::Color middle = bitmap.colorAt({pill.midX(), pill.minY() + 3});
        // The backdrop, 244, 244 and 246 out of 255, sums to about 2.88, so a pill that is missing
        // or transparent there fails this bound by a wide margin.
        EXPECT_LT(middle.red + middle.green + middle.blue, 1.2) << file;
    }
};

// kTyped and kProposal form an original and its rewrite, so a picture that sets the original as
// diffOriginalText has differing words to mark.
constexpr const char* kTyped = "i think we should move the meeting to thursday, if thats ok";
constexpr const char* kProposal = "I believe we should move the meeting to Thursday, if that works for you.";
// The long pair is joined two or three times over in the card pictures so the body text runs to
// five lines or past what the card shows.
constexpr const char* kLongTyped =
    "hey, so i looked at the numbers again and i think we are fine for the launch but the marketing budget "
    "is a bit tight, maybe we can talk about it tomorrow morning before the standup";
constexpr const char* kLongProposal =
    "Hi, I reviewed the numbers again and I believe we are on track for the launch, although the marketing "
    "budget is a little tight. Could we discuss it tomorrow morning before the stand-up?";

// Each picture is shot in turn on its own view; only the glow setting is global, and both glow
// pictures come last and set it themselves.
TEST_F(PillPicturesTest, EveryVisibleStateIsDrawn) {
    const std::vector<Picture> pictures = {
        {"capsule-streaming",
         [](StackPillView& v) {
             // Advanced 0.55 s after building, so the picture catches the streaming state part way
             // into its motion rather than at its first frame.
             v.setPillState(State::streaming);
             v.setBodyText("Sounds good, see you at three");
         },
         0.55},
        {"capsule-complete",
         [](StackPillView& v) {
             // The original is set before the state changes, so it is already present when the
             // view reaches the complete state.
             v.diffOriginalText = "sounds good see you at 3";
             v.setPillState(State::streaming);
             v.setBodyText("Sounds great, see you at three.");
             v.setPillState(State::complete);
         }},
        {"thinking-placeholder",
         [](StackPillView& v) {
             // The base text is set before showPlaceholder is called.
             v.placeholderBase = "Quor is thinking";
             v.setPillState(State::streaming);
             v.showPlaceholder();
         }},
        {"capsule-leading-line-break",
         [](StackPillView& v) {
             v.setPillState(State::streaming);
             // A single leading line break; the name records that the pill stays a capsule with
             // it.
             v.setBodyText("\nSounds good, see you then.");
             v.setPillState(State::complete);
         }},
        {"card-surrounding-line-breaks",
         [](StackPillView& v) {
             v.setPillState(State::streaming);
             // Line breaks before, inside and after the text; the name records that this one
             // becomes a card.
             v.setBodyText("\n\nSounds good.\nSee you then.\n");
             v.setPillState(State::complete);
         }},
        {"card-complete-highlighted",
         [](StackPillView& v) {
             v.diffOriginalText = kTyped;
             v.setPillState(State::streaming);
             v.setBodyText(std::string(kProposal) + " Let me know and I'll update the invite.");
             v.setPillState(State::complete);
         }},
        {"card-five-lines",
         [](StackPillView& v) {
             // The doubled long original pairs with the doubled long proposal below, giving the
             // five-line card many changed words.
             v.diffOriginalText = std::string(kLongTyped) + " " + kLongTyped;
             v.setPillState(State::streaming);
             v.setBodyText(std::string(kLongProposal) + " " + kLongProposal);
             v.setPillState(State::complete);
         }},
        {"card-truncated",
         [](StackPillView& v) {
             v.setPillState(State::streaming);
             // Three copies of the long proposal, more text than the card shows, so it is drawn
             // cut short.
             v.setBodyText(std::string(kLongProposal) + " " + kLongProposal + " " + kLongProposal);
             v.setPillState(State::complete);
         }},
        {"reply-card-drafting",
         [](StackPillView& v) {
             // The reply flag and keycap are set before streaming starts, so the view enters
             // streaming already as a reply pill.
             v.isReplyPill = true;
             v.updateKeycapForState(false);
             v.setPillState(State::streaming);
             v.setBodyText(kLongProposal);
         },
         0.9},
        {"reply-card-ready",
         [](StackPillView& v) {
             v.isReplyPill = true;
             v.updateKeycapForState(false);
             v.setPillState(State::streaming);
             v.setBodyText(kLongProposal);
             v.setPillState(State::complete);
         },
         0.4},
        {"accept-flourish-half-way",
         [](StackPillView& v) {
             // The state jumps straight to accepted without streaming; 0.21 s later the picture is
             // taken part way through the flourish.
             v.setBodyText("Sounds great, see you at three.");
             v.setPillState(State::accepted);
         },
         0.21},
        {"glow-running",
         [](StackPillView& v) {
             // Glow is switched on before streaming begins; this picture is taken 0.6 s in, while
             // glow-settled waits 1.6 s after completion.
             setGlowSetting(true);
             v.setPillState(State::streaming);
             v.setBodyText("Sounds great, see you");
         },
         0.6},
        {"glow-settled",
         [](StackPillView& v) {
             setGlowSetting(true);
             v.setPillState(State::streaming);
             v.setBodyText("Sounds great, see you at three.");
             v.setPillState(State::complete);
         },
         1.6},
    };
    // Pictures are shot one after another, each on the same test clock, so time advanced for one
    // picture adds to the next picture's start.
    for (const auto& p : pictures) shoot(p);
}

}  // namespace
}  // namespace quor::pill
