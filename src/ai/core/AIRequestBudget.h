#pragma once
// Measures a request against the size its model can take, before any network traffic, and turns
// the context-overflow reports of remote services into the same error. Pure functions; the only
// shared state read is the stored OpenRouter catalogue limits in the user defaults.
#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <string>

#include "ai/core/AIStreamRequest.h"
#include "ai/core/models/AIModelProfile.h"
#include "platform/UserMessage.h"

namespace ondrel {

namespace platform {
class UserDefaults;
}

class AIRequestBudget {
 public:
  class Failure : public platform::UserFacingError {
   public:
    enum class Kind { contextTooLarge, requestTooLarge };
    explicit Failure(Kind kind);
    Kind kind() const { return kind_; }
    // The localized message.
    std::string message() const;
    bool operator==(const Failure& other) const { return kind_ == other.kind_; }

   private:
    Kind kind_;
  };

  static constexpr std::int64_t kMaximumRequestBytes = 33'554'432;

  // Limits come from `profile` when given, else from the request's model identifier (with the
  // stored OpenRouter limits read from `defaults`, the standard user defaults when null).
  static std::expected<void, Failure> check(const AIStreamRequest& request,
                                            const std::optional<AIModelProfile>& profile,
                                            const platform::UserDefaults* defaults = nullptr);
  // `contextTooLarge` for a provider's own context-overflow report; every other error unchanged.
  static std::exception_ptr mapProviderError(std::exception_ptr error);
  // Whether a description reports a context overflow.
  static bool isContextOverflowDescription(std::string_view description);
  // The room kept for the answer, from the context limit and the output limit when known.
  static std::int64_t answerReserve(std::int64_t contextLimit,
                                    std::optional<std::int64_t> outputLimit);
  // The safety margin of an estimate.
  static std::int64_t safetyMargin(std::int64_t estimate);
};

}  // namespace ondrel
