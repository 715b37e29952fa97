/*
 * Draws the quick-open card: a search row above an area that holds an error, a progress note, a
 * no-match message, nothing yet, or the result list with its preview column. Building reads the
 * shared state with `get`; handlers and delayed tasks use `peek`, so they see the value at the
 * moment they run. Typing and clicks are passed on through the callbacks from the constructor,
 * while pointer selection is written to the state first and then reported. `LocalState` carries
 * focus, hover marks and three delayed tasks, which hold it weakly and check the state again after
 * waiting.
 */
#include "navigation/QuickOpenPanelView.h"

#include <cmath>
#include <limits>

#include "aiviews/markdown/OndrelMarkdownContent.h"
#include "panels/CommandNumberShortcutOverlay.h"
#include "platform/Localization.h"
#include "platform/async/Runtime.h"
#include "platform/async/Task.h"
#include "platform/desktop/WindowServer.h"

namespace ondrel {

using namespace ui;
using namespace std::chrono_literals;

namespace {
// Given as a maximum width or height so that a frame takes up the space it is offered.
constexpr double kUnbounded = std::numeric_limits<double>::infinity();
// The card and the 40 points of padding on each side must add up to the controller's panel sizes:
// 428 + 80 = 508, 520 + 80 = 600 and 780 + 80 = 860. Change them together.
constexpr double kCardHeight = 428;
constexpr double kCardWidth = 520;
constexpr double kCardWidthWithPreview = 780;
// Within the 780-point card this leaves 420 points for the divider and the result list, against
// 520 with the preview closed.
constexpr double kPreviewColumnWidth = 360;
constexpr double kCornerRadius = 30;

std::string text(const char* english) { return platform::localized(english); }

bool isDark(const EnvironmentValues& env) { return env.colorScheme == ColorScheme::dark; }
double dividerOpacity(const EnvironmentValues& env) { return isDark(env) ? 0.3 : 0.6; }
// Without a value the change is applied at once, which is how reduced motion is respected
// throughout this view.
std::optional<Animation> unlessReduced(const EnvironmentValues& env, Animation animation) {
  if (env.accessibilityReduceMotion) return std::nullopt;
  return animation;
}

// The preview body: a spacer per leading blank line, the first heading, then the rest as the
// assistant renders Markdown.
Node previewMarkdown(const QuickOpenPreviewDocument& document) {
  std::vector<Node> parts;
  // Four points stand for one blank line, so three lines become a 12-point spacer. The stack's own
  // spacing of 6 comes on top.
  if (document.leadingBlankLineCount > 0)
    parts.push_back(
        Spacer().frame(std::nullopt, document.leadingBlankLineCount * 4.0).id("previewBlankLines"));
  if (document.heading) {
    Font font = document.heading->level == 1   ? Font::system(15, FontWeight::semibold)
                : document.heading->level == 2 ? Font::system(14, FontWeight::semibold)
                                               : Font::system(13, FontWeight::medium);
    parts.push_back(
        Text(document.heading->text)
            .font(font)
            .foregroundStyle(Color::primary())
            .fixedSize(false, true)
            .id("previewHeading")
            .frame(FrameSpec{.maxWidth = kUnbounded, .alignment = Alignment::leading()}));
  }
  // A note that is nothing but a heading ends here, without an empty Markdown block below it.
  if (!document.remainingMarkdown.empty()) {
    parts.push_back(OndrelMarkdownContent::make(document.remainingMarkdown,
                                                OndrelMarkdownContent::Style::quickOpenPreview,
                                                false)
                        .frame(FrameSpec{.maxWidth = kUnbounded, .alignment = Alignment::leading()})
                        .id("previewMarkdown"));
  }
  return VStack(HorizontalAlignment::leading, 6, std::move(parts))
      .frame(FrameSpec{.maxWidth = kUnbounded, .alignment = Alignment::leading()})
      .id("previewBody");
}

}  // namespace

// What the view remembers between evaluations of `body`. The three observables can redraw the
// view; the hover marks and tasks are plain fields because nothing is drawn from them. Each kind
// of task has one slot, and scheduling a new one cancels the one before. All of it is used on the
// main executor, so there is no locking.
struct QuickOpenPanelView::LocalState {
  Observable<bool> isSearchFocused{false};
  // Where the pointer rested when the rows last moved beneath it. Hovers close to this point come
  // from the list moving, not the pointer, and must not take the selection from the keyboard.
  std::optional<platform::Point> ignoredHoverMouseLocation;
  // The pointer at the last hover acted on, used to tell a move to the right. Without a value the
  // next hover selects at once.
  std::optional<platform::Point> lastHoverMouseLocation;
  // The row the delayed task is meant to select. The task compares it with its own row on waking.
  std::optional<std::string> pendingHoverResultID;
  std::optional<platform::Task<void>> pendingHoverTask;
  // Separate from `isPreviewEnabled`, because the column's content appears later than the column
  // itself.
  Observable<bool> isPreviewContentVisible{false};
  std::optional<platform::Task<void>> previewRevealTask;
  Observable<bool> isPreviewSkeletonVisible{false};
  std::optional<platform::Task<void>> previewSkeletonTask;

  // Clearing the row as well as the task means that a task which still wakes no longer finds its
  // own row and gives up.
  void cancelPendingHover() {
    if (pendingHoverTask) pendingHoverTask->cancel();
    pendingHoverTask.reset();
    pendingHoverResultID.reset();
  }

  // Selecting by pointer never scrolls the list; the controller then loads the new preview.
  static void selectResultFromHover(const std::shared_ptr<QuickOpenPanelState>& state,
                                    const std::function<void()>& onPreviewSelectionChange,
                                    const std::string& resultID) {
    state->selectedResultID.set(resultID);
    // An old target left here would also block a later scroll to the same row, since setting an
    // equal value announces nothing.
    if (state->scrollTargetResultID.peek()) state->scrollTargetResultID.set(std::nullopt);
    if (onPreviewSelectionChange) onPreviewSelectionChange();
  }

  // Selects the row under the pointer, at once or after a delay. With the preview open, a pointer
  // travelling right is probably on its way to the preview column and may cross other rows;
  // selecting those immediately would replace the very preview it is heading for.
  static void handleRowHover(const std::shared_ptr<LocalState>& local,
                             const std::shared_ptr<QuickOpenPanelState>& state,
                             const std::function<void()>& onPreviewSelectionChange,
                             const std::string& resultID) {
    const platform::Point p = platform::WindowServer::shared().mouseLocation();
    // With the mark at 100, 100, a hover at 102, 102 is about 2.8 points away and is ignored. One
    // at 103, 100 is exactly 3 away, so it counts and the mark is dropped.
    if (local->ignoredHoverMouseLocation && distance(*local->ignoredHoverMouseLocation, p) < 3)
      return;
    local->ignoredHoverMouseLocation.reset();
    // Both points must be known and the row must differ from the selected one. Moves to the left,
    // or straight up and down, fail the last condition and select without delay.
    const bool defer = state->isPreviewEnabled.peek() &&
                       state->selectedResultID.peek() != resultID &&
                       local->lastHoverMouseLocation &&
                       p.x - local->lastHoverMouseLocation->x > kHoverDeferralDistance;
    if (defer) {
      scheduleHoverSelection(local, state, onPreviewSelectionChange, p, resultID);
    } else {
      // A row still waiting from an earlier hover could otherwise take the selection back after
      // this one.
      local->cancelPendingHover();
      selectResultFromHover(state, onPreviewSelectionChange, resultID);
    }
    // Updated in both cases, so the distance to the right is measured from one handled hover to
    // the next, not from where the movement began.
    local->lastHoverMouseLocation = p;
  }

  // Waits 160 ms and selects the row if the pointer has stayed near `p`. The callback, point and
  // ID are taken by value because the task runs on after this call has returned.
  static void scheduleHoverSelection(const std::shared_ptr<LocalState>& local,
                                     const std::shared_ptr<QuickOpenPanelState>& state,
                                     std::function<void()> onPreviewSelectionChange,
                                     platform::Point p, std::string resultID) {
    if (local->pendingHoverTask) local->pendingHoverTask->cancel();
    local->pendingHoverResultID = resultID;
    // `LocalState` owns the task, so a strong pointer inside the task would keep both alive in a
    // circle.
    std::weak_ptr<LocalState> weakLocal = local;
    std::weak_ptr<QuickOpenPanelState> weakState = state;
    local->pendingHoverTask = platform::spawnOnMain(
        [weakLocal, weakState, onPreviewSelectionChange, p, resultID]() -> platform::Task<void> {
          try {
            co_await platform::sleepFor(160ms);
          } catch (const platform::CancellationError&) {
            // Cancelling wakes the sleep with this exception. It is the normal way for a newer
            // hover to end the wait, so the task just stops.
            co_return;
          }
          if (co_await platform::isCancelled()) co_return;
          auto l = weakLocal.lock();
          auto s = weakState.lock();
          if (!l || !s || l->pendingHoverResultID != resultID) co_return;
          // A pointer that moved on was only passing over the row.
          if (distance(platform::WindowServer::shared().mouseLocation(), p) >= 6) co_return;
          // Cleared before selecting, so the callback runs with no hover marked as pending.
          l->pendingHoverResultID.reset();
          l->pendingHoverTask.reset();
          selectResultFromHover(s, onPreviewSelectionChange, resultID);
        });
  }

  static double distance(platform::Point a, platform::Point b) {
    return std::hypot(a.x - b.x, a.y - b.y);
  }

  // Called when the view appears, for a new showing and for a new query: in each case rows are
  // about to change under a pointer that may be lying still. The present position becomes the one
  // to ignore, and a waiting row is given up.
  void resetHoverBookkeeping() {
    ignoredHoverMouseLocation = platform::WindowServer::shared().mouseLocation();
    lastHoverMouseLocation.reset();
    cancelPendingHover();
  }

  // Times the column's content to the widening of the card. The card takes 160 ms, the content
  // starts its 100 ms fade after 130 ms, so the text is not seen squeezed into a narrow column.
  // Closing hides it at once.
  static void setPreviewContentVisibility(const std::shared_ptr<LocalState>& local,
                                          const std::shared_ptr<QuickOpenPanelState>& state,
                                          bool enabled, bool reduceMotion) {
    // Closing the preview within the 130 ms must also stop the reveal that opening it had
    // scheduled.
    if (local->previewRevealTask) local->previewRevealTask->cancel();
    local->previewRevealTask.reset();
    if (!enabled) {
      local->isPreviewContentVisible.set(false);
      return;
    }
    // The card does not animate in this case, so there is nothing to wait for.
    if (reduceMotion) {
      local->isPreviewContentVisible.set(true);
      return;
    }
    local->isPreviewContentVisible.set(false);
    std::weak_ptr<LocalState> weakLocal = local;
    std::weak_ptr<QuickOpenPanelState> weakState = state;
    local->previewRevealTask =
        platform::spawnOnMain([weakLocal, weakState]() -> platform::Task<void> {
          try {
            co_await platform::sleepFor(130ms);
          } catch (const platform::CancellationError&) {
            co_return;
          }
          auto l = weakLocal.lock();
          auto s = weakState.lock();
          // The preview may have been closed during the wait, or the view may be gone.
          if (!l || !s || !s->isPreviewEnabled.peek()) co_return;
          l->isPreviewContentVisible.set(true);
          l->previewRevealTask.reset();
        });
  }

  // Shows the grey bars once a load has lasted 180 ms, so a quick load does not make them flash.
  // It is called when the view appears, when the preview is toggled and when the preview state
  // changes, and each call starts the wait afresh.
  static void scheduleSkeleton(const std::shared_ptr<LocalState>& local,
                               const std::shared_ptr<QuickOpenPanelState>& state,
                               const QuickOpenPreviewState& preview) {
    if (local->previewSkeletonTask) local->previewSkeletonTask->cancel();
    local->previewSkeletonTask.reset();
    if (!state->isPreviewEnabled.peek() || preview.kind != QuickOpenPreviewState::Kind::loading) {
      local->isPreviewSkeletonVisible.set(false);
      return;
    }
    // Going from one loading note to another hides the bars again until the new load has taken its
    // own 180 ms.
    local->isPreviewSkeletonVisible.set(false);
    std::weak_ptr<LocalState> weakLocal = local;
    std::weak_ptr<QuickOpenPanelState> weakState = state;
    local->previewSkeletonTask =
        platform::spawnOnMain([weakLocal, weakState, preview]() -> platform::Task<void> {
          try {
            co_await platform::sleepFor(180ms);
          } catch (const platform::CancellationError&) {
            co_return;
          }
          auto l = weakLocal.lock();
          auto s = weakState.lock();
          // The state is read again on waking: the load may have ended meanwhile.
          if (!l || !s || !s->isPreviewEnabled.peek() || !(s->preview.peek() == preview)) co_return;
          l->isPreviewSkeletonVisible.set(true);
          l->previewSkeletonTask.reset();
        });
  }
};

// The callbacks may be empty; the handlers test each one before calling it.
QuickOpenPanelView::QuickOpenPanelView(std::shared_ptr<QuickOpenPanelState> state,
                                       std::function<void(const std::string&)> onQueryChange,
                                       std::function<void(const QuickOpenSearchResult&)> onSelect,
                                       std::function<void(bool)> onPreviewModeChange,
                                       std::function<void()> onPreviewSelectionChange)
    : state_(std::move(state)),
      onQueryChange_(std::move(onQueryChange)),
      onSelect_(std::move(onSelect)),
      onPreviewModeChange_(std::move(onPreviewModeChange)),
      onPreviewSelectionChange_(std::move(onPreviewSelectionChange)) {}

// Position 0 gives `1`, position 8 gives `9` and position 9 gives `0`. From position 10 on there
// is no key, and such rows get neither a badge nor a shortcut hint.
std::optional<std::string> QuickOpenPanelView::shortcutKey(std::size_t position) {
  if (position < 9) return std::to_string(position + 1);
  if (position == 9) return "0";
  return std::nullopt;
}

// Puts the card together and connects state changes to `LocalState` and the callbacks. The
// handlers capture copies of the shared pointers and functions instead of `this`, so they do not
// depend on this view object living on.
Node QuickOpenPanelView::body(ViewContext& context) const {
  auto local = context.local<LocalState>();
  const auto& env = context.environment();
  auto state = state_;
  bool previewEnabled = state->isPreviewEnabled.get();
  bool reduceMotion = env.accessibilityReduceMotion;
  Shape cardShape = Shape::roundedRectangle(kCornerRadius, true);

  // The fill and shadow sit on a node of their own: `front` is clipped to the card's shape, and
  // that clip would cut off a shadow drawn outside it.
  Node backdrop = ShapeNode(cardShape)
                      .fill(env.isGlassAvailable ? Glass::regular() : Material::regular())
                      .shadow(Shadow{.radius = 24, .y = -8})
                      .id("cardBackground");
  Node front = VStack(HorizontalAlignment::center, 0,
                      {searchRow(local), Divider().opacity(dividerOpacity(env)).id("searchDivider"),
                       contentArea(local, env)})
                   .clipShape(cardShape);
  auto onQueryChange = onQueryChange_;
  // The padding around the card leaves room for the shadow, whose radius of 24 and offset of 8
  // stay within 40 points.
  return ZStack({backdrop, front})
      .frame(previewEnabled ? kCardWidthWithPreview : kCardWidth, kCardHeight)
      .id("card")
      .animation(unlessReduced(env, Animation::easeOut(0.16)), previewEnabled)
      .padding(40)
      .onAppear([local, state] {
        local->isSearchFocused.set(true);
        // The card opens at its final width, so the content follows the preference directly,
        // without the 130 ms wait.
        local->isPreviewContentVisible.set(state->isPreviewEnabled.peek());
        // Covers a load that was already running when the view appeared.
        LocalState::scheduleSkeleton(local, state, state->preview.peek());
        local->resetHoverBookkeeping();
      })
      .onChange(previewEnabled,
                std::function<void(const bool&)>([local, state, reduceMotion](const bool& enabled) {
                  LocalState::setPreviewContentVisibility(local, state, enabled, reduceMotion);
                  // Opening the column in the middle of a load starts the wait for the bars from
                  // now.
                  LocalState::scheduleSkeleton(local, state, state->preview.peek());
                }))
      .onChange(state->preview.get(), std::function<void(const QuickOpenPreviewState&)>(
                                          [local, state](const QuickOpenPreviewState& preview) {
                                            LocalState::scheduleSkeleton(local, state, preview);
                                          }))
      .onChange(state->sessionID.get(),
                std::function<void(const std::string&)>([local](const std::string&) {
                  // The session ID changes with a new showing, so a view that is kept between
                  // showings still gets focus back and forgets the old pointer position.
                  local->isSearchFocused.set(true);
                  local->resetHoverBookkeeping();
                }))
      .onChange(state->query.get(), std::function<void(const std::string&)>(
                                        [local, onQueryChange](const std::string& query) {
                                          // Hover is reset before the query goes out, so that a
                                          // waiting hover cannot select a row that belonged to the
                                          // previous query.
                                          local->resetHoverBookkeeping();
                                          if (onQueryChange) onQueryChange(query);
                                        }))
      .onDisappear([local] {
        // Ends the three possible waits, so that none of them changes the state once the view has
        // gone.
        local->cancelPendingHover();
        if (local->previewRevealTask) local->previewRevealTask->cancel();
        local->previewRevealTask.reset();
        if (local->previewSkeletonTask) local->previewSkeletonTask->cancel();
        local->previewSkeletonTask.reset();
      });
}

// Builds the search field with the preview toggle beside it. Typing writes to `query` through the
// binding, and the change handler in `body` passes it on; there is no second path from the field
// to the callback.
Node QuickOpenPanelView::searchRow(const std::shared_ptr<LocalState>& local) const {
  auto state = state_;
  bool enabled = state->isPreviewEnabled.get();
  auto onPreviewModeChange = onPreviewModeChange_;
  // The bundle image is not among this build's resources, so the symbol stands in for it.
  Node icon = SystemImage("sidebar.right")
                  .font(Font::system(16))
                  .frame(16, 16)
                  .foregroundStyle(enabled ? Color::accentColor() : Color::secondary())
                  .frame(28, 28)
                  .contentShape(Shape::roundedRectangle(7, true));
  // The button reports the wanted mode and changes no state itself. It takes no focus, so typing
  // continues in the search field after a click.
  Node toggle = Button(icon,
                       [state, onPreviewModeChange] {
                         // Read at the moment of the click, not when the button was built.
                         if (onPreviewModeChange)
                           onPreviewModeChange(!state->isPreviewEnabled.peek());
                       })
                    .buttonStyle(ButtonStyleKind::plain)
                    .focusable(false)
                    .accessibilityLabel(text(enabled ? "Hide preview" : "Show preview"))
                    .id("previewToggle");
  // Submitting the field does nothing here. Within this view a click on a row is what calls
  // `onSelect_`.
  Node field = TextField(state->searchPlaceholder.get(), state->query.binding())
                   .textFieldStyle(TextFieldStyleKind::plain)
                   .font(Font::system(15))
                   .focused(local->isSearchFocused.binding())
                   .onSubmit([] {})
                   .id("searchField");
  return HStack(VerticalAlignment::center, 8,
                {SystemImage("magnifyingglass")
                     .font(Font::system(15))
                     .foregroundStyle(Color::primary())
                     .frame(24, 30),
                 field, toggle})
      .padding(Edge::kHorizontal, 10)
      .frame(std::nullopt, 36)
      .padding(Edge::kTop, 10)
      .id("searchRow");
}

// Picks one of five contents, and the order of the tests matters. An error wins even when rows are
// present, and the three cases after it apply to an empty list, so rows already on screen stay
// there while a load runs.
Node QuickOpenPanelView::contentArea(const std::shared_ptr<LocalState>& local,
                                     const EnvironmentValues& env) const {
  const FrameSpec filling{.maxWidth = kUnbounded, .maxHeight = kUnbounded};
  auto messageBlock = [&](const char* symbol, std::string title, std::string message,
                          const char* id) {
    return VStack(
               HorizontalAlignment::center, 8,
               {SystemImage(symbol).font(Font::system(15)).foregroundStyle(Color::secondary()),
                Text(std::move(title)).font(Font::headline()).foregroundStyle(Color::primary()),
                Text(std::move(message)).font(Font::callout()).foregroundStyle(Color::secondary())})
        .multilineTextAlignment(TextAlignment::center)
        .padding(24)
        .frame(filling)
        .id(id);
  };
  const auto& error = state_->errorMessage.get();
  const auto& results = state_->results.get();
  if (error)
    return messageBlock(ui::symbol("exclamationmark.circle"), text("Could not search Notes"),
                        *error, "errorBlock");
  if (state_->isLoading.get() && results.empty()) {
    return VStack(HorizontalAlignment::center, 12,
                  {ProgressView().controlSize(ControlSize::small),
                   Text(text("Indexing Apple Notes..."))
                       .font(Font::callout())
                       .foregroundStyle(Color::secondary())})
        .frame(filling)
        .id("indexingBlock");
  }
  // An empty list means no match only once results have been delivered. Before that it falls
  // through to the blank area, so the message does not appear while the first answer is
  // outstanding.
  if (results.empty() && state_->hasPresentedResults.get()) {
    return messageBlock(ui::symbol("doc.text"), text("No matching notes or folders"),
                        text("Try a different note title, folder, or preview search."),
                        "noMatchesBlock");
  }
  if (results.empty()) return ColorFill(Color::clear()).frame(filling).id("emptyArea");
  return resultsRow(local, env);
}

// Lays the list beside the preview column. The column and its divider are built even with the
// preview off, at zero width or zero opacity, so that toggling changes sizes and opacities instead
// of adding and removing nodes.
Node QuickOpenPanelView::resultsRow(const std::shared_ptr<LocalState>& local,
                                    const EnvironmentValues& env) const {
  bool enabled = state_->isPreviewEnabled.get();
  bool contentVisible = local->isPreviewContentVisible.get();
  std::weak_ptr<LocalState> weakLocal = local;
  Node column =
      previewPane(local, env)
          .background(ColorFill(Color::primary().withOpacity(isDark(env) ? 0.025 : 0.015)))
          .opacity(contentVisible ? 1 : 0)
          .animation(unlessReduced(env, Animation::easeOut(0.1)), contentVisible)
          .frame(FrameSpec{.minWidth = enabled ? kPreviewColumnWidth : 0,
                           .maxWidth = enabled ? kPreviewColumnWidth : 0,
                           .maxHeight = kUnbounded})
          .clipShape(Shape::rectangle())
          .opacity(enabled ? 1 : 0)
          .onContinuousHover([weakLocal](HoverPhase phase) {
            // The pointer has arrived in the preview. Dropping the waiting row here keeps the note
            // it was heading for, which is what the delay in `handleRowHover` is for.
            if (!phase.isActive) return;
            if (auto l = weakLocal.lock()) l->cancelPendingHover();
          })
          .id("previewColumn");
  return HStack(VerticalAlignment::center, 0,
                {resultList(local, env).padding(Edge::kTop, 8),
                 Divider().opacity(dividerOpacity(env) * (enabled ? 1 : 0)).id("previewDivider"),
                 column})
      .id("resultsRow");
}

Node QuickOpenPanelView::resultList(const std::shared_ptr<LocalState>& local,
                                    const EnvironmentValues& env) const {
  const auto& results = state_->results.get();
  std::vector<Node> entries;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The key follows the position in the whole list, so counting does not start again below a
    // section header.
    Node row = resultRow(local, results[i], shortcutKey(i), env);
    if (auto title = sectionTitle(results, static_cast<std::ptrdiff_t>(i))) {
      Node header = Text(*title)
                        .textCaseUppercase()
                        .font(Font::system(10, FontWeight::medium))
                        .foregroundStyle(Color::secondary())
                        .tracking(0.5)
                        .padding(Edge::kHorizontal, 8)
                        .padding(Edge::kTop, 8)
                        .padding(Edge::kBottom, 2)
                        .id("sectionHeader");
      // Header and row become one entry, so the ID given below covers both and scrolling to the
      // row takes its header along.
      row = VStack(HorizontalAlignment::leading, 2, {header, row});
    }
    // This ID is what `scrollTo` looks up, so it must be the same one that goes into
    // `scrollTargetResultID`.
    entries.push_back(row.id(results[i].id()));
  }
  auto target = state_->scrollTargetResultID.get();
  bool reduceMotion = env.accessibilityReduceMotion;
  return ScrollViewReader([&](const ScrollProxy& proxy) {
           return ScrollView(Axis::vertical,
                             LazyVStack(HorizontalAlignment::leading, 2, std::move(entries))
                                 .padding(Edge::kHorizontal, 8)
                                 .padding(Edge::kBottom, 18))
               .scrollIndicators(ScrollIndicatorVisibility::automatic)
               .onChange(target,
                         std::function<void(const std::optional<std::string>&)>(
                             [local, proxy, reduceMotion](const std::optional<std::string>& id) {
                               // The target was cleared, as selecting by pointer does, and the
                               // list stays where it is.
                               if (!id) return;
                               // Scrolling slides other rows under a resting pointer. Marking its
                               // position first keeps the hover this causes from taking the
                               // selection away from the row being scrolled to.
                               local->ignoredHoverMouseLocation =
                                   platform::WindowServer::shared().mouseLocation();
                               local->lastHoverMouseLocation.reset();
                               local->cancelPendingHover();
                               withAnimation(reduceMotion ? std::nullopt
                                                          : std::optional(Animation::easeOut(0.12)),
                                             [&] { proxy.scrollTo(*id, UnitPoint::center()); });
                             }));
         })
      .frame(FrameSpec{.maxWidth = kUnbounded, .maxHeight = kUnbounded})
      .id("resultList");
}

// Builds one row for a folder or a note. `key` is empty from the eleventh row on, in which case
// the detail text stays visible even while the shortcut badges are shown.
Node QuickOpenPanelView::resultRow(const std::shared_ptr<LocalState>& local,
                                   const QuickOpenSearchResult& result,
                                   std::optional<std::string> key,
                                   const EnvironmentValues& env) const {
  // Compared by ID, so the highlight follows a result to its new position; with nothing selected
  // no row matches.
  bool selected = state_->selectedResultID.get() == result.id();
  bool badges = state_->isResultShortcutVisible.get();
  // Null means the result is a note, which is why `asNote` is used below without a test of its
  // own.
  const QuickOpenFolder* folder = result.item.asFolder();
  std::string title = folder ? folder->displayTitle() : result.item.asNote()->displayTitle();
  // Remains empty for a note without a modification date, and the row then gets an empty node in
  // its place.
  std::string detail;
  if (folder) {
    detail = folder->displayLocation();
  } else if (const auto& modified = result.item.asNote()->modifiedAt) {
    detail = dateLabel(*modified, platform::Runtime::clock().wallNow());
  }
  // The bundle images are not among this build's resources, so the symbols stand in for them.
  Node content = HStack(VerticalAlignment::center, 6,
                        {SystemImage(folder ? "folder" : "doc.text")
                             .font(Font::system(16))
                             .frame(16, 16)
                             .frame(20, folder ? 18 : 22),
                         Text(highlightedText(title, result.matchedQuery))
                             .font(Font::system(13))
                             .foregroundStyle(Color::primary())
                             .lineLimit(1)
                             .id("rowTitle"),
                         Spacer(12),
                         // While the row's digit shows, it stands for the whole date: a date
                         // longer than the fading edge would show its first letters beside it.
                         detail.empty() ? Node()
                                        : Text(detail)
                                              .font(Font::system(11))
                                              .foregroundStyle(Color::secondary())
                                              .lineLimit(1)
                                              .layoutPriority(1)
                                              .opacity(badges && key ? 0 : 1)
                                              .id("rowDetail")});
  // The label fills the row's width and its content shape is a full rectangle, so the gap between
  // title and detail can be clicked and hovered too.
  Node label = commandNumberShortcutOverlay(std::move(content), key, badges, env.colorScheme)
                   .padding(Edge::kHorizontal, 8)
                   .padding(Edge::kVertical, folder ? 2 : 3)
                   .frame(FrameSpec{.maxWidth = kUnbounded,
                                    .minHeight = folder ? 32.0 : 34.0,
                                    .alignment = Alignment::leading()})
                   .contentShape(Shape::rectangle());
  Node background =
      selected ? RoundedRectangle(8, true).fill(isDark(env) ? Color::white().withOpacity(0.12)
                                                            : Color::primary().withOpacity(0.08))
               : Node();
  auto onSelect = onSelect_;
  auto state = state_;
  auto onPreviewSelectionChange = onPreviewSelectionChange_;
  std::weak_ptr<LocalState> weakLocal = local;
  std::string id = result.id();
  // The handler holds its own copy of `result`, so a click opens what the row displayed even if
  // the list has been replaced since. Like the toggle, the row leaves keyboard focus in the search
  // field.
  return Button(label,
                [onSelect, result] {
                  if (onSelect) onSelect(result);
                })
      .buttonStyle(ButtonStyleKind::plain)
      .focusable(false)
      .accessibilityHint(key ? text("Keyboard shortcut") + ": Command-" + *key : std::string())
      .background(background)
      .onContinuousHover([weakLocal, state, onPreviewSelectionChange, id](HoverPhase phase) {
        // Leaving a row changes nothing: the selection stays, and a waiting hover is judged by the
        // pointer's position when its time is up.
        if (!phase.isActive) return;
        if (auto l = weakLocal.lock())
          LocalState::handleRowHover(l, state, onPreviewSelectionChange, id);
      });
}

// Shows the placeholder, or a column of location, title, error and body as far as they exist.
// Location and title come from the preview state itself, so they can be read while the body is
// still loading.
Node QuickOpenPanelView::previewPane(const std::shared_ptr<LocalState>& local,
                                     const EnvironmentValues& env) const {
  const auto& preview = state_->preview.get();
  using Kind = QuickOpenPreviewState::Kind;
  if (preview.kind == Kind::empty) {
    return VStack(HorizontalAlignment::center, 8,
                  {SystemImage("doc.text")
                       .font(Font::system(16))
                       .frame(16, 16)
                       .foregroundStyle(Color::secondary()),
                   Text(text("Select a note to preview"))
                       .font(Font::callout())
                       .foregroundStyle(Color::secondary())})
        .frame(FrameSpec{.maxWidth = kUnbounded, .maxHeight = kUnbounded})
        .id("previewPlaceholder");
  }
  std::vector<Node> detail;
  detail.push_back(Text(preview.location)
                       .font(Font::system(11))
                       .foregroundStyle(Color::secondary())
                       .lineLimit(2)
                       .id("previewLocation"));
  if (preview.title) {
    detail.push_back(
        Text(*preview.title)
            .font(Font::system(17, FontWeight::semibold))
            .foregroundStyle(Color::primary())
            .multilineTextAlignment(TextAlignment::leading)
            .fixedSize(false, true)
            .frame(FrameSpec{.maxWidth = kUnbounded, .alignment = Alignment::leading()})
            .layoutPriority(1)
            .id("previewTitle"));
  }
  // A failed preview shows its message here and can still show text below it, since the next test
  // excludes just the loading kind.
  if (preview.kind == Kind::failed) {
    detail.push_back(Text(preview.errorMessage)
                         .font(Font::system(12))
                         .foregroundStyle(Color::secondary())
                         .fixedSize(false, true)
                         .id("previewError"));
  }
  // The stack's spacing is 14 and the padding of -8 takes part of it back, leaving 6 points above
  // the body. A loaded note without text gets neither a body nor the bars.
  if (preview.kind != Kind::loading && !preview.preview.text.empty()) {
    detail.push_back(previewMarkdown(preview.preview.document).padding(Edge::kTop, -8));
  } else if (preview.kind == Kind::loading) {
    // The bars take up their place for the whole load and merely fade in, so nothing shifts when
    // they become visible.
    bool visible = local->isPreviewSkeletonVisible.get();
    std::vector<Node> bars;
    // The column's 360 points less 24 of padding on either side leave 312, so the widest bar of
    // 308 still fits.
    for (double width : {280.0, 308.0, 266.0, 296.0, 214.0}) {
      bars.push_back(RoundedRectangle(4, true)
                         .fill(Color::secondary().withOpacity(isDark(env) ? 0.14 : 0.09))
                         .frame(width, 9));
    }
    detail.push_back(VStack(HorizontalAlignment::leading, 9, std::move(bars))
                         .padding(Edge::kTop, 2)
                         .opacity(visible ? 1 : 0)
                         .animation(unlessReduced(env, Animation::easeOut(0.08)), visible)
                         .id("previewSkeleton"));
  }
  return ScrollView(Axis::vertical,
                    VStack(HorizontalAlignment::leading, 14, std::move(detail))
                        .frame(FrameSpec{.maxWidth = kUnbounded, .alignment = Alignment::leading()})
                        .padding(24))
      .id("previewDetail");
}

}  // namespace ondrel
