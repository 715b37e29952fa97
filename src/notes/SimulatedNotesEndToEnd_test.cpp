// The simulated Notes driven as the system drives it: keys through the HID system, Accessibility
// reads and writes, the pasteboard, its store read by the notes index, scripts and a key tap.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "notes/NotesQuickOpenService.h"
#include "platform/FolderGrant.h"
#include "platform/Utf8.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/AppPasteboard.h"
#include "platform/desktop/AppleScript.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using namespace platform;

void postKeyStroke(std::uint16_t keyCode, ModifierFlags flags) {
  const auto source = EventSource::create(EventSourceStateID::combinedSessionState);
  for (const bool down : {true, false}) {
    auto event = QuartzEvent::createKeyboardEvent(source.get(), keyCode, down);
    ASSERT_TRUE(event);
    event->setFlags(flags);
    event->post(EventTapLocation::hid);
  }
}

// A key tap on its own thread with a run loop, as the keyboard monitor runs it.
class TapThread {
 public:
  explicit TapThread(EventTapCallback callback) {
    std::promise<void> ready;
    thread_ = std::thread([this, callback = std::move(callback), &ready] {
      tap = EventTap::create(EventTapLocation::hid, EventTapPlacement::headInsert,
                             EventTapOptions::defaultTap,
                             quartzEventMaskBit(QuartzEventType::keyDown), callback);
      loop_ = RunLoop::current();
      if (tap) loop_->addSource(tap->runLoopSource());
      ready.set_value();
      if (tap) loop_->run();
    });
    ready.get_future().wait();
    while (tap && !loop_->isRunning()) std::this_thread::yield();
  }
  ~TapThread() {
    if (loop_) loop_->stop();
    thread_.join();
  }
  std::shared_ptr<EventTap> tap;

 private:
  std::thread thread_;
  std::shared_ptr<RunLoop> loop_;
};

constexpr std::string_view kSelectedNoteScript =
    "with timeout of 15 seconds\n"
    "    tell application \"Notes\"\n"
    "        set sel to selection\n"
    "        if (count of sel) is 0 then return \"\"\n"
    "        set theNote to item 1 of sel\n"
    "        return (id of theNote as text) & \"\x1E\" & (name of theNote as text)\n"
    "    end tell\n"
    "end timeout";

TEST(SimulatedNotesEndToEndTest, CopyAccessibilityEditStoreScriptAndKeyTapReachTheRealNotes) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory home;
  const auto container = home.file("group.com.apple.notes");
  auto notes =
      platform::notes::SimulatedNotes::create({.storeFile = container / "NoteStore.sqlite"});
  Workspace::shared().launch(notes);
  ASSERT_TRUE(notes->activate());
  env.runUntilIdle();

  // Notes frontmost, the welcome note open, "Getting started" selected.
  std::int64_t key = 0;
  for (const auto& note : notes->notes()) {
    if (note.title == "Welcome to Notes") key = note.key;
  }
  ASSERT_TRUE(notes->showNote(key));
  const std::u16string text = notes->editorText();
  const auto start = text.find(u"Getting started");
  ASSERT_NE(start, std::u16string::npos);
  notes->setSelection({start, 15});
  EXPECT_EQ(Workspace::shared().frontmostApplication()->bundleIdentifier, "com.apple.Notes");

  // A synthetic Command-C copies the selection.
  const int before = AppPasteboard::changeCount();
  postKeyStroke(KeyCode::kC, Modifier::kCommand);
  env.runUntilIdle();
  EXPECT_GT(AppPasteboard::changeCount(), before);
  EXPECT_EQ(AppPasteboard::read(PasteboardType::kPlainText), "Getting started");

  // Accessibility sees the focused editor, its value and its selection.
  const int pid = notes->processIdentifier();
  const auto focused = Accessibility::copyAttributeValue(AXUIElement::application(pid),
                                                         AXAttribute::kFocusedUIElement);
  ASSERT_TRUE(focused && focused->asElement());
  const AXUIElement editor = *focused->asElement();
  EXPECT_EQ(*Accessibility::copyAttributeValue(editor, AXAttribute::kRole)->asString(),
            "AXTextArea");
  EXPECT_EQ(*Accessibility::copyAttributeValue(editor, AXAttribute::kValue)->asString(),
            utf8FromUTF16(text));
  EXPECT_EQ(Accessibility::copyAttributeValue(editor, AXAttribute::kSelectedTextRange)
                ->asValue()
                ->rangeValue(),
            (AXRange{static_cast<std::int64_t>(start), 15}));

  // Writing the selected text edits the note and says so.
  std::vector<std::string> received;
  auto observer = AXObserver::create(
      pid, [&](AXObserver&, const AXUIElement& element, const std::string& name, void*) {
        if (element == editor) received.push_back(name);
      });
  ASSERT_TRUE(observer);
  RunLoop::main()->addSource((*observer)->runLoopSource());
  ASSERT_EQ((*observer)->addNotification(editor, AXNotification::kValueChanged), AXError::success);
  ASSERT_EQ(Accessibility::setAttributeValue(editor, AXAttribute::kSelectedText,
                                             AXObject::string("Setting out")),
            AXError::success);
  env.runUntilIdle();
  EXPECT_EQ(received, std::vector<std::string>{"AXValueChanged"});
  EXPECT_NE(notes->editorText().find(u"Setting out"), std::u16string::npos);

  // The edit is in NoteStore.sqlite: the notes index reads it through its own read-only open.
  const auto grant = *FolderGrant::createBookmarkData(container);
  const auto noteID = *notes->selectedNoteID();
  const auto preview =
      env.wait(NotesQuickOpenService::loadNotePreview(noteID, grant), std::chrono::seconds(20));
  ASSERT_TRUE(preview);
  EXPECT_NE(preview->text.find("Setting out"), std::string::npos) << preview->text;
  EXPECT_EQ(preview->title, "Welcome to Notes");

  // The selected-note script answers the note's id and title.
  EXPECT_EQ(AppleScriptHost::shared().run(std::string(kSelectedNoteScript)),
            AppleScriptAnswer(noteID + "\x1E" + "Welcome to Notes"));

  // A key tap swallows its shortcut (Command-K) and lets the next key through to Notes.
  std::atomic<int> swallowed = 0;
  TapThread thread([&](QuartzEventType, const QuartzEvent& event) -> std::optional<QuartzEvent> {
    if (event.keyCode() == KeyCode::kK &&
        (event.flags() & Modifier::kShortcutMask) == Modifier::kCommand) {
      ++swallowed;
      return std::nullopt;
    }
    return event;
  });
  ASSERT_TRUE(thread.tap);
  const auto caret = notes->editorSelection().location;
  postKeyStroke(KeyCode::kK, Modifier::kCommand);
  postKeyStroke(KeyCode::kX, 0);
  env.runUntilIdle();
  EXPECT_EQ(swallowed.load(), 1);
  EXPECT_EQ(notes->editorText().substr(caret - 11, 12), u"Setting outx");
}

}  // namespace
}  // namespace ondrel
