#pragma once
// The application object of the simulated desktop: activation policy and state, appearance, the
// modal session, termination. Owned by the `WindowServer`; reach it with `Application::shared()`.
// Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ondrel::platform {

class Menu;
class Window;
class WindowServer;

enum class ActivationPolicy { regular = 0, accessory = 1, prohibited = 2 };
enum class Appearance { aqua, darkAqua };

class Application {
 public:
  explicit Application(WindowServer& server);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The application of the current window server.
  static Application& shared();

  ActivationPolicy activationPolicy() const { return policy_; }
  bool setActivationPolicy(ActivationPolicy policy);

  // Makes this application frontmost: windows hidden by deactivation come back.
  void activate(bool ignoringOtherApps = true);
  // Another application became frontmost: windows that hide on deactivation are hidden.
  void deactivate();
  bool isActive() const { return active_; }

  // nullopt follows the system appearance.
  std::optional<Appearance> appearance() const { return appearance_; }
  void setAppearance(std::optional<Appearance> appearance);
  Appearance effectiveAppearance() const { return appearance_.value_or(systemAppearance_); }
  // The user changed the system's appearance (tests play the user).
  void setSystemAppearance(Appearance appearance);
  // Called after either change when the effective appearance is now different.
  std::function<void()> didChangeEffectiveAppearance;

  std::vector<std::shared_ptr<Window>> windows() const;
  std::shared_ptr<Window> keyWindow() const;
  std::shared_ptr<Window> mainWindow() const;

  // The menus of the menu bar. A key press for one of the application's windows runs the item
  // whose key equivalent it matches (after the local monitors, before the window), as Command-Q
  // and Command-comma do.
  void setMainMenu(std::shared_ptr<Menu> menu) { mainMenu_ = std::move(menu); }
  const std::shared_ptr<Menu>& mainMenu() const { return mainMenu_; }

  // A modal session (alerts, open panels) while it runs.
  std::shared_ptr<Window> modalWindow() const { return modalWindow_.lock(); }
  void beginModalSession(const std::shared_ptr<Window>& window);
  void endModalSession();

  // Ends the run: asks `shouldTerminate` (which may refuse), then runs `willTerminate`, then orders
  // every window out. True when the application terminated (also when it already had).
  bool terminate();
  bool isTerminated() const { return terminated_; }
  std::function<bool()> shouldTerminate;
  std::function<void()> willTerminate;
  std::function<void()> didBecomeActive;
  std::function<void()> didResignActive;
  // Also posted on the default notification centre, for any number of observers (after the
  // callbacks above), with the application as the object.
  static constexpr const char* kDidBecomeActiveNotification =
      "NSApplicationDidBecomeActiveNotification";
  static constexpr const char* kDidResignActiveNotification =
      "NSApplicationDidResignActiveNotification";

 private:
  WindowServer& server_;
  ActivationPolicy policy_ = ActivationPolicy::regular;
  bool active_ = false;
  std::optional<Appearance> appearance_;
  Appearance systemAppearance_ = Appearance::aqua;
  std::weak_ptr<Window> modalWindow_;
  std::shared_ptr<Menu> mainMenu_;
  bool terminated_ = false;
};

}  // namespace ondrel::platform
