/*
 * Covers user messages at two levels. The presentation tests check which reference blocks survive
 * beside context cards, what counts as visible, and when a card folds into the next user message.
 * The text tests check which mentions are accepted, then host the real text view to inspect its
 * string, tooltips, links, clicks and selection. Small builders make the blocks, messages, sources
 * and mentions, and the hosted tests change an observable message to trigger updates.
 */
#include <gtest/gtest.h>

#include "aiviews/markdown/AppleNotesCitationChip.h"
#include "assistant/chrome/AttachmentLabels.h"
#include "assistant/conversation/internal/AssistantUserMessagePresentation.h"
#include "assistant/conversation/internal/AssistantUserMessageText.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Workspace.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using Block = ChatTurnInput::ReferenceBlock;
using Card = ChatMessage::ContextCard;
using ui::NodeQuery;

// A bare note: kind, title and content alone, the one shape the presentation may drop. Tests add
// an id, source or context to make it a linked one.
Block noteBlock(std::optional<std::string> title, std::string content = "text") {
  Block block;
  block.kind = Block::Kind::note;
  block.title = std::move(title);
  block.content = std::move(content);
  return block;
}

// The turn input is set even when there are no blocks or mentions, so tests that need a message
// without one build a ChatMessage directly. The fixed id makes successive messages versions of the
// same one.
ChatMessage userMessage(std::string text, std::vector<Block> blocks,
                        std::optional<std::vector<ChatNoteMention>> mentions = std::nullopt) {
  ChatMessage m;
  m.role = ChatMessage::Role::user;
  m.id = "U1";
  m.text = std::move(text);
  ChatTurnInput input;
  input.referenceContext = std::move(blocks);
  input.noteMentions = std::move(mentions);
  m.turnInput = input;
  return m;
}

NoteSource source(std::string id, std::string title) {
  // The id is copied rather than moved, because the address below still needs it.
  return NoteSource{.id = id,
                    .title = std::move(title),
                    .folderPath = "Notes",
                    .openURL = "applenotes://showNote?identifier=" + id};
}

// The two cards share a title on purpose, so in the title tests their source is what tells them
// apart.
const Card kExternal{Card::Source::externalApp, "Draft.txt", "TextEdit", "com.apple.TextEdit"};
const Card kNotes{Card::Source::appleNotes, "Draft.txt", "Apple Notes", std::nullopt};

TEST(AssistantUserMessagePresentationTest, OnlyBareNotesRepeatingAnApplicationsCardAreLeftOut) {
  struct Case {
    const char* name;
    Block block;
    std::vector<Card> cards;
    bool kept;
  };
  // This block and the next two differ from the dropped case by one link each, so each shows that
  // its field alone is enough to keep a note.
  Block withID = noteBlock("Draft.txt");
  withID.noteID = "n1";
  Block withSource = noteBlock("Draft.txt");
  withSource.noteSource = source("n1", "Draft.txt");
  Block withContext = noteBlock("Draft.txt");
  withContext.sourceContext = kExternal;
  Block selection = noteBlock("Draft.txt");
  // Same title and no links, so the kind is the sole reason this block stays.
  selection.kind = Block::Kind::selection;
  const std::vector<Case> cases{
      {"bare, same title as the application's card",
       noteBlock("Draft.txt"),
       {kNotes, kExternal},
       false},
      {"only a Notes card with that title", noteBlock("Draft.txt"), {kNotes}, true},
      {"title differs in case", noteBlock("draft.txt"), {kExternal}, true},
      {"no title", noteBlock(std::nullopt), {kExternal}, true},
      {"has a note id", withID, {kExternal}, true},
      {"has a note source", withSource, {kExternal}, true},
      {"has a source context", withContext, {kExternal}, true},
      {"not a note", selection, {kExternal}, true},
  };
  for (const auto& c : cases) {
    // The neighbours on both sides show that the filter removes just the tested block and leaves
    // the order of the others alone.
    auto message = userMessage("Hi", {noteBlock("First"), c.block, noteBlock("Last")});
    AssistantUserMessagePresentation presentation(message, c.cards);
    std::vector<std::optional<std::string>> titles;
    for (const auto& b : presentation.message().turnInput->referenceContext)
      titles.push_back(b.title);
    auto expected = c.kept ? std::vector<std::optional<std::string>>{"First", c.block.title, "Last"}
                           : std::vector<std::optional<std::string>>{"First", "Last"};
    EXPECT_EQ(titles, expected) << c.name;
  }
}

TEST(AssistantUserMessagePresentationTest, AnswersWhatTheRowAsks) {
  // No turn input here, which exercises the early returns in the constructor and the accessors.
  ChatMessage plain;
  plain.text = " \n ";
  EXPECT_FALSE(AssistantUserMessagePresentation(plain, {}).hasVisibleContent());
  plain.text = "Hi";
  EXPECT_TRUE(AssistantUserMessagePresentation(plain, {}).hasVisibleContent());
  EXPECT_EQ(AssistantUserMessagePresentation(plain, {}).message(), plain);

  // Carries a truncation marker but isn't a note, so it must neither make a bubble nor raise the
  // notice.
  Block selection = noteBlock("Sel", "[Context truncated by Ondrel.]");
  selection.kind = Block::Kind::selection;
  auto onlySelection = userMessage("  \n", {selection});
  AssistantUserMessagePresentation noBubble(onlySelection, {});
  EXPECT_FALSE(noBubble.hasVisibleContent());
  EXPECT_FALSE(noBubble.hasTruncatedNoteContext());
  // The text is still blank, so the note alone makes the content visible. Its marker sits in the
  // middle of the content, which shows that it is searched for and not compared as a whole.
  auto withNote = userMessage(
      "  \n", {selection, noteBlock("N", "a\n[Note truncated to fit context budget] b")});
  EXPECT_TRUE(AssistantUserMessagePresentation(withNote, {}).hasVisibleContent());
  EXPECT_TRUE(AssistantUserMessagePresentation(withNote, {}).hasTruncatedNoteContext());

  Block carded = noteBlock("Draft.txt");
  carded.sourceContext = kExternal;
  // No cards are passed, because this question is answered from the block's own source context.
  AssistantUserMessagePresentation presented(userMessage("Hi", {carded}), {});
  EXPECT_TRUE(presented.includesContextCard(kExternal));
  // One differing field is enough: equal title, subtitle and source don't make it the same card.
  Card withoutBundle = kExternal;
  withoutBundle.bundleIdentifier.reset();
  EXPECT_FALSE(presented.includesContextCard(withoutBundle));
}

TEST(AssistantUserMessagePresentationTest, AContextCardFoldsIntoTheNextUserMessageThatShowsIt) {
  ChatMessage context1, context2, assistant;
  context1.role = context2.role = ChatMessage::Role::context;
  context1.id = "C1";
  context2.id = "C2";
  context1.contextCard = kNotes;
  context2.contextCard = kExternal;
  assistant.role = ChatMessage::Role::assistant;
  assistant.id = "A1";
  Block carded = noteBlock("Draft.txt");
  carded.sourceContext = kExternal;
  // Two blocks with the same title: the first is tied to the application's card, the second is
  // bare and should be filtered out.
  auto user = userMessage("Hi", {carded, noteBlock("Draft.txt")});
  // The vector holds copies, so the calls below pass messages from outside it and take the lookup
  // by id.
  std::vector<ChatMessage> messages{context1, context2, user};
  // Both cards reach the user message, nearest first; the bare block repeating the
  // application's card goes, the one tied to the card stays.
  auto presentation = userMessagePresentation(messages, user);
  EXPECT_EQ(presentation.contextCards(), (std::vector<Card>{kExternal, kNotes}));
  EXPECT_EQ(presentation.message().turnInput->referenceContext.size(), 1u);
  EXPECT_TRUE(isContextCardFoldedIntoNextUserMessage(messages, context2));
  // The Notes card does reach the user message, but none of its blocks has that card as source
  // context, so it isn't folded.
  EXPECT_FALSE(isContextCardFoldedIntoNextUserMessage(messages, context1));
  // The assistant message ends the run of context messages before the user message is reached.
  EXPECT_FALSE(isContextCardFoldedIntoNextUserMessage({context2, assistant, user}, context2));
  // A card at the end of the list has no later message to fold into; the user message before it
  // doesn't count.
  EXPECT_FALSE(isContextCardFoldedIntoNextUserMessage({user, context2}, context2));
}

// The length is counted in bytes, which equals UTF-16 units as long as tokens are ASCII. The title
// is the token without its first character, the "@".
ChatNoteMention mention(std::int64_t location, std::string token, std::string noteID,
                        std::optional<NoteSource> note = std::nullopt) {
  ChatNoteMention m;
  m.location = location;
  m.length = static_cast<std::int64_t>(token.size());
  m.token = std::move(token);
  m.noteID = std::move(noteID);
  // Read from m.token, since the parameter has been moved from by now.
  m.title = m.token.substr(1);
  m.source = std::move(note);
  return m;
}

std::vector<std::int64_t> validLocations(const ChatMessage& message) {
  std::vector<std::int64_t> out;
  for (const auto& m : validNoteMentions(message)) out.push_back(m.location);
  return out;
}

TEST(AssistantUserMessageTextTest, OnlyMentionsThatStillMatchTheTextBecomeChips) {
  // "Compare @Plan with @Budget." — @Plan at 8, @Budget at 19.
  const std::string text = "Compare @Plan with @Budget.";
  // Listed in reverse, so the result also proves the sort by location.
  EXPECT_EQ(validLocations(userMessage(
                text, {}, std::vector{mention(19, "@Budget", "b"), mention(8, "@Plan", "p")})),
            (std::vector<std::int64_t>{8, 19}));
  struct Case {
    const char* name;
    ChatNoteMention mention;
  };
  // The text has 27 units, and 24 plus a length of 7 would end at 31.
  auto beyond = mention(24, "@Budget", "b");
  // The characters at 9 to 12 do spell "Plan", so comparing the token with the text isn't enough
  // to reject this one.
  auto inWord = mention(9, "Plan", "p");
  auto empty = mention(8, "@Plan", "p");
  // Just the length is changed; the token still names what stands at 8.
  empty.length = 0;
  const std::vector<Case> rejected{{"token differs", mention(8, "@Plans", "p")},
                                   {"range beyond the end", beyond},
                                   {"inside a word", inWord},
                                   {"negative location", mention(-1, "@Plan", "p")},
                                   {"empty", empty}};
  for (const auto& c : rejected)
    EXPECT_TRUE(validLocations(userMessage(text, {}, std::vector{c.mention})).empty()) << c.name;
  // Overlaps: the smaller location wins; at the same location, the one listed first.
  auto first = mention(8, "@Plan", "first");
  auto second = mention(8, "@Plan", "second");
  auto overlapping = mention(9, "Plan", "p");
  // "second" is listed before "first", so the winner follows the order of the list and not the
  // names. Its range ends at 13, which also shuts out the mention at 9.
  auto valid = validNoteMentions(userMessage(text, {}, std::vector{second, overlapping, first}));
  ASSERT_EQ(valid.size(), 1u);
  EXPECT_EQ(valid[0].noteID, "second");
}

class UserMessageTextViewTest : public ::testing::Test {
 protected:
  // The workspace is shared by the whole process; without the reset, addresses opened by an
  // earlier test would be counted here.
  void SetUp() override { platform::Workspace::shared().reset(); }
  std::shared_ptr<ui::HostingView> host(std::shared_ptr<ui::Observable<ChatMessage>> message) {
    return std::make_shared<ui::HostingView>(
        std::make_shared<ui::FunctionView>([message](ui::ViewContext&) {
          return AssistantUserMessageText(message->get()).fixedSize(false, true).frame(336, 200);
        }));
  }
  ui::TextView& textView(ui::ViewTester& tester) {
    // The cast relies on the bridge behind this identifier creating a TextView.
    return static_cast<ui::TextView&>(
        *tester.require(NodeQuery::id("user.messageText")).lifecycleExtras().platformView);
  }
  // Clicks the character at `index` of the text view.
  void clickCharacter(ui::ViewTester& tester, std::size_t index) {
    auto& view = textView(tester);
    // The character's rectangle is relative to the text view, laid out at its current width; the
    // view's origin is added to get the point to click.
    ui::Rect character = view.rectForCharacter(index, view.frame.width());
    tester.clickAt(
        {view.frame.minX() + character.center().x, view.frame.minY() + character.center().y});
  }
  // Fragments must be ASCII, because their byte count is used as a UTF-16 length. The view's
  // length is returned when nothing matches.
  static std::size_t indexOf(const ui::TextView& view, const std::string& fragment) {
    for (std::size_t i = 0; i < view.length(); ++i)
      if (view.substring({i, fragment.size()}) == fragment) return i;
    return view.length();
  }
  // An inserted icon reads back as the object replacement character. Where the icon isn't
  // available, chips have neither it nor the space, and the expected strings shrink accordingly.
  std::string icon() { return appleNotesSmallAppIcon() ? std::string("\uFFFC ") : std::string(); }

  // Members are built in this order and destroyed in reverse, so the environment is there for the
  // whole life of the desktop.
  platform::TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
};

TEST_F(UserMessageTextViewTest, ReferencedNotesLeadMentionedNotesStandInTheTextAndLinksOpenThem) {
  NoteSource plan = source("p", "Plan");
  // 41 characters, just above the limit of 38, so the chip has to cut it.
  NoteSource longNote = source("l", std::string("Spring launch plan with all the details.."));
  Block planBlock = noteBlock("Plan");
  planBlock.noteSource = plan;
  Block longBlock = noteBlock(longNote.title);
  longBlock.noteSource = longNote;
  longBlock.noteID = "l";
  Block untitled = noteBlock(std::nullopt);
  // Its title equals the mention's, which would hide an ordinary note block; the application's
  // context keeps it in the leading line.
  Block external = noteBlock("Plan");
  external.sourceContext = kExternal;
  // The mention is at 11: two units for the emoji, one space, then the eight of "Compare ".
  auto message = std::make_shared<ui::Observable<ChatMessage>>(
      // The emoji takes two UTF-16 units: the mention's range counts them.
      userMessage("\U0001F600 Compare @Plan now", {planBlock, longBlock, untitled, external},
                  std::vector{mention(11, "@Plan", "p", plan)}));
  auto view = host(message);
  ui::ViewTester tester(*view, env_);
  auto& text = textView(tester);
  // The long note is referenced only: it leads, cut to 20 + "…" + 16; the untitled one is "Note";
  // the application's reference is its card in plain text, even with a mention of that title.
  const std::string cut = "Spring launch plan w\u2026ll the details..";
  EXPECT_EQ(text.string(), icon() + cut + "  " + icon() + "Note  TextEdit \u2014 Draft.txt\n" +
                               "\U0001F600 Compare " + icon() + "Plan now");
  EXPECT_FALSE(text.isEditable);
  // With an icon the title begins at 2, after the icon and its space. The tooltip describes the
  // full note although the chip shows a cut title.
  EXPECT_EQ(text.toolTipAt(icon().empty() ? 0 : 2), noteSourceHelpText(longNote));
  // A chip without a note source has no link: its tooltip is its full title, its weight regular.
  std::size_t noteChip = indexOf(text, "Note  ");
  EXPECT_FALSE(text.linkAt(noteChip).has_value());
  EXPECT_EQ(text.toolTipAt(noteChip), "Note");
  EXPECT_EQ(text.attributesAt(noteChip).at("font"), "system 13 regular");

  // The mention's chip in the text is a link in medium weight; a click opens its note.
  std::size_t planAt = indexOf(text, "Plan now");
  ASSERT_EQ(text.linkAt(planAt), plan.openURL);
  EXPECT_EQ(text.attributesAt(planAt).at("font"), "system 13 medium");
  clickCharacter(tester, planAt);
  EXPECT_EQ(platform::Workspace::shared().openedURLs(), std::vector<std::string>{plan.openURL});
  // Clicking plain text opens nothing.
  clickCharacter(tester, text.length() - 1);
  // Still the one address from the click before.
  EXPECT_EQ(platform::Workspace::shared().openedURLs().size(), 1u);

  // Rendering the same message again keeps the text and the user's selection.
  text.setSelectedRange({0, 4});
  message->set(message->peek());
  // Asks for an update explicitly, so the check doesn't depend on whether setting an equal value
  // causes one.
  view->setNeedsUpdate();
  tester.settle();
  EXPECT_EQ(textView(tester).selectedRange(), (ui::TextRange{0, 4}));
}

TEST_F(UserMessageTextViewTest, AMentionThatNoLongerMatchesLeavesTheTextAsTypedAndTheChipLeads) {
  NoteSource plan = source("p", "Plan");
  Block planBlock = noteBlock("Plan");
  // The block is tied to the mention by id, so a valid mention would have hidden its leading chip.
  planBlock.noteID = "p";
  // The text at 8 does begin with "@Plan", but the "s" after it makes it another word. The mention
  // is dropped, and the block is then no longer skipped.
  auto message = std::make_shared<ui::Observable<ChatMessage>>(
      userMessage("Compare @Plans", {planBlock}, std::vector{mention(8, "@Plan", "p", plan)}));
  auto view = host(message);
  ui::ViewTester tester(*view, env_);
  EXPECT_EQ(textView(tester).string(), icon() + "Plan\nCompare @Plans");

  // Same note without text or mentions: the chip stands alone, with no line break after it.
  message->set(userMessage("", {planBlock}));
  tester.settle();
  EXPECT_EQ(textView(tester).string(), icon() + "Plan");
  // An empty text still takes one 18-point line; without a width the text is laid out at 336.
  EXPECT_EQ(tester.frame(NodeQuery::id("user.messageText")).height(), 18);
}

}  // namespace
}  // namespace ondrel
