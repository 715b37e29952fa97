#pragma once
// The model picker's list: a search field over the sectioned models, the selected model checked, a
// keyboard highlight (what Return chooses), a hover fill that follows the pointer, and the preview
// of the model whose details the panel beside the list shows.
//
// `ModelPickerListState` is the list's view-local state and its rules: the highlight follows the
// search and the selection; arrow keys move it with wrap-around; hovering previews the row at
// once, except while the pointer travels sideways (towards the details panel), when a row is
// previewed only after resting 0.16 s within 6 points; hover events caused by the list moving under
// a still pointer (within 3 points of where it stood) move no preview. A model is never previewed
// twice in a row. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aiviews/pickers/ModelPickerSection.h"
#include "platform/async/Task.h"
#include "platform/desktop/Geometry.h"
#include "ui/Node.h"
#include "ui/Observable.h"
#include "ui/View.h"

namespace ondrel {

class ModelPickerListState final : public std::enable_shared_from_this<ModelPickerListState> {
 public:
  static std::shared_ptr<ModelPickerListState> create() {
    return std::shared_ptr<ModelPickerListState>(new ModelPickerListState());
  }

  // Inputs, replaced by the view on each evaluation.
  std::vector<ModelPickerSection> sections;
  std::string selectedModel;
  std::function<void(const std::string&)> onPreviewModel;
  // The pointer's position on the screen (the window server's by default).
  std::function<platform::Point()> pointerLocation;

  ui::Observable<std::string> searchText;
  // The search field holds the keyboard focus while the list is open, so typing searches at once.
  ui::Observable<bool> isSearchFocused{true};
  ui::Observable<std::optional<std::string>> highlightedModel;
  ui::Observable<std::optional<std::string>> hoveredModel;
  std::optional<std::string> previewedModel;
  std::optional<std::string> pendingPreviewModel;
  std::optional<platform::Point> ignoredHoverMouseLocation;
  std::optional<platform::Point> lastHoverMouseLocation;
  // The row a scroll was last asked for (centred).
  ui::Observable<std::optional<std::string>> scrollTarget;

  std::vector<ModelPickerSection> filteredSections() const;
  std::vector<std::string> visibleModels() const;
  std::optional<std::string> preferredHighlightedModel() const;

  void preview(const std::string& model);
  void resetPointerTracking();
  // When shown, and when the sections or the search change.
  void syncHighlight();
  void selectedModelChanged();
  void moveHighlight(int step);
  void hover(const std::string& model, platform::Point pointer);
  void endHover(const std::string& model);
  void disappear();

 private:
  ModelPickerListState() = default;
  platform::Point pointer() const;
  platform::Task<void> pendingPreviewTask_;
};

// The content of the floating list; `state` is kept by whoever shows it (the presenter), so the
// search and the highlight survive re-renders.
struct ModelPickerPopoverContent {
  std::vector<ModelPickerSection> sections;
  std::string selectedModel;
  ModelPickerReasoningConfiguration reasoningConfiguration;
  std::function<void(const std::string&)> onSelect;
  std::function<void(const std::string&)> onEditReasoning;
  std::function<void(const std::string&)> onPreviewModel;
  std::function<void()> onOpenProviderSettings;  // empty: no such action
  std::function<void()> onDismiss;
  std::shared_ptr<ModelPickerListState> state;

  // Return confirms the highlight; with no sections it opens the provider settings.
  void confirmHighlightedModel() const;
  ui::Node node() const;
};

// The icon of a provider's rows: its bundle image, else "robot-face", else the "cpu" symbol.
ui::Node ModelPickerProviderIcon(const std::optional<std::string>& resourceName, double side);

}  // namespace ondrel
