/*
 * Builds the palette's card: a search field, the grouped command rows or an empty message, and a
 * footer with the status text and a Close button. It draws from the shared state object and
 * reports typing, choices and closing through its three callbacks, without running a command
 * itself. Hovering writes the selection straight into the state. A guard in the view's local state
 * remembers where the pointer was when the palette appeared, the query changed or the list
 * scrolled, so that rows moving under a resting pointer don't take the selection.
 */
#include "panels/CommandPalettePanelView.h"

#include <limits>

#include "panels/BundleIconCache.h"
#include "panels/CommandNumberShortcutOverlay.h"
#include "platform/Localization.h"
#include "platform/desktop/WindowServer.h"
#include "ui/GlassMaterialSurface.h"

namespace ondrel {

using namespace ui;

namespace {
constexpr double kInfinity = std::numeric_limits<double>::infinity();
bool isDark(const EnvironmentValues& env) { return env.colorScheme == ColorScheme::dark; }
std::string text(const std::string& english) { return platform::localized(english); }
platform::Point mouse() { return platform::WindowServer::shared().mouseLocation(); }
}  // namespace

// Kept by the view context and fetched again at each build of the body, so focus, the hover guard
// and the Close highlight aren't held by the view object, whose own members are just the state and
// callbacks.
struct CommandPalettePanelView::LocalState {
  Observable<bool> isSearchFocused{false};
  // Empty means that any hover may select. It is a plain value, not an Observable, since it
  // decides how the next hover is handled and nothing is drawn from it.
  std::optional<platform::Point> ignoredHoverMouseLocation;
  Observable<bool> isCloseHovered{false};
  void armHoverGuard() { ignoredHoverMouseLocation = mouse(); }
};

CommandPalettePanelView::CommandPalettePanelView(
    std::shared_ptr<CommandPalettePanelState> state,
    std::function<void(const std::string&)> onQueryChange,
    std::function<void(const CommandPaletteCommand&)> onSelect, std::function<void()> onClose)
    : state_(std::move(state)),
      onQueryChange_(std::move(onQueryChange)),
      onSelect_(std::move(onSelect)),
      onClose_(std::move(onClose)) {}

Node CommandPalettePanelView::body(ViewContext& context) const {
  auto local = context.local<LocalState>();
  const auto& env = context.environment();
  auto state = state_;
  Shape card = Shape::roundedRectangle(30, true);
  double dividerOpacity = isDark(env) ? 0.3 : 0.6;

  // The field is bound to the query itself, so typing writes the state first and the onChange
  // below then passes the new text on.
  Node field = TextField(text("Search commands..."), state->query.binding())
                   .textFieldStyle(TextFieldStyleKind::plain)
                   .font(Font::system(15))
                   .focused(local->isSearchFocused.binding())
                   .id("searchField");
  Node searchRow = HStack(VerticalAlignment::center, 8,
                          {SystemImage("magnifyingglass")
                               .font(Font::system(15))
                               .foregroundStyle(Color::primary())
                               .frame(24, 30),
                           field})
                       .padding(Edge::kHorizontal, 17)
                       .frame(std::nullopt, 36)
                       .padding(Edge::kTop, 10)
                       .id("searchRow");

  Node content =
      VStack(HorizontalAlignment::center, 0,
             {searchRow, Divider().opacity(dividerOpacity), list(local, env).padding(Edge::kTop, 8),
              Divider().opacity(dividerOpacity), footer(local, env)})
          .clipShape(card);
  auto onQueryChange = onQueryChange_;
  // 420 points plus 40 of padding on each side fill the controller's 500-point window. The
  // controller also uses that 40 to place the card and to tell outside clicks, and the corner
  // radius of 30 has its twin there too.
  return ZStack({LargePanelGlassBackground(card, 1), content})
      .frame(420, 420)
      .id("card")
      .padding(40)
      .onAppear([local] {
        local->isSearchFocused.set(true);
        local->armHoverGuard();
      })
      .onChange(state->sessionID.get(),
                std::function<void(const std::string&)>([local](const std::string&) {
                  local->isSearchFocused.set(true);
                  local->armHoverGuard();
                }))
      .onChange(state->query.get(), std::function<void(const std::string&)>(
                                        [local, onQueryChange](const std::string& query) {
                                          // Armed before the callback, because the callback may
                                          // deliver a new list and put another row under a pointer
                                          // that hasn't moved.
                                          local->armHoverGuard();
                                          if (onQueryChange) onQueryChange(query);
                                        }));
}

Node CommandPalettePanelView::list(const std::shared_ptr<LocalState>& local,
                                   const EnvironmentValues& env) const {
  const auto& commands = state_->commands.get();
  // The message takes all the space between the dividers, so the card keeps its layout and the
  // footer stays in place.
  if (commands.empty()) {
    return VStack(HorizontalAlignment::center, 7,
                  {Text(text("No matching commands")).font(Font::headline()),
                   Text(text("Try another command name."))
                       .font(Font::callout())
                       .foregroundStyle(Color::secondary())})
        .multilineTextAlignment(TextAlignment::center)
        .frame(FrameSpec{.maxWidth = kInfinity, .maxHeight = kInfinity})
        .id("emptyState");
  }
  std::vector<Node> entries;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    // Dividers are worked out from the list as filtered, so a group whose commands are all gone
    // leaves no divider of its own behind.
    if (commandPaletteHasDividerBefore(commands, i)) {
      entries.push_back(Divider()
                            .opacity(isDark(env) ? 0.18 : 0.6)
                            .padding(Edge::kHorizontal, 9)
                            .padding(Edge::kVertical, 5)
                            .id("divider-" + commands[i].id));
    }
    // The command's ID names the row, and scrollTo() below looks for that same ID. It therefore
    // has to be unique within the list.
    entries.push_back(row(commands[i], i, local, env).id(commands[i].id));
  }
  auto target = state_->scrollTargetCommandID.get();
  bool reduceMotion = env.accessibilityReduceMotion;
  return ScrollViewReader([&](const ScrollProxy& proxy) {
           return ScrollView(Axis::vertical,
                             LazyVStack(HorizontalAlignment::leading, 2, std::move(entries))
                                 .padding(8)
                                 .padding(Edge::kBottom, 8))
               .scrollIndicators(ScrollIndicatorVisibility::automatic)
               .onChange(target,
                         std::function<void(const std::optional<std::string>&)>(
                             [local, proxy, reduceMotion](const std::optional<std::string>& id) {
                               // A cleared target means that no scrolling is wanted, as after a
                               // hover or a new list.
                               if (!id) return;
                               // Scrolling slides rows under a resting pointer. Without the guard,
                               // the hover that follows would take the selection away from the row
                               // the keyboard just chose.
                               local->armHoverGuard();
                               // With reduced motion there is no animation and the list jumps to
                               // the row.
                               withAnimation(reduceMotion ? std::nullopt
                                                          : std::optional(Animation::easeOut(0.12)),
                                             [&] { proxy.scrollTo(*id, UnitPoint::center()); });
                             }));
         })
      .frame(FrameSpec{.maxWidth = kInfinity, .maxHeight = kInfinity})
      .id("commandList");
}

// Builds one row as a button: icon, title, availability mark and, while the shortcut hints show,
// its number. An unavailable command isn't disabled here; choosing it still calls onSelect_, and
// the receiver decides what happens.
Node CommandPalettePanelView::row(const CommandPaletteCommand& command, std::size_t index,
                                  const std::shared_ptr<LocalState>& local,
                                  const EnvironmentValues& env) const {
  using AvailabilityKind = CommandPaletteCommandAvailability::Kind;
  bool highlighted = state_->isHighlighted(command.id);
  bool badges = state_->isCommandShortcutVisible.get();
  auto key = commandPaletteNumberKey(index);
  Node icon;
  // The bundled image is used only if the cache can supply it; otherwise the system symbol stands
  // in. Both end in a 20 × 20 frame, so titles line up whichever one is drawn.
  if (command.assetImage && BundleIconCache::shared().image(*command.assetImage, true)) {
    icon = Image(*command.assetImage)
               .renderingModeTemplate()
               .resizable()
               .aspectRatio(ImageScaling::fit)
               .frame(15, 15)
               .frame(20, 20);
  } else {
    icon = SystemImage(command.systemImage).font(Font::system(13)).frame(20, 20);
  }
  // Stays an empty node for an available command, so only a pending check or an unavailable
  // command shows something at the row's end.
  Node mark;
  if (command.availability.kind == AvailabilityKind::checking) {
    mark = ProgressView()
               .controlSize(ControlSize::mini)
               .frame(14, 14)
               .accessibilityLabel(text("Checking availability"));
  } else if (command.availability.kind == AvailabilityKind::unavailable) {
    // The mark says why when the pointer rests on it, as the status text does when it is chosen.
    mark = SystemImage("exclamationmark.circle")
               .font(Font::system(11))
               .foregroundStyle(Color::secondary())
               .accessibilityLabel(text("Unavailable"))
               .help(commandPaletteUnavailableMessage(command.availability.reason))
               .id("unavailableMark");
  }
  Node content = HStack(
      VerticalAlignment::center, 9,
      {icon, Text(text(command.titleKey)).font(Font::system(13)).lineLimit(1), Spacer(6), mark});
  // The number is passed as an optional: rows from the tenth on have none. The height is fixed at
  // 34 points, so a row stays the same size when its mark or number comes and goes.
  Node label = commandNumberShortcutOverlay(std::move(content), key, badges, env.colorScheme)
                   .padding(Edge::kHorizontal, 9)
                   .frame(FrameSpec{.maxWidth = kInfinity,
                                    .minHeight = 34,
                                    .maxHeight = 34,
                                    .alignment = Alignment::leading()})
                   .contentShape(Shape::rectangle());
  Node background =
      highlighted ? RoundedRectangle(8, true).fill(isDark(env) ? Color::white().withOpacity(0.12)
                                                               : Color::primary().withOpacity(0.08))
                  : Node();
  auto onSelect = onSelect_;
  auto state = state_;
  std::weak_ptr<LocalState> weakLocal = local;
  std::string id = command.id;
  return Button(label,
                [onSelect, command] {
                  if (onSelect) onSelect(command);
                })
      .buttonStyle(ButtonStyleKind::plain)
      .focusable(false)
      .accessibilityLabel(text(command.titleKey))
      .accessibilityHint(commandPaletteAccessibilityHint(index))
      .background(background)
      .onContinuousHover([weakLocal, state, id](HoverPhase phase) {
        if (!phase.isActive) return;
        auto local = weakLocal.lock();
        if (!local) return;
        // Both positions come from the same mouse() call, so the distance is the pointer's own
        // movement and not that of the row beneath it.
        if (!commandPaletteHoverPasses(local->ignoredHoverMouseLocation, mouse())) return;
        // Once the pointer has really moved, the guard is dropped and hovering selects freely
        // until it is armed again.
        local->ignoredHoverMouseLocation.reset();
        state->selectedCommandID.set(id);
        // Clearing the target keeps the list from scrolling under the pointer and lets the same
        // row be a target again. If the arrow keys scrolled to "c" and the pointer then chose "b",
        // moving down to "c" has to change the target, or onChange would see the same value and
        // not scroll.
        state->scrollTargetCommandID.set(std::nullopt);
      });
}

// Shows the status text on the left and Close on the right. The spacer between them pushes Close
// to the edge, and the single-line limit keeps a long error from growing the 44-point footer.
Node CommandPalettePanelView::footer(const std::shared_ptr<LocalState>& local,
                                     const EnvironmentValues& env) const {
  bool hovered = local->isCloseHovered.get();
  auto onClose = onClose_;
  std::weak_ptr<LocalState> weakLocal = local;
  Node closeLabel =
      HStack(VerticalAlignment::center, 7,
             {SystemImage("escape")
                  .font(Font::system(10, FontWeight::medium))
                  .foregroundStyle(Color::secondary())
                  .frame(14, 14)
                  .accessibilityHidden(true),
              Text(text("Close")).font(Font::system(12)).foregroundStyle(Color::secondary())})
          .padding(Edge::kHorizontal, 8)
          .padding(Edge::kVertical, 5)
          .background(hovered
                          ? Capsule().fill(Color::primary().withOpacity(isDark(env) ? 0.1 : 0.07))
                          : Node())
          .contentShape(Shape::rectangle());
  Node close = Button(closeLabel,
                      [onClose] {
                        // The controller passes a callback that hides the palette and notifies its
                        // owner, the same path as Escape and an outside click.
                        if (onClose) onClose();
                      })
                   .buttonStyle(ButtonStyleKind::plain)
                   .focusable(false)
                   .accessibilityLabel(text("Close command palette"))
                   .onHover([weakLocal](bool inside) {
                     // The local state is held weakly here, so a hover event that arrives after it
                     // is gone does nothing.
                     if (auto l = weakLocal.lock()) l->isCloseHovered.set(inside);
                   })
                   .id("closeButton");
  return HStack(VerticalAlignment::center, 12,
                {Text(state_->statusText())
                     .font(Font::system(12))
                     .foregroundStyle(Color::secondary())
                     .lineLimit(1)
                     .id("status"),
                 Spacer(12), close})
      .padding(Edge::kHorizontal, 18)
      .frame(std::nullopt, 44)
      .id("footer");
}

}  // namespace ondrel
