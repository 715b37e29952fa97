/*
 * Turns one chat request into a loop of streamed Responses requests. `stream` rejects an empty
 * prompt and leaves the rest to `runTurn`, which gets a token, uploads attachments, builds the
 * body in the background and sends requests until an answer needs no follow-up. The first body
 * comes from the shared ChatGPT builder and is adapted here; a follow-up body extends the previous
 * one with the model's output items and the tool outputs. Token, body, collected items and flags
 * are locals of `runTurn`, so turns have only the service's constant members in common.
 */
#include "ai/providers/xai/XAIResponsesAIService.h"

#include <algorithm>
#include <set>

#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/ModelReasoningOptions.h"
#include "ai/core/models/OutputTokenLimit.h"
#include "ai/core/models/ReasoningEffort.h"
#include "ai/core/tools/NotesQueryTool.h"
#include "ai/core/tools/NotesQueryToolOffer.h"
#include "ai/core/transport/AITransport.h"
#include "ai/core/transport/APIProviderRequests.h"
#include "ai/core/wire/ResponsesOutputItemCollector.h"
#include "ai/core/wire/ResponsesProviderStream.h"
#include "ai/core/wire/SSEParser.h"
#include "notes/NotesQueryService.h"
#include "platform/Files.h"
#include "platform/Localization.h"
#include "platform/Logger.h"
#include "platform/TextTrimming.h"

#ifndef ONDREL_XAI_API_BASE_URL
#define ONDREL_XAI_API_BASE_URL ""
#endif

namespace ondrel {

using Code = XAIResponsesAIServiceError::Code;

namespace {

const platform::Logger kXAIResponsesAIServiceLog("XAIResponses");

bool isHTTPBaseURL(std::string_view url) {
  return (url.starts_with("https://") || url.starts_with("http://")) &&
         url.find_first_of(" \t\r\n") == std::string_view::npos && url.find("://") + 3 < url.size();
}

bool isNamed(const ChatGPTResponsesTool& tool, std::string_view name) { return tool.name == name; }

// Absent tools match no name, so a function call that arrives after the tools were withdrawn
// counts as not offered.
bool hasTool(const std::optional<std::vector<ChatGPTResponsesTool>>& tools, std::string_view name) {
  return tools &&
         std::ranges::any_of(*tools, [&](const auto& tool) { return isNamed(tool, name); });
}

// Error mapping that `stream` gives to the provider stream, so that failures of the shared ChatGPT
// code reach the caller as this provider's error type.
std::exception_ptr translate(std::exception_ptr error) {
  return providerResponsesFailure<XAIResponsesAIServiceError>(
      error, &XAIResponsesAIServiceError::translated);
}

// The names of the function calls among a response's output items.
std::vector<std::string> functionCallNames(const std::vector<AIProviderResponseItem>& items) {
  std::vector<std::string> names;
  for (const auto& item : items) {
    const JSONValue* type = item.payload["type"];
    if (!type || !type->asString() || *type->asString() != "function_call") continue;
    const JSONValue* name = item.payload["name"];
    // A call without a string name is kept as an empty string instead of being skipped, so it
    // still reaches the check against the offered tools in `runTurn`.
    names.push_back(name && name->asString() ? *name->asString() : std::string());
  }
  return names;
}

// A search item with another status does not count: `runTurn` starts the continuation with the
// function tools only after a search that really finished.
bool hasCompletedWebSearch(const std::vector<AIProviderResponseItem>& items) {
  return std::ranges::any_of(items, [](const AIProviderResponseItem& item) {
    const JSONValue* type = item.payload["type"];
    const JSONValue* status = item.payload["status"];
    return type && type->asString() && *type->asString() == "web_search_call" && status &&
           status->asString() && *status->asString() == "completed";
  });
}

}  // namespace

std::string XAIResponsesErrorCases::describe(Code code, int status, const std::string& payload) {
  // There is no default label, so a compiler can warn when a new code has no text; the empty
  // string at the end covers values outside the enumeration. `status` is used by `failed` alone.
  switch (code) {
    case Code::attachmentTooLarge:
      return platform::localizedFormat(
          "\"%@\" is too large to send. Remove it or choose a smaller file.", {payload});
    case Code::failed:
      return platform::localizedFormat("xAI returned status %lld: %@",
                                       {std::to_string(status), payload});
    case Code::responseFailed:
      return platform::localizedFormat("xAI response failed: %@", {payload});
    case Code::emptyPrompt:
      return platform::localized("Ask a question first.");
    case Code::missingCredentials:
      return platform::localized("Sign in with xAI in Settings first.");
    case Code::invalidModel:
      return platform::localized("xAI model is invalid.");
    case Code::invalidURL:
      return platform::localized("xAI API URL is invalid.");
    case Code::emptyResponse:
      return platform::localized("xAI finished without returning an answer.");
    case Code::invalidResponse:
      return platform::localizedFormat("xAI returned an invalid response: %@", {payload});
  }
  return {};
}

XAIResponsesAIServiceError XAIResponsesAIServiceError::translated(
    const ChatGPTResponsesAIServiceError& error) {
  return sameNamedProviderError<XAIResponsesAIServiceError>(error, Code::missingCredentials);
}

// --- the body ---------------------------------------------------------------------------------

JSONValue XAIResponsesRequestBody::toJSON() const {
  JSONValue::Object object{{"model", model}, {"store", store}, {"stream", stream}};
  if (maxOutputTokens) object.set("max_output_tokens", *maxOutputTokens);
  object.set("instructions", instructions);
  object.set("input", ondrel::toJSON(input));
  object.set("include", ondrel::toJSON(include));
  if (tools && !tools->empty()) {
    object.set("tools", ondrel::toJSON(*tools));
    if (toolChoice) object.set("tool_choice", *toolChoice);
    if (parallelToolCalls) object.set("parallel_tool_calls", *parallelToolCalls);
  }
  if (reasoning) object.set("reasoning", reasoning->toJSON());
  if (promptCacheKey && !promptCacheKey->empty()) object.set("prompt_cache_key", *promptCacheKey);
  return JSONValue(std::move(object));
}

const ChatGPTResponsesTool& XAIResponsesAIService::generateImageTool() {
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid. C++ guarantees that concurrent first calls initialise it once.
  static const ChatGPTResponsesTool tool = [] {
    using Property = ChatGPTResponsesTool::FunctionParameters::Property;
    ChatGPTResponsesTool::FunctionParameters parameters;
    parameters.properties.emplace(
        "prompt", Property{"string", "A complete, standalone description of the image."});
    parameters.properties.emplace(
        "aspect_ratio", Property{"string", "Optional output aspect ratio.",
                                 std::vector<std::string>{"auto", "1:1", "16:9", "9:16", "4:3",
                                                          "3:4", "3:2", "2:3"}});
    parameters.properties.emplace("resolution", Property{"string", "Optional output resolution.",
                                                         std::vector<std::string>{"1k", "2k"}});
    // The 4 is a literal that equals `kMaxImagesPerTurn`; changing one does not change the other.
    parameters.properties.emplace(
        "n", Property{"integer", "Number of images to generate.", std::nullopt, 1, 4});
    parameters.required = {"prompt"};
    return ChatGPTResponsesTool{
        .type = "function",
        .name = "generate_image",
        .description =
            "Generate an image when a visual result would directly answer the user's request.",
        .parameters = std::move(parameters)};
  }();
  return tool;
}

// Maps the app's effort text to a value for xAI. Text that does not parse becomes "medium", `none`
// is raised to "low" and `max` becomes "high". For example " XHigh " is trimmed and lowercased to
// "xhigh", which is kept if the model supports it and otherwise lowered to "high".
std::string XAIResponsesAIService::xaiReasoningEffort(std::string_view effortText,
                                                      std::string_view model) {
  auto effort = parseReasoningEffortText(platform::lowercasedASCII(platform::trimmed(effortText)));
  if (!effort) return "medium";
  switch (*effort) {
    case ReasoningEffort::none:
    case ReasoningEffort::low:
      return "low";
    case ReasoningEffort::medium:
      return "medium";
    case ReasoningEffort::high:
    case ReasoningEffort::max:
      return "high";
    case ReasoningEffort::xhigh:
      return supportsReasoningEffort("xhigh", model) ? "xhigh" : "high";
  }
  return "medium";
}

platform::HttpRequest XAIResponsesAIService::makeURLRequest(
    const XAIResponsesRequestBody& body, const std::string& accessToken,
    const std::optional<std::string>& sessionID, const std::string& apiBaseURL) {
  std::string base = apiBaseURL;
  while (base.ends_with("/")) base.pop_back();
  if (!isHTTPBaseURL(base)) throw XAIResponsesAIServiceError(Code::invalidURL);
  platform::HttpRequest request{.url = base + std::string(kResponsesPath), .method = "POST"};
  request.headers.set("Authorization", "Bearer " + platform::trimmed(accessToken));
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Accept", "text/event-stream");
  // A blank session id sends no header at all rather than an empty one.
  if (sessionID) {
    std::string session = platform::trimmed(*sessionID);
    if (!session.empty()) request.headers.set("session_id", session);
  }
  request.body = body.encoded();
  request.idleTimeoutSeconds = 60;
  return request;
}

// Builds the first body of a turn in three steps: check that the uploads are complete, let the
// shared ChatGPT builder convert the messages from a reduced copy of the request, then add the
// tools and limits for xAI. It throws `responseFailed` if a file that needs an upload has no id,
// so `uploadAttachments` has to run before it.
XAIResponsesRequestBody XAIResponsesAIService::makeRequestBody(
    const AIStreamRequest& request, const std::string& model, const ImageLocator& images,
    const AttachmentLocator& attachments, const UploadedFileIDs& uploadedFileIDs,
    bool includesNotesQuery) {
  // Every attachment travels inline as an image or by the id of its upload.
  std::vector<FilePath> candidates(request.attachments.begin(), request.attachments.end());
  // History attachments count as well, because earlier messages are sent again with the request.
  // Without a locator, or when it finds no path, an attachment is left out of this check.
  for (const auto& message : request.history) {
    for (const auto& attachment : message.attachments) {
      if (!attachments) break;
      if (auto path = attachments(attachment)) candidates.push_back(*path);
    }
  }
  for (const auto& path : candidates) {
    if (needsUpload(path) && !uploadedFileID(path, uploadedFileIDs)) {
      throw XAIResponsesAIServiceError::responseFailed(
          path.filename().string() + " must be uploaded before creating the response.");
    }
  }

  // The shared builder works on a copy with the conversation id, web fetch, generated images and
  // notes query switched off. The tool decisions further down must therefore read `request`, not
  // `copy`, or the image and notes tools would never be offered. The web search mode stays as the
  // caller set it.
  AIStreamRequest copy = request;
  copy.model = model;
  copy.reasoningEffort = xaiReasoningEffort(request.reasoningEffort, model);
  copy.conversationID = std::string();
  copy.webFetchMode = AIWebFetchMode::off;
  copy.nativeWebFetchURLs.clear();
  copy.allowsGeneratedImages = false;
  copy.allowsLocalNotesQuery = false;
  auto built = ChatGPTResponsesAIService::makeResponsesRequestBody(
      copy, images, attachments, false, false,
      [&uploadedFileIDs](const FilePath& path, ChatGPTResponsesAIService::Budget& budget) {
        return ChatGPTResponsesAIService::attachmentContentPart(
            path, [&](const FilePath& file) { return uploadedFileID(file, uploadedFileIDs); },
            budget);
      });

  XAIResponsesRequestBody body;
  body.model = model;
  body.maxOutputTokens = outputTokenLimit(request, AIProvider::xaiAccount);
  body.instructions = std::move(built.instructions);
  body.input = std::move(built.input);
  body.include = std::move(built.include);
  // The body's `store` is false by default, so follow-up requests carry the earlier output items
  // themselves; the encrypted content is what lets reasoning items be sent back. The search avoids
  // a second entry if the shared builder has already asked for it.
  if (std::ranges::find(body.include, "reasoning.encrypted_content") == body.include.end())
    body.include.push_back("reasoning.encrypted_content");
  std::vector<ChatGPTResponsesTool> tools =
      built.tools.value_or(std::vector<ChatGPTResponsesTool>{});
  // A forced web search keeps `generate_image` out of the first request, so the model cannot call
  // it before searching. `runTurn` offers the tool in a follow-up once a search has completed.
  bool webSearchForced = request.webSearchMode == AIWebSearchMode::on;
  if (request.allowsGeneratedImages && !webSearchForced) tools.push_back(generateImageTool());
  if (offersNotesQueryTool(request, {.hasNotesQuery = includesNotesQuery}))
    tools.push_back(ChatGPTResponsesTool::notesQuery());
  // Without tools, the tool list, the tool choice and the parallel setting all stay unset. One
  // function tool in the list is enough to turn parallel calls off, which matches the follow-up
  // bodies.
  if (!tools.empty()) {
    bool hasFunction =
        std::ranges::any_of(tools, [](const auto& tool) { return tool.type == "function"; });
    body.toolChoice = built.toolChoice;
    body.parallelToolCalls = built.parallelToolCalls && !hasFunction;
    body.tools = std::move(tools);
  }
  body.reasoning = std::move(built.reasoning);
  // The same id that `runTurn` sends as the `session_id` header, so the cache key stays constant
  // over the requests of a turn.
  body.promptCacheKey = request.resumeThreadID;
  return body;
}

// Continues the exchange by resending it: the copy keeps the instructions and the whole earlier
// input, and the new items go at the end. `previous` is not changed.
XAIResponsesRequestBody XAIResponsesAIService::makeFollowUpRequestBody(
    const XAIResponsesRequestBody& previous,
    const std::vector<AIProviderResponseItem>& responseItems,
    const std::vector<AIProviderResponseItem>& toolOutputs, bool addingImageTool,
    bool removingImageTool, bool addingNotesTool, bool removingNotesTool) {
  XAIResponsesRequestBody next = previous;
  std::vector<ChatGPTResponsesTool> tools =
      previous.tools.value_or(std::vector<ChatGPTResponsesTool>{});
  auto named = [](std::string_view name) {
    return [name](const ChatGPTResponsesTool& tool) { return isNamed(tool, name); };
  };
  // Adding is skipped when the tool is already listed, so no name appears twice. Removal follows
  // adding, so it wins if both flags are set for one tool.
  if (addingImageTool && std::ranges::none_of(tools, named("generate_image")))
    tools.push_back(generateImageTool());
  if (removingImageTool) std::erase_if(tools, named("generate_image"));
  if (addingNotesTool && std::ranges::none_of(tools, named("query_notes")))
    tools.push_back(ChatGPTResponsesTool::notesQuery());
  if (removingNotesTool) std::erase_if(tools, named("query_notes"));
  // The model's items go before the tool outputs, so that a function call precedes the output that
  // refers to its call id.
  for (const auto* items : {&responseItems, &toolOutputs}) {
    for (const auto& item : *items) next.input.push_back({"", {}, item.payload});
  }
  // Once the last tool is withdrawn, the choice and the parallel setting go too, since they have
  // no meaning without a tool list.
  if (tools.empty()) {
    next.tools.reset();
    next.toolChoice.reset();
    next.parallelToolCalls.reset();
  } else {
    next.tools = std::move(tools);
    // Replaces whatever choice the previous body made, so a tool demanded in the first request is
    // not demanded again and the model is free to answer in text.
    next.toolChoice = "auto";
    next.parallelToolCalls = false;
  }
  return next;
}

JSONValue XAIResponsesAIService::functionCallOutputItem(const std::string& callID,
                                                        const std::string& output) {
  // The item is serialised and parsed back, so one that does not survive as valid JSON fails here
  // and not inside a request. The output itself may be any text: it is embedded as a JSON string,
  // so plain words are fine.
  std::string text =
      JSONValue::object({{"type", "function_call_output"}, {"call_id", callID}, {"output", output}})
          .serialized();
  auto parsed = parseJSON(text);
  if (!parsed)
    throw XAIResponsesAIServiceError::responseFailed("The tool output is not valid JSON.");
  return std::move(*parsed);
}

// --- the provider -----------------------------------------------------------------------------

XAIResponsesAIService::XAIResponsesAIService(std::shared_ptr<XAIAccessTokenProviding> oauth,
                                             std::shared_ptr<platform::HttpClient> urlSession,
                                             FilePath imageRoot,
                                             std::shared_ptr<XAIImagineServing> imagineService,
                                             std::shared_ptr<NotesQueryService> notesQuery,
                                             std::string apiBaseURL, XAIImageAnalytics analytics,
                                             int maxRequestsPerTurn)
    : oauth_(std::move(oauth)),
      urlSession_(std::move(urlSession)),
      imageRoot_(std::move(imageRoot)),
      imagineService_(std::move(imagineService)),
      notesQuery_(std::move(notesQuery)),
      apiBaseURL_(apiBaseURL.empty() ? std::string(ONDREL_XAI_API_BASE_URL)
                                     : std::move(apiBaseURL)),
      analytics_(std::move(analytics)),
      maxRequestsPerTurn_(maxRequestsPerTurn) {}

AIEventStream XAIResponsesAIService::stream(AIStreamRequest request) {
  // The failure is delivered through the stream, like other errors of a turn, so callers need just
  // one place to handle them. No token is fetched and no request is sent.
  if (!request.input.hasPromptContent()) {
    auto [stream, continuation] = platform::makeThrowingStream<AIStreamEvent>();
    continuation.finish(XAIResponsesAIServiceError(Code::emptyPrompt));
    return std::move(stream);
  }
  // Requires the service to be owned by a `shared_ptr`; otherwise this throws `std::bad_weak_ptr`.
  // The closure holds the reference, so the service outlives a caller that lets go of it while the
  // turn is running.
  auto self = shared_from_this();
  return makeResponsesProviderStream(
      [self, request = std::move(request)](AIEventContinuation continuation) {
        return runTurn(self, request, std::move(continuation));
      },
      translate);
}

// Static, with its parameters by value, so the coroutine frame owns the service, the request and
// the continuation across suspensions, where `this` or a reference could dangle. Errors leave by
// being thrown and are converted by `translate`.
platform::Task<void> XAIResponsesAIService::runTurn(std::shared_ptr<XAIResponsesAIService> self,
                                                    AIStreamRequest request,
                                                    AIEventContinuation continuation) {
  const bool notesEnabled = self->notesQuery_ && request.allowsLocalNotesQuery;
  const bool usesTools = request.allowsGeneratedImages || notesEnabled;
  // With a forced search and local tools, the first answer may be replaced by a continuation that
  // offers those tools. Its text is withheld until that is decided, so the user does not see two
  // answers.
  bool holdAnswerText = request.webSearchMode == AIWebSearchMode::on && usesTools;
  // Set by the first notes call and never reset: from then on no item of the turn is collected.
  bool skipCollection = false;
  bool authorizationRetried = false;

  std::string model = apiModelName(request.model);
  if (model.empty()) throw XAIResponsesAIServiceError(Code::invalidModel);
  std::string token = co_await self->oauth_->validAccessToken();
  UploadedFileIDs uploaded;
  {
    // C++ does not allow `co_await` inside a catch handler, so the error is copied out and the
    // refresh happens after it. Errors other than a 401 are rethrown.
    std::optional<XAIResponsesAIServiceError> rejected;
    try {
      uploaded = co_await self->uploadAttachments(request, token);
    } catch (const XAIResponsesAIServiceError& error) {
      if (error.code() != Code::failed || error.status() != 401) throw;
      rejected = error;
    }
    if (rejected) {
      token = co_await self->oauth_->refreshAccessToken(token);
      // Uses up the turn's one refresh: a later 401, from this second upload or from a Responses
      // request, ends the turn. The upload starts over with all files, because the failed attempt
      // assigned no ids.
      authorizationRetried = true;
      uploaded = co_await self->uploadAttachments(request, token);
    }
  }

  // Copied so that the closures running in the background own the path and need nothing from the
  // service.
  FilePath root = self->imageRoot_;
  // Attachments are read and encoded here: never on the main executor.
  auto body = co_await platform::onBackground([root, request, model, uploaded, notesEnabled] {
    return makeRequestBody(
        request, model,
        [root](const ChatMessage::ImageAttachment& image) -> std::optional<FilePath> {
          return platform::Files::pathInside(root, image.relativePath);
        },
        [root](const ChatMessage::Attachment& attachment) -> std::optional<FilePath> {
          return platform::Files::pathInside(root, attachment.relativePath);
        },
        uploaded, notesEnabled);
  });

  // Created once, outside the loop, so the transport retries of all requests in the turn draw on
  // the same budget.
  auto budget = std::make_shared<AITransportRetryBudget>(
      AITransportRetryBudget{request.transportRetryPolicy});
  NotesQueryToolState notesState{self->notesQuery_};
  std::vector<AIProviderResponseItem> collected;
  int imagesAccepted = 0;
  int requestsSent = 0;

  while (true) {
    // Counted before sending: with a limit of 12, twelve requests go out and the thirteenth pass
    // throws.
    if (++requestsSent > self->maxRequestsPerTurn_) {
      kXAIResponsesAIServiceLog.error("An xAI turn reached its request limit",
                                      {platform::Logger::pub(self->maxRequestsPerTurn_)});
      throw XAIResponsesAIServiceError(Code::invalidResponse, 0,
                                       "Grok kept calling tools without answering.");
    }
    auto http = makeURLRequest(body, token, request.resumeThreadID, self->apiBaseURL_);
    auto response = co_await AITransport::bytesWithRetry(std::move(http), self->urlSession_, budget,
                                                         request.usesNoTools());
    int status = response.response.statusCode;
    if (status != 0 && !isSuccessStatus(status)) {
      if (status == 401 && !authorizationRetried) {
        {
          auto dropped = std::move(response.body);
        }  // ends the rejected transfer
        token = co_await self->oauth_->refreshAccessToken(token);
        authorizationRetried = true;
        // The refused attempt does not count towards the limit. `authorizationRetried` keeps this
        // from repeating, and the next pass sends the same body with the new token.
        --requestsSent;
        continue;
      }
      std::string message =
          co_await ChatGPTResponsesAIService::errorMessageFromBytes(std::move(response.body));
      throw XAIResponsesAIServiceError::failed(status, std::move(message));
    }
    // With no local tools there can be no follow-up, so events go straight to the caller and the
    // turn is over after one answer, with no items collected.
    if (!usesTools) {
      co_await ChatGPTResponsesAIService::consumeResponsesEventStream(
          std::move(response.body), continuation, AIProvider::xaiAccount);
      co_return;
    }
    // Handles the answer's events as above, but also records them, because the complete output
    // items are needed to find tool calls and to build the next body. Answer text is held back in
    // the reply while `holdAnswerText` is set.
    auto reply = co_await ResponsesOutputItemCollector::collecting(
        std::move(response.body), continuation, AIProvider::xaiAccount, holdAnswerText,
        [](platform::AsyncThrowingStream<std::string> bytes, AIEventContinuation inner,
           AIProvider provider, std::shared_ptr<ResponsesOutputItemCollector> collector) {
          return ChatGPTResponsesAIService::consumeResponsesEventStream(
              std::move(bytes), std::move(inner), provider,
              [collector](const SSEEvent& event) { collector->record(event); });
        });

    // A function the request did not offer is not the model's to call.
    for (const auto& name : functionCallNames(reply.items)) {
      if (!hasTool(body.tools, name)) {
        throw XAIResponsesAIServiceError(
            Code::invalidResponse, 0,
            "Grok called the tool \"" + name + "\", which this request did not offer.");
      }
    }
    auto imageCalls = imageFunctionCalls(reply.items);
    auto notesCalls = NotesQueryTool::functionCalls(reply.items);

    // Items of a turn that queried the notes are not handed out at the end: what was gathered so
    // far is dropped, and later items, image outputs included, are not added. The next request
    // still gets them through `reply.items` and `outputs`.
    if (!notesCalls.empty()) {
      collected.clear();
      skipCollection = true;
    } else if (!skipCollection) {
      collected.insert(collected.end(), reply.items.begin(), reply.items.end());
    }

    if (!imageCalls.empty() || !notesCalls.empty()) {
      bool hadNotesCalls = !notesCalls.empty();
      // `notesState` lives outside the loop, so used and rejected queries are remembered from one
      // round to the next.
      auto notesOutputs =
          co_await NotesQueryTool::execute(std::move(notesCalls), continuation, notesState);
      std::vector<AIProviderResponseItem> outputs;
      for (const auto& output : notesOutputs) {
        outputs.push_back(
            {AIProvider::xaiAccount, functionCallOutputItem(output.callID, output.output)});
      }
      // Image outputs go into two lists: `outputs` answers the calls in the next request, while
      // `imageOutputs` can be collected without bringing notes results along.
      std::vector<AIProviderResponseItem> imageOutputs;
      bool hadImageCalls = !imageCalls.empty();
      co_await self->runImageCalls(std::move(imageCalls), continuation, imagesAccepted, outputs,
                                   imageOutputs);
      // Running the tools can take long enough for a token to expire, so a valid one is asked for
      // again before the next request.
      token = co_await self->oauth_->validAccessToken();
      if (!skipCollection)
        collected.insert(collected.end(), imageOutputs.begin(), imageOutputs.end());
      // The notes tool is withdrawn once a query was used, when there is no service, or after
      // repeated rejections: with `rejectedCount` at 1 the model may try again, at 2 the tool
      // goes. A call after that fails the check against the offered tools.
      bool withdrawNotes = hadNotesCalls && (!notesState.service || notesState.queryUsed ||
                                             notesState.rejectedCount > 1);
      // This step removes tools and adds none. One answer with image calls is enough to withdraw
      // `generate_image`, whether or not the calls succeeded.
      body = makeFollowUpRequestBody(body, reply.items, outputs, false, hadImageCalls, false,
                                     withdrawNotes);
      continue;
    }

    // The search is done, so the withheld answer is dropped unseen and the model is asked again,
    // now with the function tools it may use. Clearing the flag lets the next answer stream
    // directly and limits this step to once per turn.
    if (holdAnswerText && hasCompletedWebSearch(reply.items)) {
      body = makeFollowUpRequestBody(body, reply.items, {}, request.allowsGeneratedImages, false,
                                     notesEnabled, false);
      holdAnswerText = false;
      continue;
    }

    // Reached when the answer needs no follow-up, for instance when a forced search never
    // completed. The order matters: withheld text first, then the collected items, and the
    // completion event last, before the stream is closed.
    for (auto& event : reply.heldBackEvents) continuation.yield(std::move(event));
    if (!collected.empty()) {
      continuation.yield(
          AIStreamEvent{AIStreamEvent::ProviderResponseItems{AIProvider::xaiAccount, collected}});
    }
    continuation.yield(AIStreamEvent::completed());
    continuation.finish();
    co_return;
  }
}

}  // namespace ondrel
