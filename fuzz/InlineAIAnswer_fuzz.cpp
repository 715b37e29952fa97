// Model answers are outside input: reading any answer against any selection, finished or while it
// streams, must never crash, and the diff it shows must rebuild both texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "inline/InlineAIDiff.h"
#include "inline/InlineAIResultPreview.h"
#include "platform/Unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ondrel;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first byte chooses the policy; up to the first NUL is the selection, the rest the answer.
  const auto policy = static_cast<InlineAIPresentationPolicy>(size == 0 ? 0 : data[0] % 3);
  if (!bytes.empty()) bytes.remove_prefix(1);
  const auto split = bytes.find('\0');
  const std::string_view selection = split == std::string_view::npos ? "" : bytes.substr(0, split);
  const std::string_view answer = split == std::string_view::npos ? bytes : bytes.substr(split + 1);

  (void)InlineAIResultPreview::build(selection, answer, policy);
  for (std::size_t cut = 0; cut <= answer.size(); cut += 1 + answer.size() / 8) {
    const auto partial = answer.substr(0, cut);
    (void)InlineAIResultPreview::streamingPrefersDiff(partial, policy);
    (void)InlineAIResultPreview::streamingDisplayText(partial, policy);
  }
  (void)InlineAIResultPreview::fittedReplacementText(answer, selection);
  (void)InlineAIResultPreview::insertBelowText(answer, selection);

  if (const auto segments = InlineAIDiff::segments(selection, answer)) {
    if (InlineAIDiff::oldText(*segments) != selection) std::abort();
    // Unchanged text is shown as the selection has it; the answer may spell it differently but
    // canonically equivalently.
    const auto rebuilt = InlineAIDiff::newText(*segments);
    if (rebuilt != answer && unicode::nfc(rebuilt) != unicode::nfc(answer)) std::abort();
  }
  return 0;
}
