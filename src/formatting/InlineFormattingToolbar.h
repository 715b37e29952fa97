#pragma once
// The floating formatting toolbar over a Notes selection: its view (a grid of formatting buttons,
// the buttons of the formats active in the selection marked, then the skills) and its controller,
// a panel of the floating panel family that is shown 70 ms after the coordinator asks (so a burst
// of selection changes shows it once), placed 8 pt under the selection (above it when there is no
// room), clamped to the screen's visible frame, and hidden with a 0.1 s fade, or 160 ms after the
// selection stopped qualifying unless a new show comes first. Pressing a button orders the panel
// out while the coordinator applies the action, then hides it for a paragraph style or shows it
// again for an inline style. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "formatting/InlineFormattingAction.h"
#include "notes/interaction/NotesFormatCommand.h"
#include "platform/async/Task.h"
#include "platform/desktop/Geometry.h"
#include "platform/desktop/Window.h"
#include "system/Skill.h"
#include "ui/HostingView.h"
#include "ui/View.h"

namespace ondrel {

class InlineFormattingToolbarView final : public ui::View {
 public:
  static constexpr double kButtonSide = 28;
  static constexpr double kSpacing = 4;
  static constexpr double kPadding = 8;
  static constexpr std::size_t kColumns = 4;
  static constexpr double kSkillRowHeight = 24;

  InlineFormattingToolbarView(std::vector<InlineFormattingAction> actions, NotesFormatCommandSet activeCommands,
                              std::vector<Skill> skills, bool isLoadingSkills,
                              std::function<void(InlineFormattingAction)> onSelect,
                              std::function<void(const Skill&)> onSelectSkill);
  ui::Node body(ui::ViewContext& context) const override;
  // The size the view takes for that many actions and skills.
  static platform::Size size(std::size_t actions, std::size_t skillRows);

 private:
  ui::Node button(InlineFormattingAction action) const;
  std::vector<InlineFormattingAction> actions_;
  NotesFormatCommandSet activeCommands_;
  std::vector<Skill> skills_;
  bool isLoadingSkills_;
  std::function<void(InlineFormattingAction)> onSelect_;
  std::function<void(const Skill&)> onSelectSkill_;
};

class InlineFormattingToolbarController : public std::enable_shared_from_this<InlineFormattingToolbarController> {
 public:
  using OnSelect = std::function<platform::Task<bool>(InlineFormattingAction)>;
  using OnSelectSkill = std::function<void(const Skill&)>;

  static constexpr std::chrono::milliseconds kShowDelay{70};
  static constexpr std::chrono::milliseconds kScheduledHideDelay{160};
  static constexpr double kFadeDuration = 0.1;

  static std::shared_ptr<InlineFormattingToolbarController> create();

  // The toolbar became shown (true) or stopped being shown (false).
  std::function<void(bool)> onVisibilityChanged;

  // Shows the toolbar for the selection rectangle (screen coordinates) or updates a shown one;
  // `preservePosition` keeps a visible toolbar where it is. An empty action list hides it.
  void show(platform::Rect selection, std::vector<InlineFormattingAction> actions,
            NotesFormatCommandSet activeCommands, std::vector<Skill> skills, bool isLoadingSkills,
            bool preservePosition, OnSelect onSelect, OnSelectSkill onSelectSkill);
  // The selection no longer qualifies: drops what is pending and hides a shown toolbar after
  // 160 ms.
  void scheduleHide();
  // Cancels what is pending and a running apply; fades the panel out, or orders it out at once.
  void hide(bool immediately);
  // What a button press does (the view calls it); true when the coordinator applied the action.
  platform::Task<bool> applyAction(InlineFormattingAction action);

  bool isShowing() const { return isShowing_; }
  // What the shown toolbar presents.
  const NotesFormatCommandSet& presentedActiveCommands() const { return presentedActiveCommands_; }
  const std::optional<platform::Rect>& presentedSelectionRect() const { return presentedSelectionRect_; }
  const std::shared_ptr<platform::Panel>& panel() const { return panel_; }
  const std::shared_ptr<ui::HostingView>& hostingView() const { return hostingView_; }

  // Where a toolbar of `size` goes for `anchor`: centred under it by 8 pt, else above it, inside
  // the visible frame of the screen that spans the anchor's centre horizontally.
  static platform::Point toolbarOrigin(platform::Rect anchor, platform::Size size);

 private:
  InlineFormattingToolbarController() = default;
  struct Presentation {
    platform::Rect selection;
    std::vector<InlineFormattingAction> actions;
    NotesFormatCommandSet activeCommands;
    std::vector<Skill> skills;
    bool isLoadingSkills = false;
    OnSelect onSelect;
    OnSelectSkill onSelectSkill;
  };
  void presentPending();
  void presentPanel(const Presentation& presentation, bool keepPosition);
  void setShowing(bool showing);
  void cancelApplyAction();
  void reshowAfterApply();

  std::shared_ptr<platform::Panel> panel_;
  std::shared_ptr<ui::HostingView> hostingView_;
  std::optional<Presentation> pending_;
  OnSelect onSelect_;
  OnSelectSkill onSelectSkill_;
  platform::Task<void> pendingShowTask_;
  platform::Task<void> delayedCloseTask_;
  platform::Task<bool> applyActionTask_;
  int applyActionGeneration_ = 0;
  int closeAnimationGeneration_ = 0;
  bool isShowing_ = false;
  bool isTemporarilyHiddenForApply_ = false;
  NotesFormatCommandSet presentedActiveCommands_;
  std::optional<platform::Rect> presentedSelectionRect_;
};

}  // namespace ondrel
