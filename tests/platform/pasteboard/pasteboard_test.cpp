/*
 * Tests the general pasteboard: its change count, which clearing raises; its items, which are
 * handed out as copies and can be written back whole; and switches that make it refuse every
 * write, or one chosen write. The fixture resets the shared pasteboard before and after each test,
 * so each test starts with a change count of 0 and with no refusal carried over.
 */
#include "platform/pasteboard/pasteboard.hpp"

#include <gtest/gtest.h>

namespace quor::platform::pasteboard {
namespace {

class PasteboardTest : public ::testing::Test {
protected:
    PasteboardTest() { pb.resetForTesting(); }
    ~PasteboardTest() override { pb.resetForTesting(); }
    // The one shared pasteboard, which is why the fixture resets it on both sides of each test.
    Pasteboard& pb = Pasteboard::general();
};

TEST_F(PasteboardTest, ClearingCountsAChangeAndWritingAfterItDoesNot) {
    EXPECT_EQ(pb.changeCount(), 0);
    // clearContents returns the new change count.
    EXPECT_EQ(pb.clearContents(), 1);
    EXPECT_TRUE(pb.setStringForType("héllo 👋", kPasteboardTypeString));
    // Writing after a clear leaves the count at 1.
    EXPECT_EQ(pb.changeCount(), 1);
    EXPECT_EQ(pb.stringForType(kPasteboardTypeString), "héllo 👋");
    EXPECT_EQ(pb.clearContents(), 2);
    // Clearing removes the string as well as raising the count to 2.
    EXPECT_EQ(pb.stringForType(kPasteboardTypeString), std::nullopt);
    EXPECT_TRUE(pb.pasteboardItems().empty());
}

TEST_F(PasteboardTest, ItemsAreCopiesThatRestoreEveryTypeInOrder) {
    PasteboardItem rich;
    rich.setStringForType("plain", kPasteboardTypeString);
    rich.setDataForType({1, 2, 3}, "public.rtf");
    PasteboardItem image;
    image.setDataForType({9}, "public.png");
    pb.clearContents();
    ASSERT_TRUE(pb.writeObjects({rich, image}));

    const auto snapshot = pb.pasteboardItems();
    // pasteboardItems hands out copies, so editing one leaves the pasteboard as it was.
    auto edited = pb.pasteboardItems();
    edited[0].setStringForType("changed", kPasteboardTypeString);  // a copy: the pasteboard keeps its text
    EXPECT_EQ(pb.stringForType(kPasteboardTypeString), "plain");
    // types() lists the first item's types in the order they were set; the second item's PNG is
    // not among them.
    EXPECT_EQ(pb.types(), (std::vector<std::string>{kPasteboardTypeString, "public.rtf"}));

    pb.clearContents();
    pb.setStringForType("someone else's", kPasteboardTypeString);
    pb.clearContents();
    // Writing the saved copies back restores both items, each with all its types.
    ASSERT_TRUE(pb.writeObjects(snapshot));  // the snapshot written back
    const auto items = pb.pasteboardItems();
    ASSERT_EQ(items.size(), 2u);
    // Equality covers the item's types and their contents.
    EXPECT_EQ(items[0], rich);
    EXPECT_EQ(items[1].dataForType("public.png"), (Data{9}));
}

TEST_F(PasteboardTest, ARefusingPasteboardKeepsWhatItHad) {
    pb.setStringForType("kept", kPasteboardTypeString);
    pb.setRefusesWrites(true);
    const auto before = pb.changeCount();
    // While refusing, both kinds of write return false, and neither the content nor the change
    // count moves.
    EXPECT_FALSE(pb.setStringForType("new", kPasteboardTypeString));
    EXPECT_FALSE(pb.writeObjects({PasteboardItem{}}));
    EXPECT_EQ(pb.stringForType(kPasteboardTypeString), "kept");
    EXPECT_EQ(pb.changeCount(), before);
}

TEST_F(PasteboardTest, OneChosenWriteIsRefusedAndTheOthersTaken) {
    // Refuses the second write counted from here. Clears do not count, so the writeObjects call
    // below is write 2.
    pb.refuseWrite(2);
    EXPECT_TRUE(pb.setStringForType("first", kPasteboardTypeString));
    pb.clearContents();  // clearing is no write
    PasteboardItem item;
    item.setStringForType("second", kPasteboardTypeString);
    EXPECT_FALSE(pb.writeObjects({item}));
    // The refused write leaves the pasteboard as the clear left it.
    EXPECT_TRUE(pb.types().empty());
    // Writes after the refused one are taken again.
    EXPECT_TRUE(pb.writeObjects({item}));
    EXPECT_TRUE(pb.setStringForType("fourth", kPasteboardTypeString));
    EXPECT_EQ(pb.stringForType(kPasteboardTypeString), "fourth");
}

}  // namespace
}  // namespace quor::platform::pasteboard
