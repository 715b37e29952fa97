#pragma once
// The Providers tab's "Subscription" section (the ChatGPT and Grok accounts, their sign-out
// confirmations and the xAI device-code sheet) and its "Local Agents" section (the Antigravity
// agent), with their row views. The rows keep no state: they show what they are given and call
// the model's actions. Main executor only; actions hold the model weakly.
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop/Window.h"
#include "settings/AIProviderSettingsModel.h"
#include "ui/Observable.h"
#include "ui/View.h"

namespace ondrel {

struct AccountSettingsRowValues {
  std::string providerName;
  std::string signInTitle;
  std::string signOutAccessibilityLabel;
  bool isSignedIn = false;
  bool isSignInAvailable = true;  // false: the build cannot sign in (shown so, no button)
  std::string errorMessage;
  ui::Binding<bool> isEnabled;
  bool isSigningIn = false;
  std::function<void()> onSignIn;
  std::function<void()> onRequestSignOut;
  std::string identifier;
};
ui::Node accountSettingsRow(AccountSettingsRowValues values);

struct AntigravitySettingsRowValues {
  bool isInstalled = false;
  bool isCheckingInstallation = false;
  bool isSignedIn = false;
  bool isInstalling = false;
  bool isSigningIn = false;
  std::string errorMessage;
  std::string statusMessage;
  ui::Binding<bool> isEnabled;
  std::function<void()> onInstallOrUpdate;
  std::function<void()> onSignIn;
};
ui::Node antigravitySettingsRow(AntigravitySettingsRowValues values);

// `errorBlock` draws an account whose stored sign-in could not be read (name, message, id).
using KeychainErrorBlock = std::function<ui::Node(
    const std::string& name, const std::string& message, const std::string& identifier)>;
ui::Node aiAccountsSection(const std::shared_ptr<AIProviderSettingsModel>& model,
                           const KeychainErrorBlock& errorBlock);
ui::Node antigravitySection(const std::shared_ptr<AIProviderSettingsModel>& model);

// The agent of the running application: its installation folder, settings file, installer and
// shared server.
AIProviderSettingsModel::AgentOperations standardAgentOperations();

// Shows the xAI device-code sheet on the settings window while the model's connection asks for it;
// closing it cancels the sign-in (and it stays up when the cancellation is refused).
class XAISignInSheetPresenter : public std::enable_shared_from_this<XAISignInSheetPresenter> {
 public:
  explicit XAISignInSheetPresenter(std::shared_ptr<AIProviderSettingsModel> model);
  ~XAISignInSheetPresenter();
  void start();

 private:
  void update();

  std::weak_ptr<AIProviderSettingsModel> model_;
  ui::ObservationToken observation_;
  std::shared_ptr<platform::Window> sheet_;
};

}  // namespace ondrel
