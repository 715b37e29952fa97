/*
 * Draws the floating launcher and keeps its window in place. update() puts the requested actions
 * in display order, creates the panel and its hosting view on first use, rebuilds the view only
 * when the icons change, then sizes, places and shows the window. Placement depends on the frame
 * left by the previous update, which hide() clears. Badge and assistant state reach the view
 * through the shared badge model, apart from update(). A click goes from the button through the
 * controller to the callback given last.
 */
#include "panels/AILauncher.h"

#include <algorithm>
#include <cmath>

#include "panels/BundleIconCache.h"
#include "panels/FloatingListPanel.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "platform/desktop/WindowServer.h"
#include "ui/GlassMaterialSurface.h"
#include "ui/SymbolName.h"

namespace ondrel {

using namespace ui;
using Action = AILauncherAction;

std::string aiLauncherHelpText(AILauncherAction action) {
  // There is no default case, so a compiler that checks enum switches can point out an action
  // added later; a value outside the enum gives an empty text. The other switches here work alike.
  switch (action) {
    case Action::backlinks:
      return platform::localized("Show backlinks");
    case Action::tableOfContents:
      return platform::localized("Show table of contents");
    case Action::assistant:
      return platform::localized("Open the AI assistant for this note");
    case Action::commandPalette:
      return platform::localized("Open the command palette");
    case Action::quickOpen:
      return platform::localized("Open Quick Open");
  }
  return {};
}

std::string aiLauncherSettingsTitle(AILauncherAction action) {
  switch (action) {
    case Action::backlinks:
      return platform::localized("Backlinks button");
    case Action::tableOfContents:
      return platform::localized("Table of contents button");
    case Action::assistant:
      return platform::localized("Ask AI button");
    case Action::commandPalette:
      return platform::localized("Command palette button");
    case Action::quickOpen:
      return platform::localized("Quick Open button");
  }
  return {};
}

std::string aiLauncherSystemImage(AILauncherAction action) {
  switch (action) {
    case Action::backlinks:
      return ui::symbol("arrow.uturn.backward");
    case Action::tableOfContents:
      return ui::symbol("list.bullet.indent");
    case Action::assistant:
      return ui::symbol("sparkles");
    case Action::commandPalette:
      return ui::symbol("command");
    case Action::quickOpen:
      return ui::symbol("magnifyingglass");
  }
  return {};
}

std::optional<std::string> aiLauncherResourceImage(AILauncherAction action) {
  if (action == Action::assistant) return "ai_cute_re";
  return std::nullopt;
}

std::string aiLauncherVisibilityTitle(AILauncherVisibility visibility) {
  switch (visibility) {
    case AILauncherVisibility::editorFocused:
      return platform::localized("When editing a note");
    case AILauncherVisibility::alwaysWhenNotesActive:
      return platform::localized("Always");
    case AILauncherVisibility::never:
      return platform::localized("Never");
  }
  return {};
}

// --- View
// ------------------------------------------------------------------------------------------

AILauncherPanelView::AILauncherPanelView(std::vector<AILauncherAction> icons,
                                         std::shared_ptr<AILauncherBadgeModel> badgeModel,
                                         std::function<void(AILauncherAction)> onOpenAction,
                                         double buttonSide, double outerPadding)
    : icons_(std::move(icons)),
      badgeModel_(std::move(badgeModel)),
      onOpenAction_(std::move(onOpenAction)),
      buttonSide_(buttonSide),
      outerPadding_(outerPadding) {}

Node AILauncherPanelView::button(AILauncherAction action, const EnvironmentValues& env) const {
  bool dark = env.colorScheme == ColorScheme::dark;
  // The optional decides whether a badge shows, not its number: a count of 0 still draws "0".
  // Other actions never carry one.
  auto badge = action == Action::backlinks ? badgeModel_->backlinksBadge.get() : std::nullopt;
  bool active = action == Action::assistant && badgeModel_->isAssistantActive.get();
  std::string help = aiLauncherHelpText(action);
  if (action == Action::backlinks && badge) {
    help = platform::localizedFormat("Show backlinks (%lld)", {std::to_string(badge->count)});
  } else if (action == Action::assistant && active) {
    help = platform::localized("Show Assistant");
  }
  Node icon;
  auto resource = aiLauncherResourceImage(action);
  // The bundled image is used only if the cache can supply it; otherwise the button falls back to
  // the system symbol.
  if (resource && BundleIconCache::shared().image(*resource, true)) {
    icon = Image(*resource)
               .renderingModeTemplate()
               .resizable()
               .aspectRatio(ImageScaling::fit)
               .frame(18, 18);
  } else {
    icon = SystemImage(aiLauncherSystemImage(action)).font(Font::system(18));
  }
  Node label =
      ZStack({active ? Circle().fill(Color::white().withOpacity(dark ? 0.18 : 0.9)).id("activeDisc")
                     : Node(),
              icon})
          .frame(buttonSide_, buttonSide_)
          .contentShape(Shape::circle());
  // The click handler holds its own copy of the callback and not this view, so it does not depend
  // on the view's lifetime.
  auto onOpen = onOpenAction_;
  std::string raw(rawValue(action));
  return Button(label,
                [onOpen, action] {
                  if (onOpen) onOpen(action);
                })
      .buttonStyle(ButtonStyleKind::plain)
      .focusable(false)
      .help(help)
      .accessibilityLabel(help)
      .accessibilityValue(active ? platform::localized("Open") : std::string())
      .overlay(badge ? Text(std::to_string(badge->count))
                           .font(Font::system(10, FontWeight::semibold))
                           .id("badge")
                     : Node(),
               Alignment::topTrailing())
      .zIndex(badge ? 1 : 0)
      .id("launcher-" + raw);
}

Node AILauncherPanelView::body(ViewContext& context) const {
  const auto& env = context.environment();
  Node content;
  // The paddings and spacing here must agree with windowSize(), which computes the window from the
  // same constants without measuring this content. A single button has no capsule padding, and an
  // empty list draws the assistant.
  if (icons_.size() >= 2) {
    std::vector<Node> buttons;
    for (auto action : icons_) buttons.push_back(button(action, env));
    content = HStack(VerticalAlignment::center, AILauncherPanelController::kIconSpacing,
                     std::move(buttons))
                  .padding(AILauncherPanelController::kCapsuleInnerPadding)
                  .background(LauncherGlassSurface(Shape::capsule()).id("launcherSurface"));
  } else {
    content = button(icons_.empty() ? Action::assistant : icons_.front(), env)
                  .background(LauncherGlassSurface(Shape::circle()).id("launcherSurface"));
  }
  return content.padding(outerPadding_).id("launcher");
}

// --- Controller
// ------------------------------------------------------------------------------------

std::shared_ptr<AILauncherPanelController> AILauncherPanelController::create() {
  // The constructor is private, which rules out std::make_shared. Being owned by a shared_ptr is
  // what makes weak_from_this() in update() yield a usable pointer.
  return std::shared_ptr<AILauncherPanelController>(new AILauncherPanelController());
}

AILauncherPanelController::AILauncherPanelController()
    : badgeModel(std::make_shared<AILauncherBadgeModel>()) {}

platform::Size AILauncherPanelController::windowSize(std::size_t n) {
  // Zero counts as one button, which also keeps the unsigned n - 1 below from wrapping.
  n = std::max<std::size_t>(n, 1);
  if (n == 1) return {2 * kOuterPadding + kIconSide, 2 * kOuterPadding + kIconSide};
  double edge = 2 * (kOuterPadding + kCapsuleInnerPadding);
  // Five buttons give an edge of 2 * (12 + 4) = 32, so a width of 32 + 160 + 24 = 216 and a height
  // of 64; a single one gives 56 by 56.
  return {edge + n * kIconSide + (n - 1) * kIconSpacing, edge + kIconSide};
}

platform::Point AILauncherPanelController::placement(std::optional<platform::Rect> e,
                                                     std::optional<platform::Rect> w,
                                                     platform::Size size) const {
  // The window includes 12 points of padding around the drawn surface, so moving it in by 16 - 12
  // = 4 leaves the surface 16 from the anchor's edges. With an anchor ending at x = 1000, one
  // button's window starts at 940 and its circle ends at 984.
  const double offset = kVisualAnchorInset - kOuterPadding;
  auto& server = platform::WindowServer::shared();
  auto containing = [&](const std::optional<platform::Rect>& r) -> std::optional<platform::Screen> {
    if (!r) return std::nullopt;
    for (const auto& screen : server.screens()) {
      if (screen.visibleFrame.contains(r->center())) return screen;
    }
    return std::nullopt;
  };
  auto screen = containing(w);
  if (!screen) screen = containing(e);
  if (!screen) screen = server.mainScreen();
  platform::Rect v = screen ? screen->visibleFrame : platform::Rect{};
  // The Notes window bounds the position while the editor, where known, sets the horizontal
  // anchor. If no part of the bounding frame is visible, the whole visible screen area takes its
  // place.
  platform::Rect bounds = (w ? *w : e ? *e : v).intersection(v);
  if (bounds.isEmpty()) bounds = v;
  platform::Rect anchor = e ? *e : w ? *w : v;
  double x = anchor.maxX() - size.width - offset;
  // std::clamp is undefined when its lower limit exceeds the upper one, so bounds narrower than
  // the launcher pin it to their left edge; clampY does the same with the lower edge.
  if (bounds.minX() > bounds.maxX() - size.width) {
    x = bounds.minX();
  } else {
    x = std::clamp(x, bounds.minX(), bounds.maxX() - size.width);
  }
  bool steady = isVisible_ && !currentFrame_.isEmpty();
  double y0;
  // Without a window frame, a launcher already showing keeps its height and does not jump to the
  // editor's bottom edge.
  if (w) {
    y0 = w->minY() + offset;
  } else if (steady) {
    y0 = currentFrame_.minY();
  } else {
    y0 = (e ? *e : v).minY() + offset;
  }
  double lo = bounds.minY(), hi = bounds.maxY() - size.height;
  auto clampY = [&](double value) { return lo > hi ? lo : std::clamp(value, lo, hi); };
  double y = clampY(y0);
  if (steady) {
    // The old position is clamped first, so that keeping it cannot leave the new bounds. If the
    // window's bottom drops from 100 to 90, the target is 94 and the launcher stays at 104; at 80
    // the target is 84, 20 away, and it moves. Distance is taken from where the launcher stands,
    // so small moves in one direction add up.
    double previous = clampY(currentFrame_.minY());
    if (std::abs(y - previous) <= kVerticalAnchorJitterThreshold) y = previous;
  }
  return {x, y};
}

void AILauncherPanelController::update(std::optional<platform::Rect> editorFrame,
                                       std::optional<platform::Rect> windowFrame,
                                       const std::vector<AILauncherAction>& actions,
                                       std::function<void(AILauncherAction)> onOpenAction) {
  std::vector<AILauncherAction> icons;
  // Walking the fixed order makes the caller's order and duplicates irrelevant, so neither can
  // cause a rebuild.
  for (auto action : kAILauncherDisplayOrder) {
    if (std::find(actions.begin(), actions.end(), action) != actions.end()) icons.push_back(action);
  }
  if (icons.empty()) icons.push_back(Action::assistant);
  onOpenAction_ = std::move(onOpenAction);
  if (!panel_) {
    // The size is that of one button and only provisional; setFrame() below sets the real one
    // before the panel is shown.
    panel_ = std::make_shared<platform::Panel>(platform::Rect{0, 0, 56, 56},
                                               platform::StyleMask::kNonactivatingPanel);
    configureFloatingPanelWindow(*panel_);
  }
  // The simulated desktop keeps the global domain's keys in the standard store.
  auto style = platform::UserDefaults::standard()->stringValue("AppleInterfaceStyle");
  ui::EnvironmentValues environment = ui::systemEnvironment();
  // macOS sets this key only in dark mode, so an absent value means light.
  environment.colorScheme = style && *style == "Dark" ? ColorScheme::dark : ColorScheme::light;
  bool changed = icons != currentIcons_;
  currentIcons_ = icons;
  // The controller owns the hosting view, so a strong pointer in the view's callback would form a
  // cycle. Looking up onOpenAction_ at click time also lets a new callback take effect without a
  // rebuild.
  std::weak_ptr<AILauncherPanelController> weak = weak_from_this();
  auto makeView = [&] {
    return std::make_shared<AILauncherPanelView>(
        icons, badgeModel,
        [weak](AILauncherAction action) {
          auto self = weak.lock();
          if (self && self->onOpenAction_) self->onOpenAction_(action);
        },
        kIconSide, kOuterPadding);
  };
  if (!hostingView_) {
    hostingView_ = std::make_shared<ui::HostingView>(makeView(), environment);
    panel_->setContentView(hostingView_);
  } else {
    if (changed) hostingView_->setRootView(makeView());
    if (hostingView_->environment().colorScheme != environment.colorScheme)
      hostingView_->setEnvironment(environment);
  }
  platform::Size size = windowSize(icons.size());
  platform::Point origin = placement(editorFrame, windowFrame, size);
  platform::Rect frame{origin, size};
  panel_->setFrame(frame, true);
  panel_->orderFrontRegardless();
  // Stored only after placement(), which needs the previous frame and visibility to hold the
  // launcher steady.
  currentFrame_ = frame;
  isVisible_ = true;
}

void AILauncherPanelController::hide() {
  if (panel_) panel_->orderOut();
  // Clearing the frame makes the next update() place the launcher afresh. The panel, view and
  // icons stay, so showing the same buttons again rebuilds nothing.
  currentFrame_ = {};
  isVisible_ = false;
}

void AILauncherPanelController::updateBacklinksBadge(
    std::optional<AILauncherBacklinksBadge> badge) {
  // Every view the controller builds shares this model, so the badge outlasts a change of icons;
  // an empty optional removes it.
  badgeModel->backlinksBadge.set(std::move(badge));
}

}  // namespace ondrel
