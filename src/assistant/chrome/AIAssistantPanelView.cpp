/*
 * Builds the assistant panel's node tree and carries out the actions of its header, history list,
 * rename dialog and file drops. body wraps panelLayout in the card and reacts to changes in the
 * shared panel state; panelLayout stacks the conversation, header, composer and overlays. The
 * action methods are const: they write to the observables in state_ and viewState_ or call the
 * owner's callbacks, and the tree follows those values. A get() while building subscribes the view
 * to the value, while the actions use peek() where they just need the present value.
 */
#include "assistant/chrome/AIAssistantPanelView.h"

#include <limits>

#include "aiviews/AssistantGreetings.h"
#include "aiviews/AssistantRoundIconButton.h"
#include "assistant/chrome/internal/PanelResizeHandles.h"
#include "assistant/state/ExternalWebSearchConfiguration.h"
#include "panels/BundleIconCache.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/async/Runtime.h"
#include "preferences/AppSettings.h"
#include "ui/GlassMaterialSurface.h"

namespace ondrel {

using namespace ui;

namespace {
constexpr double kInfinity = std::numeric_limits<double>::infinity();
}

std::shared_ptr<const BundleIcon> AIAssistantPanelView::magicHatImage() {
  // The static local makes the lookup happen once, on the first call; later calls share that
  // image.
  static const auto image = BundleIconCache::shared().image("magic_hat_cute_re", true);
  return image;
}

std::shared_ptr<const BundleIcon> AIAssistantPanelView::commandIconImage() {
  static const auto image =
      BundleIconCache::shared().image("command_icon_v3_foreground_f_brush", true);
  return image;
}

std::shared_ptr<AIAssistantPanelView> AIAssistantPanelView::create(
    std::shared_ptr<AIAssistantPanelState> state, std::shared_ptr<ChatSessionStore> store,
    std::shared_ptr<const ChatSessionImageStore> imageStore, AIAssistantPanelCallbacks callbacks,
    Sections sections, Configuration configuration) {
  auto view = std::shared_ptr<AIAssistantPanelView>(new AIAssistantPanelView(
      std::move(state), std::move(store), std::move(imageStore), std::move(callbacks),
      std::move(sections), std::move(configuration)));
  view->observeStore();
  return view;
}

AIAssistantPanelView::AIAssistantPanelView(std::shared_ptr<AIAssistantPanelState> state,
                                           std::shared_ptr<ChatSessionStore> store,
                                           std::shared_ptr<const ChatSessionImageStore> imageStore,
                                           AIAssistantPanelCallbacks callbacks, Sections sections,
                                           Configuration configuration)
    : state_(std::move(state)),
      store_(std::move(store)),
      imageStore_(std::move(imageStore)),
      callbacks_(std::move(callbacks)),
      sections_(std::move(sections)),
      configuration_(std::move(configuration)) {
  // The defaults store must be in place first, because the shortcut and instruction lookups below
  // read from it.
  if (!configuration_.defaults) configuration_.defaults = platform::UserDefaults::standard();
  viewState_->emptyStateGreeting.set(
      configuration_.initialGreeting.value_or(randomAssistantGreeting()));
  viewState_->isExternalWebSearchConfigured.set(configuration_.isExternalWebSearchConfigured);
  if (configuration_.chatHistoryState)
    viewState_->chatHistoryState = configuration_.chatHistoryState;
  // A configured value wins over the stored setting, and "commandReturn" applies when neither
  // exists. The setting is read at construction, so this view does not notice a later change to
  // it.
  assistantSendShortcutID_ = configuration_.assistantSendShortcutID.value_or(
      configuration_.defaults->stringValue(settings::kAssistantSendShortcut)
          .value_or("commandReturn"));
  customAIInstructions_ = configuration_.customAIInstructions.value_or(
      configuration_.defaults->stringValue(settings::kCustomAIInstructions).value_or(""));
}

void AIAssistantPanelView::observeStore() {
  if (!store_) return;
  // The store keeps its observers for its whole life; this one holds the view's values weakly.
  std::weak_ptr<AIAssistantPanelViewState> weakState = viewState_;
  std::weak_ptr<AIAssistantPanelState> weakPanel = state_;
  // The store calls its observers itself, so it is alive whenever this runs.
  ChatSessionStore* store = store_.get();
  store_->observe([weakState, weakPanel, store] {
    auto viewState = weakState.lock();
    auto panel = weakPanel.lock();
    // A hidden history list is not updated on each change of the store; historyOverlay loads the
    // sessions afresh when it appears.
    if (!viewState || !panel || !panel->isHistoryPresented.peek()) return;
    viewState->chatHistoryState->updateSessions(store->sessions());
  });
}

// --- Actions -------------------------------------------------------------------------------------

void AIAssistantPanelView::closeHistory() const {
  // Writes just when the value changes, so callers can close the history unconditionally without
  // needless notifications.
  if (state_->isHistoryPresented.peek()) state_->isHistoryPresented.set(false);
}

void AIAssistantPanelView::toggleHistory() const {
  if (state_->isHistoryPresented.peek()) {
    closeHistory();
    return;
  }
  // The pickers and the rename dialog go first, so they are not left open together with the
  // history list. body does the same when the flag changes, which covers history opened by other
  // code.
  dismissTransientPanels();
  state_->isHistoryPresented.set(true);
}

// Clears every trace of a mention in progress: the trigger, the running note search, the query
// that puts the click catcher on screen, and the highlighted row. noteMentions is optional, and
// each observable is written just when it holds a value.
void AIAssistantPanelView::dismissMentionPicker() const {
  if (state_->mentionTrigger.peek()) state_->mentionTrigger.set(std::nullopt);
  if (state_->noteMentions) state_->noteMentions->updateSearch(std::nullopt, false);
  if (state_->mentionSearchQuery.peek()) state_->mentionSearchQuery.set(std::nullopt);
  if (state_->highlightedPickerItemID.peek()) state_->highlightedPickerItemID.set(std::nullopt);
}

void AIAssistantPanelView::dismissTransientPanels() const {
  dismissMentionPicker();
  viewState_->isModelPickerPresented.set(false);
  viewState_->isContextDetailPresented.set(false);
  viewState_->isChatTitleRenamePresented.set(false);
}

void AIAssistantPanelView::closeAssistantPanel() const {
  closeHistory();
  if (callbacks_.onClose) callbacks_.onClose();
}

void AIAssistantPanelView::startNewChat() const {
  // The button is disabled for an empty conversation as well; this check also covers callers that
  // do not come through the button. It returns before closing the history.
  if (state_->isConversationEmpty()) return;
  closeHistory();
  if (callbacks_.onNewChat) callbacks_.onNewChat();
}

void AIAssistantPanelView::togglePin() const {
  closeHistory();
  if (callbacks_.onTogglePin) callbacks_.onTogglePin();
}

std::optional<std::string> AIAssistantPanelView::displayedChatTitle() const {
  // The title in the panel state comes first, then the stored summary of the current session.
  // Without a session, a store or a summary the result is nullopt and the header shows no title.
  // The get() calls make the header follow both values when this runs during a build.
  if (auto title = state_->chatTitle.get()) return title;
  auto current = state_->currentSessionID.get();
  if (!current || !store_) return std::nullopt;
  auto summary = store_->summary(*current);
  if (!summary) return std::nullopt;
  return summary->displayTitle;
}

void AIAssistantPanelView::beginChatTitleRename(const std::string& title) const {
  closeHistory();
  viewState_->draftChatTitle.set(title);
  viewState_->isChatTitleRenamePresented.set(true);
}

void AIAssistantPanelView::commitChatTitleRename() const {
  // Blank input means "no custom title" and is passed on as nullopt: "  Trip  " is committed as
  // "Trip", while "   " clears the title. The dialog closes in both cases.
  std::string trimmed = platform::trimmed(viewState_->draftChatTitle.peek());
  if (trimmed.empty()) {
    viewState_->draftChatTitle.set("");
    if (callbacks_.onRenameChatTitle) callbacks_.onRenameChatTitle(std::nullopt);
  } else {
    viewState_->draftChatTitle.set(trimmed);
    if (callbacks_.onRenameChatTitle) callbacks_.onRenameChatTitle(trimmed);
  }
  viewState_->isChatTitleRenamePresented.set(false);
}

void AIAssistantPanelView::cancelChatTitleRename() const {
  // Puts the displayed title back into the draft, so abandoned typing does not linger there.
  viewState_->draftChatTitle.set(displayedChatTitle().value_or(""));
  viewState_->isChatTitleRenamePresented.set(false);
}

void AIAssistantPanelView::selectHistorySession(const ChatSession& session) const {
  closeHistory();
  if (callbacks_.onSelectSession) callbacks_.onSelectSession(session);
}

void AIAssistantPanelView::refreshExternalWebSearchConfiguration() const {
  auto viewState = viewState_;
  // The number is raised before the credentials check, so a read still under way cannot overwrite
  // the false set there. With reads 3 and 4 running, read 3 finds the counter at 4 and is dropped,
  // even if it finishes last.
  std::uint64_t generation = ++viewState->webSearchConfigurationGeneration;
  auto defaults = configuration_.defaults;
  auto credentials = configuration_.credentials;
  if (!credentials) {
    viewState->isExternalWebSearchConfigured.set(false);
    return;
  }
  // The keychain may block: it is read off the main executor, and only the newest read applies.
  platform::spawnOnMain([weak = std::weak_ptr<AIAssistantPanelViewState>(viewState), generation,
                         defaults, credentials]() -> platform::Task<void> {
    // The background closure owns its own references to the settings and credentials, so it does
    // not depend on the view still existing. The result is applied back on the main executor,
    // through a weak reference.
    bool configured = co_await platform::onBackground(
        [defaults, credentials] { return isExternalWebSearchConfigured(*defaults, *credentials); });
    auto state = weak.lock();
    if (!state || state->webSearchConfigurationGeneration != generation) co_return;
    state->isExternalWebSearchConfigured.set(configured);
  }).detach();
}

// --- Layout --------------------------------------------------------------------------------------

Node AIAssistantPanelView::readableColumn(Node content) {
  // The modifiers wrap from the inside out: the content fills its column from the leading edge,
  // the column stops at 800, and 24 points are kept free on each side. At a width of 700 that
  // leaves 652 for the text. The alternating unlimited frames take up the remaining width around
  // each cap.
  return std::move(content)
      .frame(FrameSpec{.maxWidth = kInfinity, .alignment = Alignment::leading()})
      .frame(FrameSpec{.maxWidth = 800})
      .frame(FrameSpec{.maxWidth = kInfinity})
      .padding(Edge::kHorizontal, 24)
      .frame(FrameSpec{.maxWidth = kMaximumWidth})
      .frame(FrameSpec{.maxWidth = kInfinity});
}

double AIAssistantPanelView::conversationNavigatorTrailingInset(double w) {
  // Computes the navigator's distance from the trailing edge: the free gutter beside the text
  // column, less 18 and 4, but not more than a ramp growing from 2 to 12. The column width repeats
  // readableColumn's numbers (800, and 48 for two paddings of 24), so they must change together.
  // At w = 700 the gutter is (700 - 652) / 2 - 22 = 2, so the result is 2. At 860 the gutter is 8
  // and the ramp about 9.4, giving 8. From 1000 upwards the ramp's 12 beats the gutter's 78.
  double p = 0, c = 0;
  if (w <= 460) {
    p = 460;
    c = 412;
  } else {
    p = std::min(w, 1000.0);
    c = w > 1000 ? 800 : std::min(w - 48, 800.0);
  }
  double gutter = std::max((p - c) / 2 - 18 - 4, 2.0);
  double ramp = w <= 460 ? 2 : 2 + 10 * std::min((w - 460) / 540, 1.0);
  return std::min(gutter, ramp);
}

namespace {

using HelpDisplay = AssistantRoundIconButtonOptions::HelpDisplay;
using ActiveAppearance = AssistantRoundIconButtonOptions::ActiveAppearance;

}  // namespace

Node AIAssistantPanelView::buttonGroup(const EnvironmentValues& env) const {
  bool dark = env.colorScheme == ColorScheme::dark;
  // The button actions capture this pointer, so the view stays alive as long as the nodes that can
  // call it. The cast is needed because shared_from_this returns the base class's pointer type.
  auto self = std::static_pointer_cast<const AIAssistantPanelView>(shared_from_this());
  // The state's query does not subscribe; reading the two fields makes the header follow them
  // (of the messages only whether there are any: a streamed word leaves the header as it was).
  state_->messages.select([](const ChatMessageList& messages) { return messages.empty(); });
  state_->presentedError.get();
  bool empty = state_->isConversationEmpty();
  bool pinned = state_->isPinned.get();
  bool history = state_->isHistoryPresented.get();
  std::vector<Node> buttons = {
      AssistantRoundIconButton({.systemImage = "plus",
                                .help = platform::localized("New chat (⌘N)"),
                                .visibleHelp = platform::localized("New chat (⌘N)"),
                                .isDisabled = empty,
                                .action = [self] { self->startNewChat(); },
                                .keyboardShortcut = KeyboardShortcut{KeyEquivalent::of("n")},
                                .id = "newChatButton"}),
      AssistantRoundIconButton({.systemImage = ui::symbol("clock.arrow.circlepath"),
                                .help = platform::localized("Chat history (⌘Y)"),
                                .visibleHelp = platform::localized("Chat history (⌘Y)"),
                                .isActive = history,
                                .activeAppearance = ActiveAppearance::recessed,
                                .action = [self] { self->toggleHistory(); },
                                .id = "historyButton"}),
      AssistantRoundIconButton({.systemImage = pinned ? ui::symbol("pin.fill") : ui::symbol("pin"),
                                .help = platform::localized(pinned ? "Let window behave normally"
                                                                   : "Keep above other windows"),
                                .visibleHelp = platform::localized("Pin"),
                                .isActive = pinned,
                                .action = [self] { self->togglePin(); },
                                .id = "pinButton"}),
  };
  Shape capsule = Shape::capsule();
  // Where glass is not available, a regular material takes its place. The tint on top follows the
  // colour scheme: a little white in dark mode, a little black in light mode.
  Node surface = ShapeNode(capsule)
                     .fill(env.isGlassAvailable ? Glass::regular() : Material::regular())
                     .overlay(ShapeNode(capsule).fill(dark ? Color::white().withOpacity(0.06)
                                                           : Color::black().withOpacity(0.035)));
  return HStack(VerticalAlignment::center, 6, std::move(buttons))
      .padding(4)
      .background(surface)
      .overlay(ShapeNode(capsule).stroke(Color::white().withOpacity(dark ? 0.10 : 0.42), 1))
      .id("headerButtonGroup");
}

Node AIAssistantPanelView::chatTitleButton(const std::string& title) const {
  auto self = std::static_pointer_cast<const AIAssistantPanelView>(shared_from_this());
  auto viewState = viewState_;
  bool hovered = viewState->isChatTitleHovered.get();
  // A long title is cut with an ellipsis on one line within 180 points, which keeps it from
  // spreading across the header's buttons.
  Node label =
      Text(title)
          .font(Font::system(11, FontWeight::semibold))
          .foregroundStyle(Color::primary().withOpacity(0.72))
          .multilineTextAlignment(TextAlignment::center)
          .lineLimit(1)
          .truncationMode(TruncationMode::tail)
          .padding(Edge::kHorizontal, 8)
          .frame(FrameSpec{.maxWidth = 180, .minHeight = 24, .maxHeight = 24})
          .fixedSize(true, false)
          .background(ShapeNode(Shape::capsule())
                          .fill(hovered ? Color::primary().withOpacity(0.08) : Color::clear()))
          .contentShape(Shape::capsule());
  // The action carries the title this label was built with, so the dialog opens with the text that
  // was clicked. The hover handler holds the view state weakly and does nothing once it is gone.
  return Button(label, [self, title] { self->beginChatTitleRename(title); })
      .buttonStyle(ButtonStyleKind::plain)
      .focusable(false)
      .help(platform::localized("Rename chat"))
      .onHover([weak = std::weak_ptr<AIAssistantPanelViewState>(viewState)](bool inside) {
        withAnimation(Animation::easeOut(0.12), [&] {
          if (auto v = weak.lock()) v->isChatTitleHovered.set(inside);
        });
      })
      .id("chatTitleButton");
}

Node AIAssistantPanelView::header(const EnvironmentValues& env) const {
  auto self = std::static_pointer_cast<const AIAssistantPanelView>(shared_from_this());
  // The clear area between the close button and the button group takes up the spare width. It has
  // to be given a content shape to receive input: dragging it moves the window, and clicking it
  // closes the history.
  Node row = HStack(VerticalAlignment::center, 8,
                    {AssistantRoundIconButton({.systemImage = "xmark",
                                               .help = platform::localized("Close"),
                                               .helpDisplay = HelpDisplay::hidden,
                                               .visibleHelp = platform::localized("Close"),
                                               .showsBackground = true,
                                               .action = [self] { self->closeAssistantPanel(); },
                                               .id = "closeButton"}),
                     ColorFill(Color::clear())
                         .frame(FrameSpec{.maxWidth = kInfinity, .minHeight = 32, .maxHeight = 32})
                         .contentShape(Shape::rectangle())
                         .windowDragGesture()
                         .onTapGesture([self] { self->closeHistory(); })
                         .id("headerDragArea"),
                     buttonGroup(env)});
  auto title = displayedChatTitle();
  // The title lies over the row instead of inside it, so the unequal widths of the button groups
  // do not push it aside. The background makes the padding around the row draggable too.
  return ZStack({row, title ? chatTitleButton(*title) : Node()})
      .padding(EdgeInsets{16, 18, 2, 18})
      .background(ColorFill(Color::clear()).contentShape(Shape::rectangle()).windowDragGesture())
      .id("panelHeader");
}

Node AIAssistantPanelView::chatTitleRenameDialog(const EnvironmentValues& env) const {
  auto self = std::static_pointer_cast<const AIAssistantPanelView>(shared_from_this());
  bool dark = env.colorScheme == ColorScheme::dark;
  auto viewState = viewState_;
  // Shared builder for the two dialog buttons. It translates the text itself, so callers pass the
  // untranslated key, and its by-reference capture is fine because it runs just while this node is
  // being built.
  auto button = [&](const std::string& text, ShapeStyle textColour, ShapeStyle fill,
                    KeyboardShortcut shortcut, std::function<void()> action, std::string id) {
    return Button(Text(platform::localized(text))
                      .font(Font::system(12))
                      .foregroundStyle(std::move(textColour))
                      .frame(112, 34)
                      .background(ShapeNode(Shape::capsule()).fill(std::move(fill))),
                  std::move(action))
        .buttonStyle(ButtonStyleKind::plain)
        .keyboardShortcut(shortcut)
        .help(platform::localized(text))
        .id(std::move(id));
  };
  Shape card = Shape::roundedRectangle(24, true);
  Node cardNode =
      VStack(HorizontalAlignment::center, 18,
             {Text(platform::localized("Rename Chat Title"))
                  .font(Font::system(13, FontWeight::semibold))
                  .foregroundStyle(Color::primary().withOpacity(0.92)),
              TextField(platform::localized("Chat Title"), viewState->draftChatTitle.binding())
                  .textFieldStyle(TextFieldStyleKind::roundedBorder)
                  .font(Font::system(12))
                  .focused(viewState->isChatTitleFocused.binding())
                  .onSubmit([self] { self->commitChatTitleRename(); })
                  .frame(250, std::nullopt)
                  .id("chatTitleField"),
              HStack(VerticalAlignment::center, 12,
                     {button(
                          "Cancel", Color::primary().withOpacity(0.86),
                          Color::primary().withOpacity(0.09), KeyboardShortcut::cancelAction(),
                          [self] { self->cancelChatTitleRename(); }, "renameCancel"),
                      button(
                          "Rename", Color::white(), Color::accentColor(),
                          KeyboardShortcut::defaultAction(),
                          [self] { self->commitChatTitleRename(); }, "renameConfirm")})})
          .padding(EdgeInsets{22, 24, 22, 24})
          .background(ShapeNode(card).fill(Color::named("windowBackgroundColor")))
          .overlay(ShapeNode(card).stroke(Color::named("separator").withOpacity(0.38), 1))
          .shadow(Shadow{22, 0, 12, Color::black().withOpacity(dark ? 0.34 : 0.18)})
          .onAppear([self, weak = std::weak_ptr<AIAssistantPanelViewState>(viewState)] {
            // The draft is filled again on appearance, so a dialog opened by setting the flag
            // alone also starts from the displayed title.
            if (auto v = weak.lock()) {
              v->draftChatTitle.set(self->displayedChatTitle().value_or(""));
            }
            // Once the dialog is on screen.
            platform::postToMain([weak] {
              if (auto v = weak.lock()) v->isChatTitleFocused.set(true);
            });
          })
          .onExitCommand([self] { self->cancelChatTitleRename(); })
          .id("renameCard");
  // A click on the dimmed area cancels, like Escape and the Cancel button. The z index of 10 keeps
  // the dialog above the history overlay, which uses 3.
  return ZStack({ColorFill(Color::black().withOpacity(dark ? 0.26 : 0.18))
                     .onTapGesture([self] { self->cancelChatTitleRename(); })
                     .id("renameScrim"),
                 cardNode})
      .frame(FrameSpec{.maxWidth = kInfinity, .maxHeight = kInfinity})
      .transition(Transition::scale(0.98).combined(Transition::opacity()))
      .zIndex(10)
      .id("renameDialog");
}

Node AIAssistantPanelView::historyOverlay() const {
  auto self = std::static_pointer_cast<const AIAssistantPanelView>(shared_from_this());
  // The handlers below copy these pointers and the delete callback, so they do not reach through
  // the view to get them.
  auto history = viewState_->chatHistoryState;
  auto state = state_;
  auto store = store_;
  auto onDelete = callbacks_.onDeleteSession;
  return embed(std::make_shared<AIChatHistoryPanelView>(
                   history,
                   [self](const ChatSession& session) { self->selectHistorySession(session); },
                   [onDelete](const ChatSession& session) {
                     if (onDelete) onDelete(session);
                   }))
      .padding(Edge::kTop, kHistoryTopInset)
      .onAppear([history, state, store] {
        // Without a store the list loads empty. The active session is peeked here, since the
        // change handler below passes on later switches.
        history->load(store ? store->sessions() : std::vector<ChatSession>{},
                      state->currentSessionID.peek());
      })
      .onChange<std::optional<std::string>>(
          state->currentSessionID.get(),
          [history](const std::optional<std::string>& id) { history->updateActiveSession(id); })
      .transition(Transition::opacity())
      .zIndex(3)
      .id("historyOverlay");
}

Node AIAssistantPanelView::panelLayout(const EnvironmentValues& env) const {
  auto self = std::static_pointer_cast<const AIAssistantPanelView>(shared_from_this());
  // The layers run from back to front, and their order decides which one receives a click.
  std::vector<Node> layers;
  layers.push_back(sections_.conversationArea ? sections_.conversationArea(*this) : Node());
  if (state_->mentionSearchQuery.get()) {
    // Lies above the conversation but below the header and composer: a click on the conversation
    // dismisses the picker, while typing in the composer goes on undisturbed.
    layers.push_back(ColorFill(Color::clear())
                         .contentShape(Shape::rectangle())
                         .onTapGesture([self] { self->dismissMentionPicker(); })
                         .id("mentionClickCatcher"));
  }
  bool history = state_->isHistoryPresented.get();
  if (history) {
    // Also added before the header, so the history button and the other header controls still work
    // while the list is open.
    layers.push_back(ColorFill(Color::clear())
                         .contentShape(Shape::rectangle())
                         .onTapGesture([self] { self->closeHistory(); })
                         .id("historyClickCatcher"));
  }
  layers.push_back(VStack(HorizontalAlignment::center, 0, {header(env), Spacer()}));
  layers.push_back(
      VStack(HorizontalAlignment::center, 0,
             {Spacer(0), sections_.composerSection ? sections_.composerSection(*this) : Node()})
          .id("composerColumn"));
  // Added after the composer, so the list covers it; the overlay's top padding leaves the header
  // free.
  if (history) layers.push_back(historyOverlay());
  if (viewState_->isChatTitleRenamePresented.get()) layers.push_back(chatTitleRenameDialog(env));
  return ZStack(Alignment::top(), std::move(layers));
}

bool AIAssistantPanelView::acceptDrop(const std::vector<DropItem>& items) const {
  // Importing goes on after this method has returned. The drop is therefore reported as accepted
  // even if no file comes out of it, in which case neither the callback nor the focus change
  // happens.
  auto resolver = configuration_.resolveDroppedFileURLs;
  auto onImport = callbacks_.onImportAttachments;
  auto viewState = viewState_;
  platform::spawnOnMain([items, resolver, onImport,
                         weak = std::weak_ptr<AIAssistantPanelViewState>(
                             viewState)]() -> platform::Task<void> {
    std::vector<std::filesystem::path> files;
    if (resolver) {
      files = co_await resolver(items);
    } else {
      // Without a resolver, just items that already carry a file path are taken; dropped image
      // data is passed over.
      for (const auto& item : items) {
        if (item.kind == DropItem::Kind::fileURL && !item.path.empty()) files.push_back(item.path);
      }
    }
    if (files.empty()) co_return;
    if (onImport) onImport(files);
    // A counter instead of a flag, so each successful drop is a new value and asks for focus
    // again.
    if (auto v = weak.lock()) v->composerFocusBump.set(v->composerFocusBump.peek() + 1);
  }).detach();
  return true;
}

Node AIAssistantPanelView::body(ViewContext& context) const {
  const auto& env = context.environment();
  auto self = std::static_pointer_cast<const AIAssistantPanelView>(shared_from_this());
  auto viewState = viewState_;
  Shape card = Shape::roundedRectangle(kCornerRadius, true);
  // The resize overlay sits outside the clipped layer, so the card's rounded corners do not cut
  // its handles. The minimum size applies to the card before the outer padding is added, so the
  // whole node is larger by that padding.
  Node panel =
      ZStack(Alignment::top(), {LargePanelGlassBackground(card, 0.85),
                                ZStack(Alignment::top(), {panelLayout(env)}).clipShape(card),
                                PanelResizeOverlay::node(kMaximumWidth)})
          .contentShape(card)
          .onDrop(
              {std::string(TypeIdentifier::kFileURL), std::string(TypeIdentifier::kImage),
               std::string(TypeIdentifier::kSVGImage)},
              [self](const std::vector<DropItem>& items, Point) { return self->acceptDrop(items); },
              viewState->isAssistantDropTargeted.binding())
          .id("assistantCard")
          .frame(FrameSpec{.minWidth = kMinimumContentWidth,
                           .maxWidth = kInfinity,
                           .minHeight = kMinimumContentHeight,
                           .maxHeight = kInfinity})
          .padding(kOuterPadding);
  // The change handlers copy the state and callbacks. Reading the watched values with get() here
  // also subscribes body to them.
  auto state = state_;
  auto callbacks = callbacks_;
  return panel
      .onChange<std::optional<char>>(
          state->mentionTrigger.get(),
          [callbacks](const std::optional<char>& trigger) {
            // Refreshes what the picker is about to list: "@" the available note context, "/" the
            // skills. An empty trigger matches neither, so dismissing the picker refreshes
            // nothing.
            if (trigger == '@' && callbacks.onRefreshAvailableNoteContext) {
              callbacks.onRefreshAvailableNoteContext();
            } else if (trigger == '/' && callbacks.onRefreshSkills) {
              callbacks.onRefreshSkills();
            }
          })
      .onChange<std::vector<NoteSearchResult>>(
          state->noteMentions ? state->noteMentions->results.get()
                              : std::vector<NoteSearchResult>{},
          [state](const std::vector<NoteSearchResult>&) { state->updateHighlightedPickerItem(); })
      .onChange<std::optional<std::string>>(
          state->chatTitle.get(),
          [self, viewState](const std::optional<std::string>& title) {
            // The user's typing in an open dialog is left alone.
            if (viewState->isChatTitleRenamePresented.peek()) return;
            // When the explicit title is removed, the draft falls back to the stored session
            // title, or to empty text.
            viewState->draftChatTitle.set(title ? *title : self->displayedChatTitle().value_or(""));
          })
      .onChange<std::string>(state->sessionID.get(),
                             [viewState](const std::string&) {
                               // Each change of session draws a new greeting, which also replaces
                               // one supplied by the configuration.
                               viewState->emptyStateGreeting.set(randomAssistantGreeting());
                             })
      .onChange<bool>(state->isHistoryPresented.get(),
                      [self](const bool& presented) {
                        if (presented) self->dismissTransientPanels();
                      })
      .onReceive(
          notifications::kWebSearchConfigurationChanged,
          [self](const platform::Notification&) { self->refreshExternalWebSearchConfiguration(); })
      .id("assistantPanel");
}

}  // namespace ondrel
