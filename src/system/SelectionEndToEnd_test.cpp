// A selection in the simulated text editor captured through Accessibility or through a simulated
// copy, and a result written back by verified paste, by Accessibility write or into the pasteboard,
// with the user's pasteboard put back each time.
#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/TextApplication.h"
#include "system/SelectionCapture.h"
#include "system/SelectionWriteBack.h"
#include "testing/DesktopEnvironment.h"

namespace ondrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using Outcome = SelectionWriteBackOutcome;

struct SelectionEndToEndTest : ::testing::Test {
  void SetUp() override {
    // The user's own pasteboard: two items, several types.
    pasteboard.clearContents();
    PasteboardItem first;
    first.setString(std::string(Pasteboard::kString), "the user's clipboard");
    first.setString(std::string(Pasteboard::kHTML), "<b>the user's clipboard</b>");
    PasteboardItem second;
    second.setData(std::string(Pasteboard::kPNG), PasteboardBytes{0x89, 0x50, 0x4E, 0x47, 0x00});
    pasteboard.writeObjects({first, second});
    userContent = PasteboardSnapshot::capture(pasteboard);
  }
  std::shared_ptr<apps::TextApplication> launchEditor(apps::TextApplicationOptions options = {}) {
    auto editor = std::make_shared<apps::TextApplication>(options);
    Workspace::shared().launch(editor);
    editor->activate();
    editor->setText("Hello brave world", {6, 5});
    env.runUntilIdle();
    return editor;
  }
  // Runs a task to its end, moving the manual clock only while it waits.
  template <typename T>
  T drive(const Task<T>& task) {
    env.runUntilIdle();
    while (!task.isDone()) {
      env.advance(5ms);
      env.runUntilIdle();
    }
    return task.result();
  }
  std::optional<SelectionPayload> capture(bool allowCopyFallback) {
    return drive(spawnOnMain(
        [this, allowCopyFallback] { return captureService->capture(allowCopyFallback); }));
  }
  bool userContentIsBack() {
    env.advance(1s);  // past any pending restoration
    env.runUntilIdle();
    return PasteboardSnapshot::capture(pasteboard) == userContent;
  }

  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  Pasteboard& pasteboard = Pasteboard::general();
  PasteboardSnapshot userContent;
  std::shared_ptr<PasteboardRestorationCoordinator> restoration =
      PasteboardRestorationCoordinator::create();
  std::shared_ptr<SelectionCaptureService> captureService =
      SelectionCaptureService::create(restoration);
  std::shared_ptr<SelectionWriteBackService> writeBack =
      SelectionWriteBackService::create(restoration);
};

TEST_F(SelectionEndToEndTest,
       CapturedThroughAccessibilityThenThroughACopyWithThePasteboardRestored) {
  apps::TextApplicationOptions slowCopy;
  slowCopy.copyLatency = 200ms;  // the editor writes the copied text this much after the key
  auto editor = launchEditor(slowCopy);
  auto payload = capture(false);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->selectedText, "brave");
  EXPECT_EQ(payload->sourceAppName, "TextEdit");
  EXPECT_EQ(payload->sourceBundleID, "com.apple.TextEdit");
  EXPECT_EQ(payload->sourceProcessIdentifier, editor->processIdentifier());
  EXPECT_EQ(payload->sourceKind, SelectionPayloadSourceKind::capturedSelection);
  EXPECT_TRUE(payload->selectionRect && payload->windowRect);
  EXPECT_EQ(editor->copyCount(), 0);
  EXPECT_EQ(PasteboardSnapshot::capture(pasteboard), userContent);

  // Accessibility refused by the editor: the text comes through a simulated copy.
  AccessibilityServer::shared().addFault({AXUIElement::application(editor->processIdentifier()),
                                          std::string(AXAttribute::kFocusedUIElement),
                                          AXError::apiDisabled});
  EXPECT_FALSE(capture(false));
  payload = capture(true);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->selectedText, "brave");
  EXPECT_EQ(editor->copyCount(), 1);
  EXPECT_EQ(PasteboardSnapshot::capture(pasteboard), userContent);  // restored at once, exactly

  // A copy that yields only an image: none, and the user's content is put back over it.
  AccessibilityServer::shared().clearFaults();
  auto imageOnly = apps::TextApplicationOptions{};
  imageOnly.exposesText = false;
  imageOnly.copiesImageOnly = true;
  imageOnly.bundleIdentifier = "com.example.Paint";
  launchEditor(imageOnly);
  EXPECT_FALSE(capture(true));
  EXPECT_EQ(PasteboardSnapshot::capture(pasteboard), userContent);
}

TEST_F(SelectionEndToEndTest, CaptureRefusesPasswordFields) {
  apps::TextApplicationOptions secure;
  secure.secure = true;
  auto editor = launchEditor(secure);
  EXPECT_FALSE(capture(true));
  EXPECT_EQ(editor->copyCount(), 0);
}

TEST_F(SelectionEndToEndTest, AResultIsWrittenBackEachWayAndTheOutcomeSaysWhich) {
  struct Case {
    const char* name;
    apps::TextApplicationOptions options;
    bool insertBelow;
    bool selectionChangesAfterCapture;
    bool editorQuits;
    std::string result;
    Outcome outcome;
    std::string text;  // the editor's text afterwards
    std::string
        pasteboard;  // the plain text on the pasteboard afterwards; empty: the user's content
  };
  apps::TextApplicationOptions plain;
  apps::TextApplicationOptions
      imageCopy;  // the copy check cannot confirm: the Accessibility write is used
  imageCopy.copiesImageOnly = true;
  apps::TextApplicationOptions lateWrites;
  lateWrites.copiesImageOnly = true;
  lateWrites.axWriteDelay = 500ms;
  const std::vector<Case> cases = {
      {"verified paste", plain, false, false, false, "bold", Outcome::applied, "Hello bold world",
       ""},
      {"accessibility replace", imageCopy, false, false, false, "bold", Outcome::applied,
       "Hello bold world", ""},
      {"accessibility insert", plain, true, false, false, " bold", Outcome::applied,
       "Hello brave bold world", ""},
      // The replace copies the result as given; the insert trims it.
      {"write not seen in time", lateWrites, false, false, false, " bold ",
       Outcome::copiedUnverified, "Hello  bold  world", " bold "},
      {"selection changed", plain, false, true, false, " bold ", Outcome::copiedNotEditable,
       "Hello brave world", " bold "},
      {"editor quit", plain, true, false, true, " bold ", Outcome::copiedNotEditable, "", "bold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto editor = launchEditor(c.options);
    const auto payload = capture(false);
    ASSERT_TRUE(payload);
    if (c.selectionChangesAfterCapture) editor->select({0, 5});
    if (c.editorQuits) Workspace::shared().terminate(editor);
    const auto outcome = drive(spawnOnMain([&, payload = *payload] {
      return c.insertBelow ? writeBack->insertBelowSelection(payload, c.result)
                           : writeBack->replaceSelection(payload, c.result);
    }));
    EXPECT_EQ(outcome, c.outcome);
    env.advance(1s);
    env.runUntilIdle();
    if (!c.editorQuits) EXPECT_EQ(editor->text(), c.text);
    if (c.pasteboard.empty()) {
      EXPECT_TRUE(userContentIsBack());
    } else {
      EXPECT_EQ(pasteboard.string(Pasteboard::kString), c.pasteboard);
    }
    Workspace::shared().terminate(editor);
    env.runUntilIdle();
  }
}

TEST_F(SelectionEndToEndTest,
       TheMessagingApplicationInsertsBelowOnlyWhileItStillHoldsTheSelection) {
  auto chat = launchEditor(apps::TextApplicationOptions::weChat());
  auto payload = capture(false);
  ASSERT_TRUE(payload);
  EXPECT_EQ(writeBack->strategies(*payload), std::set{SelectionWriteBackAction::insertBelow});
  auto outcome =
      drive(spawnOnMain([&, p = *payload] { return writeBack->insertBelowSelection(p, " too"); }));
  EXPECT_EQ(outcome, Outcome::applied);
  EXPECT_EQ(chat->text(), "Hello brave too world");
  EXPECT_TRUE(userContentIsBack());

  // The user clicked elsewhere: nothing is pasted into whatever has the focus now.
  chat->setText("Hello brave world", {6, 5});
  payload = capture(false);
  chat->select({0, 0});
  outcome =
      drive(spawnOnMain([&, p = *payload] { return writeBack->insertBelowSelection(p, " too "); }));
  EXPECT_EQ(outcome, Outcome::copiedNotEditable);
  EXPECT_EQ(chat->text(), "Hello brave world");
  EXPECT_EQ(pasteboard.string(Pasteboard::kString), "too");
}

// A result written as rich text goes through the rich-text writer: pasted formatted into a
// rich-text editor (in place of the selection or after it), and copied with its formatting when it
// cannot be written.
TEST_F(SelectionEndToEndTest, ARichResultIsPastedFormattedEachWayAndCopiedRichWhenItCannotBe) {
  // A stand-in for the Markdown writer: "**x**" becomes bold HTML beside the plain "x".
  auto rich = SelectionWriteBackService::create(
      restoration, [](std::string_view markdown, Pasteboard& target) {
        std::string text(markdown);
        std::erase(text, '*');
        target.clearContents();
        return target.setString("<b>" + text + "</b>", Pasteboard::kHTML) &&
               target.setString(text, Pasteboard::kString);
      });
  struct Case {
    const char* name;
    bool insertBelow;
    bool editorQuits;
    std::string text;
    std::vector<apps::TextStyleRun> runs;
  };
  const Case cases[] = {
      {"replace", false, false, "Hello bold world", {{{6, 4}, "bold"}}},
      {"insert below", true, false, "Hello bravebold world", {{{11, 4}, "bold"}}},
      {"editor quit", false, true, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto editor = launchEditor(apps::TextApplicationOptions::richText());
    const auto payload = capture(false);
    ASSERT_TRUE(payload);
    if (c.editorQuits) Workspace::shared().terminate(editor);
    const auto outcome = drive(spawnOnMain([&, payload = *payload] {
      return c.insertBelow ? rich->insertBelowSelection(payload, "**bold**", true)
                           : rich->replaceSelection(payload, "**bold**", true);
    }));
    if (c.editorQuits) {
      EXPECT_EQ(outcome, Outcome::copiedNotEditable);
      EXPECT_EQ(pasteboard.string(Pasteboard::kHTML), "<b>bold</b>");
      continue;
    }
    EXPECT_EQ(outcome, Outcome::applied);
    EXPECT_EQ(editor->text(), c.text);
    EXPECT_EQ(editor->styleRuns(), c.runs);
    EXPECT_TRUE(userContentIsBack());
    Workspace::shared().terminate(editor);
    env.runUntilIdle();
  }
}

}  // namespace
}  // namespace ondrel
