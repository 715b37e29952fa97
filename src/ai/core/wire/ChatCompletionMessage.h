#pragma once
// What the chat-completions providers share on the wire: the request message with text or parts,
// the builders from model input and history, readers of decoded chunks, and the error body.
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ai/core/AIModelInput.h"
#include "ai/core/chat/ChatMessage.h"
#include "ai/core/wire/JSONValue.h"
#include "platform/async/AsyncStream.h"
#include "platform/async/Task.h"

namespace ondrel {

struct ChatCompletionMessage {
  struct Content {
    struct Part {
      struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
      };
      struct ImageURL {
        std::string url;
        bool operator==(const ImageURL&) const = default;
      };
      using Kind = std::variant<Text, ImageURL>;
      Kind kind;
      bool operator==(const Part&) const = default;
    };
    using Parts = std::vector<Part>;
    std::variant<std::string, Parts> value;

    const std::string* text() const { return std::get_if<std::string>(&value); }
    const Parts* parts() const { return std::get_if<Parts>(&value); }
    bool operator==(const Content&) const = default;
  };

  std::string role;
  Content content;

  bool operator==(const ChatCompletionMessage&) const = default;

  // {"role": …, "content": "text" | [{"type":"text","text":…} |
  // {"type":"image_url","image_url":{"url":…}}]}
  JSONValue encoded() const;

  using ImageEncoder = std::function<std::optional<std::string>(const std::string& filePath)>;

  // System instructions, the history as text, the current user content.
  static std::vector<ChatCompletionMessage> buildMessages(const AIModelInput& input,
                                                          const std::vector<ChatMessage>& history);
  // The current user turn; images come before the text.
  static ChatCompletionMessage userMessage(const AIModelInput& input,
                                           const std::vector<std::string>& filePaths,
                                           const ImageEncoder& encoder);
  static std::vector<Content::Part> historyMessages(
      const ChatMessage& message,
      const std::function<std::optional<std::string>(const ChatMessage::ImageAttachment&)>&
          imageResolver,
      const std::function<std::optional<std::string>(const ChatMessage::Attachment&)>&
          attachmentResolver,
      const ImageEncoder& encoder);
  // One earlier message with its image parts: the images, then its prompt text; the text alone
  // without images; none when it has neither. Assistant messages keep their role.
  static std::optional<ChatCompletionMessage> historyMessage(const ChatMessage& message,
                                                             std::vector<Content::Part> images);
  static std::vector<Content::Part> imageParts(const std::vector<std::string>& filePaths,
                                               const ImageEncoder& encoder);
  // The resolved files of the attachments, in order (unresolved ones are skipped); the resolver's
  // first error is thrown on.
  static std::vector<std::string> attachmentParts(
      const std::vector<ChatMessage::Attachment>& attachments,
      const std::function<std::optional<std::string>(const ChatMessage::Attachment&)>& resolver);
};

// Readers of a decoded chat-completions object; a missing or mistyped member gives nothing.
namespace ChatCompletionChunk {
const JSONValue::Object* firstChoice(const JSONValue::Object& object);
const JSONValue::Object* firstChoiceDelta(const JSONValue::Object& object);
const JSONValue::Object* firstChoiceMessage(const JSONValue::Object& object);
// A string, or the joined "text" members of an array of parts.
std::optional<std::string> contentText(const JSONValue* content);
}  // namespace ChatCompletionChunk

namespace ChatCompletionAPIErrorResponse {
inline constexpr std::size_t kMaximumErrorBodyBytes = 16384;
// error.message of the body, else the body as text, else "Unknown error".
std::string message(std::string_view body);
// Reads at most 16,385 bytes of a failed streamed response; a read error is passed on.
platform::Task<std::string> readMessage(platform::AsyncThrowingStream<std::string> bytes);
}  // namespace ChatCompletionAPIErrorResponse

}  // namespace ondrel
