/*
 * Runs one provisioning pass for the on-device model. start guards against overlapping runs and
 * calls ensureModel, which picks the catalogue entry, accepts a correctly sized file already in
 * place, or checks free space and hands the transfer to a DownloadCoordinator writing beside the
 * destination. When the transfer ends, downloadEnded stores or drops resume data and turns errors
 * into failed states; on success the SHA-256 is computed on a background queue and verified
 * renames the file into place and asks reloadModel to load it. Every transition passes through
 * setState, and callbacks hop back to the main loop holding only a weak reference to the manager.
 */
#include "engines/model_download_manager.hpp"
#include "engines/progress_percent.hpp"

#include "platform/foundation/shared_instance.hpp"

#include "engines/local_rewrite_engine.hpp"
#include "platform/foundation/background_work.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/foundation/disk_capacity.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/foundation/user_notifications.hpp"

#include <cmath>

namespace quor::engines {

namespace fnd = platform::foundation;
using fnd::LogType;

namespace {

// Example: a model of 2,000,000,000 bytes needs 2,524,288,000 bytes free before a download starts.
constexpr std::int64_t kDiskHeadroomBytes = 524'288'000;  // 500 MiB beside the model itself

// One such entry anywhere in the catalogue marks the whole catalogue unusable for download.
bool hasNoDownloadAddress(const ModelCatalog::ModelSpec& entry) {
    return entry.url.empty() || entry.url == "about:blank";
}

// A URLError passes through unchanged; any other std::exception gets the fallback code with its
// what() text in parentheses; anything else gets the bare fallback code.
fnd::URLError asURLError(const std::exception_ptr& error, fnd::URLErrorCode fallback) {
    try {
        std::rethrow_exception(error);
    } catch (const fnd::URLError& urlError) {
        return urlError;
    } catch (const std::exception& other) {
        return fnd::URLError(fallback, std::string(fnd::urlErrorDescription(fallback)) + " (" + other.what() + ")");
    } catch (...) {
    }
    return fnd::URLError(fallback);
}

}  // namespace

// Allocated once and never deleted, so static destruction at exit never destroys it while other
// code may still read it.
LockedFlag& modelReadyFlag() {
    static LockedFlag* flag = new LockedFlag();
    return *flag;
}

namespace {
// Created lazily through make(); resetSharedForTesting drops it so the next shared() builds a new
// manager.
fnd::SharedInstance<ModelDownloadManager>& sharedManager() {
    static auto* slot = new fnd::SharedInstance<ModelDownloadManager>([] { return ModelDownloadManager::make(); });
    return *slot;
}
}  // namespace

ModelDownloadManager& ModelDownloadManager::shared() { return sharedManager().get(); }

void ModelDownloadManager::resetSharedForTesting() { sharedManager().reset(); }

std::shared_ptr<ModelDownloadManager> ModelDownloadManager::make() {
    // Plain new because the constructor is private, which std::make_shared cannot reach.
    return std::shared_ptr<ModelDownloadManager>(new ModelDownloadManager());
}

// catalog is read again at each run, so every run sees the catalogue as it is at that moment.
ModelDownloadManager::ModelDownloadManager()
    : reloadModel([](const std::string& expectedPath, std::function<void(bool)> completion) {
          LocalRewriteEngine::shared().reloadIfLoadedModelDiffers(expectedPath, std::move(completion));
      }),
      catalog([] { return ModelCatalog::shared(); }) {}

// One key per file name, so each model file keeps its own resume data; entries sharing a file name
// share it.
std::string ModelDownloadManager::resumeDataKey(const ModelCatalog::ModelSpec& entry) {
    return "modelDownloadResumeData_" + entry.filename;
}

void ModelDownloadManager::start(std::function<void()> completion) {
    // A state of downloading or verifying also refuses a new run even when inFlight_ is clear; the
    // caller's completion still runs at once.
    if (inFlight_ || state_.kind() == State::Kind::downloading || state_.kind() == State::Kind::verifying) {
        if (completion) completion();
        return;
    }
    inFlight_ = true;
    std::weak_ptr<ModelDownloadManager> weakSelf = weak_from_this();
    // inFlight_ is cleared only if the manager still exists; the caller's completion runs either
    // way.
    ensureModel([weakSelf, completion = std::move(completion)] {
        if (auto self = weakSelf.lock()) self->inFlight_ = false;
        if (completion) completion();
    });
}

void ModelDownloadManager::ensureModel(std::function<void()> done) {
    // A copy, so the whole run works from one catalogue even if the source changes meanwhile.
    const ModelCatalog current = catalog();
    const auto selected = selectModelForThisMac(current);
    if (!selected) {
        // A catalogue without entries has nothing to offer.
        log_.write(LogType::Error, "catalog unusable for download and no model on disk");
        setState(State::failed(std::nullopt, ModelDownloadError::malformedCatalog()));
        done();
        return;
    }
    const ModelCatalog::ModelSpec entry = *selected;
    const std::filesystem::path destination = modelsFolder() / entry.filename;

    std::error_code ec;
    // A file whose size matches is accepted with no digest check; a wrong size is deleted (errors
    // ignored) and the run goes on to download.
    if (std::filesystem::exists(destination, ec)) {
        if (fileSizeMatches(entry, destination)) {
            log_.write(LogType::Info, "model present + size ok at " + destination.string());
            setState(State::alreadyDownloaded(entry));
            done();
            return;
        }
        log_.write(LogType::Error, "model present but size mismatch — deleting and re-fetching");
        std::filesystem::remove(destination, ec);
    }

    bool unusable = false;
    // An address is missing from some entry, even if the selected one has one, so no download is
    // tried; the first file found on disk in catalogue key order is used instead, with no size
    // check.
    for (const auto& [key, model] : current.models) unusable = unusable || hasNoDownloadAddress(model);
    if (unusable) {
        if (auto found = findManuallyPresentModel(current)) {
            log_.write(LogType::Error, "catalog unusable for download; using manually-present model " + found->filename);
            setState(State::alreadyDownloaded(*found));
        } else {
            log_.write(LogType::Error, "catalog unusable for download and no model on disk");
            setState(State::failed(entry, ModelDownloadError::malformedCatalog()));
        }
        done();
        return;
    }

    // When free space cannot be read, the check is skipped and the download goes ahead.
    if (auto available = fnd::availableCapacityForImportantUsage(modelsFolder())) {
        const std::int64_t need = entry.size_bytes + kDiskHeadroomBytes;
        if (*available < need) {
            log_.write(LogType::Error,
                       "insufficient disk: need " + std::to_string(need) + " have " + std::to_string(*available));
            setState(State::failed(entry, ModelDownloadError::insufficientDiskSpace(need, *available)));
            done();
            return;
        }
    }

    // wasFreshDownload_ is set only here, so the ready notification follows only a run that
    // actually transferred; the ETA anchor is cleared to measure this transfer alone.
    wasFreshDownload_ = true;
    etaAnchor_.reset();
    setState(State::downloading(entry, 0));

    const auto resumeData = fnd::UserDefaults::standard().dataForKey(resumeDataKey(entry));

    std::filesystem::path staging = destination;
    staging += ".partial";
    auto coordinator = std::make_shared<DownloadCoordinator>(staging);
    std::weak_ptr<ModelDownloadManager> weakSelf = weak_from_this();
    // Progress may arrive off the main thread, so it is moved to the main loop before touching
    // state.
    coordinator->onProgress = [weakSelf, entry](double fraction) {
        fnd::mainLoop().async([weakSelf, entry, fraction] {
            if (auto self = weakSelf.lock()) self->reportProgress(entry, fraction);
        });
    };
    // The session is captured by the completion, which keeps it alive until
    // finishTasksAndInvalidate runs on the main loop.
    auto session = std::make_shared<fnd::URLSession>(fnd::URLSessionConfiguration::defaultConfiguration(), coordinator);
    const bool fromResumeData = resumeData.has_value();
    coordinator->download(
        *session, entry.url, resumeData,
        [weakSelf, session, coordinator, entry, destination, fromResumeData, done](
            std::optional<std::filesystem::path> staged, std::exception_ptr error) {
            fnd::mainLoop().async([weakSelf, session, coordinator, entry, destination, fromResumeData, done,
                                   staged = std::move(staged), error] {
                session->finishTasksAndInvalidate();
                auto self = weakSelf.lock();
                if (!self) return;
                self->downloadEnded(entry, destination, fromResumeData, staged, error, coordinator, done);
            });
        });
}

// Two error paths: a ModelDownloadError thrown by the transfer keeps its own case, and every other
// failure is treated as a URL error.
void ModelDownloadManager::downloadEnded(const ModelCatalog::ModelSpec& entry, const std::filesystem::path& destination,
                                         bool startedFromResumeData, std::optional<std::filesystem::path> staged,
                                         std::exception_ptr error,
                                         const std::shared_ptr<DownloadCoordinator>& coordinator,
                                         std::function<void()> done) {
    auto& defaults = fnd::UserDefaults::standard();
    const std::string key = resumeDataKey(entry);
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const ModelDownloadError& downloadError) {
            log_.write(LogType::Error, "download failed: " + downloadError.description());
            // An answer that is not the file (a 416 to the range asked for, a
            // 5xx, ...) ends the resumed transfer, and the session lets the
            // partial file go with it: resume data kept now would point at
            // nothing and fail the next run the same way.
            if (startedFromResumeData) defaults.removeObjectForKey(key);
            setState(State::failed(entry, downloadError));
        } catch (...) {
            // Fresh resume data from this failure replaces the stored one; otherwise stored data
            // is kept except when the failure was cannotDecodeRawData on a resumed run.
            const fnd::URLError urlError = asURLError(error, fnd::URLErrorCode::unknown);
            if (auto produced = coordinator->producedResumeData()) {
                defaults.setData(key, *produced);
            } else if (startedFromResumeData && urlError.code() == fnd::URLErrorCode::cannotDecodeRawData) {
                // Resume data that can no longer be used would fail every
                // later run the same way: the next run starts afresh.
                defaults.removeObjectForKey(key);
            }
            log_.write(LogType::Error, "download network error: " + std::to_string(urlError.codeNumber()));
            // A write that failed while the volume lacks the room the model
            // needs is a full disk, not the connection: the user is told so.
            const auto available = urlError.code() == fnd::URLErrorCode::cannotWriteToFile
                                       ? fnd::availableCapacityForImportantUsage(modelsFolder())
                                       : std::nullopt;
            const std::int64_t need = entry.size_bytes + kDiskHeadroomBytes;
            if (available && *available < need) {
                log_.write(LogType::Error,
                           "insufficient disk: need " + std::to_string(need) + " have " + std::to_string(*available));
                setState(State::failed(entry, ModelDownloadError::insufficientDiskSpace(need, *available)));
            } else {
                setState(State::failed(entry, ModelDownloadError::network(urlError)));
            }
        }
        done();
        return;
    }

    // The transfer completed, so stored resume data is dropped before the next run could try to
    // resume it.
    defaults.removeObjectForKey(key);
    setState(State::verifying(entry));
    const std::filesystem::path file = *staged;
    std::weak_ptr<ModelDownloadManager> weakSelf = weak_from_this();
    // Hashing runs off the main thread; its digest or its exception is carried back to the main
    // loop for verified.
    fnd::BackgroundWork::shared().async("quor.model-download.verify", [weakSelf, entry, destination, file, done] {
        std::optional<std::string> digest;
        std::exception_ptr failure;
        try {
            digest = hashFileSHA256(file);
        } catch (...) {
            failure = std::current_exception();
        }
        fnd::mainLoop().async([weakSelf, entry, destination, file, digest, failure, done] {
            if (auto self = weakSelf.lock()) self->verified(entry, destination, file, digest, failure, done);
        });
    });
}

void ModelDownloadManager::verified(const ModelCatalog::ModelSpec& entry, const std::filesystem::path& destination,
                                    const std::filesystem::path& staged, std::optional<std::string> digest,
                                    std::exception_ptr error, std::function<void()> done) {
    std::error_code ec;
    if (error) {
        std::filesystem::remove(staged, ec);
        // A hash failure that is not a URLError becomes a network error with code cannotOpenFile;
        // the staged file is removed either way.
        setState(State::failed(entry, ModelDownloadError::network(asURLError(error, fnd::URLErrorCode::cannotOpenFile))));
        done();
        return;
    }
    // An exact string comparison: a digest differing only in letter case counts as a mismatch.
    if (*digest != entry.sha256) {
        log_.write(LogType::Error, "checksum mismatch expected=" + entry.sha256 + " actual=" + *digest);
        std::filesystem::remove(staged, ec);
        setState(State::failed(entry, ModelDownloadError::checksumMismatch(entry.sha256, *digest)));
        done();
        return;
    }
    // One rename replaces an older file, so the destination never goes
    // missing between a delete and a move.
    std::filesystem::rename(staged, destination, ec);
    // On a failed rename the staged file stays where it is and the run reports cannotMoveFile.
    if (ec) {
        log_.write(LogType::Error, "failed to move verified model into place: " + ec.message());
        setState(State::failed(entry, ModelDownloadError::network(fnd::URLError(fnd::URLErrorCode::cannotMoveFile))));
        done();
        return;
    }
    log_.write(LogType::Info, "model downloaded + verified at " + destination.string());
    // Set before the engine load, so modelReadyFlag is true while the load is pending and may turn
    // false again if it fails.
    setState(State::alreadyDownloaded(entry));

    std::weak_ptr<ModelDownloadManager> weakSelf = weak_from_this();
    // finish may be called from any thread; a not-ready load turns the state to failed even though
    // the file is in place, and the ready notification fires at most once per manager.
    auto finish = [weakSelf, entry, done](bool ready) {
        fnd::mainLoop().async([weakSelf, entry, done, ready] {
            auto self = weakSelf.lock();
            if (self && !ready) {
                self->log_.write(LogType::Error, "model verified but engine load failed");
                self->setState(State::failed(entry, ModelDownloadError::engineLoadFailed("engine load returned not-ready")));
            } else if (self && self->wasFreshDownload_ && !self->didFireReadyToast_) {
                self->didFireReadyToast_ = true;
                self->postModelReadyNotification();
            }
            done();
        });
    };
    if (reloadModel) {
        reloadModel(destination.string(), finish);
    } else {
        // With no reload function the run ends as engineLoadFailed.
        finish(false);
    }
}

void ModelDownloadManager::setState(State state) {
    // Observers are told before the assignment, so they can still read the old state; the flag and
    // the notification follow the new one.
    if (onStateWillChange) onStateWillChange();
    state_ = std::move(state);
    modelReadyFlag().set(state_.kind() == State::Kind::alreadyDownloaded);
    fnd::NotificationCenter::defaultCenter().post({quorModelDownloadStateChanged, {}, {}});
}

void ModelDownloadManager::reportProgress(const ModelCatalog::ModelSpec& entry, double fraction) {
    // Late progress after a failure or during verifying is dropped, so it cannot turn the state
    // back to downloading.
    if (state_.kind() != State::Kind::downloading) return;
    // The anchor is the first positive progress, so a resumed transfer starting at 0.4 measures
    // speed from 0.4, not from zero.
    if (!etaAnchor_ && fraction > 0) etaAnchor_ = EtaAnchor{fnd::wallSeconds(), fraction};
    setState(State::downloading(entry, fraction));
}

bool ModelDownloadManager::fileSizeMatches(const ModelCatalog::ModelSpec& entry, const std::filesystem::path& file) {
    // A size of zero or less means the size is unknown, and any file is accepted; an unreadable
    // size counts as a mismatch.
    if (entry.size_bytes <= 0) return true;
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    return !ec && static_cast<std::int64_t>(size) == entry.size_bytes;
}

std::optional<ModelCatalog::ModelSpec> ModelDownloadManager::findManuallyPresentModel(const ModelCatalog& catalog) {
    const auto folder = modelsFolder();
    for (const auto& [key, entry] : catalog.models) {
        std::error_code ec;
        // std::map iterates in key order, so the first key whose file exists wins.
        if (std::filesystem::exists(folder / entry.filename, ec)) return entry;
    }
    return std::nullopt;
}

void ModelDownloadManager::postModelReadyNotification() {
    auto& center = fnd::UserNotificationCenter::current();
    // Authorization is asked each time; the notification is added only when it is granted.
    center.requestAuthorization(fnd::authorizationAlert | fnd::authorizationSound, [&center](bool granted) {
        if (!granted) return;
        center.add({"quor.model.ready", "Quor is ready",
                    "Type in any app and pause — Quor will suggest improvements.", false, false});
    });
}

std::string ModelDownloadManager::statusTextFor(const State& state) {
    switch (state.kind()) {
        case State::Kind::alreadyDownloaded: return "Quor is active";
        case State::Kind::downloading: {
            // A progress that is no number has no percentage to show.
            const auto percent = progressPercentText(state.progress());
            return percent ? "Setting up Quor… " + *percent : std::string("Setting up Quor…");
        }
        case State::Kind::verifying: return "Verifying download…";
        // A failed state with no error reads "Setup failed — " with nothing after it.
        case State::Kind::failed: return "Setup failed — " + (state.error() ? state.error()->userMessage() : "");
        case State::Kind::unknown: return "Starting up…";
        case State::Kind::cancelled: return "Setup paused";
    }
    // Reached only for a Kind value outside the listed cases.
    return "Starting up…";
}

std::optional<std::string> ModelDownloadManager::etaText() const {
    return etaText(state_, etaAnchor_, fnd::wallSeconds());
}

std::optional<std::string> ModelDownloadManager::etaText(const State& state, const std::optional<EtaAnchor>& anchor,
                                                         double now) {
    if (state.kind() != State::Kind::downloading || !anchor) return std::nullopt;
    const double progress = state.progress();
    const double gained = progress - anchor->progress;
    // Under one percent gained or under 3 seconds elapsed gives no text, as the rate would be too
    // noisy.
    if (gained < 0.01) return std::nullopt;
    const double elapsed = now - anchor->date;
    if (elapsed < 3) return std::nullopt;
    const double remaining = (1 - progress) * elapsed / gained;
    if (remaining < 60) return "Less than a minute remaining";
    const long minutes = std::lround(remaining / 60);
    // Remaining 60 to 89 seconds rounds to 1 minute; 90 seconds rounds to 2.
    if (minutes <= 1) return "~1 minute remaining";
    return "~" + std::to_string(minutes) + " minutes remaining";
}

}  // namespace quor::engines
