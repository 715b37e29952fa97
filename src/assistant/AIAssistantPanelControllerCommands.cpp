// The panel's conversation commands (stop, new chat, open, delete and rename a saved chat), the
// composer's attachments, the end of a running turn and the upkeep of the chat history.
#include "aiviews/SVGFileCheck.h"
#include "assistant/AIAssistantPanelController.h"

#include "chat/AttachmentImporter.h"
#include "chat/ChatCalendar.h"
#include "platform/Crypto.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/OpenPanel.h"
#include "platform/desktop/UniformType.h"
#include "preferences/SettingsEnumerations.h"

namespace ondrel {

namespace {

// What a message must have to be worth keeping after its turn was stopped.
bool hasDisplayableContent(const ChatMessage& message) {
  // One part is enough, so an answer without text is kept when it carries a tool call or a web
  // source. Text or a reasoning summary made of whitespace alone counts as absent.
  return !platform::isBlank(message.text) || !message.attachments.empty() ||
         !message.imageAttachments.empty() ||
         (message.reasoningSummary && !platform::isBlank(*message.reasoningSummary)) ||
         !message.webSearchSources.empty() || !message.toolCalls.empty();
}

// A context that names only where the note was: its application, without text or identity.
AINoteContext reducedContext(const AINoteContext& context) {
  AINoteContext reduced;
  reduced.appName = context.appName;
  reduced.isAppleNotesActive = context.isAppleNotesActive;
  reduced.sourceBundleID = context.sourceBundleID;
  // The time is that of the reduction, not of the original capture.
  reduced.capturedAt = platform::Runtime::clock().wallNow();
  return reduced;
}

}  // namespace

// --- Composer attachments ------------------------------------------------------------------------

void AIAssistantPanelController::importAttachments(const std::vector<std::filesystem::path>& files,
                                                   ChatMessage::Attachment::Kind defaultKind) {
  std::vector<PendingChatAttachment> added;
  for (const auto& file : files) {
    std::optional<std::string> contentType;
    // A file that cannot be examined is still added: the size stays 0 and the content type stays
    // empty, and only the kind and the name are left to describe it.
    std::int64_t byteCount = 0;
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    // The error code overloads do not throw, so one unreadable path cannot end the import of the
    // others. A folder or another special file skips this block and gets no type and no size.
    if (!error && std::filesystem::is_regular_file(status)) {
      const auto size = std::filesystem::file_size(file, error);
      if (!error) byteCount = static_cast<std::int64_t>(size);
      auto extension = file.extension().string();
      // The type lookup takes the extension without its dot: "photo.png" gives ".png", then "png".
      // A name without an extension passes an empty string.
      if (!extension.empty()) extension.erase(0, 1);
      if (auto type = platform::UniformType::withFilenameExtension(extension))
        contentType = type->identifier();
    }
    PendingChatAttachment attachment;
    attachment.id = platform::uuidV4String();
    // The file's own type outranks the button the user pressed: a picture becomes an image
    // attachment even when the default kind is another one. SVG has its own check, which also gets
    // the file name and so can be asked when no content type was found.
    attachment.kind = (contentType && platform::UniformType::conforms(
                                          *contentType, platform::UniformType::kImage)) ||
                              isSVGFile(file.filename().string(), contentType)
                          ? ChatMessage::Attachment::Kind::image
                          : defaultKind;
    attachment.filename = file.filename().string();
    attachment.contentType = contentType;
    attachment.url = file.string();
    attachment.byteCount = byteCount;
    attachment.isTemporary =
        attachmentImporter && attachmentImporter->isImportedTemporaryFile(file);
    added.push_back(std::move(attachment));
  }
  if (added.empty()) return;
  // The list is copied, extended and set as a whole, so the new files follow those already
  // waiting. Adding files also clears the error on show.
  auto pending = state->pendingAttachments.peek();
  pending.insert(pending.end(), added.begin(), added.end());
  state->pendingAttachments.set(std::move(pending));
  state->presentedError.set(std::nullopt);
}

void AIAssistantPanelController::presentUploadPanel(ChatMessage::Attachment::Kind defaultKind,
                                                    std::vector<std::string> allowedContentTypes) {
  auto panel = std::make_shared<platform::OpenPanel>();
  panel->allowsMultipleSelection = true;
  panel->canChooseFiles = true;
  panel->canChooseDirectories = false;
  panel->allowedContentTypes = std::move(allowedContentTypes);
  panel->prompt = platform::localized("Upload");
  std::weak_ptr<AIAssistantPanelController> weak = weak_from_this();
  // In front of the panel, which floats while it is key.
  surfaces->presentWindow(Surface::openPanel, [&]() -> std::shared_ptr<platform::Window> {
    // The handler holds the controller weakly, because the user may answer after the controller is
    // gone, and then nothing is imported. It shares ownership of the panel, since it reads the
    // chosen files from it after this function has returned.
    panel->begin([weak, panel, defaultKind](platform::ModalResponse response) {
      auto self = weak.lock();
      if (response != platform::kModalResponseOK || !self) return;
      self->importAttachments(panel->urls, defaultKind);
    });
    return panel->window();
  });
}

void AIAssistantPanelController::removePendingAttachment(const std::string& id) {
  auto pending = state->pendingAttachments.peek();
  auto found =
      std::find_if(pending.begin(), pending.end(), [&](const auto& a) { return a.id == id; });
  // An unknown id, such as one removed a moment earlier, changes nothing.
  if (found == pending.end()) return;
  // Copied before the erase, which invalidates the iterator; the copy then tells which temporary
  // file to discard once the list no longer shows it.
  auto removed = *found;
  pending.erase(found);
  state->pendingAttachments.set(std::move(pending));
  discardTemporaryFiles({removed});
}

// --- Conversation commands -----------------------------------------------------------------------

bool AIAssistantPanelController::stopResponse() {
  if (!state->isRunning.peek()) return false;
  // Read before cancelResponse(), which clears this id. Without it, the tool calls still running
  // in the stopped answer could not be marked as cancelled.
  const auto streaming = state->activeResponseMessageID.peek();
  cancelResponse();
  if (streaming) finishRunningToolCalls(*streaming, ChatMessage::ToolCall::Status::cancelled);
  // Runs after cancelResponse(), so it judges the list as a rolled back retry left it. Only a last
  // message from the assistant can go; a question at the end stays. An answer that holds only a
  // cancelled tool call also stays.
  const auto& messages = state->messages.peek();
  if (!messages.empty() && messages.back().role == ChatMessage::Role::assistant &&
      !hasDisplayableContent(messages.back())) {
    auto excerpts = state->noteExcerptsByMessageID.peek();
    // The excerpts are keyed by message id, so the entry is erased while the message is still
    // there to supply its id.
    excerpts.erase(messages.back().id.str());
    state->messages.modify([](ChatMessageList& all) {
      all.pop_back();
      return true;
    });
    state->noteExcerptsByMessageID.set(std::move(excerpts));
  }
  activeTurnNoteImages.clear();
  // The files are discarded before the list is cleared, as the list is what names them.
  discardTemporaryFiles(activeTurnPendingAttachments);
  activeTurnPendingAttachments.clear();
  activeTurnAttachmentSnapshot.reset();
  attachmentStore->reset();
  // What streamed so far stays, in the panel and in the history.
  saveCurrentSession(std::nullopt);
  return true;
}

// An empty conversation returns at once, which leaves the composer and its note as they are.
// Otherwise the running answer and the pending note read are stopped first, so that neither can
// write into the new chat.
void AIAssistantPanelController::startNewChat() {
  if (state->isConversationEmpty()) return;
  cancelResponse();
  cancelPendingFullNoteSnapshot();
  resetConversation(reducedContext(state->availableNoteContext.peek()), {});
  attachmentStore->reset();
}

// The order matters: the running turn is cancelled and the files of the old conversation are
// discarded while its messages are still in the state, and only then does the saved chat replace
// them.
void AIAssistantPanelController::selectSession(const ChatSession& session) {
  resetNoteMentions();
  cancelResponse();
  cancelPendingFullNoteSnapshot();
  discardTurnFiles();
  discardTransientConversationFiles();
  state->messages.set(session.messages);
  state->noteExcerptsByMessageID.set({});
  state->isTransientConversation.set(false);
  // The composer gets just the application, so the next question does not send the old note
  // unasked. The full saved context and its images become the available ones, from which the user
  // can attach them again.
  state->noteContext.set(reducedContext(session.noteContext));
  state->availableNoteContext.set(session.noteContext);
  auto images = sessionImageStore->loadSessionImages(session.noteImages);
  state->noteImages.set({});
  state->availableNoteImages.set(std::move(images));
  state->restoreModelSelection(session.provider, session.model, session.reasoningEffort);
  // A saved chat keeps no error: a question left unanswered (its answer failed or was stopped
  // before any text) offers Retry, as the error row did before the chat was closed.
  state->presentedError.set(std::nullopt);
  if (auto turn = AIAssistantPanelState::retryableTurnIndices(session.messages);
      turn && !turn->assistantIndex) {
    state->presentedError.set(AIAssistantPanelState::PresentedError{
        platform::localized("This question has no answer. Retry to ask it again."),
        session.messages[turn->userIndex].id.str()});
  }
  state->question.set("");
  state->selectedSkillIDs.set({});
  state->mentionTrigger.set(std::nullopt);
  state->noteMentions->updateSearch(std::nullopt, false);
  state->mentionSearchQuery.set(std::nullopt);
  state->highlightedPickerItemID.set(std::nullopt);
  // Later renames go to the saved chat with this id, and deleting that chat clears it. The
  // sessionID below is a different value, made anew each time a chat is opened.
  state->currentSessionID.set(session.id);
  state->codexThreadID.set(session.codexThreadID);
  state->chatTitle.set(session.generatedTitle);
  state->sessionID.set(platform::uuidV4String());
}

// Images and chat live in two stores, so both have to be told; deleting the chat alone would leave
// its images behind.
void AIAssistantPanelController::deleteSession(const ChatSession& session) {
  sessionImageStore->deleteSessionImages(session.id);
  sessionStore->deleteSession(session.id);
  // The conversation stays on screen, but it is no longer the saved one: the next answer starts a
  // new saved chat instead of bringing the deleted one back.
  if (state->currentSessionID.peek() == session.id) state->currentSessionID.set(std::nullopt);
}

void AIAssistantPanelController::renameChatTitle(const std::optional<std::string>& title) {
  std::optional<std::string> trimmed;
  // "  Trip  " becomes "Trip", while a blank or absent title removes the title altogether.
  if (title && !platform::isBlank(*title)) trimmed = platform::trimmed(*title);
  state->chatTitle.set(trimmed);
  const auto& current = state->currentSessionID.peek();
  if (!current) return;
  auto session = sessionStore->session(*current);
  // A current id need not have a saved chat behind it: a conversation handed over from the inline
  // panel gets a fresh id without being stored. Then only the title on screen changes.
  if (!session) return;
  session->generatedTitle = trimmed;
  sessionStore->upsert(std::move(*session));
}

// --- Cancellation and upkeep ---------------------------------------------------------------------

void AIAssistantPanelController::cancelResponse() {
  // Also called when no answer is running, by commands that are about to replace the conversation.
  // The task is cancelled before the retry is rolled back, and the running flag falls last.
  steeringPreparation->reset();
  responseTask.cancel();
  responseTask = {};
  // A retry in progress gives the old answer back.
  rollbackActiveRetry(std::nullopt);
  state->activeResponseMessageID.set(std::nullopt);
  state->isRunning.set(false);
}

ChatHistorySummary AIAssistantPanelController::chatHistorySummary() const {
  ChatHistorySummary summary;
  summary.chatCount = static_cast<std::int64_t>(sessionStore->sessionCount());
  const auto history = sessionStore->storageByteCount();
  const auto images = sessionImageStore->totalByteCount();
  // The builtin stores the sum and returns true when it does not fit in the field. Stores of 3000
  // and 2000 bytes give 5000; a sum out of range ends the program rather than reporting a wrapped
  // size.
  if (__builtin_add_overflow(history, images, &summary.storageByteCount)) std::abort();
  return summary;
}

void AIAssistantPanelController::applyChatHistoryRetention(ChatHistoryRetention retention) {
  if (retention == ChatHistoryRetention::never) return;
  // The setting's numeric value is handed over as the retention period, so renumbering the
  // enumeration would change which chats are removed. Without a cutoff nothing is removed.
  const auto cutoff = chatHistoryRetentionCutoff(
      static_cast<int>(retention), platform::Runtime::clock().wallNow(), *ChatCalendar::current());
  if (!cutoff) return;
  const auto removed = sessionStore->removeSessions(*cutoff);
  const auto& current = state->currentSessionID.peek();
  bool removedCurrent = false;
  // The chat store returns the ids it removed, and the images of each are deleted here, because
  // they are kept separately.
  for (const auto& id : removed) {
    sessionImageStore->deleteSessionImages(id);
    if (current && *current == id) removedCurrent = true;
  }
  // As in deleteSession(), the open conversation stays on screen but loses its link to the removed
  // chat.
  if (removedCurrent) state->currentSessionID.set(std::nullopt);
}

}  // namespace ondrel
