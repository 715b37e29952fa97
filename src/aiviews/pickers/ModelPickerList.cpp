/*
 * Keeps the picker's highlight, hover and preview in step with the search text, the selection, the
 * arrow keys and the pointer, and builds the list from them. Each evaluation first copies the
 * inputs into the shared state object, and the event handlers then call its methods. Highlight and
 * preview are separate: keys, search and selection changes move both, while hovering changes only
 * the preview and the fill. Previews pass through one method that drops repeats before calling
 * out. Moves not made with the pointer also reset the pointer tracking, so that rows sliding under
 * a still pointer do not take the preview back.
 */
#include "aiviews/pickers/ModelPickerList.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ai/core/models/ModelPreferences.h"
#include "ai/core/models/ModelReasoningOptions.h"
#include "panels/BundleIconCache.h"
#include "platform/Localization.h"
#include "platform/desktop/Event.h"
#include "platform/desktop/WindowServer.h"

namespace ondrel {
namespace {

// All distances are in screen points. This one is compared with a strict less-than, so a pointer
// exactly 3 points away counts as moved.
constexpr double kIgnoredHoverDistance = 3;
// Horizontal distance between two successive hover events, not since the travel began. From x =
// 100, an event at 104 is not yet sideways and one at 105 is.
constexpr double kSidewaysTravel = 4;
// Measured from the hover event that started the delay to the pointer's place when it ends. At 6
// points or more the preview is dropped.
constexpr double kRestingDistance = 6;
constexpr auto kSidewaysPreviewDelay = std::chrono::milliseconds(160);

double pointDistance(platform::Point a, platform::Point b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

bool contains(const std::vector<std::string>& models, const std::string& model) {
  return std::find(models.begin(), models.end(), model) != models.end();
}

}  // namespace

// The qualified name is needed, since inside the class the member hides the free function. peek
// reads the search text without subscribing, as this runs from event handlers.
std::vector<ModelPickerSection> ModelPickerListState::filteredSections() const {
  return ondrel::filteredSections(sections, searchText.peek());
}

// Flattens the filtered sections in row order, so positions in the result are what the arrow keys
// step through.
std::vector<std::string> ModelPickerListState::visibleModels() const {
  std::vector<std::string> models;
  for (const auto& section : filteredSections())
    models.insert(models.end(), section.models.begin(), section.models.end());
  return models;
}

// Prefers what the user already highlighted, then the selected model, then the first row, each
// only if the search still shows it. Typing therefore keeps the highlight in place for as long as
// its row matches.
std::optional<std::string> ModelPickerListState::preferredHighlightedModel() const {
  auto visible = visibleModels();
  if (auto h = highlightedModel.peek(); h && contains(visible, *h)) return h;
  if (contains(visible, selectedModel)) return selectedModel;
  if (!visible.empty()) return visible.front();
  return std::nullopt;
}

// Must give the same coordinates as the locations passed to hover, because the two are compared by
// distance.
platform::Point ModelPickerListState::pointer() const {
  if (pointerLocation) return pointerLocation();
  return platform::WindowServer::shared().mouseLocation();
}

void ModelPickerListState::preview(const std::string& model) {
  if (previewedModel == model) return;
  // Recorded before the callback runs, so a nested call for the same model returns at the check
  // above.
  previewedModel = model;
  if (onPreviewModel) onPreviewModel(model);
}

// Called after each move that did not come from the pointer. It remembers where the pointer
// stands, so hover events near that spot are ignored. It forgets the last hover, so the next real
// movement is not judged sideways, and drops a waiting preview that would otherwise replace the
// new one.
void ModelPickerListState::resetPointerTracking() {
  ignoredHoverMouseLocation = pointer();
  lastHoverMouseLocation.reset();
  pendingPreviewTask_.cancel();
  pendingPreviewTask_ = {};
  pendingPreviewModel.reset();
}

void ModelPickerListState::syncHighlight() {
  auto preferred = preferredHighlightedModel();
  highlightedModel.set(preferred);
  // With no visible row the highlight is cleared, so Return has nothing to choose, while the last
  // preview and scroll target stay as they were.
  if (!preferred) return;
  preview(*preferred);
  scrollTarget.set(preferred);
  resetPointerTracking();
}

void ModelPickerListState::selectedModelChanged() {
  // A selected model hidden by the search has no row to highlight or scroll to, so everything
  // stays unchanged.
  if (!contains(visibleModels(), selectedModel)) return;
  highlightedModel.set(selectedModel);
  preview(selectedModel);
  resetPointerTracking();
  scrollTarget.set(selectedModel);
}

void ModelPickerListState::moveHighlight(int step) {
  auto visible = visibleModels();
  if (visible.empty()) return;
  // Signed on purpose: stepping up from row 0 gives -1, which an unsigned size would turn into a
  // huge number.
  auto count = static_cast<long>(visible.size());
  auto indexOf = [&](const std::string& model) {
    return static_cast<long>(std::find(visible.begin(), visible.end(), model) - visible.begin());
  };
  long start = 0;
  if (auto h = highlightedModel.peek(); h && contains(visible, *h)) {
    start = indexOf(*h);
  } else if (contains(visible, selectedModel)) {
    start = indexOf(selectedModel);
  }
  // C++ keeps the sign of the dividend in a remainder, hence the added count and the second
  // modulo. With 5 rows, up from row 0 gives -1 % 5 = -1, then 4, the last row. Down from row 4
  // gives 5 % 5 = 0, the first.
  long next = ((start + step) % count + count) % count;
  highlightedModel.set(visible[static_cast<std::size_t>(next)]);
  preview(visible[static_cast<std::size_t>(next)]);
  resetPointerTracking();
  scrollTarget.set(visible[static_cast<std::size_t>(next)]);
}

// Decides for one pointer event whether to preview now, later or not at all. The hovered row is
// set before any check, so the fill and the Edit button follow the pointer even when the preview
// does not.
void ModelPickerListState::hover(const std::string& model, platform::Point location) {
  hoveredModel.set(model);
  if (ignoredHoverMouseLocation &&
      pointDistance(location, *ignoredHoverMouseLocation) < kIgnoredHoverDistance)
    return;  // the list moved under a pointer that stood still
  // Once the pointer has really moved, the remembered spot is dropped, so later small movements
  // near it count again.
  ignoredHoverMouseLocation.reset();
  // The first event after a reset has no earlier location and so previews at once. A row already
  // previewed is never sideways: it takes the other branch, which cancels a preview waiting for a
  // different row.
  bool sideways = previewedModel != model && lastHoverMouseLocation &&
                  std::abs(location.x - lastHoverMouseLocation->x) > kSidewaysTravel;
  if (sideways) {
    // Each further sideways event replaces the waiting task, so the delay starts again from the
    // newest location.
    pendingPreviewTask_.cancel();
    pendingPreviewModel = model;
    // Holds the state weakly, so a waiting preview does not keep a closed list's state alive.
    pendingPreviewTask_ =
        platform::spawnOnMain([weak = weak_from_this(), model, location]() -> platform::Task<void> {
          co_await platform::sleepFor(kSidewaysPreviewDelay);
          auto self = weak.lock();
          // A hover that took another decision, a reset or the list's disappearance has changed or
          // cleared the pending model by now, and the late task then ends without a preview.
          if (!self || self->pendingPreviewModel != model) co_return;
          // Asks for the pointer afresh, since it may have left the list without a further hover
          // event. Starting at (100, 50), a pointer now at (103, 54) is 5 points away and
          // previews; at (110, 50) it is 10 away and does not.
          if (pointDistance(self->pointer(), location) >= kRestingDistance) co_return;
          // The pending state is cleared before the callback runs, so code called from it finds no
          // waiting preview.
          self->pendingPreviewModel.reset();
          self->pendingPreviewTask_ = {};
          self->preview(model);
        });
  } else {
    pendingPreviewTask_.cancel();
    pendingPreviewTask_ = {};
    pendingPreviewModel.reset();
    preview(model);
  }
  // Updated after the decision, and not reached by ignored events, so the next event is compared
  // with the last one that counted.
  lastHoverMouseLocation = location;
}

// Clears the hover only if it still belongs to this row, since the next row may have claimed it
// first. A waiting preview is left to its own distance check.
void ModelPickerListState::endHover(const std::string& model) {
  if (hoveredModel.peek() == model) hoveredModel.set(std::nullopt);
}

// Stops a delayed preview from firing after the list has closed. The search text and the highlight
// are kept.
void ModelPickerListState::disappear() {
  pendingPreviewTask_.cancel();
  pendingPreviewTask_ = {};
  pendingPreviewModel.reset();
}

void ModelPickerPopoverContent::confirmHighlightedModel() const {
  // This looks at all sections, not the filtered ones: a search without matches does not open the
  // settings.
  if (sections.empty()) {
    if (onOpenProviderSettings) onOpenProviderSettings();
    return;
  }
  if (auto model = state->highlightedModel.peek(); model && onSelect) onSelect(*model);
}

ui::Node ModelPickerProviderIcon(const std::optional<std::string>& resourceName, double side) {
  using namespace ui;
  std::string name = resourceName.value_or("");
  // Without a drawing of the provider's own, the generic "robot-face" one, and the "cpu" symbol
  // while the bundle lacks that too: never an empty box.
  Node fallback = hasBundleIcon("robot-face")
                      ? Image("robot-face").foregroundStyle(Color::primary())
                      : SystemImage("cpu")
                            .font(Font::system(13, FontWeight::semibold))
                            .foregroundStyle(Color::primary());
  // The geminicli.png image is drawn without the primary tint and the 1.5 inset that the other
  // named images get.
  Node icon = name.empty() ? std::move(fallback)
              : name == "geminicli.png"
                  ? Image(name)
                  : Image(name).foregroundStyle(Color::primary()).padding(1.5);
  // Decoration beside the model's name: a screen reader reads the name, not the drawing's.
  return icon.frame(side, side).accessibilityHidden(true);
}

ui::Node ModelPickerPopoverContent::node() const {
  using namespace ui;
  auto s = state;
  // The inputs are copied before any handler can run, so when the selection changes,
  // selectedModelChanged below already reads the new value. state must not be null here.
  s->sections = sections;
  s->selectedModel = selectedModel;
  s->onPreviewModel = onPreviewModel;
  auto content = *this;

  auto search = TextField(platform::localized("Search models"), s->searchText.binding())
                    .id("modelSearch")
                    .focused(s->isSearchFocused.binding())
                    .font(Font::system(14))
                    .onKeyPress([content](const KeyPress& press) {
                      switch (press.keyCode) {
                        case platform::KeyCode::kDownArrow:
                          content.state->moveHighlight(1);
                          return KeyPressResult::handled;
                        case platform::KeyCode::kUpArrow:
                          content.state->moveHighlight(-1);
                          return KeyPressResult::handled;
                        case platform::KeyCode::kReturn:
                        case platform::KeyCode::kKeypadEnter:
                          content.confirmHighlightedModel();
                          return KeyPressResult::handled;
                        case platform::KeyCode::kEscape:
                          if (content.onDismiss) content.onDismiss();
                          return KeyPressResult::handled;
                        default:
                          return KeyPressResult::ignored;
                      }
                    })
                    .padding(Edge::kHorizontal, 16)
                    .frame(std::nullopt, 46);

  std::vector<Node> rows;
  // get, unlike the peek used in the event methods, subscribes the view, so a change of search,
  // highlight or hover builds the rows anew.
  auto filtered = ondrel::filteredSections(sections, s->searchText.get());
  auto highlighted = s->highlightedModel.get();
  auto hovered = s->hoveredModel.get();
  std::size_t visibleCount = 0;
  // Having no sections at all differs from a search that matches none: the first offers the
  // settings button if there is an action for it, the second only says so.
  if (sections.empty()) {
    std::vector<Node> empty{Text(platform::localized("No enabled provider"))
                                .font(Font::system(12))
                                .foregroundStyle(Color::secondary())};
    if (onOpenProviderSettings)
      empty.push_back(
          Button(platform::localized("Open Provider Settings"), onOpenProviderSettings));
    rows.push_back(VStack(HorizontalAlignment::center, 10, std::move(empty))
                       .frame(FrameSpec{.maxWidth = 340, .minHeight = 92})
                       .padding(Edge::kHorizontal, 16));
  } else if (filtered.empty()) {
    rows.push_back(Text(platform::localized("No matching models"))
                       .font(Font::system(12))
                       .foregroundStyle(Color::secondary())
                       .frame(FrameSpec{.maxWidth = 340, .minHeight = 92})
                       .id("noMatchingModels"));
  }
  for (std::size_t i = 0; i < filtered.size(); ++i) {
    const auto& section = filtered[i];
    if (i > 0) rows.push_back(Divider().padding(Edge::kVertical, 8));
    if (!section.title.empty()) {
      rows.push_back(Text(section.title)
                         .font(Font::system(10))
                         .foregroundStyle(Color::secondary())
                         .lineLimit(1)
                         .padding(Edge::kHorizontal, 16)
                         .id("section." + section.id));
    }
    for (const auto& model : section.models) {
      // Counts model rows only, not titles or dividers; the scroll view below is given whether
      // there are more than 8.
      ++visibleCount;
      std::vector<Node> main{ModelPickerProviderIcon(section.iconResourceName, 15),
                             Text(section.displayName(model)).font(Font::system(13)).lineLimit(1)};
      if (model == selectedModel)
        main.push_back(
            SystemImage("checkmark").frame(12, std::nullopt).accessibilityLabel("Selected"));
      main.push_back(Spacer(12));
      // Local copies let the button closures outlive this struct, whose members they would
      // otherwise reach through this.
      auto onSelect = this->onSelect;
      std::vector<Node> row{Button(HStack(VerticalAlignment::center, 6, std::move(main)),
                                   [onSelect, model] {
                                     if (onSelect) onSelect(model);
                                   })
                                .id("row." + model)
                                .buttonStyle(ButtonStyleKind::plain)
                                .frame(FrameSpec{.maxWidth = 1e9, .minHeight = 34})};
      if (modelHasReasoningOptions(model)) {
        bool isHovered = hovered == model;
        auto edit = onEditReasoning;
        // The effort text is made transparent on hover instead of being removed, and the Edit
        // button is laid over it. The fixed width of 60 keeps the rest of the row from shifting.
        row.push_back(ZStack(Alignment::trailing(),
                             {Text(reasoningEffortDisplayName(reasoningConfiguration.effort(model)))
                                  .font(Font::system(11))
                                  .foregroundStyle(Color::secondary())
                                  .opacity(isHovered ? 0 : 1),
                              isHovered ? Button(platform::localized("Edit"),
                                                 [edit, model] {
                                                   if (edit) edit(model);
                                                 })
                                              .buttonStyle(ButtonStyleKind::plain)
                                              .font(Font::system(11))
                                              .id("edit." + model)
                                        : Node()})
                          .frame(60, std::nullopt));
      }
      // The highlight wins over hover: a row that is both gets 0.10, not the sum.
      double fill = highlighted == model ? 0.10 : hovered == model ? 0.06 : 0;
      rows.push_back(HStack(VerticalAlignment::center, 8, std::move(row))
                         .padding(Edge::kHorizontal, 16)
                         .frame(std::nullopt, 34)
                         .background(fill > 0 ? Color::primary().withOpacity(fill) : Color::clear(),
                                     Shape::roundedRectangle(8, true))
                         .onContinuousHover([s, model](HoverPhase phase) {
                           if (phase.isActive) {
                             // Uses the same source as pointer(), so both sides of the distance
                             // checks share one coordinate system.
                             s->hover(model,
                                      s->pointerLocation
                                          ? s->pointerLocation()
                                          : platform::WindowServer::shared().mouseLocation());
                           } else {
                             s->endHover(model);
                           }
                         })
                         .id("model." + model));
    }
  }
  // Appearing and each change of the search text pick the highlight anew, while a changed
  // selection moves it to the selected model.
  return VStack(HorizontalAlignment::leading, 0,
                {search, Divider(),
                 ScrollView(Axis::vertical,
                            VStack(HorizontalAlignment::leading, 0, std::move(rows))
                                .padding(Edge::kVertical, 8),
                            visibleCount > 8)
                     .frame(FrameSpec{.maxHeight = 370})})
      .frame(340, std::nullopt)
      .onAppear([s] { s->syncHighlight(); })
      .onDisappear([s] { s->disappear(); })
      .onChange(s->searchText.get(), std::function<void(const std::string&)>(
                                         [s](const std::string&) { s->syncHighlight(); }))
      .onChange(selectedModel, std::function<void(const std::string&)>(
                                   [s](const std::string&) { s->selectedModelChanged(); }))
      .id("modelPicker");
}

}  // namespace ondrel
