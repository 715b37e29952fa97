// The reader of one streamed Responses reply. Streamed deltas win over complete texts; a
// malformed event is skipped, never an error.
#include <algorithm>

#include "ai/core/AIReportedUsage.h"
#include "ai/core/tools/AIToolCallUpdate.h"
#include "ai/core/wire/SSEParser.h"
#include "ai/providers/openai/ChatGPTResponsesAIService.h"
#include "platform/TextTrimming.h"
#include "platform/Unicode.h"

namespace ondrel {

namespace {

using Service = ChatGPTResponsesAIService;
using Status = ChatMessage::ToolCall::Status;
using Source = ChatMessage::WebSearchSource;

struct ReaderState {
  // Set once answer text has been yielded, as a delta or a whole message. From then on complete
  // texts are no longer yielded, which would repeat the answer.
  bool didEmitText = false;
  // Broader than didEmitText: emitGeneratedImages receives it too, so that a reply can count as
  // non-empty without any text. It decides whether the end of the stream raises emptyResponse.
  bool didEmitOutput = false;
  // Text from "done" events, held back while no delta has arrived and yielded as one message at
  // the end.
  std::optional<std::string> accumulatedText;
  // Shared by all emitGeneratedImages calls of one stream, so that an image in a done item and
  // again in the completed output is yielded once.
  std::set<std::string> emittedImageKeys;
  // The reasoning summary's finished parts in arrival order, keyed by item and part index: the
  // end of one part is shown with the parts before it, never instead of them.
  std::vector<std::pair<std::string, std::string>> summaryParts;
};

// Builds "rs_1/0" for item "rs_1" and index 0. A missing id or index leaves its side of the slash
// empty, and data that does not parse gives an empty key.
std::string summaryPartKey(std::string_view data) {
  auto value = parseJSON(data);
  if (!value) return {};
  std::string key;
  if (const auto* item = value->member("item_id"); item && item->isString())
    key = *item->asString();
  key += '/';
  if (const auto* index = value->member("summary_index")) key += index->serialized();
  return key;
}

std::string joinedSummary(const ReaderState& state) {
  std::string text;
  for (const auto& [key, part] : state.summaryParts) text += part;
  return text;
}

// A blank query becomes nullopt. Longer ones are cut to 500 graphemes at a grapheme boundary, so
// no character is split. With the boundaries counted at both ends, 500 graphemes make 501 entries
// and stay whole, while 501 make 502 and are cut where the last one starts.
std::optional<std::string> preparedQuery(const std::optional<std::string>& query) {
  if (!query) return std::nullopt;
  std::string text = platform::trimmed(*query);
  if (text.empty()) return std::nullopt;
  auto boundaries = unicode::graphemeBoundaries(text);
  if (boundaries.size() > 501) text.resize(boundaries[500]);
  return text;
}

void yieldToolCall(const AIEventContinuation& continuation, std::string id, Status status,
                   const std::optional<std::string>& query, std::vector<std::string> sourceURLs) {
  continuation.yield({AIStreamEvent::ToolCallUpdated{AIToolCallUpdate::make(
      std::move(id), ChatMessage::ToolCall::Kind::webSearch, status, preparedQuery(query),
      std::nullopt, {}, std::move(sourceURLs), {}, {})}});
}

// Takes the first list by value, so the caller's list stays intact; emitWebSearchActivity still
// needs actionSources afterwards for its fallback.
std::vector<Source> concatenated(std::vector<Source> a, const std::vector<Source>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Yields one tool call update per search call found, then at most one event with the sources. A
// null defaultStatus means that calls without a recognised status are left out.
void emitWebSearchActivity(std::string_view data, std::optional<Status> defaultStatus,
                           bool allowsFallback, std::optional<AIProvider> provider,
                           const AIEventContinuation& continuation) {
  auto value = parseJSON(data);
  if (!value) return;
  auto actionSources = Service::mergedWebSources(Service::webSearchActionSources(*value));
  auto citationSources = Service::mergedWebSources(Service::urlCitationSources(*value));
  auto resultSources = Service::mergedWebSources(Service::webSearchResultSources(*value));
  // Which list counts as the reported sources depends on the provider: citations alone, the
  // action's sources with citations, or, also when no provider is given, the results with
  // citations.
  std::vector<Source> reported;
  if (provider == AIProvider::xaiAccount) {
    reported = citationSources;
  } else if (provider == AIProvider::deepseek) {
    reported = Service::mergedWebSources(concatenated(actionSources, citationSources));
  } else {
    reported = Service::mergedWebSources(concatenated(resultSources, citationSources));
  }
  auto snapshots = Service::webSearchCallSnapshots(*value, defaultStatus);
  for (auto& snapshot : snapshots)
    yieldToolCall(continuation, snapshot.id, snapshot.status, snapshot.query, snapshot.sourceURLs);
  // For a completion event that names the call only by id and carries no call object. Without this
  // the tool call would not be marked completed by that event.
  if (snapshots.empty() && allowsFallback && defaultStatus) {
    if (auto id = Service::webSearchItemID(*value)) {
      std::vector<std::string> urls;
      for (const auto& source : actionSources) urls.push_back(source.url);
      yieldToolCall(continuation, *id, *defaultStatus, Service::webSearchQuery(*value),
                    std::move(urls));
    }
  }
  if (!reported.empty()) continuation.yield({AIStreamEvent::WebSourcesDiscovered{reported}});
}

// Yields what the closing event still adds, but leaves ending the stream to the caller, which
// either completes it or throws.
void finishAnswer(std::string_view data, ReaderState& state,
                  const AIEventContinuation& continuation, std::optional<Status> defaultStatus,
                  std::optional<AIProvider> provider, bool captureItems) {
  if (auto usage = AIReportedUsage::fromResponsesEvent(data))
    continuation.yield(AIStreamEvent::usageReported(*usage));
  emitWebSearchActivity(data, defaultStatus, false, provider, continuation);
  if (captureItems) Service::captureResponseOutputItems(data, provider, continuation);
  Service::emitGeneratedImages(data, continuation, state.didEmitOutput, state.emittedImageKeys);
  if (auto summary = Service::reasoningSummaryText(data))
    continuation.yield(AIStreamEvent::reasoningSummary(*summary));
  // After deltas nothing is added. Otherwise text gathered from "done" events wins over the text
  // in this event: "Full" gathered earlier is yielded even if the response says "Other".
  if (!state.didEmitText) {
    auto text = state.accumulatedText ? state.accumulatedText : Service::completedOutputText(data);
    if (text && !text->empty()) {
      continuation.yield(AIStreamEvent::assistantMessage(*text));
      state.didEmitText = state.didEmitOutput = true;
    }
  }
}

// True when the reply is finished.
bool handleResponsesEvent(const SSEEvent& event, const AIEventContinuation& continuation,
                          ReaderState& state, std::optional<AIProvider> provider) {
  const std::string& data = event.data;
  // Checked before any parsing, because this marker is not JSON and carries no event type.
  if (data == "[DONE]") {
    // The end-of-stream rule: text gathered from "done" events still reaches the caller, and a
    // reply without output is not a success.
    if (!state.didEmitText && state.accumulatedText && !state.accumulatedText->empty()) {
      continuation.yield(AIStreamEvent::assistantMessage(*state.accumulatedText));
    } else if (!state.didEmitOutput) {
      throw ChatGPTResponsesAIServiceError::emptyResponse();
    }
    continuation.yield(AIStreamEvent::completed());
    continuation.finish();
    return true;
  }
  // The type inside the payload takes precedence; the SSE event name is used only when the payload
  // has none. An event with neither is ignored.
  auto type = Service::eventType(data);
  if (!type) type = event.event;
  if (!type) return false;

  if (*type == "response.web_search_call.in_progress" ||
      *type == "response.web_search_call.searching") {
    auto value = parseJSON(data);
    if (!value) return false;
    if (auto id = Service::webSearchItemID(*value))
      yieldToolCall(continuation, *id, Status::running, Service::webSearchQuery(*value), {});
  } else if (*type == "response.web_search_call.completed") {
    emitWebSearchActivity(data, Status::completed, true, provider, continuation);
  } else if (*type == "response.reasoning_text.delta" ||
             *type == "response.reasoning_summary_text.delta") {
    auto delta = Service::stringField("delta", data);
    if (delta && !delta->empty()) continuation.yield(AIStreamEvent::reasoningSummaryDelta(*delta));
  } else if (*type == "response.reasoning_summary_text.done" ||
             *type == "response.reasoning_summary_part.done") {
    if (auto text = Service::reasoningSummaryText(data)) {
      const std::string key = summaryPartKey(data);
      auto known =
          std::ranges::find(state.summaryParts, key, &std::pair<std::string, std::string>::first);
      if (known != state.summaryParts.end()) {
        // The text event and the part event of one part share a key, so the second replaces the
        // first. Appending both would show the part twice.
        known->second = std::move(*text);
      } else {
        state.summaryParts.emplace_back(key, std::move(*text));
      }
      continuation.yield(AIStreamEvent::reasoningSummary(joinedSummary(state)));
    }
  } else if (*type == "response.output_text.delta" || *type == "response.refusal.delta") {
    auto delta = Service::stringField("delta", data);
    // An empty delta must not set the flags, or the text of a later "done" event would be dropped
    // and the reply would seem to have output.
    if (delta && !delta->empty()) {
      state.didEmitText = state.didEmitOutput = true;
      continuation.yield(AIStreamEvent::assistantMessageDelta(*delta));
    }
  } else if (*type == "response.output_text.done" || *type == "response.refusal.done" ||
             *type == "response.content_part.done" || *type == "response.output_item.done") {
    emitWebSearchActivity(data, Status::completed, false, provider, continuation);
    Service::emitGeneratedImages(data, continuation, state.didEmitOutput, state.emittedImageKeys);
    // Several "done" events can repeat the same text, at text, part and item level.
    // mergeCompletedText takes care of the overlap, and after a delta there is no need to gather
    // at all.
    if (!state.didEmitText) {
      if (auto text = Service::doneEventText(data))
        Service::mergeCompletedText(*text, state.accumulatedText);
    }
  } else if (*type == "response.image_generation_call.completed") {
    Service::emitGeneratedImages(data, continuation, state.didEmitOutput, state.emittedImageKeys);
  } else if (*type == "response.completed" || *type == "response.done") {
    finishAnswer(data, state, continuation, Status::completed, provider, true);
    continuation.yield(AIStreamEvent::completed());
    continuation.finish();
    return true;
  } else if (*type == "response.incomplete") {
    // What did arrive is yielded before the error is thrown. The null status keeps unfinished
    // searches from being reported as completed, and output items are not captured.
    finishAnswer(data, state, continuation, std::nullopt, provider, false);
    throw ChatGPTResponsesAIServiceError::responseFailed(Service::incompleteMessage(data));
  } else if (*type == "response.failed" || *type == "error") {
    throw ChatGPTResponsesAIServiceError::responseFailed(Service::errorMessage(data));
  }
  return false;
}

}  // namespace

// Reads until a closing event or the end of the bytes. On success the continuation is finished
// here; when an error is thrown it is not, so the caller has to finish it.
platform::Task<void> Service::consumeResponsesEventStream(
    platform::AsyncThrowingStream<std::string> bytes, AIEventContinuation continuation,
    std::optional<AIProvider> provider, EventRecorder collector) {
  ReaderState state;
  auto events = SSEParser::events(std::move(bytes));
  while (true) {
    auto event = co_await events.next();
    if (!event) break;
    // Runs before the event is handled, so the recorder also sees the event that ends the stream
    // or makes it fail.
    if (collector) collector(*event);
    // True means that completion was already yielded and the continuation finished; going on to
    // the code below would end it a second time.
    if (handleResponsesEvent(*event, continuation, state, provider)) co_return;
  }
  // The bytes ended without a closing event. The same rule applies as at "[DONE]": gathered text
  // is delivered, and a reply without output raises an error.
  if (!state.didEmitText && state.accumulatedText && !state.accumulatedText->empty()) {
    continuation.yield(AIStreamEvent::assistantMessage(*state.accumulatedText));
  } else if (!state.didEmitOutput) {
    throw ChatGPTResponsesAIServiceError::emptyResponse();
  }
  continuation.yield(AIStreamEvent::completed());
  continuation.finish();
}

}  // namespace ondrel
