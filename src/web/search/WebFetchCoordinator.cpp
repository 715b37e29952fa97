#include "web/search/WebFetchCoordinator.h"

#include <unordered_set>

#include "ai/core/AIProviderCapabilities.h"
#include "ai/core/AIToolCallUpdate.h"
#include "platform/Crypto.h"
#include "platform/Localization.h"
#include "platform/Logger.h"
#include "platform/UserDefaults.h"
#include "web/ConcurrentPageFetch.h"
#include "web/WebLinkDetection.h"
#include "platform/URL.h"
#include "web/WebURLKey.h"
#include "web/search/WebSearchCoordinator.h"

namespace ondrel {

namespace {

using Kind = ChatMessage::ToolCall::Kind;
using Status = ChatMessage::ToolCall::Status;
using platform::CancellationError;
using platform::Task;

const platform::Logger& log() {
  static const platform::Logger logger("WebFetchCoordinator");
  return logger;
}

AIStreamEvent fetchCall(const std::string& id, Status status, std::vector<std::string> urls,
                        std::vector<std::string> sourceURLs) {
  return {AIStreamEvent::ToolCallUpdated{AIToolCallUpdate::make(
      id, Kind::webFetch, status, std::nullopt, std::nullopt, std::move(urls),
      std::move(sourceURLs), {}, {})}};
}

}  // namespace

WebFetchCoordinator::WebFetchCoordinator(AIProvider provider,
                                         std::shared_ptr<AIStreamProvider> baseProvider,
                                         std::string rawQuestion,
                                         ExternalWebFetchAdapter externalFetchAdapter,
                                         std::optional<bool> nativeWebFetchAvailabilityOverride,
                                         bool requiresAppSideFetch)
    : provider_(provider),
      baseProvider_(std::move(baseProvider)),
      rawQuestion_(std::move(rawQuestion)),
      adapter_(std::move(externalFetchAdapter)),
      nativeOverride_(nativeWebFetchAvailabilityOverride),
      requiresAppSideFetch_(requiresAppSideFetch) {}

const std::string& WebFetchCoordinator::webFetchFailureNotice() {
  static const std::string notice =
      platform::localized(
          "_I couldn't read the linked page(s), so I'll answer from the message text alone._") +
      "\n\n";
  return notice;
}

std::string WebFetchCoordinator::fetchedPagesContent(const std::vector<WebFetchedPage>& pages) {
  std::string text;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) text += "\n\n";
    const auto& page = pages[i];
    text += "[" + std::to_string(i + 1) + "] " + page.title.value_or(page.finalURL) + "\n";
    text += "URL: " + page.finalURL + "\nContent:\n" + page.markdown;
  }
  return text;
}

AIEventStream WebFetchCoordinator::stream(AIStreamRequest request) {
  auto self = shared_from_this();
  return makeProviderStream([self, request = std::move(request)](
                                AIEventContinuation continuation) mutable -> Task<void> {
    return self->run(std::move(request), std::move(continuation));
  });
}

Task<void> WebFetchCoordinator::run(AIStreamRequest request, AIEventContinuation continuation) {
  try {
    bool nativeAvailable = nativeOverride_.value_or(
        supportsNativeWebFetch(provider_, request.model, *platform::UserDefaults::standard()));
    bool useNative = provider_ == AIProvider::openRouter && nativeAvailable && !requiresAppSideFetch_;
    bool allowsPDF = useNative || adapter_.provider == ExternalWebFetchProvider::jina;
    auto links = extractFetchURLs(rawQuestion_, linkLimit, allowsPDF);

    std::optional<std::string> prefix;
    std::optional<std::string> nativeCallID;
    std::vector<ChatMessage::WebSearchSource> collected;
    std::unordered_set<std::string> seenKeys;
    if (!links.empty() && useNative && request.webSearchMode == AIWebSearchMode::off) {
      nativeCallID = platform::uuidV4String();
      continuation.yield(fetchCall(*nativeCallID, Status::running, links, {}));
      request.webFetchMode = AIWebFetchMode::providerNative;
      request.nativeWebFetchURLs = links;
    } else if (!links.empty()) {
      // App-side: PDF links need a reader that the built-in fetcher is not; they are left out
      // here (the provider extraction road is not offered).
      std::vector<std::string> appLinks;
      for (const auto& link : links) {
        auto url = platform::URL::parse(link);
        bool isPDF = url && url->pathExtension() == "pdf";
        if (!(isPDF && adapter_.provider == ExternalWebFetchProvider::builtIn)) appLinks.push_back(link);
      }
      std::string callID = platform::uuidV4String();
      continuation.yield(fetchCall(callID, Status::running, links, {}));
      std::vector<WebFetchedPage> pages;
      if (!appLinks.empty()) {
        log().info("Web fetch triggered urlCount=",
                   {platform::Logger::pub(static_cast<long>(appLinks.size()))});
        pages = co_await fetchPagesConcurrently(appLinks, adapter_.fetcher);
        co_await platform::checkCancellation();
        log().info("Web fetch finished requested=",
                   {platform::Logger::pub(static_cast<long>(appLinks.size())),
                    platform::Logger::pub(" succeeded="),
                    platform::Logger::pub(static_cast<long>(pages.size()))});
        std::vector<ChatMessage::WebSearchSource> sources;
        for (const auto& page : pages)
          sources.push_back({fetchedPageTitle(page), page.finalURL, std::nullopt,
                             ChatMessage::WebSearchSource::Kind::fetch});
        collected.insert(collected.end(), sources.begin(), sources.end());
        continuation.yield({AIStreamEvent::WebSourcesDiscovered{std::move(sources)}});
        if (!pages.empty()) {
          ChatTurnInput::ReferenceBlock block;
          block.kind = ChatTurnInput::ReferenceBlock::Kind::webFetch;
          block.title = "Fetched Pages";
          block.content = fetchedPagesContent(pages);
          request.input = request.input.appendingReferences(std::move(block));
        }
      }
      std::vector<std::string> sourceURLs;
      for (const auto& source : collected) sourceURLs.push_back(source.url);
      continuation.yield(fetchCall(callID, collected.empty() ? Status::failed : Status::completed,
                                   links, sourceURLs));
      if (pages.empty()) {
        continuation.yield(AIStreamEvent::assistantMessageDelta(webFetchFailureNotice()));
        prefix = webFetchFailureNotice();
      }
    }

    co_await platform::checkCancellation();
    bool nativeFinished = false;
    auto finishNative = [&](Status status) {
      std::vector<std::string> sourceURLs;
      for (const auto& source : collected) sourceURLs.push_back(source.url);
      continuation.yield(fetchCall(*nativeCallID, status, links, sourceURLs));
      nativeFinished = true;
    };
    auto base = baseProvider_->stream(std::move(request));
    while (auto event = co_await base.next()) {
      if (nativeCallID) {
        if (auto found = event->as<AIStreamEvent::WebSourcesDiscovered>()) {
          continuation.yield(*event);
          for (const auto& source : found->sources) {
            if (source.kind != ChatMessage::WebSearchSource::Kind::fetch) continue;
            std::string key = normalizedWebURLKey(source.url);
            if (key.empty() || !seenKeys.insert(key).second) continue;
            collected.push_back({source.title, source.url,
                                 ChatMessage::WebSearchSource::cleanedDescription(source.description),
                                 ChatMessage::WebSearchSource::Kind::fetch});
          }
          continue;
        }
        if (event->is<AIStreamEvent::Completed>() && !nativeFinished) finishNative(Status::completed);
      }
      if (auto message = event->as<AIStreamEvent::AssistantMessage>(); message && prefix) {
        continuation.yield(AIStreamEvent::assistantMessage(*prefix + message->text));
        continue;
      }
      continuation.yield(std::move(*event));
    }
    if (nativeCallID && !nativeFinished)
      finishNative(collected.empty() ? Status::failed : Status::completed);
    continuation.finish();
  } catch (const CancellationError&) {
    continuation.finish();
  }
}

}  // namespace ondrel
