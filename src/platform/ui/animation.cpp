/*
 * Evaluates Bézier timing curves, interpolates animatable values and builds Animation records. It
 * also keeps two global stacks of open scopes: animation groups and transactions. Each open scope
 * records the longest running time reported into it. When a scope closes, it schedules its
 * completion on the main loop after that many seconds. A closing transaction passes its longest
 * time up to the enclosing transaction, but a closing group does not pass anything to an enclosing
 * group.
 */
#include "platform/ui/animation.hpp"

#include "platform/foundation/clock.hpp"
#include "platform/foundation/main_loop.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

namespace quor::platform::ui {

double TimingFunction::evaluate(double t) const {
    t = std::clamp(t, 0.0, 1.0);
    // Control points on the diagonal give a straight curve, so t is returned unchanged.
    if (x1 == y1 && x2 == y2) return t;  // linear
    // Solve x(s) = t for the curve parameter s, then return y(s).
    auto bez = [](double a, double b, double s) {
        const double u = 1 - s;
        return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
    };
    double lo = 0, hi = 1, s = t;
    // Bisection relies on x(s) rising with s, which holds for control x values in [0, 1]. Sixty
    // halvings shrink the interval to 2⁻⁶⁰.
    for (int i = 0; i < 60; ++i) {
        s = (lo + hi) / 2;
        if (bez(x1, x2, s) < t) lo = s;
        else hi = s;
    }
    return bez(y1, y2, s);
}

AnimationValue interpolate(const AnimationValue& from, const AnimationValue& to, double t) {
    // Values of different kinds cannot blend: the result holds `from` and jumps to `to` only at t
    // ≥ 1.
    if (from.index() != to.index()) return t < 1 ? from : to;
    // Both sides now hold the same alternative, so std::get on `to` cannot throw. For example, 10
    // to 20 at t = 0.25 gives 12.5.
    if (auto a = std::get_if<double>(&from)) return *a + (std::get<double>(to) - *a) * t;
    if (auto a = std::get_if<Color>(&from)) return Color::mix(*a, std::get<Color>(to), t);
    if (auto a = std::get_if<Point>(&from)) {
        const Point b = std::get<Point>(to);
        return Point{a->x + (b.x - a->x) * t, a->y + (b.y - a->y) * t};
    }
    // Rect is the only alternative left.
    const Rect a = std::get<Rect>(from), b = std::get<Rect>(to);
    return Rect(a.origin.x + (b.origin.x - a.origin.x) * t, a.origin.y + (b.origin.y - a.origin.y) * t,
                a.size.width + (b.size.width - a.size.width) * t, a.size.height + (b.size.height - a.size.height) * t);
}

Animation Animation::basic(std::string keyPath, std::optional<AnimationValue> from, std::optional<AnimationValue> to,
                           double duration) {
    Animation a;
    a.kind = Kind::Basic;
    a.keyPath = std::move(keyPath);
    a.fromValue = std::move(from);
    a.toValue = std::move(to);
    a.duration = duration;
    return a;
}

Animation Animation::keyframe(std::string keyPath, std::vector<AnimationValue> values, std::vector<double> keyTimes,
                              double duration) {
    Animation a;
    a.kind = Kind::Keyframe;
    a.keyPath = std::move(keyPath);
    a.values = std::move(values);
    a.keyTimes = std::move(keyTimes);
    a.duration = duration;
    return a;
}

Animation Animation::group(std::vector<Animation> animations, double duration) {
    Animation a;
    a.kind = Kind::Group;
    a.animations = std::move(animations);
    a.duration = duration;
    return a;
}

double Animation::activeDuration() const {
    // An infinite repeat count gives kRepeatForever, an infinite duration.
    if (std::isinf(repeatCount)) return kRepeatForever;
    // For example, duration 0.5 with autoreverses and repeatCount 3 gives a period of 1 and a
    // total of 3 seconds. A repeatCount of 0 counts as one play.
    const double period = duration * (autoreverses ? 2 : 1);
    return period * (repeatCount > 0 ? repeatCount : 1);
}

// ---- Animation groups of animators

namespace {
// Each context lives behind a unique_ptr, so a reference to it stays valid when a nested group's
// push reallocates the vector.
std::vector<std::unique_ptr<AnimationContext>>& contextStack() {
    static std::vector<std::unique_ptr<AnimationContext>> stack;
    return stack;
}
// The context used outside any group. Its longest_ never changes, because noteAnimation only
// updates contexts on the stack.
AnimationContext& defaultContext() {
    static AnimationContext context;
    return context;
}
}  // namespace

void AnimationContext::runAnimationGroup(const std::function<void(AnimationContext&)>& changes,
                                         std::function<void()> completion) {
    contextStack().push_back(std::make_unique<AnimationContext>());
    AnimationContext& ctx = *contextStack().back();
    // `changes` may open nested groups; their longest time is not added to this group's.
    changes(ctx);
    // The time is read before pop_back destroys the context.
    const double longest = ctx.longest_;
    contextStack().pop_back();
    if (!completion) return;
    // The completion is posted even when nothing was noted; it then runs after zero seconds.
    foundation::mainLoop().asyncAfter(foundation::seconds(longest), std::move(completion));
}

AnimationContext& AnimationContext::current() {
    return contextStack().empty() ? defaultContext() : *contextStack().back();
}

bool AnimationContext::inGroup() { return !contextStack().empty(); }

void AnimationContext::noteAnimation(double seconds) {
    if (!contextStack().empty()) {
        auto& c = *contextStack().back();
        c.longest_ = std::max(c.longest_, seconds);
    }
}

// ---- Transactions

namespace {
// The duration default of 0.25 matches what animationDuration answers outside any transaction.
struct TransactionState {
    bool disableActions = false;
    double duration = 0.25;
    std::function<void()> completion;
    double longest = 0;
};
std::vector<TransactionState>& transactions() {
    static std::vector<TransactionState> stack;
    return stack;
}
}  // namespace

void Transaction::begin() { transactions().push_back({}); }

void Transaction::commit() {
    // A commit without a matching begin does nothing.
    if (transactions().empty()) return;
    // The state is moved out before the pop, so the completion survives the pop.
    TransactionState t = std::move(transactions().back());
    transactions().pop_back();
    // This lets an outer transaction's completion wait for animations added inside nested ones.
    if (!transactions().empty()) transactions().back().longest = std::max(transactions().back().longest, t.longest);
    if (t.completion) {
        // An animation that repeats forever never ends, so its completion is dropped and never
        // scheduled.
        if (std::isinf(t.longest)) return;  // never ends
        foundation::mainLoop().asyncAfter(foundation::seconds(t.longest), std::move(t.completion));
    }
}

// Setters called outside any transaction have no effect.
void Transaction::setDisableActions(bool disable) {
    if (!transactions().empty()) transactions().back().disableActions = disable;
}
bool Transaction::disableActions() { return !transactions().empty() && transactions().back().disableActions; }
void Transaction::setAnimationDuration(double seconds) {
    if (!transactions().empty()) transactions().back().duration = seconds;
}
double Transaction::animationDuration() { return transactions().empty() ? 0.25 : transactions().back().duration; }
void Transaction::setCompletionBlock(std::function<void()> block) {
    if (!transactions().empty()) transactions().back().completion = std::move(block);
}
void Transaction::noteAnimation(double endsInSeconds) {
    if (!transactions().empty()) {
        transactions().back().longest = std::max(transactions().back().longest, endsInSeconds);
    }
}

}  // namespace quor::platform::ui
