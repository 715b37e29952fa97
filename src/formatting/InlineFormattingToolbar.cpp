/*
 * Draws the floating formatting toolbar (button grid, skills, prompt) and runs its life on screen.
 * A show is stored as pending and presented after a short delay, or by the mouse-up when the user
 * is still selecting; one that is already up is updated at once. Each presentation builds a new
 * view, while prompt text, focus and button marks live in observables the controller owns. A
 * button press hides most toolbars, waits for the command, then closes the panel, brings it back
 * or marks a failure. Generation counters keep late fades and late results from touching a newer
 * state.
 */
#include "formatting/InlineFormattingToolbar.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "panels/BundleIconCache.h"
#include "panels/FloatingListPanel.h"
#include "platform/Localization.h"
#include "platform/async/MainTimers.h"
#include "platform/desktop/WindowAnimation.h"
#include "platform/desktop/WindowServer.h"
#include "system/SelectionActionComponents.h"
#include "ui/GlassMaterialSurface.h"

namespace ondrel {

using namespace ui;
using Action = InlineFormattingAction;

// --- View
// ------------------------------------------------------------------------------------------

InlineFormattingToolbarView::InlineFormattingToolbarView(
    std::vector<Action> actions, NotesFormatCommandSet activeCommands, std::vector<Skill> skills,
    bool isLoadingSkills, std::function<void(Action)> onSelect,
    std::function<void(const Skill&)> onSelectSkill,
    std::shared_ptr<ui::Observable<std::string>> prompt,
    std::function<void(std::string)> onSubmitPrompt, ui::Binding<bool> isPromptFocused,
    std::function<void()> onOpenSkillSettings,
    std::shared_ptr<ui::Observable<InlineToolbarButtonStates>> buttonStates)
    : actions_(std::move(actions)),
      activeCommands_(std::move(activeCommands)),
      skills_(std::move(skills)),
      isLoadingSkills_(isLoadingSkills),
      onSelect_(std::move(onSelect)),
      onSelectSkill_(std::move(onSelectSkill)),
      prompt_(std::move(prompt)),
      onSubmitPrompt_(std::move(onSubmitPrompt)),
      isPromptFocused_(std::move(isPromptFocused)),
      onOpenSkillSettings_(std::move(onOpenSkillSettings)),
      buttonStates_(buttonStates ? std::move(buttonStates)
                                 : std::make_shared<ui::Observable<InlineToolbarButtonStates>>()) {}

// The height of the visible part of the list: rows plus the 1 point gaps between them. The cap may
// be fractional, so that a cut row hints at more. With a cap of 4.5, for example, 3 skills take 3
// rows and 2 gaps, and 10 skills take 4.5 rows and 4 gaps.
double InlineFormattingToolbarView::skillListHeight(std::size_t skills) {
  const double shown = std::min(kMaxVisibleSkillRows, static_cast<double>(skills));
  if (shown <= 0) return 0;
  return shown * kSkillListRowHeight +
         std::min(std::floor(kMaxVisibleSkillRows), static_cast<double>(skills) - 1);
}

// Computes the panel's size without laying out the view, so it must add up the same parts,
// paddings and spacings as body(). A change to one without the other cuts content off or leaves a
// gap.
platform::Size InlineFormattingToolbarView::size(std::size_t actions, std::size_t skillRows,
                                                 bool showsLoadingRow) {
  // Rounds up: with five columns, 16 actions give (16 + 4) / 5 = 4 rows.
  const std::size_t rows = (actions + kColumns - 1) / kColumns;
  // The row count is unsigned, so the gap count is guarded: for no rows, rows - 1 would wrap to a
  // huge number.
  const double gridHeight = rows * kButtonSide + (rows > 0 ? rows - 1 : 0) * kRowSpacing;
  // The divider, the "Skills" header, the list (or the loading row) and the prompt, 3 apart.
  double section = 1 + kDividerBottom + kSectionSpacing + kSkillsHeaderHeight + kSectionSpacing;
  // The loading row counts only while there are no skills, the same choice body() makes; a reload
  // over known skills keeps showing the list.
  if (showsLoadingRow && skillRows == 0) {
    section += kSkillListRowHeight + kSectionSpacing;
  } else if (skillRows > 0) {
    section += skillListHeight(skillRows) + kSectionSpacing;
  }
  section += kPromptHeight + kPromptBottom;
  return {kContentWidth + 2 * kPadding,
          gridHeight + 2 * kGridVerticalMargin + section + 2 * kPadding};
}

namespace {
// Which buttons the pointer is over, kept in the view context's local storage and not in the view,
// since presentPanel builds a new view each time.
struct ButtonHover {
  ui::Observable<std::set<Action>> hovered;
};

// The bundle holds the artwork or not for the whole run: looked up once per action, so a toolbar
// that re-renders on every hover never probes the disk for missing files.
std::optional<std::string_view> bundledAssetName(Action action) {
  static std::map<Action, bool> found;
  const auto asset = assetName(action);
  if (!asset) return std::nullopt;
  auto [at, inserted] = found.try_emplace(action, false);
  if (inserted) at->second = BundleIconCache::shared().image(*asset, true) != nullptr;
  return at->second ? asset : std::nullopt;
}

}  // namespace

// Builds one button from three separate states: active comes from the commands given with the
// presentation, applying and failing from the shared button states, and hovering from the local
// hover set. An applying button is disabled until its command ends.
Node InlineFormattingToolbarView::button(Action action, ViewContext& context) const {
  const bool active = activeCommands_.contains(formatCommand(action));
  const auto& states = buttonStates_->get();
  const bool applying = states.applying.contains(action);
  const bool failing = states.failing.contains(action);
  auto hover = context.local<ButtonHover>();
  const bool hovering = hover->hovered.get().contains(action);
  const std::string raw(rawValue(action));
  auto onSelect = onSelect_;
  const Shape plate = Shape::roundedRectangle(7, true);
  Node icon;
  if (const auto asset = bundledAssetName(action)) {
    icon = Image(std::string(*asset))
               .renderingModeTemplate()
               .resizable()
               .aspectRatio(ImageScaling::fit)
               .frame(15, 15);
  } else {
    icon = SystemImage(std::string(systemImage(action)))
               .font(Font::system(15, active ? FontWeight::semibold : FontWeight::regular));
  }
  // Red while a failure shows, the accent for an active format; the plate deepens under the
  // pointer.
  const ShapeStyle foreground =
      failing ? Color::red() : (active ? Color::accentColor() : Color::primary());
  // A failure outranks an active format in both colour and plate. For a button that has not
  // failed, the opacity is 0.001 idle (not visible), 0.07 hovered, 0.09 active, and 0.13 when
  // active and hovered.
  const ShapeStyle fill = failing
                              ? Color::red().withOpacity(hovering ? 0.16 : 0.11)
                              : Color::primary().withOpacity(active ? (hovering ? 0.13 : 0.09)
                                                                    : (hovering ? 0.07 : 0.001));
  Node face = icon.frame(kButtonSide, kButtonSide)
                  .foregroundStyle(foreground)
                  .background(fill, plate)
                  .contentShape(plate);
  // The marks get their own ids inside the button's fixed one, so a state can be found by id while
  // "inline-toolbar-" plus the raw value always names the button.
  if (active) face = face.id("inline-toolbar-active-" + raw);
  if (failing) face = face.id("inline-toolbar-failed-" + raw);
  std::weak_ptr<ButtonHover> weakHover = hover;
  return Button(face,
                [onSelect, action] {
                  if (onSelect) onSelect(action);
                })
      .buttonStyle(ButtonStyleKind::plain)
      .focusable(false)
      .disabled(applying)
      .help(label(action))
      .accessibilityLabel(label(action))
      .accessibilityValue(active ? platform::localized("On") : std::string())
      .onHover([weakHover, action](bool inside) {
        // The handler holds the hover state weakly and does nothing once it is gone. The set is
        // copied, changed and set back whole, so that the change goes through the observable.
        auto state = weakHover.lock();
        if (!state) return;
        auto hovered = state->hovered.peek();
        if (inside) {
          hovered.insert(action);
        } else {
          hovered.erase(action);
        }
        state->hovered.set(std::move(hovered));
      })
      .id("inline-toolbar-" + raw);
}

Node InlineFormattingToolbarView::body(ViewContext& context) const {
  // The grid: full rows of five, a last row that starts at the leading column.
  constexpr double gridWidth = kColumns * kButtonSide + (kColumns - 1) * kColumnSpacing;
  std::vector<Node> gridRows;
  // Cuts the actions into rows: 16 actions start rows at 0, 5, 10 and 15, the last with a single
  // button. Each row is framed to the full grid width with leading alignment; without that, the
  // centred stack would put a short row in the middle.
  for (std::size_t start = 0; start < actions_.size(); start += kColumns) {
    std::vector<Node> row;
    for (std::size_t i = start; i < std::min(actions_.size(), start + kColumns); ++i)
      row.push_back(button(actions_[i], context));
    gridRows.push_back(HStack(VerticalAlignment::center, kColumnSpacing, std::move(row))
                           .frame(gridWidth, kButtonSide, Alignment::leading()));
  }
  Node grid = VStack(HorizontalAlignment::center, kRowSpacing, std::move(gridRows))
                  .padding(Edge::kHorizontal, kGridSideMargin)
                  .padding(Edge::kVertical, kGridVerticalMargin)
                  .id("inline-toolbar-grid");

  std::vector<Node> section;
  section.push_back(Divider()
                        .frame(kContentWidth - 2 * kDividerInset, 1)
                        .padding(Edge::kHorizontal, kDividerInset)
                        .padding(Edge::kBottom, kDividerBottom));
  auto onOpenSettings = onOpenSkillSettings_;
  Node gear = Button(SystemImage("gearshape")
                         .font(Font::system(11, FontWeight::medium))
                         .foregroundStyle(Color::secondary())
                         .frame(20, 20)
                         .contentShape(Shape::roundedRectangle(6, true)),
                     [onOpenSettings] {
                       if (onOpenSettings) onOpenSettings();
                     })
                  .buttonStyle(ButtonStyleKind::plain)
                  .focusable(false)
                  .help(platform::localized("Open Skills settings"))
                  .accessibilityLabel(platform::localized("Open Skills settings"))
                  .id("inline-toolbar-skill-settings");
  section.push_back(HStack(VerticalAlignment::center, 0,
                           {Text(platform::localized("Skills"))
                                .font(Font::system(11, FontWeight::semibold))
                                .foregroundStyle(Color::secondary()),
                            Spacer(), std::move(gear)})
                        .frame(kContentWidth - 2 * kSkillsHeaderInset, kSkillsHeaderHeight)
                        .padding(Edge::kHorizontal, kSkillsHeaderInset)
                        .id("inline-toolbar-skills-header"));
  const double listWidth = kContentWidth - 2 * kSkillRowInset;
  // Three cases: loading with nothing to show gives the placeholder row, known skills give the
  // list even during a load, and neither leaves the header directly above the prompt. size()
  // depends on the same split.
  if (isLoadingSkills_ && skills_.empty()) {
    section.push_back(SelectionActionSkillLoadingRow(kSkillRowTextPadding)
                          .frame(listWidth, kSkillListRowHeight)
                          .padding(Edge::kHorizontal, kSkillRowInset));
  } else if (!skills_.empty()) {
    // Scrolling turns on just when the rows no longer fit whole: under a cap of 4.5, four skills
    // stay still and five scroll.
    const bool scrolls = static_cast<double>(skills_.size()) > std::floor(kMaxVisibleSkillRows);
    section.push_back(ScrollView(Axis::vertical,
                                 VStack(HorizontalAlignment::center, 1,
                                        {SelectionActionSkillRows(
                                            skills_, SelectionActionSkillRowStyle::notesToolbar(),
                                            onSelectSkill_)}),
                                 scrolls)
                          .frame(listWidth, skillListHeight(skills_.size()))
                          .id("inline-toolbar-skills")
                          .padding(Edge::kHorizontal, kSkillRowInset));
  }
  auto prompt = prompt_;
  auto onSubmit = onSubmitPrompt_;
  section.push_back(TextField(platform::localized("Edit with AI…"), prompt->binding())
                        .textFieldStyle(TextFieldStyleKind::roundedBorder)
                        .font(Font::system(12))
                        .focused(isPromptFocused_)
                        .onSubmit([prompt, onSubmit] {
                          if (onSubmit) onSubmit(prompt->peek());
                        })
                        .id("inline-toolbar-prompt")
                        .frame(listWidth, kPromptHeight)
                        .padding(Edge::kHorizontal, kSkillRowInset)
                        .padding(Edge::kBottom, kPromptBottom));
  Node lower = VStack(HorizontalAlignment::leading, kSectionSpacing, std::move(section))
                   .frame(kContentWidth, std::nullopt, Alignment::leading());
  return floatingGlassSurface(
             VStack(HorizontalAlignment::leading, 0, {std::move(grid), std::move(lower)})
                 .padding(kPadding),
             13)
      .id("inline-toolbar");
}

// --- Controller
// ------------------------------------------------------------------------------------

std::shared_ptr<InlineFormattingToolbarController> InlineFormattingToolbarController::create() {
  // The object must be owned by a shared_ptr before the monitor is added, because the callback
  // needs a weak pointer to it.
  auto controller =
      std::shared_ptr<InlineFormattingToolbarController>(new InlineFormattingToolbarController());
  std::weak_ptr<InlineFormattingToolbarController> weak = controller;
  namespace M = platform::EventMasks;
  controller->mouseMonitor_ = platform::WindowServer::shared().addGlobalMonitor(
      M::kLeftMouseDown | M::kLeftMouseUp | M::kLeftMouseDragged,
      [weak](const platform::Event& event) {
        // The event is captured by value, as the work runs later on the main executor, and the
        // controller is looked up only then: one destroyed in between gets no call.
        platform::postToMain([weak, event] {
          if (auto self = weak.lock()) self->handleMouseEvent(event);
        });
      });
  return controller;
}

InlineFormattingToolbarController::~InlineFormattingToolbarController() {
  if (mouseMonitor_ != 0) platform::WindowServer::shared().removeMonitor(mouseMonitor_);
}

// Follows the selection gesture. Mouse-down drops the toolbar and any stored show, a drag only
// takes it off screen, and mouse-up starts the delayed show of whatever is stored by then.
void InlineFormattingToolbarController::handleMouseEvent(const platform::Event& event) {
  switch (event.type) {
    case platform::EventType::leftMouseDown:
      isMouseSelecting_ = true;
      hide(false);
      return;
    case platform::EventType::leftMouseDragged:
      // The selection is being made: out of the way at once, what a show stored is kept.
      isMouseSelecting_ = true;
      // Unlike hide(), this leaves pending_ alone: a show() that arrives during the drag is stored
      // there and waits for the mouse-up.
      pendingShowTask_.cancel();
      pendingShowTask_ = {};
      delayedCloseTask_.cancel();
      delayedCloseTask_ = {};
      if (panel_) panel_->orderOut();
      isTemporarilyHiddenForApply_ = false;
      presentedSelectionRect_.reset();
      setShowing(false);
      return;
    case platform::EventType::leftMouseUp:
      isMouseSelecting_ = false;
      // The release point, time and click count must be stored before anchorRect() and showDelay()
      // run, since both read them.
      lastMouseUpLocation_ = platform::WindowServer::shared().mouseLocation();
      lastMouseUpTime_ = platform::Runtime::clock().now();
      lastMouseUpClickCount_ = event.clickCount;
      if (pending_) pending_->anchor = anchorRect(pending_->selection);
      pendingShowTask_.cancel();
      pendingShowTask_ = {};
      // The callback may itself call show() or hide(), so pending_ is tested only after it
      // returns. If it already started a timer, startDelayedShow() replaces that one.
      if (onSelectionInteractionEnded) onSelectionInteractionEnded();
      if (pending_ && pending_->onSelect) startDelayedShow();
      return;
    default:
      return;
  }
}

// Picks what the toolbar is placed against: the release point as an empty rectangle, or the
// selection itself when the last release is over 1200 ms old or too far away. A null or negative
// rectangle is returned as it came, since distances to it mean nothing.
platform::Rect InlineFormattingToolbarController::anchorRect(platform::Rect selection) const {
  if (!lastMouseUpLocation_ || !lastMouseUpTime_ ||
      platform::Runtime::clock().now() - *lastMouseUpTime_ > std::chrono::milliseconds(1200)) {
    return selection;
  }
  if (selection.isNull() || selection.size.width < 0 || selection.size.height < 0) return selection;
  // The release point when it is on or near the selection: the toolbar comes up where the hand is.
  const platform::Point p = *lastMouseUpLocation_;
  // The distance to the selection along each axis, 0 while the point lies within its span. A
  // release 40 to the right at the same height measures 40 and anchors at the pointer; one 40 off
  // on both axes measures about 56.6, over 48, and keeps the selection.
  const double dx = std::max({selection.minX() - p.x, 0.0, p.x - selection.maxX()});
  const double dy = std::max({selection.minY() - p.y, 0.0, p.y - selection.maxY()});
  const bool inGrown = dx <= 28 && dy <= 28;
  if (inGrown || std::hypot(dx, dy) <= 48) return {p.x, p.y, 0, 0};
  return selection;
}

// A fresh double click waits 220 ms instead of the usual delay. A third click in that time calls
// the show off before the toolbar appears, because its mouse-down goes through hide().
platform::Duration InlineFormattingToolbarController::showDelay() const {
  if (lastMouseUpClickCount_ == 2 && lastMouseUpTime_ &&
      platform::Runtime::clock().now() - *lastMouseUpTime_ <= std::chrono::milliseconds(400)) {
    return std::chrono::milliseconds(220);
  }
  return kShowDelay;
}

// Cancels the earlier timer first, so at most one show is waiting and the delay counts from the
// latest call.
void InlineFormattingToolbarController::startDelayedShow() {
  pendingShowTask_.cancel();
  pendingShowTask_ = platform::afterDelayOnMain(
      weak_from_this(), showDelay(),
      [](InlineFormattingToolbarController& self) { self.presentPending(); });
}

// Measures from the anchor's centre to each visible frame and returns the first that contains it,
// otherwise the nearest. A point just outside a visible frame, under the menu bar for instance,
// therefore still gets that screen. Empty only when there are no screens.
std::optional<platform::Rect> InlineFormattingToolbarController::screenContainingAnchor(
    platform::Rect anchor) {
  const auto& screens = platform::WindowServer::shared().screens();
  const platform::Point centre{anchor.midX(), anchor.midY()};
  std::optional<platform::Rect> nearest;
  double nearestDistance = 0;
  for (const auto& screen : screens) {
    const auto& v = screen.visibleFrame;
    const double dx = std::max({v.minX() - centre.x, 0.0, centre.x - v.maxX()});
    const double dy = std::max({v.minY() - centre.y, 0.0, centre.y - v.maxY()});
    const double distance = std::hypot(dx, dy);
    if (distance == 0) return v;
    if (!nearest || distance < nearestDistance) {
      nearest = v;
      nearestDistance = distance;
    }
  }
  return nearest;
}

// Centres the toolbar under the anchor, 8 points away, or puts it above when there is no room
// below; y grows upwards. For a visible frame of 1440 by 900 at 0,0 and a toolbar of 200 by 300,
// an anchor point at 700,500 gives 600,192. At 700,250 the place below would be -58, so it goes
// above, at 600,258.
platform::Point InlineFormattingToolbarController::toolbarOrigin(platform::Rect anchor,
                                                                 platform::Size size) {
  std::optional<platform::Rect> visible = screenContainingAnchor(anchor);
  if (!visible) {
    const auto main = platform::WindowServer::shared().mainScreen();
    visible = main ? main->visibleFrame : platform::Rect{};
  }
  const platform::Rect& v = *visible;
  double x = v.minX() + 8;
  // std::clamp needs its lower bound not above the upper one. A toolbar too wide for the screen
  // skips it and stays 8 points from the left edge; the height is treated the same way further
  // down.
  if (const double upper = v.maxX() - size.width - 8; x <= upper)
    x = std::clamp(anchor.midX() - size.width / 2, x, upper);
  if (const double below = anchor.minY() - size.height - 8; v.minY() <= below) return {x, below};
  double y = v.minY() + 8;
  if (const double upper = v.maxY() - size.height - 8; y <= upper)
    y = std::clamp(anchor.maxY() + 8, y, upper);
  return {x, y};
}

// Stores the presentation, then takes one of three paths: update a showing toolbar at once, leave
// it for the mouse-up while the button is down, or start the delay. An empty action list means
// hide.
void InlineFormattingToolbarController::show(platform::Rect selection, std::vector<Action> actions,
                                             NotesFormatCommandSet activeCommands,
                                             std::vector<Skill> skills, bool isLoadingSkills,
                                             bool preservePosition, OnSelect onSelect,
                                             OnSelectSkill onSelectSkill,
                                             OnSubmitPrompt onSubmitPrompt,
                                             OnOpenSkillSettings onOpenSkillSettings) {
  if (actions.empty()) {
    hide(false);
    return;
  }
  // Must be worked out before presentedSelectionRect_ is overwritten below. The same rectangle
  // again, for example when only the active formats changed, keeps the toolbar where it is.
  const bool sameRect =
      isShowing_ && presentedSelectionRect_ && *presentedSelectionRect_ == selection;
  pendingShowTask_.cancel();
  // A new show calls off a hide that scheduleHide() left waiting, so the toolbar does not blink
  // between two refreshes.
  delayedCloseTask_.cancel();
  delayedCloseTask_ = {};
  pending_ = Presentation{selection,
                          std::move(actions),
                          std::move(activeCommands),
                          std::move(skills),
                          isLoadingSkills,
                          std::move(onSelect),
                          std::move(onSelectSkill),
                          std::move(onSubmitPrompt),
                          std::move(onOpenSkillSettings),
                          anchorRect(selection)};
  if (isShowing_) {
    // The callbacks are copied out of pending_ because scheduleHide() empties it while the toolbar
    // is still on screen and its buttons still work.
    onSelect_ = pending_->onSelect;
    onSelectSkill_ = pending_->onSelectSkill;
    onSubmitPrompt_ = pending_->onSubmitPrompt;
    onOpenSkillSettings_ = pending_->onOpenSkillSettings;
    presentedSelectionRect_ = selection;
    presentPanel(*pending_, preservePosition || sameRect);
    return;
  }
  // While the button is down the user is still selecting: the mouse-up starts the show.
  if (isMouseSelecting_) {
    pendingShowTask_ = {};
    return;
  }
  startDelayedShow();
}

// Runs when the delay ends. It does nothing if the stored show has gone or has no action callback;
// otherwise it places the toolbar afresh.
void InlineFormattingToolbarController::presentPending() {
  pendingShowTask_ = {};
  if (!pending_ || !pending_->onSelect) return;
  onSelect_ = pending_->onSelect;
  onSelectSkill_ = pending_->onSelectSkill;
  onSubmitPrompt_ = pending_->onSubmitPrompt;
  onOpenSkillSettings_ = pending_->onOpenSkillSettings;
  presentedSelectionRect_ = pending_->selection;
  presentPanel(*pending_, false);
}

void InlineFormattingToolbarController::presentPanel(const Presentation& presentation,
                                                     bool keepPosition) {
  // The panel is created once and reused. It takes clicks without activating the app, and it must
  // not hide on deactivation, because Notes is the active app while the toolbar is in use.
  if (!panel_) {
    panel_ = std::make_shared<KeyableFloatingPanel>(platform::Rect{0, 0, 180, 112},
                                                    platform::StyleMask::kNonactivatingPanel);
    configureFloatingPanelWindow(*panel_);
    panel_->setHidesOnDeactivate(false);
  }
  // Makes a fade still under way out of date, so that its end does not take the new presentation
  // off screen.
  ++closeAnimationGeneration_;
  // The controller owns the hosting view, which holds this view and its callbacks; a strong
  // capture would be a cycle and neither would be freed.
  std::weak_ptr<InlineFormattingToolbarController> weak = weak_from_this();
  auto view = std::make_shared<InlineFormattingToolbarView>(
      presentation.actions, presentation.activeCommands, presentation.skills,
      presentation.isLoadingSkills,
      [weak](Action action) {
        if (auto self = weak.lock()) self->applyAction(action);
      },
      [weak](const Skill& skill) {
        auto self = weak.lock();
        if (!self) return;
        self->pendingShowTask_.cancel();
        self->delayedCloseTask_.cancel();
        if (self->onSelectSkill_) self->onSelectSkill_(skill);
      },
      prompt_,
      [weak](std::string text) {
        if (auto self = weak.lock()) self->submitInlineAIPrompt(std::move(text));
      },
      ui::Binding<bool>([focused = isPromptFocused_] { return focused->get(); },
                        [weak](bool focused) {
                          if (auto self = weak.lock()) self->updatePromptFocus(focused);
                        }),
      [weak] {
        auto self = weak.lock();
        if (self && self->onOpenSkillSettings_) self->onOpenSkillSettings_();
      },
      buttonStates_);
  if (!hostingView_) {
    hostingView_ = std::make_shared<ui::HostingView>(view);
    panel_->setContentView(hostingView_);
  } else {
    hostingView_->setRootView(view);
  }
  const auto size = InlineFormattingToolbarView::size(
      presentation.actions.size(), presentation.skills.size(), presentation.isLoadingSkills);
  panel_->setContentSize(size);
  // The position is kept only for a panel on screen; one that was ordered out is placed again from
  // the anchor.
  if (!(keepPosition && panel_->isVisible())) {
    panel_->setFrameOrigin(toolbarOrigin(presentation.anchor, size));
  }
  presentedActiveCommands_ = presentation.activeCommands;
  presentedSkills_ = presentation.skills;
  presentedIsLoadingSkills_ = presentation.isLoadingSkills;
  // While a command is being applied, the content and size are brought up to date but the panel
  // stays out of sight; reshowAfterApply() brings it back.
  if (isTemporarilyHiddenForApply_) {
    setShowing(true);
    return;
  }
  panel_->setAlphaValue(1);
  panel_->orderFrontRegardless();
  setShowing(true);
  isHiddenForNotesDeactivation_ = false;
}

// Takes the panel off screen but leaves isShowing_ true, so no visibility change is reported and
// restoreAfterNotesActivation() can bring the same toolbar back. A running command is cancelled
// and its hidden flag cleared, as that flag would block the restore.
void InlineFormattingToolbarController::hideForNotesDeactivation() {
  cancelApplyAction();
  pendingShowTask_.cancel();
  pendingShowTask_ = {};
  delayedCloseTask_.cancel();
  delayedCloseTask_ = {};
  isTemporarilyHiddenForApply_ = false;
  if (!isShowing_) return;
  isHiddenForNotesDeactivation_ = true;
  if (panel_ && panel_->isVisible()) panel_->orderOut();
}

void InlineFormattingToolbarController::restoreAfterNotesActivation() {
  if (!isShowing_ || !isHiddenForNotesDeactivation_ || isTemporarilyHiddenForApply_ || !panel_)
    return;
  panel_->setAlphaValue(1);
  panel_->orderFrontRegardless();
  isHiddenForNotesDeactivation_ = false;
}

// Reports real changes only, and after the new value is stored, so a callback that asks sees the
// current state.
void InlineFormattingToolbarController::setShowing(bool showing) {
  if (isShowing_ == showing) return;
  isShowing_ = showing;
  if (onVisibilityChanged) onVisibilityChanged(showing);
}

// Both the text field's binding and the controller's own calls come through here; the equality
// test stops a change from being reported twice.
void InlineFormattingToolbarController::updatePromptFocus(bool focused) {
  if (isPromptFocused_->peek() == focused) return;
  isPromptFocused_->set(focused);
  if (onPromptFocusChanged) onPromptFocusChanged(focused);
}

// Drops a waiting show at once but leaves a visible toolbar up for kScheduledHideDelay, during
// which a new show() can keep it.
void InlineFormattingToolbarController::scheduleHide() {
  pendingShowTask_.cancel();
  pendingShowTask_ = {};
  pending_.reset();
  if (!isShowing_) return;
  delayedCloseTask_.cancel();
  delayedCloseTask_ =
      platform::afterDelayOnMain(weak_from_this(), kScheduledHideDelay,
                                 [](InlineFormattingToolbarController& self) { self.hide(false); });
}

void InlineFormattingToolbarController::cancelApplyAction() {
  applyActionTask_.cancel();
  applyActionTask_ = {};
  // An applyAction() still waiting compares this number when it resumes and leaves without
  // touching the toolbar. Clearing the task above also lets the next press through.
  ++applyActionGeneration_;
  failureResetTask_.cancel();
  failureResetTask_ = {};
  buttonStates_->set({});
}

void InlineFormattingToolbarController::setButtonState(Action action, bool applying, bool failing) {
  auto states = buttonStates_->peek();
  if (applying) {
    states.applying.insert(action);
  } else {
    states.applying.erase(action);
  }
  if (failing) {
    states.failing.insert(action);
  } else {
    states.failing.erase(action);
  }
  buttonStates_->set(std::move(states));
}

// Returns everything to the state before a show, even when no panel exists yet, and only then
// deals with the window. The state is cleared before the fade, so a show() during the fade starts
// from a clean slate.
void InlineFormattingToolbarController::hide(bool immediately) {
  cancelApplyAction();
  pendingShowTask_.cancel();
  pendingShowTask_ = {};
  delayedCloseTask_.cancel();
  delayedCloseTask_ = {};
  pending_.reset();
  presentedSelectionRect_.reset();
  presentedActiveCommands_.clear();
  presentedSkills_.clear();
  presentedIsLoadingSkills_ = false;
  prompt_->set("");
  setShowing(false);
  updatePromptFocus(false);
  isTemporarilyHiddenForApply_ = false;
  isHiddenForNotesDeactivation_ = false;
  const int generation = ++closeAnimationGeneration_;
  if (!panel_) return;
  if (immediately || !panel_->isVisible() || panel_->alphaValue() <= 0.001) {
    panel_->orderOut();
    // Full opacity is put back after ordering out, or a panel caught at the end of a fade would
    // stay transparent the next time.
    panel_->setAlphaValue(1);
    return;
  }
  std::weak_ptr<InlineFormattingToolbarController> weak = weak_from_this();
  fadeOutFloatingPanel(panel_, kFadeDuration, [weak, generation, panel = panel_] {
    auto self = weak.lock();
    // A toolbar shown again since the fade began stays on screen.
    return self && self->closeAnimationGeneration_ == generation && !self->isShowing_ &&
           self->panel_ == panel;
  });
}

// The text comes by value, so clearing the shared prompt does not empty what is handed on. It is
// passed as typed, with no test for empty text.
void InlineFormattingToolbarController::submitInlineAIPrompt(std::string text) {
  pendingShowTask_.cancel();
  delayedCloseTask_.cancel();
  prompt_->set("");
  if (onSubmitPrompt_) onSubmitPrompt_(std::move(text));
}

void InlineFormattingToolbarController::reshowAfterApply() {
  // A selection drag or a close during the command turned isShowing_ off, and then the toolbar
  // must not come back.
  if (!isShowing_ || isHiddenForNotesDeactivation_ || !panel_) return;
  isTemporarilyHiddenForApply_ = false;
  panel_->setAlphaValue(1);
  panel_->orderFrontRegardless();
}

// Runs one command at a time: a press while another is under way returns false and changes
// nothing. The strong reference keeps the controller alive across the wait.
platform::Task<bool> InlineFormattingToolbarController::applyAction(Action action) {
  auto self = shared_from_this();
  pendingShowTask_.cancel();
  delayedCloseTask_.cancel();
  if (applyActionTask_.isValid()) co_return false;
  // A new press clears any failure mark at once.
  failureResetTask_.cancel();
  failureResetTask_ = {};
  buttonStates_->set({{action}, {}});
  // Notes takes the command, not the prompt.
  updatePromptFocus(false);
  // Strikethrough and table leave the panel up while they run; for the others it goes out of
  // sight, and the flag keeps a refresh from bringing it back early.
  const bool staysVisible = action == Action::strikethrough || action == Action::table;
  if (!staysVisible && panel_) {
    isTemporarilyHiddenForApply_ = true;
    panel_->orderOut();
  }
  const int generation = applyActionGeneration_;
  // Copied because a show() during the wait may replace onSelect_. The task is kept in a member so
  // that cancelApplyAction() can cancel it, and in a local copy because that call also clears the
  // member.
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
  // Clears the applying mark and sets the failure mark in one step. A cancellation that did not
  // come through cancelApplyAction() leaves applied false and is marked as a failure too.
  setButtonState(action, false, !applied);
  if (!applied) {
    failureResetTask_ = platform::afterDelayOnMain(
        weak_from_this(), kFailureMarkDuration, [action](InlineFormattingToolbarController& self) {
          self.failureResetTask_ = {};
          self.setButtonState(action, false, false);
        });
  }
  // What happens next depends on the kind. A bold that went through brings the toolbar back for
  // further styles, a heading that went through closes it, and a heading that failed brings it
  // back with the red mark. Strikethrough and table never left the screen, so they return early; a
  // table closes the toolbar only on success.
  const bool inlineStyle = action == Action::bold || action == Action::italic ||
                           action == Action::underline || action == Action::highlight;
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
