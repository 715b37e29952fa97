/*
 * Builds the stack of nodes for one user message: its attachments in message order, then the text
 * bubble, the notice about shortened notes and the copy button. The presentation decides whether
 * bubble and notice appear, while the attachments come straight from the message. Hover and copy
 * state arrive as plain flags in the inputs; the view state is used just by the copy action and by
 * the setter that records which message is hovered.
 */
#include "assistant/conversation/internal/AssistantUserMessageColumn.h"

#include <limits>

#include "aiviews/CopyMessageButton.h"
#include "assistant/chrome/AttachmentLabels.h"
#include "assistant/chrome/ChatImageViews.h"
#include "assistant/conversation/AssistantMessageActions.h"
#include "assistant/conversation/internal/AssistantUserMessageText.h"
#include "platform/Localization.h"

namespace ondrel {

using namespace ui;

namespace {

using Attachment = ChatMessage::Attachment;

Node userAttachmentView(const Attachment& attachment, const std::filesystem::path& imageRoot,
                        bool dark) {
  auto url = imageRoot / attachment.relativePath;
  // An image returns here with its own view; other kinds fall through to the file tile. Both paths
  // use the same "attachment." id prefix, so a lookup by id need not know the kind.
  if (attachment.kind == Attachment::Kind::image)
    return embed(std::make_shared<UploadedChatImageView>(url, attachment.contentType, 300, 220,
                                                         false))
        .id("attachment." + attachment.id);
  Node tile = SystemImage("doc")
                  .font(Font::system(17, FontWeight::medium))
                  .foregroundStyle(Color::white())
                  .frame(36, 36)
                  .background(Color::primary().withOpacity(0.86), Shape::roundedRectangle(8, true));
  Node texts = VStack(
      HorizontalAlignment::leading, 3,
      {Text(attachment.filename).font(Font::system(12, FontWeight::semibold)).lineLimit(1),
       Text(attachmentKindLabel(attachment.kind, attachment.filename, attachment.contentType))
           .font(Font::system(11, FontWeight::medium))
           .foregroundStyle(Color::secondary())
           .lineLimit(1)});
  return HStack(VerticalAlignment::center, 10, {tile, texts})
      .padding(10)
      .frame(280, std::nullopt, Alignment::leading())
      .background(Color::primary().withOpacity(dark ? 0.12 : 0.07),
                  Shape::roundedRectangle(14, true))
      .id("attachment." + attachment.id);
}

}  // namespace

std::vector<Node> userMessageColumn(const AssistantUserMessageColumnInputs& inputs,
                                    const std::shared_ptr<AssistantConversationViewState>& view) {
  const auto& message = inputs.message;
  const auto& presentation = inputs.presentation;
  std::vector<Node> column;
  for (const auto& attachment : message.attachments)
    column.push_back(userAttachmentView(attachment, inputs.imageRoot, inputs.dark));
  // The text keeps the bubble at most 360 points wide (its lines at most 336).
  if (presentation.hasVisibleContent())
    column.push_back(AssistantUserMessageText(presentation.message())
                         .padding(EdgeInsets{10, 12, 10, 12})
                         .background(Color::primary().withOpacity(inputs.dark ? 0.12 : 0.07),
                                     Shape::roundedRectangle(18, true))
                         .id("bubble." + message.id));
  // A truncated note is itself a note block, which already counts as visible content, so this
  // notice appears only below a bubble.
  if (presentation.hasTruncatedNoteContext()) {
    std::string notice = platform::localized("Note context was truncated");
    // The children are ignored for accessibility and the sentence is set as the label, so the icon
    // adds nothing to what is read out.
    column.push_back(HStack({SystemImage("exclamationmark.triangle.fill"), Text(notice)})
                         .font(Font::system(11))
                         .foregroundStyle(Color::secondary())
                         .accessibilityElement(AccessibilityChildBehavior::ignore)
                         .accessibilityLabel(notice)
                         .id("truncated." + message.id));
  }
  // The button's action holds the view state weakly, so a node that outlives the conversation
  // doesn't keep it alive; the click then does nothing. The message is captured by value because
  // the inputs are a reference that may be gone by the time of the click.
  std::weak_ptr<AssistantConversationViewState> weak = view;
  // The button is in the column whether highlighted or not. Just its opacity and hit testing
  // change, so hovering adds or removes no node, and the hidden button takes no clicks.
  column.push_back(copyButtonNode(
                       inputs.isCopied, inputs.isHighlighted,
                       [weak, message] {
                         if (auto v = weak.lock()) copyMessageText(message, v);
                       },
                       "message.copy." + message.id)
                       .opacity(inputs.isHighlighted ? 1 : 0)
                       .allowsHitTesting(inputs.isHighlighted));
  return column;
}

void setHoveredMessage(AssistantConversationViewState& view, const std::string& messageID,
                       bool isHovering) {
  // There is one slot for the whole conversation: a new hover replaces the earlier one, and the
  // end of a hover empties it without looking at messageID.
  view.hoveredMessageID.set(isHovering ? std::optional(messageID) : std::nullopt);
}

}  // namespace ondrel
