#pragma once
// The shared workspace of the simulated desktop: the running applications (this one and the
// simulated ones), the frontmost application and activation, the workspace notification centre,
// URLs opened with their handler, launching a new instance of this application, the main bundle
// and application icons.
//
// Applications: `launch` starts a `SimulatedApplication` under a new process identifier,
// `terminate` quits it, `relaunch` does both (a new pid). Lookups by pid, bundle identifier and
// scripting name are safe from any thread. The frontmost application follows every activation,
// this application's included (`Application::activate`), and each change posts
// "NSWorkspaceDidActivateApplicationNotification" with the application under
// "NSWorkspaceApplicationKey"; quitting posts "NSWorkspaceDidTerminateApplicationNotification".
// Notifications are delivered on the main executor.
//
// URLs: every opened URL is recorded (and logged with the URL private). A URL whose scheme a
// running simulated application claims goes to it ("applenotes:" → Notes, which comes to the
// front); "x-apple.systempreferences:" goes to System Settings; this application's own schemes
// arrive as get-URL Apple events. Other URLs (web, mail) have no program here and count as opened.
// Tests can refuse URLs (`refuseURLs`).
//
// Opening this application again starts the executable as a separate process without a shell,
// unless a test installed `openApplicationHandler`. Completions are delivered on the main
// executor. Launch, terminate, openURL and openApplication are main-executor calls; `activate`
// may come from any thread (scripts activate Notes), its effects on this application's windows
// then follow on the main executor.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ImageCodec.h"
#include "platform/NotificationCenter.h"

namespace ondrel::platform {

class SimulatedApplication;

// A snapshot of a running application (NSRunningApplication); ask the workspace again for a
// fresh one.
struct RunningApplication {
  int processIdentifier = 0;
  std::string bundleIdentifier;
  std::optional<std::string> localizedName;
  bool isTerminated = false;
  bool operator==(const RunningApplication&) const = default;
};

// This process's bundle (Bundle.main).
struct MainBundle {
  std::string bundleIdentifier;
  std::string name;  // CFBundleName
  std::filesystem::path bundlePath;
  std::filesystem::path executablePath;
  std::vector<std::string> urlSchemes;
};

// An icon: whose it is, and its pixels (64 × 64: the application's icon family file, or a tile in
// a colour of its own when it has none).
struct ApplicationIcon {
  std::string name;
  Image image;
  // The tile of `identifier` (the same identifier always gives the same colour).
  static ApplicationIcon generated(std::string name, std::string_view identifier);
  bool operator==(const ApplicationIcon&) const = default;
};

namespace WorkspaceNotification {
inline constexpr std::string_view kDidActivateApplication =
    "NSWorkspaceDidActivateApplicationNotification";
inline constexpr std::string_view kDidDeactivateApplication =
    "NSWorkspaceDidDeactivateApplicationNotification";
inline constexpr std::string_view kDidLaunchApplication =
    "NSWorkspaceDidLaunchApplicationNotification";
inline constexpr std::string_view kDidTerminateApplication =
    "NSWorkspaceDidTerminateApplicationNotification";
// The user info key of the application (a `RunningApplication`).
inline constexpr std::string_view kApplicationKey = "NSWorkspaceApplicationKey";
}  // namespace WorkspaceNotification

class Workspace {
 public:
  static Workspace& shared();
  static constexpr std::string_view kDefaultBundleIdentifier = "com.ondrel.Ondrel";

  // Opens `url` with its handler; false when the URL is empty, refused, or its application
  // declined it.
  bool openURL(const std::string& url);
  std::vector<std::string> openedURLs() const;
  // URLs for which `refuse` answers true fail to open (and are not recorded).
  void refuseURLs(std::function<bool(const std::string& url)> refuse);

  // Applications.
  RunningApplication launch(const std::shared_ptr<SimulatedApplication>& application);
  bool terminate(const std::shared_ptr<SimulatedApplication>& application);
  RunningApplication relaunch(const std::shared_ptr<SimulatedApplication>& application);
  // This application first, then the simulated ones in launch order.
  std::vector<RunningApplication> runningApplications() const;
  // The running applications as their windows stack, front to back: the frontmost first, then the
  // others in the order they were last active. Activating one raises only its own windows; an
  // application launched without being activated opens its windows just behind the frontmost
  // application's. The window list, the screen's drawing and its clicks all follow this order.
  std::vector<RunningApplication> runningApplicationsFrontToBack() const;
  std::optional<RunningApplication> runningApplication(int pid) const;
  std::vector<RunningApplication> runningApplications(std::string_view bundleIdentifier) const;
  std::shared_ptr<SimulatedApplication> application(int pid) const;
  std::shared_ptr<SimulatedApplication> application(std::string_view bundleIdentifier) const;
  std::shared_ptr<SimulatedApplication> scriptableApplication(std::string_view scriptingName) const;
  // This process as a running application.
  RunningApplication currentApplication() const;

  std::optional<RunningApplication> frontmostApplication() const;
  // Makes `application` frontmost without activating anything (an application the desktop does
  // not run, for tests of code that only reads the frontmost application).
  void setFrontmostApplication(std::optional<RunningApplication> application);
  // Makes another application frontmost (this process's application resigns); this process's own
  // pid activates this application. False for a terminated or background application.
  bool activate(const RunningApplication& application);
  const std::vector<int>& activatedProcessIdentifiers() const { return activations_; }
  // This application became active (called by `Application::activate`).
  void currentApplicationDidActivate();

  std::shared_ptr<NotificationCenter> notificationCenter() const { return notifications_; }

  // Starts a new instance of the executable at `path`, even though one is running. `completion`
  // receives an error text when it could not be started.
  using OpenCompletion = std::function<void(std::optional<std::string> error)>;
  void openApplication(const std::filesystem::path& path, OpenCompletion completion);
  std::function<std::optional<std::string>(const std::filesystem::path&)> openApplicationHandler;

  // The main bundle: by default this executable (/proc/self/exe) in a bundle named "Ondrel".
  // Tests replace it (for example to point the executable at a file they swap). Any thread.
  static MainBundle mainBundle();
  static void setMainBundle(std::optional<MainBundle> bundle);
  static std::filesystem::path mainBundleExecutable();
  // The main bundle's resources: $ONDREL_RESOURCES_DIR when set, else "resources" beside the
  // executable. Application icons are its "ApplicationIcons/<bundle identifier>.icns" files.
  static std::filesystem::path mainBundleResourcesDirectory();
  static int currentProcessIdentifier();

  // icon(forFile:): the icon of the application bundle at `path` (this one's, or a simulated
  // application's), else the generic document icon. Reads the icon family file each time.
  ApplicationIcon icon(const std::filesystem::path& path) const;
  // An image file read whole (NSImage contentsOfFile:): an icon family at 64 × 64, or any format
  // `ImageCodec` decodes; none when the file is missing or unreadable.
  static std::optional<Image> imageWithContentsOfFile(const std::filesystem::path& path);

  // Tests start from a clean record: no simulated applications, this application frontmost when
  // active, no refusals.
  void reset();

 private:
  struct Entry {
    std::shared_ptr<SimulatedApplication> application;
    RunningApplication running;
  };
  void post(std::string_view name, const std::optional<RunningApplication>& application);
  // Moves `pid` to the front of the window order (under the lock).
  void raiseInWindowOrder(int pid);

  mutable std::mutex mutex_;
  std::vector<std::string> openedURLs_;
  std::function<bool(const std::string&)> refuse_;
  std::vector<Entry> applications_;
  std::optional<RunningApplication> frontmost_;
  std::vector<int> activations_;
  std::vector<int> windowOrder_;  // process identifiers, front to back
  int nextPid_ = 501;
  std::shared_ptr<NotificationCenter> notifications_ = std::make_shared<NotificationCenter>();
};

}  // namespace ondrel::platform
