/*
 * Turns one chat request into one agent turn and its result into a stream. The work starts in
 * stream(), which resolves the model name, builds the prompt blocks on a background thread and
 * hands both to the runner. The runner's callback then translates updates into events while the
 * coroutine waits for the stop reason. The callback and the coroutine share the answer flag and
 * the web-search state, each with its own lock. Once the turn is over, the stop reason, the flag
 * and any exception decide between completion and an error. The two functions at the end plug the
 * service into the provider factory and the availability checks.
 */
#include "agents/AntigravityACPService.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>

#include "agents/AntigravityACPInstallation.h"
#include "agents/AntigravityACPServer.h"
#include "agents/AntigravityACPWebSearch.h"
#include "ai/core/AIProviderAvailability.h"
#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/AntigravityModelDefinition.h"
#include "ai/core/transport/APIProviderRequests.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/ImageCodec.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"

namespace ondrel {

namespace fs = std::filesystem;
using Kind = AntigravityACPServiceError::Kind;

// The message is localized once, when the error is built, so what() can return a pointer into
// message_ that stays valid as long as the error does.
AntigravityACPServiceError::AntigravityACPServiceError(Kind kind) : kind_(kind) {
  switch (kind) {
    case Kind::emptyPrompt:
      message_ = platform::localized("Ask a question first.");
      break;
    case Kind::emptyResponse:
      message_ = platform::localized("Antigravity finished without returning an answer.");
      break;
    case Kind::refused:
      message_ = platform::localized("Antigravity declined to answer this request.");
      break;
    case Kind::attachmentTooLarge:
      // The sizes in this text and the next are written out by hand, so they must change together
      // with kMaxAttachmentBytes (20 MiB) and kMaxTotalAttachmentBytes (40 MiB).
      message_ = platform::localized(
          "Antigravity attachments must be 20 MiB or smaller. Remove or resize the file and try "
          "again.");
      break;
    case Kind::totalAttachmentsTooLarge:
      message_ = platform::localized(
          "Antigravity attachments must total 40 MiB or less. Remove some files and try again.");
      break;
    case Kind::promptTooLarge:
      message_ = platform::localized(
          "This message is too long for Antigravity. Shorten it or start a new chat, and try "
          "again.");
      break;
    case Kind::unreadableAttachment:
      message_ = platform::localized(
          "Could not read an attachment. Remove or reattach the file and try again.");
      break;
  }
}

namespace {

// Images with these extensions go to the agent byte for byte, without decoding. Keys are lower
// case because attachmentBlock looks them up with a lowercased extension.
const std::map<std::string, std::string>& imageMIMETypes() {
  static const std::map<std::string, std::string> table = {{"png", "image/png"},
                                                           {"jpg", "image/jpeg"},
                                                           {"jpeg", "image/jpeg"},
                                                           {"gif", "image/gif"},
                                                           {"webp", "image/webp"}};
  return table;
}

// The file types this system knows by extension: whether they are images the codec converts,
// text, and their MIME type.
struct FileType {
  // Set for formats that are re-encoded as PNG before sending; if that fails, the file falls back
  // to a plain binary resource.
  bool convertibleImage = false;
  bool svg = false;
  // Allows the content to travel as text, but only if the bytes also prove to be valid UTF-8.
  bool text = false;
  std::string mimeType;
};

// Returns nothing for an unlisted extension, which differs from a listed non-text type: an unknown
// file may still go out as text, while a listed one such as pdf goes out as Base64 even if its
// bytes are valid UTF-8.
std::optional<FileType> fileType(const std::string& extension) {
  static const std::map<std::string, FileType> table = {
      {"heic", {true, false, false, "image/heic"}},
      {"heif", {true, false, false, "image/heif"}},
      {"tif", {true, false, false, "image/tiff"}},
      {"tiff", {true, false, false, "image/tiff"}},
      {"svg", {false, true, true, "image/svg+xml"}},
      {"txt", {false, false, true, "text/plain"}},
      {"text", {false, false, true, "text/plain"}},
      {"md", {false, false, true, "text/markdown"}},
      {"markdown", {false, false, true, "text/markdown"}},
      {"csv", {false, false, true, "text/csv"}},
      {"html", {false, false, true, "text/html"}},
      {"htm", {false, false, true, "text/html"}},
      {"xml", {false, false, true, "application/xml"}},
      {"json", {false, false, true, "application/json"}},
      {"rtf", {false, false, true, "text/rtf"}},
      {"pdf", {false, false, false, "application/pdf"}},
      {"zip", {false, false, false, "application/zip"}},
  };
  auto entry = table.find(extension);
  if (entry == table.end()) return std::nullopt;
  return entry->second;
}

// Uses the error_code overload so that a missing file gives an empty result instead of a
// filesystem exception.
std::optional<std::int64_t> fileSize(const std::string& path) {
  std::error_code error;
  auto size = fs::file_size(path, error);
  if (error) return std::nullopt;
  return static_cast<std::int64_t>(size);
}

// The per-file limit is tested first, so a file that breaks both limits is reported as too large
// itself. A size equal to either limit passes.
void checkSize(std::int64_t size, std::int64_t remaining) {
  if (size > AntigravityACPService::kMaxAttachmentBytes)
    throw AntigravityACPServiceError(Kind::attachmentTooLarge);
  if (size > remaining) throw AntigravityACPServiceError(Kind::totalAttachmentsTooLarge);
}

// Bounds the picture to kMaxConvertedImagePixels before encoding, so a 2100 by 200 scan comes out
// 2048 pixels wide. Each failed step gives an empty result, which the caller treats as "send the
// original bytes", not as an error.
std::optional<std::string> pngData(const std::string& bytes) {
  auto properties = platform::ImageCodec::properties(bytes);
  if (!properties || properties->width <= 0 || properties->height <= 0) return std::nullopt;
  auto thumbnail =
      platform::ImageCodec::thumbnail(bytes, AntigravityACPService::kMaxConvertedImagePixels);
  if (!thumbnail) return std::nullopt;
  auto png = platform::ImageCodec::encodePNG(*thumbnail);
  if (!png) return std::nullopt;
  return *png;
}

JSONValue imageBlock(const std::string& mimeType, const std::string& bytes) {
  return JSONValue::object(
      {{"type", "image"}, {"mimeType", mimeType}, {"data", platform::base64Encode(bytes)}});
}

// Returns the block together with the bytes to charge against the total. The charge is the size
// before Base64; the growth from encoding is covered by the frame check in promptContent.
std::pair<JSONValue, std::int64_t> attachmentBlock(const std::string& path, int ordinal,
                                                   std::int64_t remaining) {
  try {
    auto size = fileSize(path);
    if (!size) throw AntigravityACPServiceError(Kind::unreadableAttachment);
    checkSize(*size, remaining);
    auto bytes = platform::Files::readAll(path);
    if (!bytes) throw AntigravityACPServiceError(Kind::unreadableAttachment);
    auto used = static_cast<std::int64_t>(bytes->size());
    // The file may have changed since its size was queried, so the limits are applied again to the
    // bytes really read.
    checkSize(used, remaining);

    std::string extension = lowercasedExtension(path);
    if (auto image = imageMIMETypes().find(extension); image != imageMIMETypes().end()) {
      return {imageBlock(image->second, *bytes), used};
    }
    auto type = fileType(extension);
    if (type && type->convertibleImage) {
      if (auto png = pngData(*bytes)) {
        auto pngSize = static_cast<std::int64_t>(png->size());
        // A PNG can be larger than the compressed photo it came from, so it must pass the limits
        // on its own, and its size, not the file's, is charged.
        checkSize(pngSize, remaining);
        return {imageBlock("image/png", *png), pngSize};
      }
    }
    // The agent sees a number in place of the local path. The ordinal starts at 1 and counts
    // images too, so a note attached after a photo becomes number 2.
    std::string uri = "ondrel-attachment:///" + std::to_string(ordinal);
    // Without the UTF-8 check, arbitrary bytes would end up in a JSON string. A txt file in
    // another encoding therefore falls through to the blob below and keeps its text/plain type.
    if ((!type || type->text) && isValidUTF8(*bytes)) {
      return {
          JSONValue::object(
              {{"type", "resource"},
               {"resource", JSONValue::object({{"uri", uri},
                                               {"mimeType", type ? type->mimeType : "text/plain"},
                                               {"text", *bytes}})}}),
          used};
    }
    return {JSONValue::object(
                {{"type", "resource"},
                 {"resource", JSONValue::object(
                                  {{"uri", uri},
                                   {"mimeType", type ? type->mimeType : "application/octet-stream"},
                                   {"blob", platform::base64Encode(*bytes)}})}}),
            used};
  } catch (const AntigravityACPServiceError&) {
    // Errors that already name their cause pass unchanged; the handler below would otherwise turn
    // a size error into an unreadable file.
    throw;
  } catch (...) {
    throw AntigravityACPServiceError(Kind::unreadableAttachment);
  }
}

// Records whether any answer text arrived. It is held by shared_ptr because the update callback
// given to the runner and the coroutine both use it.
struct AnswerFlag {
  std::mutex lock;
  bool flag = false;
};

}  // namespace

AntigravityACPService::AntigravityACPService(std::shared_ptr<AntigravityACPTurnRunning> runner)
    : runner_(std::move(runner)) {}

// Builds the text block from the history, the user's input and an instruction matching the
// web-search mode. The instruction is only wording; the mode itself is also passed to runTurn.
std::string AntigravityACPService::promptText(const AIStreamRequest& request) {
  std::string_view instruction;
  switch (request.webSearchMode) {
    case AIWebSearchMode::off:
      instruction =
          "Web search is disabled for this turn. Do not call search_web or any other web tools.";
      break;
    case AIWebSearchMode::autoMode:
      instruction =
          "Use the native search_web tool when current web information would help. Cite source "
          "URLs; report "
          "search failures honestly.";
      break;
    case AIWebSearchMode::on:
      instruction =
          "Use the native search_web tool before answering this request. Cite source URLs; if "
          "search fails, say so "
          "and do not claim to have verified current information.";
      break;
  }
  return platform::trimmed(
      request.input.appendingAppInstructions(instruction).renderedPrompt(request.history));
}

// Makes two passes over the attachments. The first only asks for sizes, so an oversized set fails
// before any file is loaded. The second reads and encodes, with a fresh budget charged by what
// each block really used.
JSONValue::Array AntigravityACPService::promptContent(const AIStreamRequest& request) {
  std::int64_t budget = kMaxTotalAttachmentBytes;
  for (const auto& path : request.attachments) {
    auto size = fileSize(path);
    if (!size) throw AntigravityACPServiceError(Kind::unreadableAttachment);
    checkSize(*size, budget);
    // With two files of 20,971,520 bytes the budget of 41,943,040 falls to exactly zero; both
    // pass, and a third file of one byte is rejected.
    budget -= *size;
  }
  JSONValue::Array blocks;
  budget = kMaxTotalAttachmentBytes;
  int ordinal = 0;
  for (const auto& path : request.attachments) {
    auto [block, used] = attachmentBlock(path, ++ordinal, budget);
    blocks.push_back(std::move(block));
    budget -= used;
  }
  blocks.push_back(JSONValue::object({{"type", "text"}, {"text", promptText(request)}}));
  // Base64 makes attachments a third larger: the whole prompt must still fit the one line an
  // agent on the public SDK reads, or the agent would drop the connection mid-turn.
  std::int64_t encoded = static_cast<std::int64_t>(JSONValue(blocks).serialized().size());
  // Reached even when all files are within their limits: two of 13,000,000 bytes become 17,333,336
  // characters each, together more than the 33,488,896 allowed. The error names what the user can
  // change: the message, the set of files or the single file.
  if (encoded > kMaxPromptFrameBytes) {
    if (request.attachments.empty()) throw AntigravityACPServiceError(Kind::promptTooLarge);
    throw AntigravityACPServiceError(request.attachments.size() > 1 ? Kind::totalAttachmentsTooLarge
                                                                    : Kind::attachmentTooLarge);
  }
  return blocks;
}

std::string AntigravityACPService::agentModelID(const AIStreamRequest& request) {
  // A model the agent retired is asked for under its successor's name.
  std::string model = migratedAntigravityModelID(request.model);
  // Known models get a name that includes the reasoning effort. An unknown one is passed on as it
  // is, and the effort is ignored.
  if (auto definition = antigravityModelDefinition(model))
    return definition->acpModelID(request.reasoningEffort);
  return model;
}

AIEventStream AntigravityACPService::stream(AIStreamRequest request) {
  // Only the input counts here, so a request with attachments but no prompt content also ends with
  // emptyPrompt, before the runner is used.
  if (!request.input.hasPromptContent()) {
    auto [stream, continuation] = platform::makeThrowingStream<AIStreamEvent>();
    continuation.finish(AntigravityACPServiceError(Kind::emptyPrompt));
    // A structured binding is not moved implicitly on return, hence the explicit move.
    return std::move(stream);
  }
  auto runner = runner_;
  return makeProviderStream([request = std::move(request),
                             runner](AIEventContinuation continuation) -> platform::Task<void> {
    auto webSearch = std::make_shared<AntigravityACPWebSearch>();
    auto answered = std::make_shared<AnswerFlag>();
    std::exception_ptr failure;
    std::string stopReason;
    try {
      std::string modelID = agentModelID(request);
      // Attachments are read, encoded and re-encoded here: never on the main executor.
      JSONValue::Array blocks =
          co_await platform::onBackground([&request] { return promptContent(request); });
      stopReason = co_await runner->runTurn(
          modelID, std::move(blocks), request.webSearchMode,
          [answered, continuation, webSearch](AntigravityACPUpdate update) {
            if (auto* message = std::get_if<AntigravityACPUpdate::MessageChunk>(&update.value)) {
              {
                // The lock covers only the flag and is released before the yield, so no event is
                // delivered while it is held.
                std::lock_guard lock(answered->lock);
                answered->flag = true;
              }
              continuation.yield(AIStreamEvent::assistantMessageDelta(message->text));
            } else if (auto* thought =
                           std::get_if<AntigravityACPUpdate::ThoughtChunk>(&update.value)) {
              // Thoughts leave the flag unset: a turn that only reasons still counts as having no
              // answer.
              continuation.yield(AIStreamEvent::reasoningSummaryDelta(thought->text));
            } else {
              // Events are collected under the lock and yielded after it is released. This branch
              // takes the update to be a tool call; std::get would throw for any other kind.
              std::vector<AIStreamEvent> events;
              {
                std::lock_guard lock(webSearch->lock);
                events = webSearch->handle(
                    std::get<AntigravityACPUpdate::ToolCall>(update.value).object);
              }
              for (auto& event : events) continuation.yield(std::move(event));
            }
          });
    } catch (...) {
      // Kept rather than handled here, so that thrown errors and those derived from the stop
      // reason below share one ending.
      failure = std::current_exception();
    }
    if (!failure) {
      for (auto& event : webSearch->finish(ChatMessage::ToolCall::Status::cancelled))
        continuation.yield(std::move(event));
      bool hasAnswer;
      {
        std::lock_guard lock(answered->lock);
        hasAnswer = answered->flag;
      }
      // The stop reason outranks the text: a cancelled or refused turn fails even if part of an
      // answer was already streamed. Any other reason completes the turn, provided a message chunk
      // arrived.
      if (stopReason == "cancelled") {
        failure = std::make_exception_ptr(platform::CancellationError());
      } else if (stopReason == "refusal") {
        failure = std::make_exception_ptr(AntigravityACPServiceError(Kind::refused));
      } else if (!hasAnswer) {
        failure = std::make_exception_ptr(AntigravityACPServiceError(Kind::emptyResponse));
      } else {
        continuation.yield(AIStreamEvent::completed());
        continuation.finish();
        co_return;
      }
    }
    bool cancelled = false;
    try {
      // Rethrowing is the way to learn the type behind an exception_ptr. The type only selects the
      // status for the tool calls; the stream ends with the original exception, so callers can
      // still catch it by type.
      std::rethrow_exception(failure);
    } catch (const platform::CancellationError&) {
      cancelled = true;
    } catch (...) {
    }
    for (auto& event : webSearch->finish(cancelled ? ChatMessage::ToolCall::Status::cancelled
                                                   : ChatMessage::ToolCall::Status::failed)) {
      continuation.yield(std::move(event));
    }
    continuation.finishWithException(failure);
  });
}

void registerAgentProviders() {
  AIStreamProviderFactory::registerConcreteProvider(
      AIProvider::gemini, [](const AIStreamProviderFactory::ProviderInputs&) {
        return std::make_shared<AntigravityACPService>(AntigravityACPServer::shared());
      });
}

void registerAgentAvailabilityChecks() {
  // Starts from the checks already registered and replaces two of them, so the other entries
  // survive the registration below.
  auto checks = AIProviderAvailability::registeredLiveChecks();
  // The signed listing the server checks before it starts the agent (which then also hashes the
  // contents): an unsigned or unlisted copy is not there.
  checks.loadAntigravityInstallation = [](const std::filesystem::path& folder) {
    return AntigravityACPInstaller::latestInstallation(folder,
                                                       AntigravityACPInstaller::hasTrustedSignature,
                                                       AntigravityACPInstaller::Check::listing)
        .has_value();
  };
  checks.antigravityConfiguredAuthType = [](const std::filesystem::path& settingsFile) {
    return AntigravityACPServer::configuredAuthType(settingsFile);
  };
  AIProviderAvailability::registerLiveChecks(std::move(checks));
}

}  // namespace ondrel
