/*
 * Tests the pasteboard's promises: how change counts relate to writes, which item answers for a
 * type, how images and property lists are found, and that concurrent use gives whole items. Most
 * tests build a pasteboard of their own, so their counts start at 0 and nothing leaks between
 * them. The last two use the general pasteboard, which lives as long as the process, and the final
 * one checks that a new desktop environment resets it.
 */
#include "platform/desktop/Pasteboard.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/UniformType.h"
#include "testing/DesktopEnvironment.h"

namespace ondrel::platform {
namespace {

PasteboardBytes bytes(std::string_view text) { return PasteboardBytes(text.begin(), text.end()); }

// Builds an item from type and text pairs; their order becomes the item's order of types, which
// the tests below compare.
PasteboardItem item(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
  PasteboardItem result;
  for (auto [type, text] : entries) result.setData(std::string(type), bytes(text));
  return result;
}

TEST(PasteboardTest, ClearingCountsOneChangeAndWritesBelongToIt) {
  Pasteboard pasteboard;
  const int before = pasteboard.changeCount();
  EXPECT_EQ(pasteboard.clearContents(), before + 1);
  pasteboard.setString("plain", Pasteboard::kString);
  pasteboard.setData(bytes("{\\rtf1 plain}"), Pasteboard::kRTF);
  pasteboard.setString("<b>plain</b>", Pasteboard::kHTML);
  EXPECT_EQ(pasteboard.changeCount(), before + 1);
  EXPECT_EQ(pasteboard.string(Pasteboard::kString), "plain");
  EXPECT_EQ(pasteboard.data(Pasteboard::kRTF), bytes("{\\rtf1 plain}"));
  EXPECT_EQ(pasteboard.types(), (std::vector<std::string>{std::string(Pasteboard::kString),
                                                          std::string(Pasteboard::kRTF),
                                                          std::string(Pasteboard::kHTML)}));
  // The first wanted type is not held, so the answer is HTML, the second, although the plain
  // string was written earlier.
  EXPECT_EQ(pasteboard.availableType(
                {"public.rtfd", std::string(Pasteboard::kHTML), std::string(Pasteboard::kString)}),
            std::string(Pasteboard::kHTML));

  // The three writes above added nothing to the count, so this second clear gives before + 2.
  EXPECT_EQ(pasteboard.clearContents(), before + 2);
  EXPECT_EQ(pasteboard.string(Pasteboard::kString), std::nullopt);
  EXPECT_TRUE(pasteboard.pasteboardItems().empty());
}

TEST(PasteboardTest, OneWriteCarriesSeveralTypedItems) {
  Pasteboard pasteboard;
  pasteboard.clearContents();
  // An empty list must be turned down without adding an item, which the count of three below would
  // reveal.
  EXPECT_FALSE(pasteboard.writeObjects({}));
  EXPECT_TRUE(pasteboard.writeObjects(
      {item({{Pasteboard::kFileURL, "file:///tmp/a.png"}, {Pasteboard::kString, "a.png"}}),
       item({{Pasteboard::kURL, "https://example.com/b"}}),
       item({{Pasteboard::kFileURL, "file:///tmp/c.txt"}})}));
  // The snapshot is a value, so the checks on it do not depend on later changes to the pasteboard.
  const auto contents = pasteboard.contents();
  ASSERT_EQ(contents.items.size(), 3u);
  EXPECT_EQ(contents.items[0].types(),
            (std::vector<std::string>{std::string(Pasteboard::kFileURL),
                                      std::string(Pasteboard::kString)}));
  EXPECT_EQ(contents.readURLs(),
            (std::vector<std::string>{"file:///tmp/a.png", "https://example.com/b",
                                      "file:///tmp/c.txt"}));
  // The pasteboard's own data for a type is its first item's.
  EXPECT_EQ(pasteboard.string(Pasteboard::kString), "a.png");
  // The second item does hold a URL, but the pasteboard looks at the first item alone.
  EXPECT_EQ(pasteboard.string(Pasteboard::kURL), std::nullopt);
}

TEST(PasteboardTest, ImagesAndPropertyLists) {
  Pasteboard pasteboard;
  pasteboard.clearContents();
  pasteboard.writeObjects({item({{Pasteboard::kString, "caption"}, {Pasteboard::kTIFF, "II*"}})});
  pasteboard.setPropertyList(PropertyListArray{"/tmp/a", "/tmp/b"}, "NSFilenamesPboardType");
  const auto contents = pasteboard.contents();
  // The caption comes first in the item but is not an image type, so the search passes over it to
  // the TIFF entry.
  EXPECT_EQ(contents.image(), (std::pair{std::string(Pasteboard::kTIFF), bytes("II*")}));
  EXPECT_EQ(pasteboard.propertyList("NSFilenamesPboardType"),
            PropertyList(PropertyListArray{"/tmp/a", "/tmp/b"}));
  // Property-list types are listed after the first item's own types, which puts this one last.
  EXPECT_EQ(contents.types().back(), "NSFilenamesPboardType");
  EXPECT_EQ(contents.items[0].availableType(UniformType::kText), std::string(Pasteboard::kString));
}

// Applications on other threads write while the main thread reads: every item read is one whole
// write, and no change is lost.
TEST(PasteboardTest, ReadsAndWritesFromManyThreadsSeeWholeWrites) {
  Pasteboard pasteboard;
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&pasteboard, w] {
      for (int i = 0; i < 200; ++i) {
        const std::string text = std::to_string(w) + ":" + std::to_string(i);
        PasteboardItem one = item({{Pasteboard::kString, text}, {Pasteboard::kHTML, text}});
        // Clearing and writing are two separate locked steps, so threads can interleave between
        // them. Two clears followed by two writes leave two items, which is why the reader checks
        // each item and not how many there are.
        pasteboard.clearContents();
        pasteboard.writeObjects({one});
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    const auto contents = pasteboard.contents();
    for (const auto& entry : contents.items) {
      // Both types of an item carry the same text, so a half-written item would show up as a
      // mismatch.
      EXPECT_EQ(entry.string(Pasteboard::kString), entry.string(Pasteboard::kHTML));
    }
  }
  // All writers must finish before the count is checked: 4 threads with 200 clears each, from 0,
  // make 800. A lost increment would leave it lower.
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(pasteboard.changeCount(), 800);
}

TEST(PasteboardTest, TheGeneralPasteboardIsOne) {
  EXPECT_EQ(&Pasteboard::general(), &Pasteboard::general());
  EXPECT_EQ(Pasteboard::general().name(), "Apple CFPasteboard general");
}

// What one test copies must not decide what the next one finds on the clipboard.
TEST(PasteboardTest, EachDesktopStartsWithAnEmptyGeneralPasteboardThatTakesWrites) {
  // Declared outside the block so that the count outlives the first desktop and can be compared
  // with the second one's.
  int before = 0;
  {
    TestEnvironment env;
    testing::DesktopEnvironment desktop;
    Pasteboard::general().setString("copied earlier", Pasteboard::kString);
    // Set after the string is written, since refusal would have blocked that write. The first
    // desktop thus ends with both contents and refusal in force, and the second must inherit
    // neither.
    Pasteboard::general().setRefusesWrites(true);
    before = Pasteboard::general().changeCount();
  }
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto& general = Pasteboard::general();
  EXPECT_TRUE(general.types().empty());
  EXPECT_GT(general.changeCount(), before);  // a reader of the old count sees a change
  EXPECT_TRUE(general.writeObjects({item({{Pasteboard::kString, "new"}})}));
}

}  // namespace
}  // namespace ondrel::platform
