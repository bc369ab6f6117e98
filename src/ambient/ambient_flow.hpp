#pragma once
// The ambient request flow: what happens between the typing monitor's
// callbacks and the stack pill. Early checkpoints start a generation while the
// user types; a pause serves that result when it still fits, else the one-entry
// cache, else asks the on-device engine and shows the thinking pill until the
// answer comes. Accepting a proposal drops every early record and the cache.
//
// The application delegate owns one flow for the life of the process and
// forwards the monitor's and the pill's callbacks to it. The flow holds the
// monitor and the pill it was made with; the engine comes from a provider so
// tests can hand in one over a scripted backend. Main thread only: the engine
// reports its results on the main loop, and every completion holds the flow
// weakly, so a result that arrives after the flow is gone does nothing.

#include "ambient/ambient_log.hpp"
#include "ambient/ambient_trigger_controller.hpp"
#include "ambient/early_reuse_verdict.hpp"
#include "ambient/generation_cache.hpp"
#include "ambient/tone_texts.hpp"
#include "context/recipient_probe.hpp"
#include "engines/latency_trace.hpp"
#include "engines/local_rewrite_engine.hpp"
#include "engines/rewrite_stream.hpp"
#include "pill/stack_pill_controller.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quor::ambient {

// A proposal served from early generation or the cache shows the thinking
// state this long before its text, so it does not pop in as if precomputed.
inline constexpr std::int64_t kRevealFlourishMs = 220;
// A reused rewrite covers too little when the subject is longer than the
// reused pause text by more than this many characters.
inline constexpr std::size_t kScopeUndercoverMargin = 8;
// The served-tail log field shows the typed extension plus this much context,
inline constexpr std::size_t kServedTailContext = 6;
// and never more than this many characters.
inline constexpr std::size_t kServedTailMax = 24;

class AmbientFlow : public std::enable_shared_from_this<AmbientFlow> {
public:
    using EngineProvider = std::function<engines::LocalRewriteEngine&()>;

    // `engine` defaults to the process-wide engine.
    static std::shared_ptr<AmbientFlow> make(AmbientTriggerController& monitor,
                                             std::shared_ptr<pill::StackPillController> pill,
                                             EngineProvider engine = {});

    // ---- The monitor's callbacks.
    void handleAmbientPause(const engines::RewriteScope& scope, const std::shared_ptr<engines::AmbientTiming>& timing);
    void startEarlyGeneration(const std::string& segment, const std::string& trigger,
                              const std::shared_ptr<engines::AmbientTiming>& timing);
    // The end of a typing burst drops both early records.
    void handleBurstEnd();

    // ---- The pill's callbacks.
    // Tab accepted a proposal: stamps the accept time, drops the early records,
    // clears the typing buffer and the cache.
    void handleAmbientAccept();

    // ---- The early records.
    void parkEarlyRecord(std::string_view reason);
    void clearLastReadyRecord(std::string_view reason);

    // True (with one log line) when `rewrite` dropped coverage of `source`. The
    // caller word "gwt" writes the early-generation line, any other the pause's.
    static bool checkSegmentCoverage(std::string_view source, std::string_view rewrite, std::string_view caller,
                                     std::string_view trace);

    std::shared_ptr<EarlyRecord> earlyRecord;
    std::shared_ptr<EarlyRecord> lastReadyRecord;
    std::optional<double> lastAmbientAcceptAt;  // system uptime of the last accept
    std::uint64_t nextEarlyGenID = 0;
    AmbientGenerationCache generationCache;

private:
    AmbientFlow(AmbientTriggerController& monitor, std::shared_ptr<pill::StackPillController> pill,
                EngineProvider engine);

    // What a pause hands to its generation.
    struct PauseRequest {
        context::RecipientProbe::Result recipient;
        platform::workspace::RunningApplicationRef app;
        std::optional<std::string> bundleID;
        std::string trace;
        std::string subject;
        std::shared_ptr<engines::AmbientTiming> timing;
        platform::foundation::Duration requestUptime{};
        double requestTime = 0;  // the same instant in seconds, as the timing holds it
        pill::PillAnchor anchor;
        engines::RewriteScope scope;
        std::string bufferAtRequest;  // the typing buffer when the request was sent
    };
    // Shows `texts` at the pause: at once when the flourish is stored off,
    // else after the thinking state.
    void revealTexts(const PauseRequest& request, const ToneTexts& texts);
    // Serves the pause from early generation when the verdict allows; false
    // when the pause goes on to the cache.
    bool serveFromEarly(const PauseRequest& request);
    void runAmbientGeneration(PauseRequest request);
    void finishAmbientGeneration(const PauseRequest& request, const engines::RewriteResult& result);
    void runEarlyGeneration(std::shared_ptr<EarlyRecord> record, context::RecipientProbe::Result recipient,
                            platform::workspace::RunningApplicationRef app, platform::foundation::Duration startTime);
    void finishEarlyGeneration(const std::shared_ptr<EarlyRecord>& record, platform::foundation::Duration startTime,
                               const engines::RewriteResult& result);
    // Whether the pill on screen belongs to the request with `trace`.
    bool pillBelongsTo(const std::string& trace) const;

    AmbientTriggerController& monitor_;
    std::shared_ptr<pill::StackPillController> pill_;
    EngineProvider engine_;
    // The trace of the newest pause: only its generation may open a pill of
    // its own once its thinking pill is gone.
    std::string newestPauseTrace_;
};

}  // namespace quor::ambient
