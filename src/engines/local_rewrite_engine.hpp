#pragma once
// The on-device engine: one process-wide object that owns one llama.cpp
// model, its context, its vocabulary and two sampler chains (the family's
// main chain and the reply chain), and serves every rewrite and reply draft.
//
// States: unloaded → loading (preloadModel) → ready (after the warm-up) →
// unloaded again (a swap's unload, or a failed load). Every read and write of
// the state happens under one lock, which is never held across a llama.cpp
// call except while the unload frees the handles. All generation work runs on
// the serial queue "quor.local-rewrite.inference", one request at a time; the
// load and its warm-up run as background work of their own while `ready` is false,
// so they never meet a request.

#include "engines/engine_text.hpp"
#include "engines/generation_loop.hpp"
#include "engines/generation_settings.hpp"
#include "engines/llama_backend.hpp"
#include "engines/rewrite_types.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/foundation/serial_queue.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quor::engines {

// The outcome of a rewrite request: the final text, or the engine's error.
class RewriteResult {
public:
    RewriteResult(std::string text) : value_(std::move(text)) {}
    RewriteResult(LocalRewriteError error) : value_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<std::string>(value_); }
    const std::string& text() const { return std::get<std::string>(value_); }
    const LocalRewriteError& error() const { return std::get<LocalRewriteError>(value_); }

private:
    std::variant<std::string, LocalRewriteError> value_;
};

class LocalRewriteEngine final : public ReplyDraftBackend, public std::enable_shared_from_this<LocalRewriteEngine> {
public:
    using RewriteInstruction = engines::RewriteInstruction;
    using LocalRewriteError = engines::LocalRewriteError;

    struct State {
        bool ready = false;
        bool loadInFlight = false;
        llama_model* model = nullptr;
        llama_context* ctx = nullptr;
        const llama_vocab* vocab = nullptr;
        llama_sampler* sampler = nullptr;
        llama_sampler* replySampler = nullptr;
        std::optional<std::string> modelPath;
        ModelFamily family = ModelFamily::gemma3n;
        std::vector<llama_token> cachedPromptTokens;
    };

    // The process-wide engine on llama.cpp, created on first use, never released.
    static LocalRewriteEngine& shared();
    // Forgets the process-wide engine, so the next use creates a fresh one (tests).
    static void resetSharedForTesting();
    // Makes `engine` the process-wide engine (tests of the callers, over a scripted backend).
    static void installSharedForTesting(std::shared_ptr<LocalRewriteEngine> engine);
    // An engine of its own over the given backend (tests, benchmarks).
    static std::shared_ptr<LocalRewriteEngine> create(std::shared_ptr<InferenceBackend> backend);
    ~LocalRewriteEngine() override;

    // ---- Load and readiness.
    // Starts the background load unless ready or already loading; returns at once.
    void preloadModel();
    bool isReady() const;
    // Loads first when needed, then polls every 200 ms until ready, until the
    // load has ended, or until the timeout (seconds of real time) has passed.
    // Blocks the calling thread: never call it on the main thread.
    bool waitUntilReady(double timeoutSeconds);

    // ---- Rewrites. The completion receives the final text or the error, on
    // the main loop, exactly once; `onToken` receives the first generation's
    // answer as it grows, on the inference queue.
    void rewrite(std::string text, RewriteInstruction instruction,
                 std::shared_ptr<RewriteCancellationToken> cancelToken, std::optional<std::string> extraSystemContext,
                 std::optional<std::string> voiceFewShot, TextPieceHandler onToken,
                 std::function<void(RewriteResult)> completion);

    // ---- Reply drafts (pieces and completion on the main loop).
    std::shared_ptr<ReplyDraftHandle> startReplyDraft(std::string thread, std::optional<std::string> systemPrompt,
                                                      std::string tier, std::optional<std::string> extraContext,
                                                      std::function<void(const std::string&)> onPiece,
                                                      std::function<void(ReplyDraftResult)> completion) override;

    // ---- Swap. Unloads the loaded model when its path is not the expected
    // one, then loads (again) and waits up to 180 s; true when ready at the end.
    // The blocking form must not run on the main thread; the other runs on a
    // thread of its own and reports on the main loop.
    bool reloadIfLoadedModelDiffers(const std::string& expectedPath);
    void reloadIfLoadedModelDiffers(std::string expectedPath, std::function<void(bool)> completion);

    // ---- For tests and benchmarks.
    // One generation on the current state, as requests and the warm-up run it.
    std::string generateText(const GenConfig& config, bool quiet, const RewriteCancellationToken* cancelToken);
    platform::foundation::SerialQueue& inferenceQueue() { return inferenceQueue_; }
    State stateSnapshot() const;
    // The six warm-up texts, in order.
    static const std::vector<std::string>& warmupTexts();

private:
    explicit LocalRewriteEngine(std::shared_ptr<InferenceBackend> backend);

    class StateCache;
    void loadModel(platform::foundation::Duration startUptime, std::uint64_t startRssMb);
    void warmUp();
    RewriteResult shapeRewriteOutput(const std::string& text, const RewriteInstruction& instruction,
                                     const RewriteCancellationToken* cancelToken,
                                     const std::optional<std::string>& extraSystemContext,
                                     const std::optional<std::string>& voiceFewShot, const TextPieceHandler& onToken);
    // The answer, or its regeneration without the voice block when it copied
    // one of the voice examples or drifted away from the message.
    std::string applyEchoGuard(const std::string& message, std::string answer,
                               const std::optional<std::string>& voiceFewShot, const GenConfig& request,
                               const std::string& retryPrompt, const RewriteCancellationToken* cancelToken);
    std::optional<std::string> repairCoverageBySegments(const std::string& message, const std::string& systemPrompt,
                                                        std::int32_t maxNew, const std::string& mode, bool wrap,
                                                        bool backstops, const RewriteCancellationToken* cancelToken);
    void draftReplyStream(const std::string& thread, const std::optional<std::string>& systemPrompt,
                          const std::string& tier, const std::optional<std::string>& extraContext,
                          const std::shared_ptr<StreamingDraftHandle>& handle,
                          const std::function<void(const std::string&)>& onPiece,
                          const std::function<void(ReplyDraftResult)>& completion);
    // Unloads a ready model whose path is not the expected one; does nothing
    // once another swap has unloaded it (a new load may be under way).
    void unloadModel(const std::string& expectedPath);
    // A ready model is loaded from another path than the expected one; the
    // caller holds the lock.
    bool loadedModelDiffers(const std::string& expectedPath) const;
    // Frees the loaded handles and empties the state; the caller holds the lock.
    void releaseState();
    // The handles a generation uses, read under the lock.
    GenerationHandles generationHandles() const;
    ModelFamily currentFamily() const;

    std::shared_ptr<InferenceBackend> backend_;
    mutable std::mutex mutex_;
    State state_;
    platform::foundation::SerialQueue inferenceQueue_{"quor.local-rewrite.inference"};
};

// Resident size of the process in MiB, from the process information (0 when it cannot be read).
std::uint64_t residentSizeMb();
// Physical footprint in MiB: resident plus swapped-out memory (0 when unknown).
std::uint64_t physicalFootprintMb();

}  // namespace quor::engines
