#pragma once
// Shows the model picker outside the chat panel's window: while `isPresented` holds, the list in a
// borderless transient panel attached as a child window of the anchor's window (opening above the
// anchor, below it when there is no room), and beside it a second panel with the details of the
// model under the pointer or the reasoning choices of one model. The coordinator owns both panels,
// re-renders the list only when its content (sections, selection, efforts, the settings action)
// changes, and closes everything on a click outside both panels, a click in another application
// and when the application resigns active. Main executor only.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aiviews/pickers/ModelPickerDetails.h"
#include "aiviews/pickers/ModelPickerList.h"
#include "aiviews/pickers/ModelPickerSection.h"
#include "panels/AssistantTransientPanel.h"
#include "platform/NotificationCenter.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/WindowServer.h"
#include "ui/HostingView.h"
#include "ui/Node.h"
#include "ui/Observable.h"
#include "ui/PlatformView.h"

namespace ondrel {

// The transparent, shadowed configuration of the assistant's transient panels, at `level`.
void configureTransientPanel(AssistantTransientPanel& panel, platform::WindowLevelValue level);

struct ModelPickerPanelPresenter {
  ui::Binding<bool> isPresented;
  std::vector<ModelPickerSection> sections;
  std::string selectedModel;
  std::map<std::string, std::string> reasoningEfforts;
  std::string defaultReasoningEffort = "medium";
  // The chosen effort for a model; the fields are named so that the two cannot be swapped.
  std::function<void(const ModelIdentifier& model, const ReasoningEffortText& effort)>
      onSetReasoningEffort;
  std::function<void()> onOpenProviderSettings;  // empty: the list offers no such action
  std::function<void(const std::string& model)> onSelect;
  std::shared_ptr<platform::UserDefaults> defaults;
  std::shared_ptr<OpenRouterLimitRefresher> limitRefresher;

  class Coordinator;
  // A zero-size anchor node; its frame is where the panels are placed against.
  ui::Node node() const;
};

class ModelPickerPanelPresenter::Coordinator final
    : public std::enable_shared_from_this<Coordinator> {
 public:
  static constexpr double kListWidth = 340;
  static constexpr double kGap = 8;
  static constexpr double kScreenInset = 10;

  explicit Coordinator(ModelPickerPanelPresenter parent) : parent(std::move(parent)) {}
  ~Coordinator();

  ModelPickerPanelPresenter parent;
  std::weak_ptr<ui::PlatformView> anchorView;
  std::shared_ptr<AssistantTransientPanel> panel;
  std::shared_ptr<AssistantTransientPanel> detailPanel;
  std::optional<std::string> previewedModel;
  std::optional<std::string> editingReasoningModel;
  std::shared_ptr<ModelPickerListState> listState = ModelPickerListState::create();

  void presentPanel();
  void closePanel(bool resetBinding);
  void previewModel(const std::string& model);
  void editReasoning(const std::string& model);
  void showModelDetails(const std::string& model, bool makePanelKey);
  void applyReasoningEffort(const std::string& effort, const std::string& model);
  std::optional<std::string> initialPreviewModel() const;
  const std::shared_ptr<ui::HostingView>& listHost() const { return hostingView_; }
  const std::shared_ptr<ui::HostingView>& detailHost() const { return detailHostingView_; }

 private:
  struct ContentKey {
    std::vector<std::pair<std::string, std::vector<std::string>>> sections;
    std::string selectedModel;
    ModelPickerReasoningConfiguration reasoningConfiguration;
    bool showsProviderSettingsAction = false;
    bool operator==(const ContentKey&) const = default;
  };
  ContentKey makeContentKey() const;
  ui::Node makePickerContent();
  void rerenderPickerContent();
  void refreshDetailPanel();
  void showDetailPanel(ui::Node content);
  void placePanel();
  void positionDetailPanel();
  void installEventMonitors();
  void removeEventMonitors();
  void closeDetailPanel();
  platform::Rect anchorRectOnScreen() const;

  std::optional<ContentKey> renderedContentKey_;
  std::shared_ptr<ui::HostingView> hostingView_;
  std::shared_ptr<ui::HostingView> detailHostingView_;
  // The hosted list reads the presenter's current content through this.
  std::shared_ptr<ui::Observable<int>> listRevision_ = std::make_shared<ui::Observable<int>>(0);
  std::shared_ptr<ui::Observable<int>> detailRevision_ = std::make_shared<ui::Observable<int>>(0);
  ui::Node detailContent_;
  std::optional<platform::EventMonitorID> localMonitor_;
  std::optional<platform::EventMonitorID> globalMonitor_;
  std::optional<platform::NotificationCenter::Token> resignObserver_;
  bool isClosingPanel_ = false;
};

}  // namespace ondrel
