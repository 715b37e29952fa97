#pragma once
// The skills launcher ("Actions"): a small floating glass card beside text selected in another
// application that lists the user's skills as one-click actions, with a free-form prompt field
// under them, a header naming the source application and a gear to the Skills settings. It runs
// nothing itself: a chosen skill, a submitted prompt or the gear go back to the owner through
// callbacks, together with the card's frame on screen (the inline AI panel takes its place).
//
// The controller owns one panel window for the whole run (made by the first show, then reused),
// a new state object and a new root view per show, places the window from the selection payload
// and closes it on a click outside the card or when asked, with a 0.1 s fade that a new show
// takes over. The window is 24 points larger than the card on every side. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "panels/FloatingPanelOutsideClickMonitor.h"
#include "platform/desktop/Geometry.h"
#include "platform/desktop/Screen.h"
#include "platform/desktop/Window.h"
#include "system/SelectionCapture.h"
#include "system/Skill.h"
#include "ui/HostingView.h"
#include "ui/Observable.h"
#include "ui/View.h"

namespace ondrel {

// What the card lists. Writing an equal list notifies nobody.
class SkillsLauncherPanelState {
 public:
  explicit SkillsLauncherPanelState(std::vector<Skill> skills, bool isLoadingSkills = false)
      : skills(std::move(skills)), isLoadingSkills(isLoadingSkills) {}
  ui::Observable<std::vector<Skill>> skills;
  // The first load of the skills is still running: with no skills yet the card shows the loading
  // row instead of its empty state.
  ui::Observable<bool> isLoadingSkills;
};

class SkillsLauncherPanelView final : public ui::View {
 public:
  static constexpr double kSurfaceMargin = 24;  // transparent margin around the card
  static constexpr double kCornerRadius = 13;
  static constexpr double kCardWidth = 270;
  static constexpr double kSkillRowHeight = 29;
  static constexpr const char* kIconResource = "menu_actions_wand";

  SkillsLauncherPanelView(std::string sourceAppName,
                          std::shared_ptr<SkillsLauncherPanelState> state,
                          std::string focusParkingResetID,
                          std::function<void(const Skill&)> onSelectSkill,
                          std::function<void(std::string)> onSubmitPrompt,
                          std::function<void()> onOpenSkillSettings, double contentTextInset,
                          double maxVisibleSkillRows, double skillRowSpacing);
  ui::Node body(ui::ViewContext& context) const override;

  // The list's height for `count` skills: 1 gives 29, 4 give 122, 5 or more 141.4 (the fifth row
  // cut off partway, so the list shows it goes on).
  static double skillListHeight(std::size_t count, double maxVisibleSkillRows = 4.6,
                                double skillRowSpacing = 2);

 private:
  ui::Node header(ui::ViewContext& context) const;
  ui::Node emptyState() const;
  std::string sourceAppName_;
  std::shared_ptr<SkillsLauncherPanelState> state_;
  std::string focusParkingResetID_;
  std::function<void(const Skill&)> onSelectSkill_;
  std::function<void(std::string)> onSubmitPrompt_;
  std::function<void()> onOpenSkillSettings_;
  double contentTextInset_;
  double maxVisibleSkillRows_;
  double skillRowSpacing_;
};

// Everything the placement needs, captured once per show; screen coordinates, y upward.
struct SkillsLauncherPanelPlacementContext {
  std::optional<platform::Rect> selectionRect;
  std::optional<platform::Rect> windowRect;
  std::optional<platform::Point> interactionPoint;
  platform::Point fallbackMouseLocation;
  bool usesPopClipAnchor = false;  // a hand-off without any rectangle: no gap under the pointer

  static SkillsLauncherPanelPlacementContext from(const SelectionPayload& payload,
                                                  platform::Point mouseLocation);
  bool operator==(const SkillsLauncherPanelPlacementContext&) const = default;
};

// Bottom-left origin of a window of `size` (margins included): under the interaction point or the
// selection (above it when there is no room), else 88 points under the top of the source window,
// else centred on the screen; kept 8 points inside the chosen screen's visible frame sideways.
platform::Point skillsLauncherPanelOrigin(const SkillsLauncherPanelPlacementContext& context,
                                          platform::Size size,
                                          const std::vector<platform::Screen>& screens,
                                          const std::optional<platform::Screen>& mainScreen);

class SkillsLauncherPanelController
    : public std::enable_shared_from_this<SkillsLauncherPanelController> {
 public:
  using OnSelectSkill = std::function<void(const Skill&, std::optional<platform::Rect>)>;
  using OnSubmitPrompt = std::function<void(std::string, std::optional<platform::Rect>)>;
  using OnOpenSkillSettings = std::function<void()>;

  static constexpr double kFadeDuration = 0.1;

  static std::shared_ptr<SkillsLauncherPanelController> create();
  ~SkillsLauncherPanelController();

  // Set by the owner; reports each change of `isShowing`.
  std::function<void(bool)> onVisibilityChanged;

  // Shows the card for the payload with those skills and callbacks, or refreshes a shown one in
  // place. `isLoadingSkills`: no skills are known yet and a load runs.
  void show(const SelectionPayload& payload, std::vector<Skill> skills, OnSelectSkill onSelectSkill,
            OnSubmitPrompt onSubmitPrompt, OnOpenSkillSettings onOpenSkillSettings,
            bool isLoadingSkills = false);
  // Closes the card with a short fade; safe at any time.
  void hide();
  // Fits the window to its content and places it for `context`; nothing before the first show.
  void reposition(const SkillsLauncherPanelPlacementContext& context);

  bool isShowing() const { return isShowing_; }
  const std::shared_ptr<SkillsLauncherPanelState>& state() const { return state_; }
  const std::optional<SkillsLauncherPanelPlacementContext>& placementContext() const {
    return placementContext_;
  }
  const std::shared_ptr<platform::Panel>& panel() const { return panel_; }
  const std::shared_ptr<ui::HostingView>& hostingView() const { return hostingView_; }
  std::int64_t closeAnimationGeneration() const { return closeAnimationGeneration_; }

 private:
  SkillsLauncherPanelController();
  // The card's frame on screen: the window's frame without its margins; none without a window.
  std::optional<platform::Rect> anchorRect() const;
  void selectSkill(const Skill& skill);
  void submitPrompt(std::string prompt);
  void setShowing(bool showing);

  OnSelectSkill onSelectSkill_;
  OnSubmitPrompt onSubmitPrompt_;
  OnOpenSkillSettings onOpenSkillSettings_;
  std::shared_ptr<platform::Panel> panel_;
  std::shared_ptr<ui::HostingView> hostingView_;
  std::shared_ptr<SkillsLauncherPanelState> state_;
  std::optional<SkillsLauncherPanelPlacementContext> placementContext_;
  const std::shared_ptr<FloatingPanelOutsideClickMonitor> outsideClickMonitor_;
  std::int64_t closeAnimationGeneration_ = 0;
  bool isShowing_ = false;
};

}  // namespace ondrel
