/*
 * Tests offerMoveToApplications and detachDiskImage against a file-system root redirected under
 * the test home, with a workspace that records requests instead of acting on them. Each test picks
 * where the program runs from with startFrom, answers alerts through a chooser that records every
 * alert, and then checks the copied bundle, the recorded workspace requests, termination through
 * the application delegate, and the log lines. Relaunch, ejecting the disk image and quitting
 * happen on a later run-loop turn, so tests advance the test clock by zero before checking them.
 * Copies are told apart by the text written into each bundle's executable file.
 */
#include "app/move_to_applications.hpp"

#include "platform/ui/application.hpp"
#include "platform/ui/menu.hpp"
#include "platform/ui/testing.hpp"
#include "platform/workspace/bundle_locations.hpp"
#include "platform/workspace/workspace.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace quor::app {
namespace {

namespace fs = std::filesystem;
namespace fnd = platform::foundation;
namespace ui = platform::ui;
namespace ws = platform::workspace;

// A snapshot of one alert's texts, buttons and style, taken by the chooser before it answers.
struct ShownAlert {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;
    ui::Alert::Style style;
};

// An application delegate that notes termination. It also records how many workspace requests
// existed at that moment, so a test can prove the eject was requested before the program quit.
class TerminationWatch : public ui::ApplicationDelegate {
public:
    void applicationWillTerminate() override {
        terminated = true;
        requestsAtTermination = ws::Workspace::shared().requests().size();
    }
    bool terminated = false;
    std::size_t requestsAtTermination = 0;
};

class MoveToApplicationsTest : public testing::QuorTest {
protected:
    // The watch is installed as delegate only after the application is reset. The root's
    // Applications and Volumes folders are created, but the user's own Applications folder under
    // the home is left missing so tests can see when it gets created.
    MoveToApplicationsTest() {
        ui::resetUserInterfaceForTesting();
        ui::Application::resetForTesting();
        ui::Application::shared().setDelegate(watch);
        ws::Workspace::shared().resetForTesting();
        ws::resetBundleLocationsForTesting();
        ws::setFileSystemRoot(root);
        fs::create_directories(root / "Applications");
        fs::create_directories(root / "Volumes");
        // The first alert gets firstAnswer. Every later alert, such as the failure warning, is
        // answered with its first button.
        ui::Alert::setChooser([this](ui::Alert& alert) {
            alerts.push_back({alert.messageText, alert.informativeText, alert.buttons(), alert.alertStyle});
            alert.respond(alerts.size() == 1 ? firstAnswer : ui::kAlertFirstButtonReturn);
        });
    }
    ~MoveToApplicationsTest() override {
        ui::resetUserInterfaceForTesting();
        ui::Application::resetForTesting();
        ws::Workspace::shared().resetForTesting();
        ws::resetBundleLocationsForTesting();
    }

    // A bundle with an identifier and one file whose text tells copies apart.
    static void makeBundle(const fs::path& bundle, const std::string& identifier, const std::string& version) {
        // The identifier written here is what bundleIdentifierAtPath later reads to tell the
        // program's own bundle from a foreign one.
        ws::writeBundleInfo(bundle, identifier);
        fs::create_directories(bundle / "Contents" / "MacOS");
        std::ofstream(bundle / "Contents" / "MacOS" / "Quor") << version;
    }
    static std::string versionAt(const fs::path& bundle) {
        std::ifstream in(bundle / "Contents" / "MacOS" / "Quor");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Starts the program from `bundle` (a new version of it).
    fs::path startFrom(const fs::path& bundle) {
        // Always uses the program's identifier and the text "new". A successful move is then seen
        // as "new" at the destination, while a pre-existing copy reads "old" or "theirs".
        makeBundle(bundle, "com.quor.app", "new");
        ws::setMainBundlePath(bundle);
        return bundle;
    }
    std::vector<std::string> messages() { return env.logFileMessages(); }
    // Names are sorted so comparisons do not depend on directory iteration order. The folder must
    // exist, or the iterator throws.
    static std::vector<std::string> entries(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Paths under root pass through the redirected file system. userApplications sits directly
    // under the home instead.
    const fs::path root = env.home() / "disk";
    const fs::path applications = root / "Applications";
    const fs::path userApplications = env.home() / "Applications";
    std::shared_ptr<TerminationWatch> watch = std::make_shared<TerminationWatch>();
    std::vector<ShownAlert> alerts;
    ui::ModalResponse firstAnswer = ui::kAlertFirstButtonReturn;
};

// Running from Volumes/Quor/Quor.app counts as a mounted image. An older copy with an extra stale
// file already sits at the destination, to show that the copy replaces the bundle rather than
// merging into it.
TEST_F(MoveToApplicationsTest, FromAMountedImageCopiesRelaunchesEjectsAndQuits) {
    const auto source = startFrom(root / "Volumes" / "Quor" / "Quor.app");
    makeBundle(applications / "Quor.app", "com.quor.app", "old");
    std::ofstream(applications / "Quor.app" / "Contents" / "stale") << "x";

    EXPECT_TRUE(offerMoveToApplications());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Move Quor to your Applications folder?");
    EXPECT_EQ(alerts[0].informative,
              "Quor needs to live in your Applications folder to work properly. It will move itself and reopen "
              "automatically.");
    EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"Move to Applications", "Quit"}));
    // The application is active after the offer, so the alert is shown in front.
    EXPECT_TRUE(ui::Application::shared().isActive());

    // The older copy was replaced whole; nothing is left beside it.
    const auto destination = applications / "Quor.app";
    EXPECT_EQ(versionAt(destination), "new");
    EXPECT_FALSE(fs::exists(destination / "Contents" / "stale"));
    EXPECT_EQ(entries(applications), std::vector<std::string>{"Quor.app"});
    EXPECT_EQ(versionAt(source), "new") << "the original stays on the image";

    EXPECT_FALSE(watch->terminated) << "the relaunch completes later";
    // Advancing by zero runs the work queued for the next turn: the relaunch, the eject, and then
    // termination.
    env.advance(fnd::Duration::zero());
    EXPECT_TRUE(watch->terminated);
    const auto requests = ws::Workspace::shared().requests();
    // The expected order is openApplication on the new copy with newInstance, then hdiutil detach
    // of the image's mount point, Volumes/Quor.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, "openApplication");
    EXPECT_EQ(requests[0].target, destination.string());
    EXPECT_EQ(requests[0].arguments, std::vector<std::string>{"newInstance"});
    EXPECT_EQ(requests[1].kind, "launch");
    EXPECT_EQ(requests[1].target, "/usr/bin/hdiutil");
    EXPECT_EQ(requests[1].arguments, (std::vector<std::string>{"detach", (root / "Volumes" / "Quor").string()}));
    EXPECT_EQ(watch->requestsAtTermination, 2u) << "the image is ejected before the program quits";

    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "relocate: running from mounted DMG, offering move to /Applications",
                              "relocate: copied to " + destination.string() + ", relaunching",
                          }));
}

// A path containing AppTranslocation is treated as translocated. The bundle is moved and
// relaunched, but nothing is detached, so only one request is recorded.
TEST_F(MoveToApplicationsTest, FromATranslocatedPathMovesWithoutEjecting) {
    startFrom(root / "private" / "var" / "folders" / "xy" / "T" / "AppTranslocation" / "1F2E" / "d" / "Quor.app");
    EXPECT_TRUE(offerMoveToApplications());
    env.advance(fnd::Duration::zero());
    EXPECT_TRUE(watch->terminated);
    EXPECT_EQ(versionAt(applications / "Quor.app"), "new");
    const auto requests = ws::Workspace::shared().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, "openApplication");
    const auto lines = messages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "relocate: running from translocated path, offering move to /Applications");
}

// A bundle already in the Applications folder returns false with no alert, no log line and no
// request.
TEST_F(MoveToApplicationsTest, StartedFromApplicationsItOffersNothing) {
    startFrom(applications / "Quor.app");
    EXPECT_FALSE(offerMoveToApplications());
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(ws::Workspace::shared().requests().empty());
}

// Choosing Quit terminates at once, before any clock advance. The function still returns true, and
// nothing is copied or requested.
TEST_F(MoveToApplicationsTest, DecliningQuitsAtOnceAndCopiesNothing) {
    startFrom(root / "Volumes" / "Quor" / "Quor.app");
    firstAnswer = ui::kAlertSecondButtonReturn;
    EXPECT_TRUE(offerMoveToApplications());
    EXPECT_TRUE(watch->terminated);
    EXPECT_TRUE(entries(applications).empty());
    EXPECT_TRUE(ws::Workspace::shared().requests().empty());
    EXPECT_EQ(messages().back(), "relocate: user declined, quitting");
}

// With the root Applications folder read-only, the copy goes to the user's Applications folder,
// which is created for it. No log line contains ERROR, so this fallback is not reported as a
// failure.
TEST_F(MoveToApplicationsTest, AnUnwritableApplicationsFolderSendsTheCopyToTheUsersOwn) {
    startFrom(root / "Volumes" / "Quor" / "Quor.app");
    ws::setReadOnlyFolder(applications, true);
    ASSERT_FALSE(fs::exists(userApplications));
    EXPECT_TRUE(offerMoveToApplications());
    EXPECT_TRUE(entries(applications).empty());
    EXPECT_EQ(versionAt(userApplications / "Quor.app"), "new");
    EXPECT_EQ(ws::Workspace::shared().requests().at(0).target, (userApplications / "Quor.app").string());
    for (const auto& line : messages()) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
}

// A bundle with another identifier at the destination is kept unchanged. The copy falls through to
// the user's folder, and the second log line says why the first folder was skipped.
TEST_F(MoveToApplicationsTest, AForeignBundleAtTheDestinationIsLeftAlone) {
    startFrom(root / "Volumes" / "Quor" / "Quor.app");
    makeBundle(applications / "Quor.app", "com.example.other", "theirs");
    EXPECT_TRUE(offerMoveToApplications());
    EXPECT_EQ(versionAt(applications / "Quor.app"), "theirs");
    EXPECT_EQ(ws::bundleIdentifierAtPath(applications / "Quor.app"), "com.example.other");
    EXPECT_EQ(entries(applications), std::vector<std::string>{"Quor.app"});
    EXPECT_EQ(versionAt(userApplications / "Quor.app"), "new");
    const auto lines = messages();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "relocate: " + (applications / "Quor.app").string() + " exists but is not Quor, skipping folder");
}

// Both destinations fail. The installed "old" copy must survive intact, and the user's folder must
// exist but stay empty, so each failed attempt cleans up its partial copy.
TEST_F(MoveToApplicationsTest, AFailedCopyKeepsTheInstalledCopyWarnsAndLaunchesOn) {
    const auto source = startFrom(root / "Volumes" / "Quor" / "Quor.app");
    // A named pipe inside the bundle cannot be copied, so every copy fails part-way.
    ASSERT_EQ(::mkfifo((source / "Contents" / "pipe").c_str(), 0644), 0);
    makeBundle(applications / "Quor.app", "com.quor.app", "old");

    EXPECT_FALSE(offerMoveToApplications());
    EXPECT_EQ(versionAt(applications / "Quor.app"), "old");
    EXPECT_EQ(entries(applications), std::vector<std::string>{"Quor.app"}) << "no half copy is left behind";
    EXPECT_TRUE(entries(userApplications).empty());

    // The second alert is the warning from the failed move, answered by the chooser with its first
    // button.
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[1].message, "Couldn't move Quor");
    EXPECT_EQ(alerts[1].informative, "Drag Quor to your Applications folder manually, then open it from there.");
    EXPECT_EQ(alerts[1].style, ui::Alert::Style::Warning);

    // A full second later nothing has been relaunched or terminated. After a failed move the
    // program keeps running from where it started.
    env.advance(fnd::seconds(1));
    EXPECT_FALSE(watch->terminated);
    EXPECT_TRUE(ws::Workspace::shared().requests().empty());
    const auto lines = messages();
    ASSERT_EQ(lines.size(), 3u);
    // rfind with position 0 checks only the prefix, because the error text after "failed: " comes
    // from the file system.
    EXPECT_EQ(lines[1].rfind("relocate: copy into " + applications.string() + " failed: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("relocate: copy into " + userApplications.string() + " failed: ", 0), 0u) << lines[2];
}

// A relaunch error is logged, but the disk image is still detached and the program still quits.
TEST_F(MoveToApplicationsTest, AFailedRelaunchIsLoggedAndTheProgramStillQuits) {
    startFrom(root / "Volumes" / "Quor" / "Quor.app");
    ws::Workspace::shared().setOpenApplicationError("The application could not be launched.");
    EXPECT_TRUE(offerMoveToApplications());
    env.advance(fnd::Duration::zero());
    EXPECT_TRUE(watch->terminated);
    EXPECT_EQ(ws::Workspace::shared().requests().size(), 2u);  // opened, then the image ejected
    EXPECT_EQ(messages().back(), "relocate: relaunch failed: The application could not be launched.");
}

// Only a bundle whose parent folder sits directly in Volumes is ejected, and the detach target is
// that parent. A volume name with a space qualifies. A bundle nested deeper, a bundle directly in
// Volumes, and a bundle outside Volumes do not.
TEST_F(MoveToApplicationsTest, OnlyAnImageWithTheBundleAtItsTopIsEjected) {
    struct Case {
        fs::path bundle;
        bool ejected;
    };
    const std::vector<Case> cases = {
        {root / "Volumes" / "Quor 2" / "Quor.app", true},
        {root / "Volumes" / "Quor" / "Install" / "Quor.app", false},
        {root / "Volumes" / "Quor.app", false},
        {root / "Downloads" / "Quor" / "Quor.app", false},
    };
    for (const auto& c : cases) {
        // Requests are cleared before each case so the counts do not accumulate across cases.
        ws::Workspace::shared().resetForTesting();
        detachDiskImage(c.bundle);
        const auto requests = ws::Workspace::shared().requests();
        ASSERT_EQ(requests.size(), c.ejected ? 1u : 0u) << c.bundle;
        if (c.ejected) {
            EXPECT_EQ(requests[0].arguments, (std::vector<std::string>{"detach", c.bundle.parent_path().string()}));
        }
    }
}

}  // namespace
}  // namespace quor::app
