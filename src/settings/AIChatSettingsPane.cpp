// The AI settings view: the tab host, the Providers tab's API list, its keychain states and the
// setup sheet it opens.
#include "settings/AIChatSettingsPane.h"

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/providers/openai/AIAccountConnection.h"
#include "ai/providers/openai/ChatGPTOAuthService.h"
#include "ai/providers/xai/XAIOAuthService.h"
#include "analytics/AnalyticsService.h"
#include "platform/Localization.h"
#include "platform/desktop/Application.h"
#include "settings/AIAssistantSettingsTab.h"
#include "settings/AIExtensionsSettingsTab.h"
#include "settings/AIProviderAccountsSection.h"
#include "settings/APIProviderSetupSheet.h"
#include "settings/SettingsControls.h"
#include "settings/SettingsHost.h"

namespace ondrel {

using namespace ui;

namespace {

// Kept in the pane's view-local storage, so it outlasts one `body` call: `body` fills `model` and
// `xaiSheet` on the first pass and finds them again later. `sheet` is set while a setup sheet is
// open, which is how `openSetup` tells that one is already up.
struct AIPaneState {
  std::shared_ptr<AIProviderSettingsModel> model;
  std::shared_ptr<platform::Window> sheet;
  std::shared_ptr<XAISignInSheetPresenter> xaiSheet;
};

// The Assistant and Extensions tabs' own sections come as views of their own; until they are
// given here, the tab names itself.
Node tabTitleOnly(const std::string& title) {
  return VStack(HorizontalAlignment::leading, 6,
                {Text(platform::localized(title))
                     .font(Font::title3())
                     .fontWeight(FontWeight::semibold),
                 settingsCaption(platform::localized("This pane is not available yet."))})
      .padding(20)
      .id("titleOnlyPane");
}

Node keychainFailure(const std::string& message) {
  std::vector<Node> lines{settingsInlineStatusLabel("Ondrel Couldn’t Access Keychain",
                                                    "exclamationmark.circle", "orange")};
  if (!message.empty()) lines.push_back(settingsCaption(message).lineLimit(2));
  return VStack(HorizontalAlignment::leading, 6, std::move(lines));
}

// Replaces a provider's normal row when its credentials could not be read, so there is no switch
// to act on. Retry runs the model's whole `loadProviderCredentials`, the call the pane also makes
// when it appears, not a read of this one provider.
Node keychainErrorBlock(const std::string& name, const std::string& message,
                        const std::shared_ptr<AIProviderSettingsModel>& model,
                        const std::string& identifier) {
  std::weak_ptr<AIProviderSettingsModel> weak = model;
  return VStack(HorizontalAlignment::leading, 6,
                {HStack(VerticalAlignment::center, 12,
                        {Text(name), Spacer(16),
                         Button(platform::localized("Retry"),
                                [weak] {
                                  if (auto m = weak.lock()) m->loadProviderCredentials();
                                })
                             .id("retry." + identifier)}),
                 keychainFailure(message)})
      .id("keychainError." + identifier);
}

// Opens the setup sheet for one selection: a built-in provider without an id, a custom endpoint
// with its id, or the model's own choice for a new one. The selection is recorded in the model
// before the sheet is presented, so a second click on the same row while it is up changes nothing.
void openSetup(const std::shared_ptr<AIPaneState>& state, APISetupSelection selection) {
  auto model = state->model;
  auto window = platform::Application::shared().keyWindow();
  // Without a key window there is nothing to attach a sheet to; leaving before any change keeps
  // the recorded selection and an open sheet as they were.
  if (!window) return;
  if (state->sheet) {
    // Another identity replaces the open sheet; the same one is shown once.
    if (model->apiSetupSelection.peek() == selection) return;
    if (window->attachedSheet() == state->sheet) window->endSheet(state->sheet);
    state->sheet.reset();
  }
  model->apiSetupSelection.set(selection);
  auto setup = std::make_shared<APIProviderSetupModel>(
      selection.provider, model->initialValues(selection), model->isEditing(selection),
      model->configuredProviders(), model->actions(selection));
  setup->catalogueDefaults = model->sharedDefaults();
  std::weak_ptr<AIPaneState> weakState = state;
  state->sheet = presentAPIProviderSetupSheet(window, setup, [weakState, selection] {
    auto s = weakState.lock();
    if (!s) return;
    // The comparison protects a later selection: once A's sheet has given way to B's, a callback
    // for A finds B recorded and leaves it in place.
    if (s->model->apiSetupSelection.peek() == selection) s->model->apiSetupSelection.set({});
    s->sheet.reset();
  });
}

// Makes one pass over the built-in providers and one over the custom ones, then adds the button.
// Element ids come from the provider's raw value or the configuration's id, so a custom id must
// not equal a built-in raw value.
Node apiSection(const std::shared_ptr<AIPaneState>& state) {
  auto model = state->model;
  const auto& snapshot = model->snapshot.get();
  std::vector<Node> rows;
  if (auto message = appKeyringUnavailableMessage())
    rows.push_back(settingsCaption(*message).id("noKeyring"));
  std::weak_ptr<AIPaneState> weakState = state;
  for (AIProvider provider : AIProviderSettingsModel::builtInProviders()) {
    const std::string id(rawValue(provider));
    // Looked up before `isConfigured`, so that a provider whose key could not be read shows the
    // error and Retry instead of dropping out of the list.
    if (auto error = snapshot.errors.find(provider); error != snapshot.errors.end()) {
      rows.push_back(keychainErrorBlock(displayName(provider), error->second, model, id));
      continue;
    }
    // A built-in provider without credentials gets no row, which is why the row below can pass
    // `true` for `isConfigured`.
    if (!model->isConfigured(provider)) continue;
    std::weak_ptr<AIProviderSettingsModel> weak = model;
    rows.push_back(aiAPIProviderSettingsRow(
        displayName(provider), true,
        Binding<bool>([weak, provider] { return weak.lock() && weak.lock()->isEnabled(provider); },
                      [weak, provider](bool on) {
                        if (auto m = weak.lock()) m->setEnabledByUser(provider, on);
                      }),
        [weakState, provider] {
          if (auto s = weakState.lock()) openSetup(s, {provider, std::nullopt});
        },
        id));
  }
  for (const auto& configuration : model->customProviders.get()) {
    const std::string id = configuration.id;
    if (auto error = snapshot.customErrors.find(id); error != snapshot.customErrors.end()) {
      rows.push_back(keychainErrorBlock(configuration.name, error->second, model, id));
      continue;
    }
    std::weak_ptr<AIProviderSettingsModel> weak = model;
    rows.push_back(aiAPIProviderSettingsRow(
        configuration.name, true,
        Binding<bool>(
            [weak, id] {
              // The entry is looked up again by id at each read, since the list may have changed
              // after the row was built; an entry no longer there reads as off.
              auto m = weak.lock();
              if (!m) return false;
              for (const auto& entry : m->customProviders.get())
                if (entry.id == id) return entry.isEnabled;
              return false;
            },
            [weak, id](bool on) {
              if (auto m = weak.lock()) m->setCustomProviderEnabled(id, on);
            }),
        [weakState, id] {
          if (auto s = weakState.lock()) openSetup(s, {AIProvider::customOpenAI, id});
        },
        id));
  }
  rows.push_back(
      Button(HStack(VerticalAlignment::center, 4,
                    {SystemImage("plus"), Text(platform::localized("Add API Provider"))}),
             [weakState] {
               // `selectionToAdd()` is asked at the click, not while the list is built, so the
               // answer fits the model's state at that moment.
               if (auto s = weakState.lock()) openSetup(s, s->model->selectionToAdd());
             })
          .accessibilityLabel(platform::localized("Add API Provider"))
          .id("addAPIProvider"));
  return Section(platform::localized("API"), std::move(rows),
                 platform::localized("Add an API provider with its credentials first. Custom "
                                     "OpenAI-compatible providers can fetch models from their "
                                     "configured base URL."))
      .id("apiSection");
}

// Stands in for both the accounts and the API section during a credential load, so that no row
// shows a state not yet read.
Node credentialStatusSection(const std::string& header,
                             const std::shared_ptr<AIProviderSettingsModel>& model) {
  Node status = ProgressView()
                    .controlSize(ControlSize::small)
                    .accessibilityLabel(platform::localized("Checking credentials"));
  (void)model;
  return Section(platform::localized(header), {status},
                 platform::localized("Existing credentials were not changed."))
      .id("credentialStatus");
}

}  // namespace

// `title` is the untranslated key, such as "Configured"; it is localized here, so callers pass it
// as written in the source. The symbol is hidden from accessibility and the combined element reads
// out the translated title once.
Node settingsInlineStatusLabel(const std::string& title, const std::string& systemImage,
                               const std::string& color) {
  const std::string shown = platform::localized(title);
  return HStack(VerticalAlignment::center, 5,
                {SystemImage(systemImage).frame(14, 14).accessibilityHidden(),
                 Text(shown).lineLimit(1)})
      .foregroundStyle(Color::named(color))
      .accessibilityElement(AccessibilityChildBehavior::combine)
      .accessibilityLabel(shown);
}

// The ids are built from `identifier`: "abc" gives `configure.abc`, `enabled.abc` and
// `provider.abc`, so it must be unique in the list. An unconfigured provider has its switch
// disabled while the configure button stays usable. The switch has no visible title, hence the
// provider's name as its accessible label.
Node aiAPIProviderSettingsRow(const std::string& providerName, bool isConfigured,
                              Binding<bool> isEnabled, std::function<void()> onReconfigure,
                              const std::string& identifier) {
  return HStack(VerticalAlignment::center, 12,
                {Text(providerName), Spacer(16),
                 Button(SystemImage("slider.horizontal.3"), std::move(onReconfigure))
                     .buttonStyle(ButtonStyleKind::borderless)
                     .controlSize(ControlSize::small)
                     .foregroundStyle(Color::secondary())
                     .accessibilityLabel(platform::localized("Configure") + " " + providerName)
                     .id("configure." + identifier),
                 isConfigured
                     ? settingsInlineStatusLabel("Configured", "checkmark.circle.fill", "green")
                     : settingsInlineStatusLabel("Needs setup", "exclamationmark.circle", "orange"),
                 Toggle("", std::move(isEnabled))
                     .toggleStyle(ToggleStyleKind::switchStyle)
                     .disabled(!isConfigured)
                     .accessibilityLabel(providerName)
                     .id("enabled." + identifier)})
      .id("provider." + identifier);
}

Node AIChatSettingsPane::body(ViewContext& context) const {
  switch (pane_) {
    case AISettingsPane::assistant:
      // A pane built over a caller's model has no controller to hand to the embedded tab, so it
      // shows just the title.
      if (!controller_) return tabTitleOnly("Assistant");
      return embed(std::make_shared<AIAssistantSettingsTab>(controller_));
    case AISettingsPane::extensions:
      if (!controller_) return tabTitleOnly("Extensions");
      return embed(std::make_shared<AIExtensionsSettingsTab>(controller_));
    case AISettingsPane::providers:
      break;
  }
  auto state = context.local<AIPaneState>();
  // Done on the first pass only; later passes reuse the stored model. Making a new one on each
  // redraw would lose running loads and sign-ins.
  if (!state->model) {
    // A caller's model takes precedence. Without one `controller_` must be set, because the
    // defaults and credentials come from it.
    state->model = model_ ? model_
                          : std::make_shared<AIProviderSettingsModel>(
                                controller_->sharedDefaults(),
                                controller_->aiPanelController()->credentials());
    // A caller's model keeps the connection and agent operations it came with; a new one takes the
    // host's connection when a factory is set, otherwise one over the shared sign-in services.
    if (!model_) {
      state->model->accountConnection =
          controller_->settingsAccountConnectionFactory
              ? controller_->settingsAccountConnectionFactory()
              : AIAccountConnection::make(ChatGPTOAuthService::shared(), XAIOAuthService::shared());
      state->model->agent = standardAgentOperations();
    }
    state->xaiSheet = std::make_shared<XAISignInSheetPresenter>(state->model);
    state->xaiSheet->start();
    // Set on a caller's model too, replacing a callback already there. It captures nothing, so
    // storing it in the model forms no ownership cycle.
    state->model->onProviderToggled = [](AIProvider provider, bool enabled) {
      AnalyticsService::shared()->track(
          AnalyticsEvent::aiProviderToggled,
          {{"provider", std::string(rawValue(provider))}, {"enabled", enabled ? "true" : "false"}});
    };
  }
  auto model = state->model;
  std::vector<Node> sections;
  if (model->credentialLoadState.get() == CredentialLoadState::loading) {
    sections.push_back(credentialStatusSection("Subscription & API", model));
  } else {
    sections.push_back(aiAccountsSection(
        model, [model](const std::string& name, const std::string& message, const std::string& id) {
          return keychainErrorBlock(name, message, model, id);
        }));
    sections.push_back(apiSection(state));
  }
  sections.push_back(antigravitySection(model));
  std::weak_ptr<AIProviderSettingsModel> weak = model;
  return settingsForm(std::move(sections))
      // A sign-in or sign-out made through another connection (the first-run setup's) shows here.
      .onReceive(std::string(kAIAccountConnectionChangedNotification),
                 [weak](const platform::Notification& note) {
                   auto m = weak.lock();
                   if (!m) return;
                   // The pointer form of `any_cast` gives null when the notification holds another
                   // type or nothing, and the credentials are then reloaded. A post from this
                   // model's own connection is left out.
                   auto* poster = std::any_cast<std::shared_ptr<AIAccountConnection>>(&note.object);
                   if (poster && *poster == m->accountConnection) return;
                   m->loadProviderCredentials();
                 })
      .onAppear([weak] {
        if (auto m = weak.lock()) m->loadProviderCredentials();
      })
      .onDisappear([weak] {
        if (auto m = weak.lock()) m->abandonLoads();
      })
      .id("aiProvidersPane");
}

}  // namespace ondrel
