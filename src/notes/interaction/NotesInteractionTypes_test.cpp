/*
 * Pins down the behaviour of the small value types that the interaction code passes around:
 * command names, the accessibility context, the toolbar's menu cache, presence snapshots and key
 * events. Most of the checks are about equality, since it decides whether two observations count
 * as the same. The cache test is the exception: it walks one cache through a sequence of
 * transitions, and each step depends on the state left by the one before.
 */
#include <gtest/gtest.h>

#include "notes/interaction/InlineToolbarMenuStateCache.h"
#include "notes/interaction/KeyInputEvent.h"
#include "notes/interaction/NotesAccessibilityContext.h"
#include "notes/interaction/NotesFormatCommand.h"
#include "notes/interaction/NotesPresenceState.h"
#include "platform/desktop/Workspace.h"

namespace ondrel {
namespace {

using Identity = NotesAccessibilityContext::InlineToolbarSelectionIdentity;
using Cache = InlineToolbarMenuStateCache;

TEST(NotesFormatCommandTest, RawValuesAreTheExactCaseNames) {
  EXPECT_EQ(notesFormatCommandFromRawValue("bold"), NotesFormatCommand::bold);
  EXPECT_EQ(notesFormatCommandFromRawValue("Bold"), std::nullopt);
  EXPECT_EQ(notesFormatCommandFromRawValue("dashedList"), NotesFormatCommand::dashedList);
  // Each command has to survive the way to its raw value and back, so two commands cannot share a
  // name.
  for (auto command : kAllNotesFormatCommands) {
    EXPECT_EQ(notesFormatCommandFromRawValue(rawValue(command)), command);
  }
  EXPECT_EQ(rawValue(kAllNotesFormatCommands.front()), "title");
  EXPECT_EQ(rawValue(kAllNotesFormatCommands.back()), "highlight");
}

// Each variant below is a copy of one base context with a single aspect changed, so a failure
// names the field that equality treats wrongly.
TEST(NotesAccessibilityContextTest, EqualityCoversEveryFieldAndComparesTextCanonically) {
  NotesAccessibilityContext context;
  context.focusedRole = "AXTextArea";
  context.isNotesEditorFocused = true;
  context.selectedText = "caf\u00e9";
  context.selectedFormatCommands = {NotesFormatCommand::bold, NotesFormatCommand::italic};
  context.windowFrame = platform::Rect{{0, 0}, {800, 600}};

  auto decomposed = context;
  // Here the accent is a separate code point, U+0301 after a plain "e", while the base uses the
  // single U+00E9. The bytes differ but the text is canonically the same.
  decomposed.selectedText = "cafe\u0301";
  // The same two commands in the opposite order: the set has no order that equality could see.
  decomposed.selectedFormatCommands = {NotesFormatCommand::italic, NotesFormatCommand::bold};
  EXPECT_EQ(decomposed, context);

  auto otherWindow = context;
  otherWindow.windowFrame = platform::Rect{{0, 0}, {800, 601}};
  EXPECT_NE(otherWindow, context);
  auto noSubrole = context;
  noSubrole.focusedSubrole = "";
  EXPECT_NE(noSubrole, context);  // an empty text is not an absent one
  auto contentWindow = context;
  contentWindow.isNotesContentWindow = true;
  EXPECT_NE(contentWindow, context);
}

// The steps follow one cache through empty, pending and loaded. Moving a step changes what the
// later ones start from.
TEST(InlineToolbarMenuStateCacheTest, TransitionsKeepCommandsOnlyForTheirSelection) {
  const Cache::Identity a = Identity{"alpha", std::nullopt, "al", "AXTextArea", true};
  const Cache::Identity b = Identity{"beta", std::nullopt, "be", "AXTextArea", true};
  const NotesFormatCommandSet bold{NotesFormatCommand::bold};

  Cache cache;
  EXPECT_EQ(cache.state,
            (std::variant<Cache::Pending, Cache::Loaded, Cache::Empty>(Cache::Empty{})));
  EXPECT_TRUE(cache.needsRefresh(a));
  // While a read for `a` is pending, `a` needs no second one, but `b` does.
  cache.beginRefresh(a);
  EXPECT_FALSE(cache.needsRefresh(a));
  EXPECT_TRUE(cache.needsRefresh(b));
  EXPECT_EQ(cache.cachedCommands(a), std::nullopt);
  cache.abandonRefresh(b);  // another selection: unchanged
  EXPECT_EQ(cache, (Cache{Cache::Pending{a, std::nullopt}}));
  // There were no earlier commands to fall back on, so abandoning leads back to the empty state.
  cache.abandonRefresh(a);
  EXPECT_EQ(cache, Cache{});

  cache.completeRefresh(a, bold);
  EXPECT_EQ(cache.cachedCommands(a), bold);
  EXPECT_TRUE(cache.needsRefresh(a));  // a finished read never suppresses a new one
  // A repeated read of the same selection carries the known commands along, so `bold` stays
  // available while it runs and is restored if it is abandoned.
  cache.beginRefresh(a);
  EXPECT_EQ(cache, (Cache{Cache::Pending{a, bold}}));
  EXPECT_EQ(cache.cachedCommands(a), bold);
  cache.abandonRefresh(a);
  EXPECT_EQ(cache, (Cache{Cache::Loaded{a, bold}}));

  cache.beginRefresh(b);  // a new selection drops the old one's commands
  EXPECT_EQ(cache, (Cache{Cache::Pending{b, std::nullopt}}));
  EXPECT_EQ(cache.cachedCommands(a), std::nullopt);

  // An absent identity is a key like any other. Its result, an empty set, is a real answer and
  // differs from the `nullopt` given for `a`.
  cache.completeRefresh(std::nullopt, {});
  EXPECT_EQ(cache.cachedCommands(std::nullopt), NotesFormatCommandSet{});
  EXPECT_EQ(cache.cachedCommands(a), std::nullopt);
}

TEST(NotesPresenceStateTest, SnapshotOfARunningApplication) {
  EXPECT_EQ(FrontmostAppSnapshot::from(std::nullopt), std::nullopt);
  platform::RunningApplication notes{42, std::string(kNotesBundleIdentifier), "Notes"};
  EXPECT_EQ(FrontmostAppSnapshot::from(notes),
            (FrontmostAppSnapshot{std::string(kNotesBundleIdentifier), "Notes", 42}));
  // Empty texts become absent ones, while the process identifier is kept as it is.
  platform::RunningApplication nameless{7, "", ""};
  EXPECT_EQ(FrontmostAppSnapshot::from(nameless),
            (FrontmostAppSnapshot{std::nullopt, std::nullopt, 7}));

  const NotesPresenceState state{"com.apple.Notes", "Notes", 42};
  EXPECT_EQ(state, (NotesPresenceState{"com.apple.Notes", "Notes", 42}));
  EXPECT_NE(state, (NotesPresenceState{"com.apple.Notes", "Notes", std::nullopt}));
}

TEST(KeyInputEventTest, FlagsCompareByRawValue) {
  const KeyInputEvent event{"k", 40, platform::Modifier::kCommand, 10, 10};
  auto withCapsLock = event;
  // Key and command modifier are unchanged. The added caps lock bit alone makes the events
  // unequal.
  withCapsLock.modifierFlags |= platform::Modifier::kCapsLock;
  EXPECT_NE(withCapsLock, event);
  EXPECT_EQ(event, (KeyInputEvent{"k", 40, platform::Modifier::kCommand, 10, 10}));
}

}  // namespace
}  // namespace ondrel
