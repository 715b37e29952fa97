// A turn's note mentions come back from the history file as untrusted offsets into untrusted text.
// The bytes build a request from pieces that stress the checks (emoji, combining marks, surrogate
// pairs, full-width punctuation) and mentions with any offsets: the range check must stay inside
// the text and return only the token, and the stored form must read back equal.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ai/core/chat/ChatMessageJSON.h"
#include "ai/core/chat/ChatTurnInput.h"
#include "ai/core/wire/JSONValue.h"
#include "notes/NoteSource.h"

namespace {

constexpr std::array<std::string_view, 12> kPieces{
    "@Plans", " ", "\n", "a", "(", ").", "\u3002", "\U0001F600", "e\u0301", "\uFF0C", "@", "\xff"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  // Ill-formed UTF-8 (the last piece) only in some inputs, so most reach the round trip.
  const std::size_t alphabet = (data[3] & 2) ? kPieces.size() : kPieces.size() - 1;
  std::string request;
  for (std::size_t i = 4; i < size; ++i) request += kPieces[data[i] % alphabet];
  const auto location = static_cast<std::int64_t>(static_cast<std::int8_t>(data[0])) * 3 + data[1];
  const auto length = static_cast<std::int64_t>(static_cast<std::int8_t>(data[2]));
  ondrel::ChatNoteMention mention{location, length, "@Plans", "N1", "Plans", std::nullopt};

  if (auto range = mention.range(request)) {
    if (range->start > range->end || range->end > request.size()) std::abort();
    if (!ondrel::canonicallyEqual(request.substr(range->start, range->end - range->start),
                                  mention.token)) {
      std::abort();
    }
  }
  if (data[3] & 1) (void)ondrel::ChatNoteMention::hasTokenBoundaries(0, request.size(), request);

  ondrel::ChatTurnInput input{
      {}, {{ondrel::ChatTurnInput::ReferenceBlock::Kind::note, "T", request}}, request};
  input.noteMentions = std::vector<ondrel::ChatNoteMention>{mention};
  auto text = ondrel::encodedChatTurnInput(input).serialized();
  auto parsed = ondrel::parseJSON(text);
  if (!parsed) {
    if (alphabet == kPieces.size() - 1) std::abort();  // well-formed text must read back
    return 0;
  }
  auto decoded = ondrel::decodeChatTurnInput(*parsed);
  if (!decoded || !(*decoded == input)) std::abort();
  return 0;
}
