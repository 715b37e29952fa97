/*
 * Shows the web search picker as a transient child window beside an invisible anchor view, with a
 * second small window for the details of a hovered backend. The bridge posts each update to the
 * coordinator, which opens, refreshes or closes the panel according to the caller's `isPresented`
 * binding. The content views only draw a presentation and report clicks; the selection changes
 * when the caller supplies a new presentation. While the panel is open, event monitors turn
 * outside clicks, Escape and arrow keys into closing or selection calls, and closing removes them
 * again.
 */
#include "assistant/chrome/WebSearchPicker.h"

#include <algorithm>
#include <array>

#include "panels/PanelGeometry.h"
#include "platform/Localization.h"
#include "platform/async/Task.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/Event.h"

namespace ondrel {

using namespace ui;

namespace {

std::string text(std::string_view key, std::string_view english) {
  return platform::localized(key, english);
}

// The order serves both the segments from left to right and the steps of the arrow keys, whose
// index is clamped to 0…2 and so relies on three entries.
constexpr std::array<AIWebSearchMode, 3> kModes = {AIWebSearchMode::off, AIWebSearchMode::autoMode,
                                                   AIWebSearchMode::on};

double pick(bool dark, double darkValue, double lightValue) {
  return dark ? darkValue : lightValue;
}

// Hover state that outlives a single body pass. The hover handlers hold it weakly.
struct PickerLocal {
  Observable<std::optional<AIWebSearchMode>> hoveredMode;
  Observable<std::optional<AIWebSearchBackend>> hoveredBackend;
};

}  // namespace

std::string pickerShortTitle(AIWebSearchMode mode) {
  switch (mode) {
    case AIWebSearchMode::off:
      return text("assistant.web_search.mode.off", "Off");
    case AIWebSearchMode::autoMode:
      return text("assistant.web_search.mode.auto", "Auto");
    case AIWebSearchMode::on:
      return text("assistant.web_search.mode.always_short", "Always");
  }
  // Reached only for a value outside the enumerators handled above.
  return {};
}

CustomButtonStyle webSearchPillButtonStyle() {
  return [](const ButtonStyleConfiguration& configuration) {
    return configuration.label.opacity(configuration.isPressed ? 0.72 : 1);
  };
}

// Selection comes from the presentation alone; the local state adds nothing but hover highlights.
// A click therefore changes the look of a segment or row only after the caller has passed in a new
// presentation.
Node WebSearchPickerPanelContent::body(ViewContext& context) const {
  auto local = context.local<PickerLocal>();
  bool dark = context.environment().colorScheme == ColorScheme::dark;
  const auto& p = presentation_;
  auto hoveredMode = local->hoveredMode.get();
  auto hoveredBackend = local->hoveredBackend.get();
  auto weak = std::weak_ptr<PickerLocal>(local);

  std::vector<Node> cells;
  for (AIWebSearchMode mode : kModes) {
    bool selected = mode == p.mode;
    Node background;
    // The selected look takes precedence over hover, and a cell that is neither gets an empty
    // background.
    if (selected) {
      background = ShapeNode(Shape::roundedRectangle(7, true))
                       .fill(Color::primary().withOpacity(pick(dark, 0.18, 0.10)));
    } else if (hoveredMode == mode) {
      background =
          ShapeNode(Shape::roundedRectangle(7, true)).fill(Color::primary().withOpacity(0.06));
    }
    // Copied into a local so that the button's closure owns the callback and does not refer to
    // this view.
    auto onSelectMode = onSelectMode_;
    // The unlimited maximum size lets the label fill its cell, so the background covers the cell
    // and not just the text.
    Node label = Text(pickerShortTitle(mode))
                     .font(Font::system(12, selected ? FontWeight::medium : FontWeight::regular))
                     .foregroundStyle(selected ? Color::primary() : Color::secondary())
                     .frame(FrameSpec{.maxWidth = std::numeric_limits<double>::infinity(),
                                      .maxHeight = std::numeric_limits<double>::infinity()})
                     .background(background);
    cells.push_back(Button(label, [onSelectMode, mode] { onSelectMode(mode); })
                        .buttonStyle(ButtonStyleKind::plain)
                        .accessibilityLabel(pickerShortTitle(mode))
                        .accessibilityAddTraits(selected ? AccessibilityTrait::kSelected : 0)
                        .onHover([weak, mode](bool inside) {
                          if (auto l = weak.lock()) {
                            l->hoveredMode.set(inside ? std::optional(mode) : std::nullopt);
                          }
                        })
                        .id(std::string("mode-") + pickerShortTitle(mode)));
  }
  // The outer radius of 9 equals the cells' radius of 7 plus the padding of 2, so the two curves
  // run parallel.
  Node segment = HStack(VerticalAlignment::center, 0, std::move(cells))
                     .padding(2)
                     .frame(std::nullopt, 32)
                     .background(ShapeNode(Shape::roundedRectangle(9, true))
                                     .fill(Color::primary().withOpacity(pick(dark, 0.10, 0.06))))
                     .id("modeSegment");

  auto onHoverBackend = onHoverBackend_;
  // A backend row around its label: the highlight, the hit area and the reach into the margins.
  auto row = [&](Node label, AIWebSearchBackend backend, bool enabled, std::function<void()> action,
                 std::optional<WebSearchBackendHoverDetail> detail, std::string id) {
    Node highlight;
    // A disabled row gets no highlight, yet the hover handler below does not depend on `enabled`,
    // so it can still pass on the reason why the backend is unavailable.
    if (hoveredBackend == backend && enabled) {
      highlight = ShapeNode(Shape::roundedRectangle(8, true))
                      .fill(Color::primary().withOpacity(pick(dark, 0.16, 0.08)))
                      .id(id + "-highlight");
    }
    // The 8 points of padding inside are offset by -8 outside the button. With the panel's padding
    // of 16, the label stays aligned with the headings at 16 while the highlight starts at 8.
    Node framed = std::move(label)
                      .padding(Edge::kHorizontal, 8)
                      .frame(FrameSpec{.maxWidth = std::numeric_limits<double>::infinity(),
                                       .minHeight = 34,
                                       .alignment = Alignment::leading()})
                      .contentShape(Shape::rectangle())
                      .background(highlight);
    return Button(framed, std::move(action))
        .buttonStyle(ButtonStyleKind::plain)
        .disabled(!enabled)
        .onHover([weak, backend, detail, onHoverBackend](bool inside) {
          if (auto l = weak.lock()) {
            l->hoveredBackend.set(inside ? std::optional(backend) : std::nullopt);
          }
          // A row without a detail, such as the setup row, does not call the hover callback at
          // all.
          if (detail && onHoverBackend) onHoverBackend(inside ? detail : std::nullopt);
        })
        .padding(Edge::kHorizontal, -8)
        .id(std::move(id));
  };
  auto backendLabel = [&](const std::string& title, bool enabled, AIWebSearchBackend backend) {
    std::vector<Node> parts = {Text(title)
                                   .font(Font::system(13))
                                   .foregroundStyle(enabled ? Color::primary() : Color::tertiary())
                                   .lineLimit(1),
                               Spacer(12)};
    // The mark follows the selected backend even if that backend is currently unavailable.
    if (p.selectedBackend == backend) {
      parts.push_back(SystemImage("checkmark")
                          .font(Font::system(10, FontWeight::medium))
                          .foregroundStyle(Color::primary())
                          .frame(12, std::nullopt)
                          .accessibilityHidden()
                          .id("checkmark"));
    }
    return HStack(VerticalAlignment::center, 10, std::move(parts));
  };

  // The reason for being unavailable, if there is one, replaces the normal description both in the
  // hover panel and as the accessibility value.
  std::string nativeDetail = p.nativeSearchUnavailableReason.value_or(p.nativeSearchDetail);
  auto onSelectBackend = onSelectBackend_;
  Node nativeRow =
      row(
          backendLabel(p.nativeSearchTitle, p.nativeSearchIsAvailable,
                       AIWebSearchBackend::providerNative),
          AIWebSearchBackend::providerNative, p.nativeSearchIsAvailable,
          [onSelectBackend] { onSelectBackend(AIWebSearchBackend::providerNative); },
          WebSearchBackendHoverDetail{p.nativeSearchTitle, nativeDetail}, "nativeRow")
          .accessibilityLabel(p.nativeSearchTitle)
          .accessibilityValue(nativeDetail)
          .accessibilityAddTraits(p.selectedBackend == AIWebSearchBackend::providerNative
                                      ? AccessibilityTrait::kSelected
                                      : 0);
  std::string extensionTitle = text("assistant.web_search.backend.extension", "Extension Search");
  Node extensionRow;
  // The extension row has two forms. Once set up it selects the backend; before that it stays
  // enabled but runs the setup callback, shows no check mark and passes no hover detail.
  if (!p.extensionSearchNeedsSetup) {
    extensionRow =
        row(
            backendLabel(extensionTitle, true, AIWebSearchBackend::ondrelExtension),
            AIWebSearchBackend::ondrelExtension, true,
            [onSelectBackend] { onSelectBackend(AIWebSearchBackend::ondrelExtension); },
            WebSearchBackendHoverDetail{extensionTitle, p.ondrelSearchDetail}, "extensionRow")
            .accessibilityLabel(extensionTitle)
            .accessibilityValue(p.ondrelSearchDetail)
            .accessibilityAddTraits(p.selectedBackend == AIWebSearchBackend::ondrelExtension
                                        ? AccessibilityTrait::kSelected
                                        : 0);
  } else {
    std::string required = text("assistant.web_search.setup_required", "Setup required");
    Node label = HStack(
        VerticalAlignment::center, 10,
        {VStack(HorizontalAlignment::leading, 2,
                {Text(extensionTitle).font(Font::system(13)).foregroundStyle(Color::primary()),
                 Text(required).font(Font::system(10)).foregroundStyle(Color::secondary())}),
         Spacer(12),
         Text(text("assistant.web_search.setup_action", "Set Up"))
             .font(Font::system(12))
             .foregroundStyle(Color::secondary()),
         SystemImage("chevron.right")
             .font(Font::system(9, FontWeight::semibold))
             .foregroundStyle(Color::tertiary())
             .accessibilityHidden()});
    extensionRow = row(std::move(label), AIWebSearchBackend::ondrelExtension, true,
                       onSetupExtensionSearch_, std::nullopt, "setupRow")
                       .accessibilityLabel(
                           text("assistant.web_search.setup_extension", "Set Up Extension Search…"))
                       .accessibilityValue(required);
  }

  return VStack(HorizontalAlignment::leading, 0,
                {Text(text("assistant.web_search.panel.title", "Web Search"))
                     .font(Font::system(13, FontWeight::semibold))
                     .foregroundStyle(Color::primary())
                     .padding(Edge::kBottom, 14),
                 Text(text("assistant.web_search.menu.mode", "Search Mode"))
                     .font(Font::system(10))
                     .foregroundStyle(Color::secondary())
                     .padding(Edge::kBottom, 8),
                 segment, Divider().padding(Edge::kVertical, 12),
                 Text(text("assistant.web_search.menu.backend", "Search With"))
                     .font(Font::system(10))
                     .foregroundStyle(Color::secondary())
                     .padding(Edge::kBottom, 6),
                 nativeRow, extensionRow})
      .padding(16)
      .frame(
          FrameSpec{.minWidth = kWidth, .maxWidth = kWidth, .alignment = Alignment::topLeading()})
      .id("webSearchPicker");
}

Node WebSearchBackendDetailPanelContent::body(ViewContext&) const {
  // The width is fixed at 250 and the detail text may grow in height, so long descriptions wrap.
  // The panel is hidden from accessibility because the rows already carry the same text as their
  // value.
  return VStack(HorizontalAlignment::leading, 7,
                {Text(title_)
                     .font(Font::system(13, FontWeight::semibold))
                     .foregroundStyle(Color::primary())
                     .id("detailTitle"),
                 Text(detail_)
                     .font(Font::system(12))
                     .foregroundStyle(Color::secondary())
                     .id("detailText")
                     .fixedSize(false, true)})
      .padding(14)
      .frame(FrameSpec{.minWidth = 250, .maxWidth = 250, .alignment = Alignment::leading()})
      .accessibilityHidden();
}

// --- Presenter -----------------------------------------------------------------------------------

WebSearchPickerCoordinator::~WebSearchPickerCoordinator() {
  // Teardown does not go through `closePanel`, so the caller's binding is not written. The close
  // callbacks are cleared first, then each panel is detached from its parent window and taken off
  // the screen.
  removeEventMonitors();
  if (detailPanel_) {
    detailPanel_->onWillClose = nullptr;
    if (auto parent = detailPanel_->parentWindow()) parent->removeChildWindow(detailPanel_);
    detailPanel_->orderOut();
  }
  if (panel_) {
    panel_->onWillClose = nullptr;
    if (auto parent = panel_->parentWindow()) parent->removeChildWindow(panel_);
    panel_->orderOut();
  }
}

void WebSearchPickerCoordinator::update(Parent parent,
                                        const std::shared_ptr<PlatformView>& anchor) {
  // The new parent is stored before the binding is read, so the decision and everything drawn
  // afterwards use the current values. Closing passes false because the binding already says so.
  parent_ = std::move(parent);
  anchorView_ = anchor;
  if (parent_.isPresented.get()) {
    presentPanel();
  } else {
    closePanel(false);
  }
}

// The anchor's top has the larger y on the screen, so the lower of the two converted values
// becomes the origin. A top at 700 and a bottom at 670 give y 670 and height 30. There is no
// rectangle while the anchor is gone or has no hosting view.
std::optional<platform::Rect> WebSearchPickerCoordinator::anchorRectOnScreen() const {
  auto anchor = anchorView_.lock();
  if (!anchor || !anchor->hostingView()) return std::nullopt;
  auto* host = anchor->hostingView();
  platform::Point topLeft = host->convertToScreen({anchor->frame.minX(), anchor->frame.minY()});
  platform::Point bottomRight = host->convertToScreen({anchor->frame.maxX(), anchor->frame.maxY()});
  return platform::Rect{topLeft.x, std::min(topLeft.y, bottomRight.y), bottomRight.x - topLeft.x,
                        std::abs(topLeft.y - bottomRight.y)};
}

std::shared_ptr<const View> WebSearchPickerCoordinator::makePanelContent() {
  // The callbacks hold the coordinator weakly: it owns the hosting view that shows this content,
  // and a strong reference back would form a cycle.
  std::weak_ptr<WebSearchPickerCoordinator> weak = weak_from_this();
  auto onSetup = [weak] {
    auto self = weak.lock();
    if (!self) return;
    // Copied before the panel closes, because closing writes the binding and the callback must not
    // depend on what `parent_` holds after that. The setup then runs with the picker already gone.
    auto setup = self->parent_.onSetupExtensionSearch;
    self->closePanel(true);
    if (setup) setup();
  };
  auto onHover = [weak](std::optional<WebSearchBackendHoverDetail> detail) {
    auto self = weak.lock();
    if (!self) return;
    if (!detail) {
      self->closeDetailPanel();
    } else {
      self->showDetailPanel(detail->title, detail->detail);
    }
  };
  auto content = std::make_shared<WebSearchPickerPanelContent>(
      parent_.presentation, parent_.onSelectMode, parent_.onSelectBackend, onSetup, onHover);
  // Puts the content on the glass background without the content view having to know about it.
  class Wrapped final : public View {
   public:
    explicit Wrapped(std::shared_ptr<const View> content) : content_(std::move(content)) {}
    Node body(ViewContext&) const override {
      return pickerGlassBackground(embed(content_), Material::regular(), 20);
    }

   private:
    std::shared_ptr<const View> content_;
  };
  return std::make_shared<Wrapped>(content);
}

// Safe to repeat on every update. A visible panel with an equal presentation just becomes key
// again, a visible one with a new presentation gets new content and height in place, and a hidden
// or new one is filled, positioned and shown. Without an anchor in a window nothing happens.
void WebSearchPickerCoordinator::presentPanel() {
  auto anchor = anchorView_.lock();
  platform::Window* window = anchor ? anchor->window() : nullptr;
  if (!window) return;
  isClosingPanel_ = false;
  if (!panel_) {
    panel_ = std::make_shared<AssistantTransientPanel>(platform::Rect{0, 0, 0, 0},
                                                       platform::StyleMask::kBorderless);
    panel_->setOpaque(false);
    panel_->setBackgroundColor("clear");
    panel_->setHasShadow(true);
    panel_->setHidesOnDeactivate(false);
    panel_->setLevel(window->level());
    panel_->setCollectionBehavior(platform::CollectionBehavior::kTransient |
                                  platform::CollectionBehavior::kIgnoresCycle);
    std::weak_ptr<WebSearchPickerCoordinator> weak = weak_from_this();
    // The raw pointer is only compared, never dereferenced. Capturing the shared pointer would
    // make the panel own itself through its own callback.
    const platform::Window* identity = panel_.get();
    panel_->onWillClose = [weak, identity] {
      if (auto self = weak.lock()) self->windowWillClose(identity);
    };
  }
  // A freshly made panel has no content yet, so it counts as changed whatever the stored
  // presentation is.
  bool unchanged = panel_->contentView() && renderedPresentation_ == parent_.presentation;
  if (unchanged && panel_->isVisible()) {
    panel_->makeKeyWindow();
    installEventMonitors();
    return;
  }
  if (!unchanged) {
    // The detail on show may describe a row of the old content, so it goes before the rows are
    // replaced.
    closeDetailPanel();
    auto content = makePanelContent();
    // Replacing the root view keeps the existing hosting view, which is already the panel's
    // content view.
    if (hostingView_) {
      hostingView_->setRootView(content);
    } else {
      hostingView_ = std::make_shared<HostingView>(content);
      panel_->setContentView(hostingView_);
    }
    renderedPresentation_ = parent_.presentation;
    ++renders_;
    // An open panel keeps its origin and takes on the new content's height. The origin is the
    // lower left corner, so the panel grows or shrinks at its top edge.
    if (panel_->isVisible()) {
      platform::Point origin = panel_->frame().origin;
      double height = hostingView_->fittingSize().height;
      panel_->setFrame({origin, {WebSearchPickerPanelContent::kWidth, height}}, true);
      panel_->makeKeyWindow();
      installEventMonitors();
      return;
    }
  }
  // Placement comes after the content is set, because the height is taken from the hosting view's
  // fitting size.
  positionPanel();
  auto owner = window->shared_from_this();
  owner->addChildWindow(panel_);
  panel_->orderFrontRegardless();
  panel_->makeKeyWindow();
  panel_->makeFirstResponder(nullptr);
  installEventMonitors();
}

// Prefers the place 8 points above the anchor, centred on it, and falls back to 8 points below. It
// leaves the frame alone if no screen or anchor rectangle can be found.
void WebSearchPickerCoordinator::positionPanel() {
  auto anchor = anchorView_.lock();
  if (!anchor || !anchor->window() || !panel_) return;
  auto& server = platform::WindowServer::shared();
  auto screen = screenContainingAnchor(server.screens(), anchor->window()->frame());
  if (!screen) screen = server.mainScreen();
  if (!screen) return;
  auto r = anchorRectOnScreen();
  if (!r) return;
  double height = hostingView_ ? hostingView_->fittingSize().height : 300;
  constexpr double width = WebSearchPickerPanelContent::kWidth;
  platform::Rect v = screen->visibleFrame;
  // Keeps a margin of 10 points on each side of the visible area.
  v = {v.minX() + 10, v.minY() + 10, v.width() - 20, v.height() - 20};
  double x = r->midX() - width / 2;
  double y = r->maxY() + 8;
  // With a visible area from 0 to 900 the upper limit is 890. An anchor from 600 to 630 and a
  // height of 300 give y 638, whose top would be 938, so the panel goes below at 600 - 300 - 8 =
  // 292.
  if (v.maxY() < y + height) y = r->minY() - height - 8;
  // The right and upper limits are applied last, so they win when the panel is larger than the
  // space available.
  x = std::min(std::max(x, v.minX()), v.maxX() - width);
  y = std::min(std::max(y, v.minY()), v.maxY() - height);
  panel_->setFrame({x, y, width, height}, true);
}

// Each monitor and the observer is checked on its own, so repeated calls from `presentPanel` do
// not register anything twice.
void WebSearchPickerCoordinator::installEventMonitors() {
  auto& server = platform::WindowServer::shared();
  std::weak_ptr<WebSearchPickerCoordinator> weak = weak_from_this();
  // The close runs as a separate task on the main executor, not inside the callback of the monitor
  // or observer that it removes.
  auto closeLater = [weak] {
    platform::spawnOnMain([weak]() -> platform::Task<void> {
      if (auto self = weak.lock()) self->closePanel(true);
      co_return;
    }).detach();
  };
  if (localEventMonitor_ == 0) {
    localEventMonitor_ = server.addLocalMonitor(
        platform::EventMasks::kLeftMouseDown | platform::EventMasks::kRightMouseDown |
            platform::EventMasks::kOtherMouseDown | platform::EventMasks::kKeyDown,
        [weak](const platform::Event& event) -> std::optional<platform::Event> {
          auto self = weak.lock();
          // With the coordinator gone, the event passes through untouched.
          if (!self) return event;
          return self->handleLocalEvent(event);
        });
  }
  if (globalEventMonitor_ == 0) {
    // This callback returns no event, so unlike the local monitor it can only watch a click and
    // cannot swallow it.
    globalEventMonitor_ = server.addGlobalMonitor(
        platform::EventMasks::kLeftMouseDown | platform::EventMasks::kRightMouseDown |
            platform::EventMasks::kOtherMouseDown,
        [closeLater](const platform::Event&) { closeLater(); });
  }
  if (!appDeactivateObserver_) {
    appDeactivateObserver_ = platform::NotificationCenter::defaultCenter()->addObserver(
        platform::Application::kDidResignActiveNotification,
        [closeLater](const platform::Notification&) { closeLater(); });
  }
}

void WebSearchPickerCoordinator::removeEventMonitors() {
  // `current()` may yield no server, in which case there is nothing to unregister from. The
  // identifiers are still reset to 0, which stands for "not installed", so a second call has no
  // effect.
  auto server = platform::WindowServer::current();
  if (localEventMonitor_ != 0) {
    if (server) server->removeMonitor(localEventMonitor_);
    localEventMonitor_ = 0;
  }
  if (globalEventMonitor_ != 0) {
    if (server) server->removeMonitor(globalEventMonitor_);
    globalEventMonitor_ = 0;
  }
  if (appDeactivateObserver_) {
    appDeactivateObserver_->remove();
    appDeactivateObserver_.reset();
  }
}

// Returning the event lets it continue; returning nothing swallows it. An outside click is
// swallowed as it closes the picker, so a click on the control beneath the anchor does not also
// trigger that control.
std::optional<platform::Event> WebSearchPickerCoordinator::handleLocalEvent(
    const platform::Event& event) {
  if (!panel_) return event;
  // The monitor asks only for mouse presses and key presses, so whatever is not a key press here
  // is a mouse press.
  if (event.type != platform::EventType::keyDown) {
    // The pointer's screen position can be compared with the panel's frame whichever window the
    // event belongs to.
    platform::Point mouse = platform::WindowServer::shared().mouseLocation();
    platform::Rect f = panel_->frame();
    bool inside =
        mouse.x >= f.minX() && mouse.x <= f.maxX() && mouse.y >= f.minY() && mouse.y <= f.maxY();
    if (inside) return event;
    closePanel(true);
    return std::nullopt;
  }
  // Keys meant for other windows keep working while the picker is open.
  if (event.windowNumber != panel_->windowNumber()) return event;
  const auto& p = parent_.presentation;
  switch (event.keyCode) {
    case platform::KeyCode::kEscape:
      closePanel(true);
      return std::nullopt;
    case platform::KeyCode::kLeftArrow:
    case platform::KeyCode::kRightArrow: {
      // From auto (index 1) the right arrow gives index 2, on. Another press gives 3, clamped to
      // 2, which equals the current mode, so no callback runs. The key is swallowed either way,
      // and a mode not in the list counts as index 0.
      auto found = std::ranges::find(kModes, p.mode);
      int index = found == kModes.end() ? 0 : static_cast<int>(found - kModes.begin());
      index += event.keyCode == platform::KeyCode::kLeftArrow ? -1 : 1;
      index = std::clamp(index, 0, 2);
      if (kModes[index] != p.mode && parent_.onSelectMode) parent_.onSelectMode(kModes[index]);
      return std::nullopt;
    }
    case platform::KeyCode::kDownArrow:
      moveBackendSelection(false);
      return std::nullopt;
    case platform::KeyCode::kUpArrow:
      moveBackendSelection(true);
      return std::nullopt;
    default:
      return event;
  }
}

// The native row is above the extension row. Up moves to native search only if it is available;
// down moves to the extension, or starts its setup if that is still needed. At either end the call
// does nothing.
void WebSearchPickerCoordinator::moveBackendSelection(bool up) {
  const auto& p = parent_.presentation;
  if (up) {
    if (p.selectedBackend == AIWebSearchBackend::ondrelExtension && p.nativeSearchIsAvailable &&
        parent_.onSelectBackend) {
      parent_.onSelectBackend(AIWebSearchBackend::providerNative);
    }
    return;
  }
  if (p.selectedBackend == AIWebSearchBackend::ondrelExtension) return;
  if (p.extensionSearchNeedsSetup) {
    // Copied before closing for the same reason as in the setup row: the binding is written in
    // between.
    auto setup = parent_.onSetupExtensionSearch;
    closePanel(true);
    if (setup) setup();
  } else if (parent_.onSelectBackend) {
    parent_.onSelectBackend(AIWebSearchBackend::ondrelExtension);
  }
}

void WebSearchPickerCoordinator::closePanel(bool notifyBinding) {
  // The flag stops a nested call, such as one set off by the binding write below, from running the
  // teardown a second time.
  if (isClosingPanel_) return;
  isClosingPanel_ = true;
  removeEventMonitors();
  closeDetailPanel();
  if (panel_) {
    // The member is emptied before the window is closed, so code reached during the close finds no
    // current panel.
    auto panel = std::move(panel_);
    panel_.reset();
    if (auto parent = panel->parentWindow()) parent->removeChildWindow(panel);
    panel->orderOut();
    // Without its callback the panel's `close` does not lead into `windowWillClose`, which would
    // write the binding even when `notifyBinding` is false.
    panel->onWillClose = nullptr;
    panel->close();
  }
  hostingView_.reset();
  // Forgetting the presentation makes the next opening build its content anew.
  renderedPresentation_.reset();
  // Written only after the panel and its state are gone, so whoever observes the binding sees the
  // picker fully closed.
  if (notifyBinding) parent_.isPresented.set(false);
  isClosingPanel_ = false;
}

// Handles a window closed by something other than this coordinator. For the picker it drops the
// state and clears the binding; for the detail panel it only lets go of the window and its
// content. A window that matches neither is ignored.
void WebSearchPickerCoordinator::windowWillClose(const platform::Window* window) {
  if (panel_ && window == panel_.get()) {
    removeEventMonitors();
    closeDetailPanel();
    panel_.reset();
    hostingView_.reset();
    renderedPresentation_.reset();
    parent_.isPresented.set(false);
  } else if (detailPanel_ && window == detailPanel_.get()) {
    detailPanel_.reset();
    detailHostingView_.reset();
  }
}

void WebSearchPickerCoordinator::showDetailPanel(const std::string& title,
                                                 const std::string& detail) {
  auto anchor = anchorView_.lock();
  platform::Window* window = anchor ? anchor->window() : nullptr;
  // Details exist only beside an open picker.
  if (!window || !panel_) return;
  if (!detailPanel_) {
    detailPanel_ = std::make_shared<WebSearchHoverDetailPanel>(platform::Rect{0, 0, 0, 0},
                                                               platform::StyleMask::kBorderless);
    detailPanel_->setOpaque(false);
    detailPanel_->setBackgroundColor("clear");
    detailPanel_->setHasShadow(true);
    detailPanel_->setHidesOnDeactivate(false);
    detailPanel_->setLevel(window->level());
    detailPanel_->setCollectionBehavior(platform::CollectionBehavior::kTransient |
                                        platform::CollectionBehavior::kIgnoresCycle);
    std::weak_ptr<WebSearchPickerCoordinator> weak = weak_from_this();
    const platform::Window* identity = detailPanel_.get();
    detailPanel_->onWillClose = [weak, identity] {
      if (auto self = weak.lock()) self->windowWillClose(identity);
    };
  }
  // The panel takes no mouse events, so appearing near the pointer it does not end the hover that
  // opened it.
  detailPanel_->setIgnoresMouseEvents(true);
  class Wrapped final : public View {
   public:
    Wrapped(std::string title, std::string detail)
        : title_(std::move(title)), detail_(std::move(detail)) {}
    Node body(ViewContext&) const override {
      return pickerGlassBackground(
          embed(std::make_shared<WebSearchBackendDetailPanelContent>(title_, detail_)),
          Material::regular(), 16);
    }

   private:
    std::string title_, detail_;
  };
  auto content = std::make_shared<Wrapped>(title, detail);
  // Moving from one row to another reuses the window and its hosting view and swaps only the text.
  if (detailHostingView_) {
    detailHostingView_->setRootView(content);
  } else {
    detailHostingView_ = std::make_shared<HostingView>(content);
    detailPanel_->setContentView(detailHostingView_);
  }
  // Done on every call, since both the text's size and the pointer's position may have changed;
  // the window is attached and ordered front only if it is not yet visible.
  positionDetailPanel();
  if (!detailPanel_->isVisible()) {
    window->shared_from_this()->addChildWindow(detailPanel_);
    detailPanel_->orderFrontRegardless();
  }
}

// Sits 8 points to the left of the picker and is centred vertically on the pointer, then kept
// within the visible area less its margin of 10.
void WebSearchPickerCoordinator::positionDetailPanel() {
  if (!detailPanel_ || !panel_) return;
  auto& server = platform::WindowServer::shared();
  auto screen = screenContainingAnchor(server.screens(), panel_->frame());
  if (!screen) screen = server.mainScreen();
  if (!screen) return;
  platform::Size size =
      detailHostingView_ ? detailHostingView_->fittingSize() : platform::Size{250, 72};
  platform::Rect v = screen->visibleFrame;
  v = {v.minX() + 10, v.minY() + 10, v.width() - 20, v.height() - 20};
  platform::Rect p = panel_->frame();
  double x = p.minX() - size.width - 8;
  double y = server.mouseLocation().y - size.height / 2;
  // With the picker at x 200 and a detail width of 250, x would be 200 - 250 - 8 = -58, left of
  // the limit, so the panel moves to the picker's right side.
  if (x < v.minX()) x = p.maxX() + 8;
  x = std::min(std::max(x, v.minX()), v.maxX() - size.width);
  y = std::min(std::max(y, v.minY()), v.maxY() - size.height);
  detailPanel_->setFrame({x, y, size.width, size.height}, true);
}

// Follows the order of `closePanel`: empty the member, detach from the parent, hide, clear the
// callback, close. It can be called when no detail is showing.
void WebSearchPickerCoordinator::closeDetailPanel() {
  if (detailPanel_) {
    auto detail = std::move(detailPanel_);
    detailPanel_.reset();
    if (auto parent = detail->parentWindow()) parent->removeChildWindow(detail);
    detail->orderOut();
    detail->onWillClose = nullptr;
    detail->close();
  }
  detailHostingView_.reset();
}

std::shared_ptr<void> WebSearchPickerPanelPresenter::makeCoordinator() {
  return std::make_shared<WebSearchPickerCoordinator>(parent_);
}

namespace {
// The anchor: an invisible view with the pill's frame that lets every click through.
class PickerAnchorView final : public PlatformView {
 public:
  PlatformView* hitTest(platform::Point) override { return nullptr; }
};
}  // namespace

std::shared_ptr<PlatformView> WebSearchPickerPanelPresenter::makeView(BridgeContext&) {
  auto view = std::make_shared<PickerAnchorView>();
  view->isAccessibilityElement = false;
  return view;
}

void WebSearchPickerPanelPresenter::updateView(PlatformView& view, BridgeContext& context) {
  // The context carries the coordinator without its type; the cast relies on `makeCoordinator`
  // having created it.
  auto coordinator = std::static_pointer_cast<WebSearchPickerCoordinator>(context.coordinator);
  auto anchor = std::static_pointer_cast<PlatformView>(view.shared_from_this());
  // After the update: the anchor needs its frame and window before the panel is placed.
  platform::postToMain([weak = std::weak_ptr<WebSearchPickerCoordinator>(coordinator),
                        anchorWeak = std::weak_ptr<PlatformView>(anchor), parent = parent_] {
    auto self = weak.lock();
    // Both are held weakly while the call waits its turn, so an update for a removed view or
    // coordinator is dropped.
    auto a = anchorWeak.lock();
    if (self && a) self->update(parent, a);
  });
}

void WebSearchPickerPanelPresenter::dismantleView(PlatformView&, BridgeContext& context) {
  auto coordinator = std::static_pointer_cast<WebSearchPickerCoordinator>(context.coordinator);
  // Removing the view closes the panel but leaves the caller's binding as it is.
  coordinator->closePanel(false);
}

Node WebSearchPickerPanelPresenter::node(WebSearchPickerCoordinator::Parent parent) {
  return PlatformViewNode(std::make_shared<WebSearchPickerPanelPresenter>(std::move(parent)))
      .id("webSearchPickerPresenter");
}

}  // namespace ondrel
