/*
 * Draws the three model rows and applies what is picked in their panels. A row's stored model goes
 * through `shownModel`, which settles on the one to show; `face` joins it with its effort, and
 * `row` hands the same choice to the picker panel. Picks come back through `select` and
 * `setReasoningEffort`, which write through the row's bindings for the next drawing to read. "Last
 * Used Model" is an empty id in the panel but `kLastUsedModelSentinel` in the stored setting.
 */
#include "settings/AIModelPreferenceSection.h"

#include <algorithm>

#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/AIProvider.h"
#include "ai/core/models/ModelPreferences.h"
#include "ai/core/models/ModelReasoningOptions.h"
#include "aiviews/pickers/ModelPickerPanelPresenter.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "preferences/AppSettings.h"

namespace ondrel {

using namespace ui;

namespace {

bool offers(const std::vector<std::string>& models, const std::string& model) {
  return std::ranges::find(models, model) != models.end();
}

std::string cleanedEffort(const std::string& effort) {
  std::string text = platform::trimmed(effort);
  // `std::tolower` is undefined for negative values other than `EOF`, which a plain `char` can
  // hold, hence the `unsigned char`.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// A row that does not allow this choice treats the sentinel as a model that is not offered, and so
// ends at its fallback.
bool isLastUsed(const AIModelPreferenceSection::ModelPreferenceConfiguration& row) {
  return row.allowsLastUsedModel && row.selectedModel.get() == settings::kLastUsedModelSentinel;
}

}  // namespace

// The first offered model decides the provider, whose default is taken if it is offered too, else
// that first model; the order of `offered` therefore matters.
std::string assistantFallbackModel(const std::vector<std::string>& offered) {
  if (offered.empty()) return "";
  const std::string preferred(defaultModelID(providerForModelID(offered.front())));
  return offers(offered, preferred) ? preferred : offered.front();
}

std::string inlineAIFallbackModel(const std::vector<std::string>& offered) {
  if (offered.empty()) return "";
  const std::string luna(settings::kDefaultAutoChatTitleModel);
  return offers(offered, luna) ? luna : offered.front();
}

// Lays the row's stored effort over a copy of the remembered ones, writing nothing back. With
// "high" remembered and " LOW " stored for the same model, the result holds "low"; a stored effort
// the model does not support leaves "high" in place.
std::map<std::string, std::string> AIModelPreferenceSection::rowEfforts(
    const ModelPreferenceConfiguration& row, const std::map<std::string, std::string>& efforts) {
  auto result = efforts;
  const std::string selected = row.selectedModel.get();
  const std::string stored = cleanedEffort(row.reasoningEffort.get());
  if (modelHasReasoningOptions(selected) && supportsReasoningEffort(stored, selected))
    result[selected] = stored;
  return result;
}

// The fallback is returned without a check against `availableModels`, so whoever builds the row
// must give one that is offered.
std::string AIModelPreferenceSection::shownModel(const ModelPreferenceConfiguration& row) {
  if (isLastUsed(row)) return "";
  const std::string selected = row.selectedModel.get();
  return offers(row.availableModels, selected) ? selected : row.fallbackModel;
}

AIModelPreferenceSection::Face AIModelPreferenceSection::face(
    const ModelPreferenceConfiguration& row, const std::map<std::string, std::string>& efforts) {
  // Must come before the empty check, since `shownModel` returns "" for this case too and the row
  // would then say that no provider is enabled.
  if (isLastUsed(row)) return {platform::localized("Last Used Model"), std::nullopt};
  const std::string shown = shownModel(row);
  if (shown.empty()) return {platform::localized("No enabled provider"), std::nullopt};
  Face result{modelDisplayName(shown), std::nullopt};
  if (modelHasReasoningOptions(shown)) {
    std::string stored = row.reasoningEffort.get();
    if (stored.empty()) stored = row.defaultReasoningEffort;
    result.reasoningLevel = reasoningEffortDisplayName(
        normalizedReasoningEffortRawValue(shown, rowEfforts(row, efforts), stored));
  }
  return result;
}

void AIModelPreferenceSection::select(const ModelPreferenceConfiguration& row,
                                      const std::string& model) const {
  if (row.allowsLastUsedModel && model.empty()) {
    row.selectedModel.set(std::string(settings::kLastUsedModelSentinel));
  } else {
    // Must run before the new model is set, because `rowEfforts` credits the stored effort to the
    // selected model. Going from Sol with "high" to Luna with nothing remembered gives Luna the
    // default "medium"; in the other order Luna would inherit "high".
    const auto efforts = rowEfforts(row, modelReasoningEfforts.get());
    row.selectedModel.set(model);
    row.reasoningEffort.set(
        normalizedReasoningEffortRawValue(model, efforts, row.defaultReasoningEffort));
  }
  row.isPickerPresented.set(false);
}

void AIModelPreferenceSection::setReasoningEffort(const ModelPreferenceConfiguration& row,
                                                  const std::string& model,
                                                  const std::string& effort) const {
  const std::string cleaned = cleanedEffort(effort);
  if (!supportsReasoningEffort(cleaned, model)) return;
  auto efforts = modelReasoningEfforts.get();
  efforts[model] = cleaned;
  modelReasoningEfforts.set(efforts);
  if (defaults) {
    if (auto parsed = reasoningEffortFromRawValue(cleaned))
      saveModelReasoningEffort(*defaults, *parsed, model);
  }
  // The row's model is the one it shows, fallback included: with a retired model stored, setting
  // the fallback's effort changes the row's effort while the stored model stays.
  const std::string chosen = isLastUsed(row) ? "" : shownModel(row);
  if (model == chosen) row.reasoningEffort.set(cleaned);
}

Node AIModelPreferenceSection::row(const ModelPreferenceConfiguration& row) const {
  Node control;
  if (row.availableModels.empty()) {
    control =
        HStack(
            VerticalAlignment::center, 6,
            {Text(platform::localized("No enabled provider")).foregroundStyle(Color::secondary()),
             SystemImage("exclamationmark.circle")
                 .foregroundStyle(Color::named("orange"))
                 .accessibilityHidden()})
            .id("noProvider." + row.identifier);
  } else {
    const auto efforts = rowEfforts(row, modelReasoningEfforts.get());
    const Face shown = face(row, modelReasoningEfforts.get());
    std::vector<Node> label{Text(shown.modelName).lineLimit(1).id("modelName." + row.identifier)};
    if (shown.reasoningLevel) {
      label.push_back(Text(*shown.reasoningLevel)
                          .foregroundStyle(Color::secondary())
                          .id("modelEffort." + row.identifier));
    }
    label.push_back(SystemImage("chevron.up.chevron.down")
                        .font(Font::caption())
                        .foregroundStyle(Color::secondary())
                        .accessibilityHidden());
    ModelPickerPanelPresenter presenter;
    presenter.isPresented = row.isPickerPresented;
    (void)row.isPickerPresented.get();
    // This entry's empty id is what `shownModel` returns for the last used choice, so the panel
    // can mark it, and what `select` turns back into the sentinel.
    if (row.allowsLastUsedModel) {
      presenter.sections.push_back(
          {"last-used", "", std::nullopt, {""}, {{"", platform::localized("Last Used Model")}}});
    }
    if (defaults) {
      for (auto& section : ModelPickerSection::sections(row.availableModels, *defaults))
        presenter.sections.push_back(std::move(section));
    }
    presenter.selectedModel = shownModel(row);
    presenter.reasoningEfforts = efforts;
    presenter.defaultReasoningEffort = row.defaultReasoningEffort;
    presenter.defaults = defaults;
    // The callbacks can run after this section value is gone, so they hold copies of it and of the
    // row; the copied bindings still reach the same stored values.
    auto self = *this;
    presenter.onSelect = [self, row](const std::string& model) { self.select(row, model); };
    presenter.onSetReasoningEffort = [self, row](const ModelIdentifier& model,
                                                 const ReasoningEffortText& effort) {
      self.setReasoningEffort(row, model.value, effort.value);
    };
    auto presented = row.isPickerPresented;
    control = Button(HStack(VerticalAlignment::center, 6, std::move(label)),
                     [presented] { presented.set(!presented.get()); })
                  .buttonStyle(ButtonStyleKind::plain)
                  .fixedSize()
                  .accessibilityLabel(row.title + ", " + shown.modelName)
                  .background(presenter.node())
                  .id("modelButton." + row.identifier);
  }
  return HStack(VerticalAlignment::top, 16,
                {VStack(HorizontalAlignment::leading, 8,
                        {Text(platform::localized(row.title)),
                         Text(platform::localized(row.detail))
                             .font(Font::caption())
                             .foregroundStyle(Color::secondary())}),
                 Spacer(16), std::move(control)})
      .id("modelRow." + row.identifier);
}

Node AIModelPreferenceSection::node() const {
  return Section(platform::localized("Model uses"),
                 {row(assistant), row(inlineAI), row(autoChatTitle)},
                 platform::localized("Assistant and Inline AI can use any enabled model. Chat "
                                     "titles only show lightweight models."))
      .id("modelUses");
}

}  // namespace ondrel
