/*
 * Runs the application shell inside a test, with a temporary home, a simulated desktop and an
 * in-memory keychain. `SetUp` prepares the home, store and log sink; the test then adjusts the
 * fixture's fields, and `create` hands them to a new `AppDelegate`, which `launch` also starts and
 * runs until idle. After that the test looks at the status item, its last menu or the collected
 * log. `TearDown` takes the delegate down before the home goes and resets the process-wide
 * settings.
 */
#pragma once
// The application shell's test fixture: each test gets its own home and an empty standard store,
// a delegate made from the shell's dependencies, and the shell's log lines.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>
#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/core/transport/AIPerformanceTrace.h"
#include "ai/providers/openai/AIAccountConnection.h"
#include "ai/providers/openai/SignInTestSupport.h"
#include "ai/providers/xai/XAIOAuthService.h"
#include "app/AppDelegate.h"
#include "platform/FolderGrant.h"
#include "platform/InMemoryKeychain.h"
#include "platform/Logger.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/AppleEvents.h"
#include "platform/desktop/OpenPanel.h"
#include "platform/desktop/Workspace.h"
#include "preferences/AppSettings.h"
#include "testing/DesktopEnvironment.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/NoteStoreBuilder.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {

// The shell reads the standard store (the menu-bar switch always comes from there), so each test
// gets its own home and starts from an empty store.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before anything else, so that the standard store and the delegate are reached with the
    // temporary home in place.
    homeVariable_.emplace("ONDREL_HOME", home_.path().string());
    defaults_ = platform::UserDefaults::standard();
    for (const auto& [key, value] : defaults_->storedValues()) defaults_->remove(key);
    platform::Workspace::shared().reset();
    // The sink captures this fixture, so `TearDown` has to remove it before the fixture is
    // destroyed. Only the shell's own categories are kept, so that checks on `log` are not
    // disturbed by other lines.
    platform::Logger::setSink([this](const platform::LogRecord& record) {
      if (record.category == "AppDelegate" || record.category == "AppController" ||
          record.category == "AnalyticsService" || record.category == "SoftwareUpdater") {
        std::lock_guard lock(logMutex_);
        log_.push_back(record.message);
      }
    });
  }
  void TearDown() override {
    // Removed before the delegate ends, so lines logged during that termination are not collected.
    platform::Logger::setSink(nullptr);
    // Skipped when the test has terminated the delegate itself and set `terminated_`, so that it
    // does not happen twice.
    if (delegate_ && !terminated_) delegate_->applicationWillTerminate();
    delegate_.reset();
    // Runs what is still queued after the delegate is released, while the home and the other
    // fixture members still exist.
    env_.runUntilIdle();
    platform::OpenPanel::clearScript();
    // Later tests of this process must never reach a real keychain.
    configureAppCredentialStore({std::nullopt, true, nullptr});
    AIPerformanceTrace::setDevelopmentBuild(false);
    homeVariable_.reset();
  }

  // Writes an announcement with a single highlight to the path that `create` gives the controller.
  // `version` goes into the JSON as it is, so it must hold no quotes or backslashes. The temporary
  // stream closes the file at the end of the statement.
  void writeAnnouncement(const std::string& version) {
    std::ofstream(announcementFile_)
        << R"({"version":")" << version << R"(","showOnUpdate":true,"highlights":[)"
        << R"({"category":"feature","titleKey":"t","detailKey":"New things"}]})";
  }

  // Returns once the work started by launching has run until idle, so a test can check results
  // straight away.
  std::shared_ptr<AppDelegate> launch(const std::string& version = "2.0") {
    create(version);
    delegate_->applicationDidFinishLaunching();
    env_.runUntilIdle();
    return delegate_;
  }

  // Makes the delegate without launching it. The fields are handed over here, so replacing one
  // afterwards does not reach this delegate; changes inside shared objects such as `defaults_` do.
  void create(const std::string& version = "2.0") {
    AppDelegate::Dependencies deps;
    deps.controller.defaults = defaults_;
    deps.controller.loginItems = loginItems_;
    deps.controller.releaseAnnouncement.currentVersion = version;
    deps.controller.releaseAnnouncement.file = announcementFile_;
    deps.controller.notesContainerURL = notesContainer_;
    deps.controller.verifyNotesDatabaseAccess = verifyNotesDatabaseAccess_;
    deps.bundleIdentifier = bundleIdentifier_;
    deps.keychain = keychainOverride_ ? keychainOverride_ : keychain_;
    deps.keyringUnavailableReason = keyringUnavailableReason_;
    deps.analyticsPackage = std::make_shared<AnalyticsPackage>();
    deps.analyticsAppID = std::nullopt;
    // Most tests are about a later launch; the first-run setup has its own tests.
    if (setupAlreadyCompleted_) defaults_->set(settings::kPermissionsSetupCompleted, true);
    deps.setupAccountConnection = setupAccountConnection_;
    delegate_ = AppDelegate::create(std::move(deps));
  }

  std::vector<std::string> log() {
    // Returns a copy made under the lock, since the sink may add lines from another thread.
    std::lock_guard lock(logMutex_);
    return log_;
  }

  platform::StatusItem& statusItem() { return *delegate_->statusItemController()->statusItem(); }
  // Needs a menu that has already been opened. Separators appear as "-", so `titleAfter` can
  // return "-" as well.
  std::vector<std::string> lastMenuTitles() {
    std::vector<std::string> titles;
    for (const auto& item : delegate_->statusItemController()->lastOpenedMenu()->items()) {
      titles.push_back(item->isSeparatorItem() ? "-" : item->title);
    }
    return titles;
  }

  // The title of the menu row after the one titled `title` ("" when there is none).
  std::string titleAfter(const std::string& title) {
    // Kept in a local because both iterators must come from the same vector, and each call builds
    // a new one.
    const auto titles = lastMenuTitles();
    auto it = std::find(titles.begin(), titles.end(), title);
    return it == titles.end() || it + 1 == titles.end() ? std::string() : *(it + 1);
  }

  // Members are destroyed in reverse order, so the test environment outlives the delegate and the
  // other members declared below.
  platform::TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_{"shell"};
  // Derived from `home_`, which must therefore stay declared above it; the same holds for
  // `notesContainer_`.
  std::filesystem::path announcementFile_ = home_.file("ReleaseAnnouncement.json");
  // Optional so that the variable is set in `SetUp` and dropped in `TearDown`, not bound to the
  // fixture's construction.
  std::optional<testing::ScopedEnvironment> homeVariable_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<platform::LoginItemService> loginItems_ = platform::LoginItemService::make();
  std::shared_ptr<AppDelegate> delegate_;
  std::string bundleIdentifier_ = "com.ondrel.Ondrel";
  std::shared_ptr<platform::InMemoryKeychain> keychain_ =
      std::make_shared<platform::InMemoryKeychain>();
  std::shared_ptr<platform::Keychain> keychainOverride_;  // used instead of keychain_ when set
  std::optional<std::string> keyringUnavailableReason_;
  std::filesystem::path notesContainer_ = home_.file("group.com.apple.notes");
  std::function<platform::Task<bool>(std::optional<NotesBookmarkData>)> verifyNotesDatabaseAccess_;
  // To be set by a test that calls `applicationWillTerminate` itself.
  bool terminated_ = false;
  // Set to false before `create` to get a first launch: the completed flag is then not written to
  // the emptied store.
  bool setupAlreadyCompleted_ = true;
  PermissionsSetupController::AccountConnectionFactory setupAccountConnection_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

}  // namespace ondrel
