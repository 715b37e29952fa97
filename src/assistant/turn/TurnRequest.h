#pragma once
// The request of one chat turn of the assistant panel, built from values: the reference blocks
// (note context, mentioned notes, attachments note), the model input, the history and the files
// to attach, the stream request with the chat retry policy, and the provider stack that streams it
// (the factory's provider with its decorators inside the web-search coordinator inside the
// linked-page coordinator). Main executor; no state of its own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/core/AIStreamProvider.h"
#include "ai/core/AIStreamRequest.h"
#include "ai/core/chat/AINoteContext.h"
#include "ai/core/chat/ChatMessage.h"
#include "ai/core/chat/ChatTurnInput.h"
#include "ai/core/credentials/CredentialStoring.h"
#include "ai/core/models/AIProvider.h"
#include "ai/core/tools/AIWebSearchBackend.h"
#include "ai/core/transport/AIPerformanceTrace.h"
#include "assistant/state/AIAssistantPanelState.h"
#include "platform/async/Clock.h"
#include "web/WebPageContentFetcher.h"
#include "websearch/WebFetchCoordinator.h"

namespace ondrel {

namespace platform {
class HttpClient;
class UserDefaults;
}  // namespace platform
class NotesQueryService;
struct WebFetchCaches;
class WebSearchProviding;

// What a prepared turn hands to its provider stack.
struct PreparedStreamRequest {
  AIStreamRequest request;
  AIWebSearchBackend webSearchBackend = AIWebSearchBackend::ondrelExtension;
  // The turn carries the user's own material beyond the question (preferences, skills,
  // references, history or files): web search must not leak it and pages are read app-side.
  bool hasPrivateWebSearchContext = false;
  AIPerformanceTrace performanceTrace;
  platform::WallTime turnDate{};
};

// The choices of the send that shape the request: the panel state's record.
using TurnRequestConfiguration = AIAssistantPanelState::RequestConfiguration;

// The note context's block: the context's rendered prompt text, with a source card when it was not
// taken from Apple Notes; none when there is nothing to show.
std::optional<ChatTurnInput::ReferenceBlock> noteContextReferenceBlock(
    const AINoteContext& context);

// The reference blocks of a turn in their order: the note context (merged with the mention of the
// same note, whose full text it then carries), the other mentions, the attachments note.
std::vector<ChatTurnInput::ReferenceBlock> turnReferenceBlocks(
    AINoteContext context, std::vector<ChatTurnInput::ReferenceBlock> mentionBlocks,
    std::int64_t noteImageFileCount, std::int64_t uploadCount);

// The model input of a new turn.
AIModelInput turnModelInput(const TurnRequestConfiguration& configuration, std::string question,
                            std::vector<ChatTurnInput::InstructionBlock> taskInstructions,
                            std::vector<ChatTurnInput::ReferenceBlock> referenceBlocks,
                            platform::WallTime turnDate, std::string_view locale);

// History, web-search query and the extra files of a turn, chosen from the conversation before it.
struct TurnHistorySelection {
  std::vector<ChatMessage> history;
  std::string webSearchQuery;
  std::vector<std::string> extraFileURLs;
};
TurnHistorySelection selectTurnHistory(const std::vector<ChatMessage>& conversation,
                                       std::string_view question, bool isSteering,
                                       std::int64_t historyLimit, AIProvider provider,
                                       std::int64_t noteImageFileCount,
                                       const std::filesystem::path& imageRoot);

// The request and its companions; starts the turn's performance trace.
PreparedStreamRequest makePreparedStreamRequest(const TurnRequestConfiguration& configuration,
                                                AIProvider provider, AIModelInput input,
                                                std::vector<ChatMessage> history,
                                                std::vector<std::string> attachmentURLs,
                                                std::optional<std::string> conversationID,
                                                platform::WallTime turnDate,
                                                const platform::UserDefaults& defaults);

// What the provider stack of a turn is made from. `baseProvider` stands in for the factory's
// provider when set (tests), `pageReader` for the turn's own page reader (a new
// `WebPageContentFetcher` for each turn); `caches` are the process's shared fetch caches.
struct TurnProviderStackInputs {
  AIProvider provider = AIProvider::codex;
  std::string webSearchQuery;
  std::shared_ptr<platform::UserDefaults> userDefaults;
  std::shared_ptr<CredentialStoring> credentials;
  std::shared_ptr<NotesQueryService> notesQuery;
  std::shared_ptr<platform::HttpClient> http;
  const WebFetchCaches* caches = nullptr;
  WebFetchAnalytics fetchAnalytics;
  std::shared_ptr<AIStreamProvider> baseProvider;
  std::shared_ptr<WebPageContentFetching> pageReader;
  // Whether an external web-search service is chosen and keyed.
  bool isExternalSearchConfigured = false;
  std::string locale = "en_US";
};
std::shared_ptr<AIStreamProvider> makeTurnProviderStack(const PreparedStreamRequest& prepared,
                                                        TurnProviderStackInputs inputs);

}  // namespace ondrel
