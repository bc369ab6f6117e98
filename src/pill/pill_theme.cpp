/*
 * Fills in the one standard theme and the blur's shared tint gradient. Of the three shadow casters
 * only the third is visible, since the first two have zero radius and zero opacity. The border and
 * the accent use the same lilac, the border at alpha 0.65.
 */
#include "pill/pill_theme.hpp"

namespace quor::pill {

PillTheme PillTheme::standard() {
    PillTheme t;
    t.bg = Color::rgb255(26, 25, 29, 0.72);
    t.outerBorder = Color::rgb255(169, 155, 247, 0.65);
    t.innerStroke = Color::white(0.08);
    t.shadow1Offset = {0, 0};
    t.shadow1Radius = 0;
    t.shadow1Opacity = 0;
    t.shadow2Offset = {0, 0};
    t.shadow2Radius = 0;
    t.shadow2Opacity = 0;
    t.shadow3Offset = {0, -24};  // 24 pt downwards
    t.shadow3Radius = 30;
    t.shadow3Opacity = 0.55;
    t.inkResting = Color::white(0.92);
    t.inkStreaming = Color::white(0.98);
    t.keycapBg = Color::white(0.07);
    t.keycapInnerHighlight = Color::white(0.12);
    t.keycapInnerLowlight = Color::black(0.25);
    t.keycapInk = Color::white(0.62);
    t.acceptedTint = Color::rgb255(139, 124, 246, 0.18);
    t.accent = Color::rgb255(169, 155, 247, 1.0);
    t.material = kPopoverMaterial;
    return t;
}

const TintGradient& pillTintGradient() {
    // A function-local static, built once on the first call; every caller gets the same object by
    // reference.
    static const TintGradient gradient{
        {Color::rgb255(16, 16, 24, 0.32), Color::rgb255(14, 14, 20, 0.62), Color::rgb255(13, 13, 19, 0.72)},
        {0.0, 0.42, 1.0},
        {0, 0.5},
        {1, 0.5},
    };
    return gradient;
}

}  // namespace quor::pill
