/*
 * Builds the part of an assistant message that shows its thinking and tool use: a header that
 * opens onto the reasoning text and tool rows, a standing indicator, both, or an empty node.
 * reasoningBlock picks among these from the message's content and the two flags passed in. Which
 * messages are open is kept in the view state as a set of message ids; the header's button changes
 * that set and the next build reads it back.
 */
#include "assistant/conversation/internal/AssistantReasoningBlock.h"

#include <chrono>

#include "aiviews/ActivityIndicators.h"
#include "assistant/conversation/internal/AssistantToolActivity.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"

namespace ondrel {

using namespace ui;

bool showsReasoningDisclosure(const ChatMessage& message) {
  return (message.reasoningSummary && !platform::isBlank(*message.reasoningSummary)) ||
         !message.toolCalls.empty() || !message.webSearchSources.empty();
}

void toggleReasoningExpansion(AssistantConversationViewState& view, const std::string& messageID) {
  auto ids = view.expandedReasoningMessageIDs.peek();
  // erase returns how many ids it removed. Zero means the message was collapsed, so its id is
  // added; otherwise the erase has already collapsed it. The work is done on a copy, which is then
  // set back whole.
  if (!ids.erase(messageID)) ids.insert(messageID);
  view.expandedReasoningMessageIDs.set(std::move(ids));
}

Node thinkingIndicator(std::vector<std::string> statusMessages) {
  return embed(std::make_shared<ThinkingIndicatorView>(std::move(statusMessages)))
      .id(AssistantScrollAnchor::kThinkingRow)
      .accessibilityIdentifier("assistant.thinking");
}

namespace {

Node webActivitySummaryRow(const std::string& label) {
  return HStack(VerticalAlignment::center, 6,
                {SystemImage("globe").font(Font::system(11, FontWeight::medium)),
                 Text(label).font(Font::system(12, FontWeight::medium))})
      .padding(Edge::kVertical, 2)
      .foregroundStyle(Color::secondary())
      .accessibilityElement(AccessibilityChildBehavior::combine);
}

Node reasoningDisclosure(const ChatMessage& message, bool isStreaming, bool isExpanded,
                         const std::shared_ptr<AssistantConversationViewState>& view) {
  std::string title = platform::localized(isStreaming ? "Thinking" : "Thought");
  Node chevron = SystemImage("chevron.right")
                     .font(Font::system(9, FontWeight::semibold))
                     .foregroundStyle(Color::tertiary())
                     .frame(10, 10)
                     .rotationEffect(isExpanded ? 90 : 0);
  Node label = HStack(VerticalAlignment::center, 6,
                      {embed(std::make_shared<ShimmeringStatusText>(
                           title, Font::system(12, FontWeight::medium), isStreaming)),
                       chevron})
                   .padding(Edge::kVertical, 1)
                   .contentShape(Shape::rectangle());
  // The button's action holds the view state weakly, so a node that outlives the conversation does
  // not keep that state alive, and a click after it is gone does nothing.
  std::weak_ptr<AssistantConversationViewState> weak = view;
  Node header = Button(label,
                       [weak, id = message.id.str()] {
                         if (auto v = weak.lock()) toggleReasoningExpansion(*v, id);
                       })
                    .buttonStyle(ButtonStyleKind::plain)
                    .help(platform::localized(isExpanded ? "Hide thinking" : "Show thinking"))
                    .id("reasoning.header." + message.id);
  std::vector<Node> parts{header};
  if (isExpanded) {
    std::vector<Node> content;
    // The summary is tested again because tool calls or web sources alone are enough to bring up
    // the disclosure; a blank summary would add an empty text line.
    if (message.reasoningSummary && !platform::isBlank(*message.reasoningSummary))
      content.push_back(Text(platform::trimmed(*message.reasoningSummary))
                            .font(Font::system(12))
                            .foregroundStyle(Color::secondary())
                            .textSelection(true)
                            .fixedSize(false, true));
    for (const auto& call : message.toolCalls) content.push_back(toolCallRow(call, isStreaming));
    // The summary row stands in for web activity known only by its sources. With tool calls
    // present, their own rows already tell it.
    if (message.toolCalls.empty() && !message.webSearchSources.empty())
      content.push_back(webActivitySummaryRow(platform::localized(
          message.containsFetchedWebSource() ? "Read the page" : "Searched the web")));
    parts.push_back(VStack(HorizontalAlignment::leading, 6, std::move(content)));
  }
  return VStack(HorizontalAlignment::leading, 6, std::move(parts))
      .accessibilityElement(AccessibilityChildBehavior::contain);
}

}  // namespace

Node reasoningBlock(const ChatMessage& message, bool isStreaming, bool isAwaitingContent,
                    const std::shared_ptr<AssistantConversationViewState>& view) {
  // Here the message has neither tool calls nor web sources, so the status list can carry a
  // transport retry text but never reaches "Drafting".
  if (!showsReasoningDisclosure(message)) {
    if (isAwaitingContent) return thinkingIndicator(activityStatusMessages(message));
    return Node();
  }
  bool isExpanded = view->expandedReasoningMessageIDs.get().contains(message.id.str());
  std::vector<Node> parts{reasoningDisclosure(message, isStreaming, isExpanded, view)};
  // When expanded, the tool rows show the progress themselves, so the separate indicator appears
  // only under a collapsed header.
  if (isAwaitingContent && !isExpanded)
    parts.push_back(thinkingIndicator(activityStatusMessages(message)));
  return VStack(HorizontalAlignment::leading, 6, std::move(parts));
}

}  // namespace ondrel
