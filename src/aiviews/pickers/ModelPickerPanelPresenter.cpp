/*
 * Turns a zero-size node into desktop windows. Each view update copies the presenter's values into
 * the coordinator and posts an open or a close to the main executor, so presentPanel runs again on
 * every update while the binding holds and must bear repetition. It renders the list first,
 * because placement needs the measured height, then places the details beside the list's final
 * frame. The list's callbacks return through weak references to previewModel, editReasoning and
 * closePanel; previewedModel and editingReasoningModel record what the detail panel shows.
 * Dismissal goes through closePanel, which drops both panels and their state so that the next
 * opening starts anew.
 */
#include "aiviews/pickers/ModelPickerPanelPresenter.h"

#include <algorithm>

#include "ai/core/models/ModelReasoningOptions.h"
#include "platform/TextTrimming.h"
#include "platform/desktop/Application.h"
#include "ui/GlassMaterialSurface.h"
#include "ui/View.h"

namespace ondrel {
namespace {

constexpr double kDefaultListHeight = 240;
constexpr platform::Size kDefaultDetailSize{280, 196};

// The usable area of the first screen whose full frame meets the window, so a window across two
// screens takes the one listed earlier. A window on no screen falls back to the first screen, and
// an empty screen list to a fixed rectangle, which the inset of 10 turns into {10, 10, 1420, 855}.
platform::Rect visibleFrame(const platform::Window& window) {
  const auto& screens = platform::WindowServer::shared().screens();
  platform::Rect frame =
      screens.empty() ? platform::Rect{0, 0, 1440, 875} : screens.front().visibleFrame;
  for (const auto& screen : screens) {
    if (!screen.frame.intersection(window.frame()).isNull()) {
      frame = screen.visibleFrame;
      break;
    }
  }
  constexpr double inset = ModelPickerPanelPresenter::Coordinator::kScreenInset;
  return {frame.minX() + inset, frame.minY() + inset, frame.width() - 2 * inset,
          frame.height() - 2 * inset};
}

// A picker panel for the anchor's window. Over a panel that never activates the application (the
// inline AI panel over Notes) the picker must not either: a click in it would take the user's
// application out of the front.
std::shared_ptr<AssistantTransientPanel> transientPanelOver(const platform::Window& parent) {
  auto style = platform::StyleMask::kBorderless;
  if (parent.styleMask() & platform::StyleMask::kNonactivatingPanel) {
    style |= platform::StyleMask::kNonactivatingPanel;
  }
  auto panel = std::make_shared<AssistantTransientPanel>(platform::Rect{0, 0, 0, 0}, style);
  configureTransientPanel(*panel, parent.level());
  return panel;
}

// The zero-size view the presenter's layout places; the panels are put against its frame.
class AnchorView final : public ui::PlatformView {
 public:
  AnchorView() { isAccessibilityElement = false; }
  // Returning null keeps the anchor out of hit testing, so it takes no clicks from the control it
  // is attached to.
  ui::PlatformView* hitTest(platform::Point) override { return nullptr; }
};

class PresenterBridge final : public ui::PlatformViewBridge {
 public:
  explicit PresenterBridge(ModelPickerPanelPresenter presenter)
      : presenter_(std::move(presenter)) {}
  std::shared_ptr<void> makeCoordinator() override {
    // Shared ownership is required: the coordinator hands weak_from_this() to its callbacks, and
    // without a shared owner those would be empty and do nothing.
    return std::make_shared<ModelPickerPanelPresenter::Coordinator>(presenter_);
  }
  std::shared_ptr<ui::PlatformView> makeView(ui::BridgeContext& context) override {
    auto view = std::make_shared<AnchorView>();
    // Held weakly, so the coordinator does not keep the view alive; the methods that lock it
    // return early once it is gone.
    context.coordinatorAs<ModelPickerPanelPresenter::Coordinator>().anchorView = view;
    return view;
  }
  void updateView(ui::PlatformView& view, ui::BridgeContext& context) override {
    auto& coordinator = context.coordinatorAs<ModelPickerPanelPresenter::Coordinator>();
    // Replaces the whole presenter, so an effort that applyReasoningEffort wrote into the
    // coordinator's copy lasts past this point only if the caller's map has it too.
    coordinator.parent = presenter_;
    // Read now and captured by value: the posted task carries out the state this update saw. The
    // task holds the coordinator weakly, so it does nothing if the coordinator has gone by then.
    bool presented = presenter_.isPresented.get();
    // After the layout pass, so the anchor has its frame.
    platform::Runtime::main()->post(
        [weak = std::weak_ptr<ModelPickerPanelPresenter::Coordinator>(
             std::static_pointer_cast<ModelPickerPanelPresenter::Coordinator>(context.coordinator)),
         presented] {
          auto c = weak.lock();
          if (!c) return;
          if (presented) {
            c->presentPanel();
          } else {
            // The binding already read false, so there is nothing to reset.
            c->closePanel(false);
          }
        });
    (void)view;
  }
  void dismantleView(ui::PlatformView&, ui::BridgeContext& context) override {
    // Detaches the windows when the node leaves the tree; the coordinator's destructor removes
    // only the monitors. The binding stays as it is, since the user did not dismiss the picker.
    context.coordinatorAs<ModelPickerPanelPresenter::Coordinator>().closePanel(false);
  }

 private:
  ModelPickerPanelPresenter presenter_;
};

}  // namespace

void configureTransientPanel(AssistantTransientPanel& panel, platform::WindowLevelValue level) {
  // With a clear, non-opaque window only the content's rounded background is drawn; otherwise the
  // window's rectangle would show at the corners.
  panel.setOpaque(false);
  panel.setBackgroundColor("clear");
  panel.setHasShadow(true);
  // The window does not hide itself on deactivation. The picker's coordinator observes the
  // application resigning active and goes through closePanel, which resets the binding as well.
  panel.setHidesOnDeactivate(false);
  panel.setLevel(level);
  panel.setCollectionBehavior(platform::CollectionBehavior::kTransient |
                              platform::CollectionBehavior::kIgnoresCycle);
}

ui::Node ModelPickerPanelPresenter::node() const {
  return ui::PlatformViewNode(std::make_shared<PresenterBridge>(*this)).id("modelPickerPresenter");
}

// The monitors are registered with the shared window server, which outlives this object, so they
// have to be taken out here if closePanel has not done it.
ModelPickerPanelPresenter::Coordinator::~Coordinator() { removeEventMonitors(); }

ModelPickerPanelPresenter::Coordinator::ContentKey
ModelPickerPanelPresenter::Coordinator::makeContentKey() const {
  // A value that presentPanel compares with the last rendered one. Functions cannot be compared,
  // so the settings action counts only as present or absent; anything else that should cause a
  // re-render by itself has to be added to the key.
  ContentKey key;
  for (const auto& section : parent.sections) key.sections.emplace_back(section.id, section.models);
  key.selectedModel = parent.selectedModel;
  key.reasoningConfiguration = {parent.reasoningEfforts, parent.defaultReasoningEffort};
  key.showsProviderSettingsAction = static_cast<bool>(parent.onOpenProviderSettings);
  return key;
}

// Null when the anchor is gone or not hosted, which placePanel checks. View y runs downward and
// screen y upward, so the view's bottom edge gives the origin: corners converted to (500, 320) and
// (560, 300) make {500, 300, 60, 20}.
platform::Rect ModelPickerPanelPresenter::Coordinator::anchorRectOnScreen() const {
  auto anchor = anchorView.lock();
  if (!anchor || !anchor->hostingView()) return platform::Rect::null();
  auto* host = anchor->hostingView();
  platform::Point topLeft = host->convertToScreen({anchor->frame.minX(), anchor->frame.minY()});
  platform::Point bottomRight = host->convertToScreen({anchor->frame.maxX(), anchor->frame.maxY()});
  return {topLeft.x, bottomRight.y, bottomRight.x - topLeft.x, topLeft.y - bottomRight.y};
}

ui::Node ModelPickerPanelPresenter::Coordinator::makePickerContent() {
  ModelPickerPopoverContent content;
  content.sections = parent.sections;
  content.selectedModel = parent.selectedModel;
  content.reasoningConfiguration = {parent.reasoningEfforts, parent.defaultReasoningEffort};
  // The coordinator owns the hosting view that keeps these callbacks, so a strong reference in
  // them would form a cycle and neither would be freed.
  std::weak_ptr<Coordinator> weak = weak_from_this();
  content.onSelect = [weak](const std::string& model) {
    auto self = weak.lock();
    if (!self) return;
    // Copied before closing, because closing writes the binding and an update may replace parent.
    // The picker is already gone when the caller's handler runs.
    auto onSelect = self->parent.onSelect;
    self->closePanel(true);
    if (onSelect) onSelect(model);
  };
  content.onEditReasoning = [weak](const std::string& model) {
    if (auto self = weak.lock()) self->editReasoning(model);
  };
  content.onPreviewModel = [weak](const std::string& model) {
    if (auto self = weak.lock()) self->previewModel(model);
  };
  if (parent.onOpenProviderSettings) {
    content.onOpenProviderSettings = [weak] {
      auto self = weak.lock();
      if (!self) return;
      auto open = self->parent.onOpenProviderSettings;
      self->closePanel(true);
      if (open) open();
    };
  }
  content.onDismiss = [weak] {
    if (auto self = weak.lock()) self->closePanel(true);
  };
  // Shared with each rebuilt content, so search text and highlight survive a re-render while the
  // panel stays open; closePanel swaps in a new state.
  content.state = listState;
  // Built on each evaluation, so the list follows its own state (search, highlight, hover).
  return ui::embed(std::make_shared<ui::FunctionView>([content](ui::ViewContext&) {
    return pickerGlassBackground(content.node(), ui::Material::regular(), 20);
  }));
}

// Opens the picker or brings an open one up to date. Without an anchor in a window it does nothing
// and leaves the binding alone, so a later update can try again.
void ModelPickerPanelPresenter::Coordinator::presentPanel() {
  auto anchor = anchorView.lock();
  if (!anchor || !anchor->window()) return;
  isClosingPanel_ = false;
  if (!panel) {
    panel = transientPanelOver(*anchor->window());
    std::weak_ptr<Coordinator> weak = weak_from_this();
    // Catches a close that did not start in closePanel and runs the full teardown. When closePanel
    // itself closes the window the flag is set, and this does nothing.
    panel->onWillClose = [weak] {
      if (auto self = weak.lock(); self && !self->isClosingPanel_) self->closePanel(true);
    };
  }
  auto key = makeContentKey();
  // An empty renderedContentKey_ differs from any key, so the first opening always renders.
  bool rendered = !hostingView_ || renderedContentKey_ != key;
  if (rendered) rerenderPickerContent();
  // Only a hidden list is placed; one that is already open keeps its position through later
  // updates.
  if (!panel->isVisible()) {
    placePanel();
    if (auto parentWindow = anchor->window()->shared_from_this())
      parentWindow->addChildWindow(panel);
    panel->orderFront();
  }
  // The detail content was built from the old presenter values, so it is rebuilt when the list
  // was.
  if (rendered && detailPanel) refreshDetailPanel();
  if (detailPanel) {
    // Repeated for an open list too, because a re-render may have moved the top edge the details
    // align to.
    positionDetailPanel();
    if (!detailPanel->isVisible()) {
      anchor->window()->shared_from_this()->addChildWindow(detailPanel);
      detailPanel->orderFront();
    }
  }
  // Reached on the first opening, and also after an empty preview closed the details: the next
  // update then shows the initial model again.
  if (!detailPanel) {
    if (auto model = initialPreviewModel(); model && !model->empty()) {
      previewedModel = model;
      editingReasoningModel.reset();
      showDetailPanel(
          ModelMetadataPanelContent{*model, parent.defaults, parent.limitRefresher}.node());
    }
  }
  // Runs on every update, so the keyboard must go back to the reasoning picker while one is open
  // instead of being pulled to the list.
  if (!editingReasoningModel) {
    panel->makeKeyWindow();
  } else if (detailPanel) {
    detailPanel->makeKeyWindow();
  }
  installEventMonitors();
}

void ModelPickerPanelPresenter::Coordinator::rerenderPickerContent() {
  if (!panel) return;
  // Recorded on each render, including the one from applyReasoningEffort, so a following update
  // with equal content does not render again.
  renderedContentKey_ = makeContentKey();
  auto content = makePickerContent();
  // The details and the reasoning picker stand on a card of their own (a colour fill under the
  // pickers' surface), not on whatever lies behind the panel.
  auto view = std::make_shared<ui::FunctionView>([content](ui::ViewContext&) {
    return pickerGlassBackground(
        content.background(ui::Color::named("windowBackgroundColor").withOpacity(0.58),
                           ui::Shape::roundedRectangle(16, true)),
        ui::Material::regular(), 16);
  });
  // An existing host gets a new root and stays the panel's content view; only a new host has to be
  // installed in the panel.
  if (hostingView_) {
    hostingView_->setRootView(view);
  } else {
    hostingView_ = std::make_shared<ui::HostingView>(view);
    panel->setContentView(hostingView_);
  }
  auto size = hostingView_->fittingSize();
  // The origin is kept while the height follows the content. As screen y runs upward, an open list
  // keeps its bottom edge: at y 400, going from height 300 to 240 moves the top from 700 to 640.
  platform::Rect frame = panel->frame();
  double height = size.height > 0 ? size.height : kDefaultListHeight;
  if (panel->isVisible()) {
    panel->setFrame({frame.minX(), frame.minY(), kListWidth, height});
  } else {
    panel->setFrame({frame.minX(), frame.minY(), kListWidth, height}, false);
  }
}

void ModelPickerPanelPresenter::Coordinator::placePanel() {
  auto anchor = anchorView.lock();
  if (!anchor || !anchor->window() || !panel) return;
  platform::Rect a = anchorRectOnScreen();
  if (a.isNull()) return;
  platform::Rect visible = visibleFrame(*anchor->window());
  double h = hostingView_ ? hostingView_->fittingSize().height : kDefaultListHeight;
  // Centred on the anchor. For an anchor {500, 300, 60, 20} and a height of 400, x is 530 - 170 =
  // 360 and y is 320 + 8 = 328.
  double x = a.midX() - kListWidth / 2;
  double y = a.maxY() + kGap;  // above the anchor
  // With a visible top of 865 and an anchor at y 700, 20 high, the list would reach 728 + 400 =
  // 1128, so it goes below: 700 - 400 - 8 = 292.
  if (visible.maxY() < y + h) y = a.minY() - h - kGap;
  // The right edge is applied last and wins if the area is narrower than the list. Vertically only
  // the bottom is clamped, so a list too tall for the space below is lifted and may cover the
  // anchor.
  x = std::max(x, visible.minX());
  x = std::min(x, visible.maxX() - kListWidth);
  y = std::max(y, visible.minY());
  panel->setFrame({x, y, kListWidth, h}, false);
}

void ModelPickerPanelPresenter::Coordinator::positionDetailPanel() {
  if (!panel || !detailPanel) return;
  auto anchor = anchorView.lock();
  if (!anchor || !anchor->window()) return;
  platform::Rect list = panel->frame();
  platform::Rect visible = visibleFrame(*anchor->window());
  platform::Size size = detailHostingView_ ? detailHostingView_->fittingSize() : kDefaultDetailSize;
  // Content without a measured width takes both default dimensions, not just the width.
  if (size.width <= 0) size = kDefaultDetailSize;
  // A list ending at 700 puts the details at 708. With the list at 1090 to 1430 and a visible
  // right edge of 1430, details 280 wide do not fit and go to 1090 - 8 - 280 = 802.
  double x = list.maxX() + kGap;
  if (x + size.width > visible.maxX()) x = list.minX() - kGap - size.width;  // the other side
  double y = list.maxY() - size.height;                                      // tops aligned
  y = std::max(y, visible.minY());
  detailPanel->setFrame({x, y, size.width, size.height}, false);
}

// Shows any detail content, replacing what the panel holds. It needs the list panel to exist, and
// creates the detail panel on first use.
void ModelPickerPanelPresenter::Coordinator::showDetailPanel(ui::Node content) {
  auto anchor = anchorView.lock();
  if (!anchor || !anchor->window() || !panel) return;
  if (!detailPanel) {
    detailPanel = transientPanelOver(*anchor->window());
  }
  // The details and the reasoning picker stand on a card of their own (a colour fill under the
  // pickers' surface), not on whatever lies behind the panel.
  auto view = std::make_shared<ui::FunctionView>([content](ui::ViewContext&) {
    return pickerGlassBackground(
        content.background(ui::Color::named("windowBackgroundColor").withOpacity(0.58),
                           ui::Shape::roundedRectangle(16, true)),
        ui::Material::regular(), 16);
  });
  if (detailHostingView_) {
    detailHostingView_->setRootView(view);
  } else {
    detailHostingView_ = std::make_shared<ui::HostingView>(view);
    detailPanel->setContentView(detailHostingView_);
  }
  // After the new root is set, because the position depends on the new content's size.
  positionDetailPanel();
  // Beside the list: attached once the list itself is shown.
  if (!detailPanel->isVisible() && panel->isVisible()) {
    anchor->window()->shared_from_this()->addChildWindow(detailPanel);
    detailPanel->orderFront();
  }
}

void ModelPickerPanelPresenter::Coordinator::refreshDetailPanel() {
  if (editingReasoningModel) {
    // The argument refers to the optional's own string, so editReasoning may assign it back but
    // must not reset the optional while still using it.
    editReasoning(*editingReasoningModel);
    return;
  }
  auto model = previewedModel ? previewedModel : initialPreviewModel();
  if (!model || model->empty()) return;
  showDetailPanel(ModelMetadataPanelContent{*model, parent.defaults, parent.limitRefresher}.node());
}

// The selected model if a section lists it, otherwise the first listed one. Without a selection
// there is no preview, even when models are listed.
std::optional<std::string> ModelPickerPanelPresenter::Coordinator::initialPreviewModel() const {
  if (parent.selectedModel.empty()) return std::nullopt;
  std::vector<std::string> all;
  for (const auto& section : parent.sections) {
    for (const auto& model : section.models) {
      if (!model.empty()) all.push_back(model);
    }
  }
  if (std::find(all.begin(), all.end(), parent.selectedModel) != all.end())
    return parent.selectedModel;
  if (!all.empty()) return all.front();
  return std::nullopt;
}

// Leaves reasoning mode, so hovering changes the details again. makePanelKey hands the keyboard
// back to the list after the reasoning picker had it.
void ModelPickerPanelPresenter::Coordinator::showModelDetails(const std::string& model,
                                                              bool makePanelKey) {
  if (model.empty()) return;
  previewedModel = model;
  editingReasoningModel.reset();
  showDetailPanel(ModelMetadataPanelContent{model, parent.defaults, parent.limitRefresher}.node());
  if (makePanelKey && panel) panel->makeKeyWindow();
}

void ModelPickerPanelPresenter::Coordinator::editReasoning(const std::string& model) {
  if (!panel) return;
  previewedModel = model;
  // While this is set, previewModel ignores hovers, refreshDetailPanel rebuilds the reasoning
  // picker and presentPanel gives the detail panel the keyboard.
  editingReasoningModel = model;
  std::weak_ptr<Coordinator> weak = weak_from_this();
  ReasoningPickerPanelContent content;
  content.model = model;
  content.selectedReasoningEffort =
      ModelPickerReasoningConfiguration{parent.reasoningEfforts, parent.defaultReasoningEffort}
          .effort(model);
  content.options = supportedReasoningEfforts(model);
  content.onSelect = [weak, model](const std::string& effort) {
    auto self = weak.lock();
    if (!self) return;
    self->applyReasoningEffort(effort, model);
    self->showModelDetails(model, true);
  };
  content.onCancel = [weak, model] {
    if (auto self = weak.lock()) self->showModelDetails(model, true);
  };
  showDetailPanel(content.node());
  if (detailPanel) {
    detailPanel->setIgnoresMouseEvents(false);
    detailPanel->makeKeyWindow();
  }
}

void ModelPickerPanelPresenter::Coordinator::previewModel(const std::string& model) {
  if (editingReasoningModel) return;  // a hover never replaces an open reasoning picker
  if (model.empty()) {
    closeDetailPanel();
    return;
  }
  previewedModel = model;
  // Does not change the key window, so the keyboard stays with the list while the pointer moves
  // over rows.
  showDetailPanel(ModelMetadataPanelContent{model, parent.defaults, parent.limitRefresher}.node());
}

void ModelPickerPanelPresenter::Coordinator::applyReasoningEffort(const std::string& effort,
                                                                  const std::string& model) {
  if (!supportsReasoningEffort(effort, model)) return;
  // The caller gets the effort as passed; the coordinator's own copy below takes the normalized
  // form, and stays unchanged when that is empty.
  if (parent.onSetReasoningEffort) parent.onSetReasoningEffort({model}, {effort});
  std::string normalized = platform::normalizedToken(effort);
  if (normalized.empty()) return;
  // Lets the list show the new effort at once, without waiting for the caller's next update.
  parent.reasoningEfforts[model] = normalized;
  rerenderPickerContent();
}

void ModelPickerPanelPresenter::Coordinator::installEventMonitors() {
  std::weak_ptr<Coordinator> weak = weak_from_this();
  auto& server = platform::WindowServer::shared();
  constexpr auto clicks = platform::EventMasks::kLeftMouseDown |
                          platform::EventMasks::kRightMouseDown |
                          platform::EventMasks::kOtherMouseDown;
  // Each registration is guarded, because presentPanel comes here on every update and a second
  // monitor would overwrite the id needed to remove the first.
  if (!localMonitor_) {
    localMonitor_ = server.addLocalMonitor(
        clicks, [weak](const platform::Event& event) -> std::optional<platform::Event> {
          auto self = weak.lock();
          if (!self) return event;
          bool inside =
              (self->panel && event.windowNumber == self->panel->windowNumber()) ||
              (self->detailPanel && event.windowNumber == self->detailPanel->windowNumber());
          if (!inside) {
            // Posted, so the monitor is not removed from inside its own callback. The event is
            // returned unchanged, and the click still reaches its target.
            platform::Runtime::main()->post([weak] {
              if (auto s = weak.lock()) s->closePanel(true);
            });
          }
          return event;
        });
  }
  if (!globalMonitor_) {
    // No window test here: these clicks go to other applications, so they cannot be inside either
    // panel.
    globalMonitor_ = server.addGlobalMonitor(clicks, [weak](const platform::Event&) {
      platform::Runtime::main()->post([weak] {
        if (auto s = weak.lock()) s->closePanel(true);
      });
    });
  }
  if (!resignObserver_) {
    resignObserver_ = platform::NotificationCenter::defaultCenter()->addObserver(
        platform::Application::kDidResignActiveNotification, [weak](const auto&) {
          platform::Runtime::main()->post([weak] {
            if (auto s = weak.lock()) s->closePanel(true);
          });
        });
  }
}

void ModelPickerPanelPresenter::Coordinator::removeEventMonitors() {
  auto& server = platform::WindowServer::shared();
  if (localMonitor_) server.removeMonitor(*localMonitor_);
  if (globalMonitor_) server.removeMonitor(*globalMonitor_);
  // Cleared ids let installEventMonitors register again at the next opening.
  localMonitor_.reset();
  globalMonitor_.reset();
  resignObserver_.reset();
}

void ModelPickerPanelPresenter::Coordinator::closeDetailPanel() {
  if (!detailPanel) return;
  if (auto parentWindow = detailPanel->parentWindow()) parentWindow->removeChildWindow(detailPanel);
  detailPanel->close();
  detailPanel.reset();
  // Must go together with the panel: showDetailPanel installs a content view only when it creates
  // the host, so a surviving host would leave the next panel empty.
  detailHostingView_.reset();
}

// Also runs when nothing is open, since updates with a false binding call it. The flag stops
// re-entry from onWillClose, which panel->close() can trigger.
void ModelPickerPanelPresenter::Coordinator::closePanel(bool resetBinding) {
  if (isClosingPanel_) return;
  isClosingPanel_ = true;
  removeEventMonitors();
  closeDetailPanel();
  if (panel) {
    if (auto parentWindow = panel->parentWindow()) parentWindow->removeChildWindow(panel);
    panel->close();
  }
  panel.reset();
  hostingView_.reset();
  renderedContentKey_.reset();
  previewedModel.reset();
  editingReasoningModel.reset();
  listState = ModelPickerListState::create();
  // Written after the teardown but with the flag still set, so a closePanel call made in response
  // returns at once.
  if (resetBinding) parent.isPresented.set(false);
  isClosingPanel_ = false;
}

}  // namespace ondrel
