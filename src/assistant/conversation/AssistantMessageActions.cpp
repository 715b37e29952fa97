/*
 * Builds the controls of a message and of an error row and carries out what they ask for: copying,
 * a retry as before and a retry with a model the user picks. The node builders read the view state
 * and create handlers, and the handlers change that state or call onRetry. A retry with another
 * model takes two steps: presentRetryModelPicker stores the target message and the efforts, then
 * retryWithPickedModel uses up the target and sends the request. A successful copy sets a mark in
 * the state, which a timer takes away again.
 */
#include "assistant/conversation/AssistantMessageActions.h"

#include <chrono>
#include <set>

#include "aiviews/CopyMessageButton.h"
#include "aiviews/markdown/AppleNotesMarkdownCitation.h"
#include "aiviews/pickers/ModelPickerPanelPresenter.h"
#include "assistant/conversation/internal/AssistantFoundNotes.h"
#include "assistant/conversation/internal/AssistantWebSources.h"
#include "formatting/MarkdownRichTextPasteboardWriter.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "platform/async/MainTimers.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/SystemSound.h"
#include "ui/Animation.h"
#include "ui/PopUpMenu.h"

namespace ondrel {

using namespace ui;

namespace {

using ViewState = AssistantConversationViewState;

// Marks one message as copied for 1200 ms. The state holds a single id, so copying B while A is
// marked moves the mark to B; A's timer then finds another id and leaves it alone.
void showMessageCopiedFeedback(const std::string& id, const std::shared_ptr<ViewState>& view) {
  withAnimation(Animation::easeOut(0.12), [&] { view->copiedMessageID.set(id); });
  // The timer is detached, as nothing here keeps a handle to cancel it. Its weak pointer means a
  // pending timer does not keep the view state alive.
  platform::afterDelayOnMain(std::weak_ptr<ViewState>(view), std::chrono::milliseconds(1200),
                             [id](ViewState& state) {
                               if (state.copiedMessageID.peek() != id) return;
                               withAnimation(Animation::easeOut(0.16),
                                             [&] { state.copiedMessageID.set(std::nullopt); });
                             })
      .detach();
}

// Shows the feedback only when the pasteboard took the copy.
void finishCopy(bool written, const std::string& id, const std::shared_ptr<ViewState>& view) {
  if (!written) {
    platform::beep();
    return;
  }
  showMessageCopiedFeedback(id, view);
}

// The common end of the two plain-text copies, which differ only in the text they pass in.
void copyMessage(const std::string& id, const std::string& text,
                 const std::shared_ptr<ViewState>& view) {
  finishCopy(copyPlainTextToGeneralPasteboard(text), id, view);
}

}  // namespace

// Links to notes stay links only if a completed search of this same message found the note. With
// applenotes:1 found, "See [Kept](applenotes:1) and [Dropped](applenotes:9)." becomes "See
// [Kept](applenotes:1) and Dropped."
std::string markdownForCopying(const ChatMessage& message) {
  std::set<std::string> cited;
  for (const auto& note : foundNoteSources(message)) cited.insert(note.openURL);
  return AppleNotesMarkdownCitation::rewriteLinks(message.text, cited, true);
}

void copyMessageAsRichText(const ChatMessage& message, const std::shared_ptr<ViewState>& view) {
  // HTML and RTF for a paste into Notes, with the plain rendering for everywhere else.
  finishCopy(MarkdownRichTextPasteboardWriter::writeRichText(markdownForCopying(message),
                                                             platform::Pasteboard::general()),
             message.id.str(), view);
}
// Filters the note links as the rich copy does, but puts the Markdown source itself on the
// pasteboard as plain text.
void copyMessageAsMarkdown(const ChatMessage& message, const std::shared_ptr<ViewState>& view) {
  copyMessage(message.id.str(), markdownForCopying(message), view);
}
// Takes the text as it stands, so links to notes that no search found keep their addresses here,
// unlike in the two copies above.
void copyMessageText(const ChatMessage& message, const std::shared_ptr<ViewState>& view) {
  copyMessage(message.id.str(), message.text, view);
}

// No message id comes with an error text, so its mark is a flag of its own, and setting it leaves
// a message's copied mark alone. A refused write beeps and leaves the flag as it was.
void copyErrorMessage(const std::string& text, const std::shared_ptr<ViewState>& view) {
  if (!copyPlainTextToGeneralPasteboard(text)) {
    platform::beep();
    return;
  }
  withAnimation(Animation::easeOut(0.12), [&] { view->isErrorMessageCopied.set(true); });
  platform::afterDelayOnMain(std::weak_ptr<ViewState>(view), std::chrono::milliseconds(1200),
                             [](ViewState& state) {
                               if (!state.isErrorMessageCopied.peek()) return;
                               withAnimation(Animation::easeOut(0.16),
                                             [&] { state.isErrorMessageCopied.set(false); });
                             })
      .detach();
}

// Leaves model and effort empty, so the choice of both is left to whoever receives the request.
// Without a callback the click does nothing.
void retryWithCurrentModel(const std::string& userMessageID,
                           const AssistantActionContext& context) {
  if (context.callbacks.onRetry)
    context.callbacks.onRetry({userMessageID, std::nullopt, std::nullopt});
}

// Loads the stored efforts anew each time, which drops any changes left from an earlier showing
// that ended without a pick. Without a function to load them the map starts empty.
void presentRetryModelPicker(const std::string& userMessageID,
                             const AssistantActionContext& context) {
  context.view->retryModelPickerUserMessageID.set(userMessageID);
  context.view->retryModelReasoningEfforts.set(context.retry.storedReasoningEffortsByModel
                                                   ? context.retry.storedReasoningEffortsByModel()
                                                   : std::map<std::string, std::string>{});
  // The flag goes last, so that a picker shown because of it finds its target and efforts in
  // place.
  context.view->isRetryModelPickerPresented.set(true);
}

// Changes a copy of the map and sets it whole, so that the change goes through the observable. It
// lasts until presentRetryModelPicker replaces the map.
void setRetryReasoningEffort(const std::string& effort, const std::string& model,
                             AssistantConversationViewState& view) {
  auto efforts = view.retryModelReasoningEfforts.peek();
  efforts[model] = effort;
  view.retryModelReasoningEfforts.set(std::move(efforts));
}

// Sends the retry for the message that presentRetryModelPicker remembered. The effort is the one
// the map holds for this model, whether loaded from the store or changed in the picker; a model
// without an entry goes out with no effort. Without a target nothing is sent and the picker just
// closes.
void retryWithPickedModel(const std::string& model, const AssistantActionContext& context) {
  auto target = context.view->retryModelPickerUserMessageID.peek();
  if (!target) {
    context.view->isRetryModelPickerPresented.set(false);
    return;
  }
  std::optional<std::string> effort;
  const auto& efforts = context.view->retryModelReasoningEfforts.peek();
  if (auto it = efforts.find(model); it != efforts.end()) effort = it->second;
  context.view->isRetryModelPickerPresented.set(false);
  // Cleared before the callback runs: a second pick then finds no target and sends nothing, and a
  // callback that presents the picker again keeps the target it sets. The request uses the local
  // copy.
  context.view->retryModelPickerUserMessageID.set(std::nullopt);
  if (context.callbacks.onRetry) context.callbacks.onRetry({*target, model, effort});
}

// "Try Again" stays visible but disabled when the selected model is not among the available ones,
// while "Switch Model" is left out only when there are no models at all. So if "gpt-5" is selected
// and only "claude" is available, the user can still switch. The items copy the id and the
// context, so the menu does not depend on the row that built it.
std::shared_ptr<platform::Menu> retryMenu(const std::string& userMessageID,
                                          const AssistantActionContext& context) {
  const auto& models = context.retry.availableModels;
  bool canRetry =
      std::find(models.begin(), models.end(), context.retry.selectedModel) != models.end();
  auto menu = std::make_shared<platform::Menu>(platform::localized("Retry"));
  auto tryAgain = menu->addItem(platform::localized("Try Again"), [userMessageID, context] {
    retryWithCurrentModel(userMessageID, context);
  });
  tryAgain->imageSymbolName = "arrow.clockwise";
  tryAgain->isEnabled = canRetry;
  if (!models.empty()) {
    menu->addItem(platform::localized("Switch Model"),
                  [userMessageID, context] { presentRetryModelPicker(userMessageID, context); })
        ->imageSymbolName = "arrow.triangle.2.circlepath";
  }
  return menu;
}

namespace {

// The retry model picker, the panel the composer's model button opens, placed against the retry
// control: the efforts it shows and changes are the view's own, never saved.
Node withRetryModelPicker(Node control, bool isEnabled, const AssistantActionContext& context) {
  std::weak_ptr<ViewState> weak = context.view;
  ModelPickerPanelPresenter presenter;
  // A binding and not a plain flag, so that the picker can write its closing back into the view
  // state. Once that state is gone it reads as false and a write has no effect.
  presenter.isPresented = isEnabled ? Binding<bool>(
                                          [weak] {
                                            auto v = weak.lock();
                                            return v && v->isRetryModelPickerPresented.peek();
                                          },
                                          [weak](bool value) {
                                            if (auto v = weak.lock())
                                              v->isRetryModelPickerPresented.set(value);
                                          })
                                    : Binding<bool>::constant(false);
  // The sections below dereference this store, so an in-memory one takes its place when the caller
  // gives none.
  presenter.defaults =
      context.retry.defaults ? context.retry.defaults : platform::UserDefaults::inMemory();
  presenter.sections =
      ModelPickerSection::sections(context.retry.availableModels, *presenter.defaults);
  presenter.selectedModel = context.retry.selectedModel;
  // Read with get(), unlike the peek in the binding above, so that an effort changed in the picker
  // leads to a new evaluation with the new map.
  presenter.reasoningEfforts = context.view->retryModelReasoningEfforts.get();
  presenter.defaultReasoningEffort = "medium";
  presenter.onSetReasoningEffort = [weak](const ModelIdentifier& model,
                                          const ReasoningEffortText& effort) {
    if (auto v = weak.lock()) setRetryReasoningEffort(effort.value, model.value, *v);
  };
  presenter.onOpenProviderSettings = context.callbacks.onOpenProviderSettings;
  // Copies the whole context, because retryWithPickedModel needs both the view state and the
  // callbacks.
  presenter.onSelect = [context](const std::string& model) {
    retryWithPickedModel(model, context);
  };
  return control.background(presenter.node());
}

}  // namespace

// Returns the controls in the order copy, "More", web sources, leaving out those with nothing to
// offer. Without text there is no copy button, and with neither text nor a retry target there is
// no "More" button either, so the list can be empty. Whether there is text is the caller's
// decision; the message's own text is not tested here.
std::vector<Node> messageActions(const ChatMessage& message, bool hasText,
                                 const std::optional<std::string>& retryUserMessageID,
                                 const AssistantActionContext& context) {
  std::vector<Node> controls;
  auto view = context.view;
  std::weak_ptr<ViewState> weak = view;
  // One copy of the message for all the actions of its row, which stays as long as the row does.
  auto shared = std::make_shared<const ChatMessage>(message);
  if (hasText) {
    controls.push_back(copyButtonNode(
        view->copiedMessageID.get() == message.id, false,
        [weak, shared] {
          if (auto v = weak.lock()) copyMessageAsRichText(*shared, v);
        },
        "message.copy." + message.id));
  }
  if (hasText || retryUserMessageID) {
    bool hovered = view->hoveredMoreActionsMessageID.get() == message.id;
    // Kept apart from hovering, so that the square stays visible while the menu is open even after
    // the pointer has left the button.
    bool open = view->moreMenuMessageID.get() == message.id;
    ShapeStyle tint = Color::primary().withOpacity(hovered ? 0.72 : 0.58);
    // The plain button lays its label out in a 24-point square and is as large: its background
    // and hover region take that square without a frame of their own.
    Node label =
        SystemImage("ellipsis").font(Font::system(12, FontWeight::medium)).foregroundStyle(tint);
    // The menu's items are built when the user opens it, so a finished row evaluated again holds
    // nothing of them; the retry's choices go with the one menu that offers a retry.
    std::shared_ptr<const AssistantActionContext> retryContext;
    // Set under the same condition that guards its use in the click handler, so the handler can
    // dereference it without a check of its own.
    if (retryUserMessageID) retryContext = std::make_shared<const AssistantActionContext>(context);
    Node menu =
        Button(
            label,
            [weak, hasText, retryUserMessageID, shared, retryContext] {
              // Tried before anything is built: if the view state is gone, no menu opens.
              auto v = weak.lock();
              if (!v) return;
              auto items = std::make_shared<platform::Menu>(platform::localized("More"));
              if (hasText) {
                items
                    ->addItem(platform::localized("Copy as Markdown"),
                              [weak, shared] {
                                if (auto v = weak.lock()) copyMessageAsMarkdown(*shared, v);
                              })
                    ->imageSymbolName = "doc.on.doc";
              }
              if (retryUserMessageID) {
                // The separator is needed only below a copy item. For a message without text,
                // "Retry" is the sole entry and nothing stands above it.
                if (hasText) items->addItem(platform::MenuItem::separator());
                auto retry = items->addItem(platform::localized("Retry"), nullptr);
                retry->imageSymbolName = "arrow.clockwise";
                retry->submenu = retryMenu(*retryUserMessageID, *retryContext);
              }
              // Marked as open before the menu pops up, since the callback below takes the mark
              // away. In the other order, a menu that ended within the call would leave the mark
              // set.
              v->moreMenuMessageID.set(shared->id.str());
              ui::popUpMenu(items, [weak] {
                if (auto v = weak.lock()) v->moreMenuMessageID.set(std::nullopt);
              });
            },
            LabelFrame{24, 24})
            .buttonStyle(ButtonStyleKind::plain)
            .accessibilityIdentifier("message.more." + message.id)
            .accessibilityLabel(platform::localized("More"))
            .help(platform::localized("More"))
            .background(hovered || open ? Color::primary().withOpacity(0.08) : Color::clear(),
                        Shape::roundedRectangle(7, true))
            .onHover([weak, id = message.id.str()](bool hovering) {
              withAnimation(Animation::easeOut(0.12), [&] {
                if (auto v = weak.lock())
                  v->hoveredMoreActionsMessageID.set(hovering ? std::optional(id) : std::nullopt);
              });
            });
    // The picker is attached only while it is presented. The target is tested first, so a row that
    // offers no retry does not read the flag at all.
    controls.push_back(retryUserMessageID && view->isRetryModelPickerPresented.get()
                           ? withRetryModelPicker(menu, true, context)
                           : menu);
  }
  if (!message.webSearchSources.empty()) controls.push_back(webSourcesButton(message, view));
  return controls;
}

// Gives two nodes, the error text and the row of its actions. The copy button is always there, the
// retry button only when there is a user message to send again.
std::vector<Node> errorMessageContent(const std::string& text,
                                      const std::optional<std::string>& retryUserMessageID,
                                      const AssistantActionContext& context) {
  auto view = context.view;
  std::weak_ptr<ViewState> weak = view;
  Node errorText =
      Text(text)
          .font(Font::system(13))
          .foregroundStyle(Color::red())
          .textSelection(true)
          .frame(FrameSpec{std::nullopt, std::nullopt, std::numeric_limits<double>::infinity(),
                           std::nullopt, std::nullopt, std::nullopt, Alignment::leading()})
          .id("error.text");
  std::vector<Node> actions{CopyMessageButton({.isCopied = view->isErrorMessageCopied.get(),
                                               .action =
                                                   [weak, text] {
                                                     // copyErrorMessage needs a shared pointer, so the
                                                     // weak one is locked just for the length of the
                                                     // click.
                                                     auto v = weak.lock();
                                                     if (!v) return;
                                                     copyErrorMessage(text, v);
                                                   },
                                               .identifier = "error.copy"})};
  if (retryUserMessageID) {
    bool hovered = view->isErrorRetryHovered.get();
    Node label = HStack({SystemImage("arrow.clockwise"), Text(platform::localized("Retry"))})
                     .font(Font::system(12, FontWeight::medium))
                     .padding(Edge::kHorizontal, 8)
                     .frame(std::nullopt, 24)
                     .foregroundStyle(Color::red().withOpacity(hovered ? 0.92 : 0.78))
                     .background(Color::red().withOpacity(hovered ? 0.1 : 0.001),
                                 Shape::roundedRectangle(7, true))
                     .contentShape(Shape::roundedRectangle(7, true));
    // Opens retryMenu directly and not as a submenu, so "Try Again" and "Switch Model" are at the
    // top level here. The menu is built on the click, from the context captured when the row was
    // evaluated.
    Node menu = Button(label, [retryUserMessageID,
                               context] { ui::popUpMenu(retryMenu(*retryUserMessageID, context)); })
                    .id("error.retry")
                    .buttonStyle(ButtonStyleKind::plain)
                    .fixedSize()
                    .help(platform::localized("Retry"))
                    .accessibilityLabel(platform::localized("Retry"))
                    .onHover([weak](bool hovering) {
                      if (auto v = weak.lock()) v->isErrorRetryHovered.set(hovering);
                    });
    // Attached whether or not the picker is presented, unlike in messageActions; here the binding
    // alone decides whether it shows.
    actions.push_back(withRetryModelPicker(menu, true, context));
  }
  return {errorText, HStack(VerticalAlignment::center, 2, std::move(actions))};
}

}  // namespace ondrel
