#pragma once
// The skills launcher over a selection in another application: the global shortcut (and the
// status menu) capture the frontmost application's selection and show the "Actions" card for it
// with the skills in picker order; a skill or a typed prompt runs inline on that selection. The
// skills refresh behind the card and the formatting toolbar runs here too, one at a time.
//
// Every callback and task holds the flow weakly, and the host too. Main executor only.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "panels/FeatureFlowHost.h"
#include "panels/SurfaceArbiter.h"
#include "platform/async/Clock.h"
#include "platform/async/Task.h"
#include "skills/SkillsCache.h"
#include "skillslauncher/SkillsLauncherPanel.h"
#include "system/SelectionCapture.h"
#include "ui/Observable.h"

namespace ondrel::platform {
class UserDefaults;
}

namespace ondrel {

class SkillsLauncherFlow : public std::enable_shared_from_this<SkillsLauncherFlow> {
 public:
  struct Dependencies {
    std::shared_ptr<SkillsLauncherPanelController> panel;
    std::shared_ptr<SkillsCache> skillsCache;
    std::shared_ptr<SelectionCaptureService> selectionCapture;
    std::shared_ptr<SurfaceArbiter> surfaces;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::function<bool()> isNotesFrontmost;
    // Says a refusal where the person looks (beside the status line).
    std::function<void(const std::string&)> showFeedback;
    // Runs a skill, or a typed prompt, inline on the selection the card opened for.
    std::function<void(const Skill&, const SelectionPayload&, std::optional<platform::Rect>)>
        runSkill;
    std::function<void(std::string, const SelectionPayload&, std::optional<platform::Rect>)>
        submitPrompt;
    std::function<void()> openSkillSettings;
    // A skills refresh ended: the formatting toolbar picks up the new skills.
    std::function<void()> skillsRefreshed;
    // How long the other application's selection is left to settle before it is captured.
    platform::Duration externalSelectionSettleDelay = std::chrono::milliseconds(80);
  };

  static std::shared_ptr<SkillsLauncherFlow> create(Dependencies dependencies,
                                                    std::weak_ptr<FeatureFlowHost> host);

  // Starts the flow for the frontmost application's selection; a second call while one runs
  // replaces it.
  void launchGlobalSkillsLauncher();
  // Captures the other application's selection and shows the card for it, or says why not.
  platform::Task<void> openSkillsLauncherForExternalSelection();
  // Shows the card for `payload` with the cached skills, then refreshes them from the store.
  void showSkillsLauncher(const SelectionPayload& payload);
  // Synchronizes the skills cache unless a refresh runs: from the store only (the card opening)
  // or the standard way (the Notes selection changed).
  void startSkillsRefreshIfIdle(bool databaseOnly);
  bool isRefreshingSkills() const { return skillsRefreshTask_.isValid(); }
  // The capture in flight ends and the card goes (the coordinator stops).
  void stop();

  const std::shared_ptr<SkillsLauncherPanelController>& panel() const { return panel_; }
  // The selection the card shows for; none while it is hidden.
  const ui::Observable<std::optional<SelectionPayload>>& selection() const { return selection_; }
  // The skills it offers: the skills cache's current ones in picker order, renewed by every skills
  // refresh while the card shows.
  const ui::Observable<std::vector<Skill>>& skills() const { return skills_; }

 private:
  SkillsLauncherFlow(Dependencies dependencies, std::weak_ptr<FeatureFlowHost> host);
  void installCallbacks();
  void refuse(const std::string& message);
  static platform::Task<void> refreshSkills(std::weak_ptr<SkillsLauncherFlow> weak,
                                            bool databaseOnly);

  const Dependencies dependencies_;
  const std::weak_ptr<FeatureFlowHost> host_;
  const std::shared_ptr<SkillsLauncherPanelController> panel_;
  const std::shared_ptr<SkillsCache> skillsCache_;
  ui::Observable<std::optional<SelectionPayload>> selection_;
  ui::Observable<std::vector<Skill>> skills_;
  platform::Task<void> skillsRefreshTask_;  // empty when none runs
  platform::Task<void> globalSkillsLauncherTask_;
};

}  // namespace ondrel
