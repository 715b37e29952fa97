#pragma once
// Turns an inline AI request into a streamed answer: picks the model and reasoning effort from
// the settings and the providers available now, resolves the presentation, builds the read-only
// inline prompt for it, and streams the provider's text as snapshots of the whole answer so far,
// at most one per 1/24 s (the first at once, the last always), keeping only the newest for a slow
// reader. Never writes to Notes.
//
// Made once by the coordinator. The public operations run on the main executor; each stream is
// produced by a task of its own that stops when its reader stops listening.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/core/AIModelInput.h"
#include "ai/core/AIStreamProvider.h"
#include "ai/core/models/AIProvider.h"
#include "inline/InlineAIPresentationResolver.h"
#include "inline/InlineAIRequest.h"
#include "platform/UserDefaults.h"
#include "platform/async/AsyncStream.h"
#include "preferences/AppSettings.h"

namespace ondrel {

// "Enable an AI provider in Settings first."
class InlineAIServiceError : public std::exception {
 public:
  enum class Case { noAvailableProvider };
  explicit InlineAIServiceError(Case kind = Case::noAvailableProvider);
  Case kind() const { return kind_; }
  const char* what() const noexcept override { return message_.c_str(); }
  bool operator==(const InlineAIServiceError& other) const { return kind_ == other.kind_; }

 private:
  Case kind_;
  std::string message_;
};

// Carries the skill note's parse failure through a stream.
class SkillDocumentError : public std::exception {
 public:
  explicit SkillDocumentError(SkillDocumentParserError error);
  SkillDocumentParserError error() const { return error_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  SkillDocumentParserError error_;
  std::string message_;
};

using InlineAISnapshotStream = platform::AsyncThrowingStream<InlineAIStreamSnapshot>;

class InlineAIService : public std::enable_shared_from_this<InlineAIService> {
 public:
  static constexpr std::string_view kSelectedModelKey = settings::kInlineAISelectedModel;
  static constexpr std::string_view kLastUsedModelKey = settings::kInlineAILastUsedModel;
  static constexpr std::string_view kLastUsedModelSentinel = settings::kLastUsedModelSentinel;
  static constexpr std::string_view kReasoningEffortKey = settings::kInlineAIReasoningEffort;

  using ProviderFactory = std::function<std::shared_ptr<AIStreamProvider>(AIProvider)>;
  struct Options {
    std::shared_ptr<platform::UserDefaults> userDefaults;  // the standard store when null
    ProviderFactory providerFactory;                       // the provider factory when empty
    // The models available now; the providers' availability when empty.
    std::function<std::vector<std::string>()> availableModels;
    std::shared_ptr<InlineAIPresentationResolver> presentationResolver;  // 2 s and the model
  };
  static std::shared_ptr<InlineAIService> create(Options options = {});

  std::vector<std::string> availableModelIDs() const;
  std::string resolveModel(const std::vector<std::string>& availableModels,
                           const std::optional<std::string>& preferredModel) const;
  std::map<std::string, std::string> reasoningEffortsByModel(
      std::optional<std::vector<std::string>> models = std::nullopt) const;
  void setReasoningEffort(const std::string& effort, const std::string& model);
  InlineAISnapshotStream stream(
      InlineAIRequest request, std::optional<std::string> preferredModel = std::nullopt,
      std::optional<std::vector<std::string>> availableModels = std::nullopt);

  // The model input: the read-only inline prompt with the policy's output rules, the skill's
  // instructions, the source and the selection as data.
  static AIModelInput makeModelInput(const InlineAIRequest& request, const SkillDocument& document,
                                     InlineAIPresentationPolicy policy);
  static std::string sourceContextText(const AISourceContext& source);
  // For continuing the exchange in the chat: the rules of the policy the skill declares. Throws
  // SkillDocumentError when the skill did not parse.
  static AIModelInput chatHandoffModelInput(const InlineAIRequest& request);

  static std::string_view basePrompt();
  static std::string_view outputRules(InlineAIPresentationPolicy policy);

  const std::shared_ptr<InlineAIPresentationResolver>& presentationResolver() const {
    return resolver_;
  }

 private:
  explicit InlineAIService(Options options);
  std::shared_ptr<platform::UserDefaults> defaults_;
  ProviderFactory providerFactory_;
  std::function<std::vector<std::string>()> availableModels_;
  std::shared_ptr<InlineAIPresentationResolver> resolver_;
};

}  // namespace ondrel
