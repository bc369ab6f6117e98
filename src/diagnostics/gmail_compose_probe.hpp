#pragma once
// The Gmail compose probe: with the setting `GmailComposeProbe` on,
// Control-Option-Command-G walks from the focused element of the frontmost
// application up to its window and writes, for every level, the element, its
// first children and how many message-sized static texts lie below it
// (`threadBodies`) to ~/Library/Logs/Quor/gmail-compose-probe.log. The level
// where that count jumps from 0 is where the compose container ends and the
// conversation begins. One run is one main-thread call.

#include "diagnostics/probe_hotkey.hpp"
#include "diagnostics/probe_log.hpp"
#include "diagnostics/probe_reads.hpp"

#include <memory>
#include <string>

namespace quor::diagnostics {

inline constexpr const char* kGmailComposeProbeKey = "GmailComposeProbe";

class GmailComposeProbe : public std::enable_shared_from_this<GmailComposeProbe> {
public:
    // A static text of at least this many characters (trimmed) is a message body.
    static constexpr std::size_t kMinMessageChars = 20;
    // Entries one count takes off its stack at most, and the deepest level it handles.
    static constexpr int kMaxWalkNodes = 8000;
    static constexpr int kMaxWalkDepth = 80;
    // Parents the chain climbs at most, and children listed per level.
    static constexpr int kMaxParents = 200;
    static constexpr std::size_t kListedChildren = 24;

    static GmailComposeProbe& shared();
    static void resetSharedForTesting();

    GmailComposeProbe();

    void start();
    void stop();
    void handleTrigger();

    bool enabled() const { return enabled_; }
    ProbeLog& log() { return log_; }

    // Message-sized static texts in the element's subtree, each element once.
    static int countThreadBodies(const UIElement& element);
    // The element line: role, subrole, description, editable, DOM id and
    // classes, frame, and with `withText` its text.
    static std::string describeElement(const std::string& prefix, const UIElement& element, bool withText);

private:
    void runProbe(int pid, const std::string& bundleID);

    bool enabled_ = false;
    bool inFlight_ = false;
    ProbeHotKey hotKey_;
    ProbeLog log_{"gmail-compose-probe", "gmail-compose-probe.log"};
};

}  // namespace quor::diagnostics
