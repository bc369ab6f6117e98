#pragma once
// Animations on the media clock: timing functions, basic and keyframe
// animations of one layer property, groups, and the animation context of
// view and window animators. An animation never changes a model value; what
// it changes is the presented value, computed for any moment of the clock
// (see Layer::presentation). Completions run on the main loop when the clock
// reaches an animation's end.

#include "platform/ui/graphics.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quor::platform::ui {

// A cubic Bézier timing curve from (0, 0) to (1, 1).
struct TimingFunction {
    double x1 = 0, y1 = 0, x2 = 1, y2 = 1;

    static TimingFunction linear() { return {0, 0, 1, 1}; }
    static TimingFunction easeIn() { return {0.42, 0, 1, 1}; }
    static TimingFunction easeOut() { return {0, 0, 0.58, 1}; }
    static TimingFunction easeInEaseOut() { return {0.42, 0, 0.58, 1}; }
    static TimingFunction defaultTiming() { return {0.25, 0.1, 0.25, 1}; }
    static TimingFunction controlPoints(double x1, double y1, double x2, double y2) { return {x1, y1, x2, y2}; }

    // The eased progress for a linear progress t in [0, 1].
    double evaluate(double t) const;
    friend bool operator==(const TimingFunction&, const TimingFunction&) = default;
};

// The value of an animatable property.
using AnimationValue = std::variant<double, Color, Point, Rect>;

AnimationValue interpolate(const AnimationValue& from, const AnimationValue& to, double t);

enum class FillMode { Removed, Forwards, Backwards, Both };

inline constexpr double kRepeatForever = std::numeric_limits<double>::infinity();

struct Animation {
    enum class Kind { Basic, Keyframe, Group };

    Kind kind = Kind::Basic;
    std::string keyPath;  // "opacity", "transform.scale", "shadowOpacity", ...
    std::optional<AnimationValue> fromValue, toValue;
    std::vector<AnimationValue> values;  // keyframes
    std::vector<double> keyTimes;        // keyframes; evenly spaced when empty
    std::vector<Animation> animations;   // a group's children; their begin times are relative to the group

    double duration = 0.25;
    // Absolute media time in seconds; 0 means "when added". Inside a group: seconds after the group's start.
    double beginTime = 0;
    TimingFunction timingFunction = TimingFunction::linear();
    bool autoreverses = false;
    double repeatCount = 0;  // 0 plays once; kRepeatForever never ends
    FillMode fillMode = FillMode::Removed;
    bool removedOnCompletion = true;
    // Called on the main loop when the animation ends (true) or is removed or replaced first (false).
    std::function<void(bool finished)> onStop;

    static Animation basic(std::string keyPath, std::optional<AnimationValue> from, std::optional<AnimationValue> to,
                           double duration);
    static Animation keyframe(std::string keyPath, std::vector<AnimationValue> values, std::vector<double> keyTimes,
                              double duration);
    static Animation group(std::vector<Animation> animations, double duration);

    // Seconds from the start to the end of all repeats (infinite when it repeats forever).
    double activeDuration() const;
};

// The animation context of view and window animators (an animation group):
// changes made through an animator inside `runAnimationGroup` animate with the
// group's duration and timing; the completion runs when they are all done.
class AnimationContext {
public:
    double duration = 0.25;
    TimingFunction timingFunction = TimingFunction::defaultTiming();
    bool allowsImplicitAnimation = false;

    static void runAnimationGroup(const std::function<void(AnimationContext&)>& changes,
                                  std::function<void()> completion = {});
    // The innermost running group, or the default context outside any group.
    static AnimationContext& current();
    static bool inGroup();
    // An animator change reports how long its animation runs, so the group's completion waits for it.
    static void noteAnimation(double seconds);

private:
    double longest_ = 0;
};

// Transactions of layer changes. Layers here have no implicit animations, so
// disabling actions changes nothing; the completion block runs when the
// animations added during the transaction have ended.
class Transaction {
public:
    static void begin();
    static void commit();
    static void setDisableActions(bool disable);
    static bool disableActions();
    static void setAnimationDuration(double seconds);
    static double animationDuration();
    static void setCompletionBlock(std::function<void()> block);
    // Called by layers when an animation is added.
    static void noteAnimation(double endsInSeconds);
};

}  // namespace quor::platform::ui
