#pragma once
// One chat turn of an HTTP chat API with the `query_notes` tool, in the Responses, chat-completions
// or Anthropic Messages wire form: offers the tool, streams each reply to the caller, runs the
// reply's calls and sends their outputs back until the model answers without calling the tool.
//
// The Responses reply reader lives with the providers and is injected, so this library stays
// below them; the other two forms are read by the passes of this library. On success the loop
// yields `completed` and finishes `continuation`; on failure it throws and leaves the continuation
// to its caller.
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "ai/core/AIStreamProvider.h"
#include "ai/core/AIStreamRequest.h"
#include "ai/core/models/AIProvider.h"
#include "ai/core/tools/internal/NotesToolWireFormat.h"
#include "ai/core/wire/ResponsesOutputItemCollector.h"
#include "platform/HttpClient.h"

namespace ondrel {

class NotesQueryService;

// The first request of a turn has no body, or its body is not a JSON object.
class NotesToolRequestBodyError : public std::exception {
 public:
  const char* what() const noexcept override { return "The AI request body is not a JSON object."; }
};

struct NotesToolLoopProvider {
  AIProvider provider = AIProvider::openAIAPI;
  NotesToolWireFormat wireFormat = NotesToolWireFormat::responses;
  // The Responses reader; unused by the other forms.
  ResponsesOutputItemCollector::EventConsumer readReply;
  // The provider's error for a reply status outside 200–299, with the reply's error text.
  std::function<std::exception_ptr(int status, std::string message)> failed;
  // Thrown when the model ends the turn without an answer.
  std::exception_ptr emptyResponse;
  // Chat completions and Anthropic: a reply with neither text nor tool calls is sent once more
  // without streaming (and the rest of the turn stays non-streamed) before `emptyResponse`.
  bool retriesWithoutStreaming = false;
};

// `request`: the provider's first request with its JSON object body; it is not modified.
platform::Task<void> streamWithNotesTool(platform::HttpRequest request,
                                         AIStreamRequest streamRequest,
                                         NotesToolLoopProvider provider,
                                         std::shared_ptr<const NotesQueryService> notesQuery,
                                         std::shared_ptr<platform::HttpClient> urlSession,
                                         AIEventContinuation continuation);

}  // namespace ondrel
