#pragma once
// Provisions the on-device model file: picks the catalogue entry for this
// machine, accepts a file already in place when its size matches, otherwise
// downloads it (resuming where it can), verifies its SHA-256, moves it into
// place with one atomic rename, asks the engine to switch to it and tells the
// user once that the program is ready.
//
// Its state is observable: every change posts `quorModelDownloadStateChanged`
// and sets `modelReadyFlag()`. Everything but the transfer and the digest
// runs on the main thread.

#include "engines/download_coordinator.hpp"
#include "engines/model_catalog.hpp"
#include "engines/model_download_error.hpp"
#include "engines/model_download_notifications.hpp"
#include "engines/rewrite_types.hpp"
#include "platform/foundation/log_sinks.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quor::engines {

// True exactly while the download state is alreadyDownloaded. Any thread.
LockedFlag& modelReadyFlag();

class ModelDownloadManager : public std::enable_shared_from_this<ModelDownloadManager> {
public:
    class State {
    public:
        enum class Kind { alreadyDownloaded, downloading, verifying, failed, unknown, cancelled };

        static State alreadyDownloaded(ModelCatalog::ModelSpec entry) { return State(Kind::alreadyDownloaded, std::move(entry)); }
        static State downloading(ModelCatalog::ModelSpec entry, double progress) {
            State state(Kind::downloading, std::move(entry));
            state.progress_ = progress;
            return state;
        }
        static State verifying(ModelCatalog::ModelSpec entry) { return State(Kind::verifying, std::move(entry)); }
        static State failed(std::optional<ModelCatalog::ModelSpec> entry, ModelDownloadError error) {
            State state(Kind::failed, std::move(entry));
            state.error_ = std::move(error);
            return state;
        }
        static State unknown() { return State(Kind::unknown, std::nullopt); }
        static State cancelled() { return State(Kind::cancelled, std::nullopt); }

        Kind kind() const { return kind_; }
        const std::optional<ModelCatalog::ModelSpec>& entry() const { return entry_; }
        double progress() const { return progress_; }
        const std::optional<ModelDownloadError>& error() const { return error_; }

    private:
        State(Kind kind, std::optional<ModelCatalog::ModelSpec> entry) : kind_(kind), entry_(std::move(entry)) {}
        Kind kind_;
        std::optional<ModelCatalog::ModelSpec> entry_;
        double progress_ = 0;
        std::optional<ModelDownloadError> error_;
    };

    struct EtaAnchor {
        double date = 0;  // wall-clock seconds
        double progress = 0;
    };

    // Asks the on-device engine to bring the model at `expectedPath` into use
    // and calls `completion` (from any thread) with whether it is ready.
    using ModelReload = std::function<void(const std::string& expectedPath, std::function<void(bool ready)> completion)>;

    static ModelDownloadManager& shared();
    // Forgets the process-wide manager, so the next use creates a fresh one (tests).
    static void resetSharedForTesting();
    // A manager of its own (tests).
    static std::shared_ptr<ModelDownloadManager> make();

    ModelDownloadManager(const ModelDownloadManager&) = delete;
    ModelDownloadManager& operator=(const ModelDownloadManager&) = delete;

    // Starts a provisioning run unless one is active or a transfer is under
    // way; `completion` runs on the main thread when the run it started has
    // ended, or at once when it starts none.
    void start(std::function<void()> completion = {});

    const State& state() const { return state_; }
    bool inFlight() const { return inFlight_; }
    const std::optional<EtaAnchor>& etaAnchor() const { return etaAnchor_; }

    // "Quor is active", "Setting up Quor… 42%", ...
    std::string statusText() const { return statusTextFor(state_); }
    static std::string statusTextFor(const State& state);
    // The remaining time while downloading; none in every other state.
    std::optional<std::string> etaText() const;
    static std::optional<std::string> etaText(const State& state, const std::optional<EtaAnchor>& anchor, double now);

    // Told before each change of the state.
    std::function<void()> onStateWillChange;
    // The engine switch after a download: the shared on-device engine's
    // reloadIfLoadedModelDiffers unless replaced (tests). Left empty, a
    // downloaded model counts as not started.
    ModelReload reloadModel;
    // Where the catalogue comes from (the process's catalogue unless replaced).
    std::function<ModelCatalog()> catalog;

    static std::string resumeDataKey(const ModelCatalog::ModelSpec& entry);

private:
    ModelDownloadManager();

    void ensureModel(std::function<void()> done);
    void downloadEnded(const ModelCatalog::ModelSpec& entry, const std::filesystem::path& destination,
                       bool startedFromResumeData, std::optional<std::filesystem::path> staged,
                       std::exception_ptr error, const std::shared_ptr<DownloadCoordinator>& coordinator,
                       std::function<void()> done);
    void verified(const ModelCatalog::ModelSpec& entry, const std::filesystem::path& destination,
                  const std::filesystem::path& staged, std::optional<std::string> digest, std::exception_ptr error,
                  std::function<void()> done);
    void setState(State state);
    void reportProgress(const ModelCatalog::ModelSpec& entry, double fraction);
    static bool fileSizeMatches(const ModelCatalog::ModelSpec& entry, const std::filesystem::path& file);
    static std::optional<ModelCatalog::ModelSpec> findManuallyPresentModel(const ModelCatalog& catalog);
    void postModelReadyNotification();

    State state_ = State::unknown();
    std::optional<EtaAnchor> etaAnchor_;
    platform::foundation::UnifiedLog log_{"com.quor.app", "ModelDownload"};
    bool inFlight_ = false;
    bool wasFreshDownload_ = false;
    bool didFireReadyToast_ = false;
};

}  // namespace quor::engines
