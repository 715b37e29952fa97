#pragma once
// The web-search picker of the assistant's composer: the presentation the composer hands in, the
// panel's content (mode segment, backend rows, the setup row when no external search service is
// configured), the hover detail beside a backend row, and the presenter that keeps the picker in a
// borderless child panel of the chat panel above the pill, closing it on an outside click, Escape,
// a click in another application or the application resigning active. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ai/core/AIStreamRequest.h"
#include "ai/core/tools/AIWebSearchBackend.h"
#include "panels/AssistantTransientPanel.h"
#include "platform/NotificationCenter.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/WindowServer.h"
#include "ui/GlassMaterialSurface.h"
#include "ui/HostingView.h"
#include "ui/Node.h"
#include "ui/PlatformView.h"
#include "ui/View.h"

namespace ondrel {

// The short title of a mode: "Off", "Auto", "Always".
std::string pickerShortTitle(AIWebSearchMode mode);

struct WebSearchPickerPresentation {
  AIWebSearchMode mode = AIWebSearchMode::autoMode;
  AIWebSearchBackend selectedBackend = AIWebSearchBackend::ondrelExtension;
  std::string nativeSearchTitle;
  std::string nativeSearchDetail;
  bool nativeSearchIsAvailable = false;
  std::optional<std::string> nativeSearchUnavailableReason;
  std::string ondrelSearchDetail;
  bool extensionSearchNeedsSetup = false;
  bool operator==(const WebSearchPickerPresentation&) const = default;
};

struct WebSearchBackendHoverDetail {
  std::string title;
  std::string detail;
  bool operator==(const WebSearchBackendHoverDetail&) const = default;
};

// The composer's pill: its label at opacity 0.72 while pressed, and nothing else.
ui::CustomButtonStyle webSearchPillButtonStyle();

class WebSearchPickerPanelContent final : public ui::View {
 public:
  WebSearchPickerPanelContent(
      WebSearchPickerPresentation presentation, std::function<void(AIWebSearchMode)> onSelectMode,
      std::function<void(AIWebSearchBackend)> onSelectBackend,
      std::function<void()> onSetupExtensionSearch,
      std::function<void(std::optional<WebSearchBackendHoverDetail>)> onHoverBackend)
      : presentation_(std::move(presentation)),
        onSelectMode_(std::move(onSelectMode)),
        onSelectBackend_(std::move(onSelectBackend)),
        onSetupExtensionSearch_(std::move(onSetupExtensionSearch)),
        onHoverBackend_(std::move(onHoverBackend)) {}
  ui::Node body(ui::ViewContext& context) const override;

  static constexpr double kWidth = 340;

 private:
  WebSearchPickerPresentation presentation_;
  std::function<void(AIWebSearchMode)> onSelectMode_;
  std::function<void(AIWebSearchBackend)> onSelectBackend_;
  std::function<void()> onSetupExtensionSearch_;
  std::function<void(std::optional<WebSearchBackendHoverDetail>)> onHoverBackend_;
};

class WebSearchBackendDetailPanelContent final : public ui::View {
 public:
  WebSearchBackendDetailPanelContent(std::string title, std::string detail)
      : title_(std::move(title)), detail_(std::move(detail)) {}
  ui::Node body(ui::ViewContext& context) const override;

 private:
  std::string title_, detail_;
};

// The detail beside a hovered backend row: never key, never main, ignores the mouse.
class WebSearchHoverDetailPanel final : public platform::Panel {
 public:
  using platform::Panel::Panel;
  bool canBecomeKeyWindow() const override { return false; }
  bool canBecomeMainWindow() const override { return false; }
};

class WebSearchPickerPanelPresenter;

class WebSearchPickerCoordinator : public std::enable_shared_from_this<WebSearchPickerCoordinator> {
 public:
  struct Parent {
    ui::Binding<bool> isPresented;
    WebSearchPickerPresentation presentation;
    std::function<void(AIWebSearchMode)> onSelectMode;
    std::function<void(AIWebSearchBackend)> onSelectBackend;
    std::function<void()> onSetupExtensionSearch;
  };

  explicit WebSearchPickerCoordinator(Parent parent) : parent_(std::move(parent)) {}
  ~WebSearchPickerCoordinator();

  void update(Parent parent, const std::shared_ptr<ui::PlatformView>& anchor);
  void presentPanel();
  void closePanel(bool notifyBinding);
  void showDetailPanel(const std::string& title, const std::string& detail);
  void closeDetailPanel();

  const std::shared_ptr<AssistantTransientPanel>& panel() const { return panel_; }
  const std::shared_ptr<WebSearchHoverDetailPanel>& detailPanel() const { return detailPanel_; }
  const std::shared_ptr<ui::HostingView>& hostingView() const { return hostingView_; }
  int renderCount() const { return renders_; }

 private:
  std::optional<platform::Rect> anchorRectOnScreen() const;
  void positionPanel();
  void positionDetailPanel();
  std::shared_ptr<const ui::View> makePanelContent();
  void installEventMonitors();
  void removeEventMonitors();
  std::optional<platform::Event> handleLocalEvent(const platform::Event& event);
  void moveBackendSelection(bool up);
  void windowWillClose(const platform::Window* window);

  Parent parent_;
  std::weak_ptr<ui::PlatformView> anchorView_;
  std::shared_ptr<AssistantTransientPanel> panel_;
  std::shared_ptr<WebSearchHoverDetailPanel> detailPanel_;
  std::shared_ptr<ui::HostingView> hostingView_;
  std::shared_ptr<ui::HostingView> detailHostingView_;
  std::optional<WebSearchPickerPresentation> renderedPresentation_;
  platform::EventMonitorID localEventMonitor_ = 0;
  platform::EventMonitorID globalEventMonitor_ = 0;
  std::optional<platform::NotificationCenter::Token> appDeactivateObserver_;
  bool isClosingPanel_ = false;
  int renders_ = 0;
};

// Placed behind the pill; its bounds are the pill's rectangle.
class WebSearchPickerPanelPresenter final : public ui::PlatformViewBridge {
 public:
  explicit WebSearchPickerPanelPresenter(WebSearchPickerCoordinator::Parent parent)
      : parent_(std::move(parent)) {}
  std::shared_ptr<void> makeCoordinator() override;
  std::shared_ptr<ui::PlatformView> makeView(ui::BridgeContext& context) override;
  void updateView(ui::PlatformView& view, ui::BridgeContext& context) override;
  void dismantleView(ui::PlatformView& view, ui::BridgeContext& context) override;

  static ui::Node node(WebSearchPickerCoordinator::Parent parent);

 private:
  WebSearchPickerCoordinator::Parent parent_;
};

}  // namespace ondrel
