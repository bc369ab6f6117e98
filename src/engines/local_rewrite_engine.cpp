/*
 * Loads a llama.cpp model on a background worker, warms it up with sample prompts, then serves
 * message rewrites and streamed reply drafts as tasks on an inference queue, posting every result
 * to the main loop. All model handles, the ready and loadInFlight flags, the loaded path and
 * family, and the cached prompt tokens live in one State guarded by mutex_. Requests made before
 * ready is set fail at once with modelNotReady, and queued tasks check again when they run. A
 * rewrite's first answer passes through the echo guard, coverage repair, a coverage log and the
 * terminal-period mirror. A swap unloads on the inference queue, then waits for a fresh load.
 */
#include "engines/local_rewrite_engine.hpp"

#include "platform/foundation/shared_instance.hpp"

#include "core/log_fields.hpp"
#include "core/logger.hpp"
#include "engines/instruction_prompts.hpp"
#include "engines/model_path.hpp"
#include "engines/reply_draft.hpp"
#include "engines/rewrite_proposal.hpp"
#include "engines/voice_samples.hpp"
#include "platform/foundation/background_work.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/process_info.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace quor::engines {

namespace fnd = platform::foundation;
namespace text = platform::foundation::text;
using core::boolWord;

namespace {

// What the load and the swap count under while they run (background_work.hpp).
constexpr const char* kLoadWorkLabel = "quor.local-rewrite.load";
constexpr const char* kSwapWorkLabel = "quor.local-rewrite.swap";

// An answer at least this similar to one of the user's voice examples copied
// the example instead of rewriting the message: regenerate without them.
constexpr double kVoiceEchoSimilarity = 0.85;
// An answer less similar than this to the message drifted away from it (the
// examples pulled it elsewhere): regenerate without them.
constexpr double kInputDriftSimilarity = 0.2;
// Below this length ratio of rewrite to message, the coverage line is logged
// even when no segment was dropped: a rewrite that shrank this much is worth
// a look.
constexpr double kCoverageLogLengthRatio = 0.8;
// A reply is locked to the thread's language only when the thread is long
// enough and the recognizer sure enough to say which one it is.
constexpr std::size_t kReplyLanguageMinimumCharacters = 40;
constexpr double kReplyLanguageMinimumConfidence = 0.7;
// How long a swap waits for the new model to load and warm up.
constexpr double kModelSwapTimeoutSeconds = 180;
// How often waitUntilReady looks at the load.
constexpr auto kReadyPollInterval = std::chrono::milliseconds(200);

// Milliseconds of uptime since `start`, with the fraction.
double elapsedMs(fnd::Duration start) {
    return std::chrono::duration<double, std::milli>(fnd::clock().uptime() - start).count();
}

// snprintf truncates anything past 63 characters and always terminates the buffer, so the returned
// string ends inside it.
std::string formatted(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Only these kinds go through the echo guard and the coverage checks; for any other kind
// shapeRewriteOutput returns the first generation unchanged.
bool isRewriteInstruction(RewriteInstruction::Kind kind) {
    switch (kind) {
    case RewriteInstruction::Kind::ambient:
    case RewriteInstruction::Kind::fixGrammar:
    case RewriteInstruction::Kind::shorten:
    case RewriteInstruction::Kind::toneProfessional:
    case RewriteInstruction::Kind::toneFriendly:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Shifting by 20 turns bytes into whole mebibytes, rounding down: 157,286,400 bytes gives 150.
std::uint64_t residentSizeMb() { return fnd::ProcessInfo::shared().residentMemory() >> 20; }

// The same conversion, applied to the physical footprint that is logged beside the resident size
// after a load.
std::uint64_t physicalFootprintMb() { return fnd::ProcessInfo::shared().physicalFootprint() >> 20; }

// The engine's prompt cache: `cachedPromptTokens` of the state, under the lock.
class LocalRewriteEngine::StateCache final : public PromptCache {
public:
    // Holds a reference, so a StateCache must not outlive its engine; each one is built on the
    // stack for a single generation.
    explicit StateCache(LocalRewriteEngine& engine) : engine_(engine) {}
    // A copy is returned so that the generation code can compare it with a new prompt without
    // holding mutex_.
    std::vector<llama_token> cachedPromptTokens() const override {
        std::lock_guard lock(engine_.mutex_);
        return engine_.state_.cachedPromptTokens;
    }
    // The whole cached prefix is replaced, not extended.
    void setCachedPromptTokens(std::vector<llama_token> tokens) override {
        std::lock_guard lock(engine_.mutex_);
        engine_.state_.cachedPromptTokens = std::move(tokens);
    }

private:
    LocalRewriteEngine& engine_;
};

namespace {
// Never released: a load or a generation may still run while the process exits.
fnd::SharedInstance<LocalRewriteEngine>& sharedEngine() {
    // The factory gives the lazily created engine its own LlamaBackend; the test hooks below
    // replace or clear the instance in this slot.
    static auto* slot = new fnd::SharedInstance<LocalRewriteEngine>(
        [] { return LocalRewriteEngine::create(std::make_shared<LlamaBackend>()); });
    return *slot;
}
}  // namespace

LocalRewriteEngine& LocalRewriteEngine::shared() { return sharedEngine().get(); }

void LocalRewriteEngine::resetSharedForTesting() { sharedEngine().reset(); }

void LocalRewriteEngine::installSharedForTesting(std::shared_ptr<LocalRewriteEngine> engine) {
    sharedEngine().set(std::move(engine));
}

// Engines are always owned by a shared_ptr, because weak_from_this, which the load, rewrite, draft
// and swap paths use, returns an empty pointer for an object no shared_ptr owns.
std::shared_ptr<LocalRewriteEngine> LocalRewriteEngine::create(std::shared_ptr<InferenceBackend> backend) {
    return std::shared_ptr<LocalRewriteEngine>(new LocalRewriteEngine(std::move(backend)));
}

LocalRewriteEngine::LocalRewriteEngine(std::shared_ptr<InferenceBackend> backend) : backend_(std::move(backend)) {}

LocalRewriteEngine::~LocalRewriteEngine() {
    // The queue is drained before the handles are freed, so a queued rewrite or draft is not left
    // generating on released handles.
    inferenceQueue_.drain();
    std::lock_guard lock(mutex_);
    releaseState();
}

// Callers hold mutex_. Samplers go first, then the context, then the model; the vocab needs no
// free because it belongs to the model. Assigning a default State clears every other field,
// including the path and the cached prompt tokens.
void LocalRewriteEngine::releaseState() {
    if (state_.sampler) backend_->freeChain(state_.sampler);
    if (state_.replySampler) backend_->freeChain(state_.replySampler);
    if (state_.ctx) backend_->freeContext(state_.ctx);
    if (state_.model) backend_->freeModel(state_.model);
    state_ = State{};
}

GenerationHandles LocalRewriteEngine::generationHandles() const {
    std::lock_guard lock(mutex_);
    // The handles are copied under the lock and then used unlocked by the generation code.
    // unloadModel frees them only as a task on inferenceQueue_, the queue that also runs rewrite
    // and draft generations.
    return {state_.ctx, state_.vocab, state_.sampler, state_.replySampler};
}

bool LocalRewriteEngine::isReady() const {
    std::lock_guard lock(mutex_);
    return state_.ready;
}

LocalRewriteEngine::State LocalRewriteEngine::stateSnapshot() const {
    std::lock_guard lock(mutex_);
    return state_;
}

ModelFamily LocalRewriteEngine::currentFamily() const {
    std::lock_guard lock(mutex_);
    return state_.family;
}

const std::vector<std::string>& LocalRewriteEngine::warmupTexts() {
    // Built once on first call; initialization of a function-local static is thread-safe. The
    // texts vary in length and language, and the last two are prefixes of one English sentence
    // repeated three times.
    static const std::vector<std::string> texts = [] {
        const std::string sentence =
            "hey just wanted to check in about tomorrow, are we still on for the same time or should we push it "
            "back since i might be a little late. ";
        const std::string r = sentence + sentence + sentence;
        return std::vector<std::string>{"ok",
                                        "kya kar rahe ho bhai",
                                        "mujhe lagta hai hume kal milna chahiye kya time suit karega",
                                        "im running late for the meeting can we please move it to half past instead",
                                        text::prefix(r, 260),
                                        text::prefix(r, 480)};
    }();
    return texts;
}

// ---------------------------------------------------------------------------
// Load

void LocalRewriteEngine::preloadModel() {
    {
        // Checking and claiming loadInFlight under one lock means that concurrent callers start
        // only one load.
        std::lock_guard lock(mutex_);
        if (state_.ready || state_.loadInFlight) return;
        state_.loadInFlight = true;
    }
    // Start time and RSS are taken on the caller's thread, so load_ms also counts the time the
    // task waits for the background worker.
    const fnd::Duration start = fnd::clock().uptime();
    const std::uint64_t startRss = residentSizeMb();
    std::weak_ptr<LocalRewriteEngine> weak = weak_from_this();
    // The task holds only a weak pointer, so a pending load does not keep the engine alive; if the
    // engine is gone, the task does nothing.
    fnd::BackgroundWork::shared().async(kLoadWorkLabel, [weak, start, startRss] {
        if (auto engine = weak.lock()) engine->loadModel(start, startRss);
    });
}

// Each failure frees what was already created, in reverse order, before throwing, so no partial
// set of handles ever reaches state_. Handles are published before warm-up, but ready is set only
// afterwards, so rewrites and drafts keep answering modelNotReady while warm-up uses them.
void LocalRewriteEngine::loadModel(fnd::Duration startUptime, std::uint64_t startRssMb) {
    try {
        const ResolvedModel resolved = resolveModelPath();
        const std::string& path = resolved.path;
        const ModelFamily family = resolved.family;
        core::appLog("INFO", "local_rewrite_engine: load_start backend=llamacpp model_path=" + path +
                                " family=" + familyName(family) + " rss_mb=" + std::to_string(startRssMb));
        InferenceBackend& b = *backend_;
        b.initialize();
        llama_model* model = b.loadModel(path);
        if (!model) throw LocalRewriteError::loadFailed("llama_model_load_from_file returned nil");
        const llama_vocab* vocab = b.modelVocab(model);
        if (!vocab) {
            b.freeModel(model);
            throw LocalRewriteError::loadFailed("llama_model_get_vocab returned nil");
        }
        llama_context* ctx = b.createContext(model);
        if (!ctx) {
            b.freeModel(model);
            throw LocalRewriteError::loadFailed("llama_init_from_model returned nil");
        }
        llama_sampler* sampler = b.createChain();
        if (!sampler) {
            b.freeContext(ctx);
            b.freeModel(model);
            throw LocalRewriteError::loadFailed("llama_sampler_chain_init returned nil");
        }
        // The main chain's steps depend on the model family, while the reply chain below uses one
        // fixed list for every family.
        for (const auto& step : mainSamplerSteps(family)) b.addToChain(sampler, step, vocab);
        llama_sampler* replySampler = b.createChain();
        if (!replySampler) {
            b.freeChain(sampler);
            b.freeContext(ctx);
            b.freeModel(model);
            throw LocalRewriteError::loadFailed("llama_sampler_chain_init (reply) returned nil");
        }
        for (const auto& step : replySamplerSteps()) b.addToChain(replySampler, step, vocab);
        {
            // The handles must be in state_ before warmUp, because generateText reads them through
            // generationHandles.
            std::lock_guard lock(mutex_);
            state_.model = model;
            state_.ctx = ctx;
            state_.vocab = vocab;
            state_.sampler = sampler;
            state_.replySampler = replySampler;
            state_.modelPath = path;
            state_.family = family;
        }
        core::appLog("INFO", "local_rewrite_engine: model_loaded rss_mb=" + std::to_string(residentSizeMb()) +
                                " phys_footprint_mb=" + std::to_string(physicalFootprintMb()) +
                                " load_ms=" + std::to_string(fnd::millisecondsSince(startUptime)));
        const fnd::Duration warmupStart = fnd::clock().uptime();
        warmUp();
        core::appLog("INFO", "local_rewrite_engine: warmup_complete latency_ms=" + std::to_string(fnd::millisecondsSince(warmupStart)));
        // Both flags change in one locked step, so waitUntilReady never sees a successful load as
        // over without ready being set. A failed warm-up step does not stop this line being
        // reached.
        std::lock_guard lock(mutex_);
        state_.ready = true;
        state_.loadInFlight = false;
    } catch (const LocalRewriteError& error) {
        // The outcome is logged before the load counts as over, so whoever
        // waits for the load reads its lines, as after a successful load.
        core::appLog("ERROR", "local_rewrite_engine: load_failed error=" + error.errorDescription());
        // A missing model gets a second line naming the path that was looked for.
        if (error.kind() == LocalRewriteError::Kind::modelMissing) {
            core::appLog("ERROR", "boot_blocked: reason=model_missing path=" + error.detail() +
                                     " ambient_will_silently_fail=true note=R2_download_required");
        }
        // ready stays false, so a waiter stops at its next poll and gets false, and a later
        // preloadModel may try the load again.
        std::lock_guard lock(mutex_);
        state_.loadInFlight = false;
    }
}

void LocalRewriteEngine::warmUp() {
    // Each text is generated quietly with no cancellation token. A failing step is logged and the
    // rest still run, so a warm-up error never fails the load.
    for (const auto& warmupText : warmupTexts()) {
        const GenConfig config = makeWarmupGenConfig(warmupText, currentFamily());
        try {
            (void)generateText(config, true, nullptr);
        } catch (const LocalRewriteError& error) {
            core::appLog("ERROR", "local_rewrite_engine: warmup_step_failed text='" + warmupText +
                                     "' error=" + error.errorDescription());
        }
    }
}

// Starts a load if none is running, then polls every kReadyPollInterval until the load is over,
// returning ready at that point. Example: a load that fails after 3 s returns false at the first
// poll after that, long before a 180 s swap timeout.
bool LocalRewriteEngine::waitUntilReady(double timeoutSeconds) {
    if (isReady()) return true;
    preloadModel();
    // The load runs in real time whatever clock the program reads, so the
    // wait is measured on the real monotonic clock.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (state_.ready || !state_.loadInFlight) return state_.ready;
        }
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Past the timeout, the load keeps running and only the wait ends, so a later call may
        // still find the model ready.
        if (waited > timeoutSeconds) return isReady();
        std::this_thread::sleep_for(kReadyPollInterval);
    }
}

std::string LocalRewriteEngine::generateText(const GenConfig& config, bool quiet,
                                             const RewriteCancellationToken* cancelToken) {
    // The StateCache lets the shared generation routine read and replace the cached prompt tokens
    // under mutex_, while the handles come from a locked copy.
    StateCache cache(*this);
    return engines::generateText(*backend_, generationHandles(), cache, config, quiet, cancelToken);
}

// ---------------------------------------------------------------------------
// Rewrite entry

void LocalRewriteEngine::rewrite(std::string message, RewriteInstruction instruction,
                                 std::shared_ptr<RewriteCancellationToken> cancelToken,
                                 std::optional<std::string> extraSystemContext, std::optional<std::string> voiceFewShot,
                                 TextPieceHandler onToken, std::function<void(RewriteResult)> completion) {
    // Completions always run on the main loop, never on the inference thread. The completion is
    // moved into deliver, and each path below calls deliver once.
    auto deliver = [completion = std::move(completion)](RewriteResult result) mutable {
        fnd::mainLoop().async([completion = std::move(completion), result = std::move(result)]() mutable {
            if (completion) completion(std::move(result));
        });
    };
    // This check on the caller's thread makes a request sent before the model is ready fail at
    // once instead of queuing behind other work.
    if (!isReady()) {
        deliver(LocalRewriteError::modelNotReady());
        return;
    }
    std::weak_ptr<LocalRewriteEngine> weak = weak_from_this();
    inferenceQueue_.async([weak, message = std::move(message), instruction = std::move(instruction),
                           cancelToken = std::move(cancelToken), extra = std::move(extraSystemContext),
                           voice = std::move(voiceFewShot), onToken = std::move(onToken),
                           deliver = std::move(deliver)]() mutable {
        auto engine = weak.lock();
        // Not ready any more: a swap unloaded the model after this request was
        // accepted, and a new load may be warming up on its own thread.
        if (!engine || !engine->isReady()) {
            deliver(LocalRewriteError::modelNotReady());
            return;
        }
        deliver(engine->shapeRewriteOutput(message, instruction, cancelToken.get(), extra, voice, onToken));
    });
}

// Runs on the inference queue. Any LocalRewriteError thrown by any generation, including the
// retries, becomes the result in place of the answer built so far.
RewriteResult LocalRewriteEngine::shapeRewriteOutput(const std::string& message, const RewriteInstruction& instruction,
                                                     const RewriteCancellationToken* cancelToken,
                                                     const std::optional<std::string>& extraSystemContext,
                                                     const std::optional<std::string>& voiceFewShot,
                                                     const TextPieceHandler& onToken) {
    try {
        const auto kind = instruction.kind();
        const std::string instructionPrompt = instructionSystemPrompt(instruction);
        const std::string systemPrompt = composeSystemPrompt(instructionPrompt, voiceFewShot, extraSystemContext);
        // The retries leave the voice examples out.
        const std::string retryPrompt = composeSystemPrompt(instructionPrompt, std::nullopt, extraSystemContext);

        // The voice examples go into the first generation only. mode and maxNew are kept because
        // the segment repair builds its own configs from them.
        const GenConfig config = makeRewriteGenConfig(instruction, systemPrompt, message, currentFamily(), onToken);
        const std::string mode = config.mode;
        const std::int32_t maxNew = config.maxNew;
        std::string answer = generateText(config, false, cancelToken);
        if (!isRewriteInstruction(kind)) return answer;

        answer = applyEchoGuard(message, std::move(answer), voiceFewShot, config, retryPrompt, cancelToken);

        // Coverage repair: a rewrite that lost part of the message.
        if (kind == RewriteInstruction::Kind::ambient || kind == RewriteInstruction::Kind::fixGrammar) {
            const RewriteCoverageMetrics r1 = measureRewriteCoverage(message, answer);
            // A multi-segment message that lost a part is rewritten segment by segment. A
            // single-segment message gets one whole regeneration, but only without line feeds,
            // since that retry folds line feeds into spaces.
            if (r1.multiSegment && r1.coverageFailed) {
                const fnd::Duration t0 = fnd::clock().uptime();
                // nullopt from the repair, after a cancellation or a still-failing result, leaves
                // the earlier answer in place.
                if (auto repaired =
                        repairCoverageBySegments(message, retryPrompt, maxNew, mode, true, true, cancelToken)) {
                    core::appLog("INFO", "coverage_repair: fired src_segs=" + std::to_string(r1.sourceSegments) +
                                            " before_rw_len=" + std::to_string(r1.rewriteChars) + " after_rw_len=" +
                                            std::to_string(text::characterCount(text::trimmed(*repaired))) +
                                            " repair_ms=" + formatted("%.0f", elapsedMs(t0)));
                    answer = std::move(*repaired);
                }
            } else if (r1.coverageFailed && !holdsLineFeed(message)) {
                const fnd::Duration t0 = fnd::clock().uptime();
                GenConfig retry = makeFewShotRetryGenConfig(config, retryPrompt);
                // The retry may run past line breaks, because they are folded into spaces just
                // below.
                retry.stopOnNewline = false;
                retry.wrapInput = true;
                retry.applyAmbientBackstops = true;
                std::string regenerated = generateText(retry, false, cancelToken);
                regenerated = text::replacingOccurrences(regenerated, "\n", " ");
                // Repeats until no double space is left, since one pass does not collapse longer
                // runs: "a   b" becomes "a  b", then "a b".
                while (regenerated.find("  ") != std::string::npos) {
                    regenerated = text::replacingOccurrences(regenerated, "  ", " ");
                }
                // The regeneration replaces the answer only when it is non-blank and passes the
                // coverage check; otherwise the first answer stands.
                if (!text::trimmed(regenerated).empty() && !measureRewriteCoverage(message, regenerated).coverageFailed) {
                    core::appLog("INFO", "coverage_repair: fired kind=single_segment before_rw_len=" +
                                            std::to_string(r1.rewriteChars) + " after_rw_len=" +
                                            std::to_string(text::characterCount(text::trimmed(regenerated))) +
                                            " repair_ms=" + formatted("%.0f", elapsedMs(t0)));
                    answer = std::move(regenerated);
                }
            }
        }

        // Coverage measure: reports only.
        const RewriteCoverageMetrics r2 = measureRewriteCoverage(message, answer);
        // A line is logged for multi-segment messages, dropped content, or a rewrite under 80% of
        // the message's length; for example, a ratio of 0.75 logs even with nothing dropped.
        if (r2.multiSegment || r2.coverageFailed || r2.lengthRatio < kCoverageLogLengthRatio) {
            core::appLog("INFO", "coverage_measure: src_segs=" + std::to_string(r2.sourceSegments) +
                                    " rw_segs=" + std::to_string(r2.rewriteSegments) +
                                    " src_len=" + std::to_string(r2.sourceChars) +
                                    " rw_len=" + std::to_string(r2.rewriteChars) +
                                    " ratio=" + formatted("%.2f", r2.lengthRatio) +
                                    " dropped=" + boolWord(r2.coverageFailed));
        }

        // A full stop the user did not write.
        if (kind == RewriteInstruction::Kind::ambient) {
            std::string mirrored = dropTerminalPeriod(message, answer);
            if (mirrored != answer) {
                // Logged only when the mirror changed the answer; input_tail shows the last 12
                // characters of the message.
                core::appLog("INFO", "terminal_dot_mirror: fired out_len=" +
                                        std::to_string(text::characterCount(answer)) +
                                        " mirrored_len=" + std::to_string(text::characterCount(mirrored)) +
                                        " input_tail='" + text::suffix(message, 12) + "'");
                answer = std::move(mirrored);
            }
        }
        return answer;
    } catch (const LocalRewriteError& error) {
        // LocalRewriteError converts into a RewriteResult, so the caller gets an error result
        // instead of an exception.
        return error;
    }
}

namespace {

// The guard is off only while the setting holds a stored Boolean true: a
// number or a text there ("YES", 1) is not a Boolean and leaves it on.
bool echoGuardSwitchedOff() {
    const auto value = fnd::UserDefaults::standard().objectForKey("fewShotEchoGuardDisabled");
    return value && value->is_boolean() && value->get<bool>();
}

}  // namespace

// Acts only when voice examples were given and the setting does not switch the guard off. For
// example, an answer 0.9 similar to an example, or 0.1 similar to the message, triggers one
// regeneration with retryPrompt, which has no examples. The regeneration then replaces the answer
// without being checked again.
std::string LocalRewriteEngine::applyEchoGuard(const std::string& message, std::string answer,
                                               const std::optional<std::string>& voiceFewShot,
                                               const GenConfig& request, const std::string& retryPrompt,
                                               const RewriteCancellationToken* cancelToken) {
    if (!voiceFewShot || echoGuardSwitchedOff()) return answer;
    const bool byExemplar = echoesVoiceSample(answer, parseVoiceSamples(*voiceFewShot), kVoiceEchoSimilarity);
    const bool byDivergence = driftsFromInput(message, answer, kInputDriftSimilarity);
    if (!byExemplar && !byDivergence) return answer;
    std::string regenerated = generateText(makeFewShotRetryGenConfig(request, retryPrompt), false, cancelToken);
    core::appLog("INFO", "fewshot_echo_guard: fired input_len=" + std::to_string(text::characterCount(message)) +
                            " echo_len=" + std::to_string(text::characterCount(answer)) +
                            " regen_len=" + std::to_string(text::characterCount(regenerated)) +
                            " by_exemplar=" + boolWord(byExemplar) + " by_divergence=" + boolWord(byDivergence) +
                            " sim=" + formatted("%.2f", textSimilarity(message, answer)) +
                            " regen_sim=" + formatted("%.2f", textSimilarity(message, regenerated)));
    return regenerated;
}

// Rewrites each sentence of the message on its own and stitches the results, keeping each
// segment's surrounding whitespace. It returns nullopt when fewer than two segments are non-blank,
// on cancellation, when the stitched text is blank, or when it still fails coverage.
std::optional<std::string> LocalRewriteEngine::repairCoverageBySegments(const std::string& message,
                                                                        const std::string& systemPrompt,
                                                                        std::int32_t maxNew, const std::string& mode,
                                                                        bool wrap, bool backstops,
                                                                        const RewriteCancellationToken* cancelToken) {
    const auto segments = splitSentences(message);
    std::size_t nonBlank = 0;
    for (const auto& s : segments) {
        if (!text::trimmed(s).empty()) ++nonBlank;
    }
    if (nonBlank < 2) return std::nullopt;

    const auto& blank = text::CharacterSet::whitespacesAndNewlines();
    std::string repaired;
    for (const auto& segment : segments) {
        // Cancellation is checked between segments; a generation already running gets the same
        // token through generateText.
        if (cancelToken && cancelToken->cancelled.get()) return std::nullopt;
        const std::string core = text::trimmed(segment);
        if (core.empty()) {
            repaired += segment;
            continue;
        }
        // Example: the segment "  Hi there.\n" gives leading "  ", core "Hi there." and trailing
        // "\n", and the core's rewrite is placed between them.
        const std::string withoutLeading = text::trimmingStart(segment, blank);
        const std::string leading = segment.substr(0, segment.size() - withoutLeading.size());
        const std::string withoutTrailing = text::trimmingEnd(segment, blank);
        const std::string trailing = segment.substr(withoutTrailing.size());
        GenConfig config;
        config.systemPrompt = systemPrompt;
        config.userText = core;
        config.maxNew = maxNew;
        // Only a core with no line feed of its own stops at a newline, so a segment that spans
        // lines is not cut at its first break.
        config.stopOnNewline = !holdsLineFeed(core);
        config.mode = mode;
        config.wrapInput = wrap;
        config.applyAmbientBackstops = backstops;
        config.family = currentFamily();
        repaired += leading + generateText(config, false, cancelToken) + trailing;
    }
    if (text::trimmed(repaired).empty()) return std::nullopt;
    if (measureRewriteCoverage(message, repaired).coverageFailed) return std::nullopt;
    return repaired;
}

// ---------------------------------------------------------------------------
// Reply drafts

std::shared_ptr<ReplyDraftHandle> LocalRewriteEngine::startReplyDraft(
    std::string thread, std::optional<std::string> systemPrompt, std::string tier,
    std::optional<std::string> extraContext, std::function<void(const std::string&)> onPiece,
    std::function<void(ReplyDraftResult)> completion) {
    // The handle is returned at once, even on failure, and the streaming decode receives this same
    // handle.
    auto handle = std::make_shared<StreamingDraftHandle>();
    if (!isReady()) {
        fnd::mainLoop().async([completion = std::move(completion)] {
            if (completion) completion(ReplyDraftResult::failed(LocalRewriteError::modelNotReady()));
        });
        return handle;
    }
    std::weak_ptr<LocalRewriteEngine> weak = weak_from_this();
    inferenceQueue_.async([weak, thread = std::move(thread), systemPrompt = std::move(systemPrompt),
                           tier = std::move(tier), extraContext = std::move(extraContext), handle,
                           onPiece = std::move(onPiece), completion = std::move(completion)] {
        auto engine = weak.lock();
        // Checked again when the task runs, because a swap may have unloaded the model after the
        // request was accepted.
        if (!engine || !engine->isReady()) {
            fnd::mainLoop().async([completion] {
                if (completion) completion(ReplyDraftResult::failed(LocalRewriteError::modelNotReady()));
            });
            return;
        }
        engine->draftReplyStream(thread, systemPrompt, tier, extraContext, handle, onPiece, completion);
    });
    return handle;
}

void LocalRewriteEngine::draftReplyStream(const std::string& thread, const std::optional<std::string>& systemPrompt,
                                          const std::string& tier, const std::optional<std::string>& extraContext,
                                          const std::shared_ptr<StreamingDraftHandle>& handle,
                                          const std::function<void(const std::string&)>& onPiece,
                                          const std::function<void(ReplyDraftResult)>& completion) {
    // A language is detected only for threads of at least 40 characters and at a confidence of 0.7
    // or more; otherwise expected is nullopt.
    const std::optional<std::string> expected =
        detectLanguage(thread, kReplyLanguageMinimumCharacters, kReplyLanguageMinimumConfidence);
    core::appLog("INFO", "reply_lang: tier=" + tier + " detected=" + expected.value_or("none"));
    std::string prompt = replyAssistNamePreamble(systemPrompt ? *systemPrompt : std::string(kDefaultReplyPrompt), tier);
    // Empty extra context is skipped, so the prompt never gains a trailing blank line.
    if (extraContext && !extraContext->empty()) prompt += "\n\n" + *extraContext;
    // The language lock is applied after the extra context, so it is built on the full prompt and
    // receives nullopt when no language was found.
    prompt = languageLockClause(prompt, expected);

    const GenConfig config = makeReplyDraftGenConfig(prompt, thread, expected, currentFamily());
    StateCache cache(*this);
    // The decode streams pieces through onPiece as they come, and the final result is then posted
    // once to the main loop.
    ReplyDraftResult result = streamReplyDecode(*backend_, generationHandles(), cache, config, *handle, onPiece);
    fnd::mainLoop().async([completion, result = std::move(result)]() mutable {
        if (completion) completion(std::move(result));
    });
}

// ---------------------------------------------------------------------------
// Swap and unload

bool LocalRewriteEngine::reloadIfLoadedModelDiffers(const std::string& expectedPath) {
    // The loaded path is compared under the lock. When it differs, the model is unloaded on the
    // inference queue. The call then waits up to kModelSwapTimeoutSeconds, which also starts a
    // load if none is running.
    bool differs = false;
    {
        std::lock_guard lock(mutex_);
        differs = loadedModelDiffers(expectedPath);
    }
    if (differs) {
        core::appLog("INFO", "local_rewrite_engine: model_swap_begin expected=" + expectedPath);
        std::weak_ptr<LocalRewriteEngine> weak = weak_from_this();
        // sync returns only after the unload task has run, which lets expectedPath be captured by
        // reference. Work queued before it finishes first, so no earlier rewrite or draft has its
        // handles freed during generation.
        inferenceQueue_.sync([weak, &expectedPath] {
            if (auto engine = weak.lock()) engine->unloadModel(expectedPath);
        });
    }
    // The unload left ready and loadInFlight cleared, so the preloadModel inside waitUntilReady
    // starts a new load.
    return waitUntilReady(kModelSwapTimeoutSeconds);
}

void LocalRewriteEngine::reloadIfLoadedModelDiffers(std::string expectedPath, std::function<void(bool)> completion) {
    std::weak_ptr<LocalRewriteEngine> weak = weak_from_this();
    // The blocking swap runs on the background worker, and readiness is reported on the main loop;
    // the result is false when the engine is already gone.
    fnd::BackgroundWork::shared().async(kSwapWorkLabel, [weak, expectedPath = std::move(expectedPath),
                                                         completion = std::move(completion)] {
        bool ready = false;
        if (auto engine = weak.lock()) ready = engine->reloadIfLoadedModelDiffers(expectedPath);
        fnd::mainLoop().async([completion, ready] {
            if (completion) completion(ready);
        });
    });
}

bool LocalRewriteEngine::loadedModelDiffers(const std::string& expectedPath) const {
    // Callers hold mutex_. An engine that is not ready, or has no recorded path, never counts as
    // differing. Example: ready with "a.gguf" loaded and "b.gguf" expected gives true.
    return state_.ready && state_.modelPath && *state_.modelPath != expectedPath;
}

void LocalRewriteEngine::unloadModel(const std::string& expectedPath) {
    {
        std::lock_guard lock(mutex_);
        // Another swap may have unloaded since this one looked: freeing again
        // would end the load it started, or pull the handles from under its
        // warm-up.
        if (!loadedModelDiffers(expectedPath)) return;
        releaseState();
    }
    // Resident size is read after the handles are freed, showing memory after the unload.
    core::appLog("INFO", "local_rewrite_engine: model_swap_unloaded rss_mb=" + std::to_string(residentSizeMb()));
}

}  // namespace quor::engines
