#pragma once
// The Skills pane: the synced "Skills" folders of Apple Notes, the skills found in them with a pin
// button and an on/off switch, Refresh, Create Folder, the built-in skills sheet and the clearing
// of the saved snapshot.
//
// The state lives in `SkillsSettingsModel` (one per pane identity), over the coordinator's skills
// cache and the default AppleScript road to Notes. A button's busy flag is set when it is pressed,
// so a second press while the folder is made or a skill added starts nothing; "Refreshing" lasts
// until the newest load ends; a snapshot file that cannot be deleted is reported and nothing is
// cleared. Main executor only; tasks hold the model weakly.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/UserDefaults.h"
#include "platform/async/Task.h"
#include "skills/SkillsService.h"
#include "system/Skill.h"
#include "ui/Observable.h"
#include "ui/View.h"

namespace ondrel {

class SettingsHost;
class SkillsCache;

class SkillsSettingsModel : public std::enable_shared_from_this<SkillsSettingsModel> {
 public:
  SkillsSettingsModel(std::shared_ptr<SkillsCache> cache, SkillsService::ExecuteScript runScript,
                      std::shared_ptr<platform::UserDefaults> defaults);

  ui::Observable<std::vector<SyncedSkillsFolder>> syncedFolders;
  ui::Observable<std::vector<Skill>> skills;
  ui::Observable<std::vector<std::string>> disabledSkillIDs;
  ui::Observable<std::vector<std::string>> pinnedSkillIDs;
  ui::Observable<std::optional<platform::WallTime>> loadedAt;
  ui::Observable<bool> isLoading;
  ui::Observable<std::optional<std::string>> errorMessage;
  ui::Observable<std::optional<std::string>> refreshWarningMessage;
  ui::Observable<bool> isCreatingSkillsFolder;
  ui::Observable<std::set<std::string>> addingBuiltInSkillIDs;
  ui::Observable<std::optional<std::string>> setupMessage;
  ui::Observable<std::optional<std::string>> setupErrorMessage;

  platform::Task<void> loadSkills(bool force);
  // Start the work and set the busy flag at once; false when it is already running.
  bool startCreateSkillsFolder();
  bool startAddBuiltInSkill(const SkillsService::BuiltInSkill& skill);
  void startLoad(bool force);
  // False (with `setupErrorMessage` set) when the snapshot file could not be deleted.
  bool clearSkillsCache();
  bool isBuiltInSkillAdded(const SkillsService::BuiltInSkill& skill) const;
  bool hasSkillsContent() const;
  void setSkillEnabled(const std::string& id, bool enabled);
  void setSkillPinned(const std::string& id, bool pinned);

 private:
  void applySnapshot(const SkillsSnapshot& snapshot);
  void reloadSettings();
  platform::Task<void> createSkillsFolder();
  platform::Task<void> addBuiltInSkill(SkillsService::BuiltInSkill skill);

  std::shared_ptr<SkillsCache> cache_;
  SkillsService::ExecuteScript runScript_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  int refreshesInFlight_ = 0;
};

class SkillsSettingsPane final : public ui::View {
 public:
  explicit SkillsSettingsPane(std::shared_ptr<SettingsHost> controller)
      : controller_(std::move(controller)) {}
  // The pane over a model of the caller's (tests and the benchmark).
  explicit SkillsSettingsPane(std::shared_ptr<SkillsSettingsModel> model)
      : model_(std::move(model)) {}
  ui::Node body(ui::ViewContext& context) const override;

 private:
  std::shared_ptr<SettingsHost> controller_;
  std::shared_ptr<SkillsSettingsModel> model_;
};

}  // namespace ondrel
