/*
 * Draws the chat history card: a search field above either the grouped session rows or a message
 * saying why there are none. Typing goes through the query binding, whose change makes the body's
 * handler call updateQuery; the model then filters, and the new lists are what the rows are built
 * from. Arrow keys and Return travel from the field through its coordinator to the model and the
 * select callback. Since rows can move under a resting pointer, the pointer position is recorded
 * around such changes, and hovering selects only after a real movement.
 */
#include "chat/AIChatHistoryPanelView.h"

#include <cmath>
#include <limits>

#include "chat/internal/TextSearch.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/WindowServer.h"
#include "ui/GlassMaterialSurface.h"
#include "ui/HostingView.h"

namespace ondrel {

namespace {

using namespace ui;

constexpr double kCardWidth = 360;
constexpr double kCardHeight = 500;
constexpr double kCardCornerRadius = 30;
// A pointer that moved less than this since the list changed under it does not select.
constexpr double kHoverSlop = 3;

// Where the pointer was when the list last changed; empty once it has really moved. The handlers
// share one instance through a shared pointer, so a position recorded by one is seen by the
// others.
struct LocalState {
  std::optional<platform::Point> ignoredHoverMouseLocation;
};

platform::Point mouseLocation() { return platform::WindowServer::shared().mouseLocation(); }

// Call this whenever rows may shift without the pointer moving. Otherwise the row that lands under
// the pointer would take the selection.
void recordMouseLocation(const std::shared_ptr<LocalState>& local) {
  local->ignoredHoverMouseLocation = mouseLocation();
}

// Scrolls on the next turn of the main executor, once the list shows the row.
void queueScroll(const ScrollProxy& proxy, const std::string& id) {
  platform::postToMain([proxy, id] { proxy.scrollTo(id, UnitPoint::center()); });
}

// The unbounded maximum sizes let the message fill the space left under the search field.
Node emptyState(const std::string& title, const std::string& message) {
  return VStack(HorizontalAlignment::center, 7,
                {Text(title).font(Font::headline()),
                 Text(message)
                     .font(Font::callout())
                     .foregroundStyle(Color::secondary())
                     .multilineTextAlignment(TextAlignment::center)})
      .padding(24)
      .frame(FrameSpec{.maxWidth = std::numeric_limits<double>::infinity(),
                       .maxHeight = std::numeric_limits<double>::infinity()});
}

}  // namespace

// Both callbacks must be set: the row buttons, the delete item and the Return key call them
// without a check, and calling an empty std::function throws.
AIChatHistoryPanelView::AIChatHistoryPanelView(std::shared_ptr<AIChatHistoryPanelState> state,
                                               std::function<void(const ChatSession&)> onSelect,
                                               std::function<void(const ChatSession&)> onDelete)
    : state_(std::move(state)), onSelect_(std::move(onSelect)), onDelete_(std::move(onDelete)) {}

// Splits a title into up to three runs with the first match in bold. For "Paris trip plans" and "
// trip " the match has offset 6 and length 4, giving "Paris ", a bold "trip" and " plans". Runs
// that would be empty are left out, as when the match starts or ends the title.
std::vector<TextRun> AIChatHistoryPanelView::emphasizedTitle(const std::string& title,
                                                             const std::string& query) {
  std::string trimmed = platform::trimmed(query);
  if (trimmed.empty()) return {TextRun{title}};
  // More lenient than the filter, which respects accents. A session listed because a message says
  // "cafe" still gets "Café" emphasized in its title.
  auto match = findCaseInsensitive(title, trimmed, DiacriticHandling::ignored);
  // A session may be listed for its message texts alone; its title then stays one plain run.
  if (!match) return {TextRun{title}};
  std::vector<TextRun> runs;
  if (match->offset > 0) runs.push_back({title.substr(0, match->offset)});
  runs.push_back({title.substr(match->offset, match->length), FontWeight::bold, Color::primary()});
  if (match->offset + match->length < title.size())
    runs.push_back({title.substr(match->offset + match->length)});
  return runs;
}

Node AIChatHistoryPanelView::body(ViewContext& context) const {
  // The handlers below run after this call has returned. They capture these copies and not the
  // view itself, so they do not depend on how long the view object lives.
  auto local = context.local<LocalState>();
  auto state = state_;
  auto onSelect = onSelect_;
  auto onDelete = onDelete_;
  bool isDark = context.environment().colorScheme == ColorScheme::dark;
  Shape card = Shape::roundedRectangle(kCardCornerRadius, true);

  const auto& allSessions = state->allSessions.get();
  const auto& listed = state->sessions.get();
  const auto& groups = state->groupedSessions.get();
  const std::string& query = state->query.get();
  const auto& selectedID = state->selectedSessionID.get();
  const auto& activeID = state->activeSessionID.get();
  const auto& scrollTarget = state->scrollTargetSessionID.get();
  const std::string& token = state->sessionID.get();

  return ScrollViewReader([&](const ScrollProxy& proxy) {
           auto searchField = PlatformViewNode(std::make_shared<ChatHistorySearchField>(
                                                   state->query.binding(), token,
                                                   [state, local](int offset) {
                                                     // Moving the selection sets a scroll target and so
                                                     // may slide the rows. Recording the pointer
                                                     // afterwards keeps a resting mouse from taking the
                                                     // selection back from the keyboard.
                                                     state->moveSelection(offset);
                                                     recordMouseLocation(local);
                                                   },
                                                   [state, onSelect] {
                                                     // Return does nothing when no listed session is
                                                     // selected, for example when the query matches none.
                                                     if (auto session = state->selectedSession())
                                                       onSelect(*session);
                                                   }))
                                  .id("search")
                                  .frame(std::nullopt, 36)
                                  .padding(Edge::kHorizontal, 17)
                                  .padding(Edge::kTop, 10);

           Node content;
           // Must be tested before the filtered list: with no saved chats both are empty, and the
           // hint to try another title would be misleading.
           if (allSessions.empty()) {
             content =
                 emptyState(
                     platform::localized("No previous chats yet"),
                     platform::localized("Your saved assistant conversations will appear here."))
                     .id("empty");
           } else if (listed.empty()) {
             content = emptyState(platform::localized("No matching chats"),
                                  platform::localized("Try a different title or message."))
                           .id("no-match");
           } else {
             // Headings and rows go into one flat list. Their ids carry different prefixes, so a
             // heading cannot be confused with a session's row.
             std::vector<Node> items;
             for (const auto& group : groups) {
               items.push_back(Text(group.title)
                                   .textCaseUppercase()
                                   .font(Font::system(10, FontWeight::medium))
                                   .foregroundStyle(Color::secondary())
                                   .tracking(0.5)
                                   .padding(EdgeInsets{8, 8, 2, 8})
                                   .id("group:" + group.title));
               for (const auto& session : group.sessions) {
                 // Open and selected are independent. The open session gets the check mark and the
                 // selected one the tinted background, and one row can have both.
                 bool isActive = activeID && *activeID == session.id;
                 bool isSelected = selectedID && *selectedID == session.id;
                 std::string title = session.displayTitle();
                 Node label =
                     HStack(VerticalAlignment::center, 0,
                            {Text(emphasizedTitle(title, query))
                                 .lineLimit(1)
                                 .truncationMode(TruncationMode::tail)
                                 .font(Font::system(13))
                                 .foregroundStyle(Color::primary()),
                             Spacer(8),
                             isActive ? SystemImage("checkmark")
                                            .font(Font::system(10, FontWeight::medium))
                                            .foregroundStyle(Color::primary())
                                            .frame(12, std::nullopt)
                                            .accessibilityLabel(platform::localized("Current chat"))
                                      : Node()})
                         .padding(Edge::kHorizontal, 8)
                         .frame(FrameSpec{.maxWidth = std::numeric_limits<double>::infinity(),
                                          .minHeight = 34,
                                          .alignment = Alignment::leading()})
                         .contentShape(Shape::rectangle());
                 // The session is captured by value, so the callbacks receive it as it was when
                 // the row was built. The button cannot take the focus, which leaves the arrow
                 // keys and Return with the search field.
                 Node row =
                     Button(std::move(label), [onSelect, session] { onSelect(session); })
                         .buttonStyle(ButtonStyleKind::plain)
                         .focusable(false)
                         .contextMenu({Button(HStack({SystemImage("trash"),
                                                      Text(platform::localized("Delete"))}),
                                              [onDelete, session] { onDelete(session); })
                                           .accessibilityLabel(platform::localized("Delete"))
                                           .id("delete")})
                         .onContinuousHover([state, local, id = session.id](HoverPhase phase) {
                           // Leaving a row changes nothing, so the last hovered row stays selected
                           // when the pointer moves off the list.
                           if (!phase.isActive) return;
                           if (local->ignoredHoverMouseLocation) {
                             platform::Point now = mouseLocation();
                             // Measured in a straight line from the recorded point: 2 across and 2
                             // down is about 2.8 and is ignored, while 3 across reaches the limit
                             // and selects.
                             double distance =
                                 std::hypot(now.x - local->ignoredHoverMouseLocation->x,
                                            now.y - local->ignoredHoverMouseLocation->y);
                             if (distance < kHoverSlop) return;
                           }
                           // From here on any hover selects at once, until the next list change
                           // records a position again.
                           local->ignoredHoverMouseLocation.reset();
                           state->selectedSessionID.set(id);
                           // The hovered row is already visible, so nothing should scroll.
                           // Clearing the target also means that a later keyboard move to the
                           // previous target counts as a change and scrolls again.
                           state->scrollTargetSessionID.set(std::nullopt);
                         })
                         .accessibilityElement(AccessibilityChildBehavior::combine)
                         .accessibilityAddTraits(AccessibilityTrait::kButton)
                         .accessibilityLabel(title)
                         .accessibilityValue(isActive ? platform::localized("Current chat") : "");
                 if (isSelected) {
                   row = row.background(isDark ? Color::white().withOpacity(0.12)
                                               : Color::primary().withOpacity(0.08),
                                        Shape::roundedRectangle(8, true));
                 }
                 // The scroll handlers build the same "row:" id from the session id; both must
                 // change together or scrolling finds no row.
                 items.push_back(row.id("row:" + session.id));
               }
             }
             content = ScrollView(Axis::vertical,
                                  LazyVStack(HorizontalAlignment::leading, 2, std::move(items))
                                      .padding(Edge::kHorizontal, 8)
                                      .padding(Edge::kBottom, 18))
                           .scrollIndicators(ScrollIndicatorVisibility::automatic)
                           .padding(Edge::kTop, 8)
                           .id("list");
           }

           return VStack(HorizontalAlignment::leading, 0,
                         {std::move(searchField),
                          Divider().opacity(isDark ? 0.3 : 0.6).id("divider"), std::move(content)})
               .clipShape(card)
               .onAppear([state, local, proxy] {
                 // A target set before the card appeared is no change for the handlers below, so
                 // the first scroll has to be started here.
                 recordMouseLocation(local);
                 if (auto target = state->scrollTargetSessionID.peek())
                   queueScroll(proxy, "row:" + *target);
               })
               .onChange<std::string>(token,
                                      [state, local, proxy](const std::string&) {
                                        // Each load renews the token. The scroll target may be the
                                        // same as before the load, in which case its own handler
                                        // stays silent and this one does the scrolling.
                                        recordMouseLocation(local);
                                        if (auto target = state->scrollTargetSessionID.peek())
                                          queueScroll(proxy, "row:" + *target);
                                      })
               .onChange<std::string>(query,
                                      [state, local](const std::string& text) {
                                        // The field's binding only stores the text; the filtering
                                        // starts here. updateQuery stores the same text again,
                                        // which announces no further query change, so this does
                                        // not loop. The pointer is recorded first because the rows
                                        // are about to be replaced.
                                        recordMouseLocation(local);
                                        state->updateQuery(text);
                                      })
               .onChange<std::optional<std::string>>(
                   scrollTarget, [local, proxy](const std::optional<std::string>& target) {
                     // A cleared target means that the list should stay where it is, as after
                     // hovering or deleting the selected session.
                     if (!target) return;
                     recordMouseLocation(local);
                     queueScroll(proxy, "row:" + *target);
                   });
         })
      .background(LargePanelGlassBackground(card, 1))
      .frame(kCardWidth, kCardHeight);
}

ChatHistorySearchField::ChatHistorySearchField(Binding<std::string> text, std::string focusToken,
                                               std::function<void(int)> onMove,
                                               std::function<void()> onConfirm)
    : text_(std::move(text)),
      focusToken_(std::move(focusToken)),
      onMove_(std::move(onMove)),
      onConfirm_(std::move(onConfirm)) {}

// Only writes the text through the binding. The filtering follows from the change handler in the
// panel's body.
void ChatHistorySearchField::Coordinator::controlTextDidChange(const TextView& field) {
  text.set(field.string());
}

// Takes AppKit's command names. Returning true marks a command as handled, even with no callback
// set, so arrows do not move the caret and Return is not passed on. Down is +1 because the rows
// are listed from top to bottom. Other commands return false and are left to the field.
bool ChatHistorySearchField::Coordinator::doCommandBySelector(const std::string& selector) {
  if (selector == "moveDown:") {
    if (onMove) onMove(1);
    return true;
  }
  if (selector == "moveUp:") {
    if (onMove) onMove(-1);
    return true;
  }
  // The second name is what AppKit sends for Option-Return; it confirms just like plain Return.
  if (selector == "insertNewline:" || selector == "insertNewlineIgnoringFieldEditor:") {
    if (onConfirm) onConfirm();
    return true;
  }
  return false;
}

// Starts with the current binding and callbacks; updateView replaces them on later updates.
std::shared_ptr<void> ChatHistorySearchField::makeCoordinator() {
  return std::make_shared<Coordinator>(text_, onMove_, onConfirm_);
}

std::shared_ptr<PlatformView> ChatHistorySearchField::makeView(BridgeContext& context) {
  auto field = std::make_shared<FocusingSearchTextField>();
  field->placeholder = platform::localized("Search chats...");
  // The closures are stored in the field itself, so a strong pointer to the field would keep it
  // alive forever. The coordinator is held weakly as well, and a callback that comes after it is
  // gone does nothing.
  std::weak_ptr<Coordinator> coordinator =
      std::static_pointer_cast<Coordinator>(context.coordinator);
  std::weak_ptr<FocusingSearchTextField> weakField = field;
  field->textDidChange = [coordinator, weakField] {
    auto c = coordinator.lock();
    auto f = weakField.lock();
    if (c && f) c->controlTextDidChange(*f);
  };
  field->onCommand = [coordinator](const std::string& selector) {
    auto c = coordinator.lock();
    // Without a coordinator the command is reported as not handled.
    return c && c->doCommandBySelector(selector);
  };
  return field;
}

void ChatHistorySearchField::updateView(PlatformView& view, BridgeContext& context) {
  auto& field = static_cast<FocusingSearchTextField&>(view);
  auto& coordinator = context.coordinatorAs<Coordinator>();
  std::string text = text_.get();
  // An equal text is left alone so the caret stays where the user is typing.
  if (field.string() != text) field.setString(text);
  // The coordinator outlives single descriptions of the field, so its binding and callbacks are
  // renewed on each update; otherwise keys would go on calling those of an earlier one.
  coordinator.text = text_;
  coordinator.onMove = onMove_;
  coordinator.onConfirm = onConfirm_;
  // The token changes with a load and not with typing, so the focus is requested once per token.
  // It is remembered before the request is posted, so a further update with the same token does
  // not ask again.
  if (coordinator.lastFocusToken != focusToken_) {
    coordinator.lastFocusToken = focusToken_;
    std::weak_ptr<platform::Responder> weak = field.shared_from_this();
    // Posted to a later turn because the field may not be in a window during the update. By then
    // it may also be gone, or still have no window, and the request is dropped.
    platform::postToMain([weak] {
      auto responder = weak.lock();
      if (!responder) return;
      if (auto* window = responder->window()) window->makeFirstResponder(responder);
    });
  }
}

// Takes whatever size is offered. The fallbacks apply to a dimension left open; 36 is the height
// the panel gives the field.
std::optional<platform::Size> ChatHistorySearchField::sizeThatFits(std::optional<double> width,
                                                                   std::optional<double> height,
                                                                   PlatformView&) {
  return platform::Size{width.value_or(200), height.value_or(36)};
}

}  // namespace ondrel
