#include "assistant/conversation/AssistantConversationArea.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

#include "aiviews/CopyMessageButton.h"
#include "assistant/chrome/AttachmentLabels.h"
#include "assistant/conversation/AssistantMessageActions.h"
#include "assistant/conversation/internal/AssistantAnswerColumn.h"
#include "assistant/conversation/internal/AssistantTranscriptRows.h"
#include "assistant/conversation/internal/AssistantUserMessageColumn.h"
#include "assistant/conversation/internal/AssistantUserMessagePresentation.h"
#include "assistant/conversation/navigator/AIAssistantConversationNavigator.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/async/Runtime.h"
#include "ui/Animation.h"
#include "ui/EquatableView.h"
#include "ui/NodeData.h"
#include "ui/View.h"

namespace ondrel {

using namespace ui;

namespace {

using Role = ChatMessage::Role;
using MessageIDs = AIAssistantPanelState::RetryTarget::MessageIDs;
using namespace transcript_rows;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr UnitPoint kSentMessageAnchor{0.5, 0.14};
constexpr const char* kViewportSpace = "assistant.transcript.viewport";

FrameSpec maxWidth(double width, Alignment alignment = Alignment::center()) {
  return FrameSpec{std::nullopt, std::nullopt, width,    std::nullopt,
                   std::nullopt, std::nullopt, alignment};
}

// The centred reading column shared with the composer.
Node readableColumn(Node content) {
  return content.frame(maxWidth(kInfinity, Alignment::leading()))
      .frame(maxWidth(800))
      .frame(maxWidth(kInfinity))
      .padding(Edge::kHorizontal, 24)
      .frame(maxWidth(1000))
      .frame(maxWidth(kInfinity));
}

bool isDark(const ViewContext& context) {
  return context.environment().colorScheme == ColorScheme::dark;
}

double composerClearance(const AssistantConversationContext& c) {
  return std::max(c.estimatedComposerHeight, 172.0);
}

AssistantActionContext actionContext(const AssistantConversationContext& c) {
  AssistantActionContext a;
  a.view = c.view;
  a.callbacks = c.callbacks;
  a.retry.availableModels = c.state->availableModels.get();
  a.retry.selectedModel = c.state->selectedModel.get();
  a.retry.defaults = c.state->userDefaults();
  std::weak_ptr<AIAssistantPanelState> weak = c.state;
  a.retry.storedReasoningEffortsByModel = [weak] {
    auto s = weak.lock();
    return s ? s->storedReasoningEffortsByModel() : std::map<std::string, std::string>{};
  };
  return a;
}

// --- Scrolling --------------------------------------------------------------------------------

std::optional<std::string> bottomScrollTarget(const AIAssistantPanelState& state) {
  if (state.isAwaitingResponseContent()) return std::string(AssistantScrollAnchor::kThinkingRow);
  if (!state.messages.peek().empty() || state.presentedError.peek())
    return std::string(AssistantScrollAnchor::kBottom);
  return std::nullopt;
}

void scrollToBottom(const AssistantConversationContext& c, const ScrollProxy& proxy,
                    bool animated) {
  auto target = bottomScrollTarget(*c.state);
  if (!target) return;
  std::optional<Animation> animation;
  if (animated) animation = Animation::easeOut(0.18);
  withAnimation(animation, [&] { proxy.scrollTo(*target, UnitPoint::bottom()); });
}

void scheduleScrollToBottom(const AssistantConversationContext& c, const ScrollProxy& proxy,
                            bool animated) {
  platform::postToMain([c, proxy, animated] { scrollToBottom(c, proxy, animated); });
}

std::optional<std::string> latestUserMessageID(const std::vector<ChatMessage>& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it)
    if (it->role == Role::user) return it->id.str();
  return std::nullopt;
}

void scrollToSentMessageAnchor(const std::string& id, const ScrollProxy& proxy, bool animated) {
  std::optional<Animation> animation;
  if (animated) animation = Animation::easeOut(0.18);
  withAnimation(animation, [&] { proxy.scrollTo(id, kSentMessageAnchor); });
}

void scheduleScrollToSentMessageAnchor(const AssistantConversationContext& c,
                                       const ScrollProxy& proxy, bool animated) {
  auto anchor = c.view->anchoredUserMessageID.peek();
  if (!c.state->isRunning.peek() || !anchor) return;
  platform::postToMain(
      [id = *anchor, proxy, animated] { scrollToSentMessageAnchor(id, proxy, animated); });
}

void handleMessageCountChange(const AssistantConversationContext& c, const ScrollProxy& proxy) {
  if (!c.state->isRunning.peek()) return;
  const auto& messages = c.state->messages.peek();
  auto latest = latestUserMessageID(messages);
  if (!latest) return;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it)
    if (it->role != Role::context) {
      c.view->navigatedConversationStepID.set(it->id.str());
      break;
    }
  if (c.view->anchoredUserMessageID.peek() == latest) return;
  c.view->anchoredUserMessageID.set(latest);
  scheduleScrollToSentMessageAnchor(c, proxy, true);
}

void resetConversationScrollState(const AssistantConversationContext& c, const ScrollProxy& proxy) {
  c.view->anchoredUserMessageID.set(std::nullopt);
  c.view->isMaintainingSentMessageAnchor.set(true);
  c.view->visibleActiveConversationStepID.set(std::nullopt);
  c.view->navigatedConversationStepID.set(std::nullopt);
  scheduleScrollToBottom(c, proxy, false);
}

void handleScrollPhaseChange(const AssistantConversationContext& c, ScrollPhase phase) {
  c.view->isConversationScrolling.set(phase != ScrollPhase::idle);
  bool userMoved = phase == ScrollPhase::interacting || phase == ScrollPhase::decelerating;
  c.view->isMaintainingSentMessageAnchor.set(c.view->isMaintainingSentMessageAnchor.peek() &&
                                             !userMoved);
  if (phase == ScrollPhase::interacting) c.view->navigatedConversationStepID.set(std::nullopt);
}

void handleVisibleMessagesChange(const AssistantConversationContext& c,
                                 const std::vector<std::string>& visible) {
  auto active = visibleActiveConversationStepID(c.state->messages.peek(), visible);
  c.view->visibleActiveConversationStepID.set(active);
  if (c.view->navigatedConversationStepID.peek() == active)
    c.view->navigatedConversationStepID.set(std::nullopt);
}

// --- Rows -------------------------------------------------------------------------------------

Node contextMessageRow(const ChatMessage& message, bool dark) {
  if (!message.contextCard) return Node();
  const auto& card = *message.contextCard;
  bool notes = card.source == ChatMessage::ContextCard::Source::appleNotes;
  std::optional<platform::ApplicationIcon> appIcon;
  if (notes) {
    if (const auto& icon = appleNotesAppIcon()) appIcon = icon->icon;
  } else {
    appIcon = applicationIcon(card.bundleIdentifier);
  }
  Node icon = appIcon ? Image(appIcon->image.rgba, {static_cast<double>(appIcon->image.width),
                                                    static_cast<double>(appIcon->image.height)})
                            .resizable()
                            .frame(26, 26)
                            .accessibilityHidden(true)
                      : SystemImage(notes ? "note.text" : "app")
                            .font(Font::system(18, FontWeight::medium))
                            .foregroundStyle(Color::accentColor())
                            .frame(26, 26);
  Node texts = VStack(
      HorizontalAlignment::leading, 2,
      {Text(card.title).font(Font::system(13)).lineLimit(1).truncationMode(TruncationMode::tail),
       Text(platform::localized(card.subtitle))
           .font(Font::system(11, FontWeight::medium))
           .foregroundStyle(Color::secondary())
           .lineLimit(1)});
  Node cardView = VStack(HorizontalAlignment::leading, 8,
                         {HStack(VerticalAlignment::center, 10, {icon, texts})})
                      .padding(Edge::kHorizontal, 12)
                      .padding(Edge::kVertical, 10)
                      .frame(300, std::nullopt, Alignment::leading())
                      .background(Color::primary().withOpacity(dark ? 0.12 : 0.07),
                                  Shape::roundedRectangle(14, true))
                      .overlay(RoundedRectangle(14, true).stroke(
                          Color::primary().withOpacity(dark ? 0.08 : 0.05), 1));
  return HStack({Spacer(64), cardView}).frame(maxWidth(kInfinity, Alignment::trailing()));
}

Node userMessageRow(const AssistantConversationContext& c, const ChatMessage& message, bool dark) {
  auto view = c.view;
  bool copied = view->copiedMessageID.get() == message.id;
  bool highlighted = view->hoveredMessageID.get() == message.id || copied;
  auto presentation = userMessagePresentation(c.state->messages.get(), message);
  std::vector<Node> column = userMessageColumn({.message = message,
                                                .presentation = presentation,
                                                .isHighlighted = highlighted,
                                                .isCopied = copied,
                                                .dark = dark,
                                                .imageRoot = c.imageRoot},
                                               view);
  std::weak_ptr<AssistantConversationViewState> weak = view;
  Node row = VStack(HorizontalAlignment::trailing, 6, std::move(column));
  if (view->anchoredUserMessageID.get() == message.id) {
    row = row.onGeometryChange(kViewportSpace, [weak, id = message.id](Rect frame) {
      auto v = weak.lock();
      if (!v) return;
      auto& progress = v->anchorProgress;
      double target = kSentMessageAnchor.y * (progress.viewportHeight - frame.height());
      progress.messageID = id;
      progress.reached = progress.viewportHeight > 0 && std::abs(frame.minY() - target) < 0.5;
    });
  }
  // The column keeps 72 points clear before it, as a 64-point spacer beside it in a row would with
  // the row's 8 between them, in the frame that also tracks the hover.
  return row.frame(maxWidth(kInfinity, Alignment::trailing()), EdgeInsets{.leading = 72})
      .onHover([weak, id = message.id.str()](bool hovering) {
        withAnimation(Animation::easeOut(0.12), [&] {
          if (auto v = weak.lock()) setHoveredMessage(*v, id, hovering);
        });
      });
}

Node assistantMessageRow(const AssistantConversationContext& c, const ChatMessage& message,
                         const std::optional<MessageIDs>& ids, bool dark) {
  AssistantAnswerColumnInputs inputs{.message = message};
  inputs.isStreaming = isStreamingMessage(*c.state, message);
  inputs.isAwaitingContent = inputs.isStreaming && c.state->isAwaitingResponseContent();
  inputs.retryUserMessageID = messageRetryUserMessageID(*c.state, message, ids);
  const auto& excerpts = c.state->noteExcerptsByMessageID.get();
  if (auto it = excerpts.find(message.id.str()); it != excerpts.end())
    inputs.noteExcerpts = it->second;
  inputs.imageRoot = c.imageRoot;
  inputs.dark = dark;
  // The column keeps 72 points clear after it, as a 64-point spacer beside it in a row would
  // with the row's 8 between them, but is laid out for its one width: a row measures its
  // children with no width and with any to share itself out, so the whole streamed answer three
  // times at every delta.
  inputs.clearanceAfter = 72;
  return assistantMessageColumn(inputs, actionContext(c));
}

Node messageRow(const AssistantConversationContext& c, const ChatMessage& message,
                const std::optional<MessageIDs>& ids, bool dark) {
  switch (message.role) {
    case Role::context:
      if (isContextCardFoldedIntoNextUserMessage(c.state->messages.get(), message)) return Node();
      return contextMessageRow(message, dark);
    case Role::user:
      return userMessageRow(c, message, dark);
    case Role::assistant:
      if (message.hasDisplayableContent() || isStreamingMessage(*c.state, message))
        return assistantMessageRow(c, message, ids, dark);
      return Node();
  }
  return Node();
}

// --- Empty state ------------------------------------------------------------------------------

bool canAskGreetingQuestion(const AIAssistantPanelState& state) {
  const auto& models = state.availableModels.get();
  const auto& context = state.noteContext.get();
  bool attachedContext = context.hasContent() ||
                         (context.noteTitle && !platform::isBlank(*context.noteTitle)) ||
                         !state.noteImages.get().empty();
  return platform::isBlank(state.question.get()) && state.pendingAttachments.get().empty() &&
         !attachedContext && !state.isRunning.get() &&
         std::find(models.begin(), models.end(), state.selectedModel.get()) != models.end();
}

Node emptyConversationState(const AssistantConversationContext& c) {
  auto view = c.view;
  bool canAsk = canAskGreetingQuestion(*c.state);
  bool hovered = view->isGreetingQuestionHovered.get();
  std::weak_ptr<AssistantConversationViewState> weakView = view;
  std::weak_ptr<AIAssistantPanelState> weakState = c.state;
  auto onAsk = c.callbacks.onAsk;
  auto questionButton = [&](bool hidden) {
    Node label = SystemImage("questionmark.circle")
                     .font(Font::system(15, FontWeight::medium))
                     .foregroundStyle(Color::secondary().withOpacity(hovered ? 0.9 : 0.78))
                     .frame(24, 24)
                     .background(hovered ? Color::primary().withOpacity(0.12) : Color::clear(),
                                 Shape::circle());
    Node button = Button(label,
                         [hidden, weakView, weakState, onAsk] {
                           auto v = weakView.lock();
                           auto s = weakState.lock();
                           if (hidden || !v || !s || !canAskGreetingQuestion(*s)) return;
                           s->question.set(platform::localizedFormat(
                               "What language or country is the greeting \"%@\" from? Keep the "
                               "answer brief.",
                               {v->emptyStateGreeting.peek()}));
                           if (onAsk) onAsk();
                         })
                      .buttonStyle(ButtonStyleKind::plain)
                      .offset(0, -2)
                      .opacity(hidden ? 0 : 1)
                      .allowsHitTesting(!hidden)
                      .accessibilityHidden(hidden)
                      .help(platform::localized("Ask where this greeting is from"))
                      .accessibilityLabel(platform::localized("Ask where this greeting is from"));
    if (hidden) return button;
    return button
        .onHover([weakView](bool hovering) {
          withAnimation(Animation::easeOut(0.12), [&] {
            if (auto v = weakView.lock()) v->isGreetingQuestionHovered.set(hovering);
          });
        })
        .accessibilityIdentifier("greeting.question");
  };
  Node row = HStack(VerticalAlignment::center, 6,
                    {questionButton(true),
                     Text(view->emptyStateGreeting.get())
                         .font(Font::system(26, FontWeight::semibold))
                         .lineLimit(1)
                         .fixedSize(false, true)
                         .id("greeting"),
                     questionButton(!canAsk)});
  const auto& context = c.state->noteContext.get();
  std::string title = !platform::isBlank(context.noteText) ? "How can I help with this note?"
                                                           : "How can I help you today?";
  Node mark = SystemImage("sparkles")
                  .font(Font::system(38, FontWeight::medium))
                  .foregroundStyle(Color::secondary())
                  .opacity(0.55)
                  .frame(88, 88);
  return VStack(HorizontalAlignment::center, 14,
                {mark, VStack(HorizontalAlignment::center, 8,
                              {row.frame(maxWidth(kInfinity)),
                               Text(platform::localized(title))
                                   .font(Font::system(13, FontWeight::medium))
                                   .foregroundStyle(Color::secondary())})})
      .frame(maxWidth(kInfinity))
      .frame(FrameSpec{std::nullopt, std::nullopt, kInfinity, 362, std::nullopt, std::nullopt,
                       Alignment::center()})
      .accessibilityIdentifier("assistant.empty");
}

// --- The transcript ---------------------------------------------------------------------------

Node errorEntry(const AssistantConversationContext& c, const std::string& message) {
  return HStack(VerticalAlignment::top, 8,
                errorMessageContent(message, errorRetryUserMessageID(*c.state), actionContext(c)))
      .padding(Edge::kHorizontal, 12)
      .padding(Edge::kVertical, 10)
      .background(Color::red().withOpacity(0.08), Shape::roundedRectangle(12, true))
      .frame(maxWidth(420, Alignment::leading()))
      .id("assistant.error");
}

// The rows of a long chat far from what the viewport shows are not kept: a run of them is one clear
// gap of their height as last laid out, so that the rows shown stay where they are while the
// transcript holds (and lays out, and visits) only what is near the viewport and the latest rows.
constexpr double kRowSpacing = 18;
// The latest messages, where a turn's changes land: the turn's question, context card and answer,
// and the one before. Each built row is moved by every scroll that brings a sent question up to
// its anchor, so a long answer two turns back, far above the viewport, stands as a gap.
constexpr std::size_t kAlwaysBuiltRows = 4;

RowKey rowKey(const AssistantConversationContext& c, const RowKeyInputs& inputs, RowCache& cache,
              const ChatMessage& message, bool dark, const std::optional<MessageIDs>& ids) {
  RowKey key;
  key.dark = dark;
  key.hovered = inputs.hovered == message.id;
  key.copied = inputs.copied == message.id;
  key.anchored = inputs.anchored == message.id;
  if (message.role == Role::user) {
    key.precedingCards = precedingContextCards(inputs.messages, message);
    return key;
  }
  if (message.role == Role::context) {
    key.folded = isContextCardFoldedIntoNextUserMessage(inputs.messages, message);
    return key;
  }
  key.moreHovered = inputs.moreHovered == message.id;
  key.moreOpen = inputs.moreOpen == message.id;
  // The ids of a row's own parts are its message's id, a dot, and the part.
  using ID = RowKeyInputs::ID;
  auto ownID = [&](const ID& id) -> ID {
    const std::string_view own = message.id;
    if (id && id->size() > own.size() && id->starts_with(own) && (*id)[own.size()] == '.')
      return id;
    return std::nullopt;
  };
  key.hoveredCode = ownID(inputs.hoveredCode);
  key.copiedCode = ownID(inputs.copiedCode);
  key.hoveredChip = ownID(inputs.hoveredChip);
  key.sourcesHovered = inputs.sourcesHovered == message.id;
  key.sourcesOpen = inputs.sourcesOpen == message.id;
  key.reasoningExpanded =
      !inputs.expandedReasoning.empty() && inputs.expandedReasoning.contains(message.id.str());
  key.notesExpanded =
      !inputs.expandedNotes.empty() && inputs.expandedNotes.contains(message.id.str());
  key.hoveredNoteURL = inputs.hoveredNoteURL;
  if (ids && ids->assistant == message.id)
    key.retryUserMessageID = messageRetryUserMessageID(*c.state, message, ids);
  if (key.retryUserMessageID) {
    const auto& v = *c.view;
    key.retryPickerOpen = v.isRetryModelPickerPresented.get();
    const auto& models = c.state->availableModels.get();
    if (!cache.models || *cache.models != models) {
      cache.models = std::make_shared<const std::vector<std::string>>(models);
      ++cache.modelsVersion;
    }
    key.models = cache.models;
    key.modelsVersion = cache.modelsVersion;
    key.selectedModel = c.state->selectedModel.get();
  }
  if (auto it =
          inputs.excerpts.empty() ? inputs.excerpts.end() : inputs.excerpts.find(message.id.str());
      it != inputs.excerpts.end())
    key.excerpts = it->second;
  return key;
}

// A clear band of the rows' stack (the first gap, the bottom's clearance), handed over again
// while its height stays: made anew, it would be resolved, laid out and shown again at every
// streamed delta.
const Node& clearBand(RowCache::Band& kept, double height, const char* id = nullptr) {
  if (kept.height != height || kept.node.isEmpty()) {
    Node band = Rectangle().fill(Color::clear()).frame(std::nullopt, height);
    kept = {height, id ? band.id(id) : band};
  }
  return kept.node;
}

Node conversationEntries(const AssistantConversationContext& c, ViewContext& context,
                         const std::optional<MessageIDs>& ids) {
  if (c.state->isConversationEmpty()) return emptyConversationState(c);
  bool dark = isDark(context);
  auto cache = context.local<RowCache>();
  // Read so that a scroll past the built rows builds the rows it brings into view.
  c.view->transcriptWindowGeneration.get();
  const auto revealed = c.view->revealedMessageID.get();
  const double viewport = cache->viewportHeight;
  const bool knowsViewport = viewport > 0 && cache->stackWidth > 0;
  const double margin = std::max(viewport, 400.0);
  const double windowTop = -cache->stackTop - margin;
  const double windowBottom = -cache->stackTop + viewport + margin;
  const ChatMessageList& messages = c.state->messages.get();
  const RowKeyInputs keyInputs(c);
  const std::size_t latestFrom =
      messages.size() > kAlwaysBuiltRows ? messages.size() - kAlwaysBuiltRows : 0;
  RowCache::LeadingGap& leading = cache->leading;
  const auto& revisions = messages.revisions();
  // Whether the message `id` names (none: no message) lies after the leading gap; looked for
  // from the end, where the rows a pass is about mostly are.
  const auto afterLeadingGap = [&](const std::optional<std::string>& id) {
    if (!id) return true;
    for (std::size_t i = messages.size(); i-- > leading.rows;)
      if (messages[i].id == *id) return true;
    return false;
  };
  // Whether the leading gap's rows are still what the last pass made them.
  const auto leadingGapHolds = [&] {
    if (!knowsViewport || leading.rows == 0 || leading.rows > latestFrom ||
        leading.gap > windowTop || leading.state != c.state.get() || leading.view != c.view.get() ||
        leading.dark != dark || cache->rows.size() < leading.rows ||
        leading.inputVersions.size() != keyInputs.versions.size() ||
        !std::equal(revisions.begin(), revisions.begin() + leading.rows, cache->rows.begin(),
                    [](std::uint64_t revision, const RowCache::Row& row) {
                      return row.revision == revision;
                    }))
      return false;
    // A revealed row is built; the retried answer's key reads more than these inputs.
    if (!afterLeadingGap(revealed) || !afterLeadingGap(ids ? ids->assistant : std::nullopt))
      return false;
    for (std::size_t i = 0; i < leading.inputVersions.size(); ++i) {
      const auto &was = leading.inputVersions[i], &is = keyInputs.versions[i];
      if (was.changes == is.changes) continue;
      if (!is.rowID || !afterLeadingGap(*was.rowID) || !afterLeadingGap(*is.rowID)) return false;
    }
    return true;
  };
  std::size_t from = leadingGapHolds() ? leading.rows : 0;  // the first row visited
  std::optional<RowsOfLastPass> last;
  if (!keepRowsInPlace(cache->rows, messages, from)) {
    from = 0;
    last.emplace(std::move(cache->rows));
    cache->rows.clear();
    cache->rows.reserve(messages.size());
  }
  std::vector<std::string_view> built;  // the messages whose rows this pass builds
  std::vector<Node> entries;
  // The next row's top in the stack; the gap gathered (-1: none).
  double y = from > 0 ? leading.y : 0, gap = from > 0 ? leading.gap : -1;
  // The leading gap this pass leaves: rows up to `leadingEnd` lie in it so far; `leadingRows`
  // of them are kept, ending where no context row's card depends on a message after the gap.
  std::size_t leadingEnd = from, leadingRows = from;
  double leadingGap = gap, leadingY = y;
  bool measuring = !knowsViewport;
  bool firstGap = true;
  auto endGap = [&] {
    if (gap < 0) return;
    entries.push_back(firstGap ? clearBand(cache->firstGap, gap)
                               : Rectangle().fill(Color::clear()).frame(std::nullopt, gap));
    firstGap = false;
    gap = -1;
  };
  // The answer streaming is the last message, while the turn runs.
  const std::size_t streaming =
      c.state->isRunning.get() && !messages.empty() ? messages.size() - 1 : messages.size();
  for (std::size_t i = from; i < messages.size(); ++i) {
    const ChatMessage& message = messages[i];
    auto& cached = last ? cache->rows.emplace_back(last->take(i, message.id, messages.revision(i)))
                        : cache->rows[i];
    if (i == streaming) {
      // Built anew on every delta: nothing of it is kept.
      cached = RowCache::Row{.id = rowID(message.id)};
      endGap();
      Node row = messageRow(c, message, ids, dark);
      if (!row.isEmpty()) entries.push_back(row.id(message.id.str()));
      continue;
    }
    // Made only for a row that is built, or whose key is not the plain one.
    std::optional<RowKey> key;
    const auto fullKey = [&]() -> RowKey& {
      if (!key) key = rowKey(c, keyInputs, *cache, message, dark, ids);
      return *key;
    };
    const std::uint64_t revision = messages.revision(i);
    std::uint64_t fingerprint = 0;
    if (!cached.built) {
      fingerprint = isPlainRow(keyInputs, i, message, ids) ? plainKeyFingerprint(dark)
                                                           : keyFingerprint(fullKey());
    }
    const bool changed =
        cached.revision != revision ||
        (cached.built ? cached.built->key != fullKey() : !cached.built.isGapOf(fingerprint));
    cached.revision = revision;
    const bool isBuilt = static_cast<bool>(cached.built);
    const Node* shown = isBuilt && cached.built->node ? &*cached.built->node : nullptr;
    // Resolved by an earlier pass, so laid out by it too.
    if (shown && shown->data().identityHash != 0) cached.height = shown->data().frame.height();
    if (changed) cached.height = -1;
    if (isBuilt && !changed && !shown) {  // a row that shows nothing
      built.push_back(message.id);
      continue;
    }
    const bool measured = cached.height >= 0;
    const bool nearView = y + std::max(cached.height, 0.0) > windowTop && y < windowBottom;
    if (knowsViewport && measured && !nearView && i < latestFrom && message.id != revealed) {
      cached.built.becomeGap(isBuilt ? keyFingerprint(fullKey()) : fingerprint);
      gap = gap < 0 ? cached.height : gap + kRowSpacing + cached.height;
      y += cached.height + kRowSpacing;
      // The retried answer's key reads more than the inputs the leading gap checks.
      if (leadingEnd == i && !(ids && ids->assistant == message.id)) {
        leadingEnd = i + 1;
        if (message.role != Role::context) {
          leadingRows = leadingEnd;
          leadingGap = gap;
          leadingY = y;
        }
      }
      continue;
    }
    if (!measured && !nearView) measuring = true;
    endGap();
    built.push_back(message.id);
    if (changed || !isBuilt) {
      Node row = messageRow(c, message, ids, dark);
      std::optional<Node> node;
      if (!row.isEmpty()) node = row.id(message.id.str());
      cached.built = std::make_unique<RowCache::Row::Built>(std::move(fullKey()), std::move(node));
    }
    if (cached.built->node) {
      entries.push_back(*cached.built->node);
      y += std::max(cached.height, 0.0) + kRowSpacing;
    }
  }
  endGap();
  leading.rows = knowsViewport ? leadingRows : 0;
  if (leading.rows > 0) {
    leading.gap = leadingGap;
    leading.y = leadingY;
    leading.inputVersions = keyInputs.versions;
    leading.state = c.state.get();
    leading.view = c.view.get();
    leading.dark = dark;
  }
  cache->coveredTop = knowsViewport ? windowTop + margin / 2 : 0;
  cache->coveredBottom = knowsViewport ? windowBottom - margin / 2 : 0;
  cache->needsMeasuring = measuring;
  // Answers parsed for rows this pass does not build (another chat, a retried answer, a row far
  // from the viewport) go too.
  std::sort(built.begin(), built.end());
  std::erase_if(c.view->parsedAnswers, [&](const auto& entry) {
    return !std::binary_search(built.begin(), built.end(), std::string_view(entry.first));
  });
  if (const auto& error = c.state->presentedError.get())
    entries.push_back(errorEntry(c, error->message));
  entries.push_back(
      clearBand(cache->bottom, composerClearance(c) + 24, AssistantScrollAnchor::kBottom));
  std::weak_ptr<RowCache> weakCache = cache;
  std::weak_ptr<AssistantConversationViewState> weakView = c.view;
  // The answer grows at its end: its length tells each delta, without a copy of the whole text
  // made and compared at every one.
  const std::size_t lastLength = messages.empty() ? 0 : messages.back().text.size();
  return ScrollViewReader([&](const ScrollProxy& proxy) {
    return VStack(HorizontalAlignment::leading, kRowSpacing, std::move(entries))
        .scrollTargetLayout()
        .onGeometryChange(kViewportSpace,
                          [weakCache, weakView](Rect frame) {
                            auto cache = weakCache.lock();
                            auto view = weakView.lock();
                            if (cache && view) reportRowStack(cache, view, frame);
                          })
        // The answer growing under a sent question keeps that question where it was anchored.
        .onChange(
            lastLength, std::function<void(const std::size_t&)>([c, proxy](const std::size_t&) {
              const auto& progress = c.view->anchorProgress;
              bool reached =
                  progress.reached && c.view->anchoredUserMessageID.peek() == progress.messageID;
              if (c.view->isMaintainingSentMessageAnchor.peek() && !reached)
                scheduleScrollToSentMessageAnchor(c, proxy, false);
            }));
  });
}

// The rows as a component of their own: kept whole while nothing they read changed, so that an
// evaluation for the rail, the scroll phase or the composer does not visit every row of a long
// chat. The callbacks are not compared: they are the panel's, made once with it (rows kept from an
// earlier pass hold them too).
struct TranscriptRowsInputs {
  AssistantConversationContext context;
  std::optional<MessageIDs> ids;
  bool operator==(const TranscriptRowsInputs& o) const {
    return context.state == o.context.state && context.view == o.context.view &&
           context.imageRoot == o.context.imageRoot &&
           context.estimatedComposerHeight == o.context.estimatedComposerHeight && ids == o.ids;
  }
};

Node transcriptRows(const AssistantConversationContext& c, const std::optional<MessageIDs>& ids) {
  return valueComponent(TranscriptRowsInputs{c, ids},
                        [](const TranscriptRowsInputs& in, ViewContext& context) {
                          return conversationEntries(in.context, context, in.ids);
                        });
}

// The panel's header over the transcript's top: its 16-point top padding, its 38-point buttons
// and the 2 points under them. Rows scrolled up under it are cut off there, never drawn under its
// buttons and title; the fade to the transcript's full strength runs from its edge to 88 points.
constexpr double kHeaderBand = 56;

Node fadeMask() {
  return VStack(
      HorizontalAlignment::center, 0,
      {ColorFill(Color::clear()).frame(std::nullopt, kHeaderBand),
       ColorFill(Gradient::linear({"clear", "black"}, UnitPoint::top(), UnitPoint::bottom()))
           .frame(std::nullopt, 88 - kHeaderBand),
       ColorFill(Color::black()),
       ColorFill(Gradient::linear({"black", "clear"}, UnitPoint::top(), UnitPoint::bottom()))
           .frame(std::nullopt, 128)});
}

// Takes its values by copy: writing the view state rebuilds the rail that called it.
void selectConversationStep(AssistantConversationContext c, AIAssistantConversationStep step,
                            ScrollProxy proxy, bool reduceMotion) {
  c.view->anchoredUserMessageID.set(std::nullopt);
  c.view->isMaintainingSentMessageAnchor.set(false);
  c.view->navigatedConversationStepID.set(step.id.str());
  // Its row may lie in a gap of the transcript: built first, then scrolled to.
  c.view->revealedMessageID.set(step.id.str());
  platform::postToMain([id = step.id.str(), proxy, reduceMotion] {
    scrollToSentMessageAnchor(id, proxy, !reduceMotion);
  });
}

Node conversationNavigatorOverlay(const AssistantConversationContext& c, ViewContext& context,
                                  bool showsNavigator,
                                  const AIAssistantConversationStepList& stepList,
                                  const ScrollProxy& proxy) {
  const auto& steps = stepList;
  if (!showsNavigator) return Node();
  // Looked for from the end, where the step the transcript shows mostly is.
  auto contains = [&](const std::optional<std::string>& id) {
    return id && std::any_of(std::make_reverse_iterator(steps.end()),
                             std::make_reverse_iterator(steps.begin()),
                             [&](const auto& s) { return s.id == *id; });
  };
  std::optional<std::string> active;
  if (auto navigated = c.view->navigatedConversationStepID.get(); contains(navigated)) {
    active = navigated;
  } else if (auto visible = c.view->visibleActiveConversationStepID.get(); contains(visible)) {
    active = visible;
  } else if (!steps.empty()) {
    active = steps.back().id;
  }
  bool reduceMotion = context.environment().accessibilityReduceMotion;
  bool scrolling = c.view->isConversationScrolling.get();
  double bottom = composerClearance(c) + 8;
  return GeometryReader([c, stepList, active, scrolling, proxy, reduceMotion, bottom](Size size) {
    std::weak_ptr<AIAssistantPanelState> weakState = c.state;
    return AIAssistantConversationNavigator(
               {.steps = stepList,
                .activeStepID = active,
                .isScrollActive = scrolling,
                .tracksPointerHover = true,
                .previewText =
                    [weakState](const AIAssistantConversationStep& step) {
                      auto s = weakState.lock();
                      return s ? conversationStepPreviewText(step, s->messages.peek(),
                                                             s->isRunning.peek())
                               : std::string();
                    },
                .onSelect =
                    [c, proxy, reduceMotion](const AIAssistantConversationStep& step) {
                      selectConversationStep(c, step, proxy, reduceMotion);
                    }})
        .padding(Edge::kTop, 90)
        .padding(Edge::kBottom, bottom)
        .padding(Edge::kTrailing, conversationNavigatorTrailingInset(size.width))
        .frame(maxWidth(1000, Alignment::trailing()))
        .frame(maxWidth(kInfinity));
  });
}

// The rail's steps, compared by what they hold.
struct SharedSteps {
  AIAssistantConversationStepList list;
  // Of the messages they were last found to be made from (`ChatMessageList::idsRevision`; 0 before
  // they are first made), and whether they show the rail: neither is compared.
  std::uint64_t idsRevision = 0;
  // The revisions of the messages they were made from, which let the next steps made pass over
  // those messages without comparing their identifiers (shared: the shape is copied on every
  // evaluation). Not compared.
  std::shared_ptr<const std::vector<std::uint64_t>> revisions;
  bool made = false;
  bool showsNavigator = false;
  bool operator==(const SharedSteps& other) const { return list == other.list; }
};

// What the transcript around the rows shows of the conversation: a streamed word changes none of
// it.
struct TranscriptShape {
  std::size_t count = 0;
  SharedSteps steps;
  bool showsNavigator = false;
  std::optional<MessageIDs> ids;
  bool operator==(const TranscriptShape&) const = default;
};

// `kept`, the steps as last made, is taken over when the messages make the same: the shape a
// reader keeps to compare with then shares the one list the rail is built from, and a streamed
// word makes no list to compare.
TranscriptShape transcriptShape(const ChatMessageList& messages, const SharedSteps& kept) {
  TranscriptShape shape{.count = messages.size(), .ids = retryMessageIDs(messages)};
  // The same identifiers and roles make the same steps: a long chat's messages are not looked
  // through again on every streamed delta.
  if (kept.made && kept.idsRevision == messages.idsRevision()) {
    shape.steps = kept;
    shape.showsNavigator = kept.showsNavigator;
    return shape;
  }
  // Otherwise they share what they keep of the steps last made, a new message's step appended.
  static const std::vector<std::uint64_t> kNone;
  auto steps = conversationSteps(messages, kept.list, kept.revisions ? *kept.revisions : kNone);
  shape.steps = {
      .list = std::move(steps.steps),
      .idsRevision = messages.idsRevision(),
      .revisions = std::make_shared<const std::vector<std::uint64_t>>(messages.revisions()),
      .made = true,
      .showsNavigator = steps.showsNavigator};
  shape.showsNavigator = steps.showsNavigator;
  return shape;
}

Node conversationTranscript(const AssistantConversationContext& c, ViewContext& context,
                            const ScrollProxy& proxy, const TranscriptShape& shape,
                            const AIAssistantConversationStepList& steps) {
  const bool showsNavigator = shape.showsNavigator;
  const auto& ids = shape.ids;
  std::optional<std::string> errorText;
  if (const auto& error = c.state->presentedError.get()) errorText = error->message;
  Node column = readableColumn(transcriptRows(c, ids)).padding(Edge::kTop, 86);
  return ScrollView(Axis::vertical, column, !showsNavigator)
      .contentMargins(Edge::kTop, 86, ContentMarginPlacement::scrollIndicators)
      .contentMargins(Edge::kBottom, composerClearance(c), ContentMarginPlacement::scrollIndicators)
      .onScrollPhaseChange([c](ScrollPhase, ScrollPhase now) { handleScrollPhaseChange(c, now); })
      .onScrollTargetVisibilityChange(
          0.01,
          [c](const std::vector<std::string>& visible) { handleVisibleMessagesChange(c, visible); })
      .id("assistant.transcript")
      .coordinateSpace(kViewportSpace)
      .onGeometryChange(
          "", [view = c.view](Rect frame) { view->anchorProgress.viewportHeight = frame.height(); })
      .frame(FrameSpec{std::nullopt, std::nullopt, kInfinity, std::nullopt, std::nullopt, kInfinity,
                       Alignment::center()})
      .mask(fadeMask())
      .onAppear([c, proxy] { scheduleScrollToBottom(c, proxy, false); })
      .onChange(shape.count,
                std::function<void(const std::size_t&)>(
                    [c, proxy](const std::size_t&) { handleMessageCountChange(c, proxy); }))
      .onChange(c.state->isRunning.get(),
                std::function<void(const bool&)>([c](const bool& running) {
                  if (running) c.view->isMaintainingSentMessageAnchor.set(true);
                }))
      .onChange(errorText, std::function<void(const std::optional<std::string>&)>(
                               [c, proxy](const std::optional<std::string>& text) {
                                 if (!text) return;
                                 c.view->anchoredUserMessageID.set(std::nullopt);
                                 scheduleScrollToBottom(c, proxy, true);
                               }))
      .onChange(c.state->sessionID.get(),
                std::function<void(const std::string&)>(
                    [c, proxy](const std::string&) { resetConversationScrollState(c, proxy); }))
      .onChange(c.state->currentSessionID.get(),
                std::function<void(const std::optional<std::string>&)>(
                    [c, proxy](const std::optional<std::string>&) {
                      resetConversationScrollState(c, proxy);
                    }))
      .overlay(showsNavigator
                   ? embed(std::make_shared<FunctionView>([c, steps, proxy](ViewContext& overlay) {
                       // Its own view, so that the step the rows make active re-evaluates only it.
                       return conversationNavigatorOverlay(c, overlay, true, steps, proxy);
                     }))
                   : Node(),
               Alignment::trailing());
}

}  // namespace

double conversationNavigatorTrailingInset(double width) {
  double container = 460, content = 412;
  if (width > 1000) {
    container = 1000;
    content = 800;
  } else if (width > 460) {
    container = width;
    content = std::min(width - 48, 800.0);
  }
  double room = std::max((container - content) / 2 - 22, 2.0);
  double cap = width <= 460 ? 2 : 2 + 10 * std::min((width - 460) / 540, 1.0);
  return std::min(room, cap);
}

bool isStreamingMessage(const AIAssistantPanelState& state, const ChatMessage& message) {
  const auto& messages = state.messages.get();
  return state.isRunning.get() && !messages.empty() && messages.back().id == message.id;
}

std::optional<MessageIDs> retryMessageIDs(const std::vector<ChatMessage>& messages) {
  auto turn = AIAssistantPanelState::retryableTurnIndices(messages);
  if (!turn) return std::nullopt;
  MessageIDs ids{messages[turn->userIndex].id.str(), std::nullopt};
  if (turn->assistantIndex) ids.assistant = messages[*turn->assistantIndex].id;
  return ids;
}

std::optional<std::string> messageRetryUserMessageID(const AIAssistantPanelState& state,
                                                     const ChatMessage& message,
                                                     const std::optional<MessageIDs>& ids) {
  if (state.isRunning.get()) return std::nullopt;
  if (const auto& error = state.presentedError.get(); error && error->retryUserMessageID)
    return std::nullopt;
  if (ids && ids->assistant == message.id) return ids->user;
  return std::nullopt;
}

std::optional<std::string> errorRetryUserMessageID(const AIAssistantPanelState& state) {
  if (state.isRunning.get()) return std::nullopt;
  const auto& error = state.presentedError.get();
  if (!error || !error->retryUserMessageID) return std::nullopt;
  auto ids = retryMessageIDs(state.messages.get());
  if (ids && ids->user == *error->retryUserMessageID) return error->retryUserMessageID;
  return std::nullopt;
}

namespace {

// The rail's steps as last made: one list for the rail and every closure it is built in, kept
// while the messages make the same steps (a streamed delta changes no step).
struct StepCache {
  SharedSteps steps;
};

}  // namespace

Node conversationArea(const AssistantConversationContext& context) {
  return embed(std::make_shared<FunctionView>([context](ViewContext& viewContext) -> Node {
    // Only the shape of the conversation is read here (its steps, count and retry target), so a
    // streamed word, which changes none of it, makes only the rows again.
    auto cache = viewContext.local<StepCache>();
    const TranscriptShape shape =
        context.state->messages.select([cache](const ChatMessageList& messages) {
          return transcriptShape(messages, cache->steps);
        });
    cache->steps = shape.steps;
    const auto stepList = cache->steps.list;
    return ScrollViewReader([&](const ScrollProxy& proxy) {
      return conversationTranscript(context, viewContext, proxy, shape, stepList);
    });
  }));
}

}  // namespace ondrel
