// A conversation handed over by the inline AI panel: the exchange becomes the first turn of a new
// chat that is never saved, and the user asks on from there.
#include <algorithm>

#include "assistant/AIAssistantPanelController.h"
#include "assistant/turn/TurnContext.h"
#include "platform/Crypto.h"
#include "platform/async/Runtime.h"

namespace ondrel {

namespace {

constexpr const char* kNotesBundleID = "com.apple.Notes";

ChatMessage handedOverMessage(ChatMessage::Role role, std::string text, platform::WallTime now) {
  ChatMessage message;
  message.id = platform::uuidV4String();
  message.role = role;
  message.text = std::move(text);
  message.createdAt = now;
  message.isTransient = true;
  message.noteImageAttachmentState = ChatMessage::NoteImageAttachmentState::known(0);
  return message;
}

}  // namespace

AINoteContext AIAssistantPanelController::inlineConversationContext(
    const InlineConversation& conversation) {
  AINoteContext context;
  context.selectedText = conversation.selectedText;
  context.capturedAt = platform::Runtime::clock().wallNow();
  if (const auto* note = std::get_if<InlineConversation::Note>(&conversation.source)) {
    context.appName = "Apple Notes";
    context.isAppleNotesActive = true;
    context.noteTitle = note->title;
    context.sourceBundleID = kNotesBundleID;
  } else {
    const auto& application = std::get<InlineConversation::OtherApplication>(conversation.source);
    context.appName = application.name;
    context.isAppleNotesActive = false;
    context.sourceBundleID = application.bundleID;
  }
  return context;
}

void AIAssistantPanelController::openInlineAIConversation(const InlineConversation& conversation) {
  cancelResponse();
  cancelPendingFullNoteSnapshot();
  const auto context = inlineConversationContext(conversation);
  showPanel({context, {}}, conversation.anchorRect);
  // Whatever the panel showed gives way: its composer, its conversation (the files of an earlier
  // hand-over with it) and its model choice.
  resetConversation(context, {});

  auto& s = *state;
  s.currentSessionID.set(platform::uuidV4String());
  s.isTransientConversation.set(true);
  const auto& skill = conversation.skill;
  if (const auto& skills = s.availableSkills.peek(); std::none_of(
          skills.begin(), skills.end(), [&](const Skill& known) { return known.id == skill.id; })) {
    auto offered = skills;
    offered.push_back(skill);
    s.availableSkills.set(std::move(offered));
  }

  const auto now = platform::Runtime::clock().wallNow();
  auto card = handedOverMessage(ChatMessage::Role::context, contextCardTitle(context), now);
  card.contextCard = contextCard(context);
  auto request = handedOverMessage(
      ChatMessage::Role::user,
      inlineConversationPrompt(skill.id, skill.plainText, skill.displayTitle()), now);
  request.turnInput = conversation.turnInput;
  if (request.turnInput) request.turnInput->noteMentions.reset();
  auto answer = handedOverMessage(ChatMessage::Role::assistant, conversation.answer, now);
  s.messages.set({std::move(card), std::move(request), std::move(answer)});

  // The selection already went with the exchange's request: the next question starts without it.
  s.clearNoteContext();
  initialContextRevision_ = s.noteContextRevision;
  s.question.set("");
  s.presentedError.set(std::nullopt);
  s.chatTitle.set(std::nullopt);
  s.sessionID.set(platform::uuidV4String());
}

}  // namespace ondrel
