// The `generate_image` function tool: its calls recognised among a reply's output items, their
// arguments checked, and each call run through the image service under four images per turn.
#include <algorithm>
#include <array>
#include <cctype>

#include "ai/core/tools/AIToolCallUpdate.h"
#include "ai/providers/xai/XAIResponsesAIService.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/async/Task.h"

namespace ondrel {

namespace {

using Service = XAIResponsesAIService;
using Status = ChatMessage::ToolCall::Status;

// Compared exactly and with case, here and for the resolutions: "16:10" or "1K" makes the whole
// call invalid.
constexpr std::array<std::string_view, 8> kAspectRatios{"auto", "1:1", "16:9", "9:16",
                                                        "4:3",  "3:4", "3:2",  "2:3"};
constexpr std::array<std::string_view, 2> kResolutions{"1k", "2k"};

// Null stands for both a missing member and one that is not a string. The pointer refers into
// `object`, so it must not be kept longer than that.
const std::string* stringMember(const JSONValue& object, std::string_view key) {
  const JSONValue* value = object[key];
  return value ? value->asString() : nullptr;
}

// The updates of one call share its id, which ties "running" to the later "completed" or "failed".
AIStreamEvent imageToolEvent(const std::string& id, Status status, std::optional<std::string> query,
                             std::optional<std::string> failureReason = std::nullopt) {
  return {AIStreamEvent::ToolCallUpdated{
      AIToolCallUpdate::make(id, ChatMessage::ToolCall::Kind::imageGeneration, status,
                             std::move(query), std::move(failureReason), {}, {}, {}, {})}};
}

// Only `text` is lowercased, so `word` must be given in lowercase.
bool containsCaseInsensitive(std::string_view text, std::string_view word) {
  auto lower = platform::lowercasedASCII(text);
  return lower.find(word) != std::string::npos;
}

}  // namespace

// The arguments arrive as a string that itself holds JSON, hence the second parse. For example,
// {"prompt":" cat ","n":2} gives the prompt "cat", two images and no ratio or resolution. Any bad
// value gives nullopt rather than a repaired request, and `runImageCalls` then answers the call as
// failed.
std::optional<XAIImagineGenerateRequest> XAIImagineGenerateRequest::fromToolArguments(
    const JSONValue* arguments) {
  if (!arguments || !arguments->asString()) return std::nullopt;
  auto object = parseJSONObject(*arguments->asString());
  if (!object) return std::nullopt;
  const JSONValue* promptValue = object->find("prompt");
  if (!promptValue || !promptValue->asString()) return std::nullopt;
  std::string prompt = platform::trimmed(*promptValue->asString());
  if (prompt.empty()) return std::nullopt;
  std::int64_t n = 1;
  // A missing or null count keeps the default of 1; a value that is no integer rejects the call.
  if (const JSONValue* count = object->find("n"); count && !count->isNull()) {
    auto value = count->integerValue();
    if (!value) return std::nullopt;
    n = *value;
  }
  // Out-of-range counts such as 0 or 5 are refused, not clamped.
  if (n < 1 || n > 4) return std::nullopt;
  // The model name is fixed here and not read from the arguments.
  XAIImagineGenerateRequest request{std::move(prompt), std::string(Service::kImageModel), n,
                                    std::nullopt, std::nullopt};
  // Null counts as absent, for the resolution too; the field then stays unset and is left out of
  // the HTTP body.
  if (const JSONValue* ratio = object->find("aspect_ratio"); ratio && !ratio->isNull()) {
    if (!ratio->asString() ||
        std::ranges::find(kAspectRatios, *ratio->asString()) == kAspectRatios.end())
      return std::nullopt;
    request.aspectRatio = *ratio->asString();
  }
  if (const JSONValue* resolution = object->find("resolution");
      resolution && !resolution->isNull()) {
    if (!resolution->asString() ||
        std::ranges::find(kResolutions, *resolution->asString()) == kResolutions.end())
      return std::nullopt;
    request.resolution = *resolution->asString();
  }
  return request;
}

// Has three outcomes: nullopt for an item that is not a `generate_image` call, a throw for one
// without a call id, since its output could not be matched to it, and otherwise a call whose
// `request` is empty when the arguments are invalid.
std::optional<XAIImageFunctionCall> Service::imageFunctionCall(const JSONValue& payload) {
  if (!payload.isObject()) return std::nullopt;
  const auto* type = stringMember(payload, "type");
  const auto* name = stringMember(payload, "name");
  if (!type || *type != "function_call" || !name || *name != "generate_image") return std::nullopt;
  const auto* callID = stringMember(payload, "call_id");
  if (!callID || callID->empty())
    throw XAIImagineServiceError(XAIImagineServiceError::Kind::invalidToolArguments);
  const auto* id = stringMember(payload, "id");
  // The first id labels the events and falls back to the call id; the second one goes into the
  // output item.
  return XAIImageFunctionCall{id && !id->empty() ? *id : *callID, *callID,
                              XAIImagineGenerateRequest::fromToolArguments(payload["arguments"])};
}

// Keeps the order of the items. One call without a call id throws, and the calls already collected
// are lost with it.
std::vector<XAIImageFunctionCall> Service::imageFunctionCalls(
    const std::vector<AIProviderResponseItem>& items) {
  std::vector<XAIImageFunctionCall> calls;
  for (const auto& item : items) {
    if (auto call = imageFunctionCall(item.payload)) calls.push_back(std::move(*call));
  }
  return calls;
}

// Runs the calls in order and adds one output item per call to both lists, for failures as well,
// unless cancellation ends the task. The count and the lists are references, so the caller must
// keep them alive until the task is done; the count carries over between invocations.
platform::Task<void> Service::runImageCalls(
    std::vector<XAIImageFunctionCall> calls, AIEventContinuation continuation, int& imagesAccepted,
    std::vector<AIProviderResponseItem>& allOutputs,
    std::vector<AIProviderResponseItem>& imageOutputs) const {
  for (const auto& call : calls) {
    co_await platform::checkCancellation();
    std::string output;
    if (!call.request) {
      continuation.yield(imageToolEvent(
          call.id, Status::failed, std::nullopt,
          platform::localized("Grok requested image generation with invalid options.")));
      output = "Image generation failed because the requested options were invalid.";
    } else {
      const auto& request = *call.request;
      continuation.yield(imageToolEvent(call.id, Status::running, request.prompt));
      const std::map<std::string, std::string> parameters{{"provider", "xaiAccount"},
                                                          {"model", request.model},
                                                          {"count", std::to_string(request.n)}};
      std::exception_ptr failure;
      std::vector<XAIImagineImage> images;
      // Checked before any request is sent: with 3 images accepted, a call for 2 would make 5 and
      // is refused, while with 2 accepted it just fits the limit of four.
      if (imagesAccepted + request.n > kMaxImagesPerTurn) {
        failure = std::make_exception_ptr(
            XAIImagineServiceError(XAIImagineServiceError::Kind::imageLimitReached));
      } else {
        if (analytics_) analytics_(false, parameters);
        try {
          images = co_await imagineService_->generateImages(request);
        } catch (const platform::CancellationError&) {
          // Must come before the general handler, or a cancelled turn would be reported as a
          // failed image and go on to the next call.
          throw;
        } catch (...) {
          failure = std::current_exception();
        }
        // Checks again with the number really returned, which may differ from the number asked
        // for. Too many drops the whole batch before any image is yielded.
        if (!failure && imagesAccepted + static_cast<int>(images.size()) > kMaxImagesPerTurn) {
          failure = std::make_exception_ptr(
              XAIImagineServiceError(XAIImagineServiceError::Kind::imageLimitReached));
        }
      }
      if (!failure) {
        for (const auto& image : images) {
          continuation.yield(
              AIStreamEvent{AIStreamEvent::GeneratedImage{image.data, image.mimeSubtype}});
        }
        continuation.yield(imageToolEvent(call.id, Status::completed, request.prompt));
        // Only delivered images use up the limit; a failed call leaves it unchanged.
        imagesAccepted += static_cast<int>(images.size());
        output = "Generated " + std::to_string(images.size()) + " image" +
                 (images.size() == 1 ? "" : "s") + ".";
      } else {
        bool copyright = false;
        try {
          std::rethrow_exception(failure);
        } catch (const XAIImagineServiceError& error) {
          copyright = error.kind() == XAIImagineServiceError::Kind::failed &&
                      containsCaseInsensitive(error.message(), "copyright");
        } catch (...) {
        }
        // Also reached when the limit refused the call up front, so this report can come without
        // the earlier one made with false.
        if (analytics_) analytics_(true, parameters);
        continuation.yield(imageToolEvent(
            call.id, Status::failed, request.prompt,
            copyright ? std::optional(platform::localized(
                            "The request may contain copyrighted material. Describe an original "
                            "character and try again."))
                      : std::nullopt));
        // This text goes into the function call's output for the model, so it is not localized,
        // unlike the reason in the event above.
        output = copyright
                     ? "Image generation was declined because the request may contain copyrighted "
                       "material. Ask the user to describe an original character instead."
                     : "Image generation failed or reached this response's four-image limit.";
      }
    }
    AIProviderResponseItem item{AIProvider::xaiAccount,
                                functionCallOutputItem(call.callID, output)};
    // Copied into the first list and only then moved into the second; the other order would store
    // a moved-from item.
    allOutputs.push_back(item);
    imageOutputs.push_back(std::move(item));
  }
}

}  // namespace ondrel
