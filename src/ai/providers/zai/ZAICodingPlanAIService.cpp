/*
 * Runs one GLM chat turn as a coroutine, from the stored key to the events on the caller's
 * continuation. Region and key are looked up and the request is built on a background executor,
 * since this reads files and encodes images. The turn then goes either to the notes-tool loop or
 * to a streamed request, and a stream that ends without an answer leads to a second, unstreamed
 * request. Both requests come from makeRequest and share one retry budget. Failures travel as
 * typed errors whose code picks the user's text. A separate key check reuses the same request
 * builder.
 */
#include "ai/providers/zai/ZAICodingPlanAIService.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "ai/core/AIModelInput.h"
#include "ai/core/AIReportedUsage.h"
#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/chat/ChatImageFolder.h"
#include "ai/core/models/ModelReasoningOptions.h"
#include "ai/core/models/OutputTokenLimit.h"
#include "ai/core/models/ProviderSettings.h"
#include "ai/core/models/ReasoningEffort.h"
#include "ai/core/tools/NotesQueryToolOffer.h"
#include "ai/core/tools/NotesToolLoop.h"
#include "ai/core/transport/AITransport.h"
#include "ai/core/transport/APIProviderRequests.h"
#include "ai/core/wire/ChatCompletionStreamReader.h"
#include "ai/core/wire/SSEParser.h"
#include "ai/providers/openai/ChatGPTResponsesAIService.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Localization.h"
#include "platform/Logger.h"
#include "platform/TextTrimming.h"
#include "platform/UserDefaults.h"

namespace ondrel {

namespace {

using Code = ZAICodingPlanErrorCases::Code;
using Error = ZAICodingPlanAIServiceError;

// Accepts a model with or without the prefix: "zai:glm-5.3" and "glm-5.3" both give "glm-5.3". The
// prefix is removed before trimming, so it has to stand at the very start. The other methods
// compare and send this form.
std::string modelName(std::string_view model) {
  if (model.starts_with("zai:")) model.remove_prefix(4);
  return platform::trimmed(model);
}

// Goes by the file extension and does not look at the content. "jpg" maps to "jpeg" because
// image/jpeg is the registered MIME type. Other image formats give nullopt and so cannot be sent.
std::optional<std::string> mimeSubtype(const std::string& path) {
  const std::string extension = lowercasedExtension(path);
  if (extension == "jpg" || extension == "jpeg") return "jpeg";
  if (extension == "png") return "png";
  return std::nullopt;
}

// Gives nullopt alike for a file that is missing, unreadable or over the limit. The limit is
// inclusive: 5,242,880 bytes pass, one more does not.
std::optional<std::string> readSmallFile(const std::string& path) {
  // Asking for the size first avoids loading a huge file into memory; the error_code overload
  // reports a missing file without throwing.
  std::error_code error;
  auto size = std::filesystem::file_size(path, error);
  if (error || size > static_cast<std::uintmax_t>(ZAICodingPlanAIService::kMaximumImageBytes))
    return std::nullopt;
  // The size is checked again on the bytes read, because the file can grow between the two calls.
  auto bytes = platform::Files::readAll(path);
  if (!bytes ||
      bytes->size() > static_cast<std::size_t>(ZAICodingPlanAIService::kMaximumImageBytes))
    return std::nullopt;
  return std::move(*bytes);
}

// The support lookup takes the prefixed model name, so the prefix is put back after modelName has
// removed it; this way "zai:" is not doubled. Text that does not parse and an effort the model
// lacks both give nullopt.
std::optional<ReasoningEffort> supportedEffort(std::string_view model, std::string_view effort) {
  auto parsed = parseReasoningEffortText(effort);
  if (!parsed || !supportsReasoningEffort(rawValue(*parsed), "zai:" + modelName(model)))
    return std::nullopt;
  return parsed;
}

const platform::Logger& zaiCodingPlanAIServiceLog() {
  // A function-local static is built on first use, and the language makes that initialisation
  // thread-safe.
  static const platform::Logger instance("ZAICodingPlanAIService");
  return instance;
}

}  // namespace

// The meaning of payload depends on the code: a file name for the two attachment cases, the
// server's message for failed and streamFailed. The status is used by failed alone.
std::string ZAICodingPlanErrorCases::describe(Code code, int status, const std::string& payload) {
  switch (code) {
    case Code::failed:
      return platform::localizedFormat("GLM Coding Plan returned status %lld: %@",
                                       {std::to_string(status), payload});
    case Code::emptyStreamingResponse:
    case Code::emptyResponse:
      return platform::localized("GLM Coding Plan finished without returning an answer.");
    case Code::unsupportedAttachment:
      return platform::localizedFormat(
          "GLM-5.3 Flash supports image attachments only. Remove \"%@\" or choose an image.",
          {payload});
    case Code::attachmentTooLarge:
      return platform::localizedFormat(
          "\"%@\" is too large to send. Remove it or choose a smaller file.", {payload});
    case Code::emptyPrompt:
      return platform::localized("Ask a question first.");
    case Code::missingAPIKey:
      return platform::localized("Add a GLM Coding Plan API key in Settings first.");
    case Code::invalidModel:
      return platform::localized("GLM model is invalid.");
    case Code::invalidURL:
      return platform::localized("GLM Coding Plan URL is invalid.");
    case Code::streamFailed:
      return platform::localizedFormat("GLM Coding Plan returned an error: %@", {payload});
  }
  return {};
}

// Called once per parsed chunk. Sets collapse repeats, so a long stream leaves a short summary. Of
// the values, just finish_reason is kept; the reply's text stays out of the log.
void ZAICodingPlanStreamDiagnostics::record(const JSONValue::Object& chunk) {
  ++eventCount;
  for (const auto& [key, value] : chunk) topLevelKeys.insert(key);
  const JSONValue::Object* choice = ChatCompletionChunk::firstChoice(chunk);
  // A chunk without a choice has by now been counted, together with its top-level keys.
  if (!choice) return;
  for (const auto& [key, value] : *choice) choiceKeys.insert(key);
  // A finish_reason that is null, empty or not a string adds nothing.
  if (const JSONValue* reason = choice->find("finish_reason");
      reason && reason->asString() && !reason->asString()->empty())
    finishReasons.insert(*reason->asString());
  if (const JSONValue* delta = choice->find("delta"); delta && delta->asObject())
    for (const auto& [key, value] : *delta->asObject()) deltaKeys.insert(key);
  // A choice may hold a whole "message" where a stream normally has "delta"; recording both shows
  // which form the server used.
  if (const JSONValue* message = choice->find("message"); message && message->asObject())
    for (const auto& [key, value] : *message->asObject()) messageKeys.insert(key);
}

// The set is sorted, so the output does not depend on arrival order: "role" and "content" give
// "[content,role]", and an empty set gives "[]".
std::string ZAICodingPlanStreamDiagnostics::formattedKeys(const std::set<std::string>& keys) {
  std::string out = "[";
  for (const auto& key : keys) {
    if (out.size() > 1) out += ",";
    out += key;
  }
  return out + "]";
}

// Events with invalid JSON are part of the event count too: two good events and one bad one read
// "events=3; invalidJSON=1".
std::string ZAICodingPlanStreamDiagnostics::summary() const {
  return "events=" + std::to_string(eventCount) +
         "; invalidJSON=" + std::to_string(invalidJSONCount) +
         "; topLevelKeys=" + formattedKeys(topLevelKeys) +
         "; choiceKeys=" + formattedKeys(choiceKeys) + "; deltaKeys=" + formattedKeys(deltaKeys) +
         "; messageKeys=" + formattedKeys(messageKeys) +
         "; finishReasons=" + formattedKeys(finishReasons);
}

ZAICodingPlanEndpoints ZAICodingPlanEndpoints::build() {
  // The values are matched to the fields by position, global first. Both are strings, so swapping
  // them would still compile and send each region to the other's server.
  return {ONDREL_ZAI_CODING_PLAN_GLOBAL_BASE_URL, ONDREL_ZAI_CODING_PLAN_CHINA_BASE_URL};
}

// The first variable that is set and not empty decides, even if it names no region: with LC_ALL
// "C" the result is "" whatever LANG holds.
std::string ZAICodingPlanAIService::currentLocaleRegionCode() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string_view text(value);
    // Cuts off the character set and the modifier, so "de_DE@euro" becomes "de_DE" and then "DE".
    // Without either, find_first_of gives npos and substr keeps the whole text.
    text = text.substr(0, text.find_first_of(".@"));
    auto separator = text.find_first_of("_-");
    return separator == std::string_view::npos ? std::string()
                                               : std::string(text.substr(separator + 1));
  }
  return {};
}

// Just stores its arguments, so null services are accepted here; verifyAPIKey relies on this.
ZAICodingPlanAIService::ZAICodingPlanAIService(std::shared_ptr<NotesQueryService> notesQuery,
                                               std::shared_ptr<const CredentialStoring> keychain,
                                               std::shared_ptr<platform::UserDefaults> userDefaults,
                                               std::shared_ptr<platform::HttpClient> urlSession,
                                               std::filesystem::path imageRoot,
                                               ZAICodingPlanEndpoints endpoints,
                                               std::string localeRegionCode)
    : notesQuery_(std::move(notesQuery)),
      keychain_(std::move(keychain)),
      userDefaults_(std::move(userDefaults)),
      urlSession_(std::move(urlSession)),
      imageRoot_(std::move(imageRoot)),
      endpoints_(std::move(endpoints)),
      localeRegionCode_(std::move(localeRegionCode)) {}

std::optional<std::string> ZAICodingPlanAIService::chatCompletionsURL(
    ZAICodingPlanRegion region, const ZAICodingPlanEndpoints& endpoints) {
  std::string base =
      region == ZAICodingPlanRegion::china ? endpoints.chinaBaseURL : endpoints.globalBaseURL;
  // An empty base URL or one with another scheme gives nullopt, which makeRequest turns into
  // invalidURL.
  if (!base.starts_with("https://") && !base.starts_with("http://")) return std::nullopt;
  while (base.ends_with('/')) base.pop_back();
  // Trailing slashes are gone by now, so a base ending in "/v4" or "/v4//" leads to the same
  // "/v4/chat/completions".
  return base + "/chat/completions";
}

// The two glm-5.3 models get "enabled" whatever the effort, even one that does not parse. For
// other models the effort "none" gives "disabled" and any other supported effort "enabled". On
// nullopt makeRequest leaves the field out.
std::optional<std::string> ZAICodingPlanAIService::thinking(std::string_view model,
                                                            std::string_view effort) {
  const std::string name = modelName(model);
  if (name == "glm-5.3" || name == "glm-5.3-flash") return "enabled";
  auto supported = supportedEffort(name, effort);
  if (!supported) return std::nullopt;
  return *supported == ReasoningEffort::none ? "disabled" : "enabled";
}

// Maps the app's effort to the value the model is sent. The glm-5.3 models take low, high and max
// under their own names; for glm-5.2 high stays "high" and xhigh becomes "max". Anything else
// gives nullopt and the field is left out, while "thinking" may still be sent.
std::optional<std::string> ZAICodingPlanAIService::reasoningEffortParameter(
    std::string_view model, std::string_view effort) {
  const std::string name = modelName(model);
  auto supported = supportedEffort(name, effort);
  if (!supported) return std::nullopt;
  if (name == "glm-5.3" || name == "glm-5.3-flash") {
    if (*supported == ReasoningEffort::low || *supported == ReasoningEffort::high ||
        *supported == ReasoningEffort::max)
      return std::string(rawValue(*supported));
    return std::nullopt;
  }
  if (name == "glm-5.2") {
    if (*supported == ReasoningEffort::high) return "high";
    if (*supported == ReasoningEffort::xhigh) return "max";
  }
  return std::nullopt;
}

// The checks run from cheap to costly: the model, then the type of all files, then their size. A
// wrong type in the last file is thus reported before any file is read. An empty list passes for
// every model.
void ZAICodingPlanAIService::validateAttachments(const std::vector<std::string>& paths,
                                                 std::string_view model) {
  if (paths.empty()) return;
  if (modelName(model) != "glm-5.3-flash")
    throw Error(Code::unsupportedAttachment, attachmentFileName(paths.front()));
  for (const auto& path : paths) {
    if (!ChatGPTResponsesAIService::isImageAttachmentURL(path) || !mimeSubtype(path))
      throw Error(Code::unsupportedAttachment, attachmentFileName(path));
  }
  for (const auto& path : paths) {
    // Reads the whole file just to test it and drops the bytes, so this belongs on a background
    // executor.
    if (!readSmallFile(path)) throw Error(Code::attachmentTooLarge, attachmentFileName(path));
  }
}

// Gives nullopt for whatever cannot be sent. Base64 turns 3 bytes into 4 characters, so an image
// at the limit of 5,242,880 bytes adds 6,990,508 characters to the request.
std::optional<std::string> ZAICodingPlanAIService::imageDataURL(const std::string& path) {
  if (!ChatGPTResponsesAIService::isImageAttachmentURL(path)) return std::nullopt;
  auto subtype = mimeSubtype(path);
  if (!subtype) return std::nullopt;
  auto bytes = readSmallFile(path);
  if (!bytes) return std::nullopt;
  return "data:image/" + *subtype + ";base64," + platform::base64Encode(std::string_view(*bytes));
}

// The order is the system instructions, the history, then the new user message.
std::vector<ChatCompletionMessage> ZAICodingPlanAIService::makeMessages(
    const AIStreamRequest& request, std::string_view model) const {
  const bool flash = modelName(model) == "glm-5.3-flash";
  // New attachments are checked first and throw, unlike images in the history, which are dropped
  // without an error.
  validateAttachments(request.attachments, model);
  std::vector<ChatCompletionMessage> messages;
  messages.push_back({"system", {request.input.renderedInstructions()}});
  const auto root = imageRoot_;
  // Earlier images: only those still readable inside the image store; the others are left out
  // (the user cannot remove a vanished file from an old message).
  auto historyFile = [&](std::string_view relativePath) -> std::optional<std::string> {
    auto file = platform::Files::pathInside(root, relativePath);
    if (!file) return std::nullopt;
    std::string path = file->string();
    // The encoding is run here as a test and its result dropped; imageDataURL is passed on below
    // to do the real encoding.
    if (!imageDataURL(path)) return std::nullopt;
    return path;
  };
  for (const auto& message : request.history) {
    std::vector<ChatCompletionMessage::Content::Part> images;
    // For other models images stays empty, so the history goes out without pictures even if they
    // were sent to glm-5.3-flash earlier.
    if (flash) {
      images = ChatCompletionMessage::historyMessages(
          message,
          [&](const ChatMessage::ImageAttachment& image) {
            return historyFile(image.relativePath);
          },
          [&](const ChatMessage::Attachment& attachment) {
            return historyFile(attachment.relativePath);
          },
          imageDataURL);
    }
    // A history message that yields no entry is skipped.
    if (auto entry = ChatCompletionMessage::historyMessage(message, std::move(images)))
      messages.push_back(std::move(*entry));
  }
  // For other models validateAttachments has already thrown if there were attachments, so the
  // empty list here drops nothing.
  messages.push_back(ChatCompletionMessage::userMessage(
      request.input, flash ? request.attachments : std::vector<std::string>{}, imageDataURL));
  return messages;
}

// Blocks while makeMessages reads image files, so streamCompletion calls it on a background
// executor. A bad URL is reported before an empty model, and attachment errors come last.
platform::HttpRequest ZAICodingPlanAIService::makeRequest(const AIStreamRequest& request,
                                                          const std::string& apiKey,
                                                          ZAICodingPlanRegion region,
                                                          bool streams) const {
  const std::string model = modelName(request.model);
  auto limit = outputTokenLimit(request, AIProvider::zaiCodingPlan);
  auto url = chatCompletionsURL(region, endpoints_);
  if (!url) throw Error(Code::invalidURL);
  if (model.empty()) throw Error(Code::invalidModel);
  platform::HttpRequest http{.url = *url, .method = "POST"};
  // Trimming removes the spaces or line break that a pasted key may carry, which would spoil the
  // header.
  http.headers.set("Authorization", "Bearer " + platform::trimmed(apiKey));
  http.headers.set("Content-Type", "application/json");
  if (streams) http.headers.set("Accept", "text/event-stream");
  http.idleTimeoutSeconds = 60;
  JSONValue::Array messages;
  for (const auto& message : makeMessages(request, model)) messages.push_back(message.encoded());
  JSONValue::Object body{{"model", model}, {"messages", std::move(messages)}};
  if (limit) body.set("max_tokens", *limit);
  body.set("stream", streams);
  // The optional fields are left out when they have no value, not sent as null.
  if (auto value = thinking(model, request.reasoningEffort))
    body.set("thinking", JSONValue::Object{{"type", *value}});
  if (auto value = reasoningEffortParameter(model, request.reasoningEffort))
    body.set("reasoning_effort", *value);
  http.body = JSONValue(std::move(body)).serialized();
  return http;
}

AIEventStream ZAICodingPlanAIService::stream(AIStreamRequest request) {
  // streamCompletion takes the service as a shared_ptr, which keeps it alive while the coroutine
  // is suspended.
  return providerTurnStream<Error>(*this, std::move(request), &streamCompletion);
}

platform::Task<void> ZAICodingPlanAIService::streamCompletion(
    std::shared_ptr<ZAICodingPlanAIService> self, AIStreamRequest request,
    AIEventContinuation continuation) {
  auto keychain = self->keychain_;
  auto defaults = self->userDefaults_;
  auto regionCode = self->localeRegionCode_;
  // The region is resolved first because the key is loaded for that region. Both run in the
  // background on captured copies of the pointers.
  auto [region, key] = co_await platform::onBackground([keychain, defaults, regionCode] {
    auto resolved = resolveZAICodingPlanRegion(*defaults, regionCode, *keychain);
    return std::pair{resolved, loadZAICodingPlanAPIKey(resolved, *keychain)};
  });
  if (!key || key->empty()) throw Error(Code::missingAPIKey);
  // Both requests of a turn draw on this one budget, so the second does not start with fresh
  // retries.
  auto budget = std::make_shared<AITransportRetryBudget>(
      AITransportRetryBudget{request.transportRetryPolicy});
  // Attachments are read and encoded here: never on the main executor.
  auto http = co_await platform::onBackground(
      [self, &request, &key, region] { return self->makeRequest(request, *key, region, true); });

  if (offersNotesQueryTool(request,
                           {.hasNotesQuery = self->notesQuery_ != nullptr,
                            .modelCallsTools = modelName(request.model).starts_with("glm-"),
                            .nativePageFetchExcludesNotesTool = true})) {
    NotesToolLoopProvider provider{
        .provider = AIProvider::zaiCodingPlan,
        .wireFormat = NotesToolWireFormat::chatCompletions,
        .failed = statusFailure<Error>(Code::failed),
        .emptyResponse = std::make_exception_ptr(Error(Code::emptyResponse)),
        .retriesWithoutStreaming = true};
    // The request, the HTTP request and the continuation are moved away here, so the function has
    // to return right after.
    co_await streamWithNotesTool(std::move(http), std::move(request), std::move(provider),
                                 self->notesQuery_, self->urlSession_, std::move(continuation));
    co_return;
  }

  auto response = co_await AITransport::bytesWithRetry(std::move(http), self->urlSession_, budget,
                                                       request.usesNoTools());
  const int status = response.response.statusCode;
  // A status of 0 is not treated as a failure; the body is then read as a normal reply.
  if (status != 0 && !isSuccessStatus(status)) {
    std::string message =
        co_await ChatCompletionAPIErrorResponse::readMessage(std::move(response.body));
    throw Error(Code::failed, status, std::move(message));
  }
  // C++ does not allow co_await inside a catch handler, so the handler just sets this flag and the
  // second request runs after it.
  bool retryWhole = false;
  try {
    co_await consumeEventStream(std::move(response.body), continuation);
  } catch (const ZAICodingPlanAIServiceError& error) {
    // Just the two empty-answer codes lead to a second request; the first also logs its
    // diagnostics. Other codes, such as streamFailed, are rethrown and end the turn.
    // consumeEventStream throws its empty-answer error before it yields completed, so the same
    // continuation can take the second reply.
    if (error.code() == Code::emptyStreamingResponse) {
      zaiCodingPlanAIServiceLog().debug("GLM Coding Plan stream returned no text. Diagnostics:",
                                        {platform::Logger::pub(error.payload())});
    } else if (error.code() != Code::emptyResponse) {
      throw;
    }
    retryWhole = true;
  }
  if (!retryWhole) co_return;

  // Some replies stream nothing but come in one piece when asked without streaming.
  auto whole = co_await platform::onBackground(
      [self, &request, &key, region] { return self->makeRequest(request, *key, region, false); });
  auto retried = co_await AITransport::bytesWithRetry(std::move(whole), self->urlSession_, budget,
                                                      request.usesNoTools());
  // The status is not looked at yet: the body is collected first, because readWholeReply takes the
  // error message from it.
  std::string body;
  while (auto chunk = co_await retried.body.next()) body += *chunk;
  readWholeReply(retried.response, body, continuation);
}

platform::Task<void> ZAICodingPlanAIService::consumeEventStream(
    platform::AsyncThrowingStream<std::string> bytes, AIEventContinuation continuation) {
  // The observer below holds a reference to this local, which lives in the coroutine frame until
  // the reading has ended.
  ZAICodingPlanStreamDiagnostics diagnostics;
  ChatCompletionStreamReading reading{
      .reasoning = ChatCompletionStreamReading::Reasoning::insteadOfText,
      .streamFailed = messageFailure<Error>(Code::streamFailed),
      .observe = [&diagnostics](const JSONValue::Object* chunk) {
        // A null chunk stands for an event whose JSON could not be read; it is counted here
        // because record needs an object.
        if (chunk) {
          diagnostics.record(*chunk);
        } else {
          ++diagnostics.eventCount;
          ++diagnostics.invalidJSONCount;
        }
      }};
  // A false result means that no answer came. The summary travels in the error's payload to
  // streamCompletion, which logs it.
  if (!co_await readChatCompletionEvents(std::move(bytes), continuation, reading))
    throw Error(Code::emptyStreamingResponse, diagnostics.summary());
  continuation.yield(AIStreamEvent::completed());
  continuation.finish();
}

// Order matters here: a failed status is reported first, reasoning is yielded even if an error or
// an empty answer follows, and completed comes just before finish. Reasoning alone does not count
// as an answer.
void ZAICodingPlanAIService::readWholeReply(const platform::HttpResponse& response,
                                            const std::string& body,
                                            const AIEventContinuation& continuation) {
  if (response.statusCode != 0 && !isSuccessStatus(response.statusCode))
    throw Error(Code::failed, response.statusCode, ChatCompletionAPIErrorResponse::message(body));
  auto object = parseJSONObject(body);
  const JSONValue::Object* message =
      object ? ChatCompletionChunk::firstChoiceMessage(*object) : nullptr;
  if (message) {
    if (auto reasoning = chatCompletionReasoningText(*message))
      continuation.yield(AIStreamEvent::reasoningSummary(std::move(*reasoning)));
  }
  // A reply with a successful status can still carry an "error" member, so this is checked apart
  // from the status.
  if (object && object->contains("error"))
    throw Error(Code::streamFailed, ChatCompletionAPIErrorResponse::message(body));
  auto text = message ? ChatCompletionChunk::contentText(message->find("content")) : std::nullopt;
  if (!text || text->empty()) throw Error(Code::emptyResponse);
  // object holds a value here: text came from message, which is null without it.
  if (auto usage = AIReportedUsage::fromChatCompletionChunk(*object))
    continuation.yield(AIStreamEvent::usageReported(std::move(*usage)));
  continuation.yield(AIStreamEvent::assistantMessage(std::move(*text)));
  continuation.yield(AIStreamEvent::completed());
  continuation.finish();
}

// Checks a key by sending a tiny real chat request. Returning normally means the server accepted
// it; a failed status is thrown as the failed code.
platform::Task<void> ZAICodingPlanAIService::verifyAPIKey(
    std::string apiKey, ZAICodingPlanRegion region, std::shared_ptr<platform::HttpClient> session,
    ZAICodingPlanEndpoints endpoints) {
  AIStreamRequest probe;
  probe.input.request = "OK";
  probe.model = "zai:glm-5.3";
  probe.reasoningEffort = "low";
  probe.transportRetryPolicy = AITransportRetryPolicy{{}, 0};
  // makeRequest uses just the endpoints and the image root, so the null services are not touched.
  // The probe has no history or attachments, so the empty root is not used to find files.
  ZAICodingPlanAIService builder(nullptr, nullptr, nullptr, nullptr, {}, endpoints, "");
  auto http = builder.makeRequest(probe, apiKey, region, false);
  // makeRequest takes its output limit from the request and model, so the finished body is parsed
  // again to set max_tokens to 1, which keeps the cost of the check low.
  auto body = parseJSONObject(http.body).value();
  body.set("max_tokens", 1);
  http.body = JSONValue(std::move(body)).serialized();
  co_await sendCheckedRequest(std::move(http), session, statusFailure<Error>(Code::failed));
}

// Has to run before the factory is asked for this provider. The stored function keeps its own copy
// of the endpoints.
void registerZAICodingPlanProvider(ZAICodingPlanEndpoints endpoints) {
  AIStreamProviderFactory::registerConcreteProvider(
      AIProvider::zaiCodingPlan,
      [endpoints = std::move(endpoints)](const AIStreamProviderFactory::ProviderInputs& inputs) {
        // Each call builds a new service. The region code is left to its default argument, so the
        // locale variables are read anew each time.
        return std::make_shared<ZAICodingPlanAIService>(
            inputs.notesQuery, AIStreamProviderFactory::makeCredentialStore(), inputs.userDefaults,
            platform::HttpClient::shared(), defaultChatImageFolder(), endpoints);
      });
}

}  // namespace ondrel
