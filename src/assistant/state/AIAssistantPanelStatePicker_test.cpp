/*
 * Drives the mention and skill picker of AIAssistantPanelState by writing its observable fields
 * directly and reading the outcome back with peek(). PickerTest supplies in-memory defaults and an
 * in-memory keychain; type() plays the composer and deliver() plays the note search. A usual case
 * types a trigger, delivers results, confirms a row and then checks the question, the caret and
 * the attachments. Carets count UTF-16 units while the strings here are UTF-8, which is why some
 * cases put emoji before or inside a token. The later tests leave the picker for conversation
 * queries, the retry transaction and clearing the note context.
 */
#include <gtest/gtest.h>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "assistant/state/AIAssistantPanelState.h"
#include "assistant/state/AssistantStateTestSupport.h"
#include "platform/InMemoryKeychain.h"
#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using Item = AIAssistantMentionPickerItem;
using Scope = Item::ContextScope;

Skill skill(std::string id, std::string title) {
  return Skill{std::move(id), std::move(title), "Do it.", {}};
}

NoteSearchResult note(std::string id, std::string title, std::string folder = "Notes") {
  NoteSearchResult result;
  result.id = std::move(id);
  result.title = std::move(title);
  result.folderPath = std::move(folder);
  return result;
}

// Passing no id, no title and empty text gives a context that knows its app but holds no note; the
// tests use that form for "nothing attached".
AINoteContext notesContext(std::optional<std::string> id, std::optional<std::string> title,
                           std::string text, std::string selection = "") {
  AINoteContext context;
  context.appName = "Apple Notes";
  context.isAppleNotesActive = true;
  context.noteID = std::move(id);
  context.noteTitle = std::move(title);
  context.noteText = std::move(text);
  context.selectedText = std::move(selection);
  return context;
}

// Declaration order matters here: state_ is built last from defaults_ and store_ and destroyed
// first, while home_ and env_ still exist.
class PickerTest : public ::testing::Test {
 protected:
  testing::AssistantStateTestHome home_;
  platform::TestEnvironment env_;
  std::shared_ptr<platform::UserDefaults> defaults_ = platform::UserDefaults::inMemory();
  std::shared_ptr<CredentialStoring> store_ =
      std::make_shared<KeychainCredentialStore>(std::string(kTestCredentialServiceName), true,
                                                std::make_shared<platform::InMemoryKeychain>());
  AIAssistantPanelState state_{defaults_, store_};

  // Types `text` with the caret at its end, as the composer reports it.
  void type(const std::string& text, std::optional<std::int64_t> caret = std::nullopt) {
    // Text and caret must both be in place before updateMentionTrigger(), which takes no arguments
    // and works from the state. Leaving the caret empty means the end of the text; a number is an
    // offset, so type("@planning", 3) puts it right after "@pl".
    state_.question = text;
    state_.composerSelectionLocation = caret;
    state_.updateMentionTrigger();
  }
  // The search's answer arriving while the picker is open.
  void deliver(std::vector<NoteSearchResult> results) {
    // The results are written in place of a real search. Recomputing the highlight has to come
    // second, since before the write it would still choose among the previous rows.
    state_.noteMentions->results.set(std::move(results));
    state_.updateHighlightedPickerItem();
  }
  // Row ids carry their kind as a prefix, such as "context:selection", "note:N2" or "skill:s1", so
  // one comparison checks kind, identity and order together.
  std::vector<std::string> itemIDs() const {
    std::vector<std::string> ids;
    for (const auto& item : state_.mentionPickerItems()) ids.push_back(item.id());
    return ids;
  }
};

TEST_F(PickerTest, TriggerOpensOnlyAtAWordStartWithTheCaretBeforeSpaceOrTheEnd) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> caret;
    std::optional<char> trigger;
    // An empty string is an open picker with nothing typed yet; no value at all means the picker
    // is closed.
    std::optional<std::string> query;
  };
  // The query is the text between the trigger and the caret: "@pla more" with caret 4 gives "pla".
  // A newline starts a word as well as a space does, so "/sum" on the second line opens, whereas
  // the "@" in "mail@host" follows a letter and does not.
  const Case cases[] = {
      {"@", std::nullopt, '@', ""},
      {"Hi @pla", std::nullopt, '@', "pla"},
      {"Hi\n/sum", std::nullopt, '/', "sum"},
      {"mail@host", std::nullopt, std::nullopt, std::nullopt},
      {"@plan ", std::nullopt, std::nullopt, std::nullopt},  // a space ended it
      {"@planning", 3, std::nullopt, std::nullopt},          // caret inside the word
      {"@pla more", 4, '@', "pla"},                          // caret before a space
      {"@a/b", std::nullopt, std::nullopt, std::nullopt},    // the nearest "/" does not count
      {"\U0001F600 @x", std::nullopt, '@', "x"},             // emoji before, UTF-16 caret
      {"@x", 99, '@', "x"},                                  // out of range: the end
  };
  // All cases share one state, so a closed case also proves that an earlier trigger is cleared:
  // "mail@host" runs while "/sum" is still open.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    type(c.text, c.caret);
    EXPECT_EQ(state_.mentionTrigger.peek(), c.trigger);
    EXPECT_EQ(state_.mentionSearchQuery.peek(), c.query);
  }
}

TEST_F(PickerTest, ContextRowsComeFromTheAvailableContextAndHideTheSameNoteResult) {
  state_.availableNoteContext = notesContext("N1", "Groceries", "Milk\nEggs", "Milk");
  state_.noteContext = notesContext(std::nullopt, std::nullopt, "");  // detached
  type("@");
  // N1 is both the open note and a search result. The current-note row already stands for it, so
  // the result with the same id is left out and N2 remains.
  deliver({note("N1", "Groceries"), note("N2", "Garden")});
  EXPECT_EQ(itemIDs(),
            (std::vector<std::string>{"context:currentNote", "context:selection", "note:N2"}));
  EXPECT_EQ(state_.pickerItemTitle(Item::context(Scope::currentNote)), "Groceries");
  EXPECT_EQ(state_.highlightedPickerItemID.peek(), "context:currentNote");

  // A query that hides the current-note row lists the note as an ordinary result.
  state_.mentionSearchQuery = "sel";
  EXPECT_EQ(itemIDs(), (std::vector<std::string>{"context:selection", "note:N1", "note:N2"}));
  // Matching trims the query and ignores case and accents, so this finds "Groceries"; the
  // selection row no longer matches and N1 is hidden as a duplicate again.
  state_.mentionSearchQuery = "  GRÓC ";
  EXPECT_EQ(itemIDs(), (std::vector<std::string>{"context:currentNote", "note:N2"}));
}

TEST_F(PickerTest, ContextScopesNeedTextOrATitle) {
  struct Case {
    const char* name;
    AINoteContext available;
    std::vector<std::string> expected;
  };
  // A title without text is enough to offer the current note, while a selection made of whitespace
  // alone is not offered.
  const Case cases[] = {
      {"title only", notesContext("N1", "Plans", ""), {"context:currentNote"}},
      {"nothing", notesContext(std::nullopt, std::nullopt, ""), {}},
      {"blank selection", notesContext(std::nullopt, "T", "Body", " \n"), {"context:currentNote"}},
  };
  state_.noteContext = notesContext(std::nullopt, std::nullopt, "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state_.availableNoteContext = c.available;
    std::vector<std::string> ids;
    for (const auto& item : state_.offeredContextScopes()) ids.push_back(item.id());
    EXPECT_EQ(ids, c.expected);
  }
}

TEST_F(PickerTest, FirstLinePreviewCutsAtTwelveCharacters) {
  // The blank first line is skipped, and the next one is cut after its twelve letters a to l
  // before the dots are added. With no usable line, as in the following check, the fallback is
  // returned without dots.
  EXPECT_EQ(
      AIAssistantPanelState::firstLinePreview("   \nabcdefghijkl mnopqrstuvw", "Current note"),
      "abcdefghijkl...");
  EXPECT_EQ(AIAssistantPanelState::firstLinePreview("", "Current note"), "Current note");
  // The Unicode line separator U+2028 ends a line just as a newline does.
  EXPECT_EQ(AIAssistantPanelState::firstLinePreview("Short\u2028Next", "x"), "Short");
  // The twelfth character here is the space after "k"; it is trimmed before the dots, which leaves
  // eleven letters.
  EXPECT_EQ(AIAssistantPanelState::firstLinePreview("abcdefghijk lmno", "x"), "abcdefghijk...");
}

TEST_F(PickerTest, HighlightSkipsRowsOverTheNoteLimitAndWrapsAmongTheFirstEight) {
  std::vector<NoteSearchResult> results;
  for (int i = 0; i < 10; ++i)
    results.push_back(note("R" + std::to_string(i), "Note " + std::to_string(i)));
  // Empty contexts offer no rows of their own, so the list is the ten notes and row positions
  // match the numbers in their ids.
  state_.noteContext = notesContext(std::nullopt, std::nullopt, "");
  state_.availableNoteContext = state_.noteContext.peek();
  type("@");
  deliver(results);
  EXPECT_EQ(state_.highlightedPickerItemID.peek(), "note:R0");
  // Stepping back from row 0 wraps within eight rows: (0 - 1 + 8) % 8 is 7. The step forward below
  // returns from 7 to 0.
  state_.moveMentionPickerHighlight(-1);
  EXPECT_EQ(state_.highlightedPickerItemID.peek(), "note:R7")
      << "wrapped to the 8th row, not the 10th";
  state_.moveMentionPickerHighlight(1);
  EXPECT_EQ(state_.highlightedPickerItemID.peek(), "note:R0");

  // Eight attached notes: only those already counted stay selectable.
  for (int i = 0; i < 8; ++i) state_.noteMentions->attach(note("A" + std::to_string(i), "A"));
  state_.noteMentions->results.set({note("R0", "x"), note("A3", "Already attached")});
  state_.updateHighlightedPickerItem();
  EXPECT_EQ(state_.highlightedPickerItemID.peek(), "note:A3");
  // With R0 as the sole row nothing can be highlighted, and confirming then has to leave the typed
  // "@" untouched.
  state_.noteMentions->results.set({note("R0", "x")});
  state_.updateHighlightedPickerItem();
  EXPECT_EQ(state_.highlightedPickerItemID.peek(), std::nullopt);
  EXPECT_EQ(state_.confirmHighlightedPickerItem(), std::nullopt);
  EXPECT_EQ(state_.question.peek(), "@");
}

TEST_F(PickerTest, ChoosingANoteReplacesTheTriggerWithItsTokenAndASpace) {
  type("\U0001F600 see @tri");
  deliver({note("N1", "Trip \U0001F30D")});
  ASSERT_EQ(state_.highlightedPickerItemID.peek(), "note:N1");
  // No returned item means the state finished the choice itself by attaching the note and
  // rewriting the text. Compare the current note without an id, where the item is handed back.
  EXPECT_EQ(state_.confirmHighlightedPickerItem(), std::nullopt);
  EXPECT_EQ(state_.question.peek(), "\U0001F600 see @Trip \U0001F30D ");
  // UTF-16: 2 + 5 + 5 ("@Trip") + 1 + 2 + 1.
  EXPECT_EQ(state_.composerSelectionLocation.peek(), 16);
  EXPECT_EQ(state_.mentionSearchQuery.peek(), std::nullopt);
  ASSERT_EQ(state_.noteMentions->attachments.peek().size(), 1u);

  // Deleting the token detaches the note again.
  type("\U0001F600 see ");
  EXPECT_TRUE(state_.noteMentions->attachments.peek().empty());
}

TEST_F(PickerTest, ConfirmingTheCurrentNoteWithoutAnIdHandsTheScopeToTheComposer) {
  state_.availableNoteContext = notesContext(std::nullopt, "Draft", "Body text");
  type("Ask @");
  // No search results are delivered, so the context row is highlighted as soon as the trigger
  // opens. Without an id there is no note to mention: the "@" is removed, the caret ends at 4
  // after "Ask ", and the item is returned for the caller to act on.
  auto item = state_.confirmHighlightedPickerItem();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->id(), "context:currentNote");
  EXPECT_EQ(state_.question.peek(), "Ask ");
  EXPECT_EQ(state_.composerSelectionLocation.peek(), 4);

  // With a note id the current note becomes a mention instead.
  state_.availableNoteContext = notesContext("N9", "Draft", "Body text");
  type("Ask @");
  EXPECT_EQ(state_.confirmHighlightedPickerItem(), std::nullopt);
  EXPECT_EQ(state_.question.peek(), "Ask @Draft ");
}

TEST_F(PickerTest, SkillsAreChosenByTokenAndDroppedWhenTheTokenGoes) {
  state_.availableSkills = {skill("s1", "Summarize"), skill("s2", "Translate")};
  // The query matches the title without regard to case, so "sum" finds "Summarize" and leaves out
  // "Translate".
  type("/sum");
  EXPECT_EQ(itemIDs(), std::vector<std::string>{"skill:s1"});
  state_.confirmHighlightedPickerItem();
  EXPECT_EQ(state_.question.peek(), "/Summarize ");
  EXPECT_EQ(state_.selectedSkillIDs.peek(), std::vector<std::string>{"s1"});
  EXPECT_EQ(state_.selectedSkillNames(), std::vector<std::string>{"/Summarize"});

  // A chosen skill is no longer offered; its finished token closes the picker.
  type("/Summarize /");
  EXPECT_EQ(itemIDs(), std::vector<std::string>{"skill:s2"});
  // Caret 10 is the end of the token: one slash and nine letters. The trigger character stays set
  // while the query is empty, so the query, not the trigger, tells whether the picker is open.
  type("/Summarize", 10);
  EXPECT_EQ(state_.mentionTrigger.peek(), '/');
  EXPECT_EQ(state_.mentionSearchQuery.peek(), std::nullopt);

  type("Hello");
  EXPECT_TRUE(state_.selectedSkillIDs.peek().empty());
}

TEST_F(PickerTest, SkillTokenRemovalTakesTheFollowingWhitespace) {
  state_.availableSkills = {skill("s1", "Summarize")};
  struct Case {
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"/Summarize\nthis", "this"},
      {"/Summarize", ""},
      {"/Summarize ", ""},
      {"x /summarize", "x /summarize"},  // other letter case is not the token
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    state_.question = c.before;
    // Removal needs the question and the skill alone; no caret, trigger or selection is set up for
    // it.
    state_.removeSkillToken(state_.availableSkills.peek().front());
    EXPECT_EQ(state_.question.peek(), c.after);
  }
}

TEST_F(PickerTest, ReplacingTheTriggerBeforeASpaceAddsNoSecondSpace) {
  state_.availableSkills = {skill("s1", "Fix")};
  // Caret 2 is right after "/f". The space before "tail" is kept as the separator, so the caret
  // lands at 4, directly after "/Fix", and not behind an added space as for a token at the end of
  // the text.
  type("/f tail", 2);
  state_.selectSkill(state_.availableSkills.peek().front());
  EXPECT_EQ(state_.question.peek(), "/Fix tail");
  EXPECT_EQ(state_.composerSelectionLocation.peek(), 4);

  // Without a trigger before the caret only the query is cleared.
  state_.mentionSearchQuery = "x";
  // Offset 9 is the end of "/Fix tail", where the word before the caret has no trigger to replace.
  state_.composerSelectionLocation = 9;
  state_.replaceMentionTrigger("@Note");
  EXPECT_EQ(state_.question.peek(), "/Fix tail");
  EXPECT_EQ(state_.mentionSearchQuery.peek(), std::nullopt);
}

TEST_F(PickerTest, LongerSkillTokensClaimTheirTextFirst) {
  // "short" and "twin" share a title, so their tokens are identical; the results below show the
  // one listed first taking the match.
  state_.availableSkills = {skill("short", "Plan"), skill("long", "Plan trip"),
                            skill("twin", "Plan")};
  EXPECT_EQ(state_.skillIDsPresent("/Plan trip"), std::vector<std::string>{"long"});
  // Ids come back longest token first rather than in text order, so "long" precedes "short"
  // although "/Plan" is typed earlier. In the check above, "/Plan" inside "/Plan trip" is not
  // counted a second time.
  EXPECT_EQ(state_.skillIDsPresent("/Plan and /Plan trip"),
            (std::vector<std::string>{"long", "short"}));
  EXPECT_EQ(state_.skillIDsPresent("/plan"), std::vector<std::string>{});
  // Duplicates are dropped by id and the given order is kept. Neither skill is among the available
  // ones, and both are stored all the same.
  state_.replaceSelectedSkills({skill("a", "A"), skill("a", "A"), skill("b", "B")});
  EXPECT_EQ(state_.selectedSkillIDs.peek(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(PickerTest, SkillsStillLoadingShowNoHighlightUntilTheyArrive) {
  state_.isLoadingSkills = true;
  type("/");
  EXPECT_EQ(state_.highlightedPickerItemID.peek(), std::nullopt);
  // Nothing recomputes the highlight explicitly from here on; these field writes have to do it
  // themselves.
  state_.availableSkills = {skill("s1", "Summarize")};
  state_.isLoadingSkills = false;
  EXPECT_EQ(state_.highlightedPickerItemID.peek(), "skill:s1");
}

TEST_F(PickerTest, ANewNoteContextDropsTheSameNotesAttachmentUnlessMentioned) {
  auto n = note("N1", "Plans");
  // Typing the token attaches the note without a call to attach(), as the size check below shows.
  auto token = state_.noteMentions->mentionToken(n);
  type("See " + token + " ");
  ASSERT_EQ(state_.noteMentions->attachments.peek().size(), 1u);
  // Dropping the attachment here would leave a token in the text with no note behind it, so the
  // mention takes precedence.
  state_.noteContext = notesContext("N1", "Plans", "Body");
  EXPECT_EQ(state_.noteMentions->attachments.peek().size(), 1u) << "still mentioned";
  type("See ");
  state_.noteMentions->attach(n);
  // This context equals the one already set, so the clean-up must also run on an equal write.
  state_.noteContext = notesContext("N1", "Plans", "Body");
  EXPECT_TRUE(state_.noteMentions->attachments.peek().empty());
}

// --- Conversation queries and retries ---------------------------------------------------

ChatMessage message(ChatMessage::Role role, std::string id, std::string text) {
  ChatMessage m;
  m.role = role;
  m.id = std::move(id);
  m.text = std::move(text);
  return m;
}

TEST_F(PickerTest, ConversationQueries) {
  using Role = ChatMessage::Role;
  state_.question = " \n ";
  EXPECT_FALSE(state_.hasSubmittableInput());
  // An attachment alone is enough to submit, even though the question is whitespace.
  state_.pendingAttachments = {PendingChatAttachment{"A1"}};
  EXPECT_TRUE(state_.hasSubmittableInput());

  // There are no messages yet; the error by itself makes the conversation count as not empty.
  state_.presentedError = AIAssistantPanelState::PresentedError{"Failed", std::nullopt};
  EXPECT_FALSE(state_.isConversationEmpty());

  state_.isRunning = true;
  // Set after isRunning, because writing false to isRunning clears the preparation.
  state_.preparationID = "P";
  auto reasoningOnly = message(Role::assistant, "A", "");
  // A reasoning summary without answer text still counts as waiting for content. An active
  // response in addition needs its message id, which is set further down.
  reasoningOnly.reasoningSummary = "Thinking";
  state_.messages = {message(Role::user, "U", "Q"), reasoningOnly};
  EXPECT_TRUE(state_.isAwaitingResponseContent());
  EXPECT_FALSE(state_.hasActiveResponse());
  state_.activeResponseMessageID = "A";
  EXPECT_TRUE(state_.hasActiveResponse());
  EXPECT_TRUE(state_.isActivePreparation("P", false));
  // This check and the next each change one argument: the id must match and the flag must be
  // false.
  EXPECT_FALSE(state_.isActivePreparation("P", true));
  EXPECT_FALSE(state_.isActivePreparation("Q", false));
}

TEST_F(PickerTest, RetryKeepsANewAnswerWithContentAndElseRestoresTheOld) {
  using Role = ChatMessage::Role;
  auto old = message(Role::assistant, "A1", "Old answer");
  // The trailing context message does not hide the turn; the target is still U1 with A1, and
  // nothing comes before it.
  state_.messages = {message(Role::user, "U1", "Q"), old, message(Role::context, "C", "ctx")};
  auto target = AIAssistantPanelState::RetryTarget::make(state_.messages.peek());
  ASSERT_TRUE(target);
  EXPECT_TRUE(target->priorMessages.empty());
  EXPECT_EQ(target->assistantMessage, old);
  EXPECT_EQ(AIAssistantPanelState::RetryTarget::messageIDs(state_.messages.peek()),
            (AIAssistantPanelState::RetryTarget::MessageIDs{"U1", "A1"}));

  state_.noteExcerptsByMessageID = {{"A1", {{"N", "old"}}}, {"A2", {{"N", "new"}}}};
  // The empty replacement takes the old answer's place in the list at once, at index 1. Committing
  // it without content returns false, puts the old answer back and drops the excerpts stored for
  // A2.
  auto transaction = state_.beginRetry(old, message(Role::assistant, "A2", ""));
  ASSERT_TRUE(transaction);
  EXPECT_EQ(state_.messages.peek()[1].id, "A2");
  EXPECT_FALSE(state_.commitRetry(*transaction));
  EXPECT_EQ(state_.messages.peek()[1], old);
  EXPECT_TRUE(state_.noteExcerptsByMessageID.peek().contains("A1"));
  EXPECT_FALSE(state_.noteExcerptsByMessageID.peek().contains("A2"));

  transaction = state_.beginRetry(old, message(Role::assistant, "A3", "New answer"));
  ASSERT_TRUE(transaction);
  // With content the replacement stays, and now the old answer's excerpts are the ones removed.
  EXPECT_TRUE(state_.commitRetry(*transaction));
  EXPECT_EQ(state_.messages.peek()[1].text, "New answer");
  EXPECT_FALSE(state_.noteExcerptsByMessageID.peek().contains("A1"));
  EXPECT_FALSE(state_.beginRetry(message(Role::user, "U1", "Q"), old));
}

TEST_F(PickerTest, ClearingTheNoteContextKeepsTheSourceAndRenewsTheRevision) {
  auto context = notesContext("N1", "Plans", "Body", "Sel");
  context.sourceBundleID = "com.apple.Notes";
  state_.noteContext = context;
  state_.noteImages = {NoteImage{"png", {1}}};
  // Read after both writes above, since writing the context or the images renews the revision too.
  auto revision = state_.noteContextRevision;
  state_.clearNoteContext();
  const auto& cleared = state_.noteContext.peek();
  EXPECT_EQ(cleared.appName, "Apple Notes");
  EXPECT_EQ(cleared.sourceBundleID, "com.apple.Notes");
  EXPECT_TRUE(cleared.noteText.empty());
  EXPECT_FALSE(cleared.noteID);
  EXPECT_TRUE(state_.noteImages.peek().empty());
  EXPECT_NE(state_.noteContextRevision, revision);
}

}  // namespace
}  // namespace ondrel
