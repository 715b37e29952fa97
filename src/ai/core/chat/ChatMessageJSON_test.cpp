/*
 * Checks the JSON form of chat messages, then the merging and display rules of the message model
 * and its web sources. The JSON tests either encode a message built in memory and read it back, or
 * decode literal JSON to reach defaults, filters and failures that the encoder wouldn't produce.
 * Fixed ids, links and whole-second times from the helpers make exact comparison possible.
 */
#include "ai/core/chat/ChatMessageJSON.h"

#include <gtest/gtest.h>

#include "ai/core/tools/AIToolCallUpdate.h"

namespace ondrel {
namespace {

using Source = ChatMessage::WebSearchSource;
// Already in upper case, so canonicalUUID leaves it unchanged and a decoded message can equal the
// original.
constexpr std::string_view kID = "0F8FAD5B-D9CB-469F-A165-70867728950E";

platform::WallTime at(std::int64_t seconds) {
  return platform::WallTime(std::chrono::seconds(seconds));
}

NoteSource noteSource(std::string id, std::string url) {
  // The id is copied because the title needs it too. One date is set and the other is not, so a
  // round trip covers both the written and the omitted case.
  return {id, "Title " + id, "Notes", at(100), std::nullopt, std::move(url)};
}

// Has the form of an Apple Notes link, so sources that use it pass the filter on reading.
// Different numbers give different links, which the merge test needs to tell sources apart.
std::string noteURL(int i) {
  return "applenotes:note/" + std::to_string(i) + "?ownerIdentifier=owner";
}

// Fills nearly every optional field, so that one round trip passes through the encoder and decoder
// of each nested type except note mentions. The UUIDs are in upper case and the time has no
// fraction; otherwise the decoded message would differ from this one.
ChatMessage fullMessage() {
  ChatMessage message{ChatMessage::Role::assistant, "Answer"};
  message.id = std::string(kID);
  message.reasoningSummary = "Thought";
  message.webSearchSources = {{"Page", "https://example.com/a", "About a", Source::Kind::fetch}};
  message.toolCalls = {{"call-1",
                        ChatMessage::ToolCall::Kind::noteSearch,
                        ChatMessage::ToolCall::Status::failed,
                        "query",
                        "denied",
                        {"https://a.example"},
                        {"https://b.example"},
                        {noteSource("n1", noteURL(1))}}};
  message.providerResponseItems = {
      {AIProvider::codex,
       JSONValue::object(
           {{"type", "reasoning"}, {"n", JSONValue(JSONDecimal::parse("1.50").value())}})}};
  message.turnInput = ChatTurnInput{{{"Skill", "Do it"}},
                                    {{ChatTurnInput::ReferenceBlock::Kind::note, "Note", "Body",
                                      "Folder", noteSource("n2", noteURL(2)), "n2"}},
                                    "Request"};
  message.contextCard = ChatMessage::ContextCard{ChatMessage::ContextCard::Source::externalApp,
                                                 "Card", "Sub", "com.example.app"};
  message.attachments = {{"1B4E28BA-2FA1-11D2-883F-0016D3CCA427",
                          ChatMessage::Attachment::Kind::file, "a.pdf", "com.adobe.pdf", "s/a.pdf",
                          42}};
  message.noteImageAttachmentState = ChatMessage::NoteImageAttachmentState::known(3);
  message.imageAttachments = {{"png", "s/i.png", 7}};
  message.isTransient = true;
  message.createdAt = at(1738326896);
  return message;
}

JSONValue parsed(std::string_view text) { return parseJSON(text).value(); }

TEST(ChatMessageJSONTest, EveryPartKindRoundTrips) {
  ChatMessage message = fullMessage();
  JSONValue encoded = encodedChatMessage(message);
  // Pins the stored text itself. A round trip alone would still pass if the writer and the parser
  // changed their format together.
  EXPECT_EQ(*encoded["createdAt"]->asString(), "2025-01-31T12:34:56Z");
  // Goes through serialized text rather than the value in memory, so the JSON writer and parser
  // are covered as well.
  auto decoded = decodeChatMessage(parseJSON(encoded.serialized()).value());
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(*decoded, message);
}

TEST(ChatMessageJSONTest, MinimalObjectReadsWithDefaultsAndIsWrittenFully) {
  // Holds the required keys, a lower-case id that must come back in upper case, and an unknown key
  // "extra" that must be ignored.
  auto decoded = decodeChatMessage(
      parsed(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","role":"user","text":"Hi",)"
             R"("createdAt":"2025-01-31T12:34:56Z","extra":1})"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->id, kID);
  EXPECT_TRUE(decoded->noteImageAttachmentState.isLegacyUnknown());
  EXPECT_FALSE(decoded->isTransient);
  EXPECT_TRUE(decoded->toolCalls.empty());
  JSONValue written = encodedChatMessage(*decoded);
  // The lists that were absent come out as empty arrays and the unknown image count as null, while
  // the unset optional values leave no key at all. "extra" is gone, so unknown keys don't survive
  // rewriting.
  EXPECT_EQ(written, parsed(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","role":"user",)"
                            R"("text":"Hi","webSearchSources":[],"toolCalls":[],)"
                            R"("providerResponseItems":[],"attachments":[],)"
                            R"("noteImageAttachmentCount":null,"imageAttachments":[],)"
                            R"("isTransient":false,"createdAt":"2025-01-31T12:34:56Z"})"));
}

TEST(ChatMessageJSONTest, MalformedOrNewerValuesFailTheWholeMessage) {
  // Leaves out the role, so that each case using it can add its own.
  const std::string base =
      R"("id":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":"x","createdAt":"2025-01-31T12:34:56Z")";
  // Each case breaks one thing: an unknown role, a fractional count, a count given as a string, an
  // unknown tool kind, an unknown source kind, a missing date, a date with a fraction, and an id
  // that is no UUID.
  const std::vector<std::string> cases = {
      "{" + base + R"(,"role":"system"})",
      "{" + base + R"(,"role":"user","noteImageAttachmentCount":1.5})",
      "{" + base + R"(,"role":"user","noteImageAttachmentCount":"2"})",
      "{" + base +
          R"(,"role":"user","toolCalls":[{"id":"c","kind":"mapSearch","status":"running"}]})",
      "{" + base +
          R"(,"role":"user","webSearchSources":[{"title":"t","url":"https://a","kind":"crawl"}]})",
      R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","role":"user","text":"x"})",
      R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","role":"user","text":"x","createdAt":"2025-01-31T12:34:56.5Z"})",
      R"({"id":"not-a-uuid","role":"user","text":"x","createdAt":"2025-01-31T12:34:56Z"})",
  };
  for (const auto& text : cases) EXPECT_FALSE(decodeChatMessage(parsed(text))) << text;
}

TEST(ChatMessageJSONTest, ReadingFiltersSourcesAndClampsCounts) {
  std::string notes;
  for (int i = 0; i < 25; ++i) {
    // Indexes 0, 8, 16 and 24 get a web link. That leaves 21 note links out of 25, one more than
    // the limit, so both the filter and the limit take effect.
    std::string url = i % 8 == 0 ? "https://not-notes/" + std::to_string(i) : noteURL(i);
    notes += (i ? "," : "") + std::string(R"({"id":"n","title":"t","folderPath":"f","openURL":")") +
             url + "\"}";
  }
  // Of the four web sources only the first has an http(s) address; the others are blank, a mail
  // address and a host without a scheme. The count of -4 is there to be raised to 0.
  auto decoded = decodeChatMessage(parsed(
      R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","role":"assistant","text":"x",)"
      R"("createdAt":"2025-01-31T12:34:56Z","noteImageAttachmentCount":-4,"webSearchSources":[)"
      R"({"title":"a","url":"  https://kept.example  "},{"title":"b","url":"   "},)"
      R"({"title":"c","url":"mailto:a@b.c"},{"title":"d","url":"example.com"}],)"
      R"("toolCalls":[{"id":"c","kind":"noteSearch","status":"completed","noteSources":[)" +
      notes + "]}]}"));
  ASSERT_TRUE(decoded) << decoded.error().message;
  ASSERT_EQ(decoded->webSearchSources.size(), 1u);
  // The spaces are ignored when the address is tested, but stay in the stored value.
  EXPECT_EQ(decoded->webSearchSources[0].url, "  https://kept.example  ");
  EXPECT_EQ(decoded->webSearchSources[0].kind, Source::Kind::search);
  EXPECT_EQ(decoded->noteImageAttachmentState, ChatMessage::NoteImageAttachmentState::known(0));
  ASSERT_EQ(decoded->toolCalls[0].noteSources.size(), 20u);
  // Index 0 has the web link, so the first source kept is number 1.
  EXPECT_EQ(decoded->toolCalls[0].noteSources[0].openURL, noteURL(1));
}

TEST(ChatMessageJSONTest, FractionalSecondsAreNotStored) {
  ChatMessage message = fullMessage();
  message.createdAt += std::chrono::milliseconds(250);
  auto decoded = decodeChatMessage(encodedChatMessage(message));
  ASSERT_TRUE(decoded);
  // The 250 milliseconds are lost in writing, which alone makes the two messages differ.
  EXPECT_NE(*decoded, message);
  EXPECT_EQ(decoded->createdAt, at(1738326896));
}

// --- message model

AIToolCallUpdate update(std::string id, ChatMessage::ToolCall::Status status,
                        std::optional<std::string> query, std::vector<std::string> sources,
                        std::optional<std::string> failure = std::nullopt) {
  // The kind is fixed and the remaining lists stay empty, so the calls below differ only in id,
  // status, query, sources and failure reason.
  return AIToolCallUpdate::make(std::move(id), ChatMessage::ToolCall::Kind::webSearch, status,
                                std::move(query), std::move(failure), {}, std::move(sources), {},
                                {});
}

TEST(ChatMessageJSONTest, DatesAreWrittenInUTCToTheSecond) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // Covers the epoch, a leap day, 999 milliseconds that must not round up into 2027, and a time
  // just before the epoch that must round down into 1969.
  const std::vector<std::pair<platform::WallTime, std::string>> cases = {
      {platform::WallTime(seconds(0)), "1970-01-01T00:00:00Z"},
      {platform::WallTime(seconds(951827696)), "2000-02-29T12:34:56Z"},
      {platform::WallTime(seconds(1798761599) + milliseconds(999)), "2026-12-31T23:59:59Z"},
      {platform::WallTime(milliseconds(-1)), "1969-12-31T23:59:59Z"}};
  for (const auto& [time, text] : cases) {
    EXPECT_EQ(iso8601String(time), text);
    // Expects the floored time, since the fraction isn't written. The length test limits this to
    // texts that parseISO8601 can read.
    if (text.size() == 20) EXPECT_EQ(parseISO8601(text), std::chrono::floor<seconds>(time)) << text;
  }
}

TEST(ChatMessageJSONTest, UUIDsAreReadInTheirUpperCaseForm) {
  // The refused texts each miss one rule: a "g" as the last digit, a two-byte letter that still
  // makes 36 bytes, a digit in the place of the first hyphen, and 35 characters.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"0a1b2c3d-4e5f-6a7b-8c9d-aebfcadbecfd", "0A1B2C3D-4E5F-6A7B-8C9D-AEBFCADBECFD"},
      {"0A1B2C3D-4E5F-6A7B-8C9D-AEBFCADBECFD", "0A1B2C3D-4E5F-6A7B-8C9D-AEBFCADBECFD"},
      {"0a1b2c3d-4e5f-6a7b-8c9d-aebfcadbecfg", std::nullopt},
      {"0a1b2c3d-4e5f-6a7b-8c9d-aebfcadbec\xc3\xa9", std::nullopt},
      {"0a1b2c3d04e5f-6a7b-8c9d-aebfcadbecfd", std::nullopt},
      {"0a1b2c3d-4e5f-6a7b-8c9d-aebfcadbecf", std::nullopt}};
  for (const auto& [text, canonical] : cases) EXPECT_EQ(canonicalUUID(text), canonical) << text;
}

TEST(ChatMessageTest, FinishedToolCallKeepsItsStateAndOnlyGainsSources) {
  using Status = ChatMessage::ToolCall::Status;
  ChatMessage message;
  message.applyToolCallUpdate(update("c", Status::running, "q", {"https://a.example/1"}));
  // An update without a query or sources must not erase the earlier ones; it only adds the failure
  // reason.
  message.applyToolCallUpdate(update("c", Status::running, std::nullopt, {}, "slow"));
  EXPECT_EQ(message.toolCalls[0].query, "q");
  EXPECT_EQ(message.toolCalls[0].failureReason, "slow");
  message.applyToolCallUpdate(update("c", Status::failed, "q", {}, "boom"));
  // Arrives after the call has failed, so its status and query are ignored but its sources still
  // count. The first address differs from the stored one only in the case of the host and a
  // tracking parameter and is taken as the same, so just b.example is added.
  message.applyToolCallUpdate(update("c", Status::completed, "other",
                                     {"https://A.example/1?utm_source=x", "https://b.example"}));
  // A running update that arrives after the end changes nothing, and even its source is left out.
  message.applyToolCallUpdate(update("c", Status::running, "late", {"https://c.example"}));
  ASSERT_EQ(message.toolCalls.size(), 1u);
  const auto& call = message.toolCalls[0];
  EXPECT_EQ(call.status, Status::failed);
  EXPECT_EQ(call.query, "q");
  EXPECT_EQ(call.failureReason, "boom");
  EXPECT_EQ(call.sourceURLs,
            (std::vector<std::string>{"https://a.example/1", "https://b.example"}));
}

TEST(ChatMessageTest, MergedListsAreCutToTheirLimits) {
  std::vector<std::string> many;
  for (int i = 0; i < 60; ++i) many.push_back("https://s.example/" + std::to_string(i));
  // The 60 existing addresses already exceed the limit of 50, so the list ends at number 49 and
  // the new address finds no room.
  auto merged = ChatMessage::mergedSourceURLs(many, {"https://new.example"});
  EXPECT_EQ(merged.size(), 50u);
  EXPECT_EQ(merged.back(), "https://s.example/49");

  std::vector<NoteSource> existing = {noteSource("bad", "https://x")};
  // The existing source stays in spite of its web link, since only incoming ones are filtered. "b"
  // falls out for its link and "c" because it has the same link as "a", which leaves "bad" and
  // "a".
  auto notes = ChatMessage::mergedNoteSources(
      existing,
      {noteSource("a", noteURL(1)), noteSource("b", "https://y"), noteSource("c", noteURL(1))});
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1].id, "a");
}

TEST(ChatMessageTest, ContentPredicates) {
  ChatMessage message{ChatMessage::Role::assistant, " \n "};
  EXPECT_FALSE(message.hasDisplayableContent());
  // A reasoning summary is enough to display the message, but it doesn't count as text, and blank
  // text doesn't either.
  message.reasoningSummary = " x ";
  EXPECT_TRUE(message.hasDisplayableContent());
  EXPECT_FALSE(message.hasTextOrAttachments());
  using Status = ChatMessage::ToolCall::Status;
  message.toolCalls = {
      {"a", {}, Status::running}, {"b", {}, Status::running}, {"c", {}, Status::completed}};
  // Searching from the end passes over the completed "c" and finds "b", not the earlier "a".
  EXPECT_EQ(message.latestRunningToolCall()->id, "b");
  // A second call with the id "a" makes four. Discarding "a" removes both of them, so two remain.
  message.toolCalls.push_back({"a", {}, Status::failed});
  message.discardToolCall("a");
  EXPECT_EQ(message.toolCalls.size(), 2u);
}

// --- web sources

TEST(WebSearchSourceTest, HTTPURLAcceptsOnlyTrimmedWebAddresses) {
  // Surrounding white space is cut off, while the case of scheme and host stays as typed.
  EXPECT_EQ(Source::httpURL("  HTTPS://Example.com/a \n"), "HTTPS://Example.com/a");
  for (std::string_view text : {"", "   ", "example.com", "mailto:a@b.c", "file:///tmp/a",
                                "ftp://host/a", "https://exa mple.com"})
    EXPECT_FALSE(Source::isHTTPURL(text)) << text;
}

TEST(WebSearchSourceTest, LabelsAndTitleQuality) {
  Source source{"", "https://www.example.com/a/b/?q=1"};
  EXPECT_EQ(source.displayHost(), "example.com");
  EXPECT_EQ(source.displayName(), "example.com");
  // The slash just before the query is dropped from the label.
  EXPECT_EQ(source.pathAndQuery(), "/a/b?q=1");
  EXPECT_EQ(Source({"", "https://WWW.example.com"}).displayHost(), "WWW.example.com");
  EXPECT_EQ(Source({"", "not a url"}).displayHost(), "not a url");
  // Nothing but slashes and a blank query counts as no path at all.
  EXPECT_EQ(Source({"", "https://h.example///?   "}).pathAndQuery(), std::nullopt);

  // A higher number means a more useful title: 0 for blank, 1 for the bare host, 2 for a URL, 3
  // for the page's own path and 10 for anything else. "/x" therefore scores 3 only when the
  // address really has that path.
  struct Case {
    std::string title, url;
    int quality;
  };
  for (const auto& c : std::vector<Case>{{"  ", "https://a.example/x", 0},
                                         {"EXAMPLE.com", "https://www.example.com/x", 1},
                                         {"https://a.example/x", "https://a.example/x", 2},
                                         {"http://other", "https://a.example/x", 2},
                                         {"/x", "https://a.example/x", 3},
                                         {"/x", "https://a.example", 10},
                                         {"Real title", "https://a.example/x", 10}}) {
    EXPECT_EQ(Source({c.title, c.url}).titleQuality(), c.quality) << c.title;
  }
}

TEST(WebSearchSourceTest, CleanedDescriptionRemovesTagsAndMetadata) {
  EXPECT_EQ(Source::cleanedDescription("  \n"), std::nullopt);
  EXPECT_EQ(Source::cleanedDescription("[WORDLIM: 40]  Some   words\nhere"), "Some words here");
  EXPECT_EQ(Source::cleanedDescription("Published: 2024-01-01; Crawled: 2024-02-02; Rest"), "Rest");
  EXPECT_EQ(Source::cleanedDescription("A \uE200cite:1\uE201sentence"), "A sentence");
  // The same tag is removed at the start of a text but kept in the middle of a sentence.
  EXPECT_EQ(Source::cleanedDescription("Keep [wordlim: 3] here"), "Keep [wordlim: 3] here");
  std::string longText;
  // After the double spaces are collapsed, 750 letters and 749 single spaces make 1499 characters,
  // still enough to reach the limit of 1000.
  for (int i = 0; i < 750; ++i) longText += "a  ";
  EXPECT_EQ(Source::cleanedDescription(longText)->size(), 1000u);
}

TEST(WebSearchSourceTest, DisplayDescriptionAndMerge) {
  // A description that only repeats the title or the host, whatever its case, isn't shown.
  EXPECT_EQ(Source({"Title", "https://a.example", "title"}).displayDescription(), std::nullopt);
  EXPECT_EQ(Source({"Title", "https://a.example", "A.EXAMPLE"}).displayDescription(), std::nullopt);
  Source search{" ", "https://a.example/p#x", std::nullopt, Source::Kind::search};
  Source fetch{"Real", "https://a.example/p", "  body  ", Source::Kind::fetch};
  // The merged source keeps its own address with the fragment, takes the better title and the
  // trimmed description from the other, and becomes a fetch. The last check shows that fetch wins
  // in either direction.
  Source merged = search.merged(fetch);
  EXPECT_EQ(merged, (Source{"Real", "https://a.example/p#x", "body", Source::Kind::fetch}));
  EXPECT_EQ(fetch.merged(search).kind, Source::Kind::fetch);
}

}  // namespace
}  // namespace ondrel
