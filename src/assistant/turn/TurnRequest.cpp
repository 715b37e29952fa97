/*
 * Turns the values of one chat turn into a stream request and the chain of providers that runs it.
 * Reference blocks feed the model input, and that input joins the chosen history and file URLs in
 * the prepared request. The prepared request must exist before the stack is made, because its
 * model, search backend and private-context flag decide how the stack is wired. DeepSeek models on
 * provider-native search are a special case: except for one model, they are switched to a
 * DeepSeekSearchService under the ondrelExtension backend.
 */
#include "assistant/turn/TurnRequest.h"

#include <algorithm>

#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/AIProviderCapabilities.h"
#include "assistant/turn/AssistantSystemPrompt.h"
#include "assistant/turn/TurnAttachments.h"
#include "assistant/turn/TurnContext.h"
#include "assistant/turn/TurnHistory.h"
#include "platform/HttpClient.h"
#include "platform/TextTrimming.h"
#include "platform/UserDefaults.h"
#include "preferences/AppSettings.h"
#include "websearch/BraveSearchService.h"
#include "websearch/DeepSeekWebTools.h"
#include "websearch/JinaSearchService.h"
#include "websearch/WebFetchComposition.h"
#include "websearch/WebSearchCoordinator.h"

namespace ondrel {

namespace {

using Block = ChatTurnInput::ReferenceBlock;

// A missing setting and a raw value that matches no known provider both come back as none, so
// callers need no separate error path.
ExternalWebSearchProvider storedWebSearchProvider(const platform::UserDefaults& defaults) {
  auto stored = defaults.stringValue(settings::kExternalWebSearchProvider);
  if (stored) {
    if (auto provider = externalWebSearchProviderFromRawValue(*stored)) return *provider;
  }
  return ExternalWebSearchProvider::none;
}

// Decides from the model ID's own provider, not from the provider that streams the turn. With the
// providerNative backend, "deepseek:deepseek-v4-pro" loses its 9-character prefix, equals the
// excluded name and gives false; another DeepSeek model gives true.
bool usesDeepSeekSearch(const PreparedStreamRequest& prepared, AIProvider modelProvider) {
  if (prepared.webSearchBackend != AIWebSearchBackend::providerNative) return false;
  if (modelProvider != AIProvider::deepseek) return false;
  // The view lets the prefix be cut off without copying or changing the model string in the
  // request.
  std::string_view model = prepared.request.model;
  if (model.starts_with("deepseek:")) model.remove_prefix(9);
  return platform::trimmed(model) != "deepseek-v4-pro";
}

}  // namespace

std::optional<Block> noteContextReferenceBlock(const AINoteContext& context) {
  // A title alone is enough to go on to rendering; the early return needs both no content and a
  // missing or blank title.
  if (!context.hasContent() && platform::isBlank(context.noteTitle.value_or("")))
    return std::nullopt;
  // Trimming comes before the emptiness test, so a rendering made of whitespace alone gives no
  // block either.
  std::string content = platform::trimmed(context.renderedPromptContext());
  if (content.empty()) return std::nullopt;
  Block block;
  block.kind = Block::Kind::note;
  block.title = context.noteTitle;
  block.content = std::move(content);
  block.noteID = context.noteID;
  // Text taken from another application names where it came from, so the sent message shows
  // that application's card rather than an anonymous note.
  if (!context.isFromAppleNotes()) block.sourceContext = contextCard(context);
  return block;
}

std::vector<Block> turnReferenceBlocks(AINoteContext context, std::vector<Block> mentionBlocks,
                                       std::int64_t noteImageFileCount, std::int64_t uploadCount) {
  // Merging needs an Apple Notes context that has both text and an ID. Without note text, for
  // instance when just a title is known, the context stays as it is and the mention remains a
  // block of its own.
  if (context.isFromAppleNotes() && !context.noteText.empty() && context.noteID) {
    // The first mention with the same note ID wins; its content and title are the ones the context
    // takes over.
    auto match = std::find_if(mentionBlocks.begin(), mentionBlocks.end(), [&](const Block& block) {
      return block.kind == Block::Kind::note && block.noteID && *block.noteID == *context.noteID;
    });
    if (match != mentionBlocks.end()) {
      // The mention holds the note's full text: the context carries it once, the mention goes.
      Block current = *match;
      // The context is a by-value parameter, so overwriting its text and title here leaves the
      // caller's copy alone. A mention without a title keeps the context's title.
      context.noteText = current.content;
      if (current.title) context.noteTitle = current.title;
      // The predicate compares against the copy in current, not the matched element, because
      // erase_if moves elements within the vector while it runs and a reference into it would
      // change meaning. Further mentions of the same note go too: note-1, note-2, note-1 leaves
      // note-2.
      std::erase_if(mentionBlocks,
                    [&](const Block& block) { return !keepsReferenceBlock(block, current); });
    }
  }
  // The order of the pushes is the order of the blocks in the prompt: context, remaining mentions,
  // attachments note.
  std::vector<Block> blocks;
  if (auto contextBlock = noteContextReferenceBlock(context))
    blocks.push_back(std::move(*contextBlock));
  for (Block& block : mentionBlocks) blocks.push_back(std::move(block));
  std::string attachments =
      platform::trimmed(attachmentsPromptSection(noteImageFileCount, uploadCount));
  // An empty section means there is nothing to announce, so a turn without files gets no
  // attachment block.
  if (!attachments.empty()) {
    Block block;
    block.kind = Block::Kind::attachment;
    block.content = std::move(attachments);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

AIModelInput turnModelInput(const TurnRequestConfiguration& configuration, std::string question,
                            std::vector<ChatTurnInput::InstructionBlock> taskInstructions,
                            std::vector<Block> referenceBlocks, platform::WallTime turnDate,
                            std::string_view locale) {
  AIModelInput input;
  input.appInstructions = assistantSystemPrompt(turnDate, locale);
  input.defaultPreferences = std::string(kAssistantDefaultPreferences);
  // Empty custom instructions become an unset optional rather than an empty string, so they do not
  // count as the user's own content when the private-context flag is worked out.
  input.userPreferences = trimmedCustomInstructions(configuration.customInstructions);
  input.taskInstructions = std::move(taskInstructions);
  input.referenceContext = std::move(referenceBlocks);
  input.request = std::move(question);
  return input;
}

// A normal turn takes recent history, and its extra files come from those selected messages alone,
// so the history limit bounds the files as well. A steering turn derives attachment groups from
// the whole conversation and uses them twice, to annotate the history and to list the files.
TurnHistorySelection selectTurnHistory(const std::vector<ChatMessage>& conversation,
                                       std::string_view question, bool isSteering,
                                       std::int64_t historyLimit, AIProvider provider,
                                       std::int64_t noteImageFileCount,
                                       const std::filesystem::path& imageRoot) {
  TurnHistorySelection selection;
  if (!isSteering) {
    selection.history = recentHistoryMessages(conversation, historyLimit);
    selection.webSearchQuery = std::string(question);
    // Reads selection.history, so it has to follow the assignment above.
    selection.extraFileURLs = historyAttachmentURLs(selection.history, provider, imageRoot);
    return selection;
  }
  // The annotations in the history and the URL list must come from the same groups, otherwise the
  // text would describe other files than the ones attached.
  auto groups = steeringHistoryAttachmentGroups(conversation, provider);
  selection.history = annotatedHistoryMessages(historyMessages(conversation, historyLimit), groups,
                                               noteImageFileCount);
  // The query joins the pending request text with the new question, so a search covers both:
  // "pending" and "next" give "pending", a blank line, then "next".
  selection.webSearchQuery = combinedRequestText(question, conversation, true);
  selection.extraFileURLs = steeringAttachmentURLs(groups, imageRoot);
  return selection;
}

PreparedStreamRequest makePreparedStreamRequest(const TurnRequestConfiguration& configuration,
                                                AIProvider provider, AIModelInput input,
                                                std::vector<ChatMessage> history,
                                                std::vector<std::string> attachmentURLs,
                                                std::optional<std::string> conversationID,
                                                platform::WallTime turnDate,
                                                const platform::UserDefaults& defaults) {
  PreparedStreamRequest prepared;
  prepared.webSearchBackend = configuration.webSearchBackend;
  prepared.turnDate = turnDate;
  // The flag and the trace read input, history and attachmentURLs, which are moved into the
  // request further down. Both must stay above those moves, or they would look at moved-from
  // values. One history message or one file is enough to set the flag.
  prepared.hasPrivateWebSearchContext =
      input.hasNonWebUserContent() || !history.empty() || !attachmentURLs.empty();
  prepared.performanceTrace =
      AIPerformanceTrace::start(AIPerformanceKind::chat, provider, configuration.model,
                                static_cast<std::int64_t>(input.characterCount(history)),
                                static_cast<std::int64_t>(attachmentURLs.size()));

  AIStreamRequest& request = prepared.request;
  request.input = std::move(input);
  request.model = configuration.model;
  request.reasoningEffort = configuration.reasoningEffort;
  // Carries the ID of the trace started above, so events logged for the request can be matched to
  // that trace.
  request.performanceContext =
      AIPerformanceContext{AIPerformanceKind::chat, prepared.performanceTrace.requestID};
  request.conversationID = std::move(conversationID);
  request.attachments = std::move(attachmentURLs);
  request.history = std::move(history);
  request.webSearchMode = configuration.webSearchMode;
  request.webFetchMode = AIWebFetchMode::off;
  request.allowsGeneratedImages = supportsGeneratedImages(provider);
  // The user's choice and the support of provider and model must both hold; the setting alone
  // cannot turn the notes query on.
  request.allowsLocalNotesQuery = configuration.allowsLocalNotesQuery &&
                                  supportsLocalNotesQuery(provider, configuration.model, defaults);
  request.transportRetryPolicy = AITransportRetryPolicy::interactive();
  return prepared;
}

// Builds from the inside out: search service, fetch adapter, base provider, search coordinator,
// fetch coordinator. userDefaults and credentials are dereferenced without a check, so both must
// be set; http, caches, baseProvider and pageReader may be null and have fallbacks.
std::shared_ptr<AIStreamProvider> makeTurnProviderStack(const PreparedStreamRequest& prepared,
                                                        TurnProviderStackInputs inputs) {
  const platform::UserDefaults& defaults = *inputs.userDefaults;
  std::shared_ptr<const CredentialStoring> credentials = inputs.credentials;
  auto http = inputs.http ? inputs.http : platform::HttpClient::shared();
  const AIStreamRequest& request = prepared.request;
  AIProvider modelProvider = providerForModelID(request.model);

  std::string locale = inputs.locale;
  std::shared_ptr<WebSearchProviding> search;
  // Brave is the fallback for each value other than jina, none included. Whether a service is
  // really configured travels separately in isExternalSearchConfigured.
  if (storedWebSearchProvider(defaults) == ExternalWebSearchProvider::jina) {
    search = std::make_shared<JinaSearchService>(credentials, http);
  } else {
    // The closure holds its own copy of the locale, so it stays valid after this function returns.
    search = std::make_shared<BraveSearchService>(credentials, http, [locale] { return locale; });
  }

  const WebFetchCaches& caches = inputs.caches ? *inputs.caches : sharedWebFetchCaches(credentials);
  // Uses the backend as prepared, before the DeepSeek case below changes the local copy, so the
  // adapter is chosen for the backend the turn asked for.
  ExternalWebFetchAdapter adapter =
      externalWebFetchAdapter(caches, resolvedExternalWebFetchProvider(defaults, *credentials),
                              inputs.provider, request.webSearchMode, prepared.webSearchBackend);

  std::shared_ptr<AIStreamProvider> base = inputs.baseProvider;
  // With a base provider given, the factory is not called and notesQuery goes unused.
  if (!base) {
    base = AIStreamProviderFactory::makeProvider(inputs.provider, inputs.userDefaults,
                                                 inputs.notesQuery, true);
  }

  AIWebSearchBackend backend = prepared.webSearchBackend;
  bool isExternalSearchConfigured = inputs.isExternalSearchConfigured;
  // Replaces the Brave or Jina service chosen above. The backend and the configured flag have to
  // change along with it, since the coordinator receives all three and would otherwise still be
  // told providerNative.
  if (usesDeepSeekSearch(prepared, modelProvider)) {
    search = std::make_shared<DeepSeekSearchService>(
        DeepSeekWebToolsClient(credentials, http), [] { return std::chrono::system_clock::now(); });
    backend = AIWebSearchBackend::ondrelExtension;
    isExternalSearchConfigured = true;
  }

  // The turn's own page reader, for the pages of search results, lives as long as its coordinator.
  std::shared_ptr<WebPageContentFetching> pageReader = inputs.pageReader;
  if (!pageReader) pageReader = std::make_shared<WebPageContentFetcher>();
  auto webSearch = std::make_shared<WebSearchCoordinator>(
      inputs.provider, base, inputs.webSearchQuery, prepared.hasPrivateWebSearchContext, search,
      std::move(pageReader), adapter.fetcher, isExternalSearchConfigured, backend,
      prepared.turnDate, locale);
  // The outermost layer is what the caller streams from. It gets the same adapter whose fetcher
  // went to the search coordinator, so linked pages and search results are read through one choice
  // of fetcher.
  return std::make_shared<WebFetchCoordinator>(
      inputs.provider, webSearch, inputs.webSearchQuery, adapter, std::nullopt,
      prepared.hasPrivateWebSearchContext, std::move(inputs.fetchAnalytics));
}

}  // namespace ondrel
