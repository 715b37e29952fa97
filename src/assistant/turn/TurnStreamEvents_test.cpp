#include "assistant/turn/TurnStreamEvents.h"

#include <gtest/gtest.h>

#include "ai/core/tools/AIToolCallUpdate.h"

namespace ondrel {
namespace {

using ToolKind = ChatMessage::ToolCall::Kind;
using Status = ChatMessage::ToolCall::Status;

struct Applier {
  ChatMessage message{ChatMessage::Role::assistant, ""};
  TurnStreamProgress progress;
  AIPerformanceTrace trace;
  std::map<std::string, std::string> excerpts;
  // Counts attempts to save, not stored images: it rises before the saver refuses the subtype
  // "broken".
  int savedImages = 0;

  void apply(const AIStreamEvent& event) {
    applyStreamEvent(message, event, progress, trace, excerpts,
                     [this](const std::string&, const std::string& subtype,
                            std::int64_t index) -> std::optional<ChatMessage::ImageAttachment> {
                       ++savedImages;
                       if (subtype == "broken") return std::nullopt;
                       return ChatMessage::ImageAttachment{
                           subtype,
                           "S/messages/M/generated-" + std::to_string(index) + "." + subtype, 3};
                     });
  }
};

// Each excerpt also yields a NoteSource with the same note id. The loop has to read `excerpts`
// before the return statement moves it away.
AIStreamEvent toolCall(std::string id, ToolKind kind, Status status,
                       std::optional<std::string> query,
                       std::map<std::string, std::string> excerpts = {}) {
  std::vector<NoteSource> sources;
  for (const auto& [note, excerpt] : excerpts)
    sources.push_back({note, "Note", "Notes", {}, {}, "applenotes:note/" + note});
  return {AIStreamEvent::ToolCallUpdated{
      AIToolCallUpdate::make(std::move(id), kind, status, std::move(query), {}, {}, {},
                             std::move(sources), std::move(excerpts))}};
}

TEST(TurnStreamEventsTest, TextDeltasCountCharactersAndAFullMessageReplacesThem) {
  Applier a;
  // An empty delta does not count as received text, so the flag stays false until the next one.
  a.apply(AIStreamEvent::assistantMessageDelta(""));
  EXPECT_FALSE(a.progress.didReceiveText);
  // The é takes two bytes in UTF-8 but counts as one character: 2 from this delta and 3 from the
  // next give 5, where a byte count would give 6.
  a.apply(AIStreamEvent::assistantMessageDelta("h\u00e9"));
  a.apply(AIStreamEvent::assistantMessageDelta("llo"));
  EXPECT_EQ(a.message.text, "h\u00e9llo");
  EXPECT_EQ(a.progress.outputCharacterCount, 5);
  EXPECT_TRUE(a.progress.didReceiveText);
  // A full message replaces what the deltas built up, even when it is empty, and the count is set
  // anew from it: 5 becomes 0.
  a.apply(AIStreamEvent::assistantMessage(""));
  EXPECT_EQ(a.message.text, "");
  EXPECT_EQ(a.progress.outputCharacterCount, 0);
}

TEST(TurnStreamEventsTest, BlankSummaryClearsAndADeltaStartsAfresh) {
  Applier a;
  // The trailing spaces survive. Only a summary that is blank throughout, like the next one, is
  // turned into no summary.
  a.apply(AIStreamEvent::reasoningSummary("Thinking  "));
  EXPECT_EQ(a.message.reasoningSummary, "Thinking  ");
  a.apply(AIStreamEvent::reasoningSummary("  \n"));
  EXPECT_EQ(a.message.reasoningSummary, std::nullopt);
  // After the clearing the delta starts from nothing, so the result is "x" and not the old summary
  // with "x" added.
  a.apply(AIStreamEvent::reasoningSummaryDelta("x"));
  EXPECT_EQ(a.message.reasoningSummary, "x");
}

TEST(TurnStreamEventsTest, ToolCallsUpsertByIdAndFinishedCallsStayFinished) {
  Applier a;
  a.apply(toolCall("t", ToolKind::noteSearch, Status::running, "trip", {{"n1", "old"}}));
  // The same id updates the call in place. A missing query keeps "trip", while the newer excerpt
  // for n1 replaces the old one.
  a.apply(toolCall("t", ToolKind::noteSearch, Status::running, std::nullopt, {{"n1", "new"}}));
  ASSERT_EQ(a.message.toolCalls.size(), 1u);
  EXPECT_EQ(a.message.toolCalls[0].query, "trip");
  EXPECT_EQ(a.excerpts, (std::map<std::string, std::string>{{"n1", "new"}}));
  a.apply(toolCall("t", ToolKind::noteSearch, Status::completed, "trip"));
  // A running update that arrives after completion is ignored as a whole: neither the status nor
  // the query "again" gets through.
  a.apply(toolCall("t", ToolKind::noteSearch, Status::running, "again"));
  EXPECT_EQ(a.message.toolCalls[0].status, Status::completed);
  EXPECT_EQ(a.message.toolCalls[0].query, "trip");
  // Discarding an id that is not listed removes nothing.
  a.apply({AIStreamEvent::ToolCallDiscarded{"unknown"}});
  EXPECT_EQ(a.message.toolCalls.size(), 1u);

  a.apply(toolCall("u", ToolKind::webSearch, Status::running, "q"));
  // Only "u" is still running, so it alone becomes failed; "t" keeps its completed status.
  finishRunningToolCalls(a.message, Status::failed);
  EXPECT_EQ(a.message.toolCalls[0].status, Status::completed);
  EXPECT_EQ(a.message.toolCalls[1].status, Status::failed);
}

TEST(TurnStreamEventsTest, SourcesMergeByURLKeyAndSkipOtherSchemes) {
  Applier a;
  a.apply({AIStreamEvent::WebSourcesDiscovered{
      {{"example.com", "https://Example.com/page", {}, ChatMessage::WebSearchSource::Kind::search},
       {"FTP", "ftp://example.com/file", {}, {}},
       {"Blank", "   ", {}, {}}}}});
  // The host differs in case and the URL has a fragment, yet both give the same key. The merge
  // keeps the first URL, takes the kind fetch and fills in the description.
  a.apply({AIStreamEvent::WebSourcesDiscovered{
      {{"The Page Title", "https://example.com/page#top", "About it",
        ChatMessage::WebSearchSource::Kind::fetch}}}});
  ASSERT_EQ(a.message.webSearchSources.size(), 1u);
  EXPECT_EQ(a.message.webSearchSources[0].url, "https://Example.com/page");
  EXPECT_EQ(a.message.webSearchSources[0].kind, ChatMessage::WebSearchSource::Kind::fetch);
  EXPECT_EQ(a.message.webSearchSources[0].description, "About it");
}

TEST(TurnStreamEventsTest, ProviderItemsReplaceOnlyTheirProvidersAndImagesAreNumbered) {
  Applier a;
  auto item = [](AIProvider provider, const char* json) {
    return *AIProviderResponseItem::make(provider, json);
  };
  a.apply({AIStreamEvent::ProviderResponseItems{AIProvider::codex,
                                                {item(AIProvider::codex, "{\"a\":1}")}}});
  a.apply({AIStreamEvent::ProviderResponseItems{AIProvider::xaiAccount,
                                                {item(AIProvider::xaiAccount, "{\"b\":2}")}}});
  // An empty list for a provider removes that provider's earlier items and leaves those of the
  // other provider alone.
  a.apply({AIStreamEvent::ProviderResponseItems{AIProvider::codex, {}}});
  ASSERT_EQ(a.message.providerResponseItems.size(), 1u);
  EXPECT_EQ(a.message.providerResponseItems[0].provider, AIProvider::xaiAccount);

  a.apply({AIStreamEvent::GeneratedImage{"png-bytes", "png"}});
  // A refused image adds no attachment and uses up no number: the third event is the third save
  // but is stored as generated-2.
  a.apply({AIStreamEvent::GeneratedImage{"bytes", "broken"}});
  a.apply({AIStreamEvent::GeneratedImage{"png-bytes", "png"}});
  ASSERT_EQ(a.message.imageAttachments.size(), 2u);
  EXPECT_EQ(a.message.imageAttachments[1].relativePath, "S/messages/M/generated-2.png");
  // Images alone do not count as answer text.
  EXPECT_FALSE(a.progress.didReceiveText);
  EXPECT_EQ(a.savedImages, 3);
}

TEST(TurnStreamEventsTest, ThreadAndUsageEventsChangeNothing) {
  Applier a;
  // The copy lets the test compare the whole message at the end instead of picking single fields.
  ChatMessage before = a.message;
  a.apply({AIStreamEvent::ThreadStarted{"thread"}});
  a.apply(AIStreamEvent::usageReported({}));
  a.apply(AIStreamEvent::completed());
  EXPECT_EQ(a.message, before);
  EXPECT_FALSE(a.progress.didReceiveText);
}

}  // namespace
}  // namespace ondrel
