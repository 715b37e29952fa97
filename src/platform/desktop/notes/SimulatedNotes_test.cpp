#include "platform/desktop/notes/SimulatedNotes.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <map>

#include "platform/Utf8.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/AppPasteboard.h"
#include "platform/desktop/AppleScript.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/SystemEvents.h"
#include "testing/DesktopEnvironment.h"
#include "testing/NoteStoreBuilder.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel::platform::notes {
namespace {

std::string text(const AXUIElement& element, std::string_view attribute) {
  const auto value = Accessibility::copyAttributeValue(element, attribute);
  return value && value->asString() ? *value->asString() : std::string();
}

std::vector<AXUIElement> children(const AXUIElement& element) {
  const auto value = Accessibility::copyAttributeValue(element, AXAttribute::kChildren);
  return value ? value->asElementArray().value_or(std::vector<AXUIElement>{})
               : std::vector<AXUIElement>{};
}

std::optional<AXUIElement> child(const AXUIElement& parent, std::string_view title) {
  for (const auto& c : children(parent)) {
    if (text(c, AXAttribute::kTitle) == title) return c;
  }
  return std::nullopt;
}

// The items of the menu bar item titled `menu` (its first child is the menu).
std::vector<AXUIElement> menuItems(int pid, std::string_view menu) {
  const auto bar =
      Accessibility::copyAttributeValue(AXUIElement::application(pid), AXAttribute::kMenuBar);
  const auto item = child(*bar->asElement(), menu);
  if (!item) return {};
  return children(children(*item).front());
}

// An item of the Format menu (or of its Font submenu when `submenu` is given).
std::optional<AXUIElement> formatItem(int pid, const NotesMenuLanguage& language,
                                      std::string_view title, bool inFont = false) {
  const auto bar =
      Accessibility::copyAttributeValue(AXUIElement::application(pid), AXAttribute::kMenuBar);
  auto menu = child(*bar->asElement(), language[NotesMenuTitle::formatMenu]);
  if (!menu) return std::nullopt;
  AXUIElement container = children(*menu).front();
  if (inFont) {
    const auto font = child(container, language[NotesMenuTitle::fontMenu]);
    if (!font) return std::nullopt;
    container = children(*font).front();
  }
  return child(container, title);
}

double modifiers(const AXUIElement& item) {
  return Accessibility::copyAttributeValue(item, AXAttribute::kMenuItemCmdModifiers)
      ->asNumber()
      .value_or(-1);
}

void postKeyStroke(std::uint16_t keyCode, ModifierFlags flags) {
  const auto source = EventSource::create(EventSourceStateID::combinedSessionState);
  for (const bool down : {true, false}) {
    auto event = QuartzEvent::createKeyboardEvent(source.get(), keyCode, down);
    event->setFlags(flags);
    event->post(EventTapLocation::hid);
  }
}

std::string selectedBodyScript() {
  return "with timeout of 15 seconds\n"
         "    tell application \"Notes\"\n"
         "        set sel to selection\n"
         "        if (count of sel) is 0 then return \"\"\n"
         "        set theNote to item 1 of sel\n"
         "        try\n"
         "            set theBody to body of theNote\n"
         "        on error errMsg number errNum\n"
         "            return \"ERR:\" & errNum & \":\" & errMsg\n"
         "        end try\n"
         "        return (id of theNote as text) & \"\x1E\" & (name of theNote as text) & \"\x1E\" "
         "& "
         "theBody\n"
         "    end tell\n"
         "end timeout";
}

std::string noteBodyScript(const std::string& id) {
  return "with timeout of 15 seconds\n"
         "    tell application \"Notes\"\n"
         "        try\n"
         "            set theNote to note id " +
         appleScriptQuoted(id) +
         "\n"
         "        on error errMsg number errNum\n"
         "            if errNum is -1728 then return \"\"\n"
         "            return \"ERR:\" & errNum & \":\" & errMsg\n"
         "        end try\n"
         "        try\n"
         "            set theBody to body of theNote\n"
         "        on error errMsg number errNum\n"
         "            return \"ERR:\" & errNum & \":\" & errMsg\n"
         "        end try\n"
         "        return (id of theNote as text) & \"\x1E\" & (name of theNote as text) & \"\x1E\" "
         "& "
         "theBody\n"
         "    end tell\n"
         "end timeout";
}

std::string titleList(NotesMenuTitle title) {
  std::string list = "{";
  for (const auto item : notesMenuTitleSet(title)) {
    if (list.size() > 1) list += ", ";
    list += "\"" + std::string(item) + "\"";
  }
  return list + "}";
}

// System Events clicking a Font submenu item, in the form the formatting service sends.
std::string fontMenuClickScript(NotesMenuTitle item) {
  return "tell application \"System Events\"\n  tell process \"Notes\"\n"
         "    set formatMenu to missing value\n"
         "repeat with menuBarItem in menu bar items of menu bar 1\n"
         "  if " +
         titleList(NotesMenuTitle::formatMenu) +
         " contains (name of menuBarItem as text) then\n"
         "    set formatMenu to menu 1 of menuBarItem\n    exit repeat\n  end if\nend repeat\n"
         "if formatMenu is missing value then error \"Notes format menu is unavailable\"\n"
         "set fontMenu to missing value\nrepeat with menuEntry in menu items of formatMenu\n"
         "  if " +
         titleList(NotesMenuTitle::fontMenu) +
         " contains (name of menuEntry as text) then\n"
         "    set fontMenu to menu 1 of menuEntry\n    exit repeat\n  end if\nend repeat\n"
         "if fontMenu is missing value then error \"Notes font menu is unavailable\"\n"
         "set clickedItem to false\nrepeat with itemName in " +
         titleList(item) +
         "\n"
         "  set itemTitle to itemName as text\n  if exists menu item itemTitle of fontMenu then\n"
         "    click menu item itemTitle of fontMenu\n    set clickedItem to true\n"
         "    exit repeat\n  end if\nend repeat\n"
         "if clickedItem is false then error \"Notes font menu item is unavailable\"\n"
         "  end tell\nend tell";
}

// A text of `count` numbered lines ("Line 1" …).
std::string numberedLines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += (i > 1 ? "\n" : "") + ("Line " + std::to_string(i));
  return text;
}

Rect boundsForRange(const AXUIElement& element, TextRange range) {
  const auto value = Accessibility::copyParameterizedAttributeValue(
      element, AXAttribute::kBoundsForRange,
      AXObject::value(AXValue::range(
          {static_cast<std::int64_t>(range.location), static_cast<std::int64_t>(range.length)})));
  return value && value->asValue() ? value->asValue()->rectValue().value_or(Rect()) : Rect();
}

Rect frameOf(const AXUIElement& element) {
  const auto position = Accessibility::copyAttributeValue(element, AXAttribute::kPosition);
  const auto size = Accessibility::copyAttributeValue(element, AXAttribute::kSize);
  return Rect(*position->asValue()->pointValue(), *size->asValue()->sizeValue());
}

class SimulatedNotesTest : public ::testing::Test {
 protected:
  void launch(SimulatedNotes::Options options = {}) {
    if (!options.storeFile) options.storeFile = store_;
    notes_ = SimulatedNotes::create(options);
    Workspace::shared().launch(notes_);
    notes_->activate();
    env_.runUntilIdle();
  }
  std::int64_t noteTitled(std::string_view title) {
    for (const auto& note : notes_->notes()) {
      if (note.title == title) return note.key;
    }
    return 0;
  }
  AXUIElement editor() { return notes_->editorNode()->element(); }
  // A note of 200 numbered lines, written as an application writes the editor's value (the
  // caret after the text, the view left at the top).
  void showLongNote() {
    notes_->showNote(noteTitled("Groceries"));
    notes_->focusEditor();
    ASSERT_EQ(Accessibility::setAttributeValue(editor(), AXAttribute::kValue,
                                               AXObject::string(numberedLines(200))),
              AXError::success);
    env_.runUntilIdle();
  }

  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::filesystem::path store_ = home_.file("group.com.apple.notes/NoteStore.sqlite");
  std::shared_ptr<SimulatedNotes> notes_;
};

TEST_F(SimulatedNotesTest, MenusOfEveryLanguageCarryKeyEquivalentsAndMarksOfTheSelection) {
  for (const auto* language : notesMenuLanguages()) {
    SCOPED_TRACE(std::string(language->code));
    launch({.language = std::string(language->code)});
    const int pid = notes_->processIdentifier();
    notes_->showNote(noteTitled("Welcome to Notes"));
    notes_->setSelection({0, 3});  // in the title paragraph
    const auto title = formatItem(pid, *language, (*language)[NotesMenuTitle::title]);
    ASSERT_TRUE(title);
    EXPECT_EQ(text(*title, AXAttribute::kMenuItemCmdChar), "T");
    EXPECT_EQ(modifiers(*title), 1);
    EXPECT_EQ(text(*title, AXAttribute::kMenuItemMarkChar), "\u2713");
    // No other menu holds Shift-Command-T.
    for (const auto& menu : {"Apple", "Notes", "File", "View", "Window", "Help"}) {
      for (const auto& item : menuItems(pid, menu)) {
        EXPECT_FALSE(text(item, AXAttribute::kMenuItemCmdChar) == "T" && modifiers(item) == 1);
      }
    }
    // Command-B through the keyboard bolds the selection; Bold in the Font submenu gets its mark.
    postKeyStroke(KeyCode::kB, Modifier::kCommand);
    env_.runUntilIdle();
    const auto bold = formatItem(pid, *language, (*language)[NotesMenuTitle::bold], true);
    ASSERT_TRUE(bold);
    EXPECT_EQ(text(*bold, AXAttribute::kMenuItemCmdChar), "B");
    EXPECT_EQ(modifiers(*bold), 0);
    EXPECT_EQ(text(*bold, AXAttribute::kMenuItemMarkChar), "\u2713");
    // Pressing Heading in the menu restyles the paragraph.
    const auto heading = formatItem(pid, *language, (*language)[NotesMenuTitle::heading]);
    ASSERT_TRUE(heading);
    ASSERT_EQ(Accessibility::performAction(*heading, AXAction::kPress), AXError::success);
    EXPECT_EQ(text(*heading, AXAttribute::kMenuItemMarkChar), "\u2713");
    EXPECT_EQ(text(*title, AXAttribute::kMenuItemMarkChar), "");
    Workspace::shared().terminate(notes_);
    std::filesystem::remove_all(store_.parent_path());
  }
}

// Edit › Undo and Redo, as Accessibility reads them, are enabled only while the note has a step
// to take back or to do again: not on the note Notes opens with nor on one opened afterwards.
TEST_F(SimulatedNotesTest, UndoAndRedoAreEnabledOnlyWithAStepToTakeBackOrDoAgain) {
  launch();
  const int pid = notes_->processIdentifier();
  auto enabled = [&](std::string_view title) {
    for (const auto& item : menuItems(pid, "Edit")) {
      if (text(item, AXAttribute::kTitle) != title) continue;
      const auto value = Accessibility::copyAttributeValue(item, AXAttribute::kEnabled);
      return value && value->asBoolean() && *value->asBoolean();
    }
    ADD_FAILURE() << "no Edit item titled " << title;
    return false;
  };
  const struct {
    const char* step;
    std::function<void()> act;
    bool undo, redo;
  } steps[] = {
      {"the note Notes opens with", [] {}, false, false},
      {"a typed key", [] { WindowServer::shared().pressKey(KeyCode::kX, 0, std::string("x")); },
       true, false},
      {"Command-Z", [] { postKeyStroke(KeyCode::kZ, Modifier::kCommand); }, false, true},
      {"Shift-Command-Z", [] { postKeyStroke(KeyCode::kZ, Modifier::kCommand | Modifier::kShift); },
       true, false},
      {"another note opened", [&] { notes_->showNote(noteTitled("Groceries")); }, false, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    step.act();
    env_.runUntilIdle();
    EXPECT_EQ(enabled("Undo"), step.undo);
    EXPECT_EQ(enabled("Redo"), step.redo);
  }
  // A disabled Undo does nothing, from its key or its item.
  const auto before = notes_->editorText();
  postKeyStroke(KeyCode::kZ, Modifier::kCommand);
  env_.runUntilIdle();
  EXPECT_FALSE(notes_->clickMenuItem("Edit", "Undo"));
  EXPECT_EQ(notes_->editorText(), before);
}

TEST_F(SimulatedNotesTest, SystemEventsClicksItsMenusByTheirTitlesInAnyListedLanguage) {
  auto systemEvents = std::make_shared<apps::SystemEvents>();
  Workspace::shared().launch(systemEvents);
  for (const char* language : {"de", "fr", "cy"}) {
    SCOPED_TRACE(language);
    launch({.language = language});
    notes_->showNote(noteTitled("Groceries"));
    notes_->setSelection({0, 4});
    const auto answer = AppleScriptHost::shared().run(fontMenuClickScript(NotesMenuTitle::bold));
    if (std::string_view(language) == "cy") {
      // Its titles are in no list: the script finds no Format menu.
      EXPECT_EQ(answer.error().message, "Notes format menu is unavailable");
    } else {
      EXPECT_EQ(answer, AppleScriptAnswer(std::nullopt));
      EXPECT_TRUE(notes_->note(noteTitled("Groceries"))->document.attributesAt(0).character.bold);
    }
    Workspace::shared().terminate(notes_);
    std::filesystem::remove_all(store_.parent_path());
  }
}

TEST_F(SimulatedNotesTest, RelaunchReopensTheSavedLibraryUnderANewProcess) {
  launch();
  notes_->showNote(noteTitled("Groceries"));
  ASSERT_EQ(Accessibility::setAttributeValue(editor(), AXAttribute::kSelectedText,
                                             AXObject::string("\nButter")),
            AXError::success);
  const int pid = notes_->processIdentifier();
  std::vector<std::string> received;
  auto observer =
      *AXObserver::create(pid, [&](AXObserver&, const AXUIElement&, const std::string& name,
                                   void*) { received.push_back(name); });
  RunLoop::main()->addSource(observer->runLoopSource());
  const auto window = notes_->mainWindowNode()->element();
  observer->addNotification(window, AXNotification::kMoved);
  observer->addNotification(window, AXNotification::kResized);
  notes_->setWindowFrame({240, 120, 900, 600});
  env_.runUntilIdle();
  EXPECT_EQ(received, std::vector<std::string>{"AXMoved"});

  const auto relaunched = Workspace::shared().relaunch(notes_);
  env_.runUntilIdle();
  EXPECT_NE(relaunched.processIdentifier, pid);
  EXPECT_EQ(Accessibility::copyAttributeValue(window, AXAttribute::kRole).error(),
            AXError::invalidUIElement);
  EXPECT_TRUE(
      notes_->note(noteTitled("Groceries"))->document.utf8Text().ends_with("Bread\nButter"));
}

TEST_F(SimulatedNotesTest, TypingReturnAndDeleteEditTheNoteAndPostNotifications) {
  launch();
  notes_->showNote(noteTitled("Groceries"));
  const auto before = notes_->editorText();
  std::vector<std::string> received;
  const int pid = notes_->processIdentifier();
  auto observer =
      *AXObserver::create(pid, [&](AXObserver&, const AXUIElement&, const std::string& name,
                                   void*) { received.push_back(name); });
  RunLoop::main()->addSource(observer->runLoopSource());
  observer->addNotification(editor(), AXNotification::kValueChanged);
  observer->addNotification(editor(), AXNotification::kSelectedTextChanged);
  postKeyStroke(KeyCode::kReturn, 0);  // at the end of a checklist: a new unchecked item
  postKeyStroke(KeyCode::kJ, Modifier::kShift);
  postKeyStroke(KeyCode::kA, 0);
  postKeyStroke(KeyCode::kM, 0);
  postKeyStroke(KeyCode::kDelete, 0);
  postKeyStroke(KeyCode::kLeftArrow, Modifier::kShift);
  env_.runUntilIdle();
  EXPECT_EQ(notes_->editorText(), before + u"\nJa");
  EXPECT_EQ(notes_->editorSelection(), (TextRange{before.size() + 2, 1}));
  const auto attributed = Accessibility::copyParameterizedAttributeValue(
      editor(), AXAttribute::kAttributedStringForRange,
      AXObject::value(AXValue::range({static_cast<std::int64_t>(before.size() + 1), 1})));
  ASSERT_TRUE(attributed && attributed->asAttributedString());
  const auto& run = attributed->asAttributedString()->runs.front();
  EXPECT_TRUE(run.attribute("AXListItemPrefix") && run.attribute("AXAttachment"));
  EXPECT_EQ(std::count(received.begin(), received.end(), "AXValueChanged"), 5);
  EXPECT_EQ(received.back(), "AXSelectedTextChanged");
}

// A long text typed key by key, as the screen page sends a person's keys: one undo step and no
// save while the keys come, one save after the pause, and everything in the store after quitting.
TEST_F(SimulatedNotesTest, LongTypingIsOneUndoStepSavedAfterAPauseAndKeptAtQuit) {
  launch();
  notes_->showNote(noteTitled("Groceries"));
  const std::int64_t key = noteTitled("Groceries");
  const auto before = notes_->editorText();
  auto type = [&](std::string_view text) {
    for (const char c : text) {
      if (c == '\n') {
        WindowServer::shared().pressKey(KeyCode::kReturn, 0, std::nullopt);
      } else {
        WindowServer::shared().pressKey(*KeyCode::keyCodeFor(c), 0, std::string(1, c));
      }
    }
    env_.runUntilIdle();
  };
  const auto start = notes_->workCounts();
  std::string typed;
  while (typed.size() < 20000) typed += "the quick brown fox jumps over the lazy dog\n";
  type(typed);
  EXPECT_EQ(notes_->editorText(), before + utf16FromUTF8(typed));
  EXPECT_EQ(notes_->workCounts().undoCopies - start.undoCopies, 1u);
  EXPECT_EQ(notes_->workCounts().saves, start.saves);
  // Scripts and the note list read the typed text before it is saved.
  EXPECT_TRUE(notes_->note(key)->document.utf8Text().ends_with("lazy dog\n"));

  env_.advance(SimulatedNotes::kTypingSaveDelay);
  env_.runUntilIdle();
  EXPECT_EQ(notes_->workCounts().saves, start.saves + 1);

  // The whole run is undone and redone in one step.
  postKeyStroke(KeyCode::kZ, Modifier::kCommand);
  env_.runUntilIdle();
  EXPECT_EQ(notes_->editorText(), before);
  postKeyStroke(KeyCode::kZ, Modifier::kCommand | Modifier::kShift);
  env_.runUntilIdle();
  EXPECT_EQ(notes_->editorText(), before + utf16FromUTF8(typed));

  // Typed just before quitting, without a pause: still saved.
  type("the end");
  const auto saves = notes_->workCounts().saves;
  Workspace::shared().terminate(notes_);
  env_.runUntilIdle();
  EXPECT_EQ(notes_->workCounts().saves, saves + 1);
  auto library = NotesLibrary::open(store_);
  ASSERT_TRUE(library);
  EXPECT_EQ((*library)->note(key)->document.utf8Text(), utf8FromUTF16(before) + typed + "the end");
}

// The note list announces its selection when the selected note or its row changes, not when a save
// rebuilds the list around the same note in the same row: readers take the announcement for a
// possible change of the open note.
TEST_F(SimulatedNotesTest, TheNoteListAnnouncesItsSelectionOnlyWhenItMoves) {
  launch();
  notes_->showNote(noteTitled("Groceries"));
  env_.runUntilIdle();
  int announced = 0;
  auto observer = *AXObserver::create(
      notes_->processIdentifier(),
      [&](AXObserver&, const AXUIElement&, const std::string&, void*) { ++announced; });
  RunLoop::main()->addSource(observer->runLoopSource());
  observer->addNotification(AXUIElement::application(notes_->processIdentifier()),
                            AXNotification::kSelectedRowsChanged);
  auto typeAndSave = [&](char c) {
    WindowServer::shared().pressKey(*KeyCode::keyCodeFor(c), 0, std::string(1, c));
    env_.runUntilIdle();
    env_.advance(SimulatedNotes::kTypingSaveDelay);
    env_.runUntilIdle();
  };
  typeAndSave('x');  // the first save moves the note to the top of the list
  const int afterFirstSave = announced;
  typeAndSave('y');  // already at the top: the same row
  EXPECT_EQ(announced, afterFirstSave);
  notes_->showNote(noteTitled("Launch plan"));
  env_.runUntilIdle();
  EXPECT_EQ(announced, afterFirstSave + 1);
}

// View › Show Folders: the folder list shows the account's folders, a click shows a folder's
// notes (saving what was typed, even into an empty folder), Up and Down move between folders,
// and Hide Folders (or Option-Command-S) gives the room back.
TEST_F(SimulatedNotesTest, ShowFoldersListsTheFoldersAndAClickShowsAFoldersNotes) {
  launch();
  using Row = SimulatedNotes::FolderListRow;
  auto titleOf = [](const std::shared_ptr<AXNode>& node) {
    const auto title = node->value(AXAttribute::kTitle);
    return title && title->asString() ? *title->asString() : std::string();
  };
  auto folderItemTitle = [&] {
    for (const auto& barItem : notes_->menuBarNode()->children()) {
      if (titleOf(barItem) != "View") continue;
      for (const auto& item : barItem->children().front()->children()) {
        if (titleOf(item).ends_with("Folders")) return titleOf(item);
      }
    }
    return std::string();
  };
  auto split = [&] { return notes_->mainWindowNode()->children().front()->children(); };
  const std::size_t panes = split().size();
  const Rect hiddenEditor = frameOf(editor());
  EXPECT_FALSE(notes_->foldersShown());
  EXPECT_TRUE(notes_->folderListRows().empty());
  EXPECT_EQ(folderItemTitle(), "Show Folders");

  ASSERT_TRUE(notes_->clickMenuItem("View", "Show Folders"));
  env_.runUntilIdle();
  const auto rows = notes_->folderListRows();
  std::map<std::string, std::int64_t> folders;
  for (const auto& row : rows) {
    if (row.folder) folders[row.title] = *row.folder;
  }
  ASSERT_EQ(folders.size(), 5u);
  EXPECT_EQ(rows, (std::vector<Row>{{std::nullopt, "iCloud", 0},
                                    {folders["Notes"], "Notes", 1},
                                    {folders["Recipes"], "Recipes", 1},
                                    {folders["Work"], "Work", 1},
                                    {folders["Projects"], "Projects", 2},
                                    {folders["Recently Deleted"], "Recently Deleted", 1}}));
  EXPECT_EQ(folderItemTitle(), "Hide Folders");
  // The list stands left of the note list, which the editor follows; its outline holds a row a
  // folder, the shown one selected.
  const auto list = notes_->folderListFrame();
  ASSERT_TRUE(list);
  EXPECT_EQ(notes_->noteListFrame().minX(), list->maxX());
  EXPECT_EQ(frameOf(editor()).minX(), notes_->noteListFrame().maxX());
  EXPECT_EQ(frameOf(editor()).maxX(), hiddenEditor.maxX());
  ASSERT_EQ(split().size(), panes + 1);
  const auto outline = split().front()->children().front();
  ASSERT_EQ(outline->children().size(), rows.size());
  const auto selectedRows = [&] {
    std::vector<std::string> titles;
    const auto rows = outline->value(AXAttribute::kSelectedRows)->asElementArray().value();
    for (const auto& row : rows)
      titles.push_back(*Accessibility::copyAttributeValue(row, AXAttribute::kTitle)->asString());
    return titles;
  };
  EXPECT_EQ(selectedRows(), std::vector<std::string>{"Notes"});

  // Typing into a note, then a click on the empty Recently Deleted: the typing is saved.
  notes_->showNote(noteTitled("Groceries"));
  notes_->focusEditor();
  WindowServer::shared().pressKey(KeyCode::kX, 0, std::string("x"));
  env_.runUntilIdle();
  const auto groceries = noteTitled("Groceries");
  notes_->focusFolderList();
  ASSERT_TRUE(notes_->showFolder(folders["Recently Deleted"]));
  env_.runUntilIdle();
  EXPECT_TRUE(notes_->noteListKeys().empty());
  EXPECT_TRUE(utf8FromUTF16(notes_->note(groceries)->document.text()).ends_with("x"));
  EXPECT_EQ(notes_->workCounts().saves, 1u);
  // A click on Recipes during a search ends it and lists the folder's notes; Down twice goes on
  // to Projects, and keys typed in the list reach no note.
  notes_->focusSearch();
  WindowServer::shared().pressKey(KeyCode::kZ, 0, std::string("z"));
  env_.runUntilIdle();
  ASSERT_TRUE(notes_->searchText());
  notes_->focusFolderList();
  ASSERT_TRUE(notes_->showFolder(folders["Recipes"]));
  env_.runUntilIdle();
  EXPECT_FALSE(notes_->searchText());
  EXPECT_EQ(notes_->noteListKeys(), std::vector<std::int64_t>{noteTitled("Pancakes")});
  EXPECT_EQ(selectedRows(), std::vector<std::string>{"Recipes"});
  EXPECT_EQ(titleOf(notes_->mainWindowNode()), "Recipes");
  const auto focused = Accessibility::copyAttributeValue(
      AXUIElement::application(notes_->processIdentifier()), AXAttribute::kFocusedUIElement);
  EXPECT_EQ(*focused->asElement(), outline->element());
  postKeyStroke(KeyCode::kDownArrow, 0);
  postKeyStroke(KeyCode::kDownArrow, 0);
  postKeyStroke(KeyCode::kA, 0);
  env_.runUntilIdle();
  EXPECT_EQ(notes_->shownFolder(), folders["Projects"]);
  EXPECT_EQ(notes_->editorText(), notes_->note(noteTitled("Launch plan"))->document.text());

  // Option-Command-S hides the list: the editor has its room back.
  postKeyStroke(KeyCode::kS, Modifier::kCommand | Modifier::kOption);
  env_.runUntilIdle();
  EXPECT_FALSE(notes_->foldersShown());
  EXPECT_FALSE(notes_->folderListFrame());
  EXPECT_EQ(frameOf(editor()), hiddenEditor);
  EXPECT_EQ(split().size(), panes);
  EXPECT_EQ(folderItemTitle(), "Show Folders");
  postKeyStroke(KeyCode::kS, Modifier::kCommand | Modifier::kOption);
  env_.runUntilIdle();
  EXPECT_TRUE(notes_->foldersShown());
}

// A folder list with more rows than its column holds: the wheel scrolls it within its rows, Down
// to a folder below the column's edge brings its row into view, Tab goes on from the list to the
// note list and then the editor, and Shift-Tab in the note list goes back.
TEST_F(SimulatedNotesTest, ALongFolderListScrollsAndTabMovesOnFromIt) {
  // The column holds 100 points of the six rows' 168.
  launch({.windowFrame = {200, 120, 900, 152}});
  constexpr double kRows = 6 * SimulatedNotes::kFolderRowHeight, kShown = 100;
  ASSERT_TRUE(notes_->clickMenuItem("View", "Show Folders"));
  env_.runUntilIdle();
  ASSERT_EQ(notes_->folderListFrame()->height(), kShown);
  EXPECT_EQ(notes_->folderListScrollOffset(), 0);
  notes_->scrollFolderList(-40);  // towards the end
  EXPECT_EQ(notes_->folderListScrollOffset(), 40);
  notes_->scrollFolderList(-1e9);
  EXPECT_EQ(notes_->folderListScrollOffset(), kRows - kShown);
  notes_->scrollFolderList(1e9);
  EXPECT_EQ(notes_->folderListScrollOffset(), 0);

  const auto focused = [&] {
    return *Accessibility::copyAttributeValue(AXUIElement::application(notes_->processIdentifier()),
                                              AXAttribute::kFocusedUIElement)
                ->asElement();
  };
  const auto pane = [&](std::size_t i) {
    return notes_->mainWindowNode()->children().front()->children()[i]->children().front();
  };
  const auto folderOutline = pane(0)->element();
  const auto noteOutline = pane(1)->element();
  notes_->focusFolderList();
  for (int i = 0; i < 4; ++i) postKeyStroke(KeyCode::kDownArrow, 0);  // to Recently Deleted
  env_.runUntilIdle();
  EXPECT_EQ(notes_->folderListRows()[5].folder, notes_->shownFolder());
  EXPECT_EQ(notes_->folderListScrollOffset(), kRows - kShown);  // its row whole, at the bottom
  postKeyStroke(KeyCode::kUpArrow, 0);
  postKeyStroke(KeyCode::kUpArrow, 0);
  postKeyStroke(KeyCode::kUpArrow, 0);
  postKeyStroke(KeyCode::kUpArrow, 0);  // Notes, the second row, cut by the top before
  env_.runUntilIdle();
  EXPECT_EQ(notes_->folderListScrollOffset(), SimulatedNotes::kFolderRowHeight);

  EXPECT_EQ(focused(), folderOutline);
  postKeyStroke(KeyCode::kTab, 0);
  env_.runUntilIdle();
  EXPECT_EQ(focused(), noteOutline);
  postKeyStroke(KeyCode::kTab, Modifier::kShift);
  env_.runUntilIdle();
  EXPECT_EQ(focused(), folderOutline);
  postKeyStroke(KeyCode::kTab, 0);
  postKeyStroke(KeyCode::kTab, 0);
  env_.runUntilIdle();
  EXPECT_EQ(focused(), editor());
}

TEST_F(SimulatedNotesTest, PasteReadsThePasteboardAfterItsLatency) {
  launch({.pasteboardReadLatency = std::chrono::milliseconds(750)});
  notes_->showNote(noteTitled("Groceries"));
  AppPasteboard::writeString("first");
  postKeyStroke(KeyCode::kV, Modifier::kCommand);
  env_.runUntilIdle();
  EXPECT_EQ(notes_->editorText().find(u"first"), std::u16string::npos);
  env_.advance(std::chrono::milliseconds(500));
  AppPasteboard::writeString("restored");  // the early-restore race: Notes reads what is there
  env_.advance(std::chrono::milliseconds(250));
  EXPECT_NE(notes_->editorText().find(u"restored"), std::u16string::npos);
  EXPECT_EQ(notes_->editorText().find(u"first"), std::u16string::npos);
}

// Code pasted inside a line keeps its monospaced face: Accessibility names the face, and the
// store keeps it, as the next launch reads it.
TEST_F(SimulatedNotesTest, PastedCodeInALineIsMonospacedForAccessibilityAndInTheStore) {
  launch();
  const std::int64_t key = noteTitled("Groceries");
  notes_->showNote(key);
  const auto before = notes_->editorText();
  AppPasteboard::write(
      {{std::string(PasteboardType::kHTML), "<div>Run <code>make</code> now</div>"},
       {std::string(PasteboardType::kPlainText), "Run make now"}});
  postKeyStroke(KeyCode::kV, Modifier::kCommand);
  env_.advance(std::chrono::seconds(1));
  const std::size_t code = notes_->editorText().rfind(u"make");
  ASSERT_NE(code, std::u16string::npos) << utf8FromUTF16(notes_->editorText());
  auto family = [&](std::size_t at) {
    const auto attributed = Accessibility::copyParameterizedAttributeValue(
        editor(), AXAttribute::kAttributedStringForRange,
        AXObject::value(AXValue::range({static_cast<std::int64_t>(at), 1})));
    const auto* font = attributed && attributed->asAttributedString()
                           ? attributed->asAttributedString()->runs.front().attribute("AXFont")
                           : nullptr;
    const auto* name = font ? font->find("AXFontFamily") : nullptr;
    return name && name->asString() ? *name->asString() : std::string();
  };
  EXPECT_EQ(family(code), "Menlo");
  EXPECT_EQ(family(code - 2), "Helvetica Neue");
  Workspace::shared().terminate(notes_);
  env_.runUntilIdle();
  auto library = NotesLibrary::open(store_);
  ASSERT_TRUE(library);
  const auto& document = (*library)->note(key)->document;
  ASSERT_EQ(document.text().substr(code, 4), u"make");
  for (std::size_t i = code - 1; i <= code + 4; ++i)
    EXPECT_EQ(document.attributesAt(i).character.monospaced, i >= code && i < code + 4) << i;
  EXPECT_EQ(document.text().substr(0, before.size()), before);
}

// A picture copied with the text around it and pasted comes back as a picture of the note's own,
// beside the one it was copied from, and the body HTML holds both.
TEST_F(SimulatedNotesTest, ACopiedPictureIsPastedAsAPictureOfTheNote) {
  launch();
  const std::int64_t key = noteTitled("Groceries");
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0, 0xFF};
  ASSERT_TRUE(notes_->insertImage(key, "image/png", png));
  notes_->showNote(key);
  postKeyStroke(KeyCode::kA, Modifier::kCommand);
  postKeyStroke(KeyCode::kC, Modifier::kCommand);
  env_.advance(std::chrono::seconds(1));
  postKeyStroke(KeyCode::kDownArrow, Modifier::kCommand);
  postKeyStroke(KeyCode::kV, Modifier::kCommand);
  env_.advance(std::chrono::seconds(1));
  const auto note = *notes_->note(key);
  std::vector<std::string> pictures;
  for (std::size_t i = 0; i < note.document.length(); ++i) {
    if (const auto& id = note.document.attributesAt(i).character.attachment)
      pictures.push_back(*id);
  }
  EXPECT_EQ(pictures, (std::vector<std::string>{"image-1", "image-2"}));
  ASSERT_EQ(note.images.size(), 2u);
  for (const auto& [id, image] : note.images) {
    EXPECT_EQ(image.mimeType, "image/png") << id;
    EXPECT_EQ(image.data, png) << id;
  }
}

TEST_F(SimulatedNotesTest, ScriptsAnswerBodiesLockedNotesAndMissingNotes) {
  launch();
  const auto welcome = *notes_->note(noteTitled("Welcome to Notes"));
  const auto locked = *notes_->note(noteTitled("Private"));
  auto& host = AppleScriptHost::shared();
  auto idOf = [&](const NotesNote& note) {
    notes_->showNote(note.key);
    return *notes_->selectedNoteID();
  };
  const std::string welcomeID = idOf(welcome);
  const auto body = host.run(noteBodyScript(welcomeID));
  ASSERT_TRUE(body && *body);
  EXPECT_TRUE((*body)->starts_with(welcomeID + "\x1E" +
                                   "Welcome to Notes\x1E<div><h1>Welcome to Notes</h1></div>"))
      << **body;
  EXPECT_EQ(host.run(noteBodyScript("x-coredata://nothing/ICNote/p999")),
            AppleScriptAnswer(std::string()));
  const std::string lockedID = idOf(locked);
  const auto lockedBody = host.run(selectedBodyScript());
  ASSERT_TRUE(lockedBody && *lockedBody);
  EXPECT_TRUE((*lockedBody)->starts_with("ERR:-1728:")) << **lockedBody;
  EXPECT_EQ(notes_->windowStatusText(), "This note is locked.");
  EXPECT_EQ(text(editor(), AXAttribute::kValue), "");
  notes_->setNotePassword(locked.key, "pw");
  EXPECT_FALSE(notes_->unlockNote(locked.key, "wrong"));
  EXPECT_TRUE(notes_->unlockNote(locked.key, "pw"));
  EXPECT_NE(text(editor(), AXAttribute::kValue).find("4711"), std::string::npos);
  EXPECT_FALSE(host.run("tell application \"Notes\"\n    delete every note\nend tell"));
}

TEST_F(SimulatedNotesTest, ShowFolderScriptAndNoteURLBringNotesForward) {
  launch();
  Workspace::shared().activate(Workspace::shared().currentApplication());
  env_.runUntilIdle();
  const auto answer = AppleScriptHost::shared().run(
      "tell application \"Notes\"\n    activate\n    set targetAccount to account \"iCloud\"\n"
      "    set targetFolder to folder \"Work\" of targetAccount\n"
      "    set targetFolder to folder \"Projects\" of targetFolder\n    show targetFolder\nend "
      "tell");
  EXPECT_EQ(answer, AppleScriptAnswer(std::nullopt));
  env_.runUntilIdle();
  EXPECT_EQ(Workspace::shared().frontmostApplication()->bundleIdentifier, "com.apple.Notes");
  EXPECT_EQ(notes_->note(*notes_->selectedNoteKey())->title, "Launch plan");
  EXPECT_EQ(
      AppleScriptHost::shared()
          .run("tell application \"Notes\"\n    activate\n    set targetAccount to account "
               "\"iCloud\"\n    set targetFolder to folder \"Nope\" of targetAccount\n    show "
               "targetFolder\nend tell")
          .error()
          .number,
      AppleScriptErrorNumber::kNoSuchObject);
  const auto groceries = *notes_->note(noteTitled("Groceries"));
  EXPECT_TRUE(
      Workspace::shared().openURL("applenotes://showNote?identifier=" + groceries.identifier));
  env_.runUntilIdle();
  EXPECT_EQ(notes_->selectedNoteKey(), groceries.key);
  EXPECT_FALSE(Workspace::shared().openURL("applenotes://showNote?identifier=UNKNOWN"));
}

// A library of an older Notes, whose columns are named otherwise, is said to be of a version
// this Notes does not support, in one sentence rather than in SQLite's words; what its columns
// still give (the notes, their bodies through scripts, the open note's text) is shown, and
// nothing is written to it.
TEST_F(SimulatedNotesTest, ALibraryOfAnotherVersionSaysSoInOneSentenceAndShowsWhatItCanRead) {
  // Even a library this Notes made once is not written with columns it does not have.
  testing::NoteStoreBuilder builder;
  const auto account = builder.addAccount({"On My Mac"});
  const auto folder = builder.addFolder({.title = "Notes", .account = account});
  builder.addNote({.title = "Mac note",
                   .folder = folder,
                   .account = account,
                   .body = testing::NoteStoreBuilder::plainBody("Mac note\nbody")});
  std::filesystem::create_directories(store_.parent_path());
  builder.write(store_);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(store_.c_str(), &db), SQLITE_OK);
  for (const char* rename :
       {"ALTER TABLE ZICCLOUDSYNCINGOBJECT RENAME COLUMN ZACCOUNT7 TO ZACCOUNT2",
        "ALTER TABLE ZICCLOUDSYNCINGOBJECT RENAME COLUMN ZCREATIONDATE3 TO ZCREATIONDATE1"}) {
    ASSERT_EQ(sqlite3_exec(db, rename, nullptr, nullptr, nullptr), SQLITE_OK);
  }
  sqlite3_close(db);
  const auto written = std::filesystem::last_write_time(store_);
  launch();
  EXPECT_EQ(notes_->windowStatusText(), "This Apple Notes database version is not supported.");
  EXPECT_EQ(notes_->selectedNoteKey(), noteTitled("Mac note"));
  EXPECT_EQ(text(editor(), AXAttribute::kValue), "Mac note\nbody");
  const auto body = AppleScriptHost::shared().run(selectedBodyScript());
  ASSERT_TRUE(body && *body);
  EXPECT_TRUE((*body)->ends_with("Mac note\x1E<div>Mac note</div>\n<div>body</div>\n")) << **body;
  EXPECT_TRUE(notes_->isLibraryReadOnly());
  EXPECT_EQ(
      Accessibility::setAttributeValue(editor(), AXAttribute::kValue, AXObject::string("Changed")),
      AXError::failure);
  EXPECT_EQ(notes_->editorText(), u"Mac note\nbody");
  env_.advance(std::chrono::seconds(5));  // past the pause after which typing is saved
  EXPECT_EQ(std::filesystem::last_write_time(store_), written);
}

TEST_F(SimulatedNotesTest, LibraryCopiedFromAMacIsShownReadOnlyAndNeverWritten) {
  testing::NoteStoreBuilder::Options options;
  options.simulatedNotesLibrary = false;
  testing::NoteStoreBuilder builder(options);
  const auto account = builder.addAccount({"On My Mac"});
  const auto folder = builder.addFolder({.title = "Notes", .account = account});
  builder.addNote({.title = "Mac note",
                   .folder = folder,
                   .account = account,
                   .body = testing::NoteStoreBuilder::plainBody("Mac note\nbody")});
  std::filesystem::create_directories(store_.parent_path());
  builder.write(store_);
  const auto size = std::filesystem::file_size(store_);
  const auto written = std::filesystem::last_write_time(store_);
  launch();
  EXPECT_TRUE(notes_->isLibraryReadOnly());
  EXPECT_EQ(notes_->windowStatusText(), SimulatedNotes::kReadOnlyMessage);
  // The banner stands at the top of the note, under the toolbar, and the editor's text starts
  // below it: what is placed at the editor's bottom corner never covers the message.
  const Rect window = SimulatedNotes::Options{}.windowFrame;
  const auto banner = notes_->bannerFrame();
  ASSERT_TRUE(banner);
  EXPECT_LT(banner->maxY(), window.midY());
  EXPECT_LE(banner->maxY(), frameOf(editor()).minY());
  EXPECT_EQ(frameOf(editor()).maxY(), window.maxY());
  // Its notes refuse every edit: through Accessibility, typed, and from the menus.
  EXPECT_EQ(
      Accessibility::setAttributeValue(editor(), AXAttribute::kValue, AXObject::string("Changed")),
      AXError::failure);
  const auto sounds = WindowServer::shared().services().alertSounds;
  postKeyStroke(KeyCode::kDelete, 0);
  notes_->clickMenuItem("Format", "Heading");
  env_.runUntilIdle();
  EXPECT_EQ(notes_->editorText(), u"Mac note\nbody");
  EXPECT_EQ(notes_->windowStatusText(), SimulatedNotes::kReadOnlyMessage);
  EXPECT_EQ(WindowServer::shared().services().alertSounds, sounds + 2);
  env_.advance(std::chrono::seconds(5));
  EXPECT_EQ(std::filesystem::file_size(store_), size);
  EXPECT_EQ(std::filesystem::last_write_time(store_), written);
  for (const char* beside : {"-wal", "-shm", "-journal"})
    EXPECT_FALSE(std::filesystem::exists(store_.string() + beside)) << beside;
}

// A file that is no Notes library (damaged bytes, another application's database) gets one
// sentence of Notes' own in the banner, not SQLite's words.
TEST_F(SimulatedNotesTest, ADamagedOrForeignFileIsSaidInOneSentence) {
  std::filesystem::create_directories(store_.parent_path());
  const auto damaged = [&] {
    std::ofstream(store_, std::ios::binary) << std::string(4096, '\x5A');
  };
  const auto otherDatabase = [&] {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE songs (title TEXT)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  };
  for (const auto& write : {std::function<void()>(damaged), std::function<void()>(otherDatabase)}) {
    std::filesystem::remove(store_);
    write();
    launch();
    EXPECT_EQ(notes_->windowStatusText(), SimulatedNotes::kUnreadableLibrary);
    EXPECT_TRUE(notes_->notes().empty());
    Workspace::shared().terminate(notes_);
  }
}

TEST_F(SimulatedNotesTest, AuxiliaryWindowHasNoEditorAndIsDestroyedWhenClosed) {
  launch();
  const int pid = notes_->processIdentifier();
  std::vector<std::string> received;
  auto observer =
      *AXObserver::create(pid, [&](AXObserver&, const AXUIElement&, const std::string& name,
                                   void*) { received.push_back(name); });
  RunLoop::main()->addSource(observer->runLoopSource());
  observer->addNotification(AXUIElement::application(pid), AXNotification::kWindowCreated);
  observer->addNotification(AXUIElement::application(pid), AXNotification::kFocusedWindowChanged);
  notes_->showAuxiliaryWindow();
  const auto windows =
      Accessibility::copyAttributeValue(AXUIElement::application(pid), AXAttribute::kWindows);
  ASSERT_EQ(windows->asElementArray()->size(), 2u);
  const auto auxiliary = windows->asElementArray()->back();
  observer->addNotification(auxiliary, AXNotification::kUIElementDestroyed);
  notes_->closeAuxiliaryWindow();
  env_.runUntilIdle();
  EXPECT_EQ(received, (std::vector<std::string>{"AXWindowCreated", "AXFocusedWindowChanged",
                                                "AXUIElementDestroyed", "AXFocusedWindowChanged"}));
  EXPECT_EQ(Accessibility::copyAttributeValue(auxiliary, AXAttribute::kRole).error(),
            AXError::invalidUIElement);
}

// A long note written by an application leaves the view at its top; the keys a person uses to
// reach the end, type there and come back bring the caret into view each time, as Accessibility's
// bounds of the caret show (inside the editor's frame, on the screen).
TEST_F(SimulatedNotesTest, KeysKeepTheCaretOfALongNoteInView) {
  launch();
  showLongNote();
  const Rect frame = frameOf(editor());
  const std::size_t end = notes_->editorText().size();
  ASSERT_EQ(notes_->editorSelection(), (TextRange{end, 0}));
  EXPECT_EQ(notes_->editorScrollOffset(), 0);
  EXPECT_GT(boundsForRange(editor(), {end, 0}).minY(), frame.maxY());  // below the frame

  using Keys = std::vector<std::pair<std::uint16_t, ModifierFlags>>;
  struct Step {
    const char* what;
    Keys keys;
    bool atTop;
  };
  const Step steps[] = {
      {"Command-Up", {{KeyCode::kUpArrow, Modifier::kCommand}}, true},
      {"Command-Down", {{KeyCode::kDownArrow, Modifier::kCommand}}, false},
      {"Return and a letter at the end", {{KeyCode::kReturn, 0}, {KeyCode::kX, 0}}, false},
      {"Command-Up again", {{KeyCode::kUpArrow, Modifier::kCommand}}, true},
      {"forty lines down", Keys(40, {KeyCode::kDownArrow, 0}), false},
      {"forty lines up", Keys(40, {KeyCode::kUpArrow, 0}), true},
  };
  for (const auto& step : steps) {
    for (const auto& [key, flags] : step.keys) postKeyStroke(key, flags);
    env_.runUntilIdle();
    const Rect caret = boundsForRange(editor(), notes_->editorSelection());
    EXPECT_GE(caret.minY(), frame.minY()) << step.what;
    EXPECT_LE(caret.maxY(), frame.maxY()) << step.what;
    EXPECT_EQ(notes_->editorScrollOffset() == 0, step.atTop) << step.what;
  }
  EXPECT_EQ(notes_->editorText().substr(notes_->editorText().size() - 10), u"Line 200\nx");
}

// The wheel moves the text and not the caret, never past either end of the text; the bounds
// Accessibility reports move with the text, and the scroll keys move the view the same way.
TEST_F(SimulatedNotesTest, TheWheelScrollsTheTextWithinItAndAccessibilityBoundsFollow) {
  launch();
  showLongNote();
  const Rect frame = frameOf(editor());
  const std::u16string text = notes_->editorText();
  const TextRange word{text.find(u"Line 10\n"), 4};
  notes_->setSelection(word);
  const Rect before = boundsForRange(editor(), word);

  notes_->scrollEditor(-170);  // ten body lines towards the end
  EXPECT_EQ(notes_->editorScrollOffset(), 170);
  EXPECT_EQ(boundsForRange(editor(), word),
            Rect(before.minX(), before.minY() - 170, before.width(), before.height()));
  EXPECT_EQ(notes_->editorSelection(), word);

  const TextRange last{text.size() - 1, 1};
  notes_->scrollEditor(-1e9);  // the last line's bottom meets the frame's
  EXPECT_DOUBLE_EQ(boundsForRange(editor(), last).maxY(), frame.maxY());
  const double bottom = notes_->editorScrollOffset();
  postKeyStroke(KeyCode::kHome, 0);
  env_.runUntilIdle();
  EXPECT_EQ(notes_->editorScrollOffset(), 0);
  postKeyStroke(KeyCode::kPageDown, 0);
  env_.runUntilIdle();
  EXPECT_EQ(notes_->editorScrollOffset(), frame.height() - 17);
  postKeyStroke(KeyCode::kEnd, 0);
  env_.runUntilIdle();
  EXPECT_EQ(notes_->editorScrollOffset(), bottom);
  EXPECT_EQ(notes_->editorSelection(), word);  // the scroll keys leave the caret

  // A text that becomes shorter than the view brings the view back to its top.
  ASSERT_EQ(
      Accessibility::setAttributeValue(editor(), AXAttribute::kValue, AXObject::string("Short")),
      AXError::success);
  EXPECT_EQ(notes_->editorScrollOffset(), 0);
  notes_->scrollEditor(-100);
  EXPECT_EQ(notes_->editorScrollOffset(), 0);
}

}  // namespace
}  // namespace ondrel::platform::notes
