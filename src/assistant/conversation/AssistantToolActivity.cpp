/*
 * Turns a message's tool calls into localized text and rows: a title for the call's kind and
 * status, a detail line with its query, counts or failure reason, and a short status for the
 * thinking indicator. toolCallRow joins title and detail with an icon, and treats a call still
 * marked running in a message that no longer streams as interrupted. The functions only read the
 * message, so the wording follows from its current content.
 */
#include "assistant/conversation/internal/AssistantToolActivity.h"

#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "websearch/WebSearchTypes.h"

namespace ondrel {
namespace {

using Kind = ChatMessage::ToolCall::Kind;
using Status = ChatMessage::ToolCall::Status;

constexpr std::string_view kSeparator = " \u00B7 ";

// Not "quoted": for a std::string argument, lookup would pick std::quoted instead.
std::string inCurlyQuotes(std::string_view text) { return "\u201C" + std::string(text) + "\u201D"; }

// The separator is added only once there is text before it, so a single part stands alone and no
// parts give an empty string.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += kSeparator;
    out += part;
  }
  return out;
}

}  // namespace

std::string toolCallStatusText(Kind kind, Status status) {
  // Rows are indexed by Kind and columns by Status through their numeric values, so the table must
  // keep the order of both enums. A new enumerator needs its entry here, or the lookup reads past
  // the array.
  static constexpr const char* kTitles[5][4] = {
      {"Searching web", "Searched web", "Web search failed", "Web search stopped"},
      {"Reading page", "Read page", "Page read failed", "Page read stopped"},
      {"Generating image", "Generated image", "Image generation failed",
       "Image generation stopped"},
      {"Searching notes", "Searched notes", "Note search failed", "Note search stopped"},
      {"Counting notes", "Counted notes", "Note count failed", "Note count stopped"},
  };
  return platform::localized(kTitles[static_cast<int>(kind)][static_cast<int>(status)]);
}

std::string toolCallInterruptedText(Kind kind) {
  // Indexed by Kind like the table above, so the two must change together.
  static constexpr const char* kTitles[5] = {"Web search interrupted", "Page read interrupted",
                                             "Image generation interrupted",
                                             "Note search interrupted", "Note count interrupted"};
  return platform::localized(kTitles[static_cast<int>(kind)]);
}

std::string toolCallDetailText(const ChatMessage::ToolCall& call) {
  std::vector<std::string> parts;
  std::string query = call.query ? platform::trimmed(*call.query) : std::string();
  switch (call.kind) {
    case Kind::noteSearch:
    case Kind::noteCount:
    case Kind::imageGeneration: {
      std::string reason = call.failureReason ? platform::trimmed(*call.failureReason) : "";
      // A failure reason replaces the whole detail, query included. A blank one is ignored and the
      // query is shown as usual.
      if (call.status == Status::failed && !reason.empty()) return reason;
      if (!query.empty()) parts.push_back(inCurlyQuotes(query));
      if (call.kind == Kind::noteSearch && call.status == Status::completed)
        parts.push_back(
            call.noteSources.empty()
                ? platform::localized("No matching notes")
                : platform::localizedCount(call.noteSources.size(), "%lld note", "%lld notes"));
      break;
    }
    case Kind::webSearch: {
      if (!query.empty()) {
        std::vector<std::string> components;
        std::string_view rest = query;
        // Splits the query at " | ". For "a | b | c" the pieces are a, b and c, and the detail
        // reads “a” · 2 more queries. Empty pieces are skipped, so "a |  | b" counts as two
        // queries.
        while (true) {
          std::size_t at = rest.find(" | ");
          std::string_view piece = rest.substr(0, at);
          if (!piece.empty()) components.emplace_back(piece);
          // The last piece has no separator after it. The loop must end here, because npos + 3
          // would wrap around to a small offset.
          if (at == std::string_view::npos) break;
          rest = rest.substr(at + 3);
        }
        if (!components.empty()) parts.push_back(inCurlyQuotes(components.front()));
        if (components.size() >= 2)
          parts.push_back(platform::localizedCount(components.size() - 1, "%lld more query",
                                                   "%lld more queries"));
      }
      if (!call.sourceURLs.empty())
        parts.push_back(
            platform::localizedCount(call.sourceURLs.size(), "%lld source", "%lld sources"));
      break;
    }
    case Kind::webFetch:
      if (!call.urls.empty()) {
        parts.push_back(displayHost(call.urls.front()));
        // The first URL is shown by its host and the rest are counted: three URLs give the host
        // and "2 more URLs".
        if (call.urls.size() > 1)
          parts.push_back(
              platform::localizedCount(call.urls.size() - 1, "%lld more URL", "%lld more URLs"));
      }
      if (!call.sourceURLs.empty())
        parts.push_back(
            platform::localizedCount(call.sourceURLs.size(), "Read %lld page", "Read %lld pages"));
      break;
  }
  return joined(parts);
}

// Returns at most one text, by priority: a transport retry, then the latest running tool call,
// then "Drafting" once there has been tool or web activity. With none of these the list is empty.
std::vector<std::string> activityStatusMessages(const ChatMessage& message) {
  if (message.transportRetryStatus) return {*message.transportRetryStatus};
  if (auto running = message.latestRunningToolCall())
    return {toolCallStatusText(running->kind, Status::running)};
  if (message.toolCalls.empty() && message.webSearchSources.empty()) return {};
  return {platform::localized("Drafting")};
}

ui::Node toolCallRow(const ChatMessage::ToolCall& call, bool isMessageStreaming) {
  using namespace ui;
  Status effective = call.status;
  std::string title;
  if (call.status != Status::running) {
    title = toolCallStatusText(call.kind, call.status);
  } else if (isMessageStreaming) {
    title = toolCallStatusText(call.kind, Status::running);
  } else {
    // Only the icon and title change; the call keeps its running status. The detail below is built
    // from the call itself, so an interrupted note search shows its query but no result count.
    effective = Status::failed;
    title = toolCallInterruptedText(call.kind);
  }
  Node icon;
  switch (effective) {
    case Status::running:
      icon = ProgressView().controlSize(ControlSize::small).scaleEffect(0.55);
      break;
    case Status::completed:
      icon = SystemImage("checkmark.circle").font(Font::system(11, FontWeight::medium));
      break;
    case Status::failed:
      icon = SystemImage("exclamationmark.circle").font(Font::system(11, FontWeight::medium));
      break;
    case Status::cancelled:
      icon = SystemImage("minus.circle").font(Font::system(11, FontWeight::medium));
      break;
  }
  std::string detail = toolCallDetailText(call);
  std::vector<Node> texts{Text(title).font(Font::system(12, FontWeight::medium))};
  if (!detail.empty())
    texts.push_back(Text(detail)
                        .font(Font::system(11))
                        .foregroundStyle(Color::tertiary())
                        .lineLimit(2)
                        .truncationMode(TruncationMode::tail));
  // The children are hidden from accessibility and replaced by one label, so the row is read as a
  // single phrase such as "Read page, " followed by the detail. Without a detail the label is the
  // title alone, with no trailing comma.
  return HStack(VerticalAlignment::top, 6,
                {icon.frame(12, 16), VStack(HorizontalAlignment::leading, 1, std::move(texts))})
      .padding(Edge::kVertical, 2)
      .foregroundStyle(Color::secondary())
      .accessibilityElement(AccessibilityChildBehavior::ignore)
      .accessibilityLabel(detail.empty() ? title : title + ", " + detail)
      .id("tool." + call.id);
}

}  // namespace ondrel
