// Typing triggers and slash commands on the simulated desktop, typed through the key tap into the
// simulated Notes: Markdown prefixes at a line start become Notes formatting in the store, "/"
// opens the list beside the caret, typing filters it, the arrows wrap, Return runs the command
// after removing the typed token, Escape closes, and only the session's five keys are swallowed.
#include <gtest/gtest.h>

#include "app/AppController.h"
#include "app/AssistantAppTestSupport.h"
#include "app/NotesEndToEndTestSupport.h"
#include "platform/FolderGrant.h"
#include "platform/Unicode.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/apps/SystemEvents.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"
#include "settings/MarkdownTriggersSettingsPane.h"
#include "settings/SlashCommandsSettingsPane.h"
#include "settings/TemplatesSettingsPane.h"
#include "skills/NoteTemplatePaste.h"
#include "testing/DesktopEnvironment.h"
#include "testing/NoteStoreBuilder.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using platform::notes::ParagraphStyle;
using platform::notes::SimulatedNotes;
using testing::NoteStoreBuilder;

constexpr std::uint16_t kReturnKey = 36;
constexpr std::uint16_t kEscapeKey = 53;
constexpr std::uint16_t kDownKey = 125;
constexpr std::uint16_t kUpKey = 126;

// A "Trip plan" note to type in, and one template note in the top-level "Templates" folder.
void writeStore(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  NoteStoreBuilder b;
  const auto icloud = b.addAccount({"iCloud"});
  const auto notes = b.addFolder({.title = "Notes", .account = icloud});
  const auto templates = b.addFolder({.title = "Templates", .account = icloud});
  b.addNote({.title = "Trip plan",
             .folder = notes,
             .account = icloud,
             .body = NoteStoreBuilder::plainBody("Trip plan\n")});
  b.addNote({.title = "Standup",
             .folder = templates,
             .account = icloud,
             .body = NoteStoreBuilder::plainBody("Standup\nDate: {{date}}\nBlockers")});
  b.write(folder / "NoteStore.sqlite");
}

class TypingTriggersEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeStore(notesFolder());
    saveNotesDatabaseAccessBookmark(*FolderGrant::createBookmarkData(notesFolder()), *defaults_);
    defaults_->set(settings::kAppLanguage, std::string("en"));
    // System Events clicks the Notes menu items for the table.
    Workspace::shared().launch(std::make_shared<apps::SystemEvents>());
    testing::bringUpNotesShowing(notes_, env_, "Trip plan");
    app_ = AppController::create(
        testing::assistantAppDependencies(home_, defaults_, {.notesReadable = true}));
    ASSERT_TRUE(testing::startFollowingNotes(env_, *app_));
    ASSERT_TRUE(drive([&] { return app_->hasNotesDatabaseAccess().peek(); }));
    caretToEnd();
  }
  void TearDown() override { testing::stopApplication(env_, app_); }

  std::filesystem::path notesFolder() const { return home_.file("group.com.apple.notes"); }
  bool drive(const std::function<bool()>& done) { return testing::driveUntil(env_, done, 10ms); }
  void settle() {
    for (int i = 0; i < 10; ++i) {
      env_.advance(10ms);
      env_.runUntilIdle();
    }
  }
  void caretToEnd() {
    notes_->setSelection({notes_->editorText().size(), 0});
    settle();
  }
  void type(std::string_view text) {
    testing::typeKeys(desktop_, env_, text);
    settle();
  }
  void press(std::uint16_t keyCode, std::optional<std::string> characters = std::nullopt) {
    desktop_.server().pressKey(keyCode, 0, std::move(characters));
    env_.runUntilIdle();
    settle();
  }
  std::string text() { return unicode::toUtf8(notes_->editorText()); }
  // The style of the editor's paragraph that starts with `start`.
  std::optional<notes::ParagraphAttributes> paragraphOf(std::string_view start) {
    const auto note = notes_->note(*notes_->selectedNoteKey());
    const std::string body = note->document.utf8Text();
    const auto at = body.find("\n" + std::string(start));
    if (at == std::string::npos) return std::nullopt;
    return note->document.attributesAt(unicode::toUtf16(body.substr(0, at + 1)).size()).paragraph;
  }
  FloatingCommandPanelController& panel() { return *app_->slashSession()->panel(); }
  std::vector<std::string> listed() {
    std::vector<std::string> ids;
    for (const auto& command : panel().state()->commands.get()) ids.push_back(command.id);
    return ids;
  }
  std::optional<std::string> highlighted() { return panel().state()->selectedCommandID.get(); }

  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite")});
  std::shared_ptr<AppController> app_;
};

TEST_F(TypingTriggersEndToEndTest, PrefixesTypedAtALineStartBecomeNotesFormattingInTheStore) {
  struct Case {
    const char* typed;
    const char* kept;
    std::optional<ParagraphStyle> style;  // none: the line keeps the one before it
    bool quote;
  };
  const Case cases[] = {
      {"# Packing", "Packing", ParagraphStyle::title, false},
      {"## Gear", "Gear", ParagraphStyle::heading, false},
      {"> Be early", "Be early", std::nullopt, true},
      {"[] Tent", "Tent", ParagraphStyle::checklist, true},  // the quote goes on
  };
  for (const auto& c : cases) {
    type(c.typed);
    ASSERT_TRUE(drive([&] { return paragraphOf(c.kept).has_value(); })) << c.typed << "\n"
                                                                        << text();
    const auto paragraph = *paragraphOf(c.kept);
    if (c.style) EXPECT_EQ(paragraph.style, *c.style) << c.typed;
    EXPECT_EQ(paragraph.blockQuote, c.quote) << c.typed;
    EXPECT_EQ(text().find(c.typed), std::string::npos) << c.typed;
    press(kReturnKey, "\r");
  }
  // Typed on both roads, each prefix went once: no character of the words was lost.
  EXPECT_EQ(text(), "Trip plan\nPacking\nGear\nBe early\nTent\n");
  EXPECT_EQ(app_->statusMessage().peek().rfind("Markdown trigger: ", 0), 0u);
  EXPECT_FALSE(
      app_->typingTriggers()->hasMarkdownTriggerTask());  // the finished task let go of its field
}

TEST_F(TypingTriggersEndToEndTest, FullWidthNoteLinksAndTheSettingsThatTurnTriggersOff) {
  press(0, "\u300B");
  press(0, "\u300B");
  ASSERT_TRUE(drive([&] { return text().ends_with(">>"); })) << text();
  EXPECT_EQ(app_->statusMessage().peek(), "Note link trigger: \u300B\u300B");
  press(kReturnKey, "\r");

  defaults_->set(settings::kFullWidthMarkdownTriggersEnabled, false);
  press(0, "\u300B");
  press(0, "\u300B");
  EXPECT_TRUE(text().ends_with("\u300B\u300B")) << text();
  press(kReturnKey, "\r");

  defaults_->set(settings::kMarkdownTriggersEnabled, false);
  type("# Plain");
  EXPECT_TRUE(text().ends_with("# Plain")) << text();
  press(kReturnKey, "\r");

  defaults_->set(settings::kSlashCommandsEnabled, false);
  type("/da");
  EXPECT_FALSE(app_->slashSession()->query().peek());
  EXPECT_FALSE(panel().isShowing());
  EXPECT_TRUE(text().ends_with("/da")) << text();
}

TEST_F(TypingTriggersEndToEndTest, AClickAfterAnExistingPrefixConvertsNothing) {
  defaults_->set(settings::kMarkdownTriggersEnabled, false);
  type("# Kept");
  press(kReturnKey, "\r");
  type("x");
  defaults_->set(settings::kMarkdownTriggersEnabled, true);
  const std::string before = text();
  // The caret put after "# " by the mouse: the line reads "# ", but nothing was typed.
  notes_->setSelection({unicode::toUtf16(before.substr(0, before.find("# Kept") + 2)).size(), 0});
  settle();
  EXPECT_EQ(text(), before);
  EXPECT_FALSE(app_->typingTriggers()->hasMarkdownTriggerTask());
}

TEST_F(TypingTriggersEndToEndTest, SlashListFiltersWrapsRunsAndCloses) {
  type("/");
  ASSERT_TRUE(drive([&] { return panel().isShowing(); }));
  EXPECT_EQ(app_->statusMessage().peek(), "Slash command panel opened");
  // The launcher capsule and the formatting toolbar stay away while the list is open.
  EXPECT_FALSE(app_->aiLauncherController()->isVisible());
  EXPECT_FALSE(app_->formattingToolbar()->toolbar()->isShowing());
  EXPECT_EQ(listed().size(), 15u);  // fourteen built-ins and the store's template
  EXPECT_EQ(listed().back(),
            "template-" + app_->noteTemplateCache()->cache->cachedValue()->templates.front().id);
  EXPECT_EQ(highlighted(), "ask-ai");
  // Up from the first row wraps to the last, Down back to the first; neither reaches Notes.
  press(kUpKey);
  EXPECT_EQ(highlighted(), listed().back());
  press(kDownKey);
  EXPECT_EQ(highlighted(), "ask-ai");
  // Typed characters reach Notes and filter the list.
  type("da");
  EXPECT_TRUE(text().ends_with("/da")) << text();
  ASSERT_TRUE(drive([&] {
    return listed() == std::vector<std::string>{"numbered-list", "date", "date-time"};
  }));
  press(kDownKey);
  EXPECT_EQ(highlighted(), "date");
  press(kReturnKey);
  ASSERT_TRUE(drive([&] { return app_->statusMessage().peek() == "Inserted date"; }));
  env_.runUntilIdle();
  settle();
  // The token is gone, the date typed in its place in the default pattern, the panel hidden.
  const std::string expected = NoteTemplatePasteService::formatDate(Runtime::clock().wallNow(),
                                                                    "MMM d, yyyy", "en_US_POSIX");
  EXPECT_TRUE(text().ends_with("\n" + expected)) << text();
  EXPECT_FALSE(panel().isShowing());
  EXPECT_FALSE(app_->slashSession()->query().peek());
  EXPECT_TRUE(drive([&] { return app_->aiLauncherController()->isVisible(); }));

  // Escape closes and is swallowed; the typed slash stays as text.
  press(kReturnKey, "\r");
  type("/ti");
  ASSERT_TRUE(drive([&] { return panel().isShowing(); }));
  press(kEscapeKey);
  EXPECT_FALSE(panel().isShowing());
  EXPECT_EQ(app_->statusMessage().peek(), "Slash command panel closed");
  EXPECT_TRUE(text().ends_with("/ti")) << text();
}

// The session opens and closes on the main thread, after the keys that did it have passed the key
// tap. A burst of keys taken in one go (a busy main thread takes a page's typing so) can end the
// slash token and press Return while the session is still open: the Return reaches Notes.
TEST_F(TypingTriggersEndToEndTest, AReturnInTheBurstThatEndedTheSlashTokenReachesNotes) {
  type("See http:");
  desktop_.server().pressKey(*KeyCode::keyCodeFor('/'), 0, "/");
  env_.runUntilIdle();
  ASSERT_TRUE(app_->slashSession()->query().peek()) << "the slash opened no session";
  for (char c : std::string_view("/example.com/a")) {
    desktop_.server().pressKey(*KeyCode::keyCodeFor(c), 0, std::string(1, c));
  }
  desktop_.server().pressKey(kReturnKey, 0, "\r");
  settle();
  EXPECT_TRUE(text().ends_with("See http://example.com/a\n")) << text();
  EXPECT_FALSE(app_->slashSession()->query().peek());
}

TEST_F(TypingTriggersEndToEndTest, SlashTableClicksTheNotesMenuItemAndATemplatePastesFilled) {
  type("/table");
  ASSERT_TRUE(drive([&] { return highlighted() == "table"; }));
  press(kReturnKey);
  ASSERT_TRUE(drive([&] { return app_->statusMessage().peek() == "Inserted table"; }))
      << app_->statusMessage().peek();
  EXPECT_EQ(text().find("/table"), std::string::npos) << text();
  // Down through the table's two rows and out of it, to a new line.
  press(kDownKey);
  press(kDownKey);
  press(kReturnKey, "\r");

  Pasteboard::general().clearContents();
  Pasteboard::general().setString("mine", Pasteboard::kString);
  // A custom date pattern with a control character is refused: the language's default stands in.
  defaults_->set(settings::kTemplateDateFormat, std::string("custom"));
  defaults_->set(settings::kTemplateCustomDateFormat, std::string("d\tMMMM"));
  type("/stand");
  ASSERT_TRUE(drive([&] { return highlighted().value_or("").starts_with("template-"); }));
  press(kReturnKey);
  ASSERT_TRUE(drive([&] { return app_->statusMessage().peek() == "Inserted template"; }));
  ASSERT_TRUE(drive([&] { return text().find("Blockers") != std::string::npos; })) << text();
  const std::string date = NoteTemplatePasteService::formatDate(Runtime::clock().wallNow(),
                                                                "MMM d, yyyy", "en_US_POSIX");
  EXPECT_NE(text().find("Date: " + date), std::string::npos) << text();
  EXPECT_EQ(text().find("Standup"), std::string::npos) << text();
  EXPECT_EQ(text().find("/stand"), std::string::npos) << text();
  // The clipboard is the user's again once Notes has read the paste.
  for (int i = 0; i < 100; ++i) settle();
  EXPECT_EQ(Pasteboard::general().string(Pasteboard::kString), "mine");
}

TEST_F(TypingTriggersEndToEndTest, TheTriggerPanesTurnEachRoadOff) {
  auto markdown = std::make_shared<ui::HostingView>(std::make_shared<MarkdownTriggersSettingsPane>(
      MarkdownTriggersSettingsPane::Dependencies{defaults_}));
  ui::ViewTester triggers(*markdown, env_);
  const auto shown = testing::shownTexts(*markdown, env_);
  EXPECT_NE(shown.find("Block Quote"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\u2423"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Note Link"), std::string::npos) << shown;
  triggers.tap(ui::NodeQuery::id("markdownTriggersToggle"));
  EXPECT_EQ(defaults_->boolValue(settings::kMarkdownTriggersEnabled), false);
  type("# Plain");
  EXPECT_TRUE(text().ends_with("# Plain")) << text();
  triggers.tap(ui::NodeQuery::id("markdownTriggersToggle"));
  press(kReturnKey, "\r");
  type("# Styled");
  ASSERT_TRUE(drive([&] { return paragraphOf("Styled").has_value(); })) << text();
  EXPECT_EQ(paragraphOf("Styled")->style, ParagraphStyle::title);
  press(kReturnKey, "\r");

  // The slash pane switched off ends the open session, and "/" stays plain text afterwards.
  auto slash = std::make_shared<ui::HostingView>(
      std::make_shared<SlashCommandsSettingsPane>(SlashCommandsSettingsPane::Dependencies{
          defaults_, [app = app_] { app->resetSlashCommandState(); }}));
  ui::ViewTester slashPane(*slash, env_);
  EXPECT_TRUE(slashPane.exists(ui::NodeQuery::id("slash-setting-date-time")));
  EXPECT_FALSE(slashPane.exists(ui::NodeQuery::text("Standup")));
  type("/");
  ASSERT_TRUE(drive([&] { return panel().isShowing(); }));
  slashPane.tap(ui::NodeQuery::id("slashCommandsToggle"));
  EXPECT_FALSE(panel().isShowing());
  EXPECT_FALSE(app_->slashSession()->query().peek());
  type(" /da");
  EXPECT_FALSE(app_->slashSession()->query().peek());
  EXPECT_FALSE(panel().isShowing());
}

TEST_F(TypingTriggersEndToEndTest, TheTemplatesPaneListsTheStoresTemplatesAndAddsTheBuiltIns) {
  TemplatesSettingsPane::Dependencies dependencies{
      app_->noteTemplateCache(), app_->noteTemplateCache()->service,
      [app = app_] { return app->hasNotesDatabaseAccess().peek(); }, [] {}, [] {}};
  auto host =
      std::make_shared<ui::HostingView>(std::make_shared<TemplatesSettingsPane>(dependencies));
  auto window = std::make_shared<platform::Window>(platform::Rect{200, 200, 760, 560},
                                                   platform::StyleMask::kTitled);
  window->setContentView(host);
  window->makeKeyAndOrderFront();
  ui::ViewTester pane(*host, env_);
  auto shown = [&] { return testing::shownTexts(*host, env_); };
  ASSERT_TRUE(drive([&] { return shown().find("Standup") != std::string::npos; })) << shown();
  EXPECT_NE(shown().find("iCloud - Templates - Standup"), std::string::npos) << shown();
  EXPECT_EQ(shown().find("Grant Apple Notes Database Access"), std::string::npos);

  // The built-in templates sheet over the pane's window: Add, then the row reads Added and both
  // the sheet and the pane's footer give the outcome.
  pane.tap(ui::NodeQuery::id("addBuiltIns"));
  auto sheet = window->attachedSheet();
  ASSERT_NE(sheet, nullptr);
  ui::ViewTester sheetTester(*std::dynamic_pointer_cast<ui::HostingView>(sheet->contentView()),
                             env_);
  sheetTester.settle();
  EXPECT_TRUE(sheetTester.exists(ui::NodeQuery::text("Built-in Templates")));
  ASSERT_TRUE(sheetTester.tap(ui::NodeQuery::id("add-daily-note")));
  ASSERT_TRUE(drive([&] {
    sheetTester.settle();
    return sheetTester.exists(ui::NodeQuery::label("Added Daily Note"));
  }));
  EXPECT_TRUE(sheetTester.exists(ui::NodeQuery::text("Daily Note added.")));
  EXPECT_NE(shown().find("Daily Note added."), std::string::npos) << shown();
  ASSERT_TRUE(sheetTester.tap(ui::NodeQuery::id("libraryDone")));
  EXPECT_EQ(window->attachedSheet(), nullptr);
  window->close();
  notes_->activate();
  env_.runUntilIdle();
  // The note is in the store's Templates folder, and the next "/" offers it.
  int dailyNotes = 0;
  for (const auto& note : notes_->notes()) dailyNotes += note.title == "Daily Note" ? 1 : 0;
  EXPECT_EQ(dailyNotes, 1);
  type("/daily");
  ASSERT_TRUE(drive([&] {
    return highlighted().value_or("").starts_with("template-") && listed().size() == 1;
  })) << listed().size();
}

TEST_F(TypingTriggersEndToEndTest, AFailedRemovalInsertsNothingAndSaysSo) {
  // Notes refuses the edit that would remove the typed text.
  type("/da");
  ASSERT_TRUE(drive([&] { return panel().isShowing(); }));
  AccessibilityServer::shared().addFault(
      {.attribute = std::string(AXAttribute::kSelectedText), .error = AXError::failure});
  press(kDownKey);
  press(kReturnKey);
  EXPECT_EQ(app_->statusMessage().peek(), "Could not remove slash command");
  EXPECT_TRUE(text().ends_with("/da")) << text();
  EXPECT_FALSE(panel().isShowing());
  press(kReturnKey, "\r");
  type("# Kept");
  ASSERT_TRUE(
      drive([&] { return app_->statusMessage().peek() == "Could not remove markdown trigger"; }));
  AccessibilityServer::shared().clearFaults();
  settle();
  // Nothing was left selected for the next key to replace.
  EXPECT_TRUE(text().ends_with("/da\n# Kept")) << text();
  EXPECT_EQ(paragraphOf("# Kept")->style, ParagraphStyle::body);
}

}  // namespace
}  // namespace ondrel
