/*
 * Holds the application's activation, appearance and termination state, and forwards window
 * queries to the server. Activating and deactivating each flip the flag first, then have the
 * server restore or hide windows, and run the callback last, so a callback sees the finished
 * state.
 */
#include "platform/desktop/Application.h"

#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"

namespace ondrel::platform {

Application::Application(WindowServer& server) : server_(server) {}

Application& Application::shared() { return WindowServer::shared().application(); }

bool Application::setActivationPolicy(ActivationPolicy policy) {
  // Only stored: switching an active application to `prohibited` leaves it active, since
  // `activate` alone reads the policy.
  policy_ = policy;
  return true;
}

void Application::activate(bool) {
  if (active_ || policy_ == ActivationPolicy::prohibited) return;
  active_ = true;
  server_.restoreAfterActivation();
  Workspace::shared().currentApplicationDidActivate();
  if (didBecomeActive) didBecomeActive();
}

void Application::deactivate() {
  if (!active_) return;
  active_ = false;
  server_.hideForDeactivation();
  if (didResignActive) didResignActive();
}

void Application::setAppearance(std::optional<Appearance> appearance) {
  // Effective values are compared, so replacing nullopt with an explicit `aqua` while the system
  // is `aqua` calls nothing.
  Appearance before = effectiveAppearance();
  appearance_ = appearance;
  if (effectiveAppearance() != before && didChangeEffectiveAppearance)
    didChangeEffectiveAppearance();
}

void Application::setSystemAppearance(Appearance appearance) {
  Appearance before = effectiveAppearance();
  systemAppearance_ = appearance;
  if (effectiveAppearance() != before && didChangeEffectiveAppearance)
    didChangeEffectiveAppearance();
}

std::vector<std::shared_ptr<Window>> Application::windows() const { return server_.allWindows(); }
std::shared_ptr<Window> Application::keyWindow() const { return server_.keyWindow(); }
std::shared_ptr<Window> Application::mainWindow() const { return server_.mainWindow(); }

void Application::beginModalSession(const std::shared_ptr<Window>& window) {
  modalWindow_ = window;
}
void Application::endModalSession() { modalWindow_.reset(); }

bool Application::terminate() {
  if (terminated_) return true;
  // An unset `shouldTerminate` counts as consent. A refusal returns before any state changes, so
  // termination can be asked for again later.
  if (shouldTerminate && !shouldTerminate()) return false;
  if (willTerminate) willTerminate();
  terminated_ = true;
  for (auto& window : server_.orderedWindows()) window->orderOut();
  return true;
}

}  // namespace ondrel::platform
