#pragma once
// Another application on the simulated desktop: a real program in memory with its own process
// identifier, bundle identifier, name, Accessibility tree, key handling, URL schemes and
// AppleScript answers. Subclasses (the simulated Notes, a text editor, System Settings…) fill in
// the hooks.
//
// Lifecycle: `Workspace::launch(app)` gives it a new pid, makes its application element
// (`accessibilityApplication()`, registered with the Accessibility server) and calls `didLaunch`,
// where the application builds its windows and elements. `Workspace::terminate` calls
// `willTerminate`, destroys the tree and posts the did-terminate notification; `relaunch` does both
// and gives a new pid.
//
// Threads: the lifecycle hooks, `handleKeyEvent` and `openURL` run on the main executor.
// `answerScript` runs on the thread that runs the script, and the getters and setters of the
// application's AX nodes on the caller's: keep the state they read behind the application's own
// mutex, and never call into the Accessibility server while holding it.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/AXNode.h"
#include "platform/desktop/AppleScript.h"
#include "platform/desktop/DraggingSession.h"
#include "platform/desktop/Event.h"

namespace ondrel::platform {

struct RunningApplication;

// The kinds of an application's presence: regular apps have a Dock icon and can be frontmost,
// background ones (System Events) never become frontmost.
enum class ApplicationKind { regular, background };

class SimulatedApplication : public std::enable_shared_from_this<SimulatedApplication> {
 public:
  SimulatedApplication(std::string bundleIdentifier, std::optional<std::string> localizedName,
                       ApplicationKind kind = ApplicationKind::regular);
  virtual ~SimulatedApplication();
  SimulatedApplication(const SimulatedApplication&) = delete;
  SimulatedApplication& operator=(const SimulatedApplication&) = delete;

  const std::string& bundleIdentifier() const { return bundleIdentifier_; }
  const std::optional<std::string>& localizedName() const { return localizedName_; }
  ApplicationKind kind() const { return kind_; }
  // The name scripts use in `tell application "…"`; the localized name unless overridden.
  virtual std::string scriptingName() const;
  // URL schemes the application opens ("applenotes"); `openURL` gets those URLs.
  virtual std::vector<std::string> urlSchemes() const { return {}; }
  // The bundle's path, for icons and Finder-like display.
  virtual std::string bundlePath() const;

  // 0 when not running. Any thread.
  int processIdentifier() const { return pid_.load(); }
  bool isRunning() const { return processIdentifier() != 0; }
  bool isActive() const { return active_.load(); }
  RunningApplication runningApplication() const;
  // The application element while running (any thread).
  std::shared_ptr<AXNode> accessibilityApplication() const;

  // Makes the application frontmost (NSRunningApplication.activate).
  bool activate();

  // Hooks, main executor.
  virtual void didLaunch() {}
  virtual void willTerminate() {}
  virtual void didBecomeActive() {}
  virtual void didResignActive() {}
  // A key the frontmost application receives (key down, key up, flags changed).
  virtual void handleKeyEvent(const Event& event) {}
  // A URL of one of its schemes; false refuses it.
  virtual bool openURL(const std::string& url) { return false; }
  // A dragging session's pointer over one of its on-screen windows (DraggingSession.h): the
  // operation it would perform there, none to refuse; its leaving; the drop. Main executor.
  virtual DragOperationMask draggingUpdated(const DraggingInfo& info) { return kDragOperationNone; }
  virtual void draggingExited(const DraggingInfo& info) {}
  virtual bool performDragOperation(const DraggingInfo& info) { return false; }
  // The script's body inside `tell application "<scriptingName>"`; nullopt when the script is no
  // form the application understands (the host answers "not understood"). Any thread.
  virtual std::optional<AppleScriptAnswer> answerScript(const ParsedAppleScript& script) {
    return std::nullopt;
  }

 private:
  friend class Workspace;
  const std::string bundleIdentifier_;
  const std::optional<std::string> localizedName_;
  const ApplicationKind kind_;
  std::atomic<int> pid_{0};
  std::atomic<bool> active_{false};
  mutable std::mutex mutex_;
  std::shared_ptr<AXNode> axApplication_;
};

}  // namespace ondrel::platform
