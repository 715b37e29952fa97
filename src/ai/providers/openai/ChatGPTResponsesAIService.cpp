/*
 * Runs one chat turn against the Responses endpoint and passes the reply on as a stream of events.
 * stream() turns away a request without prompt content and otherwise hands runTurn to the shared
 * stream helper, which also gets translateToolError. runTurn obtains the access token before the
 * account id, builds the request body off the main executor and then loops. A pass through the
 * loop is repeated after the first 401, with a refreshed token, or after a round of notes tool
 * calls, with a body extended by their outputs.
 */
#include "ai/providers/openai/ChatGPTResponsesAIService.h"

#include "ai/core/tools/NotesQueryTool.h"
#include "ai/core/tools/NotesQueryToolOffer.h"
#include "ai/core/transport/AITransport.h"
#include "ai/core/transport/APIProviderRequests.h"
#include "ai/core/wire/ResponsesOutputItemCollector.h"
#include "ai/core/wire/ResponsesProviderStream.h"
#include "ai/core/wire/SSEParser.h"
#include "notes/NotesQueryService.h"
#include "platform/Files.h"
#include "platform/Logger.h"

namespace ondrel {

namespace {
std::vector<AIProviderResponseItem> toolOutputItems(
    const std::vector<NotesQueryToolOutput>& outputs) {
  std::vector<AIProviderResponseItem> items;
  for (const auto& output : outputs) {
    // The call_id is what links an output to the call it answers, so it is copied over unchanged.
    items.push_back({AIProvider::codex, JSONValue::Object{{"type", "function_call_output"},
                                                          {"call_id", output.callID},
                                                          {"output", output.output}}});
  }
  return items;
}

// A `query_notes` call without a call id is this provider's failed response.
std::exception_ptr translateToolError(std::exception_ptr error) {
  try {
    // An exception_ptr can be inspected only by rethrowing it. Errors other than
    // NotesQueryToolError are returned as the same pointer, with their type intact.
    std::rethrow_exception(error);
  } catch (const NotesQueryToolError& toolError) {
    return std::make_exception_ptr(
        ChatGPTResponsesAIServiceError::responseFailed(toolError.what()));
  } catch (...) {
    return error;
  }
}
}  // namespace

ChatGPTResponsesAIService::ChatGPTResponsesAIService(
    std::shared_ptr<ChatGPTAccessTokenProviding> oauth,
    std::shared_ptr<platform::HttpClient> urlSession, FilePath imageRoot, std::string baseURL,
    std::shared_ptr<NotesQueryService> notesQuery)
    : oauth_(std::move(oauth)),
      urlSession_(std::move(urlSession)),
      imageRoot_(std::move(imageRoot)),
      baseURL_(std::move(baseURL)),
      notesQuery_(std::move(notesQuery)) {}

AIEventStream ChatGPTResponsesAIService::stream(AIStreamRequest request) {
  // The error arrives through the stream instead of being thrown here, so callers handle it where
  // they handle failures of a running turn.
  if (!request.input.hasPromptContent()) {
    auto [stream, continuation] = platform::makeThrowingStream<AIStreamEvent>();
    continuation.finish(ChatGPTResponsesAIServiceError::emptyPrompt());
    // A structured binding is not moved implicitly on return, so the move has to be written out.
    return std::move(stream);
  }
  // The captured pointer keeps the service alive while the stream runs, even if the caller drops
  // its own. The service must therefore be owned by a shared_ptr.
  auto self = shared_from_this();
  return makeResponsesProviderStream(
      [self, request = std::move(request)](AIEventContinuation continuation) {
        return runTurn(self, request, std::move(continuation));
      },
      translateToolError);
}

// Called anew for each pass of the loop, because the token, the account id and the body can all
// have changed since the last one.
platform::HttpRequest ChatGPTResponsesAIService::makeURLRequest(const std::string& token,
                                                                const std::string& accountID,
                                                                const std::string& body) const {
  platform::HttpRequest request{.url = baseURL_ + std::string(kResponsesPath), .method = "POST"};
  request.headers.set("Authorization", "Bearer " + token);
  request.headers.set("chatgpt-account-id", accountID);
  request.headers.set("OpenAI-Beta", "responses=experimental");
  request.headers.set("originator", "ondrel");
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Accept", "text/event-stream");
  request.body = body;
  request.idleTimeoutSeconds = 60;
  return request;
}

// The parameters are taken by value so that the coroutine owns them across its suspensions.
platform::Task<void> ChatGPTResponsesAIService::runTurn(
    std::shared_ptr<ChatGPTResponsesAIService> self, AIStreamRequest request,
    AIEventContinuation continuation) {
  std::string token = co_await self->oauth_->validAccessToken();
  auto oauth = self->oauth_;
  // Read after the token, because obtaining the token can refresh the credential and a refresh can
  // change the account.
  auto accountID = co_await platform::onBackground([oauth] { return oauth->storedAccountID(); });
  if (!accountID) throw ChatGPTResponsesAIServiceError::missingAccountID();

  bool offersNotesTool =
      offersNotesQueryTool(request, {.hasNotesQuery = self->notesQuery_ != nullptr});
  FilePath root = self->imageRoot_;
  // Attachments are read, encoded and re-encoded here: never on the main executor.
  auto body = co_await platform::onBackground([root, request, offersNotesTool] {
    return makeResponsesRequestBody(
        request,
        [root](const ChatMessage::ImageAttachment& image) -> std::optional<FilePath> {
          return platform::Files::pathInside(root, image.relativePath);
        },
        [root](const ChatMessage::Attachment& attachment) -> std::optional<FilePath> {
          return platform::Files::pathInside(root, attachment.relativePath);
        },
        true, offersNotesTool,
        [](const FilePath& path, Budget& budget) { return attachmentContentPart(path, budget); },
        offersNotesTool ? std::optional(ChatGPTResponsesTool::notesQuery()) : std::nullopt);
  });
  // Created once, outside the loop, so the repeat after a 401 and all tool rounds draw on the same
  // retry allowance.
  auto budget = std::make_shared<AITransportRetryBudget>(
      AITransportRetryBudget{request.transportRetryPolicy});
  NotesQueryToolState toolState{self->notesQuery_};
  // Covers the whole turn, not one round: after one refresh, a later 401 is reported as a failure,
  // so a token that keeps being rejected cannot loop forever.
  bool refreshedAfter401 = false;
  while (true) {
    std::string encoded = body.encoded();
    auto response =
        co_await AITransport::bytesWithRetry(self->makeURLRequest(token, *accountID, encoded),
                                             self->urlSession_, budget, request.usesNoTools());
    int status = response.response.statusCode;
    // A status of 0 does not count as an error here; its body is read as an event stream like that
    // of a success.
    if (status != 0 && !isSuccessStatus(status)) {
      if (status == 401 && !refreshedAfter401) {
        {
          auto dropped = std::move(response.body);
        }  // ends the rejected transfer
        // Passing the rejected token lets the provider see whether it has already been replaced,
        // in which case the stored one is returned without another refresh.
        token = co_await self->oauth_->refreshedAccessToken(token);
        accountID = co_await platform::onBackground([oauth] { return oauth->storedAccountID(); });
        if (!accountID) throw ChatGPTResponsesAIServiceError::missingAccountID();
        refreshedAfter401 = true;
        continue;
      }
      std::string message = co_await errorMessageFromBytes(std::move(response.body));
      throw ChatGPTResponsesAIServiceError::failed(status, std::move(message));
    }
    // Without the tool there can be no follow-up round, so this one response is the whole turn.
    if (!offersNotesTool) {
      co_await consumeResponsesEventStream(std::move(response.body), continuation, std::nullopt);
      co_return;
    }
    // The collector records the events while they are being streamed to the caller, because the
    // reply's items are needed again for the follow-up request.
    auto reply = co_await ResponsesOutputItemCollector::collecting(
        std::move(response.body), continuation, AIProvider::codex, false,
        [](platform::AsyncThrowingStream<std::string> bytes, AIEventContinuation inner,
           AIProvider provider, std::shared_ptr<ResponsesOutputItemCollector> collector) {
          return consumeResponsesEventStream(
              std::move(bytes), std::move(inner), provider,
              [collector](const SSEEvent& event) { collector->record(event); });
        });
    auto calls = NotesQueryTool::functionCalls(reply.items);
    // Completion is announced only once a reply asks for no tool, so a turn with several rounds
    // yields it here a single time.
    if (calls.empty()) {
      continuation.yield(AIStreamEvent::completed());
      continuation.finish();
      co_return;
    }
    auto outputs = co_await NotesQueryTool::execute(std::move(calls), continuation, toolState);
    // The new body builds on the previous one, so each round still carries the calls and outputs
    // of the rounds before it. toolState spans the rounds and decides whether the tool may be
    // called again.
    body = notesToolFollowUpBody(body, reply.items, toolOutputItems(outputs),
                                 toolState.toolCallable());
    // A tool round can outlast the token: every follow-up asks for a valid one again.
    token = co_await self->oauth_->validAccessToken();
  }
}

}  // namespace ondrel
