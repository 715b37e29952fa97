/*
 * Runs one turn against a Responses-style endpoint, sending requests until the model answers
 * without calling the notes tool. Each pass sends the current body, collects the reply with the
 * continuation at hand, and on tool calls appends the reply's items and the tool outputs to the
 * body's input for the next pass. The body, the retry budget and the tool state live across
 * passes. Only a reply with assistant text finishes the continuation here; failures leave the
 * coroutine as exceptions.
 */
#include "ai/core/NotesToolLoop.h"

#include <set>

#include "ai/core/AITransport.h"
#include "ai/core/ChatCompletionMessage.h"
#include "ai/core/JSONValue.h"
#include "ai/core/NotesQueryTool.h"
#include "ai/core/NotesToolWireFormat.h"
#include "platform/async/Task.h"

namespace ondrel {

namespace {

// Follow-up requests after tool outputs; one more reply asking for the tool ends the turn.
constexpr int kMaximumFollowUps = 3;

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// Every function call of the reply must be a `query_notes` call with its own call id, and the
// reply must have completed: anything else is not a reply the loop can answer.
void validateFunctionCalls(const ResponsesOutputItemCollector::Result& reply) {
  // A repeated call id fails the insert below and rejects the reply, because an output names its
  // call by this id alone.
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

// Returns the live array inside body, so whatever is pushed to it goes out with the next request.
// A missing or non-array input is first replaced by an empty array.
JSONValue::Array& inputArray(JSONValue::Object& body) {
  auto* input = body.find("input");
  if (!input || !input->isArray()) {
    body.set("input", JSONValue::Array{});
    input = body.find("input");
  }
  return *input->asArray();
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
  notesToolRequestBody(body, provider.provider, NotesToolWireFormat::responses, true);

  // One budget for the whole turn, so that follow-ups cannot multiply the retry window.
  auto budget = std::make_shared<AITransportRetryBudget>(
      AITransportRetryBudget{streamRequest.transportRetryPolicy});
  NotesQueryToolState state{std::move(notesQuery)};
  // Read before each request goes out; a reply that calls the tool while this is false is refused
  // before any call runs.
  bool offeredTool = state.toolCallable();
  int followUpCount = 0;

  while (true) {
    if (co_await platform::isCancelled()) throw platform::CancellationError();
    // Each pass starts from the original request and replaces only its body, so moving the copy
    // into the transport leaves the original intact for follow-ups.
    platform::HttpRequest working = request;
    working.body = JSONValue(body).serialized();
    auto response = co_await AITransport::bytesWithRetry(std::move(working), urlSession, budget,
                                                         streamRequest.usesNoTools());
    int status = response.response.statusCode;
    // A status of 0 is not treated as an error here; its body goes on to the collector like that
    // of a 2xx response.
    if (status != 0 && !isSuccess(status)) {
      std::string message =
          co_await ChatCompletionAPIErrorResponse::readMessage(std::move(response.body));
      std::rethrow_exception(provider.failed(status, std::move(message)));
    }

    auto reply = co_await ResponsesOutputItemCollector::collecting(
        std::move(response.body), continuation, provider.provider, false, provider.readReply);
    auto calls = NotesQueryTool::functionCalls(reply.items);
    // Checked before the test for no calls, so that a reply calling some other function is
    // rejected instead of being taken as the final answer.
    validateFunctionCalls(reply);
    // Without calls the turn is over and must have produced text. A provider can supply its own
    // exception for an empty reply; otherwise the general one is thrown.
    if (calls.empty()) {
      if (!reply.hasAssistantText) {
        if (provider.emptyResponse) std::rethrow_exception(provider.emptyResponse);
        throw NotesQueryProviderError(NotesQueryProviderError::Code::invalidResponse);
      }
      continuation.yield(AIStreamEvent::completed());
      continuation.finish();
      co_return;
    }

    auto& input = inputArray(body);
    for (const auto& item : reply.items) {
      JSONValue payload = item.payload;
      // The item goes back without its id, but its call_id stays, since the matching output refers
      // to it.
      if (auto* object = payload.asObject()) object->erase("id");
      input.push_back(std::move(payload));
    }
    // The model called a tool that the request did not offer.
    if (!offeredTool) throw NotesQueryProviderError(NotesQueryProviderError::Code::invalidResponse);

    auto outputs = co_await NotesQueryTool::execute(std::move(calls), continuation, state);
    auto& followUpInput = inputArray(body);
    for (auto& output : outputs) {
      followUpInput.push_back(JSONValue::Object{{"type", "function_call_output"},
                                                {"call_id", std::move(output.callID)},
                                                {"output", std::move(output.output)}});
    }
    // Done after the calls have run, because toolCallable is read again here and decides whether
    // the next request offers the tool.
    notesToolRequestBody(body, provider.provider, NotesToolWireFormat::responses,
                         state.toolCallable());
    // The first pass plus three follow-ups make at most four passes: the count is 3 when the
    // fourth reply arrives, so a tool call in it ends the turn with this error.
    if (followUpCount == kMaximumFollowUps)
      throw NotesQueryProviderError(NotesQueryProviderError::Code::invalidResponse);
    ++followUpCount;
    offeredTool = state.toolCallable();
  }
}

}  // namespace ondrel
