// Pictures of the pill on the simulated screen, written next to the test
// program in pictures/pill/: a proposal beside the caret of a Mail compose
// field, a thinking pill, and a card placed above a field. The checks make
// sure the pill is drawn where the controller put it.

#include "pill_controller_fixture.hpp"

#include "platform/sim/screen_picture.hpp"

#include <filesystem>

namespace quor::pill::testing {
namespace {

std::filesystem::path picturesFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto base = ec ? std::filesystem::path(::testing::TempDir()) : exe.parent_path();
    auto folder = base / "pictures" / "pill";
    std::filesystem::create_directories(folder, ec);
    return folder;
}

class PillScreenPictures : public PillControllerTest {
public:
    void shoot(const std::string& name) {
        advance(0.3);  // the fade-in is over
        const ui::Bitmap bitmap = sim::renderScreen(*desktop, {2, nullptr});
        const auto file = picturesFolder() / (name + ".png");
        ASSERT_TRUE(bitmap.writePNG(file));
        // The middle of the pill is its dark tint, not the white page under it.
        const fnd::Rect panel = controller->window->frame();
        const auto& pill = controller->pillView->pillContainer().frame();
        const ui::Color middle = bitmap.colorAt({panel.minX() + pill.midX(), panel.minY() + pill.minY() + 4});
        EXPECT_LT(middle.red + middle.green + middle.blue, 1.5) << file;
    }
};

TEST_F(PillScreenPictures, AProposalBesideTheCaret) {
    addMail();
    const auto anchor = accessibility::AccessibilityManager::shared().resolvePillAnchor(std::nullopt, 46);
    ASSERT_EQ(anchor.kind, PillAnchor::Kind::caret) << anchor.logDescription();
    controller->beginCached(anchor, host->running(), RewriteScope::full(kTyped), {{ToneChoice::friendly, kProposal}},
                            nullptr, std::nullopt);
    shoot("pill-beside-caret");
}

TEST_F(PillScreenPictures, AThinkingPill) {
    addMail();
    const auto anchor = accessibility::AccessibilityManager::shared().resolvePillAnchor(std::nullopt, 46);
    controller->beginThinking(anchor, host->running(), RewriteScope::full(kTyped), nullptr, std::nullopt);
    shoot("pill-thinking");
}

TEST_F(PillScreenPictures, ACardAboveAField) {
    addMail("so i looked at the numbers again and i think we are fine for the launch but the marketing budget is a "
            "bit tight, maybe we can talk tomorrow");
    const fnd::Rect field = display::flipFromAccessibility(fnd::Rect{240, 220, 640, 260});
    controller->beginCached(PillAnchor::fieldFrame(field), host->running(), RewriteScope::full(fieldText()),
                            {{ToneChoice::friendly,
                              "I looked at the numbers again and I think we are fine for the launch, although the "
                              "marketing budget is a bit tight. Could we talk about it tomorrow?"}},
                            nullptr, std::nullopt);
    ASSERT_EQ(controller->pillView->currentLayoutMode(), StackPillView::LayoutMode::card);
    EXPECT_FALSE(lines("field_geom: field_appkit=240,420,640×260").empty());
    shoot("card-above-field");
}

}  // namespace
}  // namespace quor::pill::testing
