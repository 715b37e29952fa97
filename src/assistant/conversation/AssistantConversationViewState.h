#pragma once
// What the conversation view keeps for itself while the panel's view lives: hover and copy
// feedback, open disclosures, the scroll anchor and the navigator's steps, the retry picker and
// the empty-state greeting. Never saved. The panel's root view owns one and hands it, with its
// callbacks, to the conversation views; they read the panel state and change only these values.
// Main executor only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "assistant/state/AIAssistantRetryRequest.h"
#include "notes/NoteSource.h"
#include "ui/Observable.h"
#include "ui/markdown/MarkdownDocument.h"

namespace ondrel {

struct AnswerStreamState;
class AssistantAnswerPieces;
struct AssistantAnswerStream;

// The transcript's scroll targets that are not messages (messages scroll by their id).
struct AssistantScrollAnchor {
  static constexpr const char* kThinkingRow = "assistant.scroll.thinkingRow";
  static constexpr const char* kBottom = "assistant.scroll.bottom";
};

struct AssistantConversationViewState {
  template <typename T>
  using Field = ui::Observable<T>;
  using ID = std::optional<std::string>;

  Field<ID> copiedMessageID;
  Field<ID> hoveredMessageID;
  Field<ID> hoveredMoreActionsMessageID;
  Field<ID> hoveredSourcesMessageID;
  Field<ID> sourcesPopoverMessageID;
  Field<ID> hoveredNoteSourceURL;
  Field<std::set<std::string>> expandedReasoningMessageIDs;
  Field<std::set<std::string>> expandedNoteSourcesMessageIDs;
  Field<ID> anchoredUserMessageID;
  Field<bool> isMaintainingSentMessageAnchor{true};
  Field<bool> isConversationScrolling{false};
  Field<ID> visibleActiveConversationStepID;
  Field<ID> navigatedConversationStepID;
  Field<bool> isErrorMessageCopied{false};
  Field<bool> isErrorRetryHovered{false};
  Field<bool> isRetryModelPickerPresented{false};
  Field<ID> retryModelPickerUserMessageID;
  Field<std::map<std::string, std::string>> retryModelReasoningEfforts;
  Field<bool> isGreetingQuestionHovered{false};
  Field<std::string> emptyStateGreeting;
  Field<ID> moreMenuMessageID;  // the message whose "More" menu is open
  Field<ID> hoveredCodeBlockID;
  Field<ID> copiedCodeBlockID;
  Field<ID> hoveredCitationChipID;
  // The message the navigator is taking the transcript to: its row is built even while it lies
  // outside the rows shown, so that the scroll finds it.
  Field<ID> revealedMessageID;
  // Bumped when a scroll leaves what the built rows cover, so that the transcript builds the rows
  // now shown (and lets go of those far from them).
  Field<std::uint64_t> transcriptWindowGeneration{0};

  // Parsed finished answers by message id (with the text and notes they were parsed from), so a
  // finished answer is parsed once however often its row is rebuilt; a long one is kept in
  // pieces instead, with the pieces it built. Not observed.
  struct ParsedAnswer {
    std::string text;
    std::vector<NoteSource> notes;
    std::shared_ptr<const ui::markdown::Document> document;
    std::shared_ptr<AssistantAnswerPieces> pieces;
    bool streamed = false;  // the pieces it streamed in, standing as they stood
  };
  std::map<std::string, ParsedAnswer> parsedAnswers;
  // The answer streaming now (its message id) and what its streaming form keeps from one delta to
  // the next, let go of once it finishes. Not observed.
  std::string streamingAnswerID;
  std::shared_ptr<AnswerStreamState> streamingAnswer;
  // The same for a long answer, which streams in pieces (see `renderLongStreamingAnswer`).
  std::shared_ptr<AssistantAnswerStream> longStreamingAnswer;

  // Where the sent-message anchor stands, from the layout reports (not observed): once the
  // anchored row sits at its place, later growth of the answer below it cannot move it, so the
  // anchor is not applied again for every streamed delta.
  struct AnchorProgress {
    std::string messageID;
    bool reached = false;
    double viewportHeight = 0;
  };
  AnchorProgress anchorProgress;
};

// The requests that leave the conversation view, each called on the main executor.
struct AssistantConversationCallbacks {
  std::function<void(const AIAssistantRetryRequest&)> onRetry;
  std::function<void()> onOpenProviderSettings;
  std::function<void()> onAsk;  // sends the composer's question
};

}  // namespace ondrel
