#include "ai/core/tools/NotesToolLoop.h"

#include <set>

#include "ai/core/tools/NotesQueryTool.h"
#include "ai/core/tools/internal/NotesToolWireFormat.h"
#include "ai/core/transport/AITransport.h"
#include "ai/core/transport/APIProviderRequests.h"
#include "ai/core/wire/AnthropicMessagesPass.h"
#include "ai/core/wire/ChatCompletionMessage.h"
#include "ai/core/wire/JSONValue.h"
#include "ai/core/wire/internal/ChatCompletionToolPass.h"
#include "platform/async/Task.h"
#include "web/WebURLKey.h"

namespace ondrel {

namespace {

// Follow-up requests after tool outputs; one more reply asking for the tool ends the turn.
constexpr int kMaximumFollowUps = 3;

// Every function call of the reply must be a `query_notes` call with its own call id, and the
// reply must have completed: anything else is not a reply the loop can answer.
void validateFunctionCalls(const ResponsesOutputItemCollector::Result& reply) {
  std::set<std::string> callIDs;
  for (const auto& item : reply.items) {
    const auto* object = item.payload.asObject();
    if (!object) continue;
    const auto* type = object->find("type");
    if (!type || !type->isString() || *type->asString() != "function_call") continue;
    const auto* name = object->find("name");
    const auto* callID = object->find("call_id");
    if (!name || !name->isString() || *name->asString() != "query_notes" || !callID ||
        !callID->isString() || !callIDs.insert(*callID->asString()).second || !reply.completed)
      throw NotesQueryProviderError(NotesQueryProviderError::Code::invalidResponse);
  }
}

// The conversation of the body ("input" or "messages"); a missing or malformed one counts as empty.
JSONValue::Array& conversationArray(JSONValue::Object& body, std::string_view key) {
  auto* conversation = body.find(key);
  if (!conversation || !conversation->isArray()) {
    body.set(std::string(key), JSONValue::Array{});
    conversation = body.find(key);
  }
  return *conversation->asArray();
}

// A reply is read on the background pool: a pass works on its own bytes and state, and its
// events reach the turn's consumer through the stream, so the main thread, where the turn runs,
// gets each event and not the SSE and JSON parse of every chunk. (The task is started here, so
// the hop comes first: awaited at once, it would run where its caller does.)
template <typename Pass, typename Read>
platform::Task<Pass> readOnBackground(Read read) {
  co_await platform::resumeOn(platform::Runtime::background());
  co_return co_await read();
}

}  // namespace

platform::Task<void> streamWithNotesTool(platform::HttpRequest request,
                                         AIStreamRequest streamRequest,
                                         NotesToolLoopProvider provider,
                                         std::shared_ptr<const NotesQueryService> notesQuery,
                                         std::shared_ptr<platform::HttpClient> urlSession,
                                         AIEventContinuation continuation) {
  auto parsed = request.body.empty() ? std::nullopt : parseJSONObject(request.body);
  if (!parsed) throw NotesToolRequestBodyError();
  JSONValue::Object body = std::move(*parsed);
  const NotesToolWireFormat format = provider.wireFormat;
  notesToolRequestBody(body, provider.provider, format, true);

  // One budget for the whole turn, so that follow-ups cannot multiply the retry window.
  auto budget = std::make_shared<AITransportRetryBudget>(
      AITransportRetryBudget{streamRequest.transportRetryPolicy});
  NotesQueryToolState state{std::move(notesQuery)};
  bool offeredTool = state.toolCallable();
  int followUpCount = 0;
  bool retriedWithoutStreaming = false;
  platform::HttpRequest working = request;
  std::set<std::string> nativeFetchKeys;
  for (const auto& url : streamRequest.nativeWebFetchURLs)
    nativeFetchKeys.insert(normalizedWebURLKey(url));

  while (true) {
    if (co_await platform::isCancelled()) throw platform::CancellationError();
    platform::HttpRequest sent = working;
    sent.body = JSONValue(body).serialized();
    auto response = co_await AITransport::bytesWithRetry(std::move(sent), urlSession, budget,
                                                         streamRequest.usesNoTools());
    int status = response.response.statusCode;
    if (status != 0 && !isSuccessStatus(status)) {
      std::string message =
          co_await ChatCompletionAPIErrorResponse::readMessage(std::move(response.body));
      std::rethrow_exception(provider.failed(status, std::move(message)));
    }
    const auto mime = response.response.mimeType();
    const bool isJSONBody = status != 0 && mime && mime->find("json") != std::string::npos;

    std::vector<NotesQueryFunctionCall> calls;
    bool emptyReply = false;
    if (format == NotesToolWireFormat::responses) {
      auto reply = co_await ResponsesOutputItemCollector::collecting(
          std::move(response.body), continuation, provider.provider, false, provider.readReply);
      calls = NotesQueryTool::functionCalls(reply.items);
      validateFunctionCalls(reply);
      if (calls.empty()) {
        if (!reply.hasAssistantText) {
          if (provider.emptyResponse) std::rethrow_exception(provider.emptyResponse);
          throw NotesQueryProviderError(NotesQueryProviderError::Code::invalidResponse);
        }
        break;
      }
      auto& input = conversationArray(body, "input");
      for (const auto& item : reply.items) {
        JSONValue payload = item.payload;
        if (auto* object = payload.asObject()) object->erase("id");
        input.push_back(std::move(payload));
      }
    } else if (format == NotesToolWireFormat::chatCompletions) {
      auto pass = co_await readOnBackground<ChatCompletionToolPass>(
          [bytes = std::move(response.body), isJSONBody, continuation,
           search = streamRequest.webSearchMode, fetch = streamRequest.webFetchMode,
           fetched = nativeFetchKeys]() mutable {
            return ChatCompletionToolPass::read(std::move(bytes), isJSONBody, continuation, search,
                                                fetch, std::move(fetched));
          });
      calls = pass.requestedToolCalls(provider.provider);
      if (calls.empty()) {
        emptyReply = pass.content.empty();
        if (!emptyReply) break;
      } else {
        conversationArray(body, "messages").push_back(pass.assistantMessage());
      }
    } else {
      auto pass = co_await readOnBackground<AnthropicMessagesPass>(
          [bytes = std::move(response.body), isJSONBody, continuation]() mutable {
            return AnthropicMessagesPass::read(std::move(bytes), isJSONBody, continuation);
          });
      calls = pass.requestedToolUses(provider.provider);
      if (calls.empty()) {
        emptyReply = !pass.hasText;
        if (!emptyReply) break;
      } else {
        conversationArray(body, "messages").push_back(pass.assistantContentBlocks());
      }
    }

    if (emptyReply) {
      // Some servers stream nothing for a request they answer in one piece.
      if (!provider.retriesWithoutStreaming || retriedWithoutStreaming) {
        if (provider.emptyResponse) std::rethrow_exception(provider.emptyResponse);
        throw NotesQueryProviderError(NotesQueryProviderError::Code::invalidResponse);
      }
      body.set("stream", false);
      working.headers.remove("Accept");
      retriedWithoutStreaming = true;
      continue;
    }

    // The model called a tool that the request did not offer.
    if (!offeredTool) throw NotesQueryProviderError(NotesQueryProviderError::Code::invalidResponse);

    auto outputs = co_await NotesQueryTool::execute(std::move(calls), continuation, state);
    if (format == NotesToolWireFormat::responses) {
      auto& input = conversationArray(body, "input");
      for (auto& output : outputs) {
        input.push_back(JSONValue::Object{{"type", "function_call_output"},
                                          {"call_id", std::move(output.callID)},
                                          {"output", std::move(output.output)}});
      }
    } else if (format == NotesToolWireFormat::chatCompletions) {
      auto& messages = conversationArray(body, "messages");
      for (auto& output : outputs) {
        messages.push_back(JSONValue::Object{{"role", "tool"},
                                             {"tool_call_id", std::move(output.callID)},
                                             {"content", std::move(output.output)}});
      }
    } else {
      JSONValue::Array results;
      for (auto& output : outputs) {
        results.push_back(JSONValue::Object{{"type", "tool_result"},
                                            {"tool_use_id", std::move(output.callID)},
                                            {"content", std::move(output.output)}});
      }
      conversationArray(body, "messages")
          .push_back(JSONValue::Object{{"role", "user"}, {"content", std::move(results)}});
    }
    notesToolRequestBody(body, provider.provider, format, state.toolCallable());
    if (followUpCount == kMaximumFollowUps)
      throw NotesQueryProviderError(NotesQueryProviderError::Code::invalidResponse);
    ++followUpCount;
    offeredTool = state.toolCallable();
  }
  continuation.yield(AIStreamEvent::completed());
  continuation.finish();
}

}  // namespace ondrel
