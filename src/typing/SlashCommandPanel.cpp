/*
 * Draws the slash command list and manages the floating window that holds it. The controller
 * writes commands, selection and scroll target into a shared state object, and the view builds its
 * rows from that state. Hover and tap events travel back through closures holding the controller
 * weakly, which call the handlers given to the latest show(). Two flags separate a list that is
 * closed from one merely out of sight while Notes is inactive. A remembered pointer position keeps
 * a resting mouse from taking over the selection.
 */
#include "typing/SlashCommandPanel.h"

#include <cmath>

#include "panels/BundleIconCache.h"
#include "panels/FloatingListPanel.h"
#include "panels/PanelGeometry.h"
#include "platform/Crypto.h"
#include "platform/Localization.h"
#include "platform/async/Task.h"
#include "platform/desktop/WindowServer.h"
#include "ui/GlassMaterialSurface.h"

namespace ondrel {

using namespace ui;

SlashCommandPanelState::SlashCommandPanelState() : sessionID(platform::uuidV4String()) {}

namespace {

std::string upperCased(std::string text) {
  // The cast to unsigned char is required: toupper is undefined for negative values, which bytes
  // of UTF-8 text can be where char is signed.
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The id uses the localization key rather than the shown title, so it is the same in every
// language. The list's height is computed from kHeaderHeight, not measured, so changes to the font
// or padding here need that constant checked.
Node sectionHeader(SlashCommandSection section) {
  return Text(upperCased(title(section)))
      .font(Font::system(10, FontWeight::semibold))
      .foregroundStyle(Color::secondary())
      .tracking(0.5)
      .padding(Edge::kHorizontal, 9)
      .padding(Edge::kTop, 7)
      .padding(Edge::kBottom, 3)
      .accessibilityAddTraits(AccessibilityTrait::kHeader)
      .id("slash-section-" + std::string(titleKey(section)));
}

// Prefers the bundled asset and falls back to the system symbol when the cache has no image for
// it. The asset is fitted into 14 points and then centred in 18, the same box the symbol gets, so
// titles line up in either case.
Node commandIcon(const SlashCommand& command, bool isSelected) {
  const auto style = isSelected ? Color::primary() : Color::secondary();
  if (BundleIconCache::shared().image(command.assetName, true)) {
    return Image(command.assetName)
        .renderingModeTemplate()
        .resizable()
        .aspectRatio(ImageScaling::fit)
        .frame(14, 14)
        .frame(18, 18)
        .foregroundStyle(style);
  }
  return SystemImage(command.systemImage)
      .font(Font::system(12))
      .frame(18, 18)
      .foregroundStyle(style);
}

}  // namespace

Node SlashCommandPanelView::body(ViewContext& context) const {
  auto state = state_;
  const auto& commands = state->commands.get();
  auto selected = state->selectedCommandID.get();
  auto target = state->scrollTargetCommandID.get();
  auto anchor = state->scrollAnchor.get();
  bool dark = context.environment().colorScheme == ColorScheme::dark;
  if (commands.empty()) {
    Node empty = Text(platform::localized("No matching commands"))
                     .font(Font::callout())
                     .foregroundStyle(Color::secondary())
                     .frame(FrameSpec{.maxWidth = std::numeric_limits<double>::infinity(),
                                      .alignment = Alignment::leading()})
                     .padding(Edge::kHorizontal, 10)
                     .padding(Edge::kVertical, 10)
                     .id("slash-empty");
    // Uses the same surface, width and id as the filled list, so the panel keeps its look when a
    // query stops matching.
    return floatingGlassSurface(VStack(HorizontalAlignment::leading, 4, {empty})
                                    .padding(6)
                                    .frame(kWidth, std::nullopt),
                                10)
        .padding(3)
        .id("slashCommandList");
  }
  std::vector<Node> entries;
  // Each command adds its row and at most one header, so twice the count is the upper limit.
  entries.reserve(commands.size() * 2);
  double contentHeight = 0;
  for (std::size_t index = 0; index < commands.size(); ++index) {
    const auto& command = commands[index];
    // Compares only with the previous command, so the input must already be grouped by section. If
    // a section came back later, its header would appear again with the same id.
    if (index == 0 || commands[index - 1].section() != command.section()) {
      entries.push_back(sectionHeader(command.section()));
      // The extra point stands for the stack's spacing of 1 between entries; rows add it too. The
      // two must change together.
      contentHeight += kHeaderHeight + 1;
    }
    bool isSelected = selected == command.id;
    // The handlers are copied into locals so that the row closures own them and do not refer to
    // this view object.
    auto canAcceptHover = canAcceptHover_;
    auto onHover = onHover_;
    auto onSelect = onSelect_;
    const std::string visible = command.visibleTitle();
    std::vector<Node> parts{commandIcon(command, isSelected), Text(visible).font(Font::system(12)),
                            Spacer(8)};
    // Built-in rows show what can be typed, such as "/ask"; template rows show only their title.
    if (command.kind.kind != SlashCommandKind::Case::insertTemplate) {
      parts.push_back(Text("/" + (command.aliases.empty() ? command.id : command.aliases.front()))
                          .font(Font::system(12, FontWeight::regular, FontDesign::monospaced))
                          .foregroundStyle(Color::tertiary()));
    }
    Node row =
        HStack(VerticalAlignment::center, 10, std::move(parts))
            .padding(Edge::kHorizontal, 9)
            .frame(FrameSpec{.maxWidth = std::numeric_limits<double>::infinity(),
                             .minHeight = kRowHeight,
                             .maxHeight = kRowHeight,
                             .alignment = Alignment::leading()})
            .background(ShapeNode(Shape::roundedRectangle(7, true))
                            .fill(isSelected ? Color::primary().withOpacity(dark ? 0.12 : 0.08)
                                             : Color::clear()))
            .contentShape(Shape::rectangle())
            .onHover([canAcceptHover, onHover, command](bool inside) {
              // canAcceptHover() comes after the `inside` test because it has an effect: when it
              // accepts, the controller forgets the pointer position it was ignoring. Leaving a
              // row must not trigger that.
              if (inside && canAcceptHover && canAcceptHover() && onHover) onHover(command);
            })
            .onTapGesture([onSelect, command] {
              if (onSelect) onSelect(command);
            })
            .accessibilityLabel(visible)
            .accessibilityAddTraits(AccessibilityTrait::kButton |
                                    (isSelected ? AccessibilityTrait::kSelected : 0))
            .id("slash-" + command.id);
    entries.push_back(std::move(row));
    contentHeight += kRowHeight + 1;
  }
  // A short list gets a panel of its own height; a longer one stops at the maximum and scrolls.
  double height = std::min(kMaxListHeight, contentHeight);
  Node list = ScrollViewReader([entries = std::move(entries), target, anchor,
                                session = state->sessionID.get()](const ScrollProxy& proxy) {
    Node stack = VStack(HorizontalAlignment::leading, 1, entries);
    return ScrollView(Axis::vertical, stack, true)
        .task(std::make_pair(session, std::make_pair(target, anchor)),
              [proxy, target, anchor]() -> platform::Task<void> {
                if (target) {
                  proxy.scrollTo("slash-" + *target, !anchor ? UnitPoint::center()
                                                     : anchor == SlashCommandScrollAnchor::top
                                                         ? UnitPoint::top()
                                                         : UnitPoint::bottom());
                }
                co_return;
              })
        .id("slash-scroll-" + session);
  });
  return floatingGlassSurface(
             VStack(HorizontalAlignment::leading, 4, {list.frame(kWidth - 12, height)})
                 .padding(6)
                 .frame(kWidth, std::nullopt),
             10)
      .padding(3)
      .id("slashCommandList");
}

// Ownership by a shared_ptr is a requirement: show() uses weak_from_this(), which yields an empty
// pointer otherwise, and the view's closures would then do nothing.
std::shared_ptr<FloatingCommandPanelController> FloatingCommandPanelController::create() {
  return std::shared_ptr<FloatingCommandPanelController>(new FloatingCommandPanelController());
}

FloatingCommandPanelController::FloatingCommandPanelController()
    : state_(std::make_shared<SlashCommandPanelState>()) {}

FloatingCommandPanelController::~FloatingCommandPanelController() {
  if (panel_) panel_->orderOut();
}

platform::Point FloatingCommandPanelController::position(platform::Rect caretRect,
                                                         platform::Size size) {
  return slashCommandPanelOrigin(caretRect, size);
}

// Remembers where the pointer is now; acceptsHover() refuses hover until it has moved far enough
// from there. Call it whenever rows may have moved under a mouse that did not.
void FloatingCommandPanelController::ignoreHoverAtCurrentMouseLocation() {
  ignoredHoverMouseLocation_ = platform::WindowServer::shared().mouseLocation();
}

// Opens the list or refreshes an open one. The panel and view are built on the first call and
// reused, while handlers, contents, size and position are replaced each time.
void FloatingCommandPanelController::show(std::vector<SlashCommand> commands,
                                          std::optional<std::string> selectedCommandID,
                                          std::optional<std::string> scrollTargetCommandID,
                                          std::optional<SlashCommandScrollAnchor> scrollAnchor,
                                          platform::Rect caretRect, CommandHandler onSelect,
                                          CommandHandler onHover) {
  onSelect_ = std::move(onSelect);
  onHover_ = std::move(onHover);
  if (!panel_) {
    // This size is only a starting value; the measured one replaces it further down, before the
    // panel is ordered to the front.
    panel_ = std::make_shared<platform::Panel>(platform::Rect{0, 0, 318, 280},
                                               platform::StyleMask::kNonactivatingPanel,
                                               platform::BackingStoreType::buffered, false);
    configureFloatingPanelWindow(*panel_);
    // It floats over Notes while this application is not active.
    panel_->setHidesOnDeactivate(false);
  }
  // A list hidden because Notes was deactivated still counts as showing, so calling show() then
  // continues its session.
  bool wasShowing = isShowing_;
  if (!hostingView_) {
    // The controller owns the view, so a strong pointer in these closures would form a cycle and
    // neither would be released. They read the handler members when called, which is why one view
    // can serve later calls with new handlers.
    std::weak_ptr<FloatingCommandPanelController> weak = weak_from_this();
    auto view = std::make_shared<SlashCommandPanelView>(
        state_,
        [weak] {
          auto self = weak.lock();
          return self && self->acceptsHover();
        },
        [weak](const SlashCommand& command) {
          auto self = weak.lock();
          if (self && self->onHover_) self->onHover_(command);
        },
        [weak](const SlashCommand& command) {
          // The locked pointer keeps the controller alive through the handler and the hide() after
          // it, even if the handler drops the last other reference.
          auto self = weak.lock();
          if (!self) return;
          if (self->onSelect_) self->onSelect_(command);
          self->hide();
        });
    hostingView_ = std::make_shared<HostingView>(view);
    panel_->setContentView(hostingView_);
  }
  state_->commands.set(std::move(commands));
  state_->selectedCommandID.set(std::move(selectedCommandID));
  state_->scrollTargetCommandID.set(std::move(scrollTargetCommandID));
  state_->scrollAnchor.set(scrollAnchor);
  // A refresh while the user types keeps the session; only opening from the closed state starts a
  // new one.
  if (!wasShowing) state_->sessionID.set(platform::uuidV4String());
  // Measured after the state is set, so that the size belongs to the new rows; the origin in turn
  // depends on that size.
  platform::Size size = hostingView_->fittingSize();
  panel_->setContentSize(size);
  panel_->setFrameOrigin(position(caretRect, size));
  panel_->orderFrontRegardless();
  ignoreHoverAtCurrentMouseLocation();
  isShowing_ = true;
  isHiddenForNotesDeactivation_ = false;
}

// Asks whether a hover event comes from real mouse movement over this panel. The pointer must be
// inside the frame, no other window may lie on top at that point, and it must have left the
// remembered position by at least the threshold.
bool FloatingCommandPanelController::acceptsHover() {
  if (!panel_ || !panel_->isVisible()) return false;
  auto& server = platform::WindowServer::shared();
  platform::Point mouse = server.mouseLocation();
  platform::Rect frame = panel_->frame();
  if (!(mouse.x >= frame.minX() && mouse.x <= frame.maxX() && mouse.y >= frame.minY() &&
        mouse.y <= frame.maxY())) {
    return false;
  }
  if (server.windowNumberAtPoint(mouse, 0) != panel_->windowNumber()) return false;
  if (ignoredHoverMouseLocation_ &&
      std::hypot(mouse.x - ignoredHoverMouseLocation_->x, mouse.y - ignoredHoverMouseLocation_->y) <
          kHoverMoveThreshold) {
    return false;
  }
  // One sufficient move lifts the block, so later small moves count until
  // ignoreHoverAtCurrentMouseLocation() is called again.
  ignoredHoverMouseLocation_.reset();
  return true;
}

// For selection changes that do not come from the mouse. Scrolling to the target can slide another
// row under a resting pointer, so hover is blocked again; otherwise that row could take the
// selection back.
void FloatingCommandPanelController::updateSelection(
    std::optional<std::string> selectedCommandID, std::optional<std::string> scrollTargetCommandID,
    std::optional<SlashCommandScrollAnchor> scrollAnchor) {
  state_->selectedCommandID.set(std::move(selectedCommandID));
  state_->scrollTargetCommandID.set(std::move(scrollTargetCommandID));
  state_->scrollAnchor.set(scrollAnchor);
  ignoreHoverAtCurrentMouseLocation();
}

// Clears the scroll target because the hovered row is already visible, and scrolling would move it
// away from the pointer. Hover stays enabled so the selection can follow the mouse.
void FloatingCommandPanelController::selectHoveredCommand(const std::string& commandID) {
  state_->selectedCommandID.set(commandID);
  state_->scrollTargetCommandID.set(std::nullopt);
  state_->scrollAnchor.set(std::nullopt);
}

// Ends the session: with both flags cleared, restoreAfterNotesActivation() has nothing to bring
// back, and the next show() gets a new session id. The scroll target is dropped so it cannot carry
// over.
void FloatingCommandPanelController::hide() {
  if (panel_) panel_->orderOut();
  isShowing_ = false;
  isHiddenForNotesDeactivation_ = false;
  state_->scrollTargetCommandID.set(std::nullopt);
  state_->scrollAnchor.set(std::nullopt);
}

// Leaves isShowing_ set, which is how this differs from hide(): the commands, selection and
// session wait for restoreAfterNotesActivation().
void FloatingCommandPanelController::hideForNotesDeactivation() {
  if (!isShowing_ || !panel_ || !panel_->isVisible()) return;
  panel_->orderOut();
  isHiddenForNotesDeactivation_ = true;
}

// Brings the panel back as it was, without measuring or positioning it again. The mouse may have
// moved meanwhile, so its present position becomes the ignored one.
void FloatingCommandPanelController::restoreAfterNotesActivation() {
  if (!isShowing_ || !isHiddenForNotesDeactivation_ || !panel_) return;
  panel_->orderFrontRegardless();
  ignoreHoverAtCurrentMouseLocation();
  isHiddenForNotesDeactivation_ = false;
}

}  // namespace ondrel
