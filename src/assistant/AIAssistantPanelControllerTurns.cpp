// The turn pipeline of the assistant panel: a send becomes a frozen submission, is prepared (the
// full note, the mentioned notes, the note images as files), assembled into a request, committed to
// the conversation (and saved at once, so a new chat or a switch while the answer streams keeps the
// question), streamed into the assistant message and finished: saved, its files released, a title
// asked for. Retries run the last turn again and keep the old answer until the new one succeeds.
//
// Every wait is followed by the same check (the task is not cancelled, the panel still runs and the
// preparation identifier is still the turn's own); a turn that fails it stops without writing state
// and removes only the files it wrote itself.
#include <algorithm>
#include <optional>

#include "ai/core/AIRequestBudget.h"
#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/AIProviderCapabilities.h"
#include "assistant/AIAssistantPanelController.h"
#include "assistant/mentions/AssistantStateError.h"
#include "assistant/state/ExternalWebSearchConfiguration.h"
#include "assistant/turn/AssistantSystemPrompt.h"
#include "assistant/turn/TurnAttachments.h"
#include "assistant/turn/TurnCompletion.h"
#include "assistant/turn/TurnContext.h"
#include "assistant/turn/TurnHistory.h"
#include "assistant/turn/TurnRequest.h"
#include "assistant/turn/TurnStreamEvents.h"
#include "platform/Crypto.h"
#include "platform/Heap.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/UserMessage.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"
#include "skills/SkillInstructions.h"

namespace ondrel {

namespace {

using State = AIAssistantPanelState;
using Role = ChatMessage::Role;

// Text for the user from a caught exception: platform::userMessage gets the generic localized
// sentence as its second argument, to use when the error has nothing better to say.
std::string errorText(std::exception_ptr error) {
  return platform::userMessage(error,
                               platform::localized("The operation couldn\u2019t be completed."));
}

// An exception_ptr cannot be inspected directly, so it is thrown again here and sorted by type.
// Only an AssistantStateError with the code noteLimitExceeded counts; other exceptions end in the
// catch-all and give false. The pointer must not be null, since rethrowing a null one is
// undefined.
bool isNoteLimitError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const AssistantStateError& e) {
    return e.code() == AssistantStateErrorCode::noteLimitExceeded;
  } catch (...) {
  }
  return false;
}

// Both ways a message can be prepared end here with their errors: a fresh turn in runTurn and a
// steering message through presentPreparationFailure. The note limit gets its own text because
// sending again would not help there.
std::string preparationFailureText(std::exception_ptr error) {
  return isNoteLimitError(error)
             ? platform::localized("Up to 8 notes per message")
             : platform::localized(
                   "Could not load notes. Send again to retry, or delete failed references.");
}

// From the end: the message a turn changes is among the last.
std::optional<std::size_t> findMessage(const ChatMessageList& messages, const std::string& id) {
  auto found = std::find_if(messages.rbegin(), messages.rend(),
                            [&](const ChatMessage& m) { return m.id == id; });
  if (found == messages.rend()) return std::nullopt;
  // A reverse iterator is turned back into a forward index. With five messages and the match at
  // index 3, found is rbegin() + 1, rend() - found is 4, and 4 - 1 gives 3.
  return static_cast<std::size_t>(messages.rend() - found - 1);
}

// The empty answer that stream events fill in later. Its fresh ID is how applyStreamEvent,
// showTransportRetry and finalizeResponse find it again, and its note image count is recorded as a
// known zero, not left unstated.
ChatMessage assistantPlaceholder(platform::WallTime now) {
  ChatMessage placeholder{Role::assistant, ""};
  placeholder.id = platform::uuidV4String();
  placeholder.noteImageAttachmentState = ChatMessage::NoteImageAttachmentState::known(0);
  placeholder.createdAt = now;
  return placeholder;
}

}  // namespace

// --- Submission and preparation -----------------------------------------------------------------

void AIAssistantPanelController::submit(bool includesAttachments) {
  State& s = *state;
  const auto& models = s.availableModels.peek();
  // These checks repeat those of ask() because submit also runs later, from the callback of the
  // alert about sending without attachments. By then the model may have left the list or another
  // turn may have begun preparing.
  if (std::find(models.begin(), models.end(), s.selectedModel.peek()) == models.end()) return;
  if (s.isRunning.peek() && !s.hasActiveResponse()) return;
  // The list may be older than the settings: a provider switched off or signed out since is not
  // sent to.
  if (!s.isSelectedModelAvailable()) {
    s.presentedError = State::PresentedError{
        platform::localized("Enable an AI provider in Settings first."), std::nullopt};
    return;
  }
  std::optional<State::Submission> submission;
  try {
    // makeSubmission can throw. Nothing has been changed for a turn at this point, so the error is
    // shown and the composer keeps its input.
    submission = makeSubmission();
  } catch (...) {
    s.presentedError = State::PresentedError{errorText(std::current_exception()), std::nullopt};
    return;
  }
  beginPreparation(std::move(*submission), includesAttachments);
}

// Freezes what is being sent. The full note may still have to be fetched, so the submission
// carries a task for it: one already pending if it belongs to the current context revision, else a
// new one when the note has a title but no content yet, else none.
AIAssistantPanelState::Submission AIAssistantPanelController::makeSubmission() {
  State& s = *state;
  std::optional<platform::Task<AINoteContextSnapshot>> task;
  bool startedHere = false;
  // A pending task is reused only when its revision equals the current one. A task started for
  // revision 4 is passed over once the context has moved to revision 5, as it would deliver the
  // earlier note.
  if (pendingFullNoteSnapshotContextRevision_ == s.noteContextRevision &&
      pendingFullNoteSnapshotTask_) {
    task = *pendingFullNoteSnapshotTask_;
  } else if (!platform::isBlank(s.noteContext.peek().noteTitle.value_or("")) &&
             !s.noteContext.peek().hasContent()) {
    std::weak_ptr<AIAssistantPanelController> weak = weak_from_this();
    task = platform::spawnOnMain([weak]() -> platform::Task<AINoteContextSnapshot> {
      auto self = weak.lock();
      if (!self) throw platform::CancellationError();
      // The strong reference is dropped before waiting on the request, so fetching a note does not
      // keep the panel alive. Without a handler the task answers with the context and images as
      // they are when it runs.
      if (auto request = self->onRequestNoteContextSnapshot) {
        self.reset();
        co_return co_await request();
      }
      co_return AINoteContextSnapshot{self->state->noteContext.peek(),
                                      self->state->noteImages.peek()};
    });
    startedHere = true;
  }
  try {
    State::Submission submission = s.makeSubmission(task);
    // The pending fields are cleared only after the submission has been made and has taken the
    // task over. If s.makeSubmission throws, they stay in place and the next send can use the same
    // task.
    if (task) {
      pendingFullNoteSnapshotTask_.reset();
      pendingFullNoteSnapshotID_.reset();
      pendingFullNoteSnapshotContextRevision_.reset();
    }
    return submission;
  } catch (...) {
    // Only a task started in this call is cancelled. One that was pending before still belongs to
    // the pending fields and must survive a failed attempt.
    if (task && startedHere) task->cancel();
    throw;
  }
}

void AIAssistantPanelController::beginPreparation(State::Submission submission,
                                                  bool includesAttachments) {
  // With nothing running the turn starts at once and prepares its own notes, which is why no
  // prepared content is passed.
  if (!state->isRunning.peek()) {
    steeringPreparation->reset();
    startTurn(std::move(submission), includesAttachments, false, std::nullopt);
    return;
  }
  // An answer streams: the new message steers it once its notes are ready; the answer keeps
  // streaming meanwhile. When it has ended by then, the message is sent after it.
  std::weak_ptr<AIAssistantPanelController> weak = weak_from_this();
  // The submission is moved into the steering preparation below, so the callback needs a copy of
  // its own to start the turn from. Both callbacks hold the controller weakly and do nothing once
  // it is gone.
  auto frozen = std::make_shared<State::Submission>(submission);
  steeringPreparation->start(
      std::move(submission), state,
      [weak, frozen, includesAttachments](State::Submission::PreparedContent prepared,
                                          bool isStillStreaming) {
        if (auto self = weak.lock())
          self->continueSteering(std::move(prepared), isStillStreaming, *frozen,
                                 includesAttachments);
      },
      [weak](std::exception_ptr error) {
        if (auto self = weak.lock()) self->presentPreparationFailure(error);
      });
}

// Runs when the notes of a steering message are ready. isSteering is true while the old answer
// still streams. If that answer has ended meanwhile, the flag is false, nothing is interrupted and
// the message goes out as an ordinary turn.
void AIAssistantPanelController::continueSteering(State::Submission::PreparedContent prepared,
                                                  bool isSteering, State::Submission submission,
                                                  bool includesAttachments) {
  // The interruption has to come first: startTurn returns at once while isRunning is set, and
  // interruptActiveResponse is what clears it.
  if (isSteering && !interruptActiveResponse()) return;
  startTurn(std::move(submission), includesAttachments, isSteering, std::move(prepared));
}

void AIAssistantPanelController::presentPreparationFailure(std::exception_ptr error) {
  state->presentedError = State::PresentedError{preparationFailureText(error), std::nullopt};
}

// Marks the panel as running and gives the turn its identifier before the coroutine is created.
// runTurn compares that identifier in its first check, so setting it afterwards could make the
// turn stop itself.
void AIAssistantPanelController::startTurn(
    State::Submission submission, bool includesAttachments, bool isSteering,
    std::optional<State::Submission::PreparedContent> prepared) {
  State& s = *state;
  if (s.isRunning.peek()) return;
  s.isRunning = true;
  s.activeResponseMessageID = std::nullopt;
  s.presentedError = std::nullopt;
  responseTask.cancel();
  std::string preparationID = platform::uuidV4String();
  s.preparationID = preparationID;
  std::weak_ptr<AIAssistantPanelController> weak = weak_from_this();
  responseTask = runTurn(weak, std::move(submission), preparationID, includesAttachments,
                         isSteering, std::move(prepared));
}

// Takes the controller weakly, since a turn can outlast the panel. Around its longer waits it
// holds no strong reference, and after each it locks again and checks that the turn is still the
// active one before it touches state.
platform::Task<void> AIAssistantPanelController::runTurn(
    std::weak_ptr<AIAssistantPanelController> weak, State::Submission submission,
    std::string preparationID, bool includesAttachments, bool isSteering,
    std::optional<State::Submission::PreparedContent> preparedContent) {
  {
    auto self = weak.lock();
    if (!self || !self->isActivePreparation(preparationID, co_await platform::isCancelled()))
      co_return;
  }
  // The model and the other request settings come from the submission, not from the live state, so
  // a model picked while the notes load does not change this turn.
  const State::RequestConfiguration configuration = submission.configuration;
  const AIProvider provider = providerForModelID(configuration.model);

  // A steering message arrives with its content already prepared by steeringPreparation; only a
  // turn started directly waits for it here.
  if (!preparedContent) {
    // The error is carried out of the handler because C++ does not allow co_await inside a catch
    // block, and the check that follows has to await the cancellation state.
    std::exception_ptr failure;
    try {
      preparedContent = co_await submission.preparedContent();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      auto self = weak.lock();
      if (!self) co_return;
      // Only a turn that is still active may show its error and clear isRunning. A turn that has
      // been replaced would otherwise stop the one that took its place.
      if (self->isActivePreparation(preparationID, co_await platform::isCancelled())) {
        self->state->presentedError =
            State::PresentedError{preparationFailureText(failure), std::nullopt};
        self->stopRunning();
        self->responseTask = {};
      }
      self->finishPreparation(preparationID);
      co_return;
    }
  }
  auto self = weak.lock();
  if (!self) co_return;
  if (!self->isActivePreparation(preparationID, co_await platform::isCancelled())) {
    self->finishPreparation(preparationID);
    co_return;
  }
  // Ends the turn before anything is committed: the error is shown, isRunning is cleared and the
  // identifier given back. It reads self by reference, so it may be called only while self is
  // held, that is before self.reset() further down.
  auto failTurn = [&](std::string message) {
    self->state->presentedError = State::PresentedError{std::move(message), std::nullopt};
    self->stopRunning();
    self->responseTask = {};
    self->finishPreparation(preparationID);
  };

  const AINoteContextSnapshot& snapshot = preparedContent->context;
  // For a model without image input the list stays empty, so the turn goes on with the text of the
  // notes instead of failing.
  std::vector<NoteImage> sentImages;
  if (supportsImageInput(configuration.model)) sentImages = snapshot.images;
  std::vector<std::string> noteImageURLs;
  for (const auto& path : self->attachmentStore->materialize(sentImages))
    noteImageURLs.push_back(path.string());
  // A shorter list of paths means that some image could not be written as a file. With three
  // images and two paths the turn fails here, so the model is not asked about a note with an image
  // silently left out.
  if (noteImageURLs.size() != sentImages.size()) {
    failTurn(unavailableAttachmentsMessage());
    co_return;
  }

  // Request assembly.
  State& s = *self->state;
  std::vector<PendingChatAttachment> uploads;
  if (includesAttachments && submission.attachments)
    uploads = submission.attachments->attachments();
  // Empty when the message is sent without attachments, because uploads was filled only if
  // includesAttachments is set. The checks and counts below then see no uploads either.
  std::vector<std::string> uploadURLs = attachmentURLs(uploads, configuration.model);
  TurnHistorySelection selection = selectTurnHistory(
      s.messages.peek(), submission.question, isSteering,
      loadContextHistoryMessageLimit(*s.userDefaults()), provider,
      static_cast<std::int64_t>(noteImageURLs.size()), self->sessionImageStore->rootDirectory());
  // The order is note images, then files from the history, then the uploads of this message.
  // runRetry builds its list in the same order, so a retried question presents its files the same
  // way.
  std::vector<std::string> files = noteImageURLs;
  files.insert(files.end(), selection.extraFileURLs.begin(), selection.extraFileURLs.end());
  files.insert(files.end(), uploadURLs.begin(), uploadURLs.end());
  try {
    validateAttachments(files, provider, configuration.model);
  } catch (...) {
    failTurn(errorText(std::current_exception()));
    co_return;
  }
  // One moment is read for the turn and used both in the model input and in the request, so the
  // two cannot disagree about the date.
  platform::WallTime turnDate = platform::Runtime::clock().wallNow();
  std::vector<ChatTurnInput::ReferenceBlock> blocks =
      turnReferenceBlocks(snapshot.context, referenceBlocks(preparedContent->notes),
                          static_cast<std::int64_t>(noteImageURLs.size()),
                          static_cast<std::int64_t>(uploadURLs.size()));
  std::vector<ChatTurnInput::InstructionBlock> skills = skillMentionEntries(submission.skills);
  AIModelInput input = turnModelInput(configuration, submission.question, skills, blocks, turnDate,
                                      assistantPromptLocale());
  // A chat that has no ID yet gets one here, because the files below are stored under it. It stays
  // local until the commit, so a turn that fails before then leaves the chat without an ID.
  std::string sessionID = s.currentSessionID.peek().value_or(platform::uuidV4String());
  PreparedStreamRequest prepared =
      makePreparedStreamRequest(configuration, provider, input, selection.history, files,
                                s.currentSessionID.peek(), turnDate, *s.userDefaults());
  // The size is checked before uploads are saved or messages added. A request that is too large
  // therefore leaves neither a message in the chat nor a stored upload behind.
  if (auto budget = AIRequestBudget::check(prepared.request, std::nullopt, s.userDefaults().get());
      !budget) {
    failTurn(budget.error().message());
    co_return;
  }
  // The ID is chosen before the message exists, since its uploads and images are saved under it.
  // The same ID lets an abandoned turn delete just those files.
  std::string userMessageID = platform::uuidV4String();
  std::vector<ChatMessage::Attachment> savedUploads =
      self->sessionImageStore->saveAttachments(uploads, sessionID, userMessageID);
  // The store is held separately from the controller: the images are still written after self is
  // released, and the cleanup below must work even when the controller no longer exists.
  auto imageStore = self->sessionImageStore;
  self.reset();
  std::vector<ChatMessage::ImageAttachment> savedImages =
      co_await imageStore->saveMessageNoteImages(sentImages, sessionID, userMessageID);

  // Commit.
  self = weak.lock();
  // This is the last check before the conversation changes. Saving the images was a wait, so the
  // turn may have been cancelled or replaced; its files are then removed and no message is added.
  if (!self || !self->isActivePreparation(preparationID, co_await platform::isCancelled())) {
    auto cleanup = imageStore->deleteMessageArtifacts(sessionID, userMessageID);
    if (self) self->finishPreparation(preparationID);
    co_return;
  }
  State& st = *self->state;
  // Remembers what this turn owns, so that releaseTurnResources can delete the temporary upload
  // files once the answer ends or is interrupted. Sending without attachments clears what an
  // earlier turn may have left.
  if (includesAttachments) {
    self->activeTurnAttachmentSnapshot = submission.attachments;
    self->activeTurnPendingAttachments = uploads;
  } else {
    self->activeTurnAttachmentSnapshot.reset();
    self->activeTurnPendingAttachments.clear();
  }
  // Read again rather than reusing turnDate, because writing the images took time. The question
  // and the placeholder share this moment.
  platform::WallTime now = platform::Runtime::clock().wallNow();
  ChatMessage user{Role::user, submission.question};
  user.id = userMessageID;
  // The mentions go with the message (titles and addresses as the send found them), so the
  // transcript shows each one as its note's chip where it was typed, also once read back. The
  // request is the question itself: the two share its text.
  user.turnInput =
      ChatTurnInput{skills, blocks, user.text,
                    refreshedMentions(preparedContent->notes, submission.notes.mentions)};
  user.attachments = includesAttachments ? savedUploads : std::vector<ChatMessage::Attachment>{};
  user.noteImageAttachmentState =
      ChatMessage::NoteImageAttachmentState::known(static_cast<std::int64_t>(noteImageURLs.size()));
  user.imageAttachments = savedImages;
  user.createdAt = now;
  ChatMessage placeholder = assistantPlaceholder(now);
  std::string assistantID = placeholder.id.str();
  st.currentSessionID = sessionID;
  // The placeholder must be in the list before the stream starts: applyStreamEvent looks it up by
  // ID and drops an event whose message it cannot find. The question goes in first, so the answer
  // follows it.
  st.messages.modify([&](ChatMessageList& messages) {
    messages.push_back(std::move(user));
    messages.push_back(std::move(placeholder));
    return true;
  });

  // Decided before the composer is cleared, because clearing writes to the question itself. If the
  // user typed on while the turn was prepared, the revisions differ and the new text, skills and
  // mentions stay in the composer.
  bool questionUnchanged = st.questionRevision.peek() == submission.questionRevision;
  self->clearSubmittedComposerInput(submission, questionUnchanged);
  // Kept for the length of the answer, so that interruptActiveResponse can save the chat with the
  // images this turn was sent with.
  self->activeTurnNoteImages = snapshot.images;
  // A note context that changed since the send belongs to the next message and is left alone.
  if (st.noteContextRevision == submission.context.revision) st.clearNoteContext();
  if (questionUnchanged) {
    st.selectedSkillIDs = {};
    st.mentionTrigger = std::nullopt;
    st.noteMentions->updateSearch(std::nullopt, false);
    st.mentionSearchQuery = std::nullopt;
    st.highlightedPickerItemID = std::nullopt;
  }
  // Saved now, not only when the answer ends: a new chat or a switch while it streams keeps the
  // question in the history (the answer joins the record once it shows something).
  st.activeResponseMessageID = assistantID;
  // The active message ID has to be set by now, since the save uses it to tell which message is
  // still streaming. The images come from the snapshot because the note context in the state may
  // just have been cleared.
  self->saveCurrentSession(snapshot.images);
  self->startStream(std::move(prepared), provider, selection.webSearchQuery, assistantID, sessionID,
                    snapshot.images);
  self->finishPreparation(preparationID);
}

// --- Streaming ----------------------------------------------------------------------------------

void AIAssistantPanelController::startStream(PreparedStreamRequest prepared, AIProvider provider,
                                             std::string webSearchQuery,
                                             std::string assistantMessageID, std::string sessionID,
                                             std::optional<std::vector<NoteImage>> noteImages) {
  // Shared by new turns and retries. It expects the placeholder to be in the conversation already
  // and hands over to runResponseStream, which replaces the preparing task as responseTask.
  State& s = *state;
  s.activeResponseMessageID = assistantMessageID;
  const auto& models = s.availableModels.peek();
  // The model is remembered as last used only while it is still in the available list; the turn
  // itself goes ahead either way.
  if (std::find(models.begin(), models.end(), prepared.request.model) != models.end())
    s.userDefaults()->set(settings::kAssistantLastUsedModel, prepared.request.model);
  if (onAssistantMessageSent) onAssistantMessageSent(provider, prepared.request.model);

  TurnProviderStackInputs inputs;
  inputs.provider = provider;
  inputs.webSearchQuery = std::move(webSearchQuery);
  inputs.userDefaults = s.userDefaults();
  inputs.credentials = s.keychain();
  inputs.notesQuery = notesQuery;
  inputs.isExternalSearchConfigured =
      isExternalWebSearchConfigured(*s.userDefaults(), *s.keychain());
  inputs.fetchAnalytics = onWebFetchCompleted;
  inputs.locale = assistantPromptLocale();
  // The person sees each retry of an unreachable model while it waits, not only "Generating".
  const std::size_t retries = prepared.request.transportRetryPolicy.delays.size();
  // The callback is installed before the provider stack and the stream are made from the request.
  // It copies the message ID, which is moved into the stream task below.
  prepared.request.transportRetryPolicy.onRetry = [weak = weak_from_this(), id = assistantMessageID,
                                                   retries](int retry, double) {
    // State is touched only once the posted work runs on the main runtime. The answer may have
    // ended by then, so showTransportRetry compares the ID again.
    platform::Runtime::main()->post([weak, id, retries, retry] {
      if (auto self = weak.lock()) self->showTransportRetry(id, retry, retries);
    });
  };
  auto stack = makeTurnProviderStack(prepared, std::move(inputs));
  AIEventStream stream = stack->stream(prepared.request);
  responseTask =
      runResponseStream(weak_from_this(), std::move(prepared), std::move(stream),
                        std::move(assistantMessageID), std::move(sessionID), std::move(noteImages));
}

// Reads events until the stream ends, then settles the turn. There are three ways out: cancelled,
// where it returns without writing state; failed, where the error goes to finalizeResponse; and
// complete, where an answer that counts as empty is still turned into an error.
platform::Task<void> AIAssistantPanelController::runResponseStream(
    std::weak_ptr<AIAssistantPanelController> weak, PreparedStreamRequest prepared,
    AIEventStream stream, std::string assistantMessageID, std::string sessionID,
    std::optional<std::vector<NoteImage>> noteImages) {
  if (weak.expired()) co_return;
  AIPerformanceTrace trace = prepared.performanceTrace;
  TurnStreamProgress progress;
  bool didComplete = false;
  std::exception_ptr failure;
  try {
    while (true) {
      auto event = co_await stream.next();
      if (!event) break;
      // An event can arrive together with a cancellation. It is dropped here, because the chat may
      // already belong to another turn. The strong reference taken next lasts for one event only,
      // so waiting for the next does not hold the panel.
      if (co_await platform::isCancelled()) co_return;
      auto self = weak.lock();
      if (!self) co_return;
      if (event->is<AIStreamEvent::Completed>()) didComplete = true;
      self->applyStreamEvent(*event, assistantMessageID, sessionID, progress, trace);
    }
  } catch (const platform::CancellationError&) {
    // Cancellation is not a failure to show. interruptActiveResponse, which cancels this task,
    // does the saving and the release of the turn's files itself.
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (co_await platform::isCancelled()) co_return;
  auto self = weak.lock();
  if (!self) co_return;
  State& s = *self->state;
  std::exception_ptr error = failure;
  // An error thrown by the stream wins over the two checks below. A stream that merely stops,
  // without a Completed event, is treated as incomplete even if text arrived; only a completed
  // answer is tested for being empty.
  if (!error) {
    const auto& messages = s.messages.peek();
    auto found = std::find_if(messages.begin(), messages.end(),
                              [&](const ChatMessage& m) { return m.id == assistantMessageID; });
    if (!didComplete) {
      // The stream ended without the provider saying the answer was whole: a failed turn that
      // keeps what arrived, never a silent (possibly empty) answer.
      error = std::make_exception_ptr(AIAssistantIncompleteResponseError());
    } else if (found != messages.end()) {
      if (auto message = AIAssistantEmptyResponseError::message(&*found))
        error = std::make_exception_ptr(AIAssistantEmptyResponseError(*message));
    }
  }
  // Must run while activeResponseMessageID is still set, since the save inside reads it. isRunning
  // is cleared only afterwards, so no new send can start while the old turn's files are being
  // released.
  auto titleRequest =
      self->finalizeResponse(assistantMessageID, progress.didReceiveText, error, noteImages);
  trace.finish(progress.outputCharacterCount, error);
  s.activeResponseMessageID = std::nullopt;
  s.isRunning = false;
  self->responseTask = {};
  if (titleRequest) self->startTitleGeneration(titleRequest->first, titleRequest->second);
  // What the turn's streaming made and dropped goes back to the system, or a long chat's resident
  // memory would grow by the free pages each turn leaves in the heap.
  platform::releaseFreeHeap();
}

void AIAssistantPanelController::applyStreamEvent(const AIStreamEvent& event,
                                                  const std::string& assistantMessageID,
                                                  const std::string& sessionID,
                                                  TurnStreamProgress& progress,
                                                  AIPerformanceTrace& trace) {
  State& s = *state;
  // Collects the note excerpts the event brings while the message is being changed. They are
  // merged into the state after the list has been updated, and an event without excerpts leaves
  // that map uncopied.
  std::map<std::string, std::string> excerpts;
  auto imageStore = sessionImageStore;
  // The one message an event changes is copied and compared, not the whole chat; a delta of
  // answer text, the event that comes most often, lengthens the text, so it changes the message
  // without a copy of the whole answer made to tell.
  const auto* delta = event.as<AIStreamEvent::AssistantMessageDelta>();
  const bool lengthens = delta && !delta->text.empty();
  s.messages.modify([&](ChatMessageList& messages) {
    auto index = findMessage(messages, assistantMessageID);
    if (!index) return false;
    return messages.modify(*index, [&](ChatMessage& message) {
      std::optional<ChatMessage> before;
      // The copy is taken before the retry status is cleared, so an event whose only effect is to
      // remove that status still counts as a change.
      if (!lengthens) before = message;
      message.transportRetryStatus.reset();  // the model answers
      ondrel::applyStreamEvent(
          message, event, progress, trace, excerpts,
          [&](const std::string& data, const std::string& subtype, std::int64_t image) {
            return imageStore->saveGeneratedImage(data, subtype, sessionID, assistantMessageID,
                                                  image);
          });
      // The order of the two tests matters: before is empty when lengthens is true, and the short
      // circuit keeps it from being dereferenced then.
      return lengthens || !(message == *before);
    });
  });
  if (!excerpts.empty()) {
    auto all = s.noteExcerptsByMessageID.peek();
    // Excerpts add up over the answer. The first one creates the entry for this message, and a
    // later excerpt of the same note replaces the earlier one.
    for (auto& [note, excerpt] : excerpts) all[assistantMessageID][note] = std::move(excerpt);
    s.noteExcerptsByMessageID = std::move(all);
  }
}

void AIAssistantPanelController::showTransportRetry(const std::string& messageID, int retry,
                                                    std::size_t retries) {
  // A notice posted before the answer ended or was interrupted can run afterwards; it no longer
  // matches the active message and is ignored.
  if (state->activeResponseMessageID.peek() != messageID) return;
  const std::string status = platform::localizedFormat(
      "Retrying (%lld of %lld)", {std::to_string(retry), std::to_string(retries)});
  state->messages.modify([&](ChatMessageList& messages) {
    auto index = findMessage(messages, messageID);
    // An unchanged status reports no modification, so the same notice arriving twice does not
    // touch the message again.
    if (!index || messages[*index].transportRetryStatus == status) return false;
    messages.modify(*index, [&](ChatMessage& message) { message.transportRetryStatus = status; });
    return true;
  });
}

void AIAssistantPanelController::finishRunningToolCalls(const std::string& messageID,
                                                        ChatMessage::ToolCall::Status status) {
  state->messages.modify([&](ChatMessageList& messages) {
    auto index = findMessage(messages, messageID);
    if (!index) return false;
    const auto& calls = messages[*index].toolCalls;
    // Looks before it changes anything: with no call still running the message is left untouched
    // and the list reports no change.
    if (std::none_of(calls.begin(), calls.end(), [](const ChatMessage::ToolCall& call) {
          return call.status == ChatMessage::ToolCall::Status::running;
        }))
      return false;
    messages.modify(*index,
                    [&](ChatMessage& message) { ondrel::finishRunningToolCalls(message, status); });
    return true;
  });
}

// --- Completion and saving ----------------------------------------------------------------------

std::optional<std::pair<std::string, std::vector<ChatMessage>>>
AIAssistantPanelController::finalizeResponse(const std::string& assistantMessageID,
                                             bool didReceiveText, std::exception_ptr error,
                                             std::optional<std::vector<NoteImage>> noteImages) {
  // Settles an ended answer in a fixed order: close open tool calls, gather what the later steps
  // need, commit or roll back a retry, save, release the files. It returns the session ID and
  // messages for a title, or nothing if none is wanted.
  State& s = *state;
  // Once the stream is over, no result can arrive for a call that is still running, so it is
  // marked failed, also when the answer itself succeeded.
  finishRunningToolCalls(assistantMessageID, ChatMessage::ToolCall::Status::failed);
  // The answer came in pieces: its text gives back the room it grew, for as long as the chat is
  // open. Nothing a reader sees changes.
  s.messages.modify([&](ChatMessageList& messages) {
    if (auto index = findMessage(messages, assistantMessageID)) messages.shrinkText(*index);
    return false;
  });

  bool wantsTitle = false;
  if (!error) {
    // A title is asked for only after the first answered message of a chat that is kept, and only
    // if that answer brought text and the saved chat has no title yet.
    wantsTitle = !s.isTransientConversation.peek() && didReceiveText &&
                 hasSingleAnsweredAssistantMessage(s.messages.peek()) &&
                 !currentSessionHasGeneratedTitle();
  }
  std::optional<std::string> retryUserMessageID;
  // Looked up while the answer is still in the list. The rollback and the removal below can take
  // it out, and the search by its ID would then have nothing to start from.
  if (error) retryUserMessageID = ondrel::retryUserMessageID(s.messages.peek(), assistantMessageID);
  // Only the first answer of a chat asks for a title; copying every later turn's chat would not.
  std::vector<ChatMessage> titleMessages;
  if (wantsTitle) {
    for (const ChatMessage& message : s.messages.peek())
      if (!message.isTransient) titleMessages.push_back(message);
  }

  if (!error) {
    commitActiveRetry(assistantMessageID);
    s.presentedError = std::nullopt;
  } else {
    rollbackActiveRetry(assistantMessageID);
    // A failed answer is removed only if no text came and it has nothing else to display. Partial
    // text, or other content that can be shown, stays in the chat beside the error.
    if (!didReceiveText) {
      auto messages = s.messages.peek();
      auto found = std::find_if(messages.begin(), messages.end(),
                                [&](const ChatMessage& m) { return m.id == assistantMessageID; });
      if (found != messages.end() && !found->hasDisplayableContent()) {
        messages.erase(found);
        s.messages = std::move(messages);
        auto excerpts = s.noteExcerptsByMessageID.peek();
        if (excerpts.erase(assistantMessageID)) s.noteExcerptsByMessageID = std::move(excerpts);
      }
    }
    s.presentedError = State::PresentedError{errorText(error), retryUserMessageID};
  }
  // Saved after the commit or rollback, so the stored chat holds the answer that was kept and not
  // the one that was discarded.
  saveCurrentSession(std::move(noteImages));
  releaseTurnResources();
  if (wantsTitle && s.currentSessionID.peek())
    return std::make_pair(*s.currentSessionID.peek(), std::move(titleMessages));
  return std::nullopt;
}

// Called when a turn is finalized or interrupted. The temporary upload files are deleted before
// their list is cleared, since that list is the only record here of which files they are.
void AIAssistantPanelController::releaseTurnResources() {
  activeTurnNoteImages.clear();
  removeTemporaryAttachmentFiles(activeTurnPendingAttachments, *attachmentImporter);
  activeTurnPendingAttachments.clear();
  activeTurnAttachmentSnapshot.reset();
  attachmentStore->reset();
}

bool AIAssistantPanelController::currentSessionHasGeneratedTitle() const {
  const auto& id = state->currentSessionID.peek();
  if (!id) return false;
  auto summary = sessionStore->summary(*id);
  return summary && summary->header.generatedTitle;
}

void AIAssistantPanelController::saveCurrentSession(
    std::optional<std::vector<NoteImage>> noteImages) {
  State& s = *state;
  // Nothing is stored for a transient chat, an empty one, or one without a selected provider.
  if (s.isTransientConversation.peek() || s.messages.peek().empty()) return;
  std::optional<AIProvider> provider = s.selectedProvider();
  if (!provider) return;
  // The answer still streaming is saved once it shows something. Mostly what is left out comes
  // last: the chat's list is then handed over as it is (shared, not copied) with the count saved.
  const ChatMessageList& all = s.messages.peek();
  // If what is left out comes last, a prefix says it all: with five messages, the last a still
  // empty answer, the prefix is 4, the whole list is passed and savedCount is 4. Otherwise
  // messagesToSave builds a filtered list and its full size is the count.
  const auto prefix = savedPrefixLength(all, s.activeResponseMessageID.peek());
  ChatMessageList messages = prefix ? all : messagesToSave(all, s.activeResponseMessageID.peek());
  const std::size_t savedCount = prefix.value_or(messages.size());
  if (savedCount == 0) return;
  std::string id = s.currentSessionID.peek().value_or(platform::uuidV4String());
  // Only what the saved session keeps beside its messages, which are replaced.
  std::optional<ChatSession> existing;
  if (auto summary = sessionStore->summary(id)) existing = std::move(summary->header);
  ChatSession session;
  session.id = id;
  session.messages = std::move(messages);
  // A chat saved before keeps its first creation time; only a new one takes the current time.
  session.createdAt = existing ? existing->createdAt : platform::Runtime::clock().wallNow();
  session.noteImages = sessionNoteImages(id, noteImages ? *noteImages : s.noteImages.peek());
  session.noteContext = s.noteContext.peek();
  session.provider = *provider;
  session.model = s.selectedModel.peek();
  session.reasoningEffort = s.selectedReasoningEffort.peek();
  // The title in the state comes first, then the one already saved. Without that fallback a save
  // with no title in the state would erase the stored one.
  session.generatedTitle = ChatSession::normalizedTitle(
      s.chatTitle.peek() ? s.chatTitle.peek()
                         : (existing ? existing->generatedTitle : std::nullopt));
  session.codexThreadID = s.codexThreadID.peek();
  sessionStore->upsert(std::move(session), savedCount);
  // Written back so that a chat saved for the first time keeps the ID generated above; otherwise
  // the next save would create a second record.
  s.currentSessionID = id;
}

// Chooses between three cases: no images given keeps what the saved session has, the same images
// for the same note context reuse the stored records, and anything else is written anew. Repeated
// saves of one chat thus do not write the same images again.
std::vector<ChatSessionImage> AIAssistantPanelController::sessionNoteImages(
    const std::string& sessionID, const std::vector<NoteImage>& noteImages) {
  std::optional<ChatSession> existing;
  if (auto summary = sessionStore->summary(sessionID)) existing = std::move(summary->header);
  if (noteImages.empty()) return existing ? existing->noteImages : std::vector<ChatSessionImage>{};
  if (existing && storesSameNoteImages(*existing, state->noteContext.peek(), noteImages))
    return existing->noteImages;
  return sessionImageStore->saveSessionImages(noteImages, sessionID);
}

void AIAssistantPanelController::startTitleGeneration(std::string sessionID,
                                                      std::vector<ChatMessage> messages) {
  // At most one title request per chat is under way. The entry is erased when the request
  // finishes, whether or not it produced a title.
  if (titleGenerationTasks.contains(sessionID)) return;
  std::weak_ptr<AIAssistantPanelController> weak = weak_from_this();
  auto service = titleGenerationService;
  titleGenerationTasks.emplace(
      sessionID,
      platform::spawnOnMain([weak, service, sessionID, messages]() -> platform::Task<void> {
        std::optional<std::string> title = co_await service.generateTitle(messages);
        if (co_await platform::isCancelled()) co_return;
        // The chat may have been left, or the panel closed, while the title was being generated.
        // The result is therefore applied by session ID and not to whatever chat is open.
        auto self = weak.lock();
        if (!self) co_return;
        if (title) self->applyGeneratedTitle(*title, sessionID);
        self->titleGenerationTasks.erase(sessionID);
      }));
}

void AIAssistantPanelController::applyGeneratedTitle(const std::string& title,
                                                     const std::string& sessionID) {
  auto session = sessionStore->session(sessionID);
  // A chat deleted meanwhile, or one that gained a title while the request ran, is left as it is.
  if (!session || session->generatedTitle) return;
  session->generatedTitle = title;
  sessionStore->upsert(std::move(*session));
  // The stored chat gets its title in any case; the title on screen changes only if that chat is
  // still the open one.
  if (state->currentSessionID.peek() == sessionID) state->chatTitle = title;
}

// --- Retry --------------------------------------------------------------------------------------

void AIAssistantPanelController::retryTurn(std::string userMessageID,
                                           std::optional<std::string> modelOverride,
                                           std::optional<std::string> reasoningEffortOverride) {
  responseTask.cancel();
  responseTask = runRetry(weak_from_this(), std::move(userMessageID), std::move(modelOverride),
                          std::move(reasoningEffortOverride));
}

// Runs the last question again from its stored form. It uses the same identifier checks as runTurn
// but adds no user message, and a failure before the stream starts leaves the old answer in place.
platform::Task<void> AIAssistantPanelController::runRetry(
    std::weak_ptr<AIAssistantPanelController> weak, std::string userMessageID,
    std::optional<std::string> modelOverride, std::optional<std::string> reasoningEffortOverride) {
  auto self = weak.lock();
  if (!self || co_await platform::isCancelled() || self->state->isRunning.peek()) co_return;
  State& s = *self->state;
  std::optional<State::RetryTarget> target = State::RetryTarget::make(s.messages.peek());
  // The target is worked out from the current messages, so a request made for a question that is
  // no longer the last one is ignored.
  if (!target || target->userMessage.id != userMessageID) co_return;
  std::string model = modelOverride.value_or(s.selectedModel.peek());
  const auto& models = s.availableModels.peek();
  if (std::find(models.begin(), models.end(), model) == models.end()) {
    s.presentedError = State::PresentedError{
        platform::localized("Enable an AI provider in Settings first."), userMessageID};
    co_return;
  }
  AIProvider provider = providerForModelID(model);
  // The effort given with the retry comes first, then the one stored for this model, then the one
  // currently selected.
  std::string effort = reasoningEffortOverride.value_or([&] {
    auto stored = s.storedReasoningEffortsByModel();
    auto found = stored.find(model);
    return found != stored.end() ? found->second : s.selectedReasoningEffort.peek();
  }());
  State::RequestConfiguration configuration = s.requestConfiguration(model, effort);
  // Set before the wait for the images, so that no send or second retry can start while they load.
  s.isRunning = true;
  s.presentedError = std::nullopt;
  std::string preparationID = platform::uuidV4String();
  s.preparationID = preparationID;

  ChatMessage userMessage = target->userMessage;
  self.reset();
  std::optional<std::vector<NoteImage>> noteImages =
      co_await loadRetryNoteImages(weak, userMessage);

  self = weak.lock();
  if (!self) co_return;
  if (!self->isActivePreparation(preparationID, co_await platform::isCancelled())) {
    self->finishPreparation(preparationID);
    co_return;
  }
  State& st = *self->state;
  auto fail = [&](std::string message) {
    self->presentRetryFailure(std::move(message), userMessageID);
    self->finishPreparation(preparationID);
  };
  // No value and an empty list mean different things: no value says that images of this question
  // could not be found or read, while an empty list says that it had none.
  if (!noteImages) {
    fail(unavailableAttachmentsMessage());
    co_return;
  }
  if (!supportsImageInput(model) && (!noteImages->empty() || !userMessage.attachments.empty())) {
    fail(platform::localized(
        "This model cannot identify attachments. Choose a model that supports attachments or "
        "remove the attachments before sending."));
    co_return;
  }
  std::vector<std::string> noteImageURLs;
  for (const auto& path : self->attachmentStore->materialize(*noteImages))
    noteImageURLs.push_back(path.string());
  // From here on files may have been written for the model, so the following failures also reset
  // the attachment store before they report.
  if (noteImageURLs.size() < noteImages->size()) {
    self->attachmentStore->reset();
    fail(unavailableAttachmentsMessage());
    co_return;
  }
  std::vector<std::string> relativeUploads;
  for (const auto& attachment : userMessage.attachments)
    relativeUploads.push_back(attachment.relativePath);
  auto uploads = resolvedStoredFiles(self->sessionImageStore->rootDirectory(), relativeUploads);
  if (!uploads) {
    self->attachmentStore->reset();
    fail(unavailableAttachmentsMessage());
    co_return;
  }
  // The history comes from the messages before the retried question, and the question is passed
  // separately; otherwise the model would see it twice.
  TurnHistorySelection selection = selectTurnHistory(
      target->priorMessages, userMessage.text, false,
      loadContextHistoryMessageLimit(*st.userDefaults()), provider,
      static_cast<std::int64_t>(noteImageURLs.size()), self->sessionImageStore->rootDirectory());
  std::vector<std::string> files = noteImageURLs;
  files.insert(files.end(), selection.extraFileURLs.begin(), selection.extraFileURLs.end());
  files.insert(files.end(), uploads->begin(), uploads->end());
  try {
    validateAttachments(files, provider, model);
  } catch (...) {
    self->attachmentStore->reset();
    fail(errorText(std::current_exception()));
    co_return;
  }
  // A model chosen for the retry becomes the selected one only after its files have passed
  // validation. The effort is stored only if the model was accepted.
  if (modelOverride && st.selectModel(model)) st.setReasoningEffort(effort, model);
  platform::WallTime turnDate = platform::Runtime::clock().wallNow();
  std::string sessionID = st.currentSessionID.peek().value_or(platform::uuidV4String());
  AIModelInput input = modelInputForStoredUserMessage(userMessage, configuration.customInstructions,
                                                      turnDate, assistantPromptLocale());
  PreparedStreamRequest prepared =
      makePreparedStreamRequest(configuration, provider, std::move(input), selection.history, files,
                                st.currentSessionID.peek(), turnDate, *st.userDefaults());
  if (auto budget = AIRequestBudget::check(prepared.request, std::nullopt, st.userDefaults().get());
      !budget) {
    fail(budget.error().message());
    co_return;
  }
  ChatMessage placeholder = assistantPlaceholder(turnDate);
  std::string assistantID = placeholder.id.str();
  std::optional<State::RetryTransaction> transaction;
  // With an earlier answer the placeholder takes its place in a transaction that keeps the
  // original for a rollback. Without one, as when the first attempt left no answer, the
  // placeholder is simply appended.
  if (target->assistantMessage) transaction = st.beginRetry(*target->assistantMessage, placeholder);
  if (transaction) {
    self->activeRetry = ActiveRetry{std::move(*transaction), sessionID};
  } else {
    st.messages.modify([&](ChatMessageList& messages) {
      messages.push_back(placeholder);
      return true;
    });
  }
  st.currentSessionID = sessionID;
  self->activeTurnNoteImages = *noteImages;
  // The uploads of a retry are the chat's own stored files, not temporary ones. The list must be
  // empty, because releaseTurnResources deletes the files it names.
  self->activeTurnPendingAttachments.clear();
  self->activeTurnAttachmentSnapshot.reset();
  self->startStream(std::move(prepared), provider, userMessage.text, assistantID, sessionID,
                    *noteImages);
  self->finishPreparation(preparationID);
}

// Finds the note images of a question, either recorded on the message itself or, failing that, on
// the saved session. The controller is released before the files are read.
platform::Task<std::optional<std::vector<NoteImage>>>
AIAssistantPanelController::loadRetryNoteImages(std::weak_ptr<AIAssistantPanelController> weak,
                                                ChatMessage userMessage) {
  auto self = weak.lock();
  if (!self) co_return std::nullopt;
  std::optional<ChatSession> session;
  if (const auto& id = self->state->currentSessionID.peek())
    session = self->sessionStore->session(*id);
  auto source = ChatSession::noteImageSource(userMessage, session ? &*session : nullptr);
  if (!source) co_return std::nullopt;
  auto imageStore = self->sessionImageStore;
  self.reset();
  if (const auto* own = std::get_if<std::vector<ChatMessage::ImageAttachment>>(&*source)) {
    if (own->empty()) co_return std::vector<NoteImage>{};
    auto images = co_await imageStore->loadMessageImages(*own);
    // All or nothing: if three images are recorded and only two load, the result is no value and
    // the retry fails with a message, instead of asking with fewer images than before.
    if (images.size() != own->size()) co_return std::nullopt;
    co_return images;
  }
  const auto& sessionImages = std::get<std::vector<ChatSessionImage>>(*source);
  if (sessionImages.empty()) co_return std::vector<NoteImage>{};
  auto images = co_await imageStore->loadSessionImagesAsync(sessionImages);
  if (images.size() != sessionImages.size()) co_return std::nullopt;
  co_return images;
}

// Called when an answer succeeds. An ordinary turn, or an answer that is not this retry's
// replacement, passes through without effect.
void AIAssistantPanelController::commitActiveRetry(const std::string& assistantMessageID) {
  if (!activeRetry || activeRetry->transaction.replacementAssistantID != assistantMessageID) return;
  ActiveRetry retry = std::move(*activeRetry);
  activeRetry.reset();
  bool keepsReplacement = state->commitRetry(retry.transaction);
  // commitRetry tells which answer stays. The stored files of the other one are deleted: those of
  // the original if the replacement was kept, those of the replacement if not.
  std::string discarded = keepsReplacement ? retry.transaction.originalAssistant.id.str()
                                           : retry.transaction.replacementAssistantID;
  auto deletion = sessionImageStore->deleteMessageArtifacts(retry.sessionID, discarded);
}

// Puts the old answer back and deletes the files of the replacement. With an ID it acts only if
// that answer is the replacement; without one it rolls back whichever retry is active.
void AIAssistantPanelController::rollbackActiveRetry(
    std::optional<std::string> assistantMessageID) {
  if (!activeRetry) return;
  if (assistantMessageID && *assistantMessageID != activeRetry->transaction.replacementAssistantID)
    return;
  ActiveRetry retry = std::move(*activeRetry);
  state->rollBackRetry(retry.transaction);
  activeRetry.reset();
  auto deletion = sessionImageStore->deleteMessageArtifacts(
      retry.sessionID, retry.transaction.replacementAssistantID);
}

// The error can carry the ID of the question, so that it can be tied to a retry. Clearing
// isRunning is what lets that retry start, as runRetry returns while it is set.
void AIAssistantPanelController::presentRetryFailure(
    std::string message, std::optional<std::string> retryUserMessageID) {
  state->presentedError = State::PresentedError{std::move(message), std::move(retryUserMessageID)};
  state->isRunning = false;
  responseTask = {};
}

// Removes the streaming answer to make room for a steering message. The checks come before the
// first change, so a result of false leaves the chat and the stream as they were.
bool AIAssistantPanelController::interruptActiveResponse() {
  State& s = *state;
  if (!state->hasActiveResponse()) return false;
  std::string id = *s.activeResponseMessageID.peek();
  auto messages = s.messages.peek();
  auto found = std::find_if(messages.begin(), messages.end(),
                            [&](const ChatMessage& m) { return m.id == id; });
  if (found == messages.end() || found->role != Role::assistant) return false;
  if (activeRetry && activeRetry->transaction.replacementAssistantID != id) return false;
  // Cancelled before the message is taken out. The reading loop then stops at its next check and
  // does not finalize an answer that is no longer in the list.
  responseTask.cancel();
  responseTask = {};
  s.activeResponseMessageID = std::nullopt;
  stopRunning();
  messages.erase(found);
  s.messages = std::move(messages);
  auto excerpts = s.noteExcerptsByMessageID.peek();
  excerpts.erase(id);
  // The images are passed along while the turn still holds them; releaseTurnResources further down
  // clears that list.
  saveCurrentSession(activeTurnNoteImages);
  if (!activeRetry) {
    if (const auto& session = s.currentSessionID.peek())
      auto deletion = sessionImageStore->deleteMessageArtifacts(*session, id);
  } else {
    // An interrupted retry is neither committed nor rolled back. The question is about to be
    // followed by the steering message, so both the original and the replacement are given up,
    // along with their excerpts and stored files.
    ActiveRetry retry = std::move(*activeRetry);
    activeRetry.reset();
    excerpts.erase(retry.transaction.originalAssistant.id.str());
    auto first = sessionImageStore->deleteMessageArtifacts(retry.sessionID, id);
    auto second = sessionImageStore->deleteMessageArtifacts(
        retry.sessionID, retry.transaction.originalAssistant.id.str());
  }
  s.noteExcerptsByMessageID = std::move(excerpts);
  releaseTurnResources();
  return true;
}

// --- Shared routines
// ------------------------------------------------------------------------------

void AIAssistantPanelController::finishPreparation(const std::string& preparationID) {
  // The identifier is cleared only by the turn that owns it. A turn that was replaced calls this
  // too, and must not wipe the identifier of its successor.
  if (state->preparationID == preparationID) state->preparationID.reset();
}

void AIAssistantPanelController::stopRunning() {
  // While running, only the flag is cleared; the identifier stays until the turn calls
  // finishPreparation. When nothing runs, a leftover identifier is dropped, so a preparation still
  // waiting on it no longer counts as active.
  if (state->isRunning.peek()) {
    state->isRunning = false;
  } else {
    state->preparationID.reset();
  }
}

bool AIAssistantPanelController::isActivePreparation(const std::string& preparationID,
                                                     bool isCancelled) const {
  return state->isActivePreparation(preparationID, isCancelled);
}

// Gives others a test of whether a chat is still the open one. It holds the controller weakly and
// answers false once the controller is gone.
std::function<bool(const std::string&)> AIAssistantPanelController::isCurrentSession() {
  std::weak_ptr<AIAssistantPanelController> weak = weak_from_this();
  return [weak](const std::string& sessionID) {
    auto self = weak.lock();
    return self && self->state->sessionID.peek() == sessionID;
  };
}

void AIAssistantPanelController::clearSubmittedComposerInput(const State::Submission& submission,
                                                             bool questionUnchanged) {
  State& s = *state;
  if (questionUnchanged) s.question = "";
  // Submitted attachments leave the composer even if the question was edited meanwhile. They are
  // picked by the submission's snapshot, and the temporary files of those that
  // removeSubmittedAttachments returns are deleted.
  if (submission.attachments) {
    removeTemporaryAttachmentFiles(s.removeSubmittedAttachments(*submission.attachments),
                                   *attachmentImporter);
  }
  if (!questionUnchanged) return;
  // The notes that went with the message leave the composer; one attached again since stays.
  for (const auto& entry : submission.notes.entries) {
    const auto& attached = s.noteMentions->attachments.peek();
    // Notes are compared by the revision of their attachment and not by note. If a note went out
    // at revision 4 and was attached again as revision 5, no entry matches and the new attachment
    // stays.
    bool unchanged = std::any_of(attached.begin(), attached.end(), [&](const auto& attachment) {
      return attachment.revision == entry.attachment.revision;
    });
    if (unchanged) s.noteMentions->detach(entry.attachment.note.id);
  }
}

}  // namespace ondrel
