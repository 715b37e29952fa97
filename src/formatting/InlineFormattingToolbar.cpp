#include "formatting/InlineFormattingToolbar.h"

#include <algorithm>

#include "panels/FloatingListPanel.h"
#include "platform/Localization.h"
#include "platform/async/MainTimers.h"
#include "platform/desktop/WindowAnimation.h"
#include "platform/desktop/WindowServer.h"
#include "ui/GlassMaterialSurface.h"

namespace ondrel {

using namespace ui;
using Action = InlineFormattingAction;

// --- View ------------------------------------------------------------------------------------------

InlineFormattingToolbarView::InlineFormattingToolbarView(std::vector<Action> actions,
                                                         NotesFormatCommandSet activeCommands,
                                                         std::vector<Skill> skills, bool isLoadingSkills,
                                                         std::function<void(Action)> onSelect,
                                                         std::function<void(const Skill&)> onSelectSkill)
    : actions_(std::move(actions)),
      activeCommands_(std::move(activeCommands)),
      skills_(std::move(skills)),
      isLoadingSkills_(isLoadingSkills),
      onSelect_(std::move(onSelect)),
      onSelectSkill_(std::move(onSelectSkill)) {}

platform::Size InlineFormattingToolbarView::size(std::size_t actions, std::size_t skillRows) {
  const std::size_t columns = std::clamp<std::size_t>(actions, 1, kColumns);
  const std::size_t rows = (actions + kColumns - 1) / kColumns;
  const double gridWidth = columns * kButtonSide + (columns - 1) * kSpacing;
  const double gridHeight = rows * kButtonSide + (rows > 0 ? rows - 1 : 0) * kSpacing;
  const double skillsHeight = skillRows * (kSkillRowHeight + kSpacing);
  return {gridWidth + 2 * kPadding, gridHeight + skillsHeight + 2 * kPadding};
}

Node InlineFormattingToolbarView::button(Action action) const {
  const bool active = activeCommands_.contains(formatCommand(action));
  const std::string raw(rawValue(action));
  auto onSelect = onSelect_;
  Node icon = SystemImage(std::string(systemImage(action))).font(Font::system(14)).frame(kButtonSide, kButtonSide);
  // An active format sits on a tinted plate, as a pressed toggle does.
  Node face = active ? icon.background(Color::accentColor().withOpacity(0.22), Shape::roundedRectangle(6))
                           .id("inline-toolbar-active-" + raw)
                     : icon;
  return Button(face,
                [onSelect, action] {
                  if (onSelect) onSelect(action);
                })
      .buttonStyle(ButtonStyleKind::plain)
      .focusable(false)
      .help(label(action))
      .accessibilityLabel(label(action))
      .accessibilityValue(active ? platform::localized("On") : std::string())
      .id("inline-toolbar-" + raw);
}

Node InlineFormattingToolbarView::body(ViewContext&) const {
  std::vector<Node> rows;
  for (std::size_t start = 0; start < actions_.size(); start += kColumns) {
    std::vector<Node> row;
    for (std::size_t i = start; i < std::min(actions_.size(), start + kColumns); ++i) row.push_back(button(actions_[i]));
    rows.push_back(HStack(VerticalAlignment::center, kSpacing, std::move(row)));
  }
  auto onSelectSkill = onSelectSkill_;
  for (const auto& skill : skills_) {
    rows.push_back(Button(Text(skill.displayTitle()).font(Font::system(12)).frame(std::nullopt, kSkillRowHeight),
                          [onSelectSkill, skill] {
                            if (onSelectSkill) onSelectSkill(skill);
                          })
                       .buttonStyle(ButtonStyleKind::plain)
                       .focusable(false)
                       .id("inline-toolbar-skill-" + skill.id));
  }
  if (isLoadingSkills_ && skills_.empty()) {
    rows.push_back(Text(platform::localized("Loading skills…")).font(Font::system(11)).frame(std::nullopt, kSkillRowHeight));
  }
  return floatingGlassSurface(VStack(HorizontalAlignment::leading, kSpacing, std::move(rows)).padding(kPadding), 10)
      .id("inline-toolbar");
}

// --- Controller ------------------------------------------------------------------------------------

std::shared_ptr<InlineFormattingToolbarController> InlineFormattingToolbarController::create() {
  return std::shared_ptr<InlineFormattingToolbarController>(new InlineFormattingToolbarController());
}

platform::Point InlineFormattingToolbarController::toolbarOrigin(platform::Rect anchor, platform::Size size) {
  auto& server = platform::WindowServer::shared();
  std::optional<platform::Rect> visible;
  for (const auto& screen : server.screens()) {
    if (screen.visibleFrame.minX() <= anchor.midX() && anchor.midX() <= screen.visibleFrame.maxX()) {
      visible = screen.visibleFrame;
      break;
    }
  }
  if (!visible) {
    const auto main = server.mainScreen();
    visible = main ? main->visibleFrame : platform::Rect{};
  }
  const platform::Rect& v = *visible;
  double x = v.minX() + 8;
  if (const double upper = v.maxX() - size.width - 8; x <= upper) x = std::clamp(anchor.midX() - size.width / 2, x, upper);
  if (const double below = anchor.minY() - size.height - 8; v.minY() <= below) return {x, below};
  double y = v.minY() + 8;
  if (const double upper = v.maxY() - size.height - 8; y <= upper) y = std::clamp(anchor.maxY() + 8, y, upper);
  return {x, y};
}

void InlineFormattingToolbarController::show(platform::Rect selection, std::vector<Action> actions,
                                             NotesFormatCommandSet activeCommands, std::vector<Skill> skills,
                                             bool isLoadingSkills, bool preservePosition, OnSelect onSelect,
                                             OnSelectSkill onSelectSkill) {
  if (actions.empty()) {
    hide(false);
    return;
  }
  const bool sameRect = isShowing_ && presentedSelectionRect_ && *presentedSelectionRect_ == selection;
  pendingShowTask_.cancel();
  delayedCloseTask_.cancel();
  delayedCloseTask_ = {};
  pending_ = Presentation{selection,           std::move(actions),  std::move(activeCommands), std::move(skills),
                          isLoadingSkills,     std::move(onSelect), std::move(onSelectSkill)};
  if (isShowing_) {
    onSelect_ = pending_->onSelect;
    onSelectSkill_ = pending_->onSelectSkill;
    presentedSelectionRect_ = selection;
    presentPanel(*pending_, preservePosition || sameRect);
    return;
  }
  pendingShowTask_ = platform::afterDelayOnMain(weak_from_this(), kShowDelay,
                                                [](InlineFormattingToolbarController& self) { self.presentPending(); });
}

void InlineFormattingToolbarController::presentPending() {
  pendingShowTask_ = {};
  if (!pending_ || !pending_->onSelect) return;
  onSelect_ = pending_->onSelect;
  onSelectSkill_ = pending_->onSelectSkill;
  presentedSelectionRect_ = pending_->selection;
  presentPanel(*pending_, false);
}

void InlineFormattingToolbarController::presentPanel(const Presentation& presentation, bool keepPosition) {
  if (!panel_) {
    panel_ = std::make_shared<KeyableFloatingPanel>(platform::Rect{0, 0, 180, 112},
                                                    platform::StyleMask::kNonactivatingPanel);
    configureFloatingPanelWindow(*panel_);
    panel_->setHidesOnDeactivate(false);
  }
  ++closeAnimationGeneration_;
  std::weak_ptr<InlineFormattingToolbarController> weak = weak_from_this();
  auto view = std::make_shared<InlineFormattingToolbarView>(
      presentation.actions, presentation.activeCommands, presentation.skills, presentation.isLoadingSkills,
      [weak](Action action) {
        if (auto self = weak.lock()) self->applyAction(action);
      },
      [weak](const Skill& skill) {
        auto self = weak.lock();
        if (!self) return;
        self->pendingShowTask_.cancel();
        self->delayedCloseTask_.cancel();
        if (self->onSelectSkill_) self->onSelectSkill_(skill);
      });
  if (!hostingView_) {
    hostingView_ = std::make_shared<ui::HostingView>(view);
    panel_->setContentView(hostingView_);
  } else {
    hostingView_->setRootView(view);
  }
  const auto size = InlineFormattingToolbarView::size(presentation.actions.size(), presentation.skills.size() +
                                                      (presentation.isLoadingSkills && presentation.skills.empty()));
  panel_->setContentSize(size);
  if (!(keepPosition && panel_->isVisible())) {
    panel_->setFrameOrigin(toolbarOrigin(presentation.selection, size));
  }
  presentedActiveCommands_ = presentation.activeCommands;
  if (!isTemporarilyHiddenForApply_) {
    panel_->setAlphaValue(1);
    panel_->orderFrontRegardless();
  }
  setShowing(true);
}

void InlineFormattingToolbarController::setShowing(bool showing) {
  if (isShowing_ == showing) return;
  isShowing_ = showing;
  if (onVisibilityChanged) onVisibilityChanged(showing);
}

void InlineFormattingToolbarController::scheduleHide() {
  pendingShowTask_.cancel();
  pendingShowTask_ = {};
  pending_.reset();
  if (!isShowing_) return;
  delayedCloseTask_.cancel();
  delayedCloseTask_ = platform::afterDelayOnMain(weak_from_this(), kScheduledHideDelay,
                                                 [](InlineFormattingToolbarController& self) { self.hide(false); });
}

void InlineFormattingToolbarController::cancelApplyAction() {
  applyActionTask_.cancel();
  applyActionTask_ = {};
  ++applyActionGeneration_;
}

void InlineFormattingToolbarController::hide(bool immediately) {
  cancelApplyAction();
  pendingShowTask_.cancel();
  pendingShowTask_ = {};
  delayedCloseTask_.cancel();
  delayedCloseTask_ = {};
  pending_.reset();
  presentedSelectionRect_.reset();
  presentedActiveCommands_.clear();
  setShowing(false);
  isTemporarilyHiddenForApply_ = false;
  const int generation = ++closeAnimationGeneration_;
  if (!panel_) return;
  if (immediately || !panel_->isVisible() || panel_->alphaValue() <= 0.001) {
    panel_->orderOut();
    panel_->setAlphaValue(1);
    return;
  }
  std::weak_ptr<InlineFormattingToolbarController> weak = weak_from_this();
  platform::animateWindow(*panel_, {.duration = kFadeDuration, .timing = platform::TimingFunction::easeIn, .alpha = 0},
                          [weak, generation, panel = panel_] {
                            platform::postToMain([weak, generation, panel] {
                              auto self = weak.lock();
                              // A toolbar shown again since the fade began stays on screen.
                              if (!self || self->closeAnimationGeneration_ != generation || self->isShowing_ ||
                                  self->panel_ != panel) {
                                return;
                              }
                              panel->orderOut();
                              panel->setAlphaValue(1);
                            });
                          });
}

void InlineFormattingToolbarController::reshowAfterApply() {
  if (!isShowing_ || !panel_) return;
  isTemporarilyHiddenForApply_ = false;
  panel_->setAlphaValue(1);
  panel_->orderFrontRegardless();
}

platform::Task<bool> InlineFormattingToolbarController::applyAction(Action action) {
  auto self = shared_from_this();
  pendingShowTask_.cancel();
  delayedCloseTask_.cancel();
  if (applyActionTask_.isValid()) co_return false;
  const bool staysVisible = action == Action::strikethrough || action == Action::table;
  if (!staysVisible && panel_) {
    isTemporarilyHiddenForApply_ = true;
    panel_->orderOut();
  }
  const int generation = applyActionGeneration_;
  auto onSelect = onSelect_;
  applyActionTask_ = platform::spawnOnMain([onSelect, action]() -> platform::Task<bool> {
    if (!onSelect) co_return false;
    co_return co_await onSelect(action);
  });
  const auto task = applyActionTask_;
  bool applied = false;
  try {
    applied = co_await task.value();
  } catch (const platform::CancellationError&) {
  }
  // A hide meanwhile cancelled the apply: its outcome no longer concerns the toolbar.
  if (applyActionGeneration_ != generation) co_return false;
  applyActionTask_ = {};
  const bool inlineStyle = action == Action::bold || action == Action::italic || action == Action::underline ||
                           action == Action::highlight;
  if (action == Action::strikethrough) co_return applied;
  if (action == Action::table) {
    if (applied) hide(true);
    co_return applied;
  }
  if (applied && !inlineStyle) {
    hide(true);
  } else {
    reshowAfterApply();
  }
  co_return applied;
}

}  // namespace ondrel
