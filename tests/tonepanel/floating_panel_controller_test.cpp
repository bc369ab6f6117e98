// The tone panel's controller against a simulated Mail compose field with a
// selection, on the manual clock: the stream into the rows, the keys, the
// pick with its row and write-back, the revert watch, the error paths, the
// timers, the frame beside the pointer, and pictures of the panel on screen.

#include "panel_fixture.hpp"

#include "platform/sim/screen_picture.hpp"
#include "platform/ui/render.hpp"

#include <stdexcept>

namespace quor::tonepanel::testing {
namespace {

using RewriteError = engines::RewriteClient::RewriteError;
using State = FloatingPanelController::LifecycleState;

const std::u16string kEscape = u"\x1B";
const std::u16string kDownArrow = u"\uF701";
const std::u16string kUpArrow = u"\uF700";

// ---- The main road

TEST_F(PanelTest, PickingFriendlyWritesItBackAfterTheActivationAndLogsOneAcceptedRow) {
    // The general pasteboard is seeded with the user's own text so the end of the test can show
    // the write-back left it untouched.
    auto& pasteboard = platform::pasteboard::Pasteboard::general();
    pasteboard.clearContents();
    pasteboard.setStringForType("the user's own copy", platform::pasteboard::kPasteboardTypeString);

    auto stream = open();
    ASSERT_NE(controller->panel(), nullptr);
    EXPECT_TRUE(controller->panel()->isKeyWindow());
    // The panel becomes the key window while Mail stays frontmost.
    EXPECT_EQ(desktop->frontmost(), mail) << "the panel takes the keys without taking the front";
    finishBoth(*stream);
    EXPECT_EQ(controller->streamingView()->footerLabel()->stringValue(), "Press 1 / 2 — Esc to dismiss");
    EXPECT_EQ(controller->streamedTexts().at(ToneChoice::friendly), kFriendly);

    // Counted before the pick so that +1 isolates the single activation request the pick makes.
    const int activationsBefore = mail->running()->activationRequestCount();
    type("2");
    EXPECT_EQ(controller->panel(), nullptr);
    EXPECT_EQ(mail->running()->activationRequestCount(), activationsBefore + 1) << "Mail is activated at once";
    const auto logged = rows();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].tone, "friendly");
    EXPECT_EQ(logged[0].accepted, "1");
    // outputLen counts characters, not bytes, of the picked text.
    EXPECT_EQ(logged[0].outputLen, std::to_string(fnd::text::characterCount(kFriendly)));
    EXPECT_EQ(logged[0].sourceApp, "Mail");
    EXPECT_EQ(logged[0].bundle, "com.apple.mail");
    EXPECT_EQ(logged[0].input, kSelected);
    // Mail gives no recipient here, so the row holds the literal NULL with source unsupported_app
    // and confidence none.
    EXPECT_EQ(logged[0].recipient, "NULL");
    EXPECT_EQ(logged[0].recipientSource, "unsupported_app");
    EXPECT_EQ(logged[0].recipientConfidence, "none");
    EXPECT_EQ(logged[0].reverted, "0");

    // At 0.049 s after the pick the field still holds the selection; the write lands at exactly
    // 0.05 s, after Mail's activation.
    advance(0.049);
    EXPECT_EQ(bodyText(), kSelected) << "nothing is written before 0.05 s";
    advance(0.001);
    EXPECT_EQ(bodyText(), kFriendly);
    EXPECT_EQ(pasteboard.stringForType(platform::pasteboard::kPasteboardTypeString), "the user's own copy");
    // The badge goes active while the panel is up, inactive when it closes, then is re-evaluated
    // for Mail's bundle.
    EXPECT_EQ(badge, (std::vector<std::string>{"active", "inactive", "evaluate com.apple.mail"}));
}

TEST_F(PanelTest, CommandZWithinTenSecondsMarksTheRowOnceAndNothingElseDoes) {
    struct Case {
        std::string name;
        double after;  // seconds after the pick
        ev::EventFlags extra;
        bool marks;
    };
    // Each case picks a tone, waits the given seconds, then sends one Z press; only Command-Z,
    // with or without Caps Lock, before 10 s marks the row.
    const std::vector<Case> cases = {
        {"command-z at 9.9 s", 9.9, 0, true},
        {"command-shift-z", 1, ev::kEventFlagMaskShift, false},
        {"control-z", 1, ev::kEventFlagMaskControl, false},
        {"command-z at 10 s", 10, 0, false},
        // Caps Lock is not one of the modifiers that make another command of Z.
        {"command-z with caps lock", 1, ev::kEventFlagMaskAlphaShift, true},
    };
    // Every case logs exactly one row, so a running index points at the row this case must check.
    std::size_t row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = open();
        finishBoth(*stream);
        type("1");
        ASSERT_TRUE(controller->revertWatchRowID().has_value());
        advance(c.after);
        // Control-Z is pressed directly with only the control flag and its control character,
        // rather than through commandZ.
        if (c.name == "control-z") {
            desktop->pressKey(ev::keycode::z, ev::kEventFlagMaskControl, u"\x1A");
            settle();
        } else {
            commandZ(c.extra);
        }
        const auto logged = rows();
        ASSERT_EQ(logged.size(), row + 1);
        EXPECT_EQ(logged[row].reverted, c.marks ? "1" : "0");
        // A match ends the watch; any other key leaves it running until its time is up.
        EXPECT_EQ(controller->revertWatchRowID().has_value(), !c.marks && c.after < 10);
        // Ten more seconds let any watch still running expire before the next case opens a panel.
        advance(10);
        ++row;
    }
}

TEST_F(PanelTest, TheRevertWatchOutlivesTheNextPanelAndTheNextWritingPickReplacesIt) {
    auto first = open();
    finishBoth(*first);
    type("1");
    const auto watched = controller->revertWatchRowID();
    ASSERT_TRUE(watched.has_value());

    // A new panel, dismissed: the first pick's watch goes on.
    advance(1);
    // This second panel is opened and its stream is dropped unread, so no tone ever finishes on
    // it.
    open();
    EXPECT_EQ(controller->revertWatchRowID(), watched);
    type("a");  // nothing done yet: swallowed, the panel stays
    ASSERT_NE(controller->panel(), nullptr);
    // Escape dismisses without writing, so the first pick's watch keeps its row ID.
    press(ev::keycode::escape, kEscape);
    EXPECT_EQ(controller->revertWatchRowID(), watched);

    // A pick that writes starts its own watch; Command-Z marks only the new row.
    auto third = open();
    finishBoth(*third);
    type("2");
    ASSERT_NE(controller->revertWatchRowID(), watched);
    commandZ();
    const auto logged = rows();
    // Three rows: the first pick, the dismissed second panel and the third pick; only the last is
    // marked reverted.
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0].reverted, "0");
    EXPECT_EQ(logged[1].reverted, "0");
    EXPECT_EQ(logged[2].reverted, "1");
}

// ---- Keys

TEST_F(PanelTest, KeysPickDismissMoveOrWaitAsTheTonesStand) {
    // How far the stream has got before the key under test is pressed.
    enum class Tones { none, professionalOnly, both };
    struct Case {
        std::string name;
        Tones done;
        std::function<void(PanelTest&)> key;
        bool panelStays;
        // An empty loggedTone means the key must not close the panel or log a row.
        std::string loggedTone;      // "" when no row
        std::string loggedAccepted;
        ToneChoice selectedAfter = ToneChoice::professional;
    };
    // Both helpers capture their arguments by value so each case can replay its key on the fixture
    // later.
    const auto typing = [](std::string c, ev::EventFlags f = 0) {
        return [c, f](PanelTest& t) { t.type(c, f); };
    };
    const auto key = [](std::uint16_t code, std::u16string u, ev::EventFlags f = 0) {
        return [code, u, f](PanelTest& t) { t.press(code, u, f); };
    };
    const std::vector<Case> cases = {
        {"2 with only Professional done", Tones::professionalOnly, typing("2"), true, "", ""},
        {"1 with only Professional done", Tones::professionalOnly, typing("1"), false, "professional", "1"},
        {"a letter before any tone is done", Tones::none, typing("k"), true, "", ""},
        {"a letter after one tone is done", Tones::professionalOnly, typing("k"), false, "NULL", "0"},
        {"escape while streaming", Tones::none, key(ev::keycode::escape, kEscape), false, "NULL", "0"},
        {"down arrow", Tones::none, key(ev::keycode::downArrow, kDownArrow), true, "", "",
         ToneChoice::friendly},
        {"up arrow on Professional stays", Tones::none, key(ev::keycode::upArrow, kUpArrow), true, "", ""},
        {"down twice stays on Friendly", Tones::none,
         [](PanelTest& t) {
             t.press(ev::keycode::downArrow, kDownArrow);
             t.press(ev::keycode::downArrow, kDownArrow);
         },
         true, "", "", ToneChoice::friendly},
        {"return on an unfinished tone", Tones::professionalOnly,
         [](PanelTest& t) {
             t.press(ev::keycode::downArrow, kDownArrow);
             t.press(ev::keycode::returnKey, u"\r");
         },
         true, "", "", ToneChoice::friendly},
        {"return on a finished tone", Tones::professionalOnly, key(ev::keycode::returnKey, u"\r"), false,
         "professional", "1"},
        {"keypad enter", Tones::both, key(ev::keycode::keypadEnter, u"\x03"), false, "professional", "1"},
        {"command with a digit", Tones::both, typing("2", ev::kEventFlagMaskCommand), false, "friendly", "1"},
        // A key that types nothing is still "any other key".
        {"a key without text", Tones::both, key(ev::keycode::forwardDelete, u""), false, "NULL", "0"},
    };
    std::size_t expectedRows = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same selection range is set again before every case, so each open starts from the
        // whole of kSelected's UTF-16 length.
        body()->text->setSelection({0, static_cast<std::int64_t>(fnd::text::utf16Length(kSelected))});
        auto stream = open();
        // Professional is finished in every case except Tones::none; Friendly and allDone only
        // come with Tones::both.
        if (c.done != Tones::none) send(*stream, tone(ToneChoice::professional, kProfessional));
        if (c.done == Tones::both) {
            send(*stream, tone(ToneChoice::friendly, kFriendly));
            send(*stream, {StreamEvent::allDone()});
        }
        const std::string before = bodyText();
        c.key(*this);
        EXPECT_EQ(controller->panel() != nullptr, c.panelStays);
        if (c.panelStays) {
            EXPECT_EQ(controller->selectedChoice(), c.selectedAfter);
            EXPECT_EQ(bodyText(), before) << "every key that types is the panel's while it is open";
            EXPECT_EQ(controller->streamingView()->row(c.selectedAfter)->isSelected(), true);
        }
        const auto logged = rows();
        if (!c.loggedTone.empty()) {
            ++expectedRows;
            ASSERT_EQ(logged.size(), expectedRows);
            EXPECT_EQ(logged.back().tone, c.loggedTone);
            EXPECT_EQ(logged.back().accepted, c.loggedAccepted);
            // A row that is not accepted records no output length.
            if (c.loggedAccepted == "0") {
                EXPECT_EQ(logged.back().outputLen, "NULL");
            }
        } else {
            EXPECT_EQ(logged.size(), expectedRows);
        }
        // pick(nullopt) closes a panel that stayed open, which logs one more row; that is why the
        // count grows only when panelStays.
        controller->pick(std::nullopt);
        if (c.panelStays) ++expectedRows;
        // One second lets the delayed write-back and activation finish before the next case opens.
        advance(1);
    }
}

TEST_F(PanelTest, EscapeWhileStreamingReactivatesTheApplicationAndWritesNothing) {
    auto stream = open();
    send(*stream, {StreamEvent::token(ToneChoice::professional, "Could ")});
    const int activations = mail->running()->activationRequestCount();
    press(ev::keycode::escape, kEscape);
    // One second is well past the 0.05 s write delay, so an unchanged body shows nothing was
    // written.
    advance(1);
    EXPECT_EQ(mail->running()->activationRequestCount(), activations + 1);
    EXPECT_EQ(bodyText(), kSelected);
    EXPECT_FALSE(controller->revertWatchRowID().has_value());
    const auto logged = rows();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].tone, "NULL");
    EXPECT_EQ(logged[0].accepted, "0");
    EXPECT_EQ(logged[0].outputLen, "NULL");
    // What arrives after the panel closed is not handled.
    EXPECT_FALSE(stream->yield(StreamEvent::toneDone(ToneChoice::professional)));
}

TEST_F(PanelTest, AClickInAnotherApplicationDismissesAndAClickOnAReadyRowPicks) {
    auto stream = open();
    finishBoth(*stream);
    // The click point is flipped into the accessibility coordinate space the simulated desktop
    // takes; (40, 40) lies outside the panel.
    desktop->click(display::flipToAccessibility(fnd::Point{40, 40}));
    settle();
    EXPECT_EQ(controller->panel(), nullptr);
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].accepted, "0");

    stream = open();
    finishBoth(*stream);
    const ToneRowView& friendly = *controller->streamingView()->row(ToneChoice::friendly);
    // The row's bounds in window coordinates, offset by the panel's frame origin, give the row's
    // midpoint on screen.
    const fnd::Rect inWindow = friendly.convertRectToView(friendly.bounds(), nullptr);
    const fnd::Rect panel = controller->panel()->frame();
    desktop->click(display::flipToAccessibility(fnd::Point{panel.minX() + inWindow.midX(), panel.minY() + inWindow.midY()}));
    settle();
    ASSERT_EQ(rows().size(), 2u);
    EXPECT_EQ(rows()[1].tone, "friendly");
    EXPECT_EQ(rows()[1].accepted, "1");
}

// ---- Where the issue holds: a write that cannot happen is not accepted

TEST_F(PanelTest, APickThatCannotReachTheFieldEndsNotAcceptedWithNothingToUndo) {
    // No element came with the selection: nothing can be written.
    auto stream = open(std::nullopt, false);
    finishBoth(*stream);
    type("2");
    // One second covers the write delay; with no element nothing reaches the body, yet the row
    // still records the picked tone and its length.
    advance(1);
    EXPECT_EQ(bodyText(), kSelected);
    EXPECT_FALSE(controller->revertWatchRowID().has_value());
    auto logged = rows();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].tone, "friendly");
    EXPECT_EQ(logged[0].accepted, "0");
    EXPECT_EQ(logged[0].outputLen, std::to_string(fnd::text::characterCount(kFriendly)));

    // A host that ignores accessibility writes and does not come back to the
    // front: the paste has nowhere to go.
    desktop->removeApplication(mail);
    // Mail is rebuilt so it ignores accessibility text writes, leaving only the paste route.
    mail = addApp(mailSpec({{"ignoresAXTextWrites", true}}));
    mail->running()->setActivationOutcome({true, false});
    desktop->activate(mail);
    settle();
    stream = open();
    finishBoth(*stream);
    // Another application in front means the paste would land outside Mail.
    auto other = addApp({{"name", "Notes"}, {"bundleId", "com.apple.Notes"}, {"pid", 650}});
    desktop->activate(other);
    settle();
    controller->pick(ToneChoice::friendly);  // a row click
    EXPECT_TRUE(controller->revertWatchRowID().has_value()) << "armed until the write-back reports";
    advance(1);
    EXPECT_EQ(bodyText(), kSelected);
    // The watch is dropped once the write-back reports failure, so a later Command-Z has no row to
    // mark.
    EXPECT_FALSE(controller->revertWatchRowID().has_value());
    commandZ();
    logged = rows();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1].accepted, "0");
    EXPECT_EQ(logged[1].reverted, "0");
}

// ---- The stream

TEST_F(PanelTest, TokensReachTheRowsAtMostOncePerFrameWhileTheTextStaysExact) {
    auto stream = open();
    std::string expected;
    // A thousand tokens 1 ms apart; every seventh is a space and an accented letter, so multi-byte
    // text crosses token boundaries (143 of them, at i = 0, 7, …, 994).
    for (int i = 0; i < 1000; ++i) {
        const std::string piece = i % 7 == 0 ? " é" : "x";
        expected += piece;
        stream->yield(StreamEvent::token(ToneChoice::professional, piece));
        env.advance(fnd::milliseconds(1));
        // The accumulated text is exact after every token, even between flushes to the rows.
        ASSERT_EQ(controller->streamedTexts().at(ToneChoice::professional), expected) << i;
    }
    advance(0.1);
    const auto flushes = [&] {
        std::size_t n = 0;
        // rfind at position 0 matches only lines that start with the flush prefix.
        for (const auto& line : env.logs().traceLines()) n += line.rfind("[flush] tone=professional", 0) == 0;
        return n;
    };
    // One second of tokens: about sixty flushes, never one per token.
    EXPECT_GE(flushes(), 55u);
    EXPECT_LE(flushes(), 62u);
    EXPECT_EQ(controller->streamingView()->row(ToneChoice::professional)->previewLabel().stringValue(),
              previewLine(expected));

    // A replace shows at once, and a done tone flushes what is pending at once.
    stream->yield(StreamEvent::token(ToneChoice::friendly, "Hey"));
    stream->yield(StreamEvent::replace(ToneChoice::professional, kProfessional));
    stream->yield(StreamEvent::toneDone(ToneChoice::friendly));
    settle();
    EXPECT_EQ(controller->streamingView()->row(ToneChoice::professional)->previewLabel().stringValue(),
              previewLine(kProfessional));
    EXPECT_EQ(controller->streamingView()->row(ToneChoice::friendly)->previewLabel().stringValue(), "Hey");
    EXPECT_TRUE(controller->streamingView()->row(ToneChoice::friendly)->isSelectable());
    const auto console = env.logs().traceLines();
    // accumulated_len=3 is the length of "Hey", the only Friendly token so far.
    EXPECT_NE(std::find(console.begin(), console.end(), "[ctrl-token] tone=friendly text=Hey accumulated_len=3"),
              console.end());
}

TEST_F(PanelTest, TheAccentBarFollowsTheStreamingRowAndAFailedToneShowsItsMessage) {
    auto stream = open();
    auto* professional = controller->streamingView()->row(ToneChoice::professional);
    auto* friendly = controller->streamingView()->row(ToneChoice::friendly);
    send(*stream, {StreamEvent::token(ToneChoice::professional, "Could ")});
    // 0.3 s lets the accent bars settle at their final alpha before they are read.
    advance(0.3);
    EXPECT_EQ(professional->accentBar().alphaValue(), 1);
    EXPECT_EQ(friendly->accentBar().alphaValue(), 0);
    // An error on Professional ends its streaming, so the bar moves to Friendly as its token
    // arrives.
    send(*stream, {StreamEvent::error(ToneChoice::professional, "Couldn't generate this one."),
                   StreamEvent::token(ToneChoice::friendly, "Hey")});
    advance(0.3);
    EXPECT_EQ(professional->accentBar().alphaValue(), 0);
    EXPECT_EQ(friendly->accentBar().alphaValue(), 1);
    EXPECT_EQ(professional->previewLabel().stringValue(), "Couldn't generate this one.");
    send(*stream, {StreamEvent::replace(ToneChoice::friendly, kFriendly), StreamEvent::toneDone(ToneChoice::friendly),
                   StreamEvent::metadata(engines::RewriteClientTypes::Metadata::registerValue("casual")),
                   StreamEvent::allDone()});
    EXPECT_FALSE(controller->tonesDone().contains(ToneChoice::professional)) << "a failed tone is never pickable";
    // 1 names the failed tone, so it is ignored and the panel stays open.
    type("1");
    EXPECT_NE(controller->panel(), nullptr);
    type("2");
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].tone, "friendly");
    // The register comes from the metadata event, not from the picked tone.
    EXPECT_EQ(rows()[0].detectedRegister, "casual");
}

TEST_F(PanelTest, AStreamThatEndsInAnErrorShowsItsTextAndDismissesAfterThreeSeconds) {
    struct Case {
        std::string name;
        std::function<void(ToneStream&)> fail;
        std::string message;
        std::string logged;  // the ERROR line, "" for none
    };
    // Wraps the error as an exception_ptr and ends the stream with it, the way a failing client
    // would.
    const auto throwing = [](auto error) {
        return [error](ToneStream& s) { s.finish(std::make_exception_ptr(error)); };
    };
    const std::vector<Case> cases = {
        {"setup message", [](ToneStream& s) { s.yield(StreamEvent::error(std::nullopt, "Quor is still setting up — try again in a moment.")); },
         "Quor is still setting up — try again in a moment.", ""},
        {"network", throwing(RewriteError::network(fnd::URLError(fnd::URLErrorCode::cannotConnectToHost))),
         "Network error. Check your connection and try again.", ""},
        {"http 401", throwing(RewriteError::http(401)), "Unauthorized. Check your WorkerSecret.", ""},
        {"http 503", throwing(RewriteError::http(503)), "Server error (503). Try again.", ""},
        {"missing configuration", throwing(RewriteError::missingConfiguration()),
         "Worker not configured. Set WorkerURL and WorkerSecret via `defaults write com.quor.app …`.", ""},
        {"timed out", throwing(RewriteError::timedOut()), "Quor timed out. Try again.", ""},
        {"decoding", throwing(RewriteError::decoding()), "Got a malformed response from the worker.", ""},
        {"cancelled", throwing(RewriteError::cancelled()), "Cancelled.", ""},
        {"anything else", throwing(std::runtime_error("socket closed")), "Unexpected error. Try again.",
         "Rewrite stream failed (unexpected): socket closed"},
    };
    std::size_t expectedRows = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = open();
        // Professional finishes first, so the cases show an error replaces even a ready row.
        send(*stream, tone(ToneChoice::professional, kProfessional));
        c.fail(*stream);
        settle();
        EXPECT_EQ(controller->state(), State::error);
        EXPECT_EQ(controller->streamingView(), nullptr);
        auto* view = dynamic_cast<FloatingPanelView*>(controller->panel()->contentView().get());
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->state().message(), c.message);
        const auto errors = env.logs().unifiedMessagesContaining("Rewrite stream failed");
        EXPECT_EQ(errors.size(), c.logged.empty() ? 0u : 1u);
        if (!c.logged.empty() && !errors.empty()) {
            EXPECT_EQ(errors.back(), c.logged);
        }
        // 2.999 s then 0.001 s pins the automatic dismissal to exactly 3 s after the error.
        advance(2.999);
        EXPECT_NE(controller->panel(), nullptr);
        advance(0.001);
        EXPECT_EQ(controller->panel(), nullptr);
        ++expectedRows;
        const auto logged = rows();
        ASSERT_EQ(logged.size(), expectedRows);
        EXPECT_EQ(logged.back().tone, "NULL");
        EXPECT_EQ(logged.back().accepted, "0");
    }

    // In the error view every pick is a dismissal, even of a tone that finished before.
    auto stream = open();
    send(*stream, tone(ToneChoice::professional, kProfessional));
    send(*stream, {StreamEvent::error(std::nullopt, "Quor is still setting up — try again in a moment.")});
    type("1");
    EXPECT_EQ(controller->panel(), nullptr);
    advance(1);
    EXPECT_EQ(bodyText(), kSelected);
    const auto logged = rows();
    ASSERT_EQ(logged.size(), expectedRows + 1);
    EXPECT_EQ(logged.back().tone, "NULL");
    EXPECT_EQ(logged.back().accepted, "0");
}

TEST_F(PanelTest, ThePanelDismissesItselfAfterTwentySecondsOrEightAfterAllDone) {
    auto stream = open();
    // With no events at all the panel closes at exactly 20 s.
    advance(19.999);
    EXPECT_NE(controller->panel(), nullptr);
    advance(0.001);
    EXPECT_EQ(controller->panel(), nullptr);

    stream = open();
    // allDone at 10 s restarts the timer with 8 s, so the panel closes at 18 s rather than 20 s.
    advance(10);
    finishBoth(*stream);
    advance(7.999);
    EXPECT_NE(controller->panel(), nullptr) << "allDone restarts the timer with eight seconds";
    advance(0.001);
    EXPECT_EQ(controller->panel(), nullptr);

    // A stream that ends without allDone leaves the finished row pickable.
    stream = open();
    send(*stream, tone(ToneChoice::professional, kProfessional));
    stream->finish();
    settle();
    type("1");
    // Three rows: the two timed-out panels and this pick.
    ASSERT_EQ(rows().size(), 3u);
    EXPECT_EQ(rows()[2].tone, "professional");
}

TEST_F(PanelTest, ANewShowClosesTheOpenPanelWithoutARow) {
    auto first = open();
    send(*first, tone(ToneChoice::professional, kProfessional));
    auto second = open();
    // Opening again terminates the first stream and clears its finished tones without logging a
    // row for it.
    EXPECT_TRUE(first->isTerminated()) << "the first panel stops reading its stream";
    EXPECT_TRUE(controller->tonesDone().empty());
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(ui::Window::visibleWindows().size(), 1u);
    press(ev::keycode::escape, kEscape);
    EXPECT_EQ(rows().size(), 1u);
    // Each panel adds the same three badge entries: active, inactive, then evaluate for Mail's
    // bundle.
    EXPECT_EQ(badge, (std::vector<std::string>{"active", "inactive", "evaluate com.apple.mail", "active", "inactive",
                                               "evaluate com.apple.mail"}));
    // A pick while nothing is open does nothing.
    controller->pick(ToneChoice::professional);
    EXPECT_EQ(rows().size(), 1u);
}

// ---- The frame

TEST(PanelFrameTest, ThePanelSitsBesideThePointerInsideTheVisibleFrame) {
    // The main screen's visible top is 900 − 25 = 875, which the tall-panel case below uses.
    const display::Screen main = display::Screen::withBars({0, 0, 1440, 900}, 25, 0);
    const display::Screen left = display::Screen::withBars({-1280, 100, 1280, 800}, 0, 0);
    struct Case {
        std::string name;
        std::vector<display::Screen> screens;
        fnd::Point mouse;
        fnd::Rect frame;
    };
    // Open space: (500, 600) gives x 500 + 8 = 508 and y 600 − 200 − 14 = 386. Right edge: x
    // clamps to 1440 − 360 − 4 = 1076. Bottom: y clamps to 4. Left screen: x clamps to its right
    // edge 0 − 364, y 500 − 214 = 286. Off-screen pointer: clamped on the main screen.
    const std::vector<Case> cases = {
        {"open space", {main}, {500, 600}, {508, 386, 360, 200}},
        {"right edge", {main}, {1400, 600}, {1440 - 360 - 4, 386, 360, 200}},
        {"bottom", {main}, {500, 100}, {508, 4, 360, 200}},
        {"second screen left of the main one", {main, left}, {-100, 500}, {-1280 + 1280 - 360 - 4, 286, 360, 200}},
        {"pointer on no screen uses the main one", {main, left}, {3000, 600}, {1440 - 364, 386, 360, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        display::Screen::setScreens(c.screens);
        EXPECT_EQ(panelFrameNearCursor(360, 200, c.mouse), c.frame);
    }
    // Taller than the screen: the upper clamp is applied last and wins.
    display::Screen::setScreens({main});
    // The lower clamp would give 4, but the upper clamp then sets 875 − 2000 − 4 = −1129.
    EXPECT_EQ(panelFrameNearCursor(360, 2000, {500, 600}).origin.y, 875 - 2000 - 4);
    display::Screen::removeAllScreens();
    // With no screens nothing clamps: x 5000 + 8 = 5008, y −50 − 200 − 14 = −264.
    EXPECT_EQ(panelFrameNearCursor(360, 200, {5000, -50}), (fnd::Rect{5008, -264, 360, 200}));
    // Leaves an empty screen list for whatever runs next.
    display::Screen::setScreens({});
}

// ---- Pictures

TEST_F(PanelTest, TheDesktopShowsThePanelBesideTheSelection) {
    struct Shot {
        std::string name;
        std::function<void(ToneStream&)> step;
    };
    // The pointer is moved first because the panel's frame is placed beside it.
    desktop->moveMouse(display::flipToAccessibility(pointer()));
    auto stream = open();
    const std::vector<Shot> shots = {
        {"desktop-thinking", [](ToneStream&) {}},
        {"desktop-streaming",
         [this](ToneStream& s) {
             send(s, {StreamEvent::token(ToneChoice::professional, "Could you please send me the figures")});
             advance(0.3);
         }},
        {"desktop-ready",
         [this](ToneStream& s) {
             send(s, tone(ToneChoice::professional, kProfessional));
             send(s, tone(ToneChoice::friendly, kFriendly));
             send(s, {StreamEvent::allDone()});
             press(ev::keycode::downArrow, kDownArrow);
             advance(0.3);
         }},
    };
    for (const Shot& s : shots) {
        SCOPED_TRACE(s.name);
        s.step(*stream);
        // All three pictures come from the same panel, each taken after its step.
        const ui::Bitmap picture = sim::renderScreen(*desktop, {1, nullptr});
        ASSERT_TRUE(picture.writePNG(picturesFolder() / (s.name + ".png")));
        // The panel is dark where it sits, below and right of the pointer.
        const fnd::Rect panel = controller->panel()->frame();
        // The sample is centred horizontally, 10 points in from the frame's maxY edge, so it falls
        // on the panel's own surface.
        const ui::Color inside = picture.colorAt({panel.midX(), panel.maxY() - 10});
        EXPECT_LT(inside.red + inside.green + inside.blue, 1.2);
        EXPECT_GT(panel.minX(), pointer().x);
        // Frames count y upward, so a maxY under the pointer's y puts the whole panel below the
        // pointer.
        EXPECT_LT(panel.maxY(), pointer().y);
    }
}

}  // namespace
}  // namespace quor::tonepanel::testing
