#pragma once
// The floating formatting toolbar over a Notes selection: its view (a grid of formatting buttons,
// the buttons of the formats active in the selection marked, then the skills under a "Skills"
// header whose gear opens their settings, and a one-line prompt for an inline AI instruction) and
// its controller, a panel of the floating panel family. While Notes is in the background the panel
// is ordered out and the toolbar stays shown for the coordinator, which brings it back on return.
// The controller follows the mouse through a global monitor: a press hides the toolbar, a drag
// orders it out, and while the button is down a show waits for the release; a show comes 70 ms
// later (220 ms after a double click, whose second click may still change the selection), so a
// burst of selection changes shows it once. It goes 8 pt under the selection, centred (under the
// release point when the mouse made the selection), above it when there is no room, inside the
// screen's visible frame; it fades out in 0.1 s, or 160 ms after the selection stopped qualifying
// unless a new show comes first. Pressing a button orders the panel out while the coordinator
// applies the action, then hides it for a paragraph style or shows it again for an inline style.
// Main executor only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "formatting/InlineFormattingAction.h"
#include "notes/interaction/NotesFormatCommand.h"
#include "platform/async/Task.h"
#include "platform/desktop/Event.h"
#include "platform/desktop/Geometry.h"
#include "platform/desktop/Window.h"
#include "system/Skill.h"
#include "ui/HostingView.h"
#include "ui/Observable.h"
#include "ui/View.h"

namespace ondrel {

// What the buttons show of their applies: the actions being applied (their buttons are disabled)
// and those whose apply failed a moment ago (drawn in red for 900 ms).
struct InlineToolbarButtonStates {
  std::set<InlineFormattingAction> applying;
  std::set<InlineFormattingAction> failing;
  bool operator==(const InlineToolbarButtonStates&) const = default;
};

class InlineFormattingToolbarView final : public ui::View {
 public:
  // The grid: five fixed columns of 24-point buttons, 5 points apart, rows 7 apart, inside side
  // margins of 10 (five buttons, four gaps and the margins make the content width of 160) and 9
  // above and below; the whole toolbar inside 4 points of padding.
  static constexpr double kButtonSide = 24;
  static constexpr double kColumnSpacing = 5;
  static constexpr double kRowSpacing = 7;
  static constexpr std::size_t kColumns = 5;
  static constexpr double kGridSideMargin = 10;
  static constexpr double kGridVerticalMargin = 9;
  static constexpr double kContentWidth = 160;
  static constexpr double kPadding = 4;
  // The section under the grid: items 3 points apart; the divider inset 8 with 5 below it, the
  // "Skills" header inset 14, the skill list and the prompt inset 6, the prompt 6 above the end.
  static constexpr double kSectionSpacing = 3;
  static constexpr double kDividerInset = 8;
  static constexpr double kDividerBottom = 5;
  static constexpr double kSkillsHeaderInset = 14;
  static constexpr double kSkillRowInset = 6;
  static constexpr double kSkillRowTextPadding = 8;
  static constexpr double kPromptBottom = 6;
  static constexpr double kPromptHeight = 26;
  static constexpr double kSkillsHeaderHeight = 20;
  // More skills than this scroll, the next row cut off partway so the list shows it goes on.
  static constexpr double kMaxVisibleSkillRows = 4.6;
  static constexpr double kSkillListRowHeight = 28;

  InlineFormattingToolbarView(
      std::vector<InlineFormattingAction> actions, NotesFormatCommandSet activeCommands,
      std::vector<Skill> skills, bool isLoadingSkills,
      std::function<void(InlineFormattingAction)> onSelect,
      std::function<void(const Skill&)> onSelectSkill,
      std::shared_ptr<ui::Observable<std::string>> prompt,
      std::function<void(std::string)> onSubmitPrompt, ui::Binding<bool> isPromptFocused,
      std::function<void()> onOpenSkillSettings,
      std::shared_ptr<ui::Observable<InlineToolbarButtonStates>> buttonStates = nullptr);
  ui::Node body(ui::ViewContext& context) const override;
  // The size the view takes for that many actions and skills (the loading row counts as one
  // skill row).
  static platform::Size size(std::size_t actions, std::size_t skillRows,
                             bool showsLoadingRow = false);
  // The height of the skill list: rows of 28 with 1-point gaps, at most 4.6 rows.
  static double skillListHeight(std::size_t skills);

 private:
  ui::Node button(InlineFormattingAction action, ui::ViewContext& context) const;
  std::vector<InlineFormattingAction> actions_;
  NotesFormatCommandSet activeCommands_;
  std::vector<Skill> skills_;
  bool isLoadingSkills_;
  std::function<void(InlineFormattingAction)> onSelect_;
  std::function<void(const Skill&)> onSelectSkill_;
  std::shared_ptr<ui::Observable<std::string>> prompt_;
  std::function<void(std::string)> onSubmitPrompt_;
  ui::Binding<bool> isPromptFocused_;
  std::function<void()> onOpenSkillSettings_;
  std::shared_ptr<ui::Observable<InlineToolbarButtonStates>> buttonStates_;
};

class InlineFormattingToolbarController
    : public std::enable_shared_from_this<InlineFormattingToolbarController> {
 public:
  using OnSelect = std::function<platform::Task<bool>(InlineFormattingAction)>;
  using OnSelectSkill = std::function<void(const Skill&)>;
  using OnSubmitPrompt = std::function<void(std::string)>;
  using OnOpenSkillSettings = std::function<void()>;

  static constexpr std::chrono::milliseconds kShowDelay{70};
  static constexpr std::chrono::milliseconds kScheduledHideDelay{160};
  static constexpr double kFadeDuration = 0.1;
  static constexpr std::chrono::milliseconds kFailureMarkDuration{900};

  static std::shared_ptr<InlineFormattingToolbarController> create();
  ~InlineFormattingToolbarController();

  // A left mouse-up reached another application (the coordinator then reads the selection).
  std::function<void()> onSelectionInteractionEnded;

  // The toolbar became shown (true) or stopped being shown (false).
  std::function<void(bool)> onVisibilityChanged;
  // The prompt gained (true) or lost (false) the keyboard focus.
  std::function<void(bool)> onPromptFocusChanged;

  // Shows the toolbar for the selection rectangle (screen coordinates) or updates a shown one;
  // `preservePosition` keeps a visible toolbar where it is. An empty action list hides it.
  void show(platform::Rect selection, std::vector<InlineFormattingAction> actions,
            NotesFormatCommandSet activeCommands, std::vector<Skill> skills, bool isLoadingSkills,
            bool preservePosition, OnSelect onSelect, OnSelectSkill onSelectSkill,
            OnSubmitPrompt onSubmitPrompt, OnOpenSkillSettings onOpenSkillSettings);
  // The selection no longer qualifies: drops what is pending and hides a shown toolbar after
  // 160 ms.
  void scheduleHide();
  // Cancels what is pending and a running apply; fades the panel out, or orders it out at once.
  void hide(bool immediately);
  // Notes went to the background: the panel is ordered out, and the toolbar stays shown as far as
  // the coordinator is concerned, with its content and callbacks, until Notes returns.
  void hideForNotesDeactivation();
  // Notes is in front again: a toolbar put away for its deactivation comes back where it was
  // (not while an action is applied, which shows it again itself).
  void restoreAfterNotesActivation();
  bool isHiddenForNotesDeactivation() const { return isHiddenForNotesDeactivation_; }
  // What a button press does (the view calls it); true when the coordinator applied the action.
  // A press while an apply runs is ignored (false); a failed apply marks its button red for
  // `kFailureMarkDuration`, and a new press clears the mark at once.
  platform::Task<bool> applyAction(InlineFormattingAction action);
  const InlineToolbarButtonStates& buttonStates() const { return buttonStates_->peek(); }
  // The prompt's Return: the instruction goes to the coordinator, the prompt is emptied.
  void submitInlineAIPrompt(std::string text);

  bool isShowing() const { return isShowing_; }
  bool isPromptFocused() const { return isPromptFocused_->peek(); }
  // What the shown toolbar presents.
  const NotesFormatCommandSet& presentedActiveCommands() const { return presentedActiveCommands_; }
  const std::vector<Skill>& presentedSkills() const { return presentedSkills_; }
  bool presentedIsLoadingSkills() const { return presentedIsLoadingSkills_; }
  const std::optional<platform::Rect>& presentedSelectionRect() const {
    return presentedSelectionRect_;
  }
  const std::shared_ptr<platform::Panel>& panel() const { return panel_; }
  const std::shared_ptr<ui::HostingView>& hostingView() const { return hostingView_; }

  // Where a toolbar of `size` goes for `anchor`: centred under it by 8 pt, else above it, inside
  // the visible frame of `screenContainingAnchor`.
  static platform::Point toolbarOrigin(platform::Rect anchor, platform::Size size);
  // The visible frame of the screen that holds the anchor's centre, else of the nearest screen
  // (stacked screens share their horizontal span, so both coordinates count); none without screens.
  static std::optional<platform::Rect> screenContainingAnchor(platform::Rect anchor);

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
    OnSubmitPrompt onSubmitPrompt;
    OnOpenSkillSettings onOpenSkillSettings;
    platform::Rect anchor;
  };
  void handleMouseEvent(const platform::Event& event);
  platform::Rect anchorRect(platform::Rect selection) const;
  platform::Duration showDelay() const;
  void startDelayedShow();
  void presentPending();
  void presentPanel(const Presentation& presentation, bool keepPosition);
  void setShowing(bool showing);
  void updatePromptFocus(bool focused);
  void cancelApplyAction();
  void reshowAfterApply();

  std::shared_ptr<platform::Panel> panel_;
  std::shared_ptr<ui::HostingView> hostingView_;
  std::optional<Presentation> pending_;
  OnSelect onSelect_;
  OnSelectSkill onSelectSkill_;
  OnSubmitPrompt onSubmitPrompt_;
  OnOpenSkillSettings onOpenSkillSettings_;
  const std::shared_ptr<ui::Observable<std::string>> prompt_ =
      std::make_shared<ui::Observable<std::string>>();
  const std::shared_ptr<ui::Observable<bool>> isPromptFocused_ =
      std::make_shared<ui::Observable<bool>>(false);
  platform::Task<void> pendingShowTask_;
  platform::Task<void> delayedCloseTask_;
  platform::Task<bool> applyActionTask_;
  const std::shared_ptr<ui::Observable<InlineToolbarButtonStates>> buttonStates_ =
      std::make_shared<ui::Observable<InlineToolbarButtonStates>>();
  platform::Task<void> failureResetTask_;
  void setButtonState(InlineFormattingAction action, bool applying, bool failing);
  int applyActionGeneration_ = 0;
  int closeAnimationGeneration_ = 0;
  bool isShowing_ = false;
  bool isTemporarilyHiddenForApply_ = false;
  bool isHiddenForNotesDeactivation_ = false;
  NotesFormatCommandSet presentedActiveCommands_;
  std::vector<Skill> presentedSkills_;
  bool presentedIsLoadingSkills_ = false;
  std::optional<platform::Rect> presentedSelectionRect_;
  std::uint64_t mouseMonitor_ = 0;
  bool isMouseSelecting_ = false;
  std::optional<platform::Point> lastMouseUpLocation_;
  std::optional<platform::MonotonicTime> lastMouseUpTime_;
  int lastMouseUpClickCount_ = 0;
};

}  // namespace ondrel
