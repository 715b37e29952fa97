/*
 * Builds the settings rows for the account-based providers and the Antigravity agent, and keeps
 * the xAI sign-in sheet in step with the connection. The section functions copy the model's
 * current observable values into a plain struct and hand it to a row function, which turns it into
 * nodes. Clicks travel back through callbacks that lock a weak model pointer and start a model
 * coroutine on the main executor. The sheet presenter runs beside this: once start() has found the
 * model's account connection, update() opens or closes the window to match a single flag.
 */
#include "settings/AIProviderAccountsSection.h"

#include "agents/AntigravityACPInstaller.h"
#include "agents/AntigravityACPServer.h"
#include "ai/core/AIProviderAvailability.h"
#include "ai/providers/openai/AIAccountConnection.h"
#include "ai/providers/xai/XAIAccountSignInSheet.h"
#include "panels/SurfaceArbiter.h"
#include "platform/HttpClient.h"
#include "platform/Localization.h"
#include "platform/async/Task.h"
#include "platform/desktop/Alert.h"
#include "platform/desktop/Application.h"
#include "preferences/AppAppearance.h"
#include "settings/AIChatSettingsPane.h"
#include "settings/SettingsControls.h"
#include "ui/HostingView.h"

namespace ondrel {

using namespace ui;

namespace {

// An empty message gives an empty group, so callers can add this line unconditionally without a
// lone warning icon appearing.
Node errorLine(const std::string& message) {
  if (message.empty()) return Group({});
  return HStack(VerticalAlignment::center, 4,
                {SystemImage("exclamationmark.circle").accessibilityHidden(),
                 Text(message).lineLimit(2)})
      .font(Font::caption())
      .foregroundStyle(Color::named("orange"));
}

// A button whose title gives way to a small spinner while its operation runs.
Node busyButton(const std::string& title, bool busy, std::function<void()> action) {
  Node label = busy ? ProgressView().controlSize(ControlSize::small) : Text(title);
  // The title is also the accessibility label, because the spinner carries no text while busy.
  // Nothing here blocks a second click: the callers add disabled() themselves.
  return Button(std::move(label), std::move(action)).accessibilityLabel(title);
}

Node iconButton(const std::string& symbol, const std::string& tooltip, const std::string& label,
                std::function<void()> action) {
  return Button(SystemImage(symbol).font(Font::system(13)), std::move(action))
      .buttonStyle(ButtonStyleKind::borderless)
      .controlSize(ControlSize::small)
      .foregroundStyle(Color::secondary())
      .help(tooltip)
      .accessibilityLabel(label);
}

// The toggle has an empty title because the row already shows the provider's name; the label goes
// to accessibility instead.
Node hiddenLabelSwitch(const std::string& label, Binding<bool> isOn, const std::string& id) {
  return Toggle("", std::move(isOn))
      .toggleStyle(ToggleStyleKind::switchStyle)
      .accessibilityLabel(label)
      .id(id);
}

// Both directions lock the weak pointer, so a switch that outlives the model reads as off and
// drops the change. Writes go through setEnabledByUser rather than storeEnabled, so a flip also
// normalises the default models and reports the toggle.
Binding<bool> enabledBinding(const std::weak_ptr<AIProviderSettingsModel>& weak,
                             AIProvider provider) {
  return Binding<bool>(
      [weak, provider] {
        auto m = weak.lock();
        return m && m->isEnabled(provider);
      },
      [weak, provider](bool on) {
        if (auto m = weak.lock()) m->setEnabledByUser(provider, on);
      });
}

// Lets a plain button callback start a model coroutine. The task is detached, so no caller waits
// for it; the rows learn about progress from the model's observables.
void run(std::function<platform::Task<void>()> action) {
  platform::spawnOnMain(std::move(action)).detach();
}

// "Sign Out" runs the sign-out; "Cancel" only closes. Either resets the flag.
void confirmSignOut(const std::weak_ptr<AIProviderSettingsModel>& weak, bool chatGPT) {
  auto model = weak.lock();
  if (!model) return;
  // Each account has its own flag, so asking about one leaves the other's state alone.
  auto& flag = chatGPT ? model->isConfirmingChatGPTSignOut : model->isConfirmingXAISignOut;
  flag.set(true);
  platform::Alert alert;
  alert.messageText = platform::localized(chatGPT ? "Sign Out of ChatGPT?" : "Sign Out of Grok?");
  alert.informativeText = platform::localized(
      chatGPT ? "ChatGPT models will be removed from the model picker until you sign in again."
              : "Grok models will be removed from the model picker until you sign in again.");
  // The order of the two buttons matters: the answer below compares against the first button's
  // code, so swapping them would make Cancel sign the user out.
  alert.addButton(platform::localized("Sign Out"));
  alert.addButton(platform::localized("Cancel"));
  // The answer arrives later, so it locks the model again instead of keeping it alive while the
  // alert is open. If the model has gone, there is no flag to reset and nothing to sign out.
  auto answer = [weak, chatGPT](platform::ModalResponse response) {
    auto m = weak.lock();
    if (!m) return;
    (chatGPT ? m->isConfirmingChatGPTSignOut : m->isConfirmingXAISignOut).set(false);
    if (response != platform::kAlertFirstButtonReturn) return;
    run([m, chatGPT] { return m->signOut(chatGPT ? AIProvider::codex : AIProvider::xaiAccount); });
  };
  presentAlert(alert, platform::Application::shared().keyWindow(), std::move(answer));
}

}  // namespace

// Picks one of three states, the first match winning: signed in, sign-in unavailable, or not
// signed in. The error line is added below whichever was chosen.
Node accountSettingsRow(AccountSettingsRowValues values) {
  std::vector<Node> line{Text(platform::localized(values.providerName)), Spacer(16)};
  // Tested before availability, so an account that is already signed in keeps its sign-out button
  // and switch even where a new sign-in is unavailable.
  if (values.isSignedIn) {
    line.push_back(iconButton("rectangle.portrait.and.arrow.right", platform::localized("Sign Out"),
                              platform::localized(values.signOutAccessibilityLabel),
                              std::move(values.onRequestSignOut))
                       .id("signOut." + values.identifier));
    line.push_back(settingsInlineStatusLabel("Signed in", "checkmark.circle.fill", "green"));
    line.push_back(hiddenLabelSwitch(platform::localized(values.providerName),
                                     std::move(values.isEnabled), "enabled." + values.identifier));
  } else if (!values.isSignInAvailable) {
    line.push_back(settingsInlineStatusLabel("Unavailable in this build", "exclamationmark.circle",
                                             "secondaryLabelColor")
                       .id("unavailable." + values.identifier));
  } else {
    line.push_back(settingsInlineStatusLabel("Not signed in", "exclamationmark.circle", "orange"));
    // Disabled while a sign-in runs, so a second click cannot start another one on top of it.
    line.push_back(busyButton(platform::localized(values.signInTitle), values.isSigningIn,
                              std::move(values.onSignIn))
                       .disabled(values.isSigningIn)
                       .id("signIn." + values.identifier));
  }
  return VStack(HorizontalAlignment::leading, 8,
                {HStack(VerticalAlignment::center, 12, std::move(line)),
                 errorLine(values.errorMessage)})
      .id("account." + values.identifier);
}

// The line shows the first unmet step: checking, not installed, not signed in, then configured.
// The update button, progress caption and error are decided separately below it.
Node antigravitySettingsRow(AntigravitySettingsRowValues values) {
  // Either operation disables the install, sign-in and update buttons together, so this row cannot
  // start an update during a sign-in or the reverse.
  const bool busy = values.isInstalling || values.isSigningIn;
  std::vector<Node> line{Text("Antigravity"), Spacer(16)};
  if (values.isCheckingInstallation) {
    line.push_back(ProgressView()
                       .controlSize(ControlSize::small)
                       .accessibilityLabel(platform::localized("Checking availability")));
  } else if (!values.isInstalled) {
    line.push_back(settingsInlineStatusLabel("Not installed", "exclamationmark.circle", "orange"));
    line.push_back(
        busyButton(platform::localized("Install"), values.isInstalling, values.onInstallOrUpdate)
            .disabled(busy)
            .id("installAntigravity"));
  } else if (!values.isSignedIn) {
    line.push_back(settingsInlineStatusLabel("Not signed in", "exclamationmark.circle", "orange"));
    line.push_back(
        busyButton(platform::localized("Sign in with Google"), values.isSigningIn, values.onSignIn)
            .disabled(busy)
            .id("signInAntigravity"));
  } else {
    const std::string again = platform::localized("Sign in again");
    // Only a running sign-in swaps the icon for a spinner; during an update the icon stays but is
    // disabled. Both forms share one id and one accessibility label.
    line.push_back((values.isSigningIn
                        ? ProgressView().controlSize(ControlSize::small).accessibilityLabel(again)
                        : iconButton("arrow.clockwise", again, again, values.onSignIn))
                       .disabled(busy)
                       .id("signInAntigravity"));
    line.push_back(settingsInlineStatusLabel("Configured", "checkmark.circle.fill", "green"));
  }
  // Tested apart from the chain above, so the switch stays during a recheck. With installed,
  // signed in and checking all true, the line holds the spinner and the switch, and the update
  // button below is left out.
  if (values.isInstalled && values.isSignedIn)
    line.push_back(hiddenLabelSwitch("Antigravity", std::move(values.isEnabled), "enabled.gemini"));

  std::vector<Node> parts{HStack(VerticalAlignment::center, 12, std::move(line))};
  if (values.isInstalled && !values.isCheckingInstallation) {
    // Shares its callback with the Install button; the two never appear together, since one needs
    // isInstalled false and the other needs it true.
    parts.push_back(busyButton(platform::localized("Check for Updates"), values.isInstalling,
                               values.onInstallOrUpdate)
                        .controlSize(ControlSize::small)
                        .disabled(busy)
                        .id("updateAntigravity"));
  }
  std::string progress;
  // A running operation's text takes precedence over the stored status message, and installing
  // takes precedence over signing in. The same callback installs and updates, so isInstalled
  // chooses between the two wordings.
  if (values.isInstalling) {
    progress = platform::localized(values.isInstalled ? "Checking for Antigravity updates…"
                                                      : "Downloading Google’s Antigravity agent…");
  } else if (values.isSigningIn) {
    progress = platform::localized("Finish signing in with Google in your browser.");
  } else {
    progress = values.statusMessage;
  }
  if (!progress.empty()) parts.push_back(settingsCaption(progress).id("antigravityStatus"));
  parts.push_back(errorLine(values.errorMessage));
  return VStack(HorizontalAlignment::leading, 8, std::move(parts)).id("agent.antigravity");
}

// Makes one row per account from the table below, in table order, with the choice between ChatGPT
// and Grok reduced to the chatGPT flag.
Node aiAccountsSection(const std::shared_ptr<AIProviderSettingsModel>& model,
                       const KeychainErrorBlock& errorBlock) {
  std::weak_ptr<AIProviderSettingsModel> weak = model;
  const auto& errors = model->snapshot.get().errors;
  auto connection = model->accountConnection;
  std::vector<Node> rows;
  struct Entry {
    AIProvider provider;
    const char* name;
    const char* signIn;
    const char* signOut;
  };
  for (const Entry& entry :
       {Entry{AIProvider::codex, "ChatGPT Codex", "Sign in with ChatGPT", "Sign Out of ChatGPT"},
        Entry{AIProvider::xaiAccount, "Grok (xAI)", "Sign in with Grok", "Sign Out of Grok"}}) {
    const bool chatGPT = entry.provider == AIProvider::codex;
    const std::string id(rawValue(entry.provider));
    // A failed read leaves the sign-in state unknown, so the error block replaces the whole row
    // instead of claiming "Not signed in". The other account is unaffected: an error for codex
    // alone still gives a normal Grok row.
    if (auto error = errors.find(entry.provider); error != errors.end()) {
      rows.push_back(errorBlock(platform::localized(entry.name), error->second, id));
      continue;
    }
    AccountSettingsRowValues values;
    values.providerName = entry.name;
    values.signInTitle = entry.signIn;
    values.signOutAccessibilityLabel = entry.signOut;
    values.isSignedIn = chatGPT ? model->isChatGPTSignedIn() : model->isXAISignedIn();
    // Without a connection the struct's defaults stand: sign-in counts as available, with no error
    // and no spinner.
    if (connection) {
      values.isSignInAvailable =
          chatGPT ? connection->isChatGPTSignInAvailable() : connection->isXAISignInAvailable();
      values.errorMessage = chatGPT ? connection->chatGPTError.get() : connection->xaiError.get();
      values.isSigningIn =
          chatGPT ? connection->isSigningInWithChatGPT.get() : connection->isSigningInWithXAI.get();
    }
    values.isEnabled = enabledBinding(weak, entry.provider);
    // The button holds the model weakly, but the inner action captures the locked pointer, so the
    // model still exists when the action is run.
    values.onSignIn = [weak, chatGPT] {
      if (auto m = weak.lock())
        run([m, chatGPT] {
          return m->signIn(chatGPT ? AIProvider::codex : AIProvider::xaiAccount);
        });
    };
    // This only asks; the sign-out itself starts from the alert's answer in confirmSignOut.
    values.onRequestSignOut = [weak, chatGPT] { confirmSignOut(weak, chatGPT); };
    values.identifier = id;
    rows.push_back(accountSettingsRow(std::move(values)));
  }
  return Section(platform::localized("Subscription"), std::move(rows),
                 platform::localized("Sign in with ChatGPT Codex or Grok. Grok requires SuperGrok "
                                     "or X Premium. No local CLI is required."))
      .id("subscriptionSection");
}

Node antigravitySection(const std::shared_ptr<AIProviderSettingsModel>& model) {
  std::weak_ptr<AIProviderSettingsModel> weak = model;
  AntigravitySettingsRowValues values;
  values.isInstalled = model->isAntigravityInstalled.get();
  values.isCheckingInstallation = model->isCheckingAntigravityInstallation.get();
  values.isSignedIn = model->isAntigravitySignedIn.get();
  values.isInstalling = model->isInstallingAntigravity.get();
  values.isSigningIn = model->isSigningInAntigravity.get();
  values.errorMessage = model->antigravityError.get();
  values.statusMessage = model->antigravityStatus.get();
  // The agent's switch is stored under the gemini provider, which also matches the switch's
  // "enabled.gemini" id.
  values.isEnabled = enabledBinding(weak, AIProvider::gemini);
  values.onInstallOrUpdate = [weak] {
    if (auto m = weak.lock()) run([m] { return m->installOrUpdateAntigravity(); });
  };
  values.onSignIn = [weak] {
    if (auto m = weak.lock()) run([m] { return m->signInAntigravity(); });
  };
  return Section(platform::localized("Local Agents"), {antigravitySettingsRow(std::move(values))},
                 platform::localized("Ondrel downloads Google’s official Antigravity agent and "
                                     "runs it on this Mac. Its models appear in the model picker "
                                     "once it is installed, signed in, and enabled."))
      .id("localAgentsSection");
}

// Supplies the model with its agent operations as plain functions, so the model itself never names
// the installer or the server.
AIProviderSettingsModel::AgentOperations standardAgentOperations() {
  AIProviderSettingsModel::AgentOperations operations;
  operations.installedVersion = []() -> std::optional<std::string> {
    auto installation = AntigravityACPInstaller::latestInstallation(
        AIProviderAvailability::antigravityInstallationFolder(),
        AntigravityACPInstaller::hasTrustedSignature, AntigravityACPInstaller::Check::listing);
    if (!installation) return std::nullopt;
    return installation->version;
  };
  // Decided from the agent's settings file alone: a configured authentication type counts as
  // signed in, and the server object is not asked.
  operations.isSignedIn = [] {
    return AntigravityACPServer::configuredAuthType(
               AIProviderAvailability::antigravitySettingsFile())
        .has_value();
  };
  // The coroutine lambda captures nothing, so its frame does not depend on the closure still
  // existing after a suspension.
  operations.install = []() -> platform::Task<std::string> {
    auto installation = co_await AntigravityACPInstall::install(
        platform::HttpClient::shared(), AntigravityACPInstaller::installationRoot(),
        AntigravityACPInstallerSettings::build());
    co_return installation.version;
  };
  operations.signIn = [] { return AntigravityACPServer::shared()->signIn(); };
  operations.dropRunningAgent = [] { AntigravityACPServer::shared()->replaceAgentWhenIdle(); };
  return operations;
}

XAISignInSheetPresenter::XAISignInSheetPresenter(std::shared_ptr<AIProviderSettingsModel> model)
    : model_(std::move(model)) {}

// The observation is cancelled before the sheet ends. By now the weak pointers to this object have
// expired, so the sheet's completion handler returns early and does not treat the close as a
// cancellation.
XAISignInSheetPresenter::~XAISignInSheetPresenter() {
  observation_.cancel();
  if (auto sheet = std::exchange(sheet_, nullptr)) {
    if (auto parent = sheet->sheetParent()) parent->endSheet(sheet);
  }
}

// Kept apart from the constructor because weak_from_this() is empty until a shared_ptr owns the
// object. Without a model or an account connection nothing is observed, so the connection has to
// be set before this call.
void XAISignInSheetPresenter::start() {
  auto model = model_.lock();
  if (!model || !model->accountConnection) return;
  std::weak_ptr<XAISignInSheetPresenter> weak = weak_from_this();
  observation_ = model->accountConnection->isPresentingXAISignInSheet.observe([weak] {
    // Posted rather than called directly, so the window work happens outside the observable's
    // notification; the weak pointer is checked when the posted call runs.
    platform::postToMain([weak] {
      if (auto self = weak.lock()) self->update();
    });
  });
}

// Brings the window in line with the flag, whatever the state before: it closes an unwanted sheet,
// keeps an open one, or presents a new one. It can therefore be called repeatedly.
void XAISignInSheetPresenter::update() {
  auto model = model_.lock();
  auto connection = model ? model->accountConnection : nullptr;
  if (!connection || !connection->isPresentingXAISignInSheet.peek()) {
    // sheet_ is emptied before the sheet ends. The completion handler then finds that sheet_ no
    // longer matches and does not cancel a sign-in that the connection closed itself.
    if (auto sheet = std::exchange(sheet_, nullptr)) {
      if (auto parent = sheet->sheetParent()) parent->endSheet(sheet);
    }
    return;
  }
  auto parent = platform::Application::shared().keyWindow();
  if (sheet_ || !parent) return;
  std::weak_ptr<AIProviderSettingsModel> weakModel = model;
  auto content = std::make_shared<FunctionView>([connection, weakModel](ViewContext&) {
    // The observables are read inside the view function, so the code and error can change while
    // the sheet is open. An error turns the busy state off: signing in true with a non-empty error
    // passes false.
    const std::string& error = connection->xaiError.get();
    return embed(std::make_shared<XAIAccountSignInSheet>(
        connection->xaiDeviceCode.get(), error,
        connection->isSigningInWithXAI.get() && error.empty(),
        [connection] { connection->openXAIVerificationPage(); },
        [connection] { connection->copyXAIUserCode(); },
        [weakModel] {
          if (auto m = weakModel.lock()) run([m] { return m->dismissXAISignInSheet(); });
        }));
  });
  auto host = std::make_shared<HostingView>(content);
  // The height of 1 is a placeholder; setContentSize below replaces it with the fitting size once
  // the content is in place.
  auto sheet = std::make_shared<platform::Window>(
      platform::Rect{0, 0, XAIAccountSignInSheet::kWidth, 1}, platform::StyleMask::kTitled);
  sheet->setContentView(host);
  sheet->setContentSize(host->fittingSize());
  applyEffectiveColorScheme(*sheet);
  // Stored before presenting, because the completion handler compares against it to tell a user's
  // close from one made by update().
  sheet_ = sheet;
  std::weak_ptr<XAISignInSheetPresenter> weak = weak_from_this();
  presentSheet(parent, sheet, [weak, sheet](platform::ModalResponse) {
    auto self = weak.lock();
    // Ended by Escape rather than by the connection: that is a cancellation too.
    if (!self || self->sheet_ != sheet) return;
    // Cleared first, since update() refuses to present while sheet_ is set and the sheet could
    // then not come back.
    self->sheet_ = nullptr;
    auto m = self->model_.lock();
    if (!m) return;
    // A cancellation the service refused keeps the sign-in running: the sheet comes back.
    run([m, weak]() -> platform::Task<void> {
      co_await m->dismissXAISignInSheet();
      // If the flag is still set after the dismissal, this presents a new sheet; if it was
      // cleared, there is nothing left to close and the call does nothing.
      if (auto presenter = weak.lock()) presenter->update();
    });
  });
}

}  // namespace ondrel
