/*
 * Keeps the register of simulated applications beside this process and tracks which one is in
 * front. `launch` adds an entry, `activate` and `currentApplicationDidActivate` move the front,
 * and `terminate` removes the entry and brings an earlier application back. `mutex_` guards the
 * lists, while the applications' lifecycle hooks and the notifications run after it is released,
 * so state is copied out under the lock first. The main bundle description is static and has a
 * mutex of its own. Opening URLs and finding icons build on the same register.
 */
#include "platform/desktop/Workspace.h"

#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/IconFamily.h"
#include "platform/Logger.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/AppleEvents.h"
#include "platform/desktop/SimulatedApplication.h"
#include "platform/desktop/WindowServer.h"

// POSIX leaves it to the program to declare this variable. It hands the child this process's
// environment.
extern char** environ;

namespace ondrel::platform {

namespace {

// The side of the icons this workspace hands out, in pixels.
constexpr int kApplicationIconSide = 64;

const Logger& workspaceLog() {
  static const Logger instance("Workspace");
  return instance;
}

// Returns the error text on failure and nothing on success. The path is used as it stands, with no
// search through PATH, and is also the only argument.
std::optional<std::string> spawnDetached(const std::filesystem::path& path) {
  const std::string program = path.string();
  // `posix_spawn` wants non-const pointers but does not write through them. The null ends the
  // argument list.
  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  // The error number is the return value, so `errno` is not consulted.
  const int result = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (result != 0) return std::string(std::strerror(result));
  return std::nullopt;
}

std::mutex& bundleMutex() {
  static std::mutex mutex;
  return mutex;
}
// Empty means that the default bundle applies. Hold `bundleMutex()` for as long as the returned
// reference is used.
std::optional<MainBundle>& bundleOverride() {
  static std::optional<MainBundle> bundle;
  return bundle;
}

// Runs `job` now when on the main executor, else as a main-executor job.
void onMainThread(std::function<void()> job) {
  // A posted job can run after the caller has returned, so what it captures must be owned by the
  // job.
  if (WindowServer::isMainThread()) {
    job();
  } else {
    postToMain(std::move(job));
  }
}

std::string schemeOf(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos) return {};
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme;
}
}  // namespace

Workspace& Workspace::shared() {
  static Workspace workspace;
  return workspace;
}

// Observers get a copy of the application's description under the application key. Without an
// application, `userInfo` stays empty.
void Workspace::post(std::string_view name, const std::optional<RunningApplication>& application) {
  Notification notification{std::string(name), {}, {}};
  if (application)
    notification.userInfo[std::string(WorkspaceNotification::kApplicationKey)] = *application;
  notifications_->post(std::move(notification));
}

// False means an empty URL, a refusal by the installed predicate, or a refusal by the handling
// application. A refused predicate check leaves no record, while a URL that its handler turns down
// stays in the list of opened ones.
bool Workspace::openURL(const std::string& url) {
  if (url.empty()) return false;
  {
    std::lock_guard lock(mutex_);
    // The predicate runs while `mutex_` is held, so a slow one holds up lookups on other threads.
    if (refuse_ && refuse_(url)) {
      workspaceLog().error("Could not open URL", {Logger::priv(url)});
      return false;
    }
    openedURLs_.push_back(url);
  }
  workspaceLog().info("Opened URL", {Logger::priv(url)});
  const std::string scheme = schemeOf(url);
  auto ownSchemes = mainBundle().urlSchemes;
  // This process's own schemes win over those of simulated applications, and the URL arrives as an
  // Apple event.
  if (std::find(ownSchemes.begin(), ownSchemes.end(), scheme) != ownSchemes.end()) {
    AppleEventManager::shared().dispatch(AppleEvent::getURL(url, currentProcessIdentifier()));
    return true;
  }
  std::shared_ptr<SimulatedApplication> handler;
  {
    std::lock_guard lock(mutex_);
    // The earliest launched application that claims the scheme gets the URL. Holding it by shared
    // pointer lets `openURL` be called after the lock is gone.
    for (const auto& entry : applications_) {
      auto schemes = entry.application->urlSchemes();
      if (std::find(schemes.begin(), schemes.end(), scheme) != schemes.end()) {
        handler = entry.application;
        break;
      }
    }
  }
  if (!handler) return true;  // no program for it here: it counts as opened
  if (!handler->openURL(url)) return false;
  // Only a regular application comes to the front for a URL; other kinds handle it where they are.
  if (handler->kind() == ApplicationKind::regular) activate(handler->runningApplication());
  return true;
}

std::vector<std::string> Workspace::openedURLs() const {
  std::lock_guard lock(mutex_);
  return openedURLs_;
}

// An empty function lifts the refusal.
void Workspace::refuseURLs(std::function<bool(const std::string& url)> refuse) {
  std::lock_guard lock(mutex_);
  refuse_ = std::move(refuse);
}

// Launching a running application changes nothing and returns its present description.
RunningApplication Workspace::launch(const std::shared_ptr<SimulatedApplication>& application) {
  if (application->isRunning()) return application->runningApplication();
  int pid = 0;
  {
    std::lock_guard lock(mutex_);
    pid = nextPid_++;
    // Skips this process's real identifier, because lookups and `activate` tell the applications
    // apart by pid alone.
    if (pid == currentProcessIdentifier()) pid = nextPid_++;
  }
  auto node = AXNode::create(pid, AXRole::kApplication);
  if (application->localizedName())
    node->set(AXAttribute::kTitle, AXObject::string(*application->localizedName()));
  {
    std::lock_guard lock(application->mutex_);
    application->axApplication_ = node;
  }
  application->pid_.store(pid);
  AccessibilityServer::shared().registerApplication(pid, node);
  // Taken once `pid_` is stored, since this snapshot goes into the register and later lookups
  // compare its pid.
  RunningApplication running = application->runningApplication();
  {
    std::lock_guard lock(mutex_);
    applications_.push_back({application, running});
    // Its windows open in front of every other application's but the active one's.
    const bool behindFront = frontmost_ && !windowOrder_.empty() &&
                             windowOrder_.front() == frontmost_->processIdentifier;
    // With the order {A, B} and A active, the new pid goes second: {A, new, B}. With no active
    // application it goes first.
    windowOrder_.insert(windowOrder_.begin() + (behindFront ? 1 : 0), pid);
  }
  // The hook runs before the notification, so observers meet an application that has finished its
  // own launch step.
  application->didLaunch();
  post(WorkspaceNotification::kDidLaunchApplication, running);
  return running;
}

bool Workspace::terminate(const std::shared_ptr<SimulatedApplication>& application) {
  if (!application->isRunning()) return false;
  // Called while the application is still registered and still has its pid. Both the pid and the
  // description are read before they are cleared below.
  application->willTerminate();
  const int pid = application->processIdentifier();
  RunningApplication ended = application->runningApplication();
  ended.isTerminated = true;
  std::optional<RunningApplication> nextFront;
  bool wasFrontmost = false;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(applications_, [&](const Entry& e) { return e.application == application; });
    std::erase(windowOrder_, pid);
    wasFrontmost = frontmost_ && frontmost_->processIdentifier == pid;
    if (wasFrontmost) {
      frontmost_.reset();
      // The application that was active before it comes back to the front.
      for (auto it = activations_.rbegin(); it != activations_.rend() && !nextFront; ++it) {
        for (const auto& e : applications_) {
          if (e.running.processIdentifier == *it) nextFront = e.running;
        }
      }
    }
  }
  AccessibilityServer::shared().unregisterApplication(pid);
  application->pid_.store(0);
  application->active_.store(false);
  {
    std::lock_guard lock(application->mutex_);
    application->axApplication_.reset();
  }
  post(WorkspaceNotification::kDidTerminateApplication, ended);
  // The next activation comes after the termination notice, so observers see the end of one
  // application before the return of another.
  if (wasFrontmost) {
    if (nextFront) {
      activate(*nextFront);
    } else {
      AccessibilityServer::shared().setFocusedApplication(0);
    }
  }
  return true;
}

// An application that is not running is simply launched. Otherwise it comes back under a new pid,
// so descriptions from before no longer match it.
RunningApplication Workspace::relaunch(const std::shared_ptr<SimulatedApplication>& application) {
  terminate(application);
  return launch(application);
}

// Built afresh on each call, so a bundle set with `setMainBundle` shows up at once.
RunningApplication Workspace::currentApplication() const {
  auto bundle = mainBundle();
  return RunningApplication{currentProcessIdentifier(), bundle.bundleIdentifier, bundle.name,
                            false};
}

// This process comes first, then the simulated applications in launch order.
std::vector<RunningApplication> Workspace::runningApplications() const {
  std::vector<RunningApplication> result{currentApplication()};
  std::lock_guard lock(mutex_);
  for (const auto& e : applications_) result.push_back(e.running);
  return result;
}

std::vector<RunningApplication> Workspace::runningApplicationsFrontToBack() const {
  auto running = runningApplications();
  std::vector<int> order;
  {
    std::lock_guard lock(mutex_);
    order = windowOrder_;
  }
  // Never active and launched before any record (this application before it first activates):
  // behind the others.
  const auto rank = [&](const RunningApplication& app) {
    const auto it = std::find(order.begin(), order.end(), app.processIdentifier);
    return static_cast<std::size_t>(it - order.begin());
  };
  // An application's rank is its place in the order; a missing one ranks past the end. With the
  // order {30, 10}, the pids 10, 20, 30 rank 1, 2, 0 and come out as 30, 10, 20. The stable sort
  // keeps unranked ones in their listed order.
  std::stable_sort(running.begin(), running.end(),
                   [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  return running;
}

// Takes no lock itself: the caller must hold `mutex_`. Erasing first keeps each pid in the list
// once, so raising 3 in {1, 2, 3} gives {3, 1, 2}.
void Workspace::raiseInWindowOrder(int pid) {
  std::erase(windowOrder_, pid);
  windowOrder_.insert(windowOrder_.begin(), pid);
}

// Finds this process as well, unlike `application(pid)`, which knows only simulated ones.
std::optional<RunningApplication> Workspace::runningApplication(int pid) const {
  for (auto& running : runningApplications()) {
    if (running.processIdentifier == pid) return running;
  }
  return std::nullopt;
}

// Several instances may share an identifier, so all matches are returned, this process included.
std::vector<RunningApplication> Workspace::runningApplications(
    std::string_view bundleIdentifier) const {
  std::vector<RunningApplication> result;
  for (auto& running : runningApplications()) {
    if (running.bundleIdentifier == bundleIdentifier) result.push_back(std::move(running));
  }
  return result;
}

// Null for an unknown pid and for this process, which has no simulated object. `activate` relies
// on that to tell the cases apart.
std::shared_ptr<SimulatedApplication> Workspace::application(int pid) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : applications_) {
    if (e.running.processIdentifier == pid) return e.application;
  }
  return nullptr;
}

std::shared_ptr<SimulatedApplication> Workspace::application(
    std::string_view bundleIdentifier) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : applications_) {
    if (e.running.bundleIdentifier == bundleIdentifier) return e.application;
  }
  return nullptr;
}

std::shared_ptr<SimulatedApplication> Workspace::scriptableApplication(
    std::string_view scriptingName) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : applications_) {
    if (e.application->scriptingName() == scriptingName) return e.application;
  }
  return nullptr;
}

std::optional<RunningApplication> Workspace::frontmostApplication() const {
  std::lock_guard lock(mutex_);
  return frontmost_;
}

// Changes the record only: no hook, focus change or notification follows, as they do in
// `activate`. Passing nothing clears the front but leaves the window order alone.
void Workspace::setFrontmostApplication(std::optional<RunningApplication> application) {
  std::lock_guard lock(mutex_);
  if (application) raiseInWindowOrder(application->processIdentifier);
  frontmost_ = std::move(application);
}

// Returns false for a terminated description or a background application. This process takes the
// window server's route instead of the steps below.
bool Workspace::activate(const RunningApplication& application) {
  if (application.isTerminated) return false;
  if (application.processIdentifier == currentProcessIdentifier()) {
    onMainThread([] { WindowServer::shared().application().activate(); });
    return true;
  }
  auto simulated = this->application(application.processIdentifier);
  if (simulated && simulated->kind() == ApplicationKind::background) return false;
  std::shared_ptr<SimulatedApplication> previous;
  // A registered application supplies a current description. A pid unknown to the register is
  // activated with the caller's own.
  RunningApplication front = simulated ? simulated->runningApplication() : application;
  {
    std::lock_guard lock(mutex_);
    if (frontmost_ && frontmost_->processIdentifier != front.processIdentifier) {
      // Stays null when this process was in front, because it has no entry here.
      for (const auto& e : applications_) {
        if (e.running.processIdentifier == frontmost_->processIdentifier) previous = e.application;
      }
    }
    // The history may hold a pid many times. That is harmless to `terminate`, which reads from the
    // newest end and wants only the latest that still runs.
    activations_.push_back(front.processIdentifier);
    raiseInWindowOrder(front.processIdentifier);
    frontmost_ = front;
  }
  AccessibilityServer::shared().setFocusedApplication(front.processIdentifier);
  // The flags change at once on the calling thread, while the hooks below may wait for the main
  // one.
  if (previous) previous->active_.store(false);
  if (simulated) simulated->active_.store(true);
  // The old application resigns before the new one becomes active, with this process's own
  // deactivation in between. The captured shared pointers keep both alive until the job has run.
  onMainThread([previous, simulated] {
    if (previous) previous->didResignActive();
    WindowServer::shared().application().deactivate();
    WindowServer::shared().otherApplicationDidActivate();
    if (simulated) simulated->didBecomeActive();
  });
  post(WorkspaceNotification::kDidActivateApplication, front);
  return true;
}

// The counterpart of `activate` for this process. It calls the hook of the application losing the
// front directly and adds nothing to the activation history.
void Workspace::currentApplicationDidActivate() {
  RunningApplication self = currentApplication();
  std::shared_ptr<SimulatedApplication> previous;
  {
    std::lock_guard lock(mutex_);
    if (frontmost_ && frontmost_->processIdentifier != self.processIdentifier) {
      for (const auto& e : applications_) {
        if (e.running.processIdentifier == frontmost_->processIdentifier) previous = e.application;
      }
    }
    raiseInWindowOrder(self.processIdentifier);
    frontmost_ = self;
  }
  AccessibilityServer::shared().setFocusedApplication(self.processIdentifier);
  if (previous) {
    previous->active_.store(false);
    previous->didResignActive();
  }
  post(WorkspaceNotification::kDidActivateApplication, self);
}

// An installed handler takes the place of starting a real process. Either way, an empty result
// means success.
void Workspace::openApplication(const std::filesystem::path& path, OpenCompletion completion) {
  std::optional<std::string> error =
      openApplicationHandler ? openApplicationHandler(path) : spawnDetached(path);
  if (error) workspaceLog().error("Could not open the application", {Logger::priv(*error)});
  // Posted even when already on the main thread, and also after a success. The lambda is mutable
  // so that the error can be moved into the completion.
  postToMain([completion = std::move(completion), error = std::move(error)]() mutable {
    if (completion) completion(std::move(error));
  });
}

namespace {

// The executable's own path never changes while it runs, and the screen reads the bundle's name on
// every capture: the link is read once.
const std::filesystem::path& ownExecutable() {
  static const std::filesystem::path path = [] {
    // With the error code, an unreadable link gives an empty path instead of an exception, and
    // callers test for that.
    std::error_code ec;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : executable;
  }();
  return path;
}

}  // namespace

MainBundle Workspace::mainBundle() {
  {
    std::lock_guard lock(bundleMutex());
    // The override is copied while the lock is held, so a later `setMainBundle` cannot change what
    // the caller has.
    if (bundleOverride()) return *bundleOverride();
  }
  MainBundle bundle;
  bundle.bundleIdentifier = std::string(kDefaultBundleIdentifier);
  bundle.name = "Ondrel";
  // The bundle directory is the one that holds the executable: /opt/app/bin/tool gives
  // /opt/app/bin. Both paths stay empty when the link could not be read.
  if (const auto& executable = ownExecutable(); !executable.empty()) {
    bundle.executablePath = executable;
    bundle.bundlePath = executable.parent_path();
  }
  bundle.urlSchemes = {"ondrel"};
  return bundle;
}

// Passing nothing brings the default description back.
void Workspace::setMainBundle(std::optional<MainBundle> bundle) {
  std::lock_guard lock(bundleMutex());
  bundleOverride() = std::move(bundle);
}

std::filesystem::path Workspace::mainBundleExecutable() { return mainBundle().executablePath; }

int Workspace::currentProcessIdentifier() { return static_cast<int>(::getpid()); }

// Draws a plain coloured tile whose colour follows from the identifier, so one identifier keeps
// its colour while the process runs. `std::hash` does not promise the same value in another run.
ApplicationIcon ApplicationIcon::generated(std::string name, std::string_view identifier) {
  constexpr int kSide = 64;
  constexpr int kRadius = 14;
  const std::size_t hash = std::hash<std::string_view>()(identifier);
  // Each channel lies between 64 and 64 + 159 = 223, which fits a byte and avoids both very dark
  // and very light tiles.
  const std::uint8_t r = 64 + hash % 160, g = 64 + (hash >> 8) % 160, b = 64 + (hash >> 16) % 160;
  Image image{kSide, kSide, std::vector<std::uint8_t>(kSide * kSide * 4, 0)};
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      // A rounded tile: corners outside the radius stay transparent.
      int dx = std::max({kRadius - x, x - (kSide - 1 - kRadius), 0});
      int dy = std::max({kRadius - y, y - (kSide - 1 - kRadius), 0});
      // `dx` and `dy` are distances into a corner zone and 0 elsewhere. At (4, 4) both are 10, and
      // 200 exceeds 14 * 14 = 196, so the pixel stays clear; at (5, 5) the sum is 162 and it is
      // painted.
      if (dx * dx + dy * dy > kRadius * kRadius) continue;
      auto* pixel = &image.rgba[static_cast<std::size_t>((y * kSide + x) * 4)];
      pixel[0] = r;
      pixel[1] = g;
      pixel[2] = b;
      pixel[3] = 255;
    }
  }
  return {std::move(name), std::move(image)};
}

// A non-empty environment variable wins; an empty one counts as unset.
std::filesystem::path Workspace::mainBundleResourcesDirectory() {
  if (const char* overridden = std::getenv("ONDREL_RESOURCES_DIR"); overridden && *overridden) {
    return overridden;
  }
  return mainBundleExecutable().parent_path() / "resources";
}

std::optional<Image> Workspace::imageWithContentsOfFile(const std::filesystem::path& path) {
  auto read = ImageCodec::readFile(path);
  if (!read) return std::nullopt;
  const std::string& bytes = *read;
  // Icon families are recognised by their leading bytes, not by the file name, and are asked for a
  // 64 pixel image. Other content goes to the general decoder, and a failure in either gives no
  // image.
  if (bytes.starts_with("icns")) {
    auto image = IconFamily::image(bytes, kApplicationIconSide);
    return image ? std::optional<Image>(std::move(*image)) : std::nullopt;
  }
  auto image = ImageCodec::decode(bytes);
  return image ? std::optional<Image>(std::move(*image)) : std::nullopt;
}

namespace {

// The icon family of `identifier` among the bundle's application icons, else its tile.
ApplicationIcon applicationIcon(std::string name, const std::string& identifier) {
  // `filename()` drops any directory part of the identifier: "a/b" looks for "b.icns" directly in
  // ApplicationIcons.
  const auto file = Workspace::mainBundleResourcesDirectory() / "ApplicationIcons" /
                    std::filesystem::path(identifier + ".icns").filename();
  if (auto image = Workspace::imageWithContentsOfFile(file)) {
    return {std::move(name), std::move(*image)};
  }
  return ApplicationIcon::generated(std::move(name), identifier);
}

}  // namespace

ApplicationIcon Workspace::icon(const std::filesystem::path& path) const {
  auto bundle = mainBundle();
  // The bundle path is empty when the executable is unknown, and without the first test an empty
  // argument would match it.
  if (!path.empty() && path == bundle.bundlePath)
    return applicationIcon(bundle.name, bundle.bundleIdentifier);
  std::optional<std::pair<std::string, std::string>> found;
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : applications_) {
      if (e.application->bundlePath() == path.string()) {
        // The name falls back to the bundle identifier when the application has no localized one.
        found.emplace(e.application->localizedName().value_or(e.application->bundleIdentifier()),
                      e.application->bundleIdentifier());
        break;
      }
    }
  }
  // The file is read outside the lock: launches and lookups on other threads do not wait for it.
  if (found) return applicationIcon(std::move(found->first), found->second);
  // Any other path shares one tile, since the identifier is fixed. The file itself is not looked
  // at.
  return ApplicationIcon::generated("Document", "public.data");
}

// Ends the applications one by one, so their hooks and notices still run, and then clears the
// records. `nextPid_` is left alone, so later launches do not start again from the same pids.
void Workspace::reset() {
  std::vector<std::shared_ptr<SimulatedApplication>> running;
  {
    std::lock_guard lock(mutex_);
    // The list is copied because `terminate` takes `mutex_` itself and erases entries from the
    // original.
    for (const auto& e : applications_) running.push_back(e.application);
  }
  for (auto& app : running) terminate(app);
  std::lock_guard lock(mutex_);
  openedURLs_.clear();
  refuse_ = nullptr;
  applications_.clear();
  frontmost_.reset();
  activations_.clear();
  windowOrder_.clear();
  openApplicationHandler = nullptr;
  // A new center leaves every earlier observer behind with the old one. It comes last, so the
  // terminations above still reach them.
  notifications_ = std::make_shared<NotificationCenter>();
}

}  // namespace ondrel::platform
