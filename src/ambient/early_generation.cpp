// Early generation while the user types: one record per checkpoint, the
// newest running or finished, one superseded finished record kept as last
// ready, and the coverage check both generations share.

#include "ambient/ambient_flow.hpp"
#include "context/voice_examples.hpp"
#include "core/logger.hpp"
#include "engines/model_download_manager.hpp"
#include "engines/rewrite_proposal.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/workspace/workspace.hpp"

#include <cstdio>

namespace quor::ambient {

namespace fnd = platform::foundation;
namespace text = platform::foundation::text;

AmbientFlow::AmbientFlow(AmbientTriggerController& monitor, std::shared_ptr<pill::StackPillController> pill,
                         EngineProvider engine)
    : monitor_(monitor), pill_(std::move(pill)), engine_(std::move(engine)) {
    if (!engine_) engine_ = [] () -> engines::LocalRewriteEngine& { return engines::LocalRewriteEngine::shared(); };
}

std::shared_ptr<AmbientFlow> AmbientFlow::make(AmbientTriggerController& monitor,
                                               std::shared_ptr<pill::StackPillController> pill,
                                               EngineProvider engine) {
    return std::shared_ptr<AmbientFlow>(new AmbientFlow(monitor, std::move(pill), std::move(engine)));
}

bool AmbientFlow::checkSegmentCoverage(std::string_view source, std::string_view rewrite, std::string_view caller,
                                       std::string_view trace) {
    const auto metrics = engines::measureRewriteCoverage(source, rewrite);
    if (!metrics.coverageFailed) return false;
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.2f", metrics.lengthRatio);
    const std::string prefix = caller == "gwt" ? "gwt_early: action=discard reason=coverage_dropped "
                                               : "Ambient: suppress reason=coverage_dropped ";
    core::appLog("INFO", prefix + "src_segs=" + std::to_string(metrics.sourceSegments) +
                             " rw_segs=" + std::to_string(metrics.rewriteSegments) + " ratio=" + ratio +
                             " trace=" + std::string(trace));
    return true;
}

void AmbientFlow::startEarlyGeneration(const std::string& segment, const std::string& trigger,
                                       const std::shared_ptr<engines::AmbientTiming>& timing) {
    if (!fnd::UserDefaults::standard().boolForKey("GwtEnabled")) return;
    const std::string trace = traceOf(*timing);
    if (!engine_().isReady()) {
        core::appLog("INFO", "gwt_early: action=skip reason=local_not_ready trigger=" + trigger + " trace=" + trace);
        return;
    }
    parkEarlyRecord("superseded");

    auto& workspace = platform::workspace::Workspace::shared();
    const auto front = workspace.frontmostApplication();
    auto record = std::make_shared<EarlyRecord>();
    record->segment = segment;
    record->bundleID = platform::workspace::bundleIdentifierOf(front);
    record->trace = trace;
    const fnd::Duration startTime = fnd::clock().uptime();
    const std::size_t segLen = text::characterCount(segment);
    record->genID = ++nextEarlyGenID;
    record->triggerReason = trigger;
    core::appLog("INFO", "gwt_early: action=start backend=local seg_len=" + std::to_string(segLen) +
                             " gen_id=" + std::to_string(record->genID) + " trigger=" + trigger + " trace=" + trace);
    record->cancelToken = std::make_shared<engines::RewriteCancellationToken>(record->genID);
    record->task = std::make_shared<fnd::WorkItem>();

    auto recipient = context::RecipientProbe::detectRecipient();
    auto app = workspace.frontmostApplication();
    earlyRecord = record;
    runEarlyGeneration(record, std::move(recipient), std::move(app), startTime);
}

void AmbientFlow::runEarlyGeneration(std::shared_ptr<EarlyRecord> record, context::RecipientProbe::Result recipient,
                                     platform::workspace::RunningApplicationRef app, platform::foundation::Duration startTime) {
    auto voice = context::injectVoiceFewShot(recipient.recipient, recipient.confidence, app, record->trace);
    engine_().rewrite(record->segment, engines::RewriteInstruction::ambient(), record->cancelToken, std::nullopt,
                      std::move(voice), nullptr,
                      [weak = weak_from_this(), record, startTime](engines::RewriteResult result) {
                          // The flow gone, or the record's task cancelled: the result has no one to go to.
                          auto self = weak.lock();
                          if (!self) return;
                          self->finishEarlyGeneration(record, startTime, result);
                      });
}

void AmbientFlow::finishEarlyGeneration(const std::shared_ptr<EarlyRecord>& record, platform::foundation::Duration startTime,
                                        const engines::RewriteResult& result) {
    const std::size_t segLen = text::characterCount(record->segment);
    if (result.ok()) {
        if (!earlyRecord || earlyRecord->genID != record->genID) {
            core::appLog("INFO", "gwt_early: action=discard reason=stale_gen gen_id=" + std::to_string(record->genID) +
                                     " trace=" + record->trace);
            return;
        }
        const std::string ms = std::to_string(fnd::millisecondsSince(startTime));
        core::appLog("INFO",
                     "gwt_early: action=ready seg_len=" + std::to_string(segLen) + " ttfb_ms=" + ms + " trace=" + record->trace);
        if (checkSegmentCoverage(record->segment, result.text(), "gwt", record->trace)) {
            record->allDone = true;
            return;
        }
        record->texts[engines::ToneChoice::friendly] = result.text();
        record->allDone = true;
        core::appLog("INFO", "gwt_early: action=complete seg_len=" + std::to_string(segLen) + " elapsed_ms=" + ms +
                                 " tones=1 trace=" + record->trace);
        return;
    }
    // A superseded or dropped generation ends without a word.
    if (result.error().kind() == engines::LocalRewriteError::Kind::cancelled) return;
    if (record->task && record->task->isCancelled()) return;
    if (earlyRecord && earlyRecord->trace == record->trace) {
        core::appLog("INFO", "gwt_early: action=discard reason=local_failed trace=" + record->trace);
        earlyRecord.reset();
    }
}

void AmbientFlow::parkEarlyRecord(std::string_view reason) {
    if (!earlyRecord) return;
    auto record = std::move(earlyRecord);
    earlyRecord.reset();
    if (record->cancelToken) record->cancelToken->cancelled.set(true);
    if (record->task) record->task->cancel();
    if (reason == "superseded" && record->allDone && !usableTexts(record->texts).empty()) {
        const std::string prior =
            lastReadyRecord ? std::to_string(text::characterCount(lastReadyRecord->segment)) : "none";
        lastReadyRecord = record;
        core::appLog("INFO", "gwt_early: action=park_last_ready seg_len=" +
                                 std::to_string(text::characterCount(record->segment)) + " trace=" + record->trace +
                                 " overwrote_prior_seg=" + prior);
        return;
    }
    core::appLog("INFO", "gwt_early: action=discard reason=" + std::string(reason) + " trace=" + record->trace);
}

void AmbientFlow::clearLastReadyRecord(std::string_view reason) {
    if (!lastReadyRecord) return;
    auto record = std::move(lastReadyRecord);
    lastReadyRecord.reset();
    core::appLog("INFO", "gwt_early: action=clear_last_ready reason=" + std::string(reason) + " seg_len=" +
                             std::to_string(text::characterCount(record->segment)) + " trace=" + record->trace);
}

void AmbientFlow::handleBurstEnd() {
    parkEarlyRecord("burst_end");
    clearLastReadyRecord("burst_end");
}

void AmbientFlow::handleAmbientAccept() {
    lastAmbientAcceptAt = fnd::systemUptime();
    parkEarlyRecord("accept");
    clearLastReadyRecord("accept");
    monitor_.clearBuffer("ambient_accept");
    generationCache.invalidateGenerationCache("accepted");
}

}  // namespace quor::ambient
