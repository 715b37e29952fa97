/*
 * Runs the formatting service against a simulated Notes application and checks what arrives there.
 * The fixture launches Notes in a chosen language and selects text. A test then applies a command
 * by menu click or shortcut and reads the menu marks back through the same service, so that
 * writing and reading check each other. The title sets and the generated click script are also
 * tested directly, without a running Notes. Launches, activations and selections are followed by
 * running the environment until idle before the next step looks at their result.
 */
#include "notes/interaction/NotesFormattingService.h"

#include <gtest/gtest.h>

#include "notes/interaction/NotesMenuTitles.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/SystemEvents.h"
#include "platform/desktop/apps/TextApplication.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using platform::Workspace;
using platform::notes::SimulatedNotes;
using C = NotesFormatCommand;

// Membership is strict about case, trailing spaces and the kind of space, and forgiving only about
// canonically equivalent spellings.
TEST(NotesMenuTitlesTest, SetsAreExactAndDisjoint) {
  EXPECT_TRUE(NotesMenuTitles::contains(NotesMenuTitles::formatMenu(), "Format"));
  EXPECT_FALSE(NotesMenuTitles::contains(NotesMenuTitles::formatMenu(), "format"));
  EXPECT_TRUE(NotesMenuTitles::contains(NotesMenuTitles::itemTitles(C::bold), "Fett"));
  EXPECT_FALSE(NotesMenuTitles::contains(NotesMenuTitles::itemTitles(C::bold), "Fett "));
  EXPECT_TRUE(NotesMenuTitles::contains(NotesMenuTitles::itemTitles(C::addLink),
                                        "Link hinzuf\u00FCgen\u00A0\u2026"));
  // A plain space in place of the no-break space U+00A0 makes another title: the two are not
  // canonically equivalent in Unicode.
  EXPECT_FALSE(NotesMenuTitles::contains(NotesMenuTitles::itemTitles(C::addLink),
                                         "Link hinzuf\u00FCgen \u2026"));
  // Canonically equivalent spellings are the same title.
  EXPECT_TRUE(NotesMenuTitles::contains(NotesMenuTitles::editMenu(), "E\u0301dition"));
  // In French, "Sous-titre" is the heading item. It must not turn up under subheading or title, or
  // a click or a read would pick the wrong paragraph style.
  EXPECT_TRUE(NotesMenuTitles::contains(NotesMenuTitles::itemTitles(C::heading), "Sous-titre"));
  EXPECT_FALSE(NotesMenuTitles::contains(NotesMenuTitles::itemTitles(C::subheading), "Sous-titre"));
  EXPECT_FALSE(NotesMenuTitles::contains(NotesMenuTitles::itemTitles(C::title), "Sous-titre"));
  // The number of distinct titles for each command. A title that is lost from or added to the
  // generated data shows up here as a changed count.
  const std::pair<NotesFormatCommand, std::size_t> counts[] = {
      {C::title, 29},     {C::heading, 31},      {C::subheading, 31}, {C::body, 30},
      {C::checklist, 34}, {C::monostyled, 35},   {C::quote, 37},      {C::table, 27},
      {C::bold, 32},      {C::italic, 28},       {C::underline, 36},  {C::strikethrough, 35},
      {C::addLink, 36},   {C::bulletedList, 34}, {C::dashedList, 36}, {C::numberedList, 34},
      {C::highlight, 36}};
  for (const auto& [command, count] : counts)
    EXPECT_EQ(NotesMenuTitles::itemTitles(command).size(), count) << rawValue(command);
  EXPECT_EQ(NotesMenuTitles::formatMenu().size(), 22u);
  EXPECT_EQ(NotesMenuTitles::fontMenu().size(), 26u);
  EXPECT_EQ(NotesMenuTitles::editMenu().size(), 32u);
  EXPECT_EQ(NotesMenuTitles::editLinkItem().size(), 35u);
}

class NotesFormattingServiceTest : public ::testing::Test {
 protected:
  // Can be called again within one test. The previous Notes is terminated and its whole group
  // directory deleted first, so that formatting applied in one language is not found in the store
  // of the next. The first call has no application yet and skips this.
  void launch(std::string language) {
    if (notes_) {
      Workspace::shared().terminate(notes_);
      std::filesystem::remove_all(home_.file("group.com.apple.notes"));
    }
    notes_ = SimulatedNotes::create(
        {.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite"), .language = language});
    Workspace::shared().launch(notes_);
    notes_->activate();
    env_.runUntilIdle();
  }
  // Shows the note with this title and selects its first `length` characters. If no title matches,
  // the selection is set in whichever note is already shown.
  void selectStartOf(std::string_view title, std::size_t length) {
    for (const auto& note : notes_->notes()) {
      if (note.title == title) notes_->showNote(note.key);
    }
    notes_->setSelection({0, length});
    env_.runUntilIdle();
  }
  // A read that yields nothing is turned into a set holding only `table`. No test here expects
  // that command, so a failed read cannot pass for an empty selection of formats.
  NotesFormatCommandSet active() {
    return env_.wait(service_.activeCommands(notes_->processIdentifier()))
        .value_or(NotesFormatCommandSet{{C::table}});
  }
  // The outcome is taken first and the environment is then run until idle, so that a following
  // `active()` reads the menus after the click has been worked through.
  NotesFormattingOutcome apply(NotesFormatCommand command) {
    const auto outcome = env_.wait(service_.applyThroughMenu(command));
    env_.runUntilIdle();
    return outcome;
  }

  // Members are destroyed in reverse order, so the environment and the desktop, declared first,
  // outlive the application and the service that use them.
  platform::TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::shared_ptr<SimulatedNotes> notes_;
  NotesFormattingService service_;
};

// English, German and French are in the title sets and Welsh ("cy") is not. The Welsh round shows
// the difference between the two routes: reading still works there, while clicking, which depends
// on titles, fails.
TEST_F(NotesFormattingServiceTest, MenuClicksAndTheActiveFormattingInEveryLanguage) {
  // The click script addresses System Events, so that application has to be running before the
  // first menu click.
  Workspace::shared().launch(std::make_shared<platform::apps::SystemEvents>());
  for (const char* language : {"en", "de", "fr", "cy"}) {
    SCOPED_TRACE(language);
    launch(language);
    selectStartOf("Groceries", 4);
    const bool listed = std::string_view(language) != "cy";
    // Read from the marks: the key equivalents find the menus in any language.
    EXPECT_TRUE(active().contains(C::title));
    // Bold, heading and strikethrough are applied one after another to the same selection. The two
    // character styles add up, while heading replaces the title style that was active at the
    // start, so `title` is missing from the set expected below.
    EXPECT_EQ(apply(C::bold), listed ? NotesFormattingOutcome::clickedMenu
                                     : NotesFormattingOutcome::menuClickFailed);
    EXPECT_EQ(apply(C::heading), listed ? NotesFormattingOutcome::clickedMenu
                                        : NotesFormattingOutcome::menuClickFailed);
    EXPECT_EQ(apply(C::strikethrough), listed ? NotesFormattingOutcome::clickedMenu
                                              : NotesFormattingOutcome::menuClickFailed);
    if (listed) {
      // Strikethrough has no key equivalent: it is found by its title.
      EXPECT_EQ(active(), (NotesFormatCommandSet{C::heading, C::bold, C::strikethrough}));
      // The link item: Add Link first, then (over linked text) Edit Link.
      EXPECT_EQ(apply(C::addLink), NotesFormattingOutcome::clickedMenu);
      EXPECT_EQ(apply(C::addLink), NotesFormattingOutcome::clickedMenu);
    }
  }
  Workspace::shared().terminate(notes_);
  env_.runUntilIdle();
  EXPECT_EQ(apply(C::bold), NotesFormattingOutcome::menuClickFailed);
  // Asks the service directly, because `active()` would replace the missing result with its
  // `table` set.
  EXPECT_FALSE(env_.wait(service_.activeCommands(notes_->processIdentifier())));
}

TEST_F(NotesFormattingServiceTest, TheMenuClickScriptFollowsItsRoute) {
  // The opening of the script is compared literally, line breaks and indentation included. The
  // title list starts with the Turkish "Biçim" before "Format" because the sets are written in
  // code-point order.
  const std::string script = NotesFormattingService::menuClickScript(
      C::table, NotesFormattingService::MenuItemKind::format);
  EXPECT_TRUE(
      script.starts_with("tell application \"System Events\"\n  tell process \"Notes\"\n"
                         "    set formatMenu to missing value\n"
                         "repeat with menuBarItem in menu bar items of menu bar 1\n"
                         "  if {\"Bi\u00E7im\", \"Format\","))
      << script;
  // The script ends by raising an error when nothing was clicked. Without it, a run that found no
  // item would finish like a successful one.
  EXPECT_NE(
      script.find("if clickedItem is false then error \"Notes format menu item is unavailable\"\n"
                  "  end tell\nend tell"),
      std::string::npos);
  const std::string link = NotesFormattingService::menuClickScript(
      C::addLink, NotesFormattingService::MenuItemKind::link);
  // The link route has a second stage, entered only while `clickedLink` is still false.
  EXPECT_NE(link.find("if clickedLink is false then\n  set clickedItem to false\n"),
            std::string::npos)
      << link;
  EXPECT_EQ(NotesFormattingService::menuItemKind(C::strikethrough),
            NotesFormattingService::MenuItemKind::font);
}

TEST_F(NotesFormattingServiceTest, ShortcutsArePostedOnlyWhileNotesIsFrontmost) {
  launch("en");
  selectStartOf("Groceries", 4);
  auto& events = platform::EventSystem::shared();
  // Counting from here keeps events posted by earlier steps out of the expectations.
  const auto before = events.postedEvents().size();
  constexpr platform::ModifierFlags kShiftCommand = 0x120000;
  EXPECT_EQ(service_.postFormattingShortcut(4, kShiftCommand),
            NotesFormattingOutcome::postedShortcut);
  const auto posted = events.postedEvents();
  // One stroke is two events, a key-down and a key-up, and both have to carry the key code and the
  // modifier flags.
  ASSERT_EQ(posted.size(), before + 2);
  for (std::size_t i = before; i < posted.size(); ++i) {
    EXPECT_EQ(posted[i].keyCode(), 4);
    EXPECT_EQ(posted[i].flags(), kShiftCommand);
  }
  env_.runUntilIdle();
  // The posted events also have to take effect: the simulated Notes handles the stroke and then
  // marks heading in its menus.
  EXPECT_TRUE(active().contains(C::heading));

  // Another application comes forward: the stroke meant for Notes is not posted at all.
  auto editor = std::make_shared<platform::apps::TextApplication>();
  Workspace::shared().launch(editor);
  editor->activate();
  editor->setText("Dear team", {0, 4});
  env_.runUntilIdle();
  EXPECT_EQ(service_.postFormattingShortcut(11, 0x100000), NotesFormattingOutcome::shortcutFailed);
  // The count has not moved since the first stroke, so the refusal happened before anything was
  // posted.
  EXPECT_EQ(events.postedEvents().size(), before + 2);

  // Notes has to be frontmost again, or the failures below would come from the frontmost check and
  // not from event creation.
  notes_->activate();
  env_.runUntilIdle();
  // The source, then the key-down (or, with one more, the key-up) cannot be made: nothing goes out.
  for (int faults : {2, 3}) {
    events.failEventCreation(faults);
    EXPECT_EQ(service_.postFormattingShortcut(11, 0x100000),
              NotesFormattingOutcome::shortcutFailed);
    // For both fault counts the total stays at `before + 2`, so no half stroke, a key-down without
    // its key-up, has gone out.
    EXPECT_EQ(events.postedEvents().size(), before + 2);
  }
}

}  // namespace
}  // namespace ondrel
