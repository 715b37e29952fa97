/*
 * Draws the launcher card, works out where on the screen it goes, and runs the floating window
 * that holds it. show() takes the anchor and puts a new view and state into one reused window; the
 * owner can then change that state and call reposition() to refit the card at the same anchor. A
 * chosen skill or sent prompt comes back through weak closures to the controller, which hides the
 * card before it calls the stored callback. show() and hide() share a generation counter, so an
 * old fade can't close a newer card.
 */
#include "skillslauncher/SkillsLauncherPanel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "panels/BundleIconCache.h"
#include "panels/FloatingListPanel.h"
#include "panels/InitialFocusResetter.h"
#include "panels/PanelGeometry.h"
#include "platform/Crypto.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/desktop/WindowServer.h"
#include "system/SelectionActionComponents.h"
#include "ui/GlassMaterialSurface.h"

namespace ondrel {

using namespace ui;

namespace {

// An infinite maximum width lets the empty state stretch to the card's width, so its text stays at
// the leading edge.
constexpr double kFullWidth = std::numeric_limits<double>::infinity();

// Kept in the view context's local storage, not in the view, so the typed text and the hover flag
// are not fields that body() would have to carry. Closures hold it weakly.
struct LauncherViewState {
  Observable<std::string> prompt;
  Observable<bool> isSettingsHovering{false};
};

}  // namespace

// --- View
// ------------------------------------------------------------------------------------------

SkillsLauncherPanelView::SkillsLauncherPanelView(
    std::string sourceAppName, std::shared_ptr<SkillsLauncherPanelState> state,
    std::string focusParkingResetID, std::function<void(const Skill&)> onSelectSkill,
    std::function<void(std::string)> onSubmitPrompt, std::function<void()> onOpenSkillSettings,
    double contentTextInset, double maxVisibleSkillRows, double skillRowSpacing)
    : sourceAppName_(std::move(sourceAppName)),
      state_(std::move(state)),
      focusParkingResetID_(std::move(focusParkingResetID)),
      onSelectSkill_(std::move(onSelectSkill)),
      onSubmitPrompt_(std::move(onSubmitPrompt)),
      onOpenSkillSettings_(std::move(onOpenSkillSettings)),
      contentTextInset_(contentTextInset),
      maxVisibleSkillRows_(maxVisibleSkillRows),
      skillRowSpacing_(skillRowSpacing) {}

// Height of the skill list for `count` rows. With a limit of 4.6 and spacing 2, three skills give
// 3 row heights plus 2 gaps (4 points); ten give 4.6 row heights plus 4 gaps (8 points), so the
// fifth row is cut off partway and hints that the list goes on.
double SkillsLauncherPanelView::skillListHeight(std::size_t count, double maxVisibleSkillRows,
                                                double skillRowSpacing) {
  const double n = static_cast<double>(count);
  const double visible = std::min(maxVisibleSkillRows, n);
  // No skills, or a limit of zero, gives no height. This also keeps n - 1 from making the gap
  // count negative below.
  if (visible <= 0) return 0;
  // A gap counts when a row follows it: n rows have n - 1 gaps, and a limit of 4.6 shows the 4
  // gaps above the partly visible fifth row.
  const double gaps = std::min(std::floor(maxVisibleSkillRows), n - 1);
  return visible * kSkillRowHeight + skillRowSpacing * gaps;
}

Node SkillsLauncherPanelView::header(ViewContext& context) const {
  auto local = context.local<LauncherViewState>();
  std::weak_ptr<LauncherViewState> weak = local;
  const bool hovering = local->isSettingsHovering.get();

  // The bundled icon is used when the cache can load it; otherwise a system symbol takes its
  // place. Both end up in the same 18 by 18 frame below, so the titles don't shift.
  Node icon =
      BundleIconCache::shared().image(kIconResource, true)
          ? Image(kIconResource).renderingModeTemplate().resizable().aspectRatio(ImageScaling::fit)
          : SystemImage("wand.and.stars")
                .font(Font::system(15, FontWeight::medium))
                .id("skillsLauncher.wandSymbol");
  icon =
      icon.frame(18, 18).foregroundStyle(Color::primary().withOpacity(0.85)).accessibilityHidden();

  Node titles = VStack(HorizontalAlignment::leading, 1,
                       {Text(platform::localized("Actions"))
                            .font(Font::system(13, FontWeight::semibold))
                            .lineLimit(1),
                        Text(sourceAppName_)
                            .font(Font::system(11))
                            .foregroundStyle(Color::secondary())
                            .lineLimit(1)
                            .truncationMode(TruncationMode::tail)
                            .id("skillsLauncher.sourceApp")});

  const Shape plate = Shape::roundedRectangle(6, true);
  // The button captures a copy of the callback rather than `this`, so it does not depend on how
  // long the view object lives.
  auto onOpen = onOpenSkillSettings_;
  Node gear = Button(SystemImage("gearshape")
                         .font(Font::system(12, FontWeight::medium))
                         .foregroundStyle(hovering ? Color::primary() : Color::secondary())
                         .frame(24, 24)
                         .background(Color::primary().withOpacity(hovering ? 0.08 : 0.001), plate)
                         .contentShape(plate),
                     [onOpen] {
                       if (onOpen) onOpen();
                     })
                  .buttonStyle(ButtonStyleKind::plain)
                  .focusable(false)
                  .help(platform::localized("Open Skills settings"))
                  .accessibilityLabel(platform::localized("Open Skills settings"))
                  .onHover([weak](bool inside) {
                    if (auto state = weak.lock()) state->isSettingsHovering.set(inside);
                  })
                  .id("skillsLauncher.settings");

  return HStack(VerticalAlignment::center, 8,
                {std::move(icon), std::move(titles), Spacer(8), std::move(gear)})
      .padding(Edge::kHorizontal, contentTextInset_);
}

Node SkillsLauncherPanelView::emptyState() const {
  auto onOpen = onOpenSkillSettings_;
  return VStack(HorizontalAlignment::leading, 8,
                {Text(platform::localized("No actions available"))
                     .font(Font::system(12, FontWeight::semibold))
                     .foregroundStyle(Color::primary()),
                 Text(platform::localized("Refresh or set up Skills before using Actions."))
                     .font(Font::system(12))
                     .foregroundStyle(Color::secondary())
                     .fixedSize(false, true),
                 Button(platform::localized("Open Skills settings"),
                        [onOpen] {
                          if (onOpen) onOpen();
                        })
                     .controlSize(ControlSize::small)
                     .id("skillsLauncher.emptySettings")})
      .frame(FrameSpec{.maxWidth = kFullWidth, .alignment = Alignment::leading()})
      .padding(Edge::kVertical, 2)
      .padding(Edge::kHorizontal, contentTextInset_)
      .id("skillsLauncher.empty");
}

// The card has three forms: skills with a prompt field, a loading row with a prompt field while
// nothing is listed yet, and the empty state without a prompt field once loading has ended with no
// skills.
Node SkillsLauncherPanelView::body(ViewContext& context) const {
  auto local = context.local<LauncherViewState>();
  const auto& skills = state_->skills.get();
  const bool loading = state_->isLoadingSkills.get();

  std::vector<Node> rows{header(context)};
  if (skills.empty() && !loading) {
    rows.push_back(emptyState());
  } else {
    if (skills.empty()) {
      rows.push_back(SelectionActionSkillLoadingRow(9).id("skillsLauncher.loading"));
    } else {
      // Must agree with skillListHeight(). With a limit of 4.6, four skills fit in full and do not
      // scroll, while a fifth is cut off and needs scrolling.
      const bool scrolls = static_cast<double>(skills.size()) > std::floor(maxVisibleSkillRows_);
      rows.push_back(ScrollView(Axis::vertical,
                                VStack(HorizontalAlignment::leading, skillRowSpacing_,
                                       {SelectionActionSkillRows(
                                           skills, SelectionActionSkillRowStyle::externalLauncher(),
                                           onSelectSkill_)}),
                                scrolls)
                         .id("skillsLauncher.skills")
                         .frame(std::nullopt, skillListHeight(skills.size(), maxVisibleSkillRows_,
                                                              skillRowSpacing_)));
    }
    std::weak_ptr<LauncherViewState> weak = local;
    auto onSubmit = onSubmitPrompt_;
    auto submit = [weak, onSubmit] {
      auto state = weak.lock();
      if (!state) return;
      auto text = platform::trimmed(state->prompt.peek());
      // A blank prompt stays in the field; a sent one leaves it empty before it goes.
      if (text.empty()) return;
      // The text was copied out above, so the field can be cleared first. The callback leads to
      // hide(), and clearing afterwards would run while the card is already closing.
      state->prompt.set("");
      if (onSubmit) onSubmit(std::move(text));
    };
    // The prompt field takes the keys the moment the card shows (and at every new show), so
    // typing never reaches the selection in the application behind the card.
    rows.push_back(embed(std::make_shared<SelectionActionAIPromptField>(
        local->prompt.binding(), SelectionActionAIPromptField::Style::externalLauncher, 9, nullptr,
        submit, focusParkingResetID_)));
  }
  // The exact opposite of the empty-state condition above. Change both together, or the card could
  // end up with both the prompt field and the focus resetter, or with neither.
  const bool hasPromptField = !skills.empty() || loading;

  Node card = VStack(HorizontalAlignment::leading, 11, std::move(rows))
                  .padding(10)
                  .frame(kCardWidth, std::nullopt, Alignment::leading());
  Node surface = floatingGlassSurface(std::move(card), kCornerRadius)
                     .accessibilityElement(AccessibilityChildBehavior::contain)
                     .accessibilityLabel(platform::localized("Actions"));
  // Without a prompt field the focus is parked, so no button holds it.
  if (!hasPromptField)
    surface = surface.background(InitialFocusResetter::node(focusParkingResetID_));
  // The margin makes the window larger than the visible card on every side. anchorRect() takes the
  // same margin off again, and the outside-click monitor is given it too, so all three must use
  // kSurfaceMargin.
  return surface.id("skillsLauncher.card").padding(kSurfaceMargin);
}

// --- Placement
// -------------------------------------------------------------------------------------

SkillsLauncherPanelPlacementContext SkillsLauncherPanelPlacementContext::from(
    const SelectionPayload& payload, platform::Point mouseLocation) {
  // The values follow the order of the struct's fields. The last one is true when a PopClip
  // payload brings neither a selection nor a window rectangle, which makes the placement drop its
  // gap to the anchor.
  return {payload.selectionRect, payload.windowRect, payload.selectionInteractionPoint,
          mouseLocation,
          payload.sourceKind == SelectionPayloadSourceKind::popClip && !payload.selectionRect &&
              !payload.windowRect};
}

namespace {

bool isValid(const std::optional<platform::Rect>& rect) { return rect && isUsableRect(*rect); }

// The screen whose visible frame holds the rectangle's centre, else the first it meets.
std::optional<platform::Screen> screenOfRect(const std::optional<platform::Rect>& rect,
                                             const std::vector<platform::Screen>& screens) {
  if (!isValid(rect)) return std::nullopt;
  // The centre decides first, so a rectangle across two screens goes to the one holding its
  // middle: with screens meeting at x = 1440, one from 1300 to 1700 has its centre at 1500 and
  // picks the right-hand screen, even if the left one is listed first.
  for (const auto& screen : screens) {
    if (screen.visibleFrame.contains(rect->center())) return screen;
  }
  for (const auto& screen : screens) {
    if (!screen.visibleFrame.intersection(*rect).isNull()) return screen;
  }
  return std::nullopt;
}

std::optional<platform::Screen> screenOfPoint(platform::Point point,
                                              const std::vector<platform::Screen>& screens) {
  for (const auto& screen : screens) {
    // Tests the full frame, not the visible one, so a point in the menu bar or Dock area still
    // finds its screen.
    if (screen.frame.contains(point)) return screen;
  }
  return std::nullopt;
}

// `value` within [low, high]; `low` when the range is empty.
double clampedOrLow(double value, double low, double high) {
  // std::clamp is undefined when low exceeds high, which happens when the card is larger than its
  // room. For a card 260 wide on a screen from 0 to 240, low is 8 and high is -28; the result is
  // 8, so the left edge stays in view.
  return low > high ? low : std::clamp(value, low, high);
}

}  // namespace

// Returns the window's bottom-left origin, with y growing upwards. It first picks a screen, then
// tries anchors from the most exact to the least: the interaction point or selection, the source
// window, the mouse, and last the middle of the screen.
platform::Point skillsLauncherPanelOrigin(const SkillsLauncherPanelPlacementContext& context,
                                          platform::Size size,
                                          const std::vector<platform::Screen>& screens,
                                          const std::optional<platform::Screen>& mainScreen) {
  const double w = size.width, h = size.height;
  const bool hasPoint = context.interactionPoint.has_value();
  const platform::Point anchorPoint =
      hasPoint ? *context.interactionPoint : context.fallbackMouseLocation;
  const platform::Point mouse = context.fallbackMouseLocation;

  std::optional<platform::Screen> screen;
  // A known interaction point outranks the rectangles when choosing the screen. Without one the
  // anchor point is just the mouse, which may be on another screen than the selection, so the
  // rectangles are asked first.
  if (hasPoint) {
    screen = screenOfPoint(anchorPoint, screens);
    if (!screen) screen = screenOfRect(context.selectionRect, screens);
    if (!screen) screen = screenOfRect(context.windowRect, screens);
  } else {
    screen = screenOfRect(context.selectionRect, screens);
    if (!screen) screen = screenOfRect(context.windowRect, screens);
    if (!screen) screen = screenOfPoint(anchorPoint, screens);
  }
  if (!screen) screen = mainScreen;
  const platform::Rect v = screen ? screen->visibleFrame : platform::Rect{};

  const auto pointRect = [](platform::Point p) { return platform::Rect{p.x, p.y, 0, 0}; };
  // With an interaction point, that point is the first choice whether or not the selection
  // rectangle is valid. Without one, a valid selection is needed, and the mouse position replaces
  // the rectangle when isPoint() accepts it for that selection.
  std::optional<platform::Rect> primary;
  if (isValid(context.selectionRect)) {
    if (hasPoint) {
      primary = pointRect(*context.interactionPoint);
    } else {
      primary = isPoint(mouse, *context.selectionRect) ? pointRect(mouse) : *context.selectionRect;
    }
  } else if (hasPoint) {
    primary = pointRect(*context.interactionPoint);
  }

  // An anchor also has to meet the chosen screen's visible frame; one lying elsewhere is passed
  // over for the next candidate.
  const auto usable = [&](const std::optional<platform::Rect>& rect) {
    return isValid(rect) && !rect->intersection(v).isNull();
  };
  const auto clampX = [&](double desired) {
    return clampedOrLow(desired, v.minX() + 8, v.maxX() - w - 8);
  };
  // Centres the card on the anchor, 8 points away. For a 300 by 200 card on a 1440 by 900 screen
  // and a selection at x 100, y 500, 200 wide and 20 high, x is 200 - 150 = 50 and y is 500 - 200
  // - 8 = 292. With the selection at y 150, the space below gives -58, so the card goes above it
  // at 170 + 8 = 178.
  const auto besideRect = [&](const platform::Rect& r) -> platform::Point {
    const double gap = context.usesPopClipAnchor ? 0 : 8;
    const double x = clampX(r.midX() - w / 2);
    // Under the anchor whenever the window's bottom stays on the screen, else above it.
    if (const double below = r.minY() - h - gap; v.minY() <= below) return {x, below};
    return {x, clampedOrLow(r.maxY() + gap, v.minY() + 8, v.maxY() - h - 8)};
  };

  if (usable(primary)) return besideRect(*primary);
  // Reached with a point when that point failed the test above, for example because it lies
  // outside the visible frame. The selection itself may still be on the screen.
  if (hasPoint && usable(context.selectionRect)) return besideRect(*context.selectionRect);
  if (usable(context.windowRect)) {
    platform::Rect visiblePart = context.windowRect->intersection(v);
    if (visiblePart.isNull()) visiblePart = v;
    // Places the card's top edge 88 points below the top of the window's visible part. For a part
    // from y 100 to 700 and a card 200 high, y is 700 - 200 - 88 = 412. If the part ends at 350,
    // that gives 62, and the lower bound raises it to 108.
    return {clampX(visiblePart.midX() - w / 2),
            clampedOrLow(visiblePart.maxY() - h - 88, visiblePart.minY() + 8,
                         visiblePart.maxY() - h - 8)};
  }
  if (!hasPoint && usable(pointRect(mouse))) return besideRect(pointRect(mouse));
  return {clampX(v.midX() - w / 2), clampedOrLow(v.midY() - h / 2, v.minY() + 8, v.maxY() - h - 8)};
}

// --- Controller
// ------------------------------------------------------------------------------------

std::shared_ptr<SkillsLauncherPanelController> SkillsLauncherPanelController::create() {
  return std::shared_ptr<SkillsLauncherPanelController>(new SkillsLauncherPanelController());
}

// The monitor is made once and lives as long as the controller; show() starts it and hide() stops
// it.
SkillsLauncherPanelController::SkillsLauncherPanelController()
    : outsideClickMonitor_(FloatingPanelOutsideClickMonitor::create()) {}

SkillsLauncherPanelController::~SkillsLauncherPanelController() { outsideClickMonitor_->stop(); }

// Can be called while the card is already up: callbacks, state and anchor are replaced, and the
// same window is moved. The controller must be owned by a shared_ptr, since the closures below
// rely on weak_from_this().
void SkillsLauncherPanelController::show(const SelectionPayload& payload, std::vector<Skill> skills,
                                         OnSelectSkill onSelectSkill, OnSubmitPrompt onSubmitPrompt,
                                         OnOpenSkillSettings onOpenSkillSettings,
                                         bool isLoadingSkills) {
  onSelectSkill_ = std::move(onSelectSkill);
  onSubmitPrompt_ = std::move(onSubmitPrompt);
  onOpenSkillSettings_ = std::move(onOpenSkillSettings);
  auto& server = platform::WindowServer::shared();
  // The mouse position is read once, at the moment of showing. Later calls to reposition() with
  // this context therefore don't follow the mouse.
  placementContext_ = SkillsLauncherPanelPlacementContext::from(payload, server.mouseLocation());
  state_ = std::make_shared<SkillsLauncherPanelState>(std::move(skills), isLoadingSkills);

  std::weak_ptr<SkillsLauncherPanelController> weak = weak_from_this();
  // The view gets a fresh ID at each show, which is how the focus handling can tell a new show
  // from a rebuild of the same card. Its closures are weak because the controller owns the window
  // that holds the view.
  auto view = std::make_shared<SkillsLauncherPanelView>(
      payload.sourceAppName, state_, platform::uuidV4String(),
      [weak](const Skill& skill) {
        if (auto self = weak.lock()) self->selectSkill(skill);
      },
      [weak](std::string prompt) {
        if (auto self = weak.lock()) self->submitPrompt(std::move(prompt));
      },
      [weak] {
        // Opening the settings leaves the card up at this point, whereas selectSkill() and
        // submitPrompt() hide it before their callback.
        auto self = weak.lock();
        if (self && self->onOpenSkillSettings_) self->onOpenSkillSettings_();
      },
      9, 4.6, 2);

  // The window is created at the first show and then reused. Its starting size is provisional, as
  // reposition() sets the real one before it is ordered front. The nonactivating style leaves the
  // other application active.
  if (!panel_) {
    panel_ = std::make_shared<KeyableFloatingPanel>(platform::Rect{0, 0, 260, 200},
                                                    platform::StyleMask::kNonactivatingPanel,
                                                    platform::BackingStoreType::buffered, false);
    configureFloatingPanelWindow(*panel_);
    // This application is usually not the active one while the card shows, so a panel that hides
    // on deactivation would not stay visible.
    panel_->setHidesOnDeactivate(false);
  }
  // A fade still running from an earlier hide must not order this show out.
  ++closeAnimationGeneration_;
  if (hostingView_) {
    hostingView_->setRootView(view);
  } else {
    hostingView_ = std::make_shared<ui::HostingView>(view);
    panel_->setContentView(hostingView_);
  }
  // Runs after the new root view is set and before the window comes forward, so the card appears
  // at its final size and place. The alpha is then restored, because an earlier fade may have
  // lowered it.
  reposition(*placementContext_);
  panel_->setAlphaValue(1);
  // Made key by whoever presents the card (the surface arbiter), so its prompt takes the keys.
  panel_->orderFrontRegardless();
  // Announced once the window is on screen, so a listener that reacts to the change finds the card
  // already there.
  setShowing(true);
  outsideClickMonitor_->start(panel_, SkillsLauncherPanelView::kSurfaceMargin,
                              SkillsLauncherPanelView::kCornerRadius, [weak] {
                                if (auto self = weak.lock()) self->hide();
                              });
}

// Can be called at any time, even before the first show or during a fade. The owner hears that the
// card is hidden before the fade ends, and clearing the placement context leaves a late skills
// refresh nothing to reposition with.
void SkillsLauncherPanelController::hide() {
  outsideClickMonitor_->stop();
  setShowing(false);
  placementContext_.reset();
  // Remembers this hide. Another hide() or show() raises the counter, so the check of an older
  // fade fails and the latest call decides what happens to the window.
  const auto generation = ++closeAnimationGeneration_;
  if (!panel_) return;
  // Nothing visible is left to fade, so the window is ordered out at once.
  if (!panel_->isVisible() || panel_->alphaValue() <= 0.001) {
    panel_->orderOut();
    return;
  }
  std::weak_ptr<SkillsLauncherPanelController> weak = weak_from_this();
  fadeOutFloatingPanel(panel_, kFadeDuration, [weak, generation, panel = panel_] {
    auto self = weak.lock();
    // A show since the fade began keeps the card on screen.
    return self && self->closeAnimationGeneration_ == generation && !self->isShowing_ &&
           self->panel_ == panel;
  });
}

void SkillsLauncherPanelController::reposition(const SkillsLauncherPanelPlacementContext& context) {
  if (!panel_ || !hostingView_) return;
  // Layout has to run before measuring; otherwise the fitting size could still be that of the old
  // skill list or loading row.
  hostingView_->layoutSubtreeIfNeeded();
  const platform::Size size = hostingView_->fittingSize();
  panel_->setContentSize(size);
  auto& server = platform::WindowServer::shared();
  // The origin is worked out from the window's frame size after resizing, since it is the frame
  // that gets positioned.
  panel_->setFrameOrigin(skillsLauncherPanelOrigin(context, panel_->frame().size, server.screens(),
                                                   server.mainScreen()));
}

// The visible card's rectangle without the transparent margin, for placing what follows the
// choice. Empty until the window has been created.
std::optional<platform::Rect> SkillsLauncherPanelController::anchorRect() const {
  if (!panel_) return std::nullopt;
  return panel_->frame().insetBy(SkillsLauncherPanelView::kSurfaceMargin,
                                 SkillsLauncherPanelView::kSurfaceMargin);
}

// Takes the anchor and a copy of the callback before hiding. hide() notifies the visibility
// listener, and a show() from there would replace the stored callback and move the window.
void SkillsLauncherPanelController::selectSkill(const Skill& skill) {
  const auto anchor = anchorRect();
  auto callback = onSelectSkill_;
  hide();
  if (callback) callback(skill, anchor);
}

void SkillsLauncherPanelController::submitPrompt(std::string prompt) {
  const auto anchor = anchorRect();
  auto callback = onSubmitPrompt_;
  hide();
  if (callback) callback(std::move(prompt), anchor);
}

void SkillsLauncherPanelController::setShowing(bool showing) {
  // Repeated calls with the same value are dropped, so a second show() over a visible card sends
  // no notification. The flag is updated before the listener runs, so code that reads it from
  // there sees the new value.
  if (isShowing_ == showing) return;
  isShowing_ = showing;
  if (onVisibilityChanged) onVisibilityChanged(showing);
}

}  // namespace ondrel
