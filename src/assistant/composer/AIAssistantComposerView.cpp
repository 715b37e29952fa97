/*
 * Builds the prompt card at the bottom of the assistant panel: context chips, pending attachments,
 * the prompt editor with its mention picker, and a toolbar. An evaluation starts in `body`, which
 * packs the panel state, callbacks, services and view-local values into `ComposerParts` and hands
 * that to the helper for each row. Helpers that draw read observables with `get`, so a change
 * brings a new evaluation, while event closures read the current value with `peek`. Closures keep
 * shared pointers to the state and the local values, because they run after the evaluation that
 * made them has returned. Return, Command-Return and the send control share one submit action,
 * whose rule must agree with `primaryMode` and `isPrimaryActionDisabled`.
 */
#include "assistant/composer/AIAssistantComposerView.h"

#include <algorithm>
#include <cmath>

#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/AIProviderCapabilities.h"
#include "ai/core/models/ModelPreferences.h"
#include "ai/core/models/ModelReasoningOptions.h"
#include "aiviews/ActivityIndicators.h"
#include "aiviews/pickers/ModelPickerPanelPresenter.h"
#include "assistant/chrome/AttachmentLabels.h"
#include "assistant/chrome/ChatImageViews.h"
#include "assistant/chrome/MouseMovementReader.h"
#include "assistant/chrome/WebSearchPicker.h"
#include "assistant/composer/AlignedPromptTextEditor.h"
#include "assistant/composer/MentionPickerPointer.h"
#include "assistant/composer/NoteContextSummary.h"
#include "assistant/mentions/AssistantNoteReferenceStatus.h"
#include "assistant/mentions/ComposerText.h"
#include "chat/AttachmentImporter.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/desktop/ItemProvider.h"
#include "ui/Animation.h"
#include "ui/TextView.h"

namespace ondrel {
namespace {

using namespace ui;

// The width also sets how far right the picker may start. The height cap is compared with
// `pickerHeight`: under one section title and no status line, five rows need 220 points and fit,
// while six need 256 and scroll.
constexpr double kPickerWidth = 340;
constexpr double kPickerMaxHeight = 238;
constexpr std::size_t kPickerRows = 8;

// Steering needs both an active response and input that can be submitted. A run that lacks either
// one offers stop, so a running state never shows plain send.
enum class PrimaryMode { send, steer, stop };

PrimaryMode primaryMode(const AIAssistantPanelState& state) {
  // The state's queries read without observing: observe what they read here.
  state.activeResponseMessageID.get();
  state.question.get();
  state.pendingAttachments.get();
  if (!state.isRunning.get()) return PrimaryMode::send;
  return state.hasActiveResponse() && state.hasSubmittableInput() ? PrimaryMode::steer
                                                                  : PrimaryMode::stop;
}

// Kept per view by `ViewContext::local` and shared with the closures. The observables among these
// drive redraws; the scroll flag and the pointer record are plain members, so changing them does
// not cause an evaluation.
struct ComposerLocal {
  Observable<int> composerFocusBump{0};
  Observable<std::optional<std::string>> composerMarkedText;
  Observable<platform::Point> skillPickerAnchor;
  Observable<bool> isModelPickerPresented{false};
  Observable<bool> isWebSearchPickerPresented{false};
  Observable<bool> isContextDetailPresented{false};
  Observable<bool> isModelPickerHovered{false};
  Observable<bool> isContextAddHovered{false};
  Observable<bool> isPrimaryActionHovered{false};
  Observable<bool> isAssistantDropTargeted{false};
  // A one-shot request: a keyboard move sets it, and the picker's change handler clears it as it
  // scrolls. A highlight that came from the pointer clears it too, so the list does not slide away
  // under the mouse.
  bool shouldScrollSkillPickerToHighlight = false;
  MentionPickerPointer pickerPointer;
};

// Run from event handlers, hence `peek`. The test leaves the observable unwritten when the history
// is already closed.
void closeHistory(AIAssistantPanelState& state) {
  if (state.isHistoryPresented.peek()) state.isHistoryPresented.set(false);
}

// The title doubles as the grouping key: `mentionPicker` compares it with the previous item's
// title to decide where a new section starts. Two kinds of item given the same title would merge
// into one section when they are neighbours.
std::string sectionTitle(const AIAssistantMentionPickerItem& item) {
  if (item.contextScope()) return platform::localized("Current note");
  if (item.skillValue()) return platform::localized("Skills");
  return platform::localized("Other notes");
}

// Only the "@" trigger has a status; the "/" picker gets none. The tests run in order of
// precedence, so missing access hides a failed search, and a search still running hides the note
// limit.
std::optional<std::string> pickerStatusText(const AIAssistantPanelState& state) {
  if (state.mentionTrigger.get() != '@') return std::nullopt;
  const auto& mentions = *state.noteMentions;
  if (mentions.needsDatabaseAccess.get())
    return platform::localized("Allow Notes access in Settings");
  if (mentions.searchFailed.get()) return platform::localized("Could not search Notes");
  if (mentions.isSearching.get()) return platform::localized("Finding notes...");
  // The limit counts the mentioned notes together with the attached note context, through
  // `appleNotesNoteID`. The comparison is "at or above", so the message already shows when the
  // last place is taken, not only when one more note is tried.
  auto ids = state.mentionedNoteIDs();
  auto [counted, extra] = appleNotesNoteID(ids, state.noteContext.get());
  if (counted.size() + extra >= AssistantNoteMentionState::kMaximumNotes)
    return platform::localized("Up to 8 notes per message");
  return std::nullopt;
}

// Used when there are no items and no status line. For skills the order matters: a load in
// progress is reported first, then a list that exists but did not match, and last a list that is
// empty altogether.
std::string pickerEmptyText(const AIAssistantPanelState& state) {
  if (state.mentionTrigger.get() == '@') return platform::localized("No matching notes");
  if (state.isLoadingSkills.get()) return platform::localized("Finding skills...");
  if (!state.availableSkills.get().empty()) return platform::localized("No matching skills");
  return platform::localized("No skills found");
}

// The web-search picker's record. The extension search's service is looked up only while the
// picker is shown, so rebuilding the toolbar never reaches the credential store.
WebSearchPickerPresentation webSearchPickerPresentation(
    AIWebSearchMode mode, const WebSearchAvailability& availability,
    std::optional<AIProvider> provider, bool isShown,
    const std::shared_ptr<ExternalWebSearchSetup>& setup) {
  WebSearchPickerPresentation presentation;
  presentation.mode = mode;
  // The marked backend is the one the availability resolves to, not a stored preference read here,
  // so the picker shows what a search would use.
  presentation.selectedBackend = availability.usesNativeSearch()
                                     ? AIWebSearchBackend::providerNative
                                     : AIWebSearchBackend::ondrelExtension;
  presentation.nativeSearchTitle =
      platform::localized("assistant.web_search.backend.native", "Native Search");
  presentation.nativeSearchDetail = nativeSearchDetail(provider);
  presentation.nativeSearchIsAvailable =
      availability.hasProvider && availability.nativeSearchAvailable;
  if (!presentation.nativeSearchIsAvailable) {
    presentation.nativeSearchUnavailableReason = platform::localized(
        "assistant.web_search.native.unavailable", "Unavailable for this provider or model");
  }
  // A missing setup service counts as no provider. While the picker is closed the detail keeps its
  // default value, which nobody sees until the next evaluation with `isShown` true fills it in.
  if (isShown) {
    presentation.ondrelSearchDetail = extensionSearchDetail(
        availability, setup ? setup->provider() : ExternalWebSearchProvider::none);
  }
  presentation.extensionSearchNeedsSetup = !availability.isExternalWebSearchConfigured;
  return presentation;
}

// Computed from counts rather than measured, so these numbers must follow the row layout: 34
// points a row, 20 a section title, 2 between neighbours, and a base for the list's vertical
// padding that is larger with a status line. Eight rows in one section without a status give 20 +
// 272 + 20 + 16 = 328. With no items the single message line gets a fixed 46.
double pickerHeight(std::size_t rows, std::size_t sections, bool hasStatus) {
  if (rows == 0) return 46;
  double base = hasStatus ? 56 : 20;
  return base + 34.0 * static_cast<double>(rows) + 20.0 * static_cast<double>(sections) +
         2.0 * static_cast<double>(std::max<long>(0, static_cast<long>(rows + sections) - 1));
}

// A "Current note" row has no subtitle, since only the selection scope sets one; a skill or note
// without its own text has none either. The selection prefers the text on offer and falls back to
// the attached context when that is blank after trimming.
std::optional<std::string> pickerSubtitle(const AIAssistantPanelState& state,
                                          const AIAssistantMentionPickerItem& item) {
  std::optional<std::string> subtitle;
  if (auto scope = item.contextScope()) {
    if (*scope == AIAssistantMentionPickerItem::ContextScope::selection) {
      std::string selected = platform::trimmed(state.availableNoteContext.peek().selectedText);
      if (selected.empty()) selected = platform::trimmed(state.noteContext.peek().selectedText);
      subtitle = firstLineSummary(selected, platform::localized("Selected text"));
    }
  } else if (auto skill = item.skillValue()) {
    subtitle = skill->summary();
  } else if (auto note = item.noteValue()) {
    subtitle = note->folderName();
  }
  if (!subtitle) return std::nullopt;
  // The row shows a single line, so line breaks become spaces before the text is shortened.
  // Shortening comes last, so that the limit of 56 applies to the text as it will be shown.
  std::string oneLine = *subtitle;
  std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
  return truncateWithEllipsis(oneLine, 56);
}

// An installed application's icon, drawn to fill a square of `side` points.
Node applicationIconImage(const platform::ApplicationIcon& icon, double side) {
  return Image(icon.image.rgba,
               Size{static_cast<double>(icon.image.width), static_cast<double>(icon.image.height)})
      .resizable()
      .frame(side, side);
}

Node accentSymbol(const std::string& name, double side) {
  return SystemImage(name)
      .font(Font::system(12, FontWeight::medium))
      .foregroundStyle(Color::accentColor())
      .frame(side, side);
}

// The skill symbol: the bundle's hat artwork tinted with the accent colour, else "@".
Node skillIcon(double size, double box) {
  // The artwork is optional, so it is tested before the image is named. Both branches end in the
  // same `box` square, which keeps the titles next to them aligned whichever one is drawn.
  if (AIAssistantPanelView::magicHatImage()) {
    return Image("magic_hat_cute_re")
        .renderingModeTemplate()
        .resizable()
        .foregroundStyle(Color::accentColor())
        .frame(size, size)
        .frame(box, box);
  }
  return SystemImage("at")
      .font(Font::system(12, FontWeight::semibold))
      .foregroundStyle(Color::accentColor())
      .frame(box, box);
}

// The note context a "Current note" row stands for: the one on offer when it holds something,
// else the attached one.
const AINoteContext& offeredNoteContext(const AIAssistantPanelState& state) {
  // A title alone is enough to prefer the context on offer, even when it holds no text. Both
  // values are read with `get`, so the row's icon follows either of them.
  const auto& available = state.availableNoteContext.get();
  if (available.hasContent() || available.hasNoteTitle()) return available;
  return state.noteContext.get();
}

Node pickerRowIcon(const AIAssistantPanelState& state, const AIAssistantMentionPickerItem& item) {
  if (item.skillValue()) return skillIcon(14, 16);
  if (item.noteValue()) {
    if (const auto& notes = appleNotesAppIcon()) return applicationIconImage(notes->icon, 18);
    return SystemImage("note.text").foregroundStyle(Color::secondary()).frame(18, 18);
  }
  // An item is a skill, a note or a context scope. The first two have returned by now, which is
  // why the scope is dereferenced without a test; a fourth kind of item would need its own branch
  // above this line.
  if (*item.contextScope() == AIAssistantMentionPickerItem::ContextScope::selection)
    return accentSymbol(ui::symbol("text.cursor"), 16);
  // A current-note row takes the Notes icon only if the application was found and the context
  // really comes from it. A note captured elsewhere gets the neutral symbol.
  const auto& notes = appleNotesAppIcon();
  if (notes && offeredNoteContext(state).isFromAppleNotes())
    return applicationIconImage(notes->icon, 18);
  return accentSymbol(ui::symbol("note.text"), 16);
}

// The note-context chip's icon: the Notes icon, else the capturing application's, else a symbol.
Node contextChipIcon(const NoteContextChipModel& model) {
  // The steps fall through: a model that asks for the Notes icon still tries its bundle
  // identifier, and then the symbol, when the Notes icon cannot be had. All three are drawn at 17
  // points, so the chip keeps its size.
  if (model.usesAppleNotesIcon) {
    if (const auto& notes = appleNotesAppIcon()) return applicationIconImage(notes->icon, 17);
  }
  if (auto icon = applicationIcon(model.bundleIdentifier)) return applicationIconImage(*icon, 17);
  return accentSymbol(model.systemImage, 17);
}

}  // namespace

AIAssistantComposerView::AIAssistantComposerView(std::shared_ptr<AIAssistantPanelState> state,
                                                 AIAssistantComposerCallbacks callbacks,
                                                 Services services)
    : state_(std::move(state)), callbacks_(std::move(callbacks)), services_(std::move(services)) {}

// Only the exact stored text "returnKey" selects Return. A missing or unknown value gives
// Command-Return, so an unreadable setting never makes a plain Return send the prompt.
AssistantSendShortcut AIAssistantComposerView::sendShortcut(
    const platform::UserDefaults& defaults) {
  auto stored = defaults.stringValue(settings::kAssistantSendShortcut);
  return stored && *stored == "returnKey" ? AssistantSendShortcut::returnKey
                                          : AssistantSendShortcut::commandReturn;
}

// Returns a height between two and six lines, plus 6 points. With a line of 16 points that is 38
// at least and 102 at most. The text is laid out 390 points wide, so the result fits the editor
// only while its text width stays near that.
double AIAssistantComposerView::promptEditorHeight(const std::string& text) {
  Font font = Font::system(13);
  double line = std::ceil(font.lineHeight());
  const double most = 6 * line;
  auto heightOf = [&](std::string_view part) {
    TextView measure;
    measure.font = font;
    // An empty text is measured as one space, so the layout has a line to report.
    measure.setString(part.empty() ? std::string(" ") : std::string(part));
    return std::ceil(measure.usedRect(390).height());
  };
  // The editor grows to six lines at most, and a text has at least the lines of any start of it:
  // when a start of a long text (a paste of megabytes) fills them, the rest is never laid out.
  constexpr std::size_t kStart = 16 * 1024;
  // Cost is what shapes this part: laying out text is expensive and the height is asked for at
  // each evaluation of the composer. Texts of up to 16 KB are measured whole.
  double height = 0;
  if (text.size() > kStart) {
    // The cut must not split a UTF-8 character, so it moves back while it stands on a continuation
    // byte (binary 10xxxxxx). If a three-byte character starts at 16383, the byte at 16384 is a
    // continuation, the cut moves to 16383 and the character is left out whole. The first index
    // read is in range because the text is longer than `kStart`.
    std::size_t cut = kStart;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    height = heightOf(std::string_view(text).substr(0, cut));
    // Sixteen kilobytes that still fill fewer than six lines prove nothing about the rest, so only
    // then is the full text laid out.
    if (height < most) height = heightOf(text);
  } else {
    height = heightOf(text);
  }
  // The upper limit is applied last, after the two-line minimum; the extra 6 points are added
  // outside both limits.
  return std::min(most, std::max(height, 2 * line)) + 6;
}

// Predicts the height of the card `body` builds without building it, and reads with `peek`, so the
// caller does not come to observe the state through it. A row, gap or padding changed in `body`,
// `composerCard` or the toolbar has to be changed here as well.
double AIAssistantComposerView::estimatedComposerHeight(
    const AIAssistantPanelState& state, const std::optional<std::string>& markedText) {
  const auto& context = state.noteContext.peek();
  bool hasSummary = !platform::isBlank(context.selectedText) ||
                    !platform::isBlank(context.noteText) ||
                    !platform::isBlank(context.currentLine) || context.hasNoteTitle();
  bool c = hasSummary || !state.selectedSkills().empty();
  bool p = !state.pendingAttachments.peek().empty();
  // Uncommitted input-method text takes the place of the question, by the same rule `body` uses
  // for the real editor height.
  double editor = promptEditorHeight(markedText ? *markedText : state.question.peek());
  // The terms are the top with or without chips, the attachment strip, the editor, the 32-point
  // toolbar, a 12-point gap between neighbouring rows, then the card's inner and outer bottom
  // padding. With a 38-point editor and nothing attached this is 14 + 0 + 38 + 32 + 12 + 14 + 18 =
  // 128; with chips and attachments it is 44 + 82 + 38 + 32 + 36 + 14 + 18 = 264.
  return (c ? 44 : 14) + (p ? 82 : 0) + editor + 32 + 12.0 * ((c ? 2 : 1) + (p ? 1 : 0)) + 14 + 18;
}

// Only the note's text counts. A context that holds just a title or a selection keeps the general
// greeting.
std::string AIAssistantComposerView::emptyStateTitle(const AIAssistantPanelState& state) {
  return platform::isBlank(state.noteContext.get().noteText)
             ? platform::localized("How can I help you today?")
             : platform::localized("How can I help with this note?");
}

// Stopping is never refused, whatever the input or the model. Sending and steering need input and
// a selected model that is still in the available list, so an empty list or a model since removed
// disables them.
bool AIAssistantComposerView::isPrimaryActionDisabled(const AIAssistantPanelState& state) {
  if (primaryMode(state) == PrimaryMode::stop) return false;
  if (!state.hasSubmittableInput()) return true;
  const auto& models = state.availableModels.get();
  return std::find(models.begin(), models.end(), state.selectedModel.get()) == models.end();
}

// The parameters are taken by value because a coroutine outlives the caller's statement: the
// importer and items must stay alive in its frame while it is suspended. Without an importer the
// result is an empty list, which the drop handler treats as nothing to import.
platform::Task<std::vector<std::filesystem::path>> resolveDroppedItems(
    std::shared_ptr<AttachmentImporter> importer, std::vector<ui::DropItem> items) {
  if (!importer) co_return std::vector<std::filesystem::path>{};
  std::vector<std::shared_ptr<const platform::ItemProvider>> providers;
  for (const auto& item : items) {
    auto provider = std::make_shared<platform::ItemProvider>();
    switch (item.kind) {
      case ui::DropItem::Kind::fileURL:
        provider->registerURL("file://" + item.path);
        break;
      case ui::DropItem::Kind::image: {
        // The first declared type is registered with the bytes; image data that declares no type
        // is presented as PNG.
        auto types = item.types();
        provider->registerData(types.empty() ? "public.png" : types.front(), item.imageData);
        break;
      }
      case ui::DropItem::Kind::text:
        // This continues the loop over the items, not just the switch, so dropped text adds no
        // provider.
        continue;
    }
    providers.push_back(std::move(provider));
  }
  co_return co_await importer->resolveDroppedFileURLs(std::move(providers));
}

namespace {

// What the card's parts share: the panel state, the callbacks and services, the view-local values
// and whether the card is drawn dark.
struct ComposerParts {
  std::shared_ptr<AIAssistantPanelState> state;
  AIAssistantComposerCallbacks callbacks;
  AIAssistantComposerView::Services services;
  // Shared, not copied, so that a closure from an earlier evaluation still changes the values the
  // current one draws.
  std::shared_ptr<ComposerLocal> local;
  bool dark = false;
};

// The submit rule of Return, Command-Return and the send control: while a response runs without
// input to steer it, stop it; else ask unless the send control refuses.
std::function<void()> submitAction(const ComposerParts& parts) {
  // The lambda captures by copy through these references, so it owns its share of the state and
  // its own callbacks. It therefore stays valid after `parts` is gone.
  const auto& state = parts.state;
  const auto& callbacks = parts.callbacks;
  return [state, callbacks] {
    closeHistory(*state);
    if (state->isRunning.peek()) {
      // The negation of the steer test in `primaryMode`; the two must stay in step, or the button
      // would show one action and perform another. With an active response and input ready,
      // control passes on to the checks below and asks, which is how a response is steered.
      if (!(state->hasActiveResponse() && state->hasSubmittableInput())) {
        if (callbacks.onStopResponse) callbacks.onStopResponse();
        return;
      }
    }
    // The editor calls this action directly, past the button's disabled state, so the refusal has
    // to be tested again here.
    if (AIAssistantComposerView::isPrimaryActionDisabled(*state)) return;
    if (callbacks.onAsk) callbacks.onAsk();
  };
}

// Stop is tested first because it ignores the disabled state. Its colour also depends on the
// scheme, as it is a translucent white on dark and a black on light, while the other cases use
// colours that need no such choice here.
ShapeStyle primaryActionFill(PrimaryMode mode, bool disabled, bool hovered, bool dark) {
  ShapeStyle fill = Color::accentColor();
  if (mode == PrimaryMode::stop) {
    fill = dark ? Color::white().withOpacity(hovered ? 0.24 : 0.18)
                : Color::black().withOpacity(hovered ? 0.78 : 0.86);
  } else if (disabled) {
    fill = Color::primary().withOpacity(0.12);
  } else if (hovered) {
    fill = Color::accentColor().withOpacity(0.86);
  }
  return fill;
}

// The send, steer and stop control at the toolbar's end.
Node sendControl(const ComposerParts& parts, AssistantSendShortcut shortcut,
                 const std::function<void()>& submit) {
  const auto& local = parts.local;
  AIAssistantPanelState& s = *parts.state;
  // Mode and refusal are computed once and feed the symbol, the fill, the tooltip and the
  // accessibility value, so these cannot disagree within one evaluation.
  PrimaryMode mode = primaryMode(s);
  bool disabled = AIAssistantComposerView::isPrimaryActionDisabled(s);
  bool hovered = local->isPrimaryActionHovered.get();
  ShapeStyle fill = primaryActionFill(mode, disabled, hovered, parts.dark);
  std::string key = keySymbol(shortcut);
  std::string help = mode == PrimaryMode::steer
                         ? platform::localizedFormat("Steer response (%@)", {key})
                     : mode == PrimaryMode::stop ? platform::localized("Stop response")
                                                 : platform::localizedFormat("Ask (%@)", {key});
  Node sendControl = Button(SystemImage(mode == PrimaryMode::stop ? "stop.fill" : "arrow.up")
                                .font(Font::system(12, FontWeight::semibold))
                                .foregroundStyle(disabled ? Color::secondary() : Color::white())
                                .frame(32, 32)
                                .background(embed(std::make_shared<AIActivityButtonBackground>(
                                    fill, mode == PrimaryMode::stop))),
                            submit)
                         .id("sendControl")
                         .buttonStyle(ButtonStyleKind::plain)
                         .disabled(disabled)
                         .help(help)
                         // The face is a bare symbol: its tooltip names it for assistive tools.
                         .accessibilityLabel(help)
                         .accessibilityValue(mode == PrimaryMode::stop    ? "stop"
                                             : mode == PrimaryMode::steer ? "steer"
                                                                          : "send")
                         .onHover([local](bool inside) {
                           withAnimation(Animation::easeOut(0.12),
                                         [&] { local->isPrimaryActionHovered.set(inside); });
                         });
  // Only Command-Return is installed on the button. In Return mode the key belongs to the text
  // editor, which gets both the shortcut and the same submit action in `promptEditor`.
  if (shortcut == AssistantSendShortcut::commandReturn)
    sendControl = sendControl.keyboardShortcut(
        KeyboardShortcut{KeyEquivalent::returnKey(), platform::Modifier::kCommand});
  return sendControl;
}

// The prompt editor, wired to the state's mention picker and to the attachment import.
AlignedPromptTextEditor promptEditor(const ComposerParts& parts, AssistantSendShortcut shortcut,
                                     const std::string& question, bool pickerOpen,
                                     const std::function<void()>& submit) {
  // Values set here are a snapshot for this evaluation, while the two bindings let the editor
  // write back: the question text, and the trigger's position that `pickerPanel` uses to place the
  // picker.
  const auto& state = parts.state;
  const auto& callbacks = parts.callbacks;
  const auto& local = parts.local;
  AIAssistantPanelState& s = *state;
  AlignedPromptTextEditor editor;
  editor.text = s.question.binding();
  editor.focusToken = s.sessionID.get();
  editor.skillMentionTokens = s.selectedSkillNames();
  editor.noteMentions = s.noteMentions->mentions(question);
  editor.noteReferenceStatuses = noteReferenceStatuses(s.noteMentions->attachments.get());
  editor.selectionLocation = s.composerSelectionLocation.get();
  editor.skillTriggerAnchor = local->skillPickerAnchor.binding();
  editor.isSkillPickerPresented = pickerOpen;
  editor.sendShortcut = shortcut;
  // A counter, not a flag: each increase is a new value and thus a new request for focus, even
  // when the last request was never reset. Picker choices, imports and drops raise it.
  editor.focusBump = local->composerFocusBump.get();
  editor.importer = parts.services.attachmentImporter;
  editor.onSelectionChange = [state](std::size_t location) {
    // The location is stored before the trigger is updated, because `updateMentionTrigger` is
    // handed no location and works from the state.
    state->composerSelectionLocation.set(static_cast<std::int64_t>(location));
    state->updateMentionTrigger();
  };
  editor.onMoveSkillHighlight = [state, local](int offset) {
    // Raised before the highlight moves, since the picker's change handler looks at the flag when
    // the new highlight arrives.
    local->shouldScrollSkillPickerToHighlight = true;
    state->moveMentionPickerHighlight(offset);
  };
  editor.onConfirmHighlightedSkill = [state, callbacks] {
    // Nothing highlighted or nothing that can be chosen ends here. The state deals with the choice
    // itself; only a context scope needs more, because attaching a note or selection goes through
    // the panel's callbacks.
    auto chosen = state->confirmHighlightedPickerItem();
    if (!chosen) return;
    if (auto scope = chosen->contextScope()) {
      if (*scope == AIAssistantMentionPickerItem::ContextScope::currentNote) {
        if (callbacks.onAddCurrentNoteContext) callbacks.onAddCurrentNoteContext();
      } else if (callbacks.onAddFocusedLineContext) {
        callbacks.onAddFocusedLineContext();
      }
    }
  };
  editor.onDismissSkillPicker = [state] {
    // The four pieces are cleared together. `mentionSearchQuery` is what `body` tests to show the
    // picker, while the trigger, the note search and the highlight would otherwise carry over to
    // the next time it opens.
    state->mentionTrigger.set(std::nullopt);
    state->noteMentions->updateSearch(std::nullopt, false);
    state->mentionSearchQuery.set(std::nullopt);
    state->highlightedPickerItemID.set(std::nullopt);
  };
  editor.onBeginInteraction = [state] { closeHistory(*state); };
  editor.onImportAttachments = [callbacks, local](std::vector<std::filesystem::path> files) {
    if (callbacks.onImportAttachments) callbacks.onImportAttachments(std::move(files));
    // Focus is asked for after the import call, so typing can go on at once. It happens even when
    // no import callback is set.
    local->composerFocusBump.set(local->composerFocusBump.peek() + 1);
  };
  editor.onMarkedTextChange = [local](std::optional<std::string> text) {
    // Text still being composed with an input method is not in `question` yet. Keeping it here
    // lets `body` size the editor for what is on screen.
    local->composerMarkedText.set(std::move(text));
  };
  editor.onSubmit = submit;
  return editor;
}

// The picker's status line ("Finding notes...", a failed search with its retry).
Node pickerStatusRow(const ComposerParts& parts, const std::string& status) {
  const auto& state = parts.state;
  std::vector<Node> line{Text(status).font(Font::system(11)).foregroundStyle(Color::secondary())};
  // The retry button exists only after a failed search. It asks the note search for its active
  // query at the time of the press, not the one current when the row was drawn, and passes true as
  // the second argument where dismissing passes false.
  if (state->noteMentions->searchFailed.get()) {
    line.push_back(Button(platform::localized("Retry"),
                          [state] {
                            state->noteMentions->updateSearch(state->noteMentions->activeQuery(),
                                                              true);
                          })
                       .id("picker.retry")
                       .buttonStyle(ButtonStyleKind::plain));
  }
  return HStack(VerticalAlignment::center, 6, std::move(line))
      .padding(Edge::kHorizontal, 10)
      .frame(std::nullopt, 32)
      .id("picker.status");
}

// Choosing a picker row: a skill is selected, a note mentioned, a context scope attached.
std::function<void()> pickerChooseAction(const ComposerParts& parts,
                                         const AIAssistantMentionPickerItem& item) {
  // The copied item makes the action independent of the picker's list, which may be rebuilt before
  // the click arrives.
  const auto& state = parts.state;
  const auto& callbacks = parts.callbacks;
  const auto& local = parts.local;
  return [state, callbacks, local, item] {
    // Tested again at the click, because the state may have changed since the row was drawn, for
    // instance by reaching the note limit.
    if (!state->canSelectPickerItem(item)) return;
    if (auto skill = item.skillValue()) {
      state->selectSkill(*skill);
    } else if (auto note = item.noteValue()) {
      // Focus returns to the prompt only if the mention was really inserted.
      if (state->insertNoteMention(*note))
        local->composerFocusBump.set(local->composerFocusBump.peek() + 1);
    } else if (*item.contextScope() == AIAssistantMentionPickerItem::ContextScope::currentNote) {
      // The current note becomes a mention in the text when possible. Otherwise it is attached as
      // context, and then the typed trigger has to be removed by hand, because nothing replaces it
      // in the prompt.
      if (state->mentionCurrentNote()) {
        local->composerFocusBump.set(local->composerFocusBump.peek() + 1);
      } else {
        state->removeMentionTriggerText();
        if (callbacks.onAddCurrentNoteContext) callbacks.onAddCurrentNoteContext();
      }
    } else {
      // A selection cannot be a mention, so it takes the attach route straight away: the trigger
      // text goes first, then the callback runs.
      state->removeMentionTriggerText();
      if (callbacks.onAddFocusedLineContext) callbacks.onAddFocusedLineContext();
    }
  };
}

// One row of the picker: its icon, title and subtitle; the pointer moving over it highlights it.
Node pickerItemRow(const ComposerParts& parts, const AIAssistantMentionPickerItem& item,
                   const std::optional<std::string>& highlighted) {
  const auto& state = parts.state;
  const auto& local = parts.local;
  AIAssistantPanelState& s = *state;
  // An item that cannot be chosen is still listed, but its button is disabled.
  bool selectable = s.canSelectPickerItem(item);
  std::vector<Node> row{
      pickerRowIcon(s, item),
      Text(s.pickerItemTitle(item)).font(Font::system(12, FontWeight::semibold)).lineLimit(1),
      Spacer()};
  if (auto subtitle = pickerSubtitle(s, item)) {
    row.push_back(Text(*subtitle)
                      .font(Font::system(10, FontWeight::medium))
                      .foregroundStyle(Color::secondary())
                      .lineLimit(1)
                      .frame(FrameSpec{.maxWidth = 88}));
  }
  // The row's identifier is "picker." followed by this id. `pickerPanel` scrolls to the same
  // string, so the prefix must match in both places.
  std::string id = item.id();
  auto choose = pickerChooseAction(parts, item);
  // A pointer move that highlights the row never scrolls the list.
  auto report = [state, local, item] {
    // The flag is cleared only when the report changed something. A pointer resting where it was
    // leaves a pending keyboard scroll alone.
    if (local->pickerPointer.report(*state, item))
      local->shouldScrollSkillPickerToHighlight = false;
  };
  // The report is wired twice: the overlay sends movements inside the row, and the hover handler
  // covers the moment of entering it. A missing highlight equals no id, so all rows then stay
  // clear.
  return Button(HStack(VerticalAlignment::center, 8, std::move(row)), choose)
      .id("picker." + id)
      .buttonStyle(ButtonStyleKind::plain)
      .disabled(!selectable)
      .padding(Edge::kHorizontal, 9)
      .padding(Edge::kVertical, 5)
      .frame(std::nullopt, 34)
      .background(highlighted == id ? Color::primary().withOpacity(parts.dark ? 0.16 : 0.09)
                                    : Color::clear(),
                  Shape::roundedRectangle(8, true))
      .overlay(MouseMovementReader::node(report))
      .onHover([report](bool inside) {
        if (inside) report();
      });
}

// The picker's rows in a scroll view that follows keyboard moves of the highlight, placed over
// the trigger.
Node pickerPanel(const ComposerParts& parts, std::vector<Node> rows, double height,
                 const std::optional<std::string>& highlighted) {
  const auto& local = parts.local;
  // The panel is as tall as its rows up to the cap. A computed height of 328 is shown at 238 and
  // scrolls; one of 220 is shown in full, and the scroll helper then does nothing.
  double shown = std::min(height, kPickerMaxHeight);
  auto anchor = local->skillPickerAnchor.get();
  bool scrolls = height > kPickerMaxHeight;
  Node list = VStack(HorizontalAlignment::leading, 2, std::move(rows))
                  .padding(Edge::kHorizontal, 6)
                  .padding(Edge::kVertical, 10);
  Node picker =
      ScrollViewReader([list, scrolls, highlighted, local](const ScrollProxy& proxy) {
        // A keyboard move brings the highlighted row to the middle; the pointer never
        // scrolls the list.
        auto scrollToHighlight = [proxy, scrolls](std::optional<std::string> id, bool animated) {
          if (!scrolls || !id) return;
          // The scroll is posted to the main queue instead of being done inside the appear or
          // change callback, so it runs once that callback has returned. The captured id is a copy
          // for this reason.
          platform::postToMain([proxy, id, animated] {
            withAnimation(animated ? std::optional(Animation::easeOut(0.12)) : std::nullopt,
                          [&] { proxy.scrollTo("picker." + *id); });
          });
        };
        // On first appearance the list jumps to the highlight without animation. Later changes
        // scroll with animation, and only if a keyboard move asked for it.
        return ScrollView(Axis::vertical, list, scrolls)
            .onAppear([scrollToHighlight, highlighted] { scrollToHighlight(highlighted, false); })
            .onChange(highlighted,
                      std::function<void(const std::optional<std::string>&)>(
                          [local, scrollToHighlight](const std::optional<std::string>& id) {
                            if (!local->shouldScrollSkillPickerToHighlight) return;
                            // Lowered before scrolling, so one keyboard move accounts for one
                            // scroll.
                            local->shouldScrollSkillPickerToHighlight = false;
                            scrollToHighlight(id, true);
                          }));
      })
          .frame(kPickerWidth, shown, Alignment::topLeading())
          .background(Material::regular(), Shape::roundedRectangle(12, true))
          .id("mentionPicker")
          .onAppear([local] {
            // A picker opened anew must not inherit a scroll request or pointer record from the
            // last time, since the local values outlive the panel.
            local->shouldScrollSkillPickerToHighlight = false;
            local->pickerPointer.pickerOpened();
          });
  // Above the trigger, 30 points clear of its line, and never past either side of the prompt.
  // Offset in a stack of its own: the captured picker is made once and placed for each size.
  return GeometryReader([picker, anchor, shown](Size area) {
    // The left edge follows the trigger but keeps the panel within the prompt. In an area 390 wide
    // there are 50 points of play: a trigger at 20 gives 20, one at 120 gives 50. In an area
    // narrower than the panel the play is zero, so it starts at the left side.
    double x = std::min(std::max(0.0, area.width - kPickerWidth), std::max(0.0, anchor.x));
    // The offset is normally negative, which lifts the panel out of the prompt's own frame: a
    // trigger at 20 with a panel 238 tall gives 20 - 238 - 30 = -248. The shown height is used,
    // not the full one, so a scrolling list still ends just above the trigger.
    return ZStack(Alignment::topLeading(), {picker}).offset(x, anchor.y - shown - 30);
  });
}

// The @ / "/" picker over the prompt: a status line, or a line saying nothing matched, then the
// items under their section titles.
Node mentionPicker(const ComposerParts& parts) {
  AIAssistantPanelState& s = *parts.state;
  auto items = s.mentionPickerItems();
  // Cut before anything is counted, so rows, section titles and height all describe the same eight
  // items at most.
  if (items.size() > kPickerRows) items.resize(kPickerRows);
  auto status = pickerStatusText(s);
  auto highlighted = s.highlightedPickerItemID.get();
  std::vector<Node> rows;
  if (status) rows.push_back(pickerStatusRow(parts, *status));
  std::size_t sections = 0;
  if (items.empty() && !status) {
    rows.push_back(Text(pickerEmptyText(s))
                       .font(Font::system(12, FontWeight::medium))
                       .foregroundStyle(Color::secondary())
                       .padding(Edge::kHorizontal, 12)
                       .padding(Edge::kVertical, 10)
                       .id("picker.empty"));
  }
  // A title row is added whenever the section differs from the item before. Items in the order
  // skill, skill, note give two titles; the same items as skill, note, skill would give three, so
  // the state has to deliver them grouped.
  std::string previousSection;
  for (const auto& item : items) {
    std::string title = sectionTitle(item);
    if (rows.empty() || title != previousSection || sections == 0) {
      if (sections == 0 || title != previousSection) {
        ++sections;
        rows.push_back(Text(title)
                           .font(Font::system(10, FontWeight::semibold))
                           .foregroundStyle(Color::secondary())
                           .padding(EdgeInsets{6, 9, 2, 9}));
      }
    }
    previousSection = title;
    rows.push_back(pickerItemRow(parts, item, highlighted));
  }
  // The status line is passed on separately because it is not one of the items. The section count
  // is the number of title rows added above, which keeps the sum in step with the real list.
  double height = pickerHeight(items.size(), sections, status.has_value());
  return pickerPanel(parts, std::move(rows), height, highlighted);
}

// The note-context chip: its title opens the details popover; its cross removes the context.
Node noteContextChip(const ComposerParts& parts, const NoteContextChipModel& summary) {
  const auto& state = parts.state;
  const auto& local = parts.local;
  // Copied for the popover, whose content is built later and must not refer to this evaluation's
  // locals. `contextRow` has already read the note context with `get`, so `peek` is enough here.
  std::string appName = state->noteContext.peek().appName;
  auto detailRow = [](std::string label, std::string value) {
    return HStack(VerticalAlignment::top, 8,
                  {Text(std::move(label))
                       .font(Font::system(10, FontWeight::semibold))
                       .foregroundStyle(Color::secondary())
                       .frame(44, std::nullopt, Alignment::leading()),
                   Text(std::move(value)).font(Font::system(11, FontWeight::medium)).lineLimit(1)});
  };
  auto model = summary;
  Node label =
      Button(HStack(VerticalAlignment::center, 7,
                    {contextChipIcon(model),
                     Text(model.title).font(Font::system(12, FontWeight::medium)).lineLimit(1)})
                 .padding(EdgeInsets{6, 10, 6, 6}),
             [state, local] {
               closeHistory(*state);
               // The title toggles the popover, so a second click on it closes the details again.
               local->isContextDetailPresented.set(!local->isContextDetailPresented.peek());
             })
          .id("contextChip")
          .buttonStyle(ButtonStyleKind::plain)
          .help(platform::localized("Show context details"))
          .popover(local->isContextDetailPresented.binding(), [detailRow, model, appName] {
            return VStack(HorizontalAlignment::leading, 6,
                          {detailRow(platform::localized("Source"), appName),
                           detailRow(platform::localized("Scope"), model.scope),
                           detailRow(platform::localized("Text"), model.detail)})
                .padding(Edge::kHorizontal, 12)
                .padding(Edge::kVertical, 10)
                .frame(250, std::nullopt, Alignment::leading())
                .id("contextDetails");
          });
  // Read for its effect alone: it makes the composer observe the flag, so that opening or closing
  // the popover leads to a new evaluation.
  local->isContextDetailPresented.get();
  return HStack(VerticalAlignment::center, 0,
                {label,
                 Button(SystemImage("xmark").font(Font::system(10, FontWeight::bold)).frame(22, 24),
                        [state, local] {
                          closeHistory(*state);
                          // Both changes share one animation. The popover flag is lowered with the
                          // context because the local values remain: left raised, it would still
                          // be set when the next context brings the chip back.
                          withAnimation(Animation::easeOut(0.16), [&] {
                            state->clearNoteContext();
                            local->isContextDetailPresented.set(false);
                          });
                        })
                     .id("removeContext")
                     .buttonStyle(ButtonStyleKind::plain)
                     .help(platform::localized("Remove this context"))})
      .background(Color::primary().withOpacity(0.08), Shape::capsule());
}

Node skillChip(const ComposerParts& parts, const Skill& skill) {
  const auto& state = parts.state;
  // Long titles are cut to a limit of 18 so that several chips fit before the row has to scroll.
  // The skill's id is part of both identifiers, which keeps the chips apart even when titles are
  // equal.
  return HStack(VerticalAlignment::center, 0,
                {HStack(VerticalAlignment::center, 7,
                        {skillIcon(14, 17), Text(truncateWithEllipsis(skill.displayTitle(), 18))
                                                .font(Font::system(12, FontWeight::medium))
                                                .lineLimit(1)})
                     .padding(EdgeInsets{6, 10, 6, 6}),
                 Button(SystemImage("xmark").font(Font::system(10, FontWeight::bold)).frame(22, 24),
                        [state, skill] {
                          closeHistory(*state);
                          state->removeSkill(skill);
                        })
                     .id("removeSkill." + skill.id)
                     .buttonStyle(ButtonStyleKind::plain)
                     .help(platform::localized("Remove this skill"))})
      .background(Color::primary().withOpacity(0.08), Shape::capsule())
      .id("skillChip." + skill.id);
}

// The context chips: the note context, then the selected skills; none when there are neither.
std::optional<Node> contextRow(const ComposerParts& parts) {
  AIAssistantPanelState& s = *parts.state;
  auto skills = s.selectedSkills();
  // Read with `get`, so attaching or removing a context redraws the row. The summary alone decides
  // whether the note has a chip; an absent one leaves just the skills.
  auto summary = noteContextSummary(s.noteContext.get());
  if (!summary && skills.empty()) return std::nullopt;
  std::vector<Node> chips;
  if (summary) chips.push_back(noteContextChip(parts, *summary));
  for (const auto& skill : skills) chips.push_back(skillChip(parts, skill));
  // A row that scrolls sideways is as tall as its chips, not as tall as the room it is offered.
  return ScrollView(Axis::horizontal, HStack(VerticalAlignment::center, 6, std::move(chips)), false)
      .fixedSize(false, true)
      .id("contextRow");
}

// A pending attachment: an image's thumbnail or a file's name and kind, with its remove button.
Node attachmentTile(const ComposerParts& parts, const PendingChatAttachment& attachment) {
  const auto& callbacks = parts.callbacks;
  bool dark = parts.dark;
  // Images get a 92-point tile and other files one of 220, but both are 68 points tall, so a mixed
  // strip keeps an even height.
  Node tile =
      attachment.kind == ChatMessage::Attachment::Kind::image
          ? embed(std::make_shared<UploadedChatImageView>(attachment.url, attachment.contentType,
                                                          92, 68, true))
          : HStack(VerticalAlignment::center, 10,
                   {SystemImage("doc").font(Font::system(17, FontWeight::medium)).frame(36, 36),
                    VStack(HorizontalAlignment::leading, 3,
                           {Text(attachment.filename)
                                .font(Font::system(12, FontWeight::medium))
                                .lineLimit(1),
                            Text(attachmentKindLabel(attachment.kind, attachment.filename,
                                                     attachment.contentType))
                                .font(Font::system(11))
                                .foregroundStyle(Color::secondary())
                                .lineLimit(1)
                                .id("attachmentKind." + attachment.id)})})
                .padding(10)
                .frame(220, 68, Alignment::leading())
                .background(
                    dark ? Color::black().withOpacity(0.42) : Color::white().withOpacity(0.96),
                    Shape::roundedRectangle(14, true));
  // Copied for the remove closure, as the attachment is a reference into the state's list, which
  // changes when a tile is removed.
  auto id = attachment.id;
  Node disc = Circle().fill(Color::black().withOpacity(dark ? 0.82 : 0.72));
  Node badge = SystemImage("xmark").font(Font::system(9, FontWeight::bold)).frame(20, 20);
  auto remove = [callbacks, id] {
    if (callbacks.onRemovePendingAttachment) callbacks.onRemovePendingAttachment(id);
  };
  // The badge is shifted 6 points out over the top right corner. The padding around the stack
  // leaves it room there, so that the scrolling strip does not cut it off so closely.
  return ZStack(Alignment::topTrailing(),
                {tile.id("attachmentTile." + id),
                 Button(badge.foregroundStyle(Color::white())
                            .background(
                                disc.overlay(Circle().stroke(Color::white().withOpacity(0.7), 1)))
                            .shadow(Shadow{2, 0, 1, Color::black().withOpacity(0.16)}),
                        remove)
                     .id("removeAttachment." + id)
                     .buttonStyle(ButtonStyleKind::plain)
                     .help(platform::localized("Remove attachment"))
                     .offset(6, -6)})
      .padding(EdgeInsets{4, 0, 0, 8});
}

// The strip of pending attachments; none without any.
std::optional<Node> attachmentStrip(const ComposerParts& parts) {
  const auto& pending = parts.state->pendingAttachments.get();
  // No node at all, rather than an empty one, so the card adds neither a row nor a gap for it.
  if (pending.empty()) return std::nullopt;
  std::vector<Node> tiles;
  for (const auto& attachment : pending) tiles.push_back(attachmentTile(parts, attachment));
  return ScrollView(
             Axis::horizontal,
             HStack(VerticalAlignment::top, 10, std::move(tiles)).padding(EdgeInsets{4, 2, 0, 12}),
             false)
      .fixedSize(false, true)
      .id("attachmentStrip");
}

// The "+" menu: upload a file or a photo, attach the current note or the selection.
Node addContextMenu(const ComposerParts& parts) {
  const auto& state = parts.state;
  const auto& callbacks = parts.callbacks;
  const auto& local = parts.local;
  AIAssistantPanelState& s = *state;
  // Wraps each menu action so that the history closes first. An action without a callback still
  // closes the history and then does nothing.
  auto closeThen = [state](std::function<void()> action) {
    return [state, action] {
      closeHistory(*state);
      if (action) action();
    };
  };
  // Uploads are always offered, while the two context entries ask the state whether that scope can
  // be added now. This is the same kind of check the picker rows make, so the menu and the "@"
  // picker should be changed together.
  return Menu(SystemImage("plus")
                  .font(Font::system(12, FontWeight::medium))
                  .foregroundStyle(
                      Color::primary().withOpacity(local->isContextAddHovered.get() ? 0.86 : 0.72))
                  .frame(32, 32),
              {Button(platform::localized("Upload file"), closeThen(callbacks.onUploadFile))
                   .id("menu.uploadFile"),
               Button(platform::localized("Upload photo"), closeThen(callbacks.onUploadPhoto))
                   .id("menu.uploadPhoto"),
               Divider(),
               Button(platform::localized("Current note"),
                      closeThen(callbacks.onAddCurrentNoteContext))
                   .disabled(!s.canAddContextScope(
                       AIAssistantMentionPickerItem::ContextScope::currentNote))
                   .id("menu.currentNote"),
               Button(platform::localized("Selection or line"),
                      closeThen(callbacks.onAddFocusedLineContext))
                   .disabled(
                       !s.canAddContextScope(AIAssistantMentionPickerItem::ContextScope::selection))
                   .id("menu.selection")})
      .background(Color::primary().withOpacity(local->isContextAddHovered.get() ? 0.14 : 0.09),
                  Shape::circle())
      .help(platform::localized("Add context"))
      .onHover([local](bool inside) {
        withAnimation(Animation::easeOut(0.12), [&] { local->isContextAddHovered.set(inside); });
      })
      .id("addContext");
}

// The model picker panel the model button opens.
ModelPickerPanelPresenter modelPickerPresenter(const ComposerParts& parts,
                                               const std::string& selected) {
  const auto& state = parts.state;
  const auto& callbacks = parts.callbacks;
  const auto& local = parts.local;
  AIAssistantPanelState& s = *state;
  ModelPickerPanelPresenter presenter;
  presenter.isPresented = local->isModelPickerPresented.binding();
  // Read only so that the composer observes the flag; the binding above is passed on for the
  // presenter to use.
  local->isModelPickerPresented.get();
  presenter.sections = ModelPickerSection::sections(s.availableModels.get(), *s.userDefaults());
  presenter.selectedModel = selected;
  presenter.reasoningEfforts = s.storedReasoningEffortsByModel();
  // The effort handed over for models that have no stored one in `reasoningEfforts`.
  presenter.defaultReasoningEffort = "medium";
  presenter.onSetReasoningEffort = [state](const ModelIdentifier& model,
                                           const ReasoningEffortText& effort) {
    state->setReasoningEffort(effort.value, model.value);
  };
  presenter.onOpenProviderSettings = callbacks.onOpenProviderSettings;
  // The panel closes after the callback has been given the model, and closes even if no callback
  // is set. Changing the reasoning effort, by contrast, leaves it open.
  presenter.onSelect = [callbacks, local](const std::string& model) {
    if (callbacks.onSelectModel) callbacks.onSelectModel(model);
    local->isModelPickerPresented.set(false);
  };
  presenter.defaults = s.userDefaults();
  presenter.limitRefresher = parts.services.limitRefresher;
  return presenter;
}

// The model button: the provider's icon, the model's name and its reasoning effort.
Node modelButton(const ComposerParts& parts, const std::string& selected,
                 const std::optional<AIProvider>& provider) {
  const auto& state = parts.state;
  const auto& local = parts.local;
  AIAssistantPanelState& s = *state;
  std::optional<std::string> providerIcon;
  if (provider) {
    // A provider with no icon asset, or an empty name for one, counts as having no icon, and the
    // icon view is then given an empty optional.
    if (auto name = iconAssetName(*provider); name && !name->empty())
      providerIcon = std::string(*name);
  }
  std::vector<Node> modelLabel{ModelPickerProviderIcon(providerIcon, 15),
                               Text(selected.empty() ? platform::localized("No enabled provider")
                                                     : modelDisplayName(selected))
                                   .font(Font::system(12))
                                   .lineLimit(1)
                                   .id("modelButton.name")};
  // The effort is shown only for models that have such options, so a value kept from another model
  // does not appear beside one that cannot use it.
  if (modelHasReasoningOptions(selected)) {
    modelLabel.push_back(Text(reasoningEffortDisplayName(s.selectedReasoningEffort.get()))
                             .font(Font::system(11))
                             .foregroundStyle(Color::secondary())
                             .id("modelButton.effort"));
  }
  ModelPickerPanelPresenter presenter = modelPickerPresenter(parts, selected);
  return Button(HStack(VerticalAlignment::center, 6, std::move(modelLabel))
                    .padding(Edge::kHorizontal, 12)
                    .padding(Edge::kVertical, 9)
                    .background(Color::primary().withOpacity(
                                    local->isModelPickerHovered.get() ? 0.12 : 0.08),
                                Shape::capsule()),
                [state, local] {
                  closeHistory(*state);
                  // The model and web-search pickers exclude each other: each button lowers the
                  // other's flag before it toggles its own. A third picker would have to be added
                  // to both handlers.
                  local->isWebSearchPickerPresented.set(false);
                  local->isModelPickerPresented.set(!local->isModelPickerPresented.peek());
                })
      .id("modelButton")
      .buttonStyle(ButtonStyleKind::plain)
      .fixedSize()
      .background(presenter.node())
      .onHover([local](bool inside) {
        withAnimation(Animation::easeOut(0.12), [&] { local->isModelPickerHovered.set(inside); });
      });
}

// The web-search control and the picker it opens, for the selected provider.
Node webSearchControl(const ComposerParts& parts, const std::string& selected,
                      const std::optional<AIProvider>& provider) {
  const auto& state = parts.state;
  const auto& callbacks = parts.callbacks;
  const auto& services = parts.services;
  const auto& local = parts.local;
  AIAssistantPanelState& s = *state;
  WebSearchAvailability availability;
  // The provider must hold a value, as it is dereferenced below. `toolbarRow` ensures this by
  // leaving the control out when no provider is selected.
  availability.hasProvider = true;
  availability.isExternalWebSearchConfigured =
      services.webSearchSetup && services.webSearchSetup->isConfigured();
  // Whether the extension search is configured has to be known first, because the state takes it
  // into account when it picks the backend.
  availability.backend = s.webSearchBackend(provider, availability.isExternalWebSearchConfigured);
  availability.nativeSearchAvailable =
      supportsNativeWebSearch(*provider, selected, *s.userDefaults());
  auto webMode = s.webSearchMode.get();
  // The control is also drawn at full strength when the chosen mode still needs setup, so it does
  // not look switched off. Only a search that is off and needs nothing is dimmed.
  bool active = webMode != AIWebSearchMode::off || availability.needsSetup(webMode);
  return Button(
             HStack(VerticalAlignment::center, 5,
                    {SystemImage("globe").font(Font::system(12)),
                     Text(webSearchModeTitle(webMode)).font(Font::system(12))})
                 .padding(Edge::kHorizontal, 10)
                 .frame(std::nullopt, 32)
                 .background(Color::primary().withOpacity(active ? 0.08 : 0.04), Shape::capsule())
                 .opacity(active ? 1.0 : 0.46),
             [state, local] {
               closeHistory(*state);
               local->isModelPickerPresented.set(false);
               local->isWebSearchPickerPresented.set(!local->isWebSearchPickerPresented.peek());
             })
      .id("webSearchControl")
      .buttonStyle(ButtonStyleKind::plain)
      .background(WebSearchPickerPanelPresenter::node(
          {local->isWebSearchPickerPresented.binding(),
           webSearchPickerPresentation(webMode, availability, provider,
                                       local->isWebSearchPickerPresented.get(),
                                       services.webSearchSetup),
           [state](AIWebSearchMode mode) {
             closeHistory(*state);
             state->webSearchMode.set(mode);
           },
           [state](AIWebSearchBackend backend) {
             closeHistory(*state);
             state->setWebSearchBackend(backend);
           },
           callbacks.onOpenWebSearchSettings}))
      .accessibilityLabel(platform::localized("Search web"))
      .accessibilityValue(webSearchHelpText(webMode, availability));
}

// The toolbar: add-context menu, model button, web-search control, spacer, send control.
Node toolbarRow(const ComposerParts& parts, Node sendControl) {
  AIAssistantPanelState& s = *parts.state;
  Node addContext = addContextMenu(parts);
  // Copied, not referenced, because the text is handed through several helpers while nodes and
  // closures are being built.
  const std::string selected = s.selectedModel.get();
  auto provider = s.selectedProvider();
  std::vector<Node> toolbar{addContext, modelButton(parts, selected, provider)};
  // Without a provider the toolbar has no web-search control; the model button stays and shows "No
  // enabled provider" when no model is selected either.
  if (provider) toolbar.push_back(webSearchControl(parts, selected, provider));
  toolbar.push_back(Spacer());
  toolbar.push_back(sendControl);
  return HStack(VerticalAlignment::center, 10, std::move(toolbar)).id("toolbar");
}

// The card around the rows: its drop target outline, and files dropped on it imported.
Node composerCard(const ComposerParts& parts, std::vector<Node> rows) {
  const auto& callbacks = parts.callbacks;
  const auto& local = parts.local;
  bool dark = parts.dark;
  // Taken out of the parts so that the drop closure holds only what it needs and keeps the
  // importer alive until the drop is resolved.
  auto importer = parts.services.attachmentImporter;
  // The thick material under the tint: the transcript that scrolls on behind the card is blurred
  // away, not read through it.
  const Shape shape = Shape::roundedRectangle(22, true);
  Node card =
      VStack(HorizontalAlignment::leading, 12, std::move(rows))
          .padding(14)
          .background(
              ShapeNode(shape)
                  .fill(Material::thick())
                  .overlay(ShapeNode(shape).fill(
                      Color::named("controlBackgroundColor").withOpacity(dark ? 0.66 : 0.78))));
  // The flag is bound to the drop handler below, so the outline follows a drag as it enters and
  // leaves the card.
  if (local->isAssistantDropTargeted.get()) {
    card = card.overlay(ShapeNode(Shape::roundedRectangle(22, true))
                            .foregroundStyle(Color::accentColor().withOpacity(dark ? 0.9 : 0.6)));
  }
  // This padding lies outside the card's background, so it is empty space below it;
  // `estimatedComposerHeight` counts it as its final 18.
  return card.padding(Edge::kBottom, 18)
      .onDrop(
          {std::string(TypeIdentifier::kFileURL), std::string(TypeIdentifier::kImage)},
          [callbacks, local, importer](const std::vector<DropItem>& items, Point) {
            // The handler has to answer at once, but resolving the items can suspend, so the work
            // is started as a task of its own with copies of what it needs.
            platform::spawnOnMain([callbacks, local, importer, items]() -> platform::Task<void> {
              auto files = co_await resolveDroppedItems(importer, items);
              // A drop that yields no files, such as one without an importer, ends here without an
              // import call or a change of focus.
              if (files.empty()) co_return;
              if (callbacks.onImportAttachments) callbacks.onImportAttachments(files);
              local->composerFocusBump.set(local->composerFocusBump.peek() + 1);
            }).detach();
            // Accepts the drop before it is known whether any files will come of it.
            return true;
          },
          local->isAssistantDropTargeted.binding())
      .id("composer");
}

}  // namespace

ui::Node AIAssistantComposerView::body(ui::ViewContext& context) const {
  // The local values belong to the view context, not to this object, so focus requests, hover
  // states and open pickers survive although the composer view itself is made anew.
  ComposerParts parts{state_, callbacks_, services_, context.local<ComposerLocal>(),
                      context.environment().colorScheme == ColorScheme::dark};
  AIAssistantPanelState& s = *parts.state;
  const auto shortcut = sendShortcut(*s.userDefaults());
  const std::string& question = s.question.get();
  auto submit = submitAction(parts);
  Node send = sendControl(parts, shortcut, submit);

  // A present query means the picker is open, even when the query is empty: typing just "@" can
  // already show it. Dismissing sets it back to no value.
  bool pickerOpen = s.mentionSearchQuery.get().has_value();
  AlignedPromptTextEditor editor = promptEditor(parts, shortcut, question, pickerOpen, submit);
  const std::optional<std::string>& markedText = parts.local->composerMarkedText.get();
  // Composed text wins over the stored question, so the editor grows while an input method is
  // still working and not only once the text is committed.
  double editorHeight = promptEditorHeight(markedText ? *markedText : question);
  // Stays an empty node while the picker is closed, so the prompt stack has the same two children
  // either way.
  Node picker;
  if (pickerOpen) picker = mentionPicker(parts);

  std::vector<Node> rows;
  if (auto chips = contextRow(parts)) rows.push_back(std::move(*chips));
  if (auto strip = attachmentStrip(parts)) rows.push_back(std::move(*strip));
  // The frame fixes the row to the editor's height. The picker is offset upwards out of it, so
  // opening the picker does not move the rows or make the card taller.
  rows.push_back(ZStack(Alignment::topLeading(), {editor.node(), picker})
                     .padding(EdgeInsets{4, 0, 0, 5})
                     .frame(std::nullopt, editorHeight, Alignment::topLeading())
                     .id("promptArea"));
  rows.push_back(toolbarRow(parts, send));
  return composerCard(parts, std::move(rows));
}

}  // namespace ondrel
