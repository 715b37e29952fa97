#pragma once
// The AI settings view behind the Assistant, Providers and Extensions panes: one view type, its
// tab fixed for its life. The Providers tab lists the ChatGPT and Grok accounts (sign-in, sign-out
// asked first, the Grok device-code sheet), the API-key providers and the user-defined
// OpenAI-compatible endpoints with their switches, and the Antigravity agent; it opens the setup
// sheet for "Add API Provider" and for a row's reconfigure button, and shows the keychain's state
// while it loads. A change announced by another account connection is read again.
//
// The state lives in one `AIProviderSettingsModel` per pane value, with an account connection of
// its own; appearing starts a credential load and the agent's check, disappearing abandons them
// and cancels running sign-ins. Main executor only.
#include <memory>

#include "settings/AIProviderSettingsModel.h"
#include "ui/View.h"

namespace ondrel {

class SettingsHost;

enum class AISettingsPane { assistant, providers, extensions };

// One row of a provider configured with an API key: name, reconfigure button, status, switch.
ui::Node aiAPIProviderSettingsRow(const std::string& providerName, bool isConfigured,
                                  ui::Binding<bool> isEnabled, std::function<void()> onReconfigure,
                                  const std::string& identifier);
// A coloured symbol and its title, read as the title.
ui::Node settingsInlineStatusLabel(const std::string& title, const std::string& systemImage,
                                   const std::string& color);

class AIChatSettingsPane final : public ui::View {
 public:
  AIChatSettingsPane(std::shared_ptr<SettingsHost> controller, AISettingsPane pane)
      : controller_(std::move(controller)), pane_(pane) {}
  // Over a model of the caller's (tests).
  AIChatSettingsPane(std::shared_ptr<AIProviderSettingsModel> model, AISettingsPane pane)
      : model_(std::move(model)), pane_(pane) {}
  ui::Node body(ui::ViewContext& context) const override;

 private:
  std::shared_ptr<SettingsHost> controller_;
  std::shared_ptr<AIProviderSettingsModel> model_;
  AISettingsPane pane_;
};

}  // namespace ondrel
