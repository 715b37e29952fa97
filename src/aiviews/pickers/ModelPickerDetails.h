#pragma once
// The panel beside the model list: the previewed model's details (service, vendor, context and
// output limits), or the reasoning efforts of one model with the one in force checked.
//
// OpenRouter models whose limits are not stored yet get them from the OpenRouter catalogue through
// `OpenRouterLimitRefresher`: one download serves every model it describes (the limits are stored
// in the user defaults), and a catalogue that does not describe a model is not downloaded again
// for every hover: after each attempt, whatever its outcome, the next one waits `retryDelay` on the
// runtime clock. Concurrent asks share the download in flight. Main executor only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/core/models/AIModelProfile.h"
#include "platform/UserDefaults.h"
#include "platform/async/Clock.h"
#include "platform/async/Task.h"
#include "ui/Node.h"

namespace ondrel {

// "—" without a limit; "400 tokens", "8K tokens", "128K tokens", "2M tokens": thousands snap to a
// nearby power of two within 5 %.
std::string tokenLimitText(std::optional<std::int64_t> tokens);

// The limits the details rows show: for OpenRouter models the stored catalogue's (both from there
// when it knows the model), otherwise the model's profile.
AIModelCatalogMetadata modelLimits(const std::string& model,
                                   const platform::UserDefaults& defaults);

class OpenRouterLimitRefresher final
    : public std::enable_shared_from_this<OpenRouterLimitRefresher> {
 public:
  using Catalogue = std::vector<std::pair<std::string, AIModelCatalogMetadata>>;
  using FetchCatalogue = std::function<platform::Task<Catalogue>()>;
  static constexpr auto kDefaultRetryDelay = std::chrono::minutes(5);

  static std::shared_ptr<OpenRouterLimitRefresher> create(
      FetchCatalogue fetch, std::shared_ptr<platform::UserDefaults> defaults,
      platform::Duration retryDelay = kDefaultRetryDelay);

  // Whether the limits of `model` changed (were fetched and stored). Non-OpenRouter models and
  // models already described never cause a download.
  platform::Task<bool> refresh(std::string model);
  int downloads() const { return downloads_; }

 private:
  OpenRouterLimitRefresher(FetchCatalogue fetch, std::shared_ptr<platform::UserDefaults> defaults,
                           platform::Duration retryDelay);
  static platform::Task<bool> download(std::weak_ptr<OpenRouterLimitRefresher> weak);

  FetchCatalogue fetch_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  platform::Duration retryDelay_;
  std::optional<platform::Duration> lastAttempt_;  // runtime clock
  std::optional<platform::Task<bool>> inFlight_;
  int downloads_ = 0;
};

struct ModelMetadataPanelContent {
  std::string model;
  std::shared_ptr<platform::UserDefaults> defaults;
  std::shared_ptr<OpenRouterLimitRefresher> refresher;  // none: limits are never fetched
  ui::Node node() const;
};

struct ReasoningPickerPanelContent {
  std::string model;
  std::string selectedReasoningEffort;
  std::vector<std::string> options;
  std::function<void(const std::string&)> onSelect;
  std::function<void()> onCancel;
  ui::Node node() const;
};

}  // namespace ondrel
