#pragma once
// Where an "@" (note) or "/" (skill) trigger stands before the caret of the prompt. Positions count
// UTF-16 units. Pure functions; any thread.
#include <cstddef>
#include <optional>
#include <string_view>

namespace ondrel {

// The trigger at `trigger` is valid for `caret` when it starts the text or follows white space,
// the text between it and the caret has no white space, "/" or "@", and the caret ends the text or
// stands before white space. A surrogate half before the trigger or at the caret makes it invalid.
bool isValidMentionTrigger(std::size_t trigger, std::size_t caret, std::u16string_view text);
// The later of the last "@" and the last "/" before the caret (clamped to the text), when valid.
std::optional<std::size_t> mentionTriggerLocation(std::u16string_view text, std::size_t caret);
// From the trigger to the caret (the end of the text when the caret is none or out of range).
struct MentionTriggerRange {
  std::size_t location = 0;
  std::size_t length = 0;
  bool operator==(const MentionTriggerRange&) const = default;
};
std::optional<MentionTriggerRange> mentionTriggerRange(std::u16string_view text,
                                                       std::optional<std::size_t> caret);

}  // namespace ondrel
