// The Assistant tab: the model rows, then "Composer", "Custom Instructions", "Conversation
// Context" and "Chat History".
#include "settings/AIAssistantSettingsTab.h"

#include <unicode/numberformatter.h>

#include <array>
#include <cmath>
#include <cstdio>

#include "ai/core/AIProviderAvailability.h"
#include "ai/core/models/ModelPreferences.h"
#include "assistant/AIAssistantPanelController.h"
#include "panels/SurfaceArbiter.h"
#include "platform/Localization.h"
#include "platform/Unicode.h"
#include "platform/desktop/Alert.h"
#include "platform/desktop/Application.h"
#include "preferences/AppSettings.h"
#include "preferences/SettingsEnumerations.h"
#include "preferences/SettingsValues.h"
#include "settings/AIModelPreferenceSection.h"
#include "settings/AIProviderSettingsModel.h"
#include "settings/SettingsControls.h"
#include "settings/SettingsHost.h"
#include "ui/Slider.h"
#include "ui/TextEditor.h"

namespace ondrel {

using namespace ui;

namespace {

// Builds the assistant pane of the settings from stored preferences. `body` sets up one `TabState`
// the first time it runs and then assembles the sections in screen order. Each section reads the
// preferences through the shared `SettingsDefaultsRevision` and gives its controls bindings that
// write back to the same defaults, so the controls keep no copies of their own. The functions
// after the anonymous namespace hold the conversions between stored and shown values: slider
// positions, footers, cut instructions and byte counts. Callbacks that need the host hold it
// weakly and do nothing once it is gone.
struct ContextLevel {
  const char* title;
  std::int64_t messages;
};
// The index is the slider position: the stored default of 12 messages is position 2. The slider's
// range of 0 to 4 and the clamp in `contextHistoryMessageLimit` repeat the size of this table, so
// a level added here needs both changed.
constexpr std::array<ContextLevel, 5> kContextHistoryLevels{
    {{"Off", 0}, {"Short", 6}, {"Standard", 12}, {"Extended", 24}, {"Maximum", 40}}};

// Kept across passes of `body`, which takes a null `defaults` to mean that nothing is set up yet
// and then fills `defaults`, `providers` and `modelReasoningEfforts` together. Each model row has
// its own flag for its picker, so the rows open independently.
struct TabState {
  std::shared_ptr<SettingsDefaultsRevision> defaults;
  std::shared_ptr<AIProviderSettingsModel> providers;
  Observable<bool> isAssistantModelPickerPresented{false};
  Observable<bool> isInlineAIModelPickerPresented{false};
  Observable<bool> isAutoTitleModelPickerPresented{false};
  Observable<std::map<std::string, std::string>> modelReasoningEfforts;
};

std::string stored(const SettingsDefaultsRevision& defaults, const char* key,
                   const std::string& fallback = {}) {
  return settings::readString(defaults.read(), key, fallback);
}

// The getter reads the defaults again each time. Both closures share ownership of `defaults` but
// capture `key` as a bare pointer, so the key must outlive the binding; pass a constant, not the
// `c_str()` of a temporary.
Binding<std::string> storedText(const std::shared_ptr<SettingsDefaultsRevision>& defaults,
                                const char* key, std::string fallback = {}) {
  return Binding<std::string>(
      [defaults, key, fallback] { return stored(*defaults, key, fallback); },
      [defaults, key](std::string value) { defaults->defaults().set(key, value); });
}

// The host is locked only when the answer arrives, so the open alert does not keep it alive, and
// an answer given after it is gone clears nothing.
void confirmClearHistory(const std::weak_ptr<SettingsHost>& weak) {
  auto window = platform::Application::shared().keyWindow();
  platform::Alert alert;
  alert.messageText = platform::localized("Clear Chat History?");
  alert.informativeText = platform::localized(
      "This removes all saved chats and their attached note images. The current conversation "
      "stays open.");
  // The answer is recognised by the button's position, so this one must be added first. With the
  // two swapped, Cancel would clear the history.
  alert.addButton(platform::localized("Clear History"));
  alert.addButton(platform::localized("Cancel"));
  auto answer = [weak](platform::ModalResponse response) {
    if (response != platform::kAlertFirstButtonReturn) return;
    if (auto controller = weak.lock()) controller->clearChatHistory();
  };
  presentAlert(alert, window, std::move(answer));
}

// While the credentials load, a small progress indicator stands in for the rows, since the models
// on offer depend on which providers are available. After that the three rows are built anew from
// the current availability.
Node modelSection(const std::shared_ptr<TabState>& state) {
  auto providers = state->providers;
  if (providers->credentialLoadState.get() == CredentialLoadState::loading) {
    return Section(platform::localized("Models"),
                   {ProgressView()
                        .controlSize(ControlSize::small)
                        .accessibilityLabel(platform::localized("Checking availability"))})
        .id("modelsChecking");
  }
  (void)providers->snapshot.get();
  (void)providers->settingsRevision.get();
  const auto availability = providers->availability();
  const auto offered = availability.availableModelIDs();
  // Only the model of each pair is kept, in the order given. That order matters: the first entry
  // becomes the fallback of the chat title row.
  std::vector<std::string> lightweight;
  for (const auto& [provider, model] : availability.lightweightModelIDs())
    lightweight.push_back(model);
  auto defaults = state->defaults;
  AIModelPreferenceSection section;
  // This is the aliasing constructor of `shared_ptr`: the pointer leads to the `UserDefaults` but
  // shares ownership of the `SettingsDefaultsRevision`, so the section keeps the revision object
  // alive for as long as it holds the pointer.
  section.defaults = std::shared_ptr<platform::UserDefaults>(defaults, &defaults->defaults());
  section.modelReasoningEfforts = state->modelReasoningEfforts.binding();
  // The values are positional and several neighbours have the same type, so a swapped pair, such
  // as the model and the reasoning effort bindings, would still compile. Keep the order the same
  // in all three rows.
  section.assistant = {"Assistant",
                       "Used when starting a new assistant chat.",
                       offered,
                       storedText(defaults, settings::kAssistantSelectedModel),
                       assistantFallbackModel(offered),
                       storedText(defaults, settings::kAssistantReasoningEffort),
                       "medium",
                       state->isAssistantModelPickerPresented.binding(),
                       true,
                       "assistant"};
  section.inlineAI = {"Inline AI",
                      "Used when editing selected text from the inline panel.",
                      offered,
                      storedText(defaults, settings::kInlineAISelectedModel),
                      inlineAIFallbackModel(offered),
                      storedText(defaults, settings::kInlineAIReasoningEffort),
                      "medium",
                      state->isInlineAIModelPickerPresented.binding(),
                      true,
                      "inlineAI"};
  // Unlike the other two rows, this one offers only the lightweight models, and its binding has a
  // default model of its own for when none is stored. The fallback is the first lightweight model,
  // or empty text when there is none, as `front()` must not be called on an empty vector.
  section.autoChatTitle = {"Chat titles",
                           "Used after the first assistant reply to name new chats.",
                           lightweight,
                           storedText(defaults, settings::kAutoChatTitleModel,
                                      std::string(settings::kDefaultAutoChatTitleModel)),
                           lightweight.empty() ? "" : lightweight.front(),
                           storedText(defaults, settings::kAutoChatTitleReasoningEffort),
                           "low",
                           state->isAutoTitleModelPickerPresented.binding(),
                           false,
                           "autoChatTitle"};
  return section.node();
}

// A provider whose key could not be read is left out of the model rows; the reason shows above
// them (the last load's, also while a new one runs).
std::optional<Node> credentialErrorSection(const AIProviderSettingsModel& providers) {
  auto message = firstCredentialErrorMessage(providers.snapshot.get());
  if (!message) return std::nullopt;
  return Section({}, {Text(*message).font(Font::caption()).foregroundStyle(Color::red())})
      .id("credentialError");
}

// The setting is text, shown as a switch: it is on only for exactly "returnKey", and any other
// value reads as off. The footer follows the same comparison in `sendShortcutFooter`, so switch
// and footer agree.
Node composerSection(const std::shared_ptr<SettingsDefaultsRevision>& defaults) {
  const std::string shortcut = stored(*defaults, settings::kAssistantSendShortcut, "commandReturn");
  Binding<bool> sendsWithReturnKey(
      [defaults] { return stored(*defaults, settings::kAssistantSendShortcut) == "returnKey"; },
      [defaults](bool on) {
        defaults->defaults().set(settings::kAssistantSendShortcut,
                                 std::string(on ? "returnKey" : "commandReturn"));
      });
  return Section(platform::localized("Composer"),
                 {settingsToggleRow("Send message with \u21a9", sendsWithReturnKey)
                      .id("sendWithReturn")},
                 sendShortcutFooter(shortcut))
      .id("composerSection");
}

// The text read here serves the counter and the state of the reset button, while the editor goes
// through the binding.
Node instructionsSection(const std::shared_ptr<SettingsDefaultsRevision>& defaults) {
  const std::string text = stored(*defaults, settings::kCustomAIInstructions);
  Binding<std::string> binding(
      [defaults] { return stored(*defaults, settings::kCustomAIInstructions); },
      [defaults](std::string value) {
        // The cut happens on writing, so text from the editor is stored within the limit and the
        // end of a paste that is too long is dropped.
        defaults->defaults().set(settings::kCustomAIInstructions, cutCustomInstructions(value));
      });
  TextEditorStyle style{.font = Font::body(),
                        .lineSpacing = 2,
                        .inset = {10, 6, 10, 12},
                        .minHeight = 120,
                        .placeholder = {}};
  // Characters are counted as graphemes, as in `cutCustomInstructions`, so an emoji made of
  // several code points counts once, and the counter reaches its limit exactly where the cut
  // begins.
  char counter[32];
  std::snprintf(counter, sizeof counter, "%zu/%zu", unicode::graphemeCount(text),
                kCustomInstructionsCharacterLimit);
  // The label on the text view itself, which is the text box a screen reader meets.
  Node editor = TextEditor(binding, style)
                    .accessibilityLabel(platform::localized("Custom Instructions"))
                    .frame(FrameSpec{.maxWidth = kSettingsFill, .minHeight = 120})
                    .background(Color::named("textBackground"), Shape::roundedRectangle(8))
                    .overlay(RoundedRectangle(8).stroke(Color::named("quaternary"), 1))
                    .id("customInstructions");
  Node reset = HStack(VerticalAlignment::center, std::nullopt,
                      {Spacer(), Button(platform::localized("Reset Custom Instructions"),
                                        [defaults] {
                                          // Stores empty text rather than removing the key, and
                                          // needs no cut. The button is disabled while the text is
                                          // already empty.
                                          defaults->defaults().set(settings::kCustomAIInstructions,
                                                                   std::string());
                                        })
                                     .disabled(text.empty())
                                     .id("resetCustomInstructions")});
  Node footer =
      HStack(VerticalAlignment::top, 16,
             {Text(platform::localized("Added to assistant chat only. Inline AI and Actions ignore "
                                       "these instructions to keep edits predictable.")),
              Spacer(16), Text(counter).monospacedDigit().id("customInstructionsCounter")})
          .font(Font::caption())
          .foregroundStyle(Color::secondary());
  return Section(platform::localized("Custom Instructions"), {editor, reset, footer})
      .id("instructionsSection");
}

// The fallback of 12 messages appears here for the footer and again in the binding for the slider.
// The two must stay equal, or a user with nothing stored would see a slider and a description that
// disagree.
Node contextSection(const std::shared_ptr<SettingsDefaultsRevision>& defaults) {
  const std::int64_t limit =
      settings::readInt(defaults->read(), settings::kContextHistoryMessageLimit, 12);
  // The slider works in positions and the setting in messages. Dragging to position 3 stores 24,
  // and a stored 24 puts the slider back at 3.
  Binding<double> position(
      [defaults] {
        return contextHistoryLevelPosition(
            settings::readInt(defaults->read(), settings::kContextHistoryMessageLimit, 12));
      },
      [defaults](double value) {
        defaults->defaults().set(settings::kContextHistoryMessageLimit,
                                 contextHistoryMessageLimit(value));
      });
  (void)position.get();
  Node column =
      VStack(HorizontalAlignment::center, 2,
             {ui::Slider(position, 0, 4, 1)
                  .accessibilityLabel(platform::localized("Memory"))
                  .id("contextHistorySlider"),
              HStack(VerticalAlignment::center, std::nullopt,
                     {Text(platform::localized(kContextHistoryLevels.front().title)), Spacer(),
                      Text(platform::localized(kContextHistoryLevels.back().title))})
                  .font(Font::caption())
                  .foregroundStyle(Color::secondary())})
          .frame(FrameSpec{.maxWidth = 240});
  return Section(platform::localized("Conversation Context"),
                 {HStack(VerticalAlignment::center, std::nullopt,
                         {Text(platform::localized("Memory")).padding(Edge::kTop, 2), Spacer(24),
                          column})
                      .id("contextHistoryRow")},
                 contextHistoryDescription(limit))
      .id("contextSection");
}

Node historySection(const std::shared_ptr<SettingsHost>& controller,
                    const std::shared_ptr<SettingsDefaultsRevision>& defaults) {
  const ChatHistorySummary summary = controller->chatHistorySummary().get();
  // The closures below take this weak pointer, so the nodes built here do not keep the host alive.
  std::weak_ptr<SettingsHost> weak = controller;
  Binding<std::string> retention(
      [defaults] {
        return std::to_string(
            settings::readInt(defaults->read(), settings::kChatHistoryRetentionDays, 30));
      },
      [defaults, weak](std::string value) {
        // `stoll` throws on text that is not a number. The option values are all made with
        // `std::to_string` from the retention choices, and a new option must keep to that form.
        const std::int64_t days = std::stoll(value);
        // Choosing the value already stored neither writes nor applies the settings again. The
        // comparison uses the stored number itself, without the fallback of 30 that the getter
        // has.
        if (defaults->defaults().intValue(settings::kChatHistoryRetentionDays) == days) return;
        // Stored before `applySettings` runs: that call is given no value, so the new one has to
        // be in the defaults already.
        defaults->defaults().set(settings::kChatHistoryRetentionDays, days);
        if (auto c = weak.lock()) c->applySettings();
      });
  // The integer value of each choice is its number of days, which is what gets stored. Changing an
  // enumerator's value therefore changes the meaning of settings already saved.
  std::vector<PickerOption> choices;
  for (auto choice : kAllChatHistoryRetentions)
    choices.push_back({title(choice), std::to_string(static_cast<int>(choice))});
  return Section(
             platform::localized("Chat History"),
             {settingsValueRow("Saved chats", std::to_string(summary.chatCount)).id("savedChats"),
              settingsValueRow("Storage used", fileByteCountText(summary.storageByteCount))
                  .id("storageUsed"),
              aiSettingsPickerRow("Auto-delete", retention, choices, "chatHistoryRetention"),
              Button(platform::localized("Clear Chat History..."),
                     [weak] { confirmClearHistory(weak); })
                  .foregroundStyle(Color::red())
                  .id("clearChatHistory")},
             platform::localized("Clearing history removes saved chats and their saved note "
                                 "images. The current conversation stays open."))
      .id("chatHistorySection");
}

}  // namespace

// Pass the title untranslated, as it is localized here. The options go to the picker with their
// titles as given.
Node aiSettingsPickerRow(const std::string& title, Binding<std::string> selection,
                         std::vector<PickerOption> options, const std::string& identifier) {
  const std::string shown = platform::localized(title);
  return HStack(VerticalAlignment::center, std::nullopt,
                {Text(shown), Spacer(16),
                 // The row's text names the pop-up: its own label stays hidden.
                 Picker("", std::move(selection), std::move(options))
                     .pickerStyle(PickerStyleKind::menu)
                     .accessibilityLabel(shown)
                     .id(identifier)
                     .fixedSize()});
}

// Cuts between graphemes, so neither a UTF-8 sequence nor a combined character is split. The entry
// at index n is the byte offset where the first n characters end. With a limit of 3, "abcde" would
// have the boundaries 0 to 5; six entries are more than four, so the text is cut at offset 3 and
// leaves "abc".
std::string cutCustomInstructions(const std::string& text) {
  const auto boundaries = unicode::graphemeBoundaries(text);
  // The boundaries end with the text's size, so n characters give n + 1 entries.
  if (boundaries.size() <= kCustomInstructionsCharacterLimit + 1) return text;
  return text.substr(0, boundaries[kCustomInstructionsCharacterLimit]);
}

// The inverse of `contextHistoryMessageLimit` for the counts in the table: 24 gives 3. A count
// that is not in the table gives 0, the position of "Off".
double contextHistoryLevelPosition(std::int64_t limit) {
  for (std::size_t i = 0; i < kContextHistoryLevels.size(); ++i)
    if (kContextHistoryLevels[i].messages == limit) return static_cast<double>(i);
  return 0;
}

// Rounds to the nearest level and clamps before indexing, so positions outside the slider's range
// stay within the table: 2.6 becomes 3 and gives 24, and 7 becomes 4 and gives 40.
std::int64_t contextHistoryMessageLimit(double position) {
  const double rounded = std::clamp(std::round(position), 0.0, 4.0);
  return kContextHistoryLevels[static_cast<std::size_t>(rounded)].messages;
}

std::string contextHistoryDescription(std::int64_t limit) {
  if (limit == 0)
    return platform::localized(
        "Ondrel will not include prior chat text when continuing a saved conversation. Saved note "
        "images are restored separately.");
  // The number is put in after the lookup, so a translation may place it anywhere in the sentence.
  // The text is searched rather than used as a format string, and a translation without the
  // placeholder is returned unchanged.
  std::string text = platform::localized(
      "When continuing a saved conversation, Ondrel includes the %lld most recent messages as "
      "context. Saved note images are restored separately.");
  if (auto at = text.find("%lld"); at != std::string::npos)
    text.replace(at, 4, std::to_string(limit));
  return text;
}

// Names the key that breaks the line, the opposite of the one that sends. Any value other than
// "returnKey" gets the text for sending with the command key.
std::string sendShortcutFooter(const std::string& storedShortcut) {
  return storedShortcut == "returnKey"
             ? platform::localized("Press \u2318\u21a9 to insert a line break.")
             : platform::localized(
                   "Press \u21a9 to insert a line break. Use \u2318\u21a9 to send.");
}

// Units are steps of 1000, not 1024. Fewer than 1000 bytes are given as an exact count, and zero
// or a negative size as "Zero KB". For 1,500,000 bytes the value starts at 1500 KB, moves up once
// to 1.5 and reads "1.5 MB" in an English locale.
std::string fileByteCountText(std::int64_t bytes, const std::string& localeID) {
  if (bytes <= 0) return platform::localized("Zero KB");
  if (bytes < 1000)
    return platform::localizedCount(static_cast<std::size_t>(bytes), "%lld byte", "%lld bytes");
  // Kilobytes are whole; megabytes keep one fraction digit, larger units two.
  struct Unit {
    const char* name;
    int digits;
  };
  static constexpr std::array<Unit, 5> kUnits{
      {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}}};
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  // A value that rounds to 1000 of one unit is shown in the next.
  while (unit + 1 < kUnits.size() && value >= 1000 - 0.5 * std::pow(10.0, -kUnits[unit].digits)) {
    // Whole kilobytes move on from 999.5, so 999,500 bytes become 0.9995 MB and read "1 MB"
    // instead of "1000 KB". Megabytes, with one digit, move on from 999.95. The last unit has no
    // successor, so larger values stay in PB.
    value /= 1000;
    ++unit;
  }
  namespace nf = icu::number;
  const icu::Locale locale =
      localeID.empty() ? icu::Locale::getDefault() : icu::Locale(localeID.c_str());
  UErrorCode status = U_ZERO_ERROR;
  // `maxFraction` sets an upper bound, so exactly two megabytes read "2 MB" without a trailing
  // zero. The rounding mode is set because ICU otherwise rounds halves to even: 2500 bytes read "3
  // KB", not "2 KB".
  auto formatted = nf::NumberFormatter::withLocale(locale)
                       .precision(nf::Precision::maxFraction(kUnits[unit].digits))
                       .roundingMode(UNUM_ROUND_HALFUP)
                       .formatDouble(value, status);
  std::string number;
  if (U_SUCCESS(status)) formatted.toString(status).toUTF8String(number);
  // One status runs through formatting and conversion, so a failure in either ends here with a
  // plain whole number, without the locale's separators or a fraction.
  if (U_FAILURE(status)) number = std::to_string(std::llround(value));
  return number + " " + platform::localized(kUnits[unit].name);
}

Node AIAssistantSettingsTab::body(ViewContext& context) const {
  auto state = context.local<TabState>();
  // Runs once for each state. Later passes reuse these objects, so the provider model keeps what
  // it has loaded and the open pickers keep their flags. Both objects are built on the host's same
  // shared defaults.
  if (!state->defaults) {
    state->defaults = std::make_shared<SettingsDefaultsRevision>(controller_->sharedDefaults());
    state->providers = std::make_shared<AIProviderSettingsModel>(
        controller_->sharedDefaults(), controller_->aiPanelController()->credentials());
    state->modelReasoningEfforts.set(loadModelReasoningEfforts(*controller_->sharedDefaults()));
  }
  // The appear and disappear handlers capture weak pointers, so the node tree keeps neither the
  // provider model nor the host alive through them.
  std::weak_ptr<AIProviderSettingsModel> weakProviders = state->providers;
  std::weak_ptr<SettingsHost> weak = controller_;
  std::vector<Node> sections;
  if (auto error = credentialErrorSection(*state->providers)) sections.push_back(*error);
  // The order in the braces is the order on screen. Elements of an initializer list are const, so
  // the loop variable is a copy, and it is that copy which is moved into the vector.
  for (Node section :
       {modelSection(state), composerSection(state->defaults), instructionsSection(state->defaults),
        contextSection(state->defaults), historySection(controller_, state->defaults)})
    sections.push_back(std::move(section));
  // Each appearance asks the provider model to load the credentials and has the host apply the
  // settings. Disappearing calls `abandonLoads` on the same model, so the two handlers belong
  // together.
  return settingsForm(std::move(sections))
      .onAppear([weakProviders, weak] {
        if (auto m = weakProviders.lock()) m->loadProviderCredentials();
        if (auto c = weak.lock()) c->applySettings();
      })
      .onDisappear([weakProviders] {
        if (auto m = weakProviders.lock()) m->abandonLoads();
      })
      .id("aiAssistantPane");
}

}  // namespace ondrel
