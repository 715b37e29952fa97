#pragma once
// The transcript's rows as a long chat keeps them between passes: what each row shows besides its
// message (its key), the rows in message order with what was last built and measured, and what a
// pass reads to make the keys.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ai/core/chat/ChatMessageList.h"
#include "assistant/conversation/AssistantConversationArea.h"
#include "assistant/conversation/AssistantConversationViewState.h"
#include "assistant/state/AIAssistantPanelState.h"
#include "ui/View.h"

namespace ondrel::transcript_rows {

using MessageIDs = AIAssistantPanelState::RetryTarget::MessageIDs;
using ui::Node;

// Everything a finished row shows besides its message: when none of it changed, the row built
// before is handed over again, so the panel lays out only the rows that changed (on every
// streamed delta, the streaming one). Reading the values here keeps the transcript subscribed.
struct RowKey {
  bool dark = false;
  bool hovered = false, copied = false, moreHovered = false, sourcesHovered = false,
       sourcesOpen = false, reasoningExpanded = false, notesExpanded = false,
       retryPickerOpen = false, retryHovered = false, moreOpen = false, anchored = false;
  std::optional<std::string> hoveredCode, copiedCode, hoveredChip;
  std::optional<std::string> hoveredNoteURL, retryUserMessageID;
  // One list shared by every row that offers the retry picker, replaced when the models change.
  std::shared_ptr<const std::vector<std::string>> models;
  std::uint64_t modelsVersion = 0;  // renewed with `models`
  std::string selectedModel;
  std::map<std::string, std::string> excerpts;
  // A user row shows the cards of the context messages before it; a context row hides when the
  // next user message shows its card.
  std::vector<ChatMessage::ContextCard> precedingCards;
  bool folded = false;
  bool operator==(const RowKey&) const = default;
};

// Stands for a row's key while it is a gap (its message has its revision): a change of it drops
// the height kept. A gap shows nothing of the key, and a row is built again from it, so a change
// this misses can only leave a gap's height stale until the row is next built and measured.
constexpr std::uint64_t plainKeyFingerprint(bool dark) { return dark ? 1 : 2; }

std::uint64_t keyFingerprint(const RowKey& key);

// How many changes an input of the rows' keys besides the messages had announced when it was read
// (the same count means the same value, without copying it to compare), and for an input that
// names one message's row, its value: a change of it reaches no other row.
struct RowInputVersion {
  std::size_t changes = 0;
  std::optional<std::optional<std::string>> rowID;  // none: the input is not a row's id
};

// A row's stand-in for its message's id: a hash, which a long chat keeps for every message instead
// of a copy of the id. Two messages that share one only cost a row built again: a row is reused
// only for the revision it was made from, which no other message has.
inline std::uint64_t rowID(std::string_view messageID) {
  return std::hash<std::string_view>{}(messageID);
}

// The rows in the order of the messages they were made for: a pass finds each row at its
// message's place (by id only when messages came or went before it), and changed rows by their
// message's revision, so a pass over a long chat costs little for each row it does not build.
struct RowCache {
  // 32 bytes: a long chat keeps one for every message, and builds only the few near the viewport.
  struct Row {
    // A built row: what it shows besides its message, and its node (none while it shows nothing:
    // an empty node still takes a node's memory).
    struct Built {
      RowKey key;
      std::optional<Node> node;
    };
    // A built row's box, or, while the row is stood in for by a gap (or not made yet), only the
    // fingerprint of its key: a row has one or the other, in one word.
    class BuiltOrGap {
     public:
      BuiltOrGap() = default;
      BuiltOrGap(BuiltOrGap&& other) noexcept : bits_(std::exchange(other.bits_, kNoFingerprint)) {}
      BuiltOrGap& operator=(BuiltOrGap&& other) noexcept {
        if (this != &other) {
          release();
          bits_ = std::exchange(other.bits_, kNoFingerprint);
        }
        return *this;
      }
      BuiltOrGap& operator=(std::unique_ptr<Built> built) {
        release();
        bits_ = reinterpret_cast<std::uintptr_t>(built.release());
        return *this;
      }
      ~BuiltOrGap() { release(); }

      explicit operator bool() const { return (bits_ & 1) == 0; }
      Built* operator->() const { return reinterpret_cast<Built*>(bits_); }
      // Lets go of the built row: a gap of this fingerprint.
      void becomeGap(std::uint64_t fingerprint) {
        release();
        bits_ = encoded(fingerprint);
      }
      // Of a gap. Kept in 63 bits: two keys whose fingerprints differ only in the highest bit
      // count as one, a collision like any other of the hash (see `plainKeyFingerprint`).
      bool isGapOf(std::uint64_t fingerprint) const { return bits_ == encoded(fingerprint); }

     private:
      // A box's address has its lowest bit clear; a fingerprint is kept shifted, with it set.
      static constexpr std::uintptr_t encoded(std::uint64_t fingerprint) {
        return static_cast<std::uintptr_t>(fingerprint << 1) | 1;
      }
      static constexpr std::uintptr_t kNoFingerprint = 1;  // a gap of fingerprint 0
      void release() {
        if (*this) delete operator->();
        bits_ = kNoFingerprint;
      }
      std::uintptr_t bits_ = kNoFingerprint;
    };
    std::uint64_t id = 0;        // `rowID` of its message's id
    std::uint64_t revision = 0;  // of the message it was made from (0: none, or streaming)
    BuiltOrGap built;
    // As last laid out (-1: not yet, or since it changed). A gap keeps it through a change of
    // the panel's width: the row is measured anew once it is built again, near the viewport, so
    // that resizing a long chat lays out only the rows near what is shown.
    double height = -1;
  };
  std::vector<Row> rows;
  std::shared_ptr<const std::vector<std::string>> models;  // what the rows' keys share
  std::uint64_t modelsVersion = 0;
  // From the layout reports: the rows' stack in the viewport's coordinates, and the viewport.
  double stackTop = 0, stackWidth = -1, viewportHeight = 0;
  // What the last evaluation built: the stretch of the stack (its own coordinates) the built rows
  // cover, and whether it built rows only to measure them (or knew nothing of the viewport yet).
  double coveredTop = 0, coveredBottom = 0;
  bool needsMeasuring = true;
  int measuringPasses = 0;  // consecutive evaluations asked for only to measure
  // The first rows, which the last pass left as one gap above the viewport, and what made them
  // so: while none of it changed and the gap stays above the viewport, a pass takes them as that
  // gap without visiting each, and a long chat's pass costs what lies near the viewport. Whether
  // the gap's messages are still those it was made of is read from its rows' revisions: a pass
  // sets the revision of every row it visits, and those it passes over still had theirs.
  struct LeadingGap {
    std::size_t rows = 0;                        // none: no such gap
    double gap = -1, y = 0;                      // the gap's height; the top of the row after it
    std::vector<RowInputVersion> inputVersions;  // `RowKeyInputs::versions`
    const void* state = nullptr;
    const void* view = nullptr;
    bool dark = false;
  } leading;
  // A clear band of the stack (the first gap, the bottom's clearance) and the height it was
  // made for.
  struct Band {
    double height = -1;
    Node node;
  };
  Band firstGap, bottom;
};
static_assert(sizeof(RowCache::Row) == 32);

// The rows of the last pass, taken over by the messages of this one.
class RowsOfLastPass {
 public:
  explicit RowsOfLastPass(std::vector<RowCache::Row> rows) : rows_(std::move(rows)) {}
  // The row made for the message `id` at `index`, or a new one.
  // A row made from the same edit of a message (its revision) is that message's row.
  RowCache::Row take(std::size_t index, std::string_view id, std::uint64_t revision);

 private:
  std::vector<RowCache::Row> rows_;
  std::size_t inPlace_ = 0;  // how many of the first rows were taken at their place, in order
  // Made at the first row out of place (rare: messages came or went), of ids read then, since
  // the rows are moved out as they are taken.
  std::unordered_map<std::uint64_t, std::size_t> byID_;
};

// Keeps the rows where they are when each still stands at its message's place (a turn only adds
// messages at the end): a pass then visits them without moving every row of a long chat into a new
// list. False, with the rows untouched, when messages came or went before the end.
// Rows before `from` are known to be in place.
bool keepRowsInPlace(std::vector<RowCache::Row>& rows, const ChatMessageList& messages,
                     std::size_t from);

// The layout report of the rows' stack: a scroll that leaves what the built rows cover (or rows
// built only to be measured) asks for another evaluation.
void reportRowStack(const std::shared_ptr<RowCache>& cache,
                    const std::shared_ptr<AssistantConversationViewState>& view, ui::Rect frame);

// What the rows' keys are made of, read once for a pass instead of once for each row (reading
// keeps the transcript subscribed).
class RowKeyInputs {
 public:
  using ID = std::optional<std::string>;
  using Version = RowInputVersion;

 private:
  template <typename Field>
  const auto& read(const Field& field) {
    versions.push_back({field.announcementCount(), std::nullopt});
    return field.get();
  }
  const ID& readRowID(const ui::Observable<ID>& field) {
    const ID& id = field.get();
    versions.push_back({field.announcementCount(), id});
    return id;
  }

 public:
  explicit RowKeyInputs(const AssistantConversationContext& c)
      : messages(c.state->messages.get()),
        hovered(readRowID(c.view->hoveredMessageID)),
        copied(readRowID(c.view->copiedMessageID)),
        anchored(readRowID(c.view->anchoredUserMessageID)),
        moreHovered(readRowID(c.view->hoveredMoreActionsMessageID)),
        moreOpen(readRowID(c.view->moreMenuMessageID)),
        hoveredCode(read(c.view->hoveredCodeBlockID)),
        copiedCode(read(c.view->copiedCodeBlockID)),
        hoveredChip(read(c.view->hoveredCitationChipID)),
        sourcesHovered(readRowID(c.view->hoveredSourcesMessageID)),
        sourcesOpen(readRowID(c.view->sourcesPopoverMessageID)),
        expandedReasoning(read(c.view->expandedReasoningMessageIDs)),
        expandedNotes(read(c.view->expandedNoteSourcesMessageIDs)),
        hoveredNoteURL(read(c.view->hoveredNoteSourceURL)),
        excerpts(read(c.state->noteExcerptsByMessageID)) {}
  std::vector<Version> versions;  // declared before the inputs: filled as they are read
  const ChatMessageList& messages;
  const ID &hovered, &copied, &anchored, &moreHovered, &moreOpen, &hoveredCode, &copiedCode,
      &hoveredChip, &sourcesHovered, &sourcesOpen;
  const std::set<std::string>&expandedReasoning, &expandedNotes;
  const ID& hoveredNoteURL;
  const std::map<std::string, std::map<std::string, std::string>>& excerpts;
};

// Whether the row of `messages[i]` shows nothing but its message, told without making its key:
// most rows of a long chat are such rows in a gap, and a pass visits every one of them. True only
// where `rowKey` gives the plain key (see `keyFingerprint`); anything rarer is left to `rowKey`.
bool isPlainRow(const RowKeyInputs& inputs, std::size_t i, const ChatMessage& message,
                const std::optional<MessageIDs>& ids);

}  // namespace ondrel::transcript_rows
