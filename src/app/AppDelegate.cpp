/*
 * Builds the parts of the running application in a fixed order, starts them once, and takes them
 * down at quit. Creation wires everything but starts nothing; the launch callback then queues a
 * task that may wait for the first-run setup window before it starts the services. Requests from
 * other programs go into a queue that is drained only while the services run and no setup window
 * is open or being prepared. A few flags for started, terminated, preparing and processing tie
 * these paths together, and they are read again after a suspension or a posted call because the
 * state may have changed meanwhile.
 */
#include "app/AppDelegate.h"

#include "settings/SettingsView.h"

#include "agents/AntigravityACPService.h"
#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/core/transport/AIPerformanceTrace.h"
#include "ai/providers/cloudflare/CloudflareWorkersAIService.h"
#include "ai/providers/custom/CustomOpenAIService.h"
#include "ai/providers/deepseek/DeepSeekAIService.h"
#include "ai/providers/google/GoogleAIService.h"
#include "ai/providers/openai/OpenAIProviders.h"
#include "ai/providers/opencode/OpenCodeAIService.h"
#include "ai/providers/openrouter/OpenRouterAIService.h"
#include "ai/providers/xai/XAIProviders.h"
#include "ai/providers/zai/ZAICodingPlanAIService.h"
#include "app/ApplicationSupport.h"
#include "chat/ChatSessionStore.h"
#include "platform/Localization.h"
#include "platform/Logger.h"
#include "platform/URL.h"
#include "platform/UserDefaults.h"
#include "platform/async/Continuation.h"
#include "platform/async/Task.h"
#include "platform/desktop/AppleEvents.h"
#include "platform/desktop/Application.h"
#include "preferences/AppAppearance.h"
#include "preferences/AppLanguage.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"

namespace ondrel {

namespace {
const platform::Logger& appDelegateLog() {
  static const platform::Logger instance("AppDelegate");
  return instance;
}
}  // namespace

// Two steps, because `weak_from_this()` yields an empty pointer until a `shared_ptr` owns the
// object. The constructor therefore leaves all wiring that hands out weak references to
// `finishCreation`. It is also private, which rules out `make_shared`.
std::shared_ptr<AppDelegate> AppDelegate::create(Dependencies dependencies) {
  auto delegate = std::shared_ptr<AppDelegate>(new AppDelegate(std::move(dependencies)));
  delegate->finishCreation();
  return delegate;
}

AppDelegate::AppDelegate(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      defaults_(dependencies_.controller.defaults ? dependencies_.controller.defaults
                                                  : platform::UserDefaults::standard()) {
  // Written back so that the coordinator created later uses the very store chosen here, also when
  // the caller passed none.
  dependencies_.controller.defaults = defaults_;
}

void AppDelegate::finishCreation() {
  // Before anything can read a credential or start an AI request.
  const bool isRunningTests = ProcessInfo::isRunningTests();
  configureAppCredentialStore({dependencies_.bundleIdentifier, isRunningTests,
                               dependencies_.keychain, dependencies_.keyringUnavailableReason});
  appDelegateLog().notice("Credential store configured",
                          {platform::Logger::pub(isRunningTests ? 1 : 0)});
  // The providers' makers read the store configured above when a request is made.
  registerOpenAIProviders();
  registerAgentProviders();
  registerCustomOpenAIProvider();
  registerCloudflareWorkersAIProvider();
  registerDeepSeekProvider();
  registerGoogleProvider();
  registerOpenCodeProvider();
  registerOpenRouterProvider();
  registerZAICodingPlanProvider();
  // The flag selects one of two events and the parameters pass through unchanged. The closure
  // captures nothing, so it does not depend on the delegate's lifetime.
  registerXAIProviders([](bool failed, const AnalyticsParameters& parameters) {
    AnalyticsService::shared()->track(
        failed ? AnalyticsEvent::imageGenerationFailed : AnalyticsEvent::imageGenerationAttempted,
        parameters);
  });
  appDelegateLog().notice("AI providers registered");
  const bool developmentBuild = isDevelopmentBuild(dependencies_.bundleIdentifier);
  AIPerformanceTrace::setDevelopmentBuild(developmentBuild);
  appDelegateLog().notice("AI diagnostics configured",
                          {platform::Logger::pub(developmentBuild ? 1 : 0)});

  // Language: written as the program's language list, which the next launch reads as well.
  const AppLanguage language =
      resolveAppLanguage(*defaults_, dependencies_.controller.preferredLanguages);
  defaults_->set(settings::kAppleLanguages,
                 platform::DefaultsArray{platform::DefaultsValue(std::string(rawValue(language)))});
  defaults_->flush();
  platform::Localization::setPreferredLanguages({std::string(rawValue(language))});
  appDelegateLog().notice("Interface language resolved",
                          {platform::Logger::pub(rawValue(language))});

  applyAppAppearance(*defaults_);
  registerUpdateDefaults(dependencies_.bundleIdentifier, *defaults_);

  controller_ = AppController::create(dependencies_.controller);
  appDelegateLog().notice("Coordinator created");

  // A development build still gets an update-settings object and an updater, both told that
  // updates are unsupported. `updaterController()` can therefore dereference its pointer in either
  // kind of build.
  const bool supportsAppUpdates = !isDevelopmentBuild(dependencies_.bundleIdentifier);
  updateSettings_ = std::make_shared<AppUpdateSettings>(supportsAppUpdates);
  updaterController_ = std::make_unique<platform::StandardUpdaterController>(
      supportsAppUpdates, updateSettings_, defaults_);
  // The two objects refer to each other: the updater takes the settings in its constructor, so the
  // settings can receive the updater only afterwards.
  updateSettings_->attach(updaterController_->updater());
  appDelegateLog().notice("Updater created", {platform::Logger::pub(supportsAppUpdates ? 1 : 0)});

  // Only the selector is made here. The client is configured when the services start or when the
  // consent changes.
  analytics_ = std::make_unique<AnalyticsClientSelector>(
      AnalyticsService::shared(),
      dependencies_.analyticsPackage ? dependencies_.analyticsPackage : AnalyticsPackage::shared(),
      dependencies_.analyticsAppID, isDevelopmentBuild(dependencies_.bundleIdentifier));

  // The declarative scene and commands are built once the delegate exists.
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  auto settingsContent = dependencies_.settingsContent;
  if (!settingsContent) {
    // Captures the weak pointer and looks members up when the content is built. A strong capture
    // would form a cycle, since the delegate owns the scene that keeps this factory.
    settingsContent = [weak]() -> std::shared_ptr<const ui::View> {
      auto self = weak.lock();
      if (!self) return nullptr;
      return makeSettingsView(self->controller_, self->updateSettings_, [weak] {
        if (auto delegate = weak.lock()) delegate->checkForUpdates();
      });
    };
  }
  settingsScene_ = SettingsScene::create(controller_, std::move(settingsContent));
  // The application object is process-wide and can outlive this delegate, so the callback does
  // nothing once the delegate is gone.
  platform::Application::shared().didChangeEffectiveAppearance = [weak] {
    if (auto self = weak.lock()) self->effectiveAppearanceDidChange();
  };
  commands_ = std::make_unique<AppCommands>(controller_, updateSettings_, settingsScene_,
                                            AppCommands::Actions{[weak] {
                                                                   if (auto self = weak.lock())
                                                                     self->checkForUpdates();
                                                                 },
                                                                 [weak] {
                                                                   if (auto self = weak.lock())
                                                                     self->restartToUpdate();
                                                                 }});
}

void AppDelegate::applicationDidFinishLaunching() {
  // A termination signal can be handled before the launch job runs; termination wins.
  if (didTerminate_) return;
  appDelegateLog().notice("Launch finished");
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  // Registered before the setup is shown, so a consent change made while the launch still waits is
  // applied too. The work is posted rather than run inside the notification, and the weak pointer
  // is locked only when it runs.
  analyticsConsentObserver_ = platform::NotificationCenter::defaultCenter()->addObserver(
      notifications::kAnalyticsConsentChanged, [weak](const platform::Notification&) {
        platform::postToMain([weak] {
          if (auto self = weak.lock()) self->configureAnalyticsClient();
        });
      });

  // Must come before the launch task: a request that arrives while the setup is open is then
  // queued instead of lost.
  installExternalHandoffReceivers();

  const bool showMenuBarIcon = loadShowMenuBarIcon();
  // With the icon shown the policy is accessory, otherwise regular. This is only the starting
  // value, as the setup window switches to regular while it is open.
  platform::Application::shared().setActivationPolicy(showMenuBarIcon
                                                          ? platform::ActivationPolicy::accessory
                                                          : platform::ActivationPolicy::regular);
  settingsScene_->presentAtLaunchIfNeeded();

  // Holds the delegate strongly: it must start the services even if nothing else waits for it.
  auto self = shared_from_this();
  // The handle is kept because `isLaunchFinished` reads it. A dismissed setup leads on to
  // `startServices` whether or not it was completed.
  launchTask_ = platform::spawnOnMain([self]() -> platform::Task<void> {
    co_await self->presentPermissionsSetupIfNeeded();
    self->startServices();
    co_return;
  });
}

void AppDelegate::startServices() {
  // The launch task can be queued behind a termination: nothing starts once termination ran.
  if (didStartServices_ || didTerminate_) return;
  // Set before the work below, so a nested call returns at the check above, and
  // `processExternalHandoffs` at the end passes its own check.
  didStartServices_ = true;
  // Comes before the launch event is tracked, so that the event meets a client already configured
  // for the user's consent.
  configureAnalyticsClient();
  controller_->start();
  AnalyticsService::shared()->track(AnalyticsEvent::appLaunched);
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  statusItemController_ = OndrelStatusItemController::create(
      controller_, updateSettings_,
      [weak] {
        if (auto self = weak.lock()) self->checkForUpdates();
      },
      [weak] {
        if (auto self = weak.lock()) self->restartToUpdate();
      },
      [weak] {
        if (auto self = weak.lock()) self->openWelcome();
      });
  appDelegateLog().notice("Status item installed",
                          {platform::Logger::pub(statusItemController_->statusItem() ? 1 : 0)});
  // Reads and clears the request in one step. It was left by a setup dismissed before the services
  // ran, and is posted only now that the coordinator has started.
  if (std::exchange(shouldOpenAISettingsAfterSetup_, false)) {
    platform::NotificationCenter::defaultCenter()->post(notifications::kOpenSettingsAIProviders);
  }
  scheduleActivationPolicyRefresh();
  appDelegateLog().notice("Services started");
  // Picks up requests that arrived before this point; their own attempts returned early because
  // the services were not running.
  processExternalHandoffs();
}

void AppDelegate::installExternalHandoffReceivers() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  platform::AppleEventManager::shared().setEventHandler(
      platform::AppleEventCode::kInternetEventClass, platform::AppleEventCode::kGetURL,
      [weak](const platform::AppleEvent& event) {
        // An event without a direct object carries no address and is dropped.
        const auto url = event.stringParameter(platform::AppleEventCode::kDirectObject);
        if (!url) return;
        if (auto self = weak.lock()) self->handleExternalURL(*url);
      });
  popClipHandoffObserver_ = platform::DistributedNotificationCenter::shared().addObserver(
      popClipHandoffNotificationName(dependencies_.bundleIdentifier), std::nullopt,
      [weak](const platform::DistributedNotification& notification) {
        // The notification's object must parse as a UUID; a missing or malformed one is ignored
        // without queuing anything.
        const auto id = notification.object ? parseUUID(*notification.object) : std::nullopt;
        if (!id) return;
        platform::postToMain([weak, id] {
          if (auto self = weak.lock()) self->enqueueExternalRequest({PopClipHandoffRequest{*id}});
        });
      });
}

void AppDelegate::handleExternalURL(const std::string& url) {
  // Two filters: text that does not parse as a URL stops here, and a URL that yields no request
  // for this bundle identifier stops at the next step.
  if (!platform::URL::parse(url)) return;
  if (auto request = OndrelExternalURLRequest::fromURL(url, dependencies_.bundleIdentifier))
    enqueueExternalRequest(*request);
}

// Queues first and drains in a later main-executor turn, so the caller returns before any request
// is acted on. If a drain is already running, the posted call returns at once and the running loop
// takes the new entry.
void AppDelegate::enqueueExternalRequest(const OndrelExternalURLRequest& request) {
  externalHandoffQueue_.enqueue(request);
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  platform::postToMain([weak] {
    if (auto self = weak.lock()) self->processExternalHandoffs();
  });
}

platform::Task<void> AppDelegate::presentPermissionsSetupIfNeeded() {
  if (didTerminate_) co_return;
  const bool needed = shouldPresentPermissionsSetup();
  // The flag starts out true, which holds hand-offs back until this decision is made. From here
  // the window itself, if one is shown, does the holding.
  isPreparingPermissionsSetup_ = false;
  if (!needed) co_return;
  // Suspends the launch (not the main thread) until the window has been dismissed.
  co_await platform::withContinuation<void>([this](platform::Continuation<void> resume) {
    // The launch goes on only when this completion runs, so every way out of
    // `presentPermissionsSetup` has to call it: after termination, after the delegate is gone, and
    // on dismissal. Capturing `this` relies on the launch task owning the delegate throughout.
    presentPermissionsSetup([resume] { resume.resume(); });
  });
}

// Does more than answer: it refreshes the launch-at-login and accessibility state on every call,
// and on a first run switches launch at login on. A completed flag that was never stored counts as
// not completed.
bool AppDelegate::shouldPresentPermissionsSetup() {
  controller_->refreshLaunchAtLoginState();
  controller_->updateAccessibilityState();
  if (defaults_->boolValue(settings::kPermissionsSetupCompleted).value_or(false)) return false;
  // Tests for presence, not value: even a stored false would count as applied. A user who later
  // switches launch at login off therefore keeps that choice when the setup returns.
  if (!defaults_->object(settings::kOnboardingLaunchAtLoginDefaultApplied)) {
    // Stored before the attempt, so a failed registration is not retried at every launch.
    defaults_->set(settings::kOnboardingLaunchAtLoginDefaultApplied, true);
    controller_->setLaunchAtLogin(true);
  }
  controller_->refreshNotesDatabaseAccess();
  return true;
}

void AppDelegate::presentPermissionsSetup(std::function<void()> completion) {
  // A welcome entry prepared while the application quit opens nothing.
  if (didTerminate_) {
    // The launch may be suspended on this completion, so it runs even though no window opens.
    if (completion) completion();
    return;
  }
  // Lets the window appear as that of an ordinary application even when the menu-bar icon made it
  // an accessory. The dismissal handler asks the coordinator to set the policy again.
  platform::Application::shared().setActivationPolicy(platform::ActivationPolicy::regular);
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  permissionsSetupController_ = PermissionsSetupController::create(
      controller_, defaults_,
      [weak, completion = std::move(completion)](bool completed, bool openAISettings) {
        auto self = weak.lock();
        if (!self) {
          if (completion) completion();
          return;
        }
        // The order matters. The dismissal empties the controller member and records the settings
        // choice first, the completion then lets the launch continue, and only after that are
        // waiting requests tried.
        self->handlePermissionsSetupDismissal(completed, openAISettings);
        if (completion) completion();
        self->processExternalHandoffs();
      },
      dependencies_.setupAccountConnection);
  appDelegateLog().notice("Permissions setup shown");
  permissionsSetupController_->show();
}

void AppDelegate::handlePermissionsSetupDismissal(bool completed, bool openAISettings) {
  if (completed) {
    // Stored only for a finished setup. Closing the window early leaves the key absent, so the
    // next launch shows the setup again.
    defaults_->set(settings::kPermissionsSetupCompleted, true);
    defaults_->flush();
  }
  appDelegateLog().notice("Permissions setup dismissed",
                          {platform::Logger::pub(completed ? 1 : 0)});
  // Dropped after the window's own report has returned.
  platform::postToMain([controller = std::move(permissionsSetupController_)] {});
  if (didTerminate_) return;
  // Two cases: during launch the services are not running, so the choice stays set for
  // `startServices` to consume; from the welcome entry they already run, so the notification is
  // posted now and the flag cleared.
  shouldOpenAISettingsAfterSetup_ = openAISettings;
  if (openAISettings && didStartServices_) {
    shouldOpenAISettingsAfterSetup_ = false;
    platform::NotificationCenter::defaultCenter()->post(notifications::kOpenSettingsAIProviders);
  }
  controller_->updateActivationPolicy();
}

void AppDelegate::openWelcome() {
  // At most one setup window: an open one is brought forward, and a call made while one is being
  // prepared does nothing.
  if (permissionsSetupController_) {
    permissionsSetupController_->show();
    return;
  }
  if (isPreparingPermissionsSetup_) return;
  isPreparingPermissionsSetup_ = true;
  auto self = shared_from_this();
  platform::spawnOnMain([self]() -> platform::Task<void> {
    co_await self->controller_->refreshNotesDatabaseAccessNow();
    // Cleared only after the check, directly before the window is created. Nothing suspends in
    // between, so no hand-off can slip in on the main executor.
    self->isPreparingPermissionsSetup_ = false;
    self->presentPermissionsSetup();
  }).detach();
}

void AppDelegate::processExternalHandoffs() {
  // Returning here loses nothing, because the requests stay queued and the setup's dismissal tries
  // again.
  if (isPreparingPermissionsSetup_) return;
  if (permissionsSetupController_) {
    // The setup comes first; the hand-offs wait for its dismissal.
    if (externalHandoffQueue_.count() > 0) permissionsSetupController_->show();
    return;
  }
  // Only one drain runs at a time, which keeps the requests in arrival order even though each may
  // suspend.
  if (!didStartServices_ || isProcessingExternalHandoffs_) return;
  isProcessingExternalHandoffs_ = true;
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  platform::spawnOnMain([weak]() -> platform::Task<void> {
    auto self = weak.lock();
    if (!self) co_return;
    // The conditions are checked again after each request. With three queued and the welcome
    // window opened during the first, the first finishes, the loop ends, and the other two wait
    // for the dismissal.
    while (self->didStartServices_ && !self->isPreparingPermissionsSetup_ &&
           !self->permissionsSetupController_) {
      // Removed before it is handled, so a request is not taken twice while its handling is
      // suspended.
      auto next = self->externalHandoffQueue_.popFirst();
      if (!next) break;
      co_await self->controller_->handleExternalRequest(*next);
    }
    self->isProcessingExternalHandoffs_ = false;
  });
}

void AppDelegate::configureAnalyticsClient() { analytics_->configureAnalyticsClient(*defaults_); }

void AppDelegate::scheduleActivationPolicyRefresh() {
  // With the icon hidden nothing is queued. Otherwise the refresh runs in a later turn and checks
  // for termination again there, since quitting may come first.
  if (!loadShowMenuBarIcon()) return;
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  platform::postToMain([weak] {
    if (auto self = weak.lock(); self && !self->didTerminate_)
      self->controller_->updateActivationPolicy();
  });
}

bool AppDelegate::applicationShouldHandleReopen() {
  // True leaves the reopening to the default behaviour, as a window is already visible; otherwise
  // the general settings are requested and false reports it as handled.
  if (AppController::hasVisibleNonStatusBarWindow()) return true;
  platform::NotificationCenter::defaultCenter()->post(notifications::kOpenSettingsGeneral);
  return false;
}

void AppDelegate::applicationWillTerminate() {
  // Set before anything is closed: closing the setup window below resumes the suspended launch,
  // and this flag is what makes `startServices` return without starting anything.
  didTerminate_ = true;
  appDelegateLog().notice("Terminating");
  // The launch waits for the setup window's dismissal: closing it ends that wait, and the launch
  // then starts nothing.
  if (permissionsSetupController_) permissionsSetupController_->close();
  if (analyticsConsentObserver_) {
    analyticsConsentObserver_->remove();
    analyticsConsentObserver_.reset();
  }
  // Null when the application quits before the services ever started.
  if (statusItemController_) {
    statusItemController_->stop();
    statusItemController_.reset();
    appDelegateLog().notice("Status item removed");
  }
  analytics_->shutdown();
  // Runs even if the coordinator was never started, and comes before the chat history queue is
  // drained.
  controller_->stop();
  appDelegateLog().notice("Coordinator stopped");
  // A chat saved just before quitting is still on the history queue.
  ChatSessionStore::drainIOQueue();
}

void AppDelegate::checkForUpdates() {
  // Development builds do not ask the updater at all.
  if (!isDevelopmentBuild(dependencies_.bundleIdentifier)) updaterController_->checkForUpdates();
}

void AppDelegate::restartToUpdate() { updateSettings_->restartToUpdate(); }

void AppDelegate::effectiveAppearanceDidChange() {
  // Either window may not exist yet, so each is checked. The inline controller applies the system
  // look itself.
  if (auto window = settingsScene_->window()) applyEffectiveColorScheme(*window);
  if (auto window = controller_->releaseAnnouncementController()->window())
    applyEffectiveColorScheme(*window);
  controller_->inlineAIController()->applySystemLook();
}

}  // namespace ondrel
