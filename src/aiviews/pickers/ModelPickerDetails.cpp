/*
 * Turns a model's stored or built-in token limits into display text and builds the two side
 * panels, model details and reasoning efforts. The details panel reads its limits synchronously on
 * each evaluation, then runs a task that may download the OpenRouter catalogue into the user
 * defaults. When that task reports a change, it bumps a revision counter the panel has read, and
 * the re-evaluation reads the limits again from the defaults. The refresher's in-flight task and
 * last attempt time are shared by every caller, so they are touched on the main executor only. The
 * reasoning panel fetches nothing: it keeps hover and focus locally and reports choices through
 * its callbacks.
 */
#include "aiviews/pickers/ModelPickerDetails.h"

#include <array>
#include <cmath>

#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/AIProvider.h"
#include "ai/core/models/ModelPreferences.h"
#include "ai/core/models/ProviderSettings.h"
#include "ai/core/models/ReasoningEffort.h"
#include "aiviews/pickers/ModelPickerList.h"
#include "platform/Localization.h"
#include "platform/async/Runtime.h"

namespace ondrel {
namespace {

std::int64_t roundHalfAway(double value) { return static_cast<std::int64_t>(std::llround(value)); }

// Casts the runtime clock's time to platform::Duration, so that lastAttempt_ and retryDelay_ can
// be subtracted and compared in one unit.
platform::Duration runtimeNow() {
  return std::chrono::duration_cast<platform::Duration>(
      platform::Runtime::clock().now().time_since_epoch());
}

}  // namespace

std::string tokenLimitText(std::optional<std::int64_t> tokens) {
  if (!tokens) return "\u2014";
  std::int64_t n = *tokens;
  std::string number;
  // Millions are rounded to whole numbers without snapping: 1,048,576 shows as 1M and 1,500,000 as
  // 2M.
  if (n >= 1'000'000) {
    number = std::to_string(roundHalfAway(static_cast<double>(n) / 1'000'000)) + "M";
  } else if (n < 1000) {
    number = std::to_string(n);
  } else {
    // At least 1 here, because smaller counts took the branch above, so the division by k below
    // cannot hit zero.
    double k = static_cast<double>(n) / 1000;
    constexpr std::array<double, 10> powers{1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
    double nearest = powers[0];
    for (double p : powers) {
      if (std::abs(p - k) < std::abs(nearest - k)) nearest = p;  // ties keep the smaller
    }
    // The 5 % is measured against the real value, not the power. 131,072 gives k = 131.072, which
    // is 3.072 or about 2.3 % from 128, so it shows 128K. 200,000 is nearest to 256 but 28 % away,
    // so it stays 200K.
    std::int64_t shown =
        std::abs(nearest - k) / k <= 0.05 ? static_cast<std::int64_t>(nearest) : roundHalfAway(k);
    number = std::to_string(shown) + "K";
  }
  return number + " " + platform::localized("tokens");
}

// A stored OpenRouter entry is returned whole: its two limits are not mixed with the profile's.
// The profile answers for other providers and for OpenRouter models the defaults do not know yet,
// so the rows can be drawn before any download.
AIModelCatalogMetadata modelLimits(const std::string& model,
                                   const platform::UserDefaults& defaults) {
  AIProvider provider = providerForModelID(model);
  if (provider == AIProvider::openRouter) {
    if (auto stored = AIModelProfile::catalogMetadata(model, defaults)) return *stored;
  }
  auto profile = AIModelProfile::forModelID(model, provider);
  return {profile.contextLimitTokens, profile.maxOutputTokens};
}

// The constructor is private and this is the way in, because refresh passes weak_from_this() to
// the download, which needs the object to be owned by a shared_ptr. make_shared could not reach
// the private constructor, hence the plain new.
std::shared_ptr<OpenRouterLimitRefresher> OpenRouterLimitRefresher::create(
    FetchCatalogue fetch, std::shared_ptr<platform::UserDefaults> defaults,
    platform::Duration retryDelay) {
  return std::shared_ptr<OpenRouterLimitRefresher>(
      new OpenRouterLimitRefresher(std::move(fetch), std::move(defaults), retryDelay));
}

OpenRouterLimitRefresher::OpenRouterLimitRefresher(FetchCatalogue fetch,
                                                   std::shared_ptr<platform::UserDefaults> defaults,
                                                   platform::Duration retryDelay)
    : fetch_(std::move(fetch)), defaults_(std::move(defaults)), retryDelay_(retryDelay) {}

// The cheap refusals come first: another provider, limits already stored, or an attempt too
// recent. Otherwise the call starts a download or joins the running one and waits for it.
platform::Task<bool> OpenRouterLimitRefresher::refresh(std::string model) {
  if (providerForModelID(model) != AIProvider::openRouter) co_return false;
  if (AIModelProfile::catalogMetadata(model, *defaults_)) co_return false;
  if (!inFlight_) {
    // The delay is looked at only when nothing is in flight, so a second model asked for during a
    // download joins it instead of being turned away. With the default of 5 minutes, an ask 4
    // minutes after the last start returns false, and one at exactly 5 minutes starts a new
    // download.
    if (lastAttempt_ && runtimeNow() - *lastAttempt_ < retryDelay_) co_return false;
    // Recorded before the download starts, so the delay runs from the start of an attempt and a
    // failure counts as much as a success.
    lastAttempt_ = runtimeNow();
    inFlight_ = download(weak_from_this());
  }
  // A copy of the task handle, because download resets inFlight_ at its end while callers may
  // still be waiting on it.
  auto shared = *inFlight_;
  bool stored = co_await shared.value();
  // The download is shared, so its success says nothing about this particular model. If the
  // catalogue did not describe it, the answer is false and the caller has no reason to redraw.
  co_return stored&& AIModelProfile::catalogMetadata(model, *defaults_).has_value();
}

// Static and given a weak pointer, so a running download does not keep the refresher alive. Each
// use locks it again for a short scope, and none of those locks is held across the co_await.
platform::Task<bool> OpenRouterLimitRefresher::download(
    std::weak_ptr<OpenRouterLimitRefresher> weak) {
  FetchCatalogue fetch;
  if (auto self = weak.lock()) {
    ++self->downloads_;
    // The local copy keeps the callable alive during the await even if the refresher is destroyed
    // meanwhile.
    fetch = self->fetch_;
  }
  bool stored = false;
  if (fetch) {
    try {
      auto catalogue = co_await fetch();
      // If the refresher is gone by now the catalogue is dropped and stored stays false. The flag
      // is set after saving, so an exception from the save also counts as a failure.
      if (auto self = weak.lock()) {
        saveOpenRouterModelMetadata(catalogue, *self->defaults_);
        stored = true;
      }
    } catch (...) {
      stored = false;  // a failed download is ignored; the delay still applies
    }
  }
  // Reached after success and failure alike, since the catch swallows exceptions. If the finished
  // task stayed in inFlight_, later asks would keep receiving its old result and no new download
  // could start.
  if (auto self = weak.lock()) self->inFlight_.reset();
  co_return stored;
}

ui::Node ModelMetadataPanelContent::node() const {
  using namespace ui;
  // The view's closure outlives this call, so it holds a copy of the content rather than this.
  auto content = *this;
  return embed(std::make_shared<FunctionView>([content](ViewContext& context) {
    struct Local {
      Observable<int> metadataRevision{0};
    };
    auto local = context.local<Local>();
    local->metadataRevision.get();  // new limits re-evaluate the rows
    AIProvider provider = providerForModelID(content.model);
    // Read from the defaults on each evaluation, which is why bumping the revision is enough to
    // show freshly stored limits. Without defaults a default-constructed value feeds the rows.
    auto limits =
        content.defaults ? modelLimits(content.model, *content.defaults) : AIModelCatalogMetadata{};
    auto row = [](std::string label, std::string value, std::string id) {
      return HStack(VerticalAlignment::top, 12,
                    {Text(std::move(label))
                         .font(Font::system(12))
                         .foregroundStyle(Color::secondary())
                         .frame(72, std::nullopt, Alignment::leading()),
                     Text(std::move(value)).font(Font::system(12)).id(std::move(id)), Spacer(0)});
    };
    std::optional<std::string> icon;
    // An empty asset name is treated like a missing one, leaving the choice of a fallback to
    // ModelPickerProviderIcon.
    if (auto name = iconAssetName(provider); name && !name->empty()) icon = std::string(*name);
    auto refresher = content.refresher;
    auto model = content.model;
    return VStack(HorizontalAlignment::leading, 0,
                  {HStack(VerticalAlignment::center, 10,
                          {ModelPickerProviderIcon(icon, 18),
                           VStack(HorizontalAlignment::leading, 2,
                                  {Text(modelDisplayName(content.model))
                                       .font(Font::system(14, FontWeight::semibold))
                                       .lineLimit(2)
                                       .id("details.name"),
                                   Text(serviceTitle(provider))
                                       .font(Font::system(11))
                                       .foregroundStyle(Color::secondary())
                                       .lineLimit(1)})})
                       .padding(Edge::kHorizontal, 18)
                       .padding(Edge::kVertical, 16),
                   Divider(),
                   VStack(HorizontalAlignment::leading, 12,
                          {row(platform::localized("Provider"), vendorName(provider),
                               "details.provider"),
                           row(platform::localized("Context"),
                               tokenLimitText(limits.contextLimitTokens), "details.context"),
                           row(platform::localized("Max output"),
                               tokenLimitText(limits.maxOutputTokens), "details.output")})
                       .padding(18)})
        .frame(280, std::nullopt, Alignment::topLeading())
        .task(model,
              [refresher, model, weak = std::weak_ptr<Local>(local)]() -> platform::Task<void> {
                if (!refresher) co_return;
                bool changed = co_await refresher->refresh(model);
                // The task holds the local state weakly, so a slow download does not prolong its
                // life. peek reads the counter without subscribing to it.
                if (auto l = weak.lock(); l && changed)
                  l->metadataRevision.set(l->metadataRevision.peek() + 1);
              });
  }));
}

ui::Node ReasoningPickerPanelContent::node() const {
  using namespace ui;
  auto content = *this;
  return embed(std::make_shared<FunctionView>([content](ViewContext& context) {
    struct Local {
      Observable<std::optional<std::string>> hovered;
      Observable<std::optional<std::string>> focused;
      bool focusSet = false;
    };
    auto local = context.local<Local>();
    // Seeds the focus once per local state, before the reads below, so the first evaluation
    // already shows it. Later evaluations leave it alone, even if the options or the selection
    // change.
    if (!local->focusSet) {
      local->focusSet = true;
      bool listed = std::find(content.options.begin(), content.options.end(),
                              content.selectedReasoningEffort) != content.options.end();
      // An effort that is not among the options cannot be focused, so the first option is lit
      // instead, without a checkmark. With no options the focus stays unset.
      if (listed) {
        local->focused.set(content.selectedReasoningEffort);
      } else if (!content.options.empty()) {
        local->focused.set(content.options.front());
      }
    }
    auto hovered = local->hovered.get();
    auto focused = local->focused.get();
    std::vector<Node> rows;
    for (const auto& option : content.options) {
      std::vector<Node> texts{
          Text(reasoningEffortDisplayName(option)).font(Font::system(12, FontWeight::medium))};
      // Options that do not parse as a known effort still get a selectable row, with the name
      // alone and no description line.
      if (auto effort = parseReasoningEffortText(option)) {
        texts.push_back(Text(localizedDescription(*effort))
                            .font(Font::system(10))
                            .foregroundStyle(Color::secondary())
                            .lineLimit(1));
      }
      std::vector<Node> line{VStack(HorizontalAlignment::leading, 2, std::move(texts)), Spacer(16)};
      if (option == content.selectedReasoningEffort)
        line.push_back(SystemImage("checkmark")
                           .font(Font::system(11, FontWeight::medium))
                           .id("checked." + option));
      // Hover and focus are independent, so two rows can be lit at once: the seeded one and the
      // one under the pointer.
      bool lit = hovered == option || focused == option;
      auto onSelect = content.onSelect;
      rows.push_back(Button(HStack(VerticalAlignment::center, 10, std::move(line)),
                            [onSelect, option] {
                              if (onSelect) onSelect(option);
                            })
                         .id("effort." + option)
                         .buttonStyle(ButtonStyleKind::plain)
                         .padding(Edge::kHorizontal, 12)
                         .frame(std::nullopt, 48)
                         .background(lit ? Color::primary().withOpacity(0.10) : Color::clear(),
                                     Shape::roundedRectangle(8, true))
                         .onHover([local, option](bool inside) {
                           // Leaving clears the hover only if this row still owns it. When the
                           // pointer moves from one row to the next and the new row's enter
                           // arrives first, the late leave must not wipe the new value.
                           if (inside) {
                             local->hovered.set(option);
                           } else if (local->hovered.peek() == option) {
                             local->hovered.set(std::nullopt);
                           }
                         }));
    }
    auto cancel = content.onCancel;
    return VStack(HorizontalAlignment::leading, 0,
                  {HStack(VerticalAlignment::center, 8,
                          {Button(SystemImage("chevron.left")
                                      .font(Font::system(11, FontWeight::semibold)),
                                  [cancel] {
                                    if (cancel) cancel();
                                  })
                               .buttonStyle(ButtonStyleKind::plain)
                               .frame(22, 22)
                               .accessibilityLabel(platform::localized("Back to model details"))
                               .id("reasoning.back"),
                           VStack(HorizontalAlignment::leading, 2,
                                  {Text(platform::localized("Reasoning"))
                                       .font(Font::system(14, FontWeight::semibold)),
                                   Text(modelDisplayName(content.model))
                                       .font(Font::system(11))
                                       .foregroundStyle(Color::secondary())
                                       .lineLimit(1)})})
                       .padding(12),
                   Divider(), VStack(HorizontalAlignment::leading, 0, std::move(rows))})
        .padding(Edge::kBottom, 6)
        .frame(280, std::nullopt, Alignment::topLeading());
  }));
}

}  // namespace ondrel
