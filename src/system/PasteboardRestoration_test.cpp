// The user's pasteboard survives synthetic copies and pastes: exact snapshots, the change-count
// rule, the early settle that waits for a slow target's paste, and the wait for a copied string.
#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AppPasteboard.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/TextApplication.h"
#include "system/KeyStroke.h"
#include "system/PasteboardRestoration.h"
#include "testing/DesktopEnvironment.h"

namespace ondrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;

PasteboardBytes bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Two items with several types each, one of them binary.
void writeUserContent(Pasteboard& pasteboard) {
  pasteboard.clearContents();
  PasteboardItem first;
  first.setString(std::string(Pasteboard::kString), "user text");
  first.setData(std::string(Pasteboard::kRTF), bytes("{\\rtf1 user}"));
  PasteboardItem second;
  second.setData(std::string(Pasteboard::kPNG), PasteboardBytes{0x89, 0x50, 0x00, 0xFF});
  second.setString(std::string(Pasteboard::kURL), "https://example.org/");
  pasteboard.writeObjects({first, second});
}

struct PasteboardRestorationTest : ::testing::Test {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  Pasteboard& pasteboard = Pasteboard::general();
  std::shared_ptr<PasteboardRestorationCoordinator> coordinator =
      PasteboardRestorationCoordinator::create();

  // Puts `text` on the pasteboard as a synthetic paste does, and schedules the restoration.
  void syntheticWrite(const std::string& text) {
    auto snapshot = PasteboardSnapshot::capture(pasteboard);
    pasteboard.clearContents();
    pasteboard.setString(text, Pasteboard::kString);
    coordinator->scheduleRestore(std::move(snapshot), pasteboard, pasteboard.changeCount(), 750ms);
  }
};

TEST_F(PasteboardRestorationTest, SnapshotsGiveBackEveryItemTypeAndByteInOrder) {
  writeUserContent(pasteboard);
  const auto snapshot = PasteboardSnapshot::capture(pasteboard);
  ASSERT_EQ(snapshot.items.size(), 2u);
  EXPECT_EQ(snapshot.items[1].dataByType[0].second, (PasteboardBytes{0x89, 0x50, 0x00, 0xFF}));
  pasteboard.clearContents();
  pasteboard.setString("other", Pasteboard::kString);
  PasteboardSnapshot::restore(snapshot, pasteboard);
  EXPECT_EQ(PasteboardSnapshot::capture(pasteboard), snapshot);
  EXPECT_EQ(
      pasteboard.pasteboardItems()[1].types(),
      (std::vector<std::string>{std::string(Pasteboard::kPNG), std::string(Pasteboard::kURL)}));

  // An empty pasteboard's snapshot empties the pasteboard.
  pasteboard.clearContents();
  const auto empty = PasteboardSnapshot::capture(pasteboard);
  pasteboard.setString("other", Pasteboard::kString);
  PasteboardSnapshot::restore(empty, pasteboard);
  EXPECT_TRUE(pasteboard.pasteboardItems().empty());
}

TEST_F(PasteboardRestorationTest, RestoresAfterTheDelayUnlessSomebodyWroteSince) {
  writeUserContent(pasteboard);
  const auto user = PasteboardSnapshot::capture(pasteboard);
  syntheticWrite("result");
  env.advance(700ms);
  EXPECT_EQ(pasteboard.string(Pasteboard::kString), "result");
  env.advance(50ms);
  EXPECT_EQ(PasteboardSnapshot::capture(pasteboard), user);
  EXPECT_FALSE(coordinator->hasPendingRestore());

  // The user copies within the delay: their copy stays.
  syntheticWrite("result");
  pasteboard.clearContents();
  pasteboard.setString("copied by the user", Pasteboard::kString);
  env.advance(750ms);
  EXPECT_EQ(pasteboard.string(Pasteboard::kString), "copied by the user");
  EXPECT_FALSE(coordinator->hasPendingRestore());
}

TEST_F(PasteboardRestorationTest, ASecondOperationStartsFromTheUsersContentAgain) {
  writeUserContent(pasteboard);
  const auto user = PasteboardSnapshot::capture(pasteboard);
  syntheticWrite("first");
  env.advance(300ms);
  EXPECT_EQ(pasteboard.string(Pasteboard::kString), "first");  // the target's read
  auto settled = coordinator->restorePendingSnapshot();
  env.runUntilIdle();
  ASSERT_TRUE(settled.isDone());
  EXPECT_EQ(PasteboardSnapshot::capture(pasteboard), user);
  syntheticWrite("second");
  EXPECT_EQ(pasteboard.string(Pasteboard::kString), "second");
  env.advance(750ms);
  EXPECT_EQ(PasteboardSnapshot::capture(pasteboard), user);
}

// A slow application reads the pasteboard 150 ms after the paste key. A new operation that starts
// right after the paste must not put the old content back before that read.
TEST_F(PasteboardRestorationTest, SettlingEarlyWaitsUntilTheTargetHasReadThePaste) {
  apps::TextApplicationOptions options;
  options.pasteLatency = 150ms;
  auto editor = std::make_shared<apps::TextApplication>(options);
  Workspace::shared().launch(editor);
  editor->activate();
  env.runUntilIdle();
  writeUserContent(pasteboard);
  const auto user = PasteboardSnapshot::capture(pasteboard);

  syntheticWrite("result");
  ASSERT_TRUE(postKeyStroke(kKeyCodeV, Modifier::kCommand));
  env.runUntilIdle();
  auto settled = coordinator->restorePendingSnapshot();
  env.runUntilIdle();
  EXPECT_FALSE(settled.isDone());
  while (!settled.isDone()) env.advance(10ms);
  env.runUntilIdle();
  EXPECT_EQ(editor->text(), "result");
  EXPECT_EQ(PasteboardSnapshot::capture(pasteboard), user);
}

// The target reads 600 ms after the paste key: neither the delayed restoration nor an early settle
// puts the old content back before that read; a target that never reads is given 2 s.
TEST_F(PasteboardRestorationTest, RestorationWaitsForTheTargetsReadBoundedByTheReadTimeout) {
  writeUserContent(pasteboard);
  const auto user = PasteboardSnapshot::capture(pasteboard);
  syntheticWrite("result");
  const int written = pasteboard.changeCount();
  EXPECT_FALSE(pasteboard.hasBeenRead(written));
  env.advance(750ms);
  EXPECT_TRUE(coordinator->hasPendingRestore());
  EXPECT_EQ(pasteboard.contents().items.front().string(std::string(Pasteboard::kString)), "result");
  EXPECT_TRUE(pasteboard.hasBeenRead(written));
  env.advance(10ms);
  EXPECT_EQ(PasteboardSnapshot::capture(pasteboard), user);

  // Settling early for a new operation waits for the read too.
  syntheticWrite("second");
  auto settled = coordinator->restorePendingSnapshot();
  env.advance(590ms);
  EXPECT_FALSE(settled.isDone());
  EXPECT_EQ(AppPasteboard::read(Pasteboard::kString), "second");
  env.advance(10ms);
  ASSERT_TRUE(settled.isDone());
  EXPECT_EQ(PasteboardSnapshot::capture(pasteboard), user);

  // Nobody reads: the restoration happens 2 s after the paste.
  syntheticWrite("never read");
  const int unread = pasteboard.changeCount();
  env.advance(1990ms);
  EXPECT_TRUE(coordinator->hasPendingRestore());
  EXPECT_EQ(pasteboard.changeCount(), unread);
  env.advance(10ms);
  EXPECT_FALSE(coordinator->hasPendingRestore());
  EXPECT_EQ(PasteboardSnapshot::capture(pasteboard), user);
}

TEST_F(PasteboardRestorationTest, WaitingForACopiedString) {
  pasteboard.clearContents();
  const int baseline = pasteboard.changeCount();
  // Nothing changes: none, with the baseline, after the time-out.
  auto unchanged =
      spawnOnMain([&]() { return waitForPasteboardString(pasteboard, baseline, 750ms, 25ms); });
  while (!unchanged.isDone()) env.advance(25ms);
  EXPECT_EQ(unchanged.result().string, std::nullopt);
  EXPECT_EQ(unchanged.result().lastChangeCount, baseline);

  // An image only: none, with the count that changed.
  pasteboard.clearContents();
  pasteboard.setData({1, 2, 3}, Pasteboard::kPNG);
  auto image =
      spawnOnMain([&]() { return waitForPasteboardString(pasteboard, baseline, 750ms, 25ms); });
  while (!image.isDone()) env.advance(25ms);
  EXPECT_EQ(image.result().string, std::nullopt);
  EXPECT_EQ(image.result().lastChangeCount, pasteboard.changeCount());

  // Text written by a slow copy arrives within the wait.
  const int before = pasteboard.changeCount();
  AppPasteboard::write({{std::string(PasteboardType::kPlainText), "copied"}}, 100ms);
  auto text =
      spawnOnMain([&]() { return waitForPasteboardString(pasteboard, before, 750ms, 25ms); });
  while (!text.isDone()) env.advance(25ms);
  EXPECT_EQ(text.result().string, "copied");
}

}  // namespace
}  // namespace ondrel
