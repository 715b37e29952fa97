// The command palette's vocabulary and presentation rules: availability, filtering, dividers,
// number keys, status text, and the controller's selection moves and list updates.
#include <gtest/gtest.h>

#include <map>

#include "panels/CommandPaletteCommand.h"
#include "panels/CommandPalettePanelController.h"
#include "panels/CommandPalettePanelState.h"
#include "platform/async/TestEnvironment.h"
#include "testing/DesktopEnvironment.h"

namespace ondrel {
namespace {

using Reason = CommandPaletteUnavailableReason;
using Availability = CommandPaletteCommandAvailability;
using Selection = CommandPaletteSelectionState;

// An empty query passes the whole command list through the filter, so the map holds every
// command's availability by id. Reading it with operator[] inserts a default-made availability for
// an id that is absent, so a misspelled id shows up as a wrong value, not as a missing key.
std::map<std::string, Availability> availabilities(
    const CommandPaletteAvailabilityContext& context) {
  std::map<std::string, Availability> result;
  for (const auto& command : filteredCommandPaletteCommands("", context))
    result[command.id] = command.availability;
  return result;
}

TEST(CommandPaletteRulesTest, AvailabilityFollowsTheFiveInputs) {
  CommandPaletteAvailabilityContext granted{.selection = Selection::noSelectedNote,
                                            .hasAccessibilityPermission = true,
                                            .isAppleNotesRunning = true,
                                            .hasNotesDatabaseAccess = true,
                                            .clipboardHasText = true};
  // Everything except a selected note is granted, so these six ids can be blocked by the selection
  // alone. The four ids below them need no note and stay available, which accounts for all ten
  // commands.
  auto a = availabilities(granted);
  for (const char* id : {"copy-markdown", "copy-plain-text", "copy-deeplink", "export-markdown",
                         "export-pdf", "open-assistant"})
    EXPECT_EQ(a[id], Availability::unavailable(Reason::needsSelectedNote)) << id;
  for (const char* id :
       {"quick-open", "show-backlinks", "ondrel-settings", "paste-markdown-rich-text"})
    EXPECT_EQ(a[id], Availability::available()) << id;

  // Two obstacles at once show which one is reported. The assistant names the missing permission
  // even while the selection is still being checked, whereas copying Markdown ignores that
  // permission and reports the check.
  auto noAX = granted;
  noAX.hasAccessibilityPermission = false;
  noAX.selection = Selection::checking;
  EXPECT_EQ(availabilities(noAX)["open-assistant"],
            Availability::unavailable(Reason::needsAccessibilityPermission));
  EXPECT_EQ(availabilities(noAX)["copy-markdown"], Availability::checking());

  // With a note selected, only the database access is missing: the deeplink needs it, copying
  // Markdown does not.
  auto noDB = granted;
  noDB.hasNotesDatabaseAccess = false;
  noDB.selection = Selection::selectedNote;
  EXPECT_EQ(availabilities(noDB)["copy-deeplink"],
            Availability::unavailable(Reason::needsNotesDatabaseAccess));
  EXPECT_EQ(availabilities(noDB)["copy-markdown"], Availability::available());

  // Paste: Accessibility before Notes running before the clipboard.
  CommandPaletteAvailabilityContext nothing{};
  // Each step grants one more input, so the next reason in the order comes to the surface.
  EXPECT_EQ(availabilities(nothing)["paste-markdown-rich-text"],
            Availability::unavailable(Reason::needsAccessibilityPermission));
  nothing.hasAccessibilityPermission = true;
  EXPECT_EQ(availabilities(nothing)["paste-markdown-rich-text"],
            Availability::unavailable(Reason::needsAppleNotes));
  nothing.isAppleNotesRunning = true;
  EXPECT_EQ(availabilities(nothing)["paste-markdown-rich-text"],
            Availability::unavailable(Reason::needsClipboardText));
}

TEST(CommandPaletteRulesTest, FilterSearchesEveryTermIgnoringCaseAndAccents) {
  CommandPaletteAvailabilityContext context;
  auto ids = [&](const std::string& query) {
    std::vector<std::string> result;
    for (const auto& c : filteredCommandPaletteCommands(query, context)) result.push_back(c.id);
    return result;
  };
  // A query of spaces alone has no term to look for and lists all ten commands, as an empty one
  // does.
  EXPECT_EQ(ids("   ").size(), 10u);
  EXPECT_EQ(ids("pdf"), std::vector<std::string>{"export-pdf"});
  // Comparing whole vectors fixes the order of the hits as well as their number. The outer spaces
  // and the capitals of the query must not matter.
  EXPECT_EQ(ids("  MARKDOWN "), (std::vector<std::string>{"paste-markdown-rich-text",
                                                          "copy-markdown", "export-markdown"}));
  EXPECT_EQ(ids("préférences"), std::vector<std::string>{"ondrel-settings"});
  // Folding must keep characters that have neither case nor accents, or this query would turn
  // empty and match everything.
  EXPECT_EQ(ids("粘贴"), std::vector<std::string>{"paste-markdown-rich-text"});
}

TEST(CommandPaletteRulesTest, APastedMegabyteQueryIsReadOnlyAsFarAsTheLongestTerm) {
  CommandPaletteAvailabilityContext context;
  // Ten mebibytes, 10,485,760 bytes, of one letter: no search term is that long, so the filter can
  // give up early and return nothing.
  const std::string pasted(10 * 1024 * 1024, 'a');
  EXPECT_TRUE(filteredCommandPaletteCommands(pasted, context).empty());
  // With a limit of 64 the folding may read 65 at most: one step past the limit is enough to know
  // that the text is too long. The query helper then returns no value instead of a shortened
  // query, which could match by mistake.
  const auto folded = unicode::foldForSearch(pasted, false, 64);
  EXPECT_LE(folded.consumed, 65u);
  EXPECT_FALSE(foldedCommandPaletteQuery(pasted, 64));
  // A query many bytes longer than a term that folds to that term still matches it.
  std::string accented;
  // Each letter gets two combining marks of two bytes each in UTF-8, so the 58 characters grow to
  // 290 bytes yet fold back to 58. The length limit therefore has to count folded text, not the
  // bytes that came in.
  for (char c : std::string("Paste clipboard Markdown into Apple Notes with formatting."))
    accented += std::string(1, c) + "\u0301\u0308";
  EXPECT_EQ(filteredCommandPaletteCommands(accented, context).size(), 1u);
}

TEST(CommandPaletteRulesTest, DividersNumberKeysAndStatus) {
  auto all = CommandPaletteCommand::builtInCommands();
  std::vector<std::string> before;
  // Collects the ids that have a divider above them, so moving a command across a group border in
  // the built-in list fails here.
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (commandPaletteHasDividerBefore(all, i)) before.push_back(all[i].id);
  }
  EXPECT_EQ(before, (std::vector<std::string>{"paste-markdown-rich-text", "export-markdown",
                                              "ondrel-settings"}));
  // Rows count from 0 and keys from 1: index 8 gets "9", while index 9, the tenth row, has no
  // digit and therefore an empty hint. Index 2 reads as Command-3 in the same way.
  EXPECT_EQ(commandPaletteNumberKey(8), "9");
  EXPECT_EQ(commandPaletteNumberKey(9), std::nullopt);
  EXPECT_EQ(commandPaletteAccessibilityHint(2), "Keyboard shortcut: Command-3");
  EXPECT_EQ(commandPaletteAccessibilityHint(9), "");
  // The threshold is inclusive: a pointer that travelled 2.9 is ignored, one that travelled
  // exactly 3 counts.
  EXPECT_FALSE(commandPaletteHoverPasses(platform::Point{0, 0}, {2.9, 0}));
  EXPECT_TRUE(commandPaletteHoverPasses(platform::Point{0, 0}, {3, 0}));

  CommandPalettePanelState state;
  EXPECT_EQ(state.statusText(), "No command selected");
  all[0].availability = Availability::unavailable(Reason::needsAppleNotes);
  state.commands.set(all);
  state.selectedCommandID.set("nothing-like-it");
  EXPECT_EQ(state.statusText(), "Needs Apple Notes") << "the first command stands in";
  EXPECT_FALSE(state.isHighlighted(all[0].id));
  state.errorMessage.set("Could not copy");
  // Both the error and the working flag are set here, and the working text has to win.
  state.isWorking.set(true);
  EXPECT_EQ(state.statusText(), "Working...");
}

TEST(CommandPaletteRulesTest, SelectionMovesWithoutWrappingAndListUpdatesKeepIt) {
  // Locals are destroyed in reverse order, so declaring the two environments first keeps them
  // alive until the controller is gone.
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto controller = CommandPalettePanelController::create();
  auto all = CommandPaletteCommand::builtInCommands();
  std::vector<CommandPaletteCommand> five(all.begin(), all.begin() + 5);
  std::vector<std::string> opened;
  int visibility = 0;
  controller->onVisibilityChanged = [&](bool) { ++visibility; };
  controller->show(
      {}, five, std::nullopt, std::nullopt, nullptr,
      [&](const CommandPaletteCommand& c) { opened.push_back(c.id); }, nullptr, nullptr);
  // Showing a palette that is already open must not report its visibility again, hence the count
  // of 1 after two calls.
  controller->show(
      {}, five, std::nullopt, std::nullopt, nullptr,
      [&](const CommandPaletteCommand& c) { opened.push_back(c.id); }, nullptr, nullptr);
  EXPECT_EQ(visibility, 1);
  controller->openSelection();
  EXPECT_TRUE(opened.empty()) << "Return with no selected row opens nothing";
  // With nothing selected, moves count from row 0. Up has nowhere to go and leaves the selection
  // empty, while down lands on index 1, not on index 0.
  controller->moveSelection(-1);
  EXPECT_EQ(controller->state->selectedCommandID.peek(), std::nullopt);
  controller->moveSelection(1);
  EXPECT_EQ(controller->state->selectedCommandID.peek(), all[1].id);
  // Opening by index also selects that row. Index 6 lies beyond the five rows, so it neither opens
  // anything nor moves the selection.
  controller->openCommand(2);
  controller->openCommand(6);
  EXPECT_EQ(opened, std::vector<std::string>{all[2].id});
  EXPECT_EQ(controller->state->selectedCommandID.peek(), all[2].id);

  // The selection follows the id, not the position: the selected command moves from index 2 to
  // index 1, stays selected and becomes the scroll target.
  std::vector<CommandPaletteCommand> reordered{all[4], all[2]};
  controller->updateCommands(reordered);
  EXPECT_EQ(controller->state->selectedCommandID.peek(), all[2].id);
  EXPECT_EQ(controller->state->scrollTargetCommandID.peek(), all[2].id);
  // The selected command is no longer in the list, so the first row takes over and the scroll
  // target is cleared. An empty list then leaves no selection at all.
  controller->updateCommands({all[0]});
  EXPECT_EQ(controller->state->selectedCommandID.peek(), all[0].id);
  EXPECT_EQ(controller->state->scrollTargetCommandID.peek(), std::nullopt);
  controller->updateCommands({});
  EXPECT_EQ(controller->state->selectedCommandID.peek(), std::nullopt);

  controller->hide(true);
  controller->hide(true);  // a closed palette calls nothing
  EXPECT_EQ(visibility, 2);
}

}  // namespace
}  // namespace ondrel

namespace ondrel {
namespace {

TEST(CommandPaletteRulesTest, ParkedForANotesDeactivationAndRestoredWhereItWas) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto controller = CommandPalettePanelController::create();
  auto all = CommandPaletteCommand::builtInCommands();
  int closes = 0;
  controller->show({200, 100, 1000, 700}, all, all[0].id, std::nullopt, nullptr, nullptr, nullptr,
                   [&] { ++closes; });
  controller->state->query.set("co");
  // From row 0 a move by 2 reaches index 2, the id expected again after the restore.
  controller->moveSelection(2);
  auto frame = controller->panel()->frame();
  // Parking takes the window off the screen but keeps the session: the palette still counts as
  // showing, and the close callback stays at 0 to the end.
  controller->hideForNotesDeactivation();
  EXPECT_FALSE(controller->panel()->isVisible());
  EXPECT_TRUE(controller->isShowing());
  controller->restoreAfterNotesActivation();
  EXPECT_TRUE(controller->panel()->isVisible());
  EXPECT_EQ(controller->panel()->frame(), frame);
  EXPECT_EQ(controller->state->query.peek(), "co");
  EXPECT_EQ(controller->state->selectedCommandID.peek(), all[2].id);
  EXPECT_EQ(closes, 0);
}

TEST(CommandPaletteRulesTest, NumberBadgesShowOnlyAfterCommandIsHeldFor350ms) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto controller = CommandPalettePanelController::create();
  controller->show({}, CommandPaletteCommand::builtInCommands(), std::nullopt, std::nullopt,
                   nullptr, nullptr, nullptr, nullptr);
  auto& state = *controller->state;
  // A short tap of Command shows nothing.
  desktop.server().setModifierFlags(platform::Modifier::kCommand);
  // Lets the modifier change be handled before the clock moves, so that the delay is measured from
  // the press.
  env.runUntilIdle();
  env.advance(std::chrono::milliseconds(200));
  desktop.server().setModifierFlags(0);
  env.runUntilIdle();
  // The clock now stands 600 ms after the press, past the 350 ms mark, so a timer that survived
  // the release would show the badges here.
  env.advance(std::chrono::milliseconds(400));
  env.runUntilIdle();
  EXPECT_FALSE(state.isCommandShortcutVisible.peek());
  // Held: the badges come after 350 ms and go with the release.
  desktop.server().setModifierFlags(platform::Modifier::kCommand);
  env.runUntilIdle();
  // 349 ms and then 1 ms more pin the delay to exactly 350 ms.
  env.advance(std::chrono::milliseconds(349));
  env.runUntilIdle();
  EXPECT_FALSE(state.isCommandShortcutVisible.peek());
  env.advance(std::chrono::milliseconds(1));
  env.runUntilIdle();
  EXPECT_TRUE(state.isCommandShortcutVisible.peek());
  // The clock is not advanced after this release, so the modifier change itself has to hide the
  // badges; the 50 ms poll gets no chance to.
  desktop.server().setModifierFlags(0);
  env.runUntilIdle();
  EXPECT_FALSE(state.isCommandShortcutVisible.peek());
}

}  // namespace
}  // namespace ondrel
