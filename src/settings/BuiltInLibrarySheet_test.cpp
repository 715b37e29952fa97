/*
 * Presents the sheet on a real parent window and drives it through a view tester, with the model's
 * callbacks bound to local variables that play the host. A tap reaches `onAdd`, the callback
 * changes an observable, and the next render asks the callbacks again, which is how a row or the
 * feedback line changes while the sheet is open. The tests cover row states and closing, the
 * stable position of rows, and the colour scheme taken when the sheet is presented.
 */
#include "settings/BuiltInLibrarySheet.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Application.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using ui::NodeQuery;

TEST(BuiltInLibrarySheetTest, RowsFollowTheHostsStateAndDoneClosesOnReturn) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  // Observable because it changes while the sheet is open: `isAdding` reads it with get() during
  // the render, so a later set() redraws the rows. `added` stays the same throughout the test and
  // can be a plain set.
  ui::Observable<std::set<std::string>> adding;
  std::set<std::string> added{"proofread"};
  std::vector<std::string> adds;
  BuiltInLibrarySheetModel model;
  model.title = "Built-in Skills";
  model.description = "Recommended starting points you can add to your Apple Notes Skills folder.";
  model.items = {{"improve", "Improve Writing", "Clearer text."},
                 {"proofread", "Proofread", "Fix mistakes."}};
  // The callbacks capture locals by reference and the sheet keeps copies of them, so those locals
  // are declared before the sheet and outlive it.
  model.isAdded = [&](const BuiltInLibraryItem& item) { return added.contains(item.id); };
  model.isAdding = [&](const BuiltInLibraryItem& item) { return adding.get().contains(item.id); };
  model.isAddDisabled = [](const BuiltInLibraryItem&) { return false; };
  model.feedback = []() -> std::optional<BuiltInLibraryFeedback> {
    return BuiltInLibraryFeedback{BuiltInLibraryFeedback::Kind::error,
                                  "No Apple Notes account is available."};
  };
  model.onAdd = [&](const BuiltInLibraryItem& item) {
    adds.push_back(item.id);
    adding.set({item.id});
  };
  auto parent = std::make_shared<platform::Window>(platform::Rect{100, 100, 760, 560},
                                                   platform::StyleMask::kTitled);
  parent->makeKeyAndOrderFront();
  bool closed = false;
  auto sheet = presentBuiltInLibrarySheet(parent, model, [&] { closed = true; });
  auto host = std::dynamic_pointer_cast<ui::HostingView>(sheet->contentView());
  ui::ViewTester tester(*host, env);

  // `isAddDisabled` answers false for both items, so it is the added state alone that disables
  // this button.
  EXPECT_TRUE(tester.require(NodeQuery::id("add-proofread")).resolvedDisabled);
  // The accessibility label joins the state and the title: "Added" + " " + "Proofread". The
  // visible button text is just "Added".
  EXPECT_TRUE(tester.exists(NodeQuery::label("Added Proofread")));
  // A divider follows each row but the last, so two items give one.
  EXPECT_EQ(tester.findAll(NodeQuery::kind(ui::NodeKind::divider)).size(), 1u);
  EXPECT_TRUE(tester.exists(NodeQuery::text("No Apple Notes account is available.")));
  ASSERT_TRUE(tester.tap(NodeQuery::id("add-improve")));
  EXPECT_EQ(adds, (std::vector<std::string>{"improve"}));
  EXPECT_TRUE(tester.exists(NodeQuery::label("Adding Improve Writing")));
  EXPECT_TRUE(tester.require(NodeQuery::id("add-improve")).resolvedDisabled);

  // The key goes through the desktop server and not through the tester, so the default-action
  // shortcut of Done has to be found by the window. Done ends the sheet on its parent, and the end
  // of the sheet runs `onClose`, which sets `closed`.
  desktop.server().pressKey(platform::KeyCode::kReturn, 0, "\r");
  env.runUntilIdle();
  EXPECT_TRUE(closed);
  EXPECT_EQ(parent->attachedSheet(), nullptr);
}

// Feedback that comes while the sheet is open moves none of its rows: a second Add pressed as
// the first one's message appears lands on its button.
TEST(BuiltInLibrarySheetTest, FeedbackThatComesLaterMovesNoRow) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  ui::Observable<std::optional<std::string>> message;
  std::vector<std::string> adds;
  BuiltInLibrarySheetModel model;
  model.title = "Built-in Skills";
  model.description = "Recommended starting points you can add to your Apple Notes Skills folder.";
  model.items = {{"improve", "Improve Writing", "Clearer text."},
                 {"proofread", "Proofread", "Fix mistakes."},
                 {"explain", "Explain", "Explain simply."}};
  model.isAdded = [](const BuiltInLibraryItem&) { return false; };
  model.isAdding = [](const BuiltInLibraryItem&) { return false; };
  model.isAddDisabled = [](const BuiltInLibraryItem&) { return false; };
  // Returns nothing at first, so the sheet opens with its blank placeholder line. Reading
  // `message` with get() ties the render to it, and setting it later swaps the placeholder for the
  // text.
  model.feedback = [&]() -> std::optional<BuiltInLibraryFeedback> {
    if (!message.get()) return std::nullopt;
    return BuiltInLibraryFeedback{BuiltInLibraryFeedback::Kind::message, *message.get()};
  };
  model.onAdd = [&](const BuiltInLibraryItem& item) { adds.push_back(item.id); };
  auto parent = std::make_shared<platform::Window>(platform::Rect{100, 100, 760, 560},
                                                   platform::StyleMask::kTitled);
  parent->makeKeyAndOrderFront();
  auto sheet = presentBuiltInLibrarySheet(parent, model, [] {});
  auto host = std::dynamic_pointer_cast<ui::HostingView>(sheet->contentView());
  ui::ViewTester tester(*host, env);
  // Taken while the placeholder is still shown. Both variants of the line use the caption font, so
  // the swap must leave the frame of even the last row equal to this one.
  const auto before = tester.frame(NodeQuery::id("add-explain"));
  message.set("Proofread added.");
  tester.settle();
  ASSERT_TRUE(tester.exists(NodeQuery::text("Proofread added.")));
  EXPECT_EQ(tester.frame(NodeQuery::id("add-explain")), before);
  // The tap repeats the check from the user's side: the button still receives the press after the
  // message has appeared.
  ASSERT_TRUE(tester.tap(NodeQuery::id("add-explain")));
  EXPECT_EQ(adds, (std::vector<std::string>{"explain"}));
}

TEST(BuiltInLibrarySheetTest, TakesTheChosenAppearance) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto parent = std::make_shared<platform::Window>(platform::Rect{100, 100, 760, 560},
                                                   platform::StyleMask::kTitled);
  parent->makeKeyAndOrderFront();
  // Two different appearances in one test, so a sheet with a fixed colour scheme would fail one of
  // the rounds.
  for (const auto appearance : {platform::Appearance::darkAqua, platform::Appearance::aqua}) {
    platform::Application::shared().setAppearance(appearance);
    // Only the title is given. The item list is empty and the callbacks are unset, which the sheet
    // allows because it tests a callback before calling it.
    auto sheet = presentBuiltInLibrarySheet(parent, {.title = "Built-in Skills"}, [] {});
    auto host = std::dynamic_pointer_cast<ui::HostingView>(sheet->contentView());
    EXPECT_EQ(host->environment().colorScheme, appearance == platform::Appearance::darkAqua
                                                   ? ui::ColorScheme::dark
                                                   : ui::ColorScheme::light);
    // Ended in each round so that the next sheet is presented on a parent without one.
    parent->endSheet(sheet);
    env.runUntilIdle();
  }
  // The appearance belongs to the shared application object, so it is cleared here to keep it from
  // reaching later tests.
  platform::Application::shared().setAppearance(std::nullopt);
}

}  // namespace
}  // namespace ondrel
