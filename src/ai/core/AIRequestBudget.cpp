/*
 * Estimates how many tokens a request needs and refuses it when that exceeds the model's context,
 * and recognises the same condition in the error text of a provider. The check counts bytes first,
 * then finds the limits, then compares the sum of estimate, margin, overhead and answer reserve.
 * Both paths report through the same Failure type, so callers handle one error.
 */
#include "ai/core/AIRequestBudget.h"

#include <algorithm>

#include "ai/core/models/AIModelIdentifier.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/UserDefaults.h"
#include "platform/async/Task.h"

namespace ondrel {
namespace {

// Added once for each measured text, so three texts add 48 tokens.
constexpr std::int64_t kOverheadPerText = 16;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

// message() switches on kind_, which is already set when the body runs.
AIRequestBudget::Failure::Failure(Kind kind) : kind_(kind) { setUserText(message()); }

std::string AIRequestBudget::Failure::message() const {
  switch (kind_) {
    case Kind::contextTooLarge:
      return platform::localized(
          "This conversation is too long for the selected model. Remove some references, start a "
          "new chat, or choose a model with a larger context. Your note has not been shortened.");
    case Kind::requestTooLarge:
      return platform::localized(
          "This request is too large to send. Remove some references or select a smaller part of "
          "the note. Your note has not been shortened.");
  }
  return {};
}

// A fifth of the estimate, but at least 1024. The two branches meet without a step, as 5120 / 5 is
// 1024.
std::int64_t AIRequestBudget::safetyMargin(std::int64_t estimate) {
  return estimate <= 5119 ? 1024 : estimate / 5;
}

// A quarter of the context, capped at 4096 when the output limit is unknown: 16,000 gives 4,000. A
// known output limit caps it instead, so 16,000 with 2,000 gives 2,000. From 32,768 on, where a
// quarter reaches 8192, the cap is 8192 or the output limit if lower. Below 4 the quarter would
// round to 0, hence the 1.
std::int64_t AIRequestBudget::answerReserve(std::int64_t contextLimit,
                                            std::optional<std::int64_t> outputLimit) {
  if (!outputLimit) return contextLimit < 4 ? 1 : std::min<std::int64_t>(contextLimit / 4, 4096);
  if (contextLimit < 4) return std::min<std::int64_t>(*outputLimit, 1);
  if (contextLimit < 32768) return std::min(contextLimit / 4, *outputLimit);
  return std::min<std::int64_t>(*outputLimit, 8192);
}

std::expected<void, AIRequestBudget::Failure> AIRequestBudget::check(
    const AIStreamRequest& request, const std::optional<AIModelProfile>& profile,
    const platform::UserDefaults* defaults) {
  const auto texts = request.measuredTexts();
  std::int64_t bytes = 0;
  std::int64_t ascii = 0;
  std::int64_t other = 0;
  for (const auto& text : texts) {
    bytes += static_cast<std::int64_t>(text.size());
    // Tested before the text is scanned, so an oversized request stops early; exactly the maximum
    // passes.
    if (bytes > kMaximumRequestBytes)
      return std::unexpected(Failure(Failure::Kind::requestTooLarge));
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80) {
        ++ascii;
      } else if ((byte & 0xC0) != 0x80) {
        ++other;
      }
    }
  }
  // Four ASCII characters make a token, rounded up, and every other character is one: "abcdeé"
  // gives 2 + 1 = 3.
  const std::int64_t estimate = other + (ascii + 3) / 4;

  std::optional<std::int64_t> contextLimit;
  std::optional<std::int64_t> outputLimit;
  // A given profile is final: if it has no context limit, nothing else is looked up.
  if (profile) {
    contextLimit = profile->contextLimitTokens;
    outputLimit = profile->maxOutputTokens;
  } else {
    const AIProvider provider = providerForModelID(request.model);
    const auto builtIn = AIModelProfile::forModelID(request.model, provider);
    contextLimit = builtIn.contextLimitTokens;
    outputLimit = builtIn.maxOutputTokens;
    if (provider == AIProvider::openRouter) {
      // Owns the standard store while the raw pointer defaults is used below.
      std::shared_ptr<platform::UserDefaults> standard;
      if (!defaults) {
        standard = platform::UserDefaults::standard();
        defaults = standard.get();
      }
      if (auto metadata = AIModelProfile::catalogMetadata(request.model, *defaults)) {
        contextLimit = metadata->contextLimitTokens;
        outputLimit = metadata->maxOutputTokens;
      }
    }
  }
  // Without a usable context limit only the byte limit applies.
  if (!contextLimit || *contextLimit < 1) return {};

  // For example, an estimate of 2,000 in two texts with a context of 8,000 and no output limit
  // needs 2,000 + 1,024 + 32 + 2,000 = 5,056.
  const std::int64_t needed = estimate + safetyMargin(estimate) +
                              kOverheadPerText * static_cast<std::int64_t>(texts.size()) +
                              answerReserve(*contextLimit, outputLimit);
  if (needed > *contextLimit) return std::unexpected(Failure(Failure::Kind::contextTooLarge));
  return {};
}

// The text is lowercased first, so the phrases below must be lower case. The first test catches
// free wording but insists on "input token", which keeps "rate limit exceeded" out.
bool AIRequestBudget::isContextOverflowDescription(std::string_view description) {
  const std::string text = platform::lowercasedASCII(description);
  if (contains(text, "input token") && contains(text, "exceed") &&
      (contains(text, "maximum") || contains(text, "limit"))) {
    return true;
  }
  static constexpr std::string_view kPhrases[] = {"context_length_exceeded",
                                                  "maximum context length",
                                                  "context window exceeded",
                                                  "exceeds the context window",
                                                  "input token count exceeds",
                                                  "too many input tokens",
                                                  "prompt is too long",
                                                  "input is too long",
                                                  "exceeds the maximum number of tokens"};
  return std::any_of(std::begin(kPhrases), std::end(kPhrases),
                     [&](std::string_view phrase) { return contains(text, phrase); });
}

// Takes a non-null error, as rethrowing a null one is undefined. Failure and cancellation are
// caught ahead of std::exception, so their text is not examined. Returning the same pointer keeps
// the original type for the caller.
std::exception_ptr AIRequestBudget::mapProviderError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const Failure&) {
    return error;
  } catch (const platform::CancellationError&) {
    return error;
  } catch (const std::exception& exception) {
    if (isContextOverflowDescription(exception.what())) {
      return std::make_exception_ptr(Failure(Failure::Kind::contextTooLarge));
    }
    return error;
  } catch (...) {
    return error;
  }
}

}  // namespace ondrel
