// Every write-back path that puts text on the pasteboard, when the desktop
// refuses that one write: nothing is pasted, and the user's pasteboard is
// written back (the writes after the refused one are taken).

#include "accessibility/hotkey_replace.hpp"
#include "accessibility/outlook_chromium_replace.hpp"
#include "accessibility/select_then_paste.hpp"
#include "accessibility/surgical_replace.hpp"

#include "write_back_fixture.hpp"

#include <functional>

namespace quor::accessibility::testing {
namespace {

class RefusedPasteboardWriteTest : public WriteBackTest {
public:
    using WriteBackTest::fieldOf;
    using WriteBackTest::manager;
};

struct RefusedWriteCase {
    const char* name;
    const char* bundle;
    std::string value;
    nlohmann::json quirks;
    // Which write the desktop refuses: a copy the path makes first is one.
    std::int64_t refusedWrite;
    std::function<void(RefusedPasteboardWriteTest&, const sim::ApplicationRef&)> start;
    const char* line;
};

TEST_F(RefusedPasteboardWriteTest, NothingIsPastedAndTheUsersPasteboardComesBack) {
    const RefusedWriteCase cases[] = {
        {"hot-key replacement", "com.example.notes", "Hello wrld", kIgnoresAXWrites, 1,
         [](RefusedPasteboardWriteTest& t, const sim::ApplicationRef& app) {
             t.fieldOf(app)->text->setSelection({6, 4});
             replaceSelection(t.manager, t.fieldOf(app)->handle(), "world", app->running());
         },
         "replaceSelectedText: failed to write replacement to NSPasteboard for com.example.notes"},
        {"select then paste, after its copy", "com.example.chat", "Hello wrld", {}, 2,
         [](RefusedPasteboardWriteTest& t, const sim::ApplicationRef& app) {
             ambientSelectThenPaste(t.manager, 4, "world", app->running(), "full", std::nullopt);
         },
         "ambient_replace: replace_path=selectThenPaste pasteboard_write_failed app=com.example.chat; "
         "restoring clipboard"},
        {"the whole text through the clipboard", "com.apple.Notes", "Hello wrld", {}, 1,
         [](RefusedPasteboardWriteTest&, const sim::ApplicationRef& app) {
             ambientClipboardReplace("Hello world", app->running(), "com.apple.Notes", std::nullopt);
         },
         "ambient_replace: pasteboard write failed for com.apple.Notes; restoring clipboard"},
        {"Outlook, after its copy", "com.microsoft.Outlook", "Thanks, talk soon", {}, 2,
         [](RefusedPasteboardWriteTest& t, const sim::ApplicationRef&) {
             outlookAmbientReplace(t.manager, 9, "speak now", "talk soon", nullptr, "clause", std::nullopt);
         },
         "bail reason=pasteboard_write_failed"},
        {"the scripted paste", "com.example.editor", "Hello wrld", {}, 1,
         [](RefusedPasteboardWriteTest& t, const sim::ApplicationRef&) {
             EXPECT_FALSE(appleScriptPaste("world", "com.example.editor", "clause", std::nullopt, t.manager));
         },
         "applescript_result=failed:pasteboard_write_failed app=com.example.editor"},
    };
    int pid = 1200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = addHost(c.bundle, c.value, c.quirks, true, pid++);
        if (std::string(c.bundle) == "com.microsoft.Outlook") {
            fieldOf(app)->set("AXDOMIdentifier", ax::Value("ms-outlook-mac-text-editor"));
        }
        setClipboard("user's");
        pasteboard::Pasteboard::general().refuseWrite(c.refusedWrite);
        recordKeys();
        c.start(*this, app);
        advanceMs(3000);
        EXPECT_EQ(clipboard(), "user's");
        EXPECT_EQ(fieldText(app), c.value);
        for (const auto& k : keys) EXPECT_FALSE(k.keyCode == vkey::v && (k.flags & events::kEventFlagMaskCommand)) << "a paste";
        EXPECT_TRUE(logged(c.line));
        desktop->removeApplication(app);
    }
}

}  // namespace
}  // namespace quor::accessibility::testing
