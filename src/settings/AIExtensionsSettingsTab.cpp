/*
 * Draws a settings form that switches notes search, picks the web search and fetch providers, and
 * edits, tests and removes their keys. The first drawing creates the defaults wrapper and the
 * model; later drawings of the same view state reuse them and rebuild the sections. Choices go
 * into the user defaults, while key edits, tests, removals and retries are calls on the model,
 * whose state the next drawing shows. Callbacks that reach the model hold it weakly and do nothing
 * once it is gone.
 */
#include "settings/AIExtensionsSettingsTab.h"

#include "assistant/AIAssistantPanelController.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "preferences/AppSettings.h"
#include "preferences/SettingsValues.h"
#include "settings/AIAssistantSettingsTab.h"
#include "settings/SettingsControls.h"
#include "settings/SettingsHost.h"

namespace ondrel {

using namespace ui;

namespace {

// Kept in the view's local state, so that one model, with its typed text and running tests, serves
// all drawings. Both pointers are null until `body` first fills them together.
struct ExtensionsTabState {
  std::shared_ptr<SettingsDefaultsRevision> defaults;
  std::shared_ptr<AIExtensionsSettingsModel> model;
};

// Builds one key's field, buttons and message from the model's state for that row. Text and flags
// are read once for the drawing, while the field's binding goes back to the model at each call.
Node keyRow(const std::shared_ptr<AIExtensionsSettingsModel>& model, ExtensionKeyRow row) {
  const auto& text = extensionKeyRowText(row);
  auto& state = model->row(row);
  const std::string key = state.keyText.get();
  const std::string message = state.message.get();
  const bool isTesting = state.isTesting.get();
  std::weak_ptr<AIExtensionsSettingsModel> weak = model;
  // Each edit is handed over as it comes; `saveExtensionKey` does the waiting before the keychain
  // write, so nothing here delays or cleans the text.
  Binding<std::string> field(
      [weak, row] {
        auto m = weak.lock();
        return m ? m->row(row).keyText.get() : std::string();
      },
      [weak, row](std::string value) {
        if (auto m = weak.lock()) m->saveExtensionKey(value, row);
      });
  std::vector<Node> lines{HStack(VerticalAlignment::center, 12,
                                 {Text(platform::localized(text.label)).fixedSize(),
                                  SecureField(text.placeholder, field)
                                      .multilineTextAlignment(TextAlignment::trailing)
                                      .accessibilityLabel(platform::localized(text.label))
                                      .id("key." + text.identifier)
                                      .frame(FrameSpec{.maxWidth = kSettingsFill})})
                              .id("keyRow." + text.identifier)};
  // The typed text counts here, not what is stored: a field holding only spaces offers nothing to
  // test or remove.
  if (!platform::trimmed(key).empty()) {
    // The spinner replaces the title while a test runs, so the button below still carries the
    // title as its accessibility label.
    Node testLabel = isTesting ? ProgressView().controlSize(ControlSize::small)
                               : Text(platform::localized(text.testTitle));
    lines.push_back(HStack(VerticalAlignment::center, 8,
                           {Button(std::move(testLabel),
                                   [weak, row] {
                                     if (auto m = weak.lock()) m->testExtensionKey(row);
                                   })
                                .disabled(isTesting)
                                .accessibilityLabel(platform::localized(text.testTitle))
                                .id("test." + text.identifier),
                            Button(platform::localized(text.removeTitle),
                                   [weak, row] {
                                     if (auto m = weak.lock()) m->removeExtensionKey(row);
                                   })
                                .foregroundStyle(Color::red())
                                .id("remove." + text.identifier),
                            Spacer()}));
  }
  // Shown whenever there is one, also after a failed first write into an empty field, so that a
  // key the keychain refused is never dropped without a word.
  if (!message.empty()) {
    // No success flag comes with the message, so its kind is found by comparing it with the
    // localized success text. The model must set exactly that string on success; any other text is
    // drawn in red.
    const bool isSuccess = message == platform::localized(text.successText);
    lines.push_back(Text(message)
                        .font(Font::caption())
                        .foregroundStyle(isSuccess ? Color::secondary() : Color::red())
                        .id("message." + text.identifier));
  }
  return VStack(HorizontalAlignment::leading, 8, std::move(lines));
}

// Needs only the user defaults, so `body` can show it while the keys load or the keychain cannot
// be read.
Node notesSection(const std::shared_ptr<SettingsDefaultsRevision>& defaults) {
  return Section(
             platform::localized("settings.extensions.notes_access.title", "Apple Notes Search"),
             {settingsToggleRow(platform::localized("settings.extensions.notes_access.toggle",
                                                    "Allow the assistant to search notes"),
                                boolSetting(defaults, settings::kNotesQueryExtensionEnabled, true))
                  .id("notesQueryEnabled"),
              settingsCaption(
                  platform::localized("Available with models that support Notes search"))},
             platform::localized(
                 "settings.extensions.notes_access.footer",
                 "Requires Apple Notes Library access. Searches run locally; only matching note "
                 "titles, folders, dates, excerpts, and links are shared with your AI provider "
                 "when used. Password-protected notes are excluded."))
      .id("notesAccessSection");
}

Node webSearchSection(const std::shared_ptr<SettingsDefaultsRevision>& defaults,
                      const std::shared_ptr<AIExtensionsSettingsModel>& model) {
  const std::string provider =
      settings::readString(defaults->read(), settings::kExternalWebSearchProvider, "none");
  std::weak_ptr<AIExtensionsSettingsModel> weak = model;
  // Written out by hand, unlike the fetch picker's `stringSetting`, because a changed search
  // provider must also reach the model.
  Binding<std::string> selection(
      [defaults] {
        return settings::readString(defaults->read(), settings::kExternalWebSearchProvider, "none");
      },
      [defaults, weak](std::string value) {
        // Picking the value already stored neither writes nor notifies.
        if (defaults->defaults().stringValue(settings::kExternalWebSearchProvider) == value) return;
        // Stored before the model is told, so that whoever reads the setting in response finds the
        // new choice.
        defaults->defaults().set(settings::kExternalWebSearchProvider, value);
        if (auto m = weak.lock()) m->webSearchProviderChanged();
      });
  // The second string of each pair is what gets stored, and it must match the values compared
  // below.
  std::vector<Node> rows{aiSettingsPickerRow("Search Provider", selection,
                                             {{platform::localized("None"), "none"},
                                              {platform::localized("Brave Search"), "brave"},
                                              {platform::localized("Jina Search"), "jina"}},
                                             "searchProvider")};
  if (provider == "brave") {
    rows.push_back(keyRow(model, ExtensionKeyRow::braveSearch));
  } else if (provider == "jina") {
    rows.push_back(keyRow(model, ExtensionKeyRow::jinaSearch));
  } else {
    // Reached for "none" and also for a stored value the picker does not list, which then shows
    // this caption and no key row.
    rows.push_back(settingsCaption(platform::localized(
        "Choose an external search provider for cost-saving web search across AI services.")));
  }
  return Section(
             platform::localized("Web Search"), std::move(rows),
             platform::localized(
                 "settings.extensions.web_search.footer",
                 "Assistant search is off by default. Auto prefers the selected external search "
                 "provider. Native search (for example Codex or OpenRouter) runs on the selected "
                 "provider\u2019s tool flow with the same request context already sent for that "
                 "turn, and may incur charges. Extension Search providers only receive a "
                 "sanitized form of your current question, not note text or chat history, and "
                 "require their own API key."))
      .id("webSearchSection");
}

Node webFetchSection(const std::shared_ptr<SettingsDefaultsRevision>& defaults,
                     const std::shared_ptr<AIExtensionsSettingsModel>& model) {
  const std::string provider =
      settings::readString(defaults->read(), settings::kExternalWebFetchProvider, "none");
  std::vector<Node> rows{aiSettingsPickerRow(
      "Fetch Provider", stringSetting(defaults, settings::kExternalWebFetchProvider, "none"),
      {{platform::localized("Built-in"), "none"}, {platform::localized("Jina Reader"), "jina"}},
      "fetchProvider")};
  // The reader has a row state of its own, apart from the Jina search row, so their texts,
  // messages and running tests do not mix.
  if (provider == "jina") {
    rows.push_back(keyRow(model, ExtensionKeyRow::jinaReader));
  } else {
    rows.push_back(settingsCaption(platform::localized(
        "Ondrel fetches linked public web pages directly without an external fetch provider.")));
  }
  return Section(platform::localized("Web Fetch"), std::move(rows)).id("webFetchSection");
}

// Stands in for both web sections until the keys are loaded. `body` calls it only for the other
// two states, so the else branch below means `unavailable`; called with `loaded`, it would show
// the failure row.
Node statusSection(const std::shared_ptr<AIExtensionsSettingsModel>& model) {
  std::vector<Node> rows;
  if (model->loadState.get() == ExtensionsLoadState::loading) {
    rows.push_back(ProgressView()
                       .controlSize(ControlSize::small)
                       .accessibilityLabel(platform::localized("Checking credentials")));
  } else {
    std::weak_ptr<AIExtensionsSettingsModel> weak = model;
    rows.push_back(HStack(VerticalAlignment::center, 12,
                          {Text(platform::localized("Ondrel Couldn\u2019t Access Keychain"))
                               .foregroundStyle(Color::named("orange")),
                           Spacer(16), Button(platform::localized("Retry"), [weak] {
                                         if (auto m = weak.lock()) m->loadKeys();
                                       }).id("retryExtensions")}));
    if (!model->loadError.get().empty()) rows.push_back(settingsCaption(model->loadError.get()));
  }
  return Section(platform::localized("Extensions"), std::move(rows),
                 platform::localized("Existing credentials were not changed."))
      .id("extensionsCredentialStatus");
}

}  // namespace

Node AIExtensionsSettingsTab::body(ViewContext& context) const {
  auto state = context.local<ExtensionsTabState>();
  // An empty `defaults` marks the first drawing. Building a new model on each drawing would lose
  // typed text, pending edits and test results.
  if (!state->defaults) {
    state->defaults = std::make_shared<SettingsDefaultsRevision>(controller_->sharedDefaults());
    // A model given to the constructor wins, but it is taken up only on this first drawing.
    // Otherwise the new model works on the credential store of the AI panel's controller.
    state->model =
        model_ ? model_
               : std::make_shared<AIExtensionsSettingsModel>(
                     controller_->sharedDefaults(), controller_->aiPanelController()->credentials(),
                     platform::HttpClient::shared());
  }
  auto model = state->model;
  std::vector<Node> sections{notesSection(state->defaults)};
  if (model->loadState.get() == ExtensionsLoadState::loaded) {
    sections.push_back(webSearchSection(state->defaults, model));
    sections.push_back(webFetchSection(state->defaults, model));
  } else {
    sections.push_back(statusSection(model));
  }
  std::weak_ptr<AIExtensionsSettingsModel> weak = model;
  return settingsForm(std::move(sections))
      .onAppear([weak] {
        // A new model starts as `loading`, so the form shows the progress row until this read has
        // brought an outcome.
        if (auto m = weak.lock()) m->loadKeys();
      })
      .id("aiExtensionsPane");
}

}  // namespace ondrel
