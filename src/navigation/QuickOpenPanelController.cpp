/*
 * Shows the quick-open panel, keeps its observable state in step with search results and previews,
 * and turns keys and clicks into selection, opening and closing. `show` stores the caller's
 * callbacks, resets the state and starts a new session id; results then arrive through
 * `applyResults`, which picks a row and asks for its preview, and the answer comes back through
 * `applyPreview`. The window is built once and reused, while `hide` clears what was shown.
 * `isShowing_` guards against closing twice, and late loading marks and previews are dropped by
 * comparing ids.
 */
#include "navigation/QuickOpenPanelController.h"

#include <algorithm>

#include "navigation/QuickOpenPanelView.h"
#include "panels/PanelGeometry.h"
#include "platform/Crypto.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/UserDefaults.h"
#include "platform/desktop/Layer.h"
#include "platform/desktop/WindowAnimation.h"
#include "platform/desktop/WindowServer.h"

namespace ondrel {

namespace {
constexpr double kScreenMargin = 16;
// The window reaches 40 points beyond the card drawn in it. `panelOrigin` adds this at the top,
// and the outside-click monitor gets it with the corner radius to know where the card ends.
constexpr double kCardOutset = 40;
constexpr double kCardCornerRadius = 30;
constexpr double kResizeDuration = 0.16;

// The screen whose visible frame holds the anchor, else the nearest one (screens stacked above
// each other included), else the main screen.
std::optional<platform::Screen> screenForAnchor(platform::Rect anchor) {
  auto& server = platform::WindowServer::shared();
  platform::Rect probe = anchor;
  // With no anchor the pointer's position, as a rectangle of zero size, decides the screen.
  if (anchor.isEmpty()) {
    auto mouse = server.mouseLocation();
    probe = {mouse.x, mouse.y, 0, 0};
  }
  if (auto screen = screenContainingAnchor(server.screens(), probe)) return screen;
  return server.mainScreen();
}
}  // namespace

// Command with a digit is tried before the list's own keys. It counts as consumed even when no row
// has that number, so the keystroke does not go on to the search field.
std::optional<FloatingListKeyAction> QuickOpenPanel::keyAction(const platform::Event& event) {
  if (auto index = commandNumberShortcutIndex(event.charactersIgnoringModifiers,
                                              event.modifierFlags, true)) {
    if (onOpenResultAtIndex) onOpenResultAtIndex(*index);
    return FloatingListKeyAction::of(FloatingListKeyAction::Kind::consumed);
  }
  return FloatingListPanel::keyAction(event);
}

std::shared_ptr<QuickOpenPanelController> QuickOpenPanelController::create(
    std::shared_ptr<platform::UserDefaults> defaults) {
  if (!defaults) defaults = platform::UserDefaults::standard();
  return std::shared_ptr<QuickOpenPanelController>(new QuickOpenPanelController(defaults));
}

// `state` takes its copy of the defaults before they are moved into `defaults_`. Members
// initialise in declaration order, so `state` has to stay declared first.
QuickOpenPanelController::QuickOpenPanelController(std::shared_ptr<platform::UserDefaults> defaults)
    : state(std::make_shared<QuickOpenPanelState>(defaults)),
      outsideClickMonitor(FloatingPanelOutsideClickMonitor::create()),
      defaults_(std::move(defaults)) {}

const std::shared_ptr<CommandShortcutHintController>&
QuickOpenPanelController::shortcutHintController() {
  // Created on first use because `weak_from_this()` is still empty while the constructor runs.
  if (!shortcutHintController_) {
    std::weak_ptr<QuickOpenPanelController> weak = weak_from_this();
    shortcutHintController_ = CommandShortcutHintController::create([weak](bool visible) {
      if (auto self = weak.lock()) self->state->isResultShortcutVisible.set(visible);
    });
  }
  return shortcutHintController_;
}

double QuickOpenPanelController::panelWidth() const {
  return state->isPreviewEnabled.peek() ? kPanelWidthWithPreview : kPanelWidth;
}

// Places the panel centred across the anchor and near its top, then clamps it to the screen. Width
// is a parameter because it depends on the preview; the height is fixed.
platform::Point QuickOpenPanelController::panelOrigin(platform::Rect anchor, double width) {
  auto screen = screenForAnchor(anchor);
  platform::Rect visible = screen ? screen->visibleFrame : platform::Rect{};
  platform::Rect target = visible;
  if (!anchor.isEmpty()) {
    // Centring uses the part of the anchor that is on screen, so a window hanging half off the
    // edge does not pull the panel with it. An anchor wholly outside gives a null intersection and
    // the whole visible frame is used.
    target = anchor.intersection(visible);
    if (target.isNull()) target = visible;
  }
  // The card's top edge lies 13% of the target's height below its top, and the outset is added to
  // get the window's top. For a target from y 0 to 800 the window's top is 800 - 104 + 40 = 736,
  // which puts the card's top at 696.
  double top = target.maxY() - 0.13 * target.height() + kCardOutset;
  double y = top - kPanelHeight;
  y = std::max(y, visible.minY() + kScreenMargin);
  // The upper limit is applied last, so on a screen too low for the panel the top margin is kept
  // and the bottom one gives way.
  y = std::min(y, visible.maxY() - kPanelHeight - kScreenMargin);
  double x = target.midX() - width / 2;
  x = std::max(x, visible.minX() + kScreenMargin);
  x = std::min(x, visible.maxX() - width - kScreenMargin);
  return {x, y};
}

void QuickOpenPanelController::makePanel() {
  // A nonactivating panel can take the keys without activating this app, so Notes stays the active
  // one.
  panel_ = std::make_shared<QuickOpenPanel>(platform::Rect{0, 0, panelWidth(), kPanelHeight},
                                            platform::StyleMask::kNonactivatingPanel);
  configureFloatingPanelWindow(*panel_);
  // Never drawn (the panel has no title bar); it names the panel for Accessibility.
  panel_->setTitle(platform::localized("Quick Open"));
  std::weak_ptr<QuickOpenPanelController> weak = weak_from_this();
  auto view = std::make_shared<QuickOpenPanelView>(
      state,
      [weak](const std::string& query) {
        // The callback is looked up when the query changes, not captured when the view is built:
        // the view is reused, and a later `show` may have replaced it.
        if (auto self = weak.lock(); self && self->onQueryChange_) self->onQueryChange_(query);
      },
      [weak](const QuickOpenSearchResult& result) {
        if (auto self = weak.lock()) self->openResult(result);
      },
      [weak](bool enabled) {
        if (auto self = weak.lock()) self->setPreviewEnabled(enabled);
      },
      [weak] {
        if (auto self = weak.lock()) self->syncPreviewWithSelection();
      });
  hostingView_ = std::make_shared<ui::HostingView>(view);
  panel_->setContentView(hostingView_);
}

void QuickOpenPanelController::installPanelCallbacks() {
  std::weak_ptr<QuickOpenPanelController> weak = weak_from_this();
  panel_->onCancel = [weak] {
    if (auto self = weak.lock()) self->hide(true);
  };
  // Losing the keys closes the panel just as Escape does. If both happen for one closing, the
  // second `hide` finds `isShowing_` false and returns.
  panel_->onResignKey = [weak] {
    if (auto self = weak.lock()) self->hide(true);
  };
  panel_->onMoveSelection = [weak](int delta) {
    if (auto self = weak.lock()) self->moveSelection(delta);
  };
  panel_->onOpenSelection = [weak] {
    if (auto self = weak.lock()) self->openSelectedResult();
  };
  panel_->onOpenResultAtIndex = [weak](int index) {
    if (auto self = weak.lock()) self->openResultAtIndex(index);
  };
  panel_->onCommandModifierChanged = [weak](bool pressed) {
    auto self = weak.lock();
    if (!self) return;
    auto& hints = self->shortcutHintController();
    if (hints->isActive) hints->setCommandPressed(pressed);
  };
}

void QuickOpenPanelController::resetResults() {
  state->query.set("");
  // An empty optional equals no query, not even "", so the first results of an opening always
  // start with the top row selected.
  presentedQuery_.reset();
  state->results.set({});
  state->errorMessage.set(std::nullopt);
  state->isLoading.set(false);
  state->hasPresentedResults.set(false);
  state->selectedResultID.set(std::nullopt);
  state->scrollTargetResultID.set(std::nullopt);
  shortcutHintController()->reset();
  state->preview.set(QuickOpenPreviewState::empty());
}

// Can be called while the panel is already up: it then swaps the callbacks, starts a new session
// and moves the window, without a close callback for the old session.
void QuickOpenPanelController::show(std::string placeholder, OnQueryChange onQueryChange,
                                    OnPreviewNoteChange onPreviewNoteChange, OnOpen onOpen,
                                    std::function<void()> onClose, platform::Rect anchorRect) {
  onQueryChange_ = std::move(onQueryChange);
  onPreviewNoteChange_ = std::move(onPreviewNoteChange);
  onOpen_ = std::move(onOpen);
  onClose_ = std::move(onClose);
  if (!panel_) makePanel();
  installPanelCallbacks();

  resetResults();
  state->searchPlaceholder.set(std::move(placeholder));
  // The new id makes `markLoading` ignore a search that began in an earlier opening.
  state->sessionID.set(platform::uuidV4String());

  const double width = panelWidth();
  auto origin = panelOrigin(anchorRect, width);
  panel_->setContentSize({width, kPanelHeight});
  panel_->setFrameOrigin(origin);
  // The centre is remembered so that switching the preview on and off resizes about the same
  // point. Taking it from the frame each time would let the panel drift after a clamp at the
  // screen's edge.
  previewResizeAnchorCenter_ = platform::Point{origin.x + width / 2, origin.y + kPanelHeight / 2};
  // Ordering front regardless brings the panel up even when this app is not active; making it key
  // then lets the person type at once.
  panel_->orderFrontRegardless();
  panel_->makeKeyWindow();

  const bool wasShowing = isShowing_;
  isShowing_ = true;
  auto& hints = shortcutHintController();
  hints->isActive = true;
  // Command may already be down from the shortcut that opened the panel, and no change event would
  // report that, so the current key state is read.
  hints->setCommandPressed(CommandShortcutHintController::isCommandKeyDown());
  std::weak_ptr<QuickOpenPanelController> weak = weak_from_this();
  outsideClickMonitor->start(panel_, kCardOutset, kCardCornerRadius, [weak] {
    if (auto self = weak.lock()) self->hide(true);
  });
  // A repeated `show` does not announce the panel a second time, so shown and hidden notices stay
  // paired.
  if (!wasShowing && onVisibilityChanged) onVisibilityChanged(true);
}

void QuickOpenPanelController::hide(bool notifyClose) {
  if (!isShowing_) return;
  outsideClickMonitor->stop();
  // Cleared before `orderOut`, because a window that goes out can resign key and call `hide`
  // again; that nested call then returns at the top.
  isShowing_ = false;
  if (panel_) panel_->orderOut();
  previewResizeAnchorCenter_.reset();
  resetResults();
  if (onVisibilityChanged) onVisibilityChanged(false);
  if (notifyClose && onClose_) {
    // The callback may call `show`, which replaces `onClose_`. Calling a copy keeps the running
    // function from being destroyed under itself.
    auto onClose = onClose_;
    onClose();
  }
}

void QuickOpenPanelController::markLoading(const std::string& sessionID) {
  // Loading is marked just until the session's first results or error. Searches for later queries
  // leave the rows in place and do not raise the flag here.
  if (!isShowing_ || state->sessionID.peek() != sessionID || state->hasPresentedResults.peek() ||
      !state->results.peek().empty() || state->errorMessage.peek()) {
    return;
  }
  state->isLoading.set(true);
}

void QuickOpenPanelController::applyResults(std::vector<QuickOpenSearchResult> results,
                                            bool isIncomplete,
                                            std::optional<std::string> errorMessage) {
  state->results.set(std::move(results));
  // An incomplete pass keeps the spinner running beside the rows already found, until a complete
  // pass clears it.
  state->isLoading.set(isIncomplete);
  state->errorMessage.set(std::move(errorMessage));
  state->hasPresentedResults.set(true);
  // The selection survives only the second pass of the query it was made for: a row that still
  // matches a newly typed query is not what the person typed for, so a new query starts at the top.
  const bool sameQuery = presentedQuery_ == state->query.peek();
  // Stored after the comparison above; the other way round, all results would look like a second
  // pass.
  presentedQuery_ = state->query.peek();
  const auto& list = state->results.peek();
  const auto& selected = state->selectedResultID.peek();
  // If the person chose row B from A, B, a second pass of C, B for the same query keeps B, while
  // C, A selects C.
  const bool kept = sameQuery && selected &&
                    std::any_of(list.begin(), list.end(),
                                [&](const auto& result) { return result.id() == *selected; });
  if (!kept) {
    state->selectedResultID.set(list.empty() ? std::nullopt : std::optional(list.front().id()));
    // A scroll target comes from `moveSelection`; an old one is dropped here so that the list does
    // not scroll to a row picked earlier.
    state->scrollTargetResultID.set(std::nullopt);
  }
  syncPreviewWithSelection();
}

void QuickOpenPanelController::syncPreviewWithSelection() {
  // Clears the preview and also tells the owner that no note is selected.
  auto noPreview = [this] {
    state->preview.set(QuickOpenPreviewState::empty());
    if (onPreviewNoteChange_) onPreviewNoteChange_(std::nullopt, state->sessionID.peek());
  };
  if (!state->isPreviewEnabled.peek()) return noPreview();
  const auto& selected = state->selectedResultID.peek();
  const auto& list = state->results.peek();
  auto found = std::find_if(list.begin(), list.end(), [&](const auto& result) {
    return selected && result.id() == *selected;
  });
  // Folders have no preview, so they are treated like no selection.
  if (found == list.end() || !found->item.asNote()) return noPreview();
  // Copied out of the results because the callback below may lead to the list being replaced.
  const QuickOpenNote note = *found->item.asNote();
  const auto& current = state->preview.peek();
  using Kind = QuickOpenPreviewState::Kind;
  // A note that is loading, or loaded with text, is not asked for again, which matters because
  // this runs after every pass of results. A failed or empty preview is requested once more.
  if (current.noteID == note.id) {
    if (current.kind == Kind::loading) return;
    if (current.kind == Kind::loaded && !current.preview.text.empty()) return;
  }
  std::string location =
      note.folderPath.empty() ? platform::localized("Notes") : std::string(note.folderPath);
  // The loading state must be set before the callback: a cached answer calls `applyPreview` during
  // it, and that method drops an answer while the preview is empty or belongs to another note.
  state->preview.set(QuickOpenPreviewState::loading(note.id, note.displayTitle(), location));
  if (onPreviewNoteChange_) onPreviewNoteChange_(note, state->sessionID.peek());
}

void QuickOpenPanelController::applyPreview(const std::string& noteID, QuickOpenPreview preview,
                                            std::optional<std::string> errorMessage) {
  // Taken as a copy because its location is still needed while the state is being replaced.
  const auto current = state->preview.peek();
  if (current.kind == QuickOpenPreviewState::Kind::empty || current.noteID != noteID) return;
  std::optional<std::string> title;
  // A title of blanks alone counts as no title.
  if (preview.title) {
    auto trimmed = platform::trimmed(*preview.title);
    if (!trimmed.empty()) title = std::move(trimmed);
  }
  if (errorMessage) {
    state->preview.set(QuickOpenPreviewState::failed(noteID, std::move(title), current.location,
                                                     std::move(preview), *errorMessage));
  } else {
    state->preview.set(QuickOpenPreviewState::loaded(noteID, std::move(title), current.location,
                                                     std::move(preview)));
  }
}

void QuickOpenPanelController::setPreviewEnabled(bool enabled) {
  if (state->isPreviewEnabled.peek() == enabled) return;
  // Set before the resize, since `panelWidth` reads this flag. The sync at the end then empties
  // the preview or requests the selected note's.
  state->isPreviewEnabled.set(enabled);
  defaults_->set(settings::kQuickOpenPreviewEnabled, platform::DefaultsValue(enabled));
  resizeForPreviewMode();
  syncPreviewWithSelection();
}

void QuickOpenPanelController::resizeForPreviewMode() {
  if (!panel_) return;
  const double width = panelWidth();
  if (!previewResizeAnchorCenter_) {
    auto frame = panel_->frame();
    previewResizeAnchorCenter_ = platform::Point{frame.midX(), frame.midY()};
  }
  platform::Point center = *previewResizeAnchorCenter_;
  auto screen = screenForAnchor(panel_->frame());
  auto origin = clampedFloatingPanelOrigin(center, {width, kPanelHeight},
                                           screen ? screen->visibleFrame : platform::Rect{});
  platform::Rect frame{origin.x, origin.y, width, kPanelHeight};
  // With Reduce Motion on, the frame changes in one step.
  if (platform::AccessibilityDisplay::shouldReduceMotion()) {
    panel_->setFrame(frame, true);
  } else {
    platform::animateWindow(
        *panel_,
        {.duration = kResizeDuration, .timing = platform::TimingFunction::easeOut, .frame = frame});
  }
}

void QuickOpenPanelController::moveSelection(int delta) {
  const auto& list = state->results.peek();
  if (list.empty()) return;
  // No selection counts as the first row, so a step down selects the second one. Moves stop at the
  // ends: with three rows, +5 from index 1 gives index 2, and a further step changes nothing.
  int current = 0;
  if (const auto& selected = state->selectedResultID.peek()) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].id() == *selected) current = static_cast<int>(i);
    }
  }
  int target = std::clamp(current + delta, 0, static_cast<int>(list.size()) - 1);
  if (target == current) return;
  state->selectedResultID.set(list[target].id());
  state->scrollTargetResultID.set(list[target].id());
  syncPreviewWithSelection();
}

void QuickOpenPanelController::openSelectedResult() {
  const auto& selected = state->selectedResultID.peek();
  if (!selected) return;
  const auto& list = state->results.peek();
  auto found = std::find_if(list.begin(), list.end(),
                            [&](const auto& result) { return result.id() == *selected; });
  // The selection is an id, not a position, so one that is no longer in the list opens nothing.
  if (found == list.end()) return;
  openResult(QuickOpenSearchResult(*found));
}

void QuickOpenPanelController::openResultAtIndex(int index) {
  const auto& list = state->results.peek();
  // The index starts at zero; a Command number beyond the last row is ignored.
  if (index < 0 || index >= static_cast<int>(list.size())) return;
  openResult(QuickOpenSearchResult(list[index]));
}

void QuickOpenPanelController::openResult(const QuickOpenSearchResult& result) {
  // The result outlives the state's reset in `hide`.
  QuickOpenSearchResult chosen = result;
  // Hidden before opening so that the panel has given up the keys when Notes comes forward.
  // Passing false skips the close callback: a chosen result is reported through `onOpen_` alone.
  hide(false);
  if (onOpen_) onOpen_(chosen);
}

}  // namespace ondrel
