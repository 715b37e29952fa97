/*
 * Checks the pieces of the assistant conversation from the outside: tool call texts, the notes and
 * web sources gathered from a message, copy and retry actions, saving an image, the answer column
 * and the reuse of transcript rows. Plain functions are called directly with messages built by
 * hand. The view tests host a node tree in a HostingView, drive it through a ViewTester and then
 * read the view state, the pasteboard or the recorded retry requests. Settings made on shared
 * objects, such as the save panel's script and the pasteboard's refusal of writes, are undone by
 * the test that made them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "assistant/conversation/AssistantMessageActions.h"
#include "assistant/conversation/internal/AssistantAnswerColumn.h"
#include "assistant/conversation/internal/AssistantFoundNotes.h"
#include "assistant/conversation/internal/AssistantToolActivity.h"
#include "assistant/conversation/internal/AssistantTranscriptRows.h"
#include "assistant/conversation/internal/AssistantWebSources.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/SavePanel.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"
#include "testing/DesktopEnvironment.h"
#include "testing/PopUpMenuUser.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using Kind = ChatMessage::ToolCall::Kind;
using Status = ChatMessage::ToolCall::Status;
using ui::NodeQuery;

// The id is used twice and so is copied for the title, while the url is moved: note("1", "a") has
// the title "Note 1" and opens "a".
NoteSource note(std::string id, std::string url) {
  return NoteSource{.id = id, .title = "Note " + id, .openURL = std::move(url)};
}

// Calls made here share the id "call", so a message that holds several of them cannot tell them
// apart by id.
ChatMessage::ToolCall noteSearch(Status status, std::vector<NoteSource> notes) {
  ChatMessage::ToolCall call;
  call.id = "call";
  call.kind = Kind::noteSearch;
  call.status = status;
  call.noteSources = std::move(notes);
  return call;
}

TEST(AssistantToolActivityTest, DetailLinesFollowTheKindOfTool) {
  ChatMessage::ToolCall search =
      noteSearch(Status::completed, {note("1", "a"), note("2", "b"), note("3", "c")});
  // The blanks around the query are there to be trimmed; the detail line expects the bare word in
  // curly quotes.
  search.query = " budget ";
  EXPECT_EQ(toolCallStatusText(search.kind, search.status), "Searched notes");
  EXPECT_EQ(toolCallDetailText(search), "\u201Cbudget\u201D \u00B7 3 notes");
  // A failed call shows its trimmed reason alone: the query and the three notes are still set on
  // the call but must not appear.
  search.status = Status::failed;
  search.failureReason = "  Notes are locked ";
  EXPECT_EQ(toolCallDetailText(search), "Notes are locked");

  ChatMessage::ToolCall web;
  web.kind = Kind::webSearch;
  // One field holds several queries parted by bars. The blank one between the first two bars does
  // not count, so this gives "a" as the quoted query and 2 more, not 3.
  web.query = "a |  | b | c";
  web.sourceURLs = {"1", "2", "3", "4", "5"};
  EXPECT_EQ(toolCallDetailText(web), "\u201Ca\u201D \u00B7 2 more queries \u00B7 5 sources");

  ChatMessage::ToolCall fetch;
  fetch.kind = Kind::webFetch;
  fetch.urls = {"https://www.example.com/page", "https://other.org"};
  fetch.sourceURLs = {"1", "2"};
  EXPECT_EQ(toolCallDetailText(fetch), "example.com \u00B7 1 more URL \u00B7 Read 2 pages");

  // Counts of one read in the singular.
  search = noteSearch(Status::completed, {note("1", "a")});
  // The new call has no query, so the line begins with the count and has neither a quoted part nor
  // a separator.
  EXPECT_EQ(toolCallDetailText(search), "1 note");
  web.query = "a | b";
  web.sourceURLs = {"1"};
  EXPECT_EQ(toolCallDetailText(web), "\u201Ca\u201D \u00B7 1 more query \u00B7 1 source");
  // With one URL left the "more" part disappears altogether instead of counting zero.
  fetch.urls.pop_back();
  fetch.sourceURLs = {"1"};
  EXPECT_EQ(toolCallDetailText(fetch), "example.com \u00B7 Read 1 page");

  ChatMessage message;
  EXPECT_TRUE(activityStatusMessages(message).empty());
  message.webSearchSources.push_back({.title = "t", .url = "https://example.com"});
  EXPECT_EQ(activityStatusMessages(message), (std::vector<std::string>{"Drafting"}));
  // A running call wins over the sources already on the message, so "Drafting" gives way to the
  // search.
  message.toolCalls.push_back(web);  // running
  EXPECT_EQ(activityStatusMessages(message), (std::vector<std::string>{"Searching web"}));
}

// Notes are told apart by openURL, not by id: "2b" has the URL of "2" and is dropped, since the
// first one found stays. The running search adds nothing, so note 3 is missing and the ids left
// are 1, 2 and 4.
TEST(AssistantFoundNotesTest, CompletedSearchesGiveEachNoteOnceInFirstOrder) {
  ChatMessage message;
  message.toolCalls = {
      noteSearch(Status::completed, {note("1", "applenotes:1"), note("2", "applenotes:2")}),
      noteSearch(Status::running, {note("3", "applenotes:3")}),
      noteSearch(Status::completed, {note("2b", "applenotes:2"), note("4", "applenotes:4")})};
  auto found = foundNoteSources(message);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].id, "1");
  EXPECT_EQ(found[1].id, "2");
  EXPECT_EQ(found[2].id, "4");
}

TEST(AssistantWebSourcesTest, GroupsBySiteOnceperAddress) {
  std::vector<ChatMessage::WebSearchSource> sources{
      {.title = "A", .url = "https://www.example.com/a"},
      {.title = "B", .url = "http://example.com/b"},
      {.title = "Docs", .url = "https://docs.example.com/"},
      {.title = "A again", .url = "https://www.example.com/a?utm_source=x"},
      {.title = "FTP", .url = "ftp://example.com/file"},
  };
  auto groups = webSearchSourceGroups(sources);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].host, "example.com");
  ASSERT_EQ(groups[0].sources.size(), 2u);
  EXPECT_EQ(groups[0].sources[1].title, "B");
  EXPECT_EQ(groups[1].host, "docs.example.com");
  // A title that only repeats the host tells the reader nothing new, so it does not count as a
  // detail.
  EXPECT_FALSE(sourcesHaveDetails({{.title = "example.com", .url = "https://example.com/"}}));
  EXPECT_TRUE(sourcesHaveDetails({{.title = "A real title", .url = "https://example.com/"}}));
}

// Shared set-up for the action tests. The lambdas made in context() and host() capture this, so
// the fixture must stay where it is and outlive the views built from it. The two environments are
// declared first and are therefore destroyed last.
struct ActionsFixture {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  std::shared_ptr<AssistantConversationViewState> view =
      std::make_shared<AssistantConversationViewState>();
  std::vector<AIAssistantRetryRequest> retries;
  ui::Observable<std::optional<std::string>> retryTarget;
  ChatMessage message;

  // Each call gives a fresh context over the same view state and the same list of retries, so
  // tests can ask for one at every step. The selected model is among the available ones, which
  // enables "Try Again", and only "claude" has a stored effort.
  AssistantActionContext context() {
    AssistantActionContext c;
    c.view = view;
    c.callbacks.onRetry = [this](const AIAssistantRetryRequest& r) { retries.push_back(r); };
    c.retry.availableModels = {"gpt-5", "claude"};
    c.retry.selectedModel = "gpt-5";
    c.retry.storedReasoningEffortsByModel = [] {
      return std::map<std::string, std::string>{{"claude", "high"}};
    };
    return c;
  }
  // The message is a plain field that reports no changes, so a test fills it in before it builds
  // the tester.
  std::shared_ptr<ui::HostingView> host() {
    return std::make_shared<ui::HostingView>(
        std::make_shared<ui::FunctionView>([this](ui::ViewContext&) {
          return ui::HStack(
              messageActions(message, !message.text.empty(), retryTarget.get(), context()));
        }));
  }
};

TEST(AssistantMessageActionsTest, CopyPutsTheCopyMarkdownAndShowsCopiedForAMoment) {
  ActionsFixture f;
  f.message.id = "A1";
  f.message.text = "See [Kept](applenotes:1) and [Dropped](applenotes:9).";
  // Only applenotes:1 belongs to a note that a completed search found, which is what separates the
  // two links of the text.
  f.message.toolCalls = {noteSearch(Status::completed, {note("1", "applenotes:1")})};
  auto host = f.host();
  ui::ViewTester tester(*host, f.env);
  tester.tap(NodeQuery::id("message.copy.A1"));
  // The copy button writes rich text: the found note stays a link, the other is its label.
  const std::string html =
      platform::Pasteboard::general().string(platform::Pasteboard::kHTML).value_or("");
  EXPECT_NE(html.find("href=\"applenotes:1\""), std::string::npos) << html;
  EXPECT_EQ(html.find("applenotes:9"), std::string::npos) << html;
  // The same write also leaves a plain rendering, in which both links are reduced to their labels.
  EXPECT_EQ(platform::Pasteboard::general().string(platform::Pasteboard::kString),
            "See Kept and Dropped.");
  EXPECT_EQ(f.view->copiedMessageID.peek(), "A1");
  EXPECT_TRUE(tester.exists(NodeQuery::label("Copied")));
  // Moves time on by the 1200 ms that showMessageCopiedFeedback waits, after which the mark must
  // have cleared itself.
  tester.advance(std::chrono::milliseconds(1200));
  EXPECT_EQ(f.view->copiedMessageID.peek(), std::nullopt);

  // The pointer over the more button marks it hovered, which shows its square.
  tester.moveMouse(tester.frame(NodeQuery::id("message.more.A1")).center());
  EXPECT_EQ(f.view->hoveredMoreActionsMessageID.peek(), "A1");
  // Emptied first, so that the string read below can only come from the menu item.
  platform::Pasteboard::general().clearContents();
  tester.tap(NodeQuery::id("message.more.A1"));
  // This copy passes through the same citation filter as the rich one, so "Dropped" loses its
  // address here too, while "Kept" stays a Markdown link.
  testing::chooseFromOpenMenu({"Copy as Markdown"});
  EXPECT_EQ(platform::Pasteboard::general().string(platform::Pasteboard::kString),
            "See [Kept](applenotes:1) and Dropped.");
}

TEST(AssistantMessageActionsTest, AFailedPasteboardWriteBeepsInsteadOfShowingCopied) {
  ActionsFixture f;
  f.message.id = "A1";
  f.message.text = "Answer";
  auto host = f.host();
  ui::ViewTester tester(*host, f.env);
  platform::Pasteboard::general().setRefusesWrites(true);
  tester.tap(NodeQuery::id("message.copy.A1"));
  // The pasteboard is shared, so the refusal is lifted right after the tap and cannot reach a
  // later test.
  platform::Pasteboard::general().setRefusesWrites(false);
  EXPECT_EQ(f.view->copiedMessageID.peek(), std::nullopt);
  EXPECT_FALSE(tester.exists(NodeQuery::label("Copied")));
  // finishCopy beeps and returns before it touches the view state, hence one alert and no mark.
  EXPECT_EQ(f.desktop.server().services().alertSounds, 1u);
}

TEST(AssistantMessageActionsTest, RetryItemsSendTheRightRequests) {
  ActionsFixture f;
  f.message.id = "A1";
  // The message has no text, so the retry target alone is what makes the "More" button appear.
  f.retryTarget.set("U1");
  auto host = f.host();
  ui::ViewTester tester(*host, f.env);
  EXPECT_FALSE(tester.exists(NodeQuery::id("message.copy.A1")));  // blank text: no copy
  tester.tap(NodeQuery::id("message.more.A1"));
  EXPECT_EQ(testing::openMenuTitles(), std::vector<std::string>{"Retry"});  // only the submenu
  testing::chooseFromOpenMenu({"Retry", "Try Again"});
  ASSERT_EQ(f.retries.size(), 1u);
  // Emptied so that the counts and indexes below are those of the requests that follow.
  f.retries.clear();

  // The error row is a second tree over the same view state and the same list of retries as the
  // message row.
  auto error =
      std::make_shared<ui::HostingView>(std::make_shared<ui::FunctionView>([&f](ui::ViewContext&) {
        return ui::HStack(
            errorMessageContent("The request failed.", std::string("U1"), f.context()));
      }));
  ui::ViewTester errorTester(*error, f.env);
  errorTester.tap(NodeQuery::id("error.retry"));
  testing::chooseFromOpenMenu({"Try Again"});
  ASSERT_EQ(f.retries.size(), 1u);
  EXPECT_EQ(f.retries[0], (AIAssistantRetryRequest{"U1", std::nullopt, std::nullopt}));
  errorTester.tap(NodeQuery::id("error.retry"));
  testing::chooseFromOpenMenu({"Switch Model"});
  // "Switch Model" sends nothing yet. It remembers U1 and loads the stored efforts; the request
  // goes out once a model is picked.
  EXPECT_TRUE(f.view->isRetryModelPickerPresented.peek());
  // What the picker panel reports: a model never touched carries its stored effort, one whose
  // effort was changed in the picker that effort, one with neither no effort at all.
  retryWithPickedModel("claude", f.context());
  // U1 comes from the target remembered by "Switch Model", and "high" from the stored efforts
  // loaded at that moment.
  ASSERT_EQ(f.retries.size(), 2u);
  EXPECT_EQ(f.retries[1], (AIAssistantRetryRequest{"U1", "claude", "high"}));
  EXPECT_FALSE(f.view->isRetryModelPickerPresented.peek());
  // A pick uses up the remembered target, so the picker has to be presented again before the next
  // one.
  presentRetryModelPicker("U1", f.context());
  retryWithPickedModel("gpt-5", f.context());
  EXPECT_EQ(f.retries.back(), (AIAssistantRetryRequest{"U1", "gpt-5", std::nullopt}));
  presentRetryModelPicker("U1", f.context());
  // This changes the view's own map only. It has to follow the presentation, which replaces that
  // map with the stored efforts.
  setRetryReasoningEffort("low", "gpt-5", *f.view);
  retryWithPickedModel("gpt-5", f.context());
  EXPECT_EQ(f.retries.back(), (AIAssistantRetryRequest{"U1", "gpt-5", "low"}));
  // A pick with no remembered target only closes the picker.
  f.view->isRetryModelPickerPresented.set(true);
  // The pick before this one cleared the target, so setting the flag by hand gives a picker that
  // is shown without one.
  retryWithPickedModel("gpt-5", f.context());
  // Still four: "Try Again", "claude" with its stored effort, "gpt-5" without an effort and
  // "gpt-5" with "low".
  EXPECT_EQ(f.retries.size(), 4u);
  EXPECT_FALSE(f.view->isRetryModelPickerPresented.peek());
}

TEST(AssistantGeneratedImageTest, SavingOverAFileReplacesItOnlyOnceTheCopyIsComplete) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  // The process id keeps the directories of tests running at the same time apart.
  auto dir = std::filesystem::temp_directory_path() / ("conv-save-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "out");
  // The stream is a temporary, so the file is written out and closed by the end of the statement,
  // before anything reads it.
  auto write = [](const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  };
  // A file that cannot be opened reads as an empty string, so a missing one fails the comparison
  // below instead of throwing.
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  write(dir / "image.png", "new image");
  write(dir / "out" / "image.png", "the user's file");
  // Answers the panel in place of a user and keeps the name it proposes. That name has to be
  // image.png, or the save would not land on the existing file.
  platform::SavePanel::script([&](platform::SavePanel& panel) {
    panel.url = dir / "out" / panel.nameFieldStringValue;
    return platform::kModalResponseOK;
  });
  saveGeneratedImage(dir / "image.png");
  // The save may finish in work that is still queued, so the queue is run before the files are
  // looked at.
  env.runUntilIdle();
  EXPECT_EQ(read(dir / "out" / "image.png"), "new image");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"),
                          std::filesystem::directory_iterator()),
            1);  // no temporary file left behind

  // A copy that cannot be made leaves the user's file as it was.
  EXPECT_FALSE(replaceFileWithCopy(dir / "missing.png", dir / "out" / "image.png"));
  // Still the content of the first save, which is now what the user would lose.
  EXPECT_EQ(read(dir / "out" / "image.png"), "new image");
  platform::SavePanel::script([&](platform::SavePanel& panel) {
    panel.url = dir / "out" / "image.png";
    return platform::kModalResponseOK;
  });
  // The same missing source, now through the whole save path. It must end in an alert; as the
  // count is one in all, the successful save made none.
  saveGeneratedImage(dir / "missing.png");
  env.runUntilIdle();
  EXPECT_EQ(desktop.server().services().alertSounds, 1u);
  EXPECT_EQ(read(dir / "out" / "image.png"), "new image");
  // The script refers to the local dir, so it is cleared before that goes out of scope.
  platform::SavePanel::clearScript();
  std::filesystem::remove_all(dir);
}

TEST(AssistantAnswerColumnTest, StreamingShowsActivityAndAFinishedAnswerItsActions) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto view = std::make_shared<AssistantConversationViewState>();
  // Read with get() while the tree is built, so that setting it to false makes the column build
  // again.
  ui::Observable<bool> streaming{true};
  ChatMessage message;
  message.id = "A1";
  message.role = ChatMessage::Role::assistant;
  // The text begins two lists, a numbered one and a bulleted one, which is the number looked for
  // at the end.
  message.text = "1. Step\n- detail";
  auto host =
      std::make_shared<ui::HostingView>(std::make_shared<ui::FunctionView>([&](ui::ViewContext&) {
        // The view function captures the locals by reference. They are declared before the host
        // and so outlive it.
        AssistantAnswerColumnInputs inputs{.message = message, .isStreaming = streaming.get()};
        AssistantActionContext context{.view = view};
        return assistantMessageColumn(inputs, context);
      }));
  ui::ViewTester tester(*host, env);
  EXPECT_TRUE(tester.exists(NodeQuery::id("assistant.tail")));
  EXPECT_FALSE(tester.exists(NodeQuery::id("actions.A1")));
  streaming.set(false);
  // Lets the tree take up the change before the tester looks at it again.
  tester.settle();
  EXPECT_FALSE(tester.exists(NodeQuery::id("assistant.tail")));
  EXPECT_TRUE(tester.exists(NodeQuery::id("actions.A1")));
  // The finished answer nests the bullet under its numbered item.
  auto lists = tester.findAll(
      {[](const ui::NodeData& d) { return d.accessibilityIdentifier == "markdown.list"; },
       "lists"});
  EXPECT_EQ(lists.size(), 2u);
}

// A pass takes each message's row from the last pass: where it stands when no message came or went
// before it (a message changed in place keeps its row, to be built again), else found by its id.
TEST(AssistantTranscriptRowsTest, EachMessageGetsTheRowMadeForItAfterAChange) {
  using transcript_rows::RowCache;
  // The ids agree up to their last character, so a match on a shortened id would confuse the
  // messages.
  auto message = [](const char* id) {
    ChatMessage m{ChatMessage::Role::user, id};
    m.id = std::string("9F1C2A40-0000-4000-8000-00000000000") + id;
    return m;
  };
  const ChatMessageList before{message("A"), message("B"), message("C"), message("D")};
  // The change is a plain function pointer, so the lambdas in the table cannot capture anything.
  // inPlace is the result expected from keepRowsInPlace.
  struct Case {
    const char* name;
    void (*change)(ChatMessageList&);
    bool inPlace;
    // The row each message gets, by the message it was made for (-1: a new row).
    std::vector<int> rows;
  };
  // Inserting X at index 1 expects {0, -1, 1, 2, 3}: A keeps its row, X gets a new one, and B, C
  // and D find theirs by id although each stands one place further on. Adding at the end moves no
  // earlier message, so that case still counts as in place.
  const Case cases[] = {
      {"nothing changed", [](ChatMessageList&) {}, true, {0, 1, 2, 3}},
      {"a message changed in place",
       [](ChatMessageList& l) { l.modify(1, [](ChatMessage& m) { m.text += "!"; }); },
       true,
       {0, 1, 2, 3}},
      {"a message added at the end",
       [](ChatMessageList& l) { l.push_back(ChatMessage{.id = "E"}); },
       true,
       {0, 1, 2, 3, -1}},
      {"a message inserted before others",
       [](ChatMessageList& l) { l.insert(l.begin() + 1, ChatMessage{.id = "X"}); },
       false,
       {0, -1, 1, 2, 3}},
      {"a message removed", [](ChatMessageList& l) { l.erase(l.begin()); }, false, {1, 2, 3}},
      {"a message replaced by another",
       [](ChatMessageList& l) { l.replace(2, ChatMessage{.id = "Y"}); },
       false,
       {0, 1, -1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RowCache::Row> rows;
    // Starting from no rows also counts as in place and gives one row for each of the four
    // messages.
    ASSERT_TRUE(transcript_rows::keepRowsInPlace(rows, before, 0));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      rows[i].revision = before.revision(i);
      rows[i].height = static_cast<double>(i);  // tells the rows apart
    }
    // The change is made to a copy, since each case starts from the same four messages.
    ChatMessageList after = before;
    c.change(after);
    std::vector<RowCache::Row> kept = std::move(rows);
    std::vector<RowCache::Row> taken;
    const bool inPlace = transcript_rows::keepRowsInPlace(kept, after, 0);
    EXPECT_EQ(inPlace, c.inPlace);
    // Rows kept in place already stand in the order of the messages. Otherwise the old rows go
    // into RowsOfLastPass, which is asked for each message's row by index, id and revision.
    if (inPlace) {
      taken = std::move(kept);
    } else {
      transcript_rows::RowsOfLastPass last(std::move(kept));
      for (std::size_t i = 0; i < after.size(); ++i)
        taken.push_back(last.take(i, after[i].id, after.revision(i)));
    }
    ASSERT_EQ(taken.size(), c.rows.size());
    // The height was set to the old index, so it names the message a row was made for. A new row
    // has a height of -1, which is why the table writes -1 for it.
    for (std::size_t i = 0; i < taken.size(); ++i)
      EXPECT_EQ(taken[i].height, static_cast<double>(c.rows[i])) << i;
  }
}

// A row keeps its built box or its gap's fingerprint in one word: every fingerprint, the highest
// bit's included, must match itself and no other, and building a row or making it a gap again
// must drop what it held.
TEST(AssistantTranscriptRowsTest, ARowIsBuiltOrAGapOfItsFingerprint) {
  using Row = transcript_rows::RowCache::Row;
  // Small values, one with its bits spread over the word, the largest value without the highest
  // bit and one near the top of the range that has it set.
  const std::uint64_t fingerprints[] = {
      0, 1, 2, 0x9e3779b97f4a7c15ULL, ~std::uint64_t{0} >> 1, ~std::uint64_t{0} - 2};
  for (const std::uint64_t fingerprint : fingerprints) {
    SCOPED_TRACE(fingerprint);
    Row row;
    row.built.becomeGap(fingerprint);
    EXPECT_FALSE(row.built);
    EXPECT_TRUE(row.built.isGapOf(fingerprint));
    // Flips the lowest bit here and bit 62 below: for the fingerprint 2 that tries 3 and 2 plus 2
    // to the power of 62. If packing lost either bit, the neighbour would match as well.
    EXPECT_FALSE(row.built.isGapOf(fingerprint ^ 1));
    EXPECT_FALSE(row.built.isGapOf(fingerprint ^ (std::uint64_t{1} << 62)));
    row.built = std::make_unique<Row::Built>(Row::Built{.key = {.hovered = true}});
    ASSERT_TRUE(row.built);
    EXPECT_TRUE(row.built->key.hovered);
    EXPECT_FALSE(row.built.isGapOf(fingerprint));
    // After the move only the new row owns the box; the old one must read as empty, or two rows
    // would claim the same box.
    Row moved = std::move(row);
    EXPECT_TRUE(moved.built && moved.built->key.hovered);
    EXPECT_FALSE(row.built);
    moved.built.becomeGap(fingerprint);
    EXPECT_TRUE(moved.built.isGapOf(fingerprint));
  }
}

}  // namespace
}  // namespace ondrel
