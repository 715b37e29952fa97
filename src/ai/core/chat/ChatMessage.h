#pragma once
// One chat message: the unit of every conversation, read by providers as history, rendered by the
// conversation view and stored by the chat history (JSON form in ChatMessageJSON.h). Plain values;
// equality compares every field, dates exactly. `role` and `text` stay the first two fields so that
// short positional initialisers keep working. A chat keeps every message: the fields most messages
// leave empty are boxed (one pointer each, lists included), so a message without them stays small,
// and its identifier is kept inside it (a UUID's text, which a `std::string` would allocate for).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/core/AIProviderResponseItem.h"
#include "ai/core/chat/ChatTurnInput.h"
#include "notes/NoteSource.h"
#include "platform/OptionalBox.h"
#include "platform/SharedText.h"
#include "platform/ShortText.h"
#include "platform/VectorBox.h"
#include "platform/async/Clock.h"

namespace ondrel {

class AIToolCallUpdate;

struct ChatMessage {
  enum class Role { context, user, assistant };

  struct Attachment {
    enum class Kind { image, file };
    std::string id;
    Kind kind = Kind::file;
    std::string filename;
    std::optional<std::string> contentType;
    std::string relativePath;
    std::int64_t byteCount = 0;
    bool operator==(const Attachment&) const = default;
  };

  struct ImageAttachment {
    std::string mimeSubtype;
    std::string relativePath;
    std::int64_t byteCount = 0;
    bool operator==(const ImageAttachment&) const = default;
  };

  struct ToolCall {
    enum class Kind { webSearch, webFetch, imageGeneration, noteSearch, noteCount };
    enum class Status { running, completed, failed, cancelled };
    std::string id;
    Kind kind = Kind::webSearch;
    Status status = Status::running;
    std::optional<std::string> query;
    std::optional<std::string> failureReason;
    std::vector<std::string> urls;
    std::vector<std::string> sourceURLs;
    std::vector<NoteSource> noteSources;
    bool operator==(const ToolCall&) const = default;
  };

  struct WebSearchSource {
    enum class Kind { search, fetch };
    std::string title;
    std::string url;
    std::optional<std::string> description;
    Kind kind = Kind::search;
    bool operator==(const WebSearchSource&) const = default;

    // The trimmed text as a URL when it parses and its scheme is http or https.
    static std::optional<std::string> httpURL(std::string_view text);
    static bool isHTTPURL(std::string_view text) { return httpURL(text).has_value(); }
    // Citation spans, word-limit tags and leading metadata removed, white space collapsed, at
    // most 1000 characters; absent when nothing is left.
    static std::optional<std::string> cleanedDescription(const std::optional<std::string>& text);

    std::string displayHost() const;
    std::string displayName() const;
    std::optional<std::string> pathAndQuery() const;
    int titleQuality() const;
    bool titleRepeatsAddress() const { return titleQuality() < 10; }
    std::optional<std::string> displayDescription() const;
    // The receiver is the source already held; `other` the same page reported again.
    WebSearchSource merged(const WebSearchSource& other) const;
  };

  using ContextCard = ChatContextCard;

  // How many note images went with the message; `legacyUnknown` only comes from stored data.
  // One number in the message (an optional would take two): a count is never negative, so the
  // unknown state is a negative value.
  struct NoteImageAttachmentState {
    static NoteImageAttachmentState known(std::int64_t count) {
      return NoteImageAttachmentState(std::max<std::int64_t>(0, count));
    }
    static NoteImageAttachmentState legacyUnknown() { return NoteImageAttachmentState(-1); }
    bool isLegacyUnknown() const { return count_ < 0; }
    // None when legacyUnknown.
    std::optional<std::int64_t> knownCount() const {
      return isLegacyUnknown() ? std::nullopt : std::optional(count_);
    }
    bool operator==(const NoteImageAttachmentState&) const = default;

   private:
    explicit NoteImageAttachmentState(std::int64_t count) : count_(count) {}
    std::int64_t count_;
  };

  Role role = Role::user;
  platform::SharedText text;
  platform::OptionalBox<ChatTurnInput> turnInput;
  platform::VectorBox<Attachment> attachments;
  platform::VectorBox<ImageAttachment> imageAttachments;
  platform::VectorBox<AIProviderResponseItem> providerResponseItems;
  platform::ShortText id;  // upper-case UUID text
  platform::OptionalBox<std::string> reasoningSummary;
  platform::VectorBox<WebSearchSource> webSearchSources;
  platform::VectorBox<ToolCall> toolCalls;
  platform::OptionalBox<ContextCard> contextCard;
  NoteImageAttachmentState noteImageAttachmentState = NoteImageAttachmentState::known(0);
  bool isTransient = false;
  platform::WallTime createdAt{};
  // While an answer waits for the transport to try the model again: what the person sees instead
  // of the usual activity ("Retrying (2 of 10)"). Shown only while streaming; never stored.
  platform::OptionalBox<std::string> transportRetryStatus;

  bool operator==(const ChatMessage&) const = default;

  bool hasTextOrAttachments() const;
  bool hasDisplayableContent() const;
  std::optional<ToolCall> latestRunningToolCall() const;
  bool containsFetchedWebSource() const;

  // Merges one tool-call report of a stream; a finished call is never reopened.
  void applyToolCallUpdate(const AIToolCallUpdate& update);
  void discardToolCall(std::string_view id);

  // The existing list first, then new keys, never past 50 entries.
  static std::vector<std::string> mergedSourceURLs(const std::vector<std::string>& existing,
                                                   const std::vector<std::string>& incoming);
  // The existing list first, then new Apple Notes links, never past 20 entries.
  static std::vector<NoteSource> mergedNoteSources(const std::vector<NoteSource>& existing,
                                                   const std::vector<NoteSource>& incoming);
};

// An attachment chosen in the composer and not sent yet.
struct PendingChatAttachment {
  std::string id;
  ChatMessage::Attachment::Kind kind = ChatMessage::Attachment::Kind::file;
  std::string filename;
  std::optional<std::string> contentType;
  std::string url;  // file path
  std::int64_t byteCount = 0;
  bool isTemporary = false;
  bool operator==(const PendingChatAttachment&) const = default;
};

std::string_view rawValue(ChatMessage::Role role);
std::string_view rawValue(ChatMessage::ToolCall::Kind kind);
std::string_view rawValue(ChatMessage::ToolCall::Status status);

}  // namespace ondrel
