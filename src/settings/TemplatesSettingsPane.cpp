/*
 * Shows the note templates synced from Apple Notes and runs the flows that refresh them, create
 * their folder and add built-in ones. The flows are coroutines that write their progress and
 * outcome into a shared State; body() and the built-in templates sheet read that same State, so
 * both follow one flow. Creating and adding exclude each other through their busy flags, and both
 * end with a forced reload. Loading prefers the cached snapshot over an error, so a failed refresh
 * does not empty a list that can still be shown.
 */
#include "settings/TemplatesSettingsPane.h"

#include "platform/Localization.h"
#include "platform/LocalizationVariants.h"
#include "platform/TextTrimming.h"
#include "platform/Unicode.h"
#include "platform/UserMessage.h"
#include "platform/async/Task.h"
#include "platform/desktop/Application.h"
#include "preferences/AppSettings.h"
#include "settings/BuiltInLibrarySheet.h"
#include "settings/DateTimeFormatSettingsSection.h"
#include "settings/LastRefreshedText.h"
#include "settings/SettingsControls.h"
#include "skills/NoteTemplatePaste.h"
#include "system/Skill.h"

namespace ondrel {

using namespace ui;

namespace {

using State = TemplatesSettingsPane::State;
using Feedback = TemplatesSettingsPane::SetupFeedback;

// The key for comparing titles: outer whitespace and the differences evened out by the search
// folding do not count. Both sides of a comparison must go through it.
std::string folded(std::string_view text) {
  return unicode::foldForSearch(platform::trimmed(text)).folded;
}

// Requires a cached value, since the optional is dereferenced unchecked; both calls in
// loadTemplates() test for it first. List, folder flag and load time are taken together so the
// pane does not mix two snapshots.
void showSnapshot(State& state, const NoteTemplateCache& cache) {
  const auto& snapshot = cache.cache->cachedValue();
  state.templates.set(snapshot->templates);
  state.hasTemplatesFolder.set(snapshot->hasTemplatesFolder);
  state.loadedAt.set(cache.cache->cachedLoadedAt());
}

std::string describe(std::exception_ptr error) {
  return platform::userMessage(error, platform::localized("Unknown error"));
}

// Without a load time the second line gives the setup steps; with one it tells when the list was
// last refreshed.
std::string statusText(const std::optional<platform::WallTime>& loadedAt) {
  std::string first = platform::localized(
      "Templates are notes from top-level Apple Notes folders named \"Templates\" or "
      "\"templates\".");
  if (!loadedAt) {
    return first + "\n" +
           platform::localized(
               "Create a top-level Apple Notes folder named \"Templates\" or \"templates\", add "
               "one note per template, then refresh.");
  }
  return first + "\n" + lastRefreshedText(*loadedAt);
}

Node templateRow(const NoteTemplate& noteTemplate) {
  return HStack(
             VerticalAlignment::center, 12,
             {SystemImage("doc.text").foregroundStyle(Color::secondary()).frame(16, std::nullopt),
              VStack(HorizontalAlignment::leading, 3,
                     {Text(noteTemplate.displayTitle()).lineLimit(1),
                      Text(TemplatesSettingsPane::rowSubtitle(noteTemplate))
                          .font(Font::caption())
                          .foregroundStyle(Color::secondary())
                          .lineLimit(1)}),
              Spacer(16)})
      .id("template-row-" + noteTemplate.id);
}

Node iconLabel(const std::string& title, const std::string& symbol) {
  return HStack(VerticalAlignment::center, 4, {SystemImage(symbol), Text(title)});
}

// Swaps the symbol for a small spinner and the idle text for the working text. It does not block
// presses; the buttons set their own disabled state.
Node busyLabel(bool busy, const std::string& idle, const std::string& symbol,
               const std::string& working) {
  if (!busy) return iconLabel(idle, symbol);
  return HStack(VerticalAlignment::center, 6,
                {ProgressView().controlSize(ControlSize::small), Text(working)});
}

}  // namespace

// Joins account, folder and preview with " - ", skipping a blank account or folder. For account
// "iCloud", folder "Templates" and the text "\n# Agenda\nItems", the first line is empty, the
// second cleans to "Agenda", and the result is "iCloud - Templates - Agenda".
std::string TemplatesSettingsPane::rowSubtitle(const NoteTemplate& noteTemplate) {
  std::string location;
  for (const auto& part : {noteTemplate.accountName, noteTemplate.folderName}) {
    const auto trimmed = platform::trimmed(part);
    if (trimmed.empty()) continue;
    if (!location.empty()) location += " - ";
    location += trimmed;
  }
  std::string preview;
  std::size_t start = 0;
  const std::string_view text = noteTemplate.plainText;
  // Stops at the first line that still has text after cleaning. When no newline is left, end
  // becomes size() and start size() + 1, which ends the loop; empty text therefore gets one
  // harmless pass and falls through to "No preview".
  while (start <= text.size() && preview.empty()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // The body is read back from the store as Markdown ("# " before a Title paragraph); the row
    // shows the line as the person reads it in Notes.
    preview = platform::trimmed(Skill::cleanedSummaryLine(text.substr(start, end - start)));
    start = end + 1;
  }
  if (preview.empty()) preview = platform::localized("No preview");
  return location.empty() ? preview : location + " - " + preview;
}

// Matches by title, not by id, against every localized variant of the built-in title. A template
// added while the app ran in another language is thus still recognized. A note the person wrote
// under the same title counts as added too.
bool TemplatesSettingsPane::isBuiltInTemplateAdded(
    const NoteTemplateService::BuiltInTemplate& builtIn,
    const std::vector<NoteTemplate>& templates) {
  if (templates.empty()) return false;
  std::set<std::string> titles;
  for (const auto& entry : templates) titles.insert(folded(entry.displayTitle()));
  for (const auto& variant : platform::localizedVariants(builtIn.title)) {
    if (titles.contains(folded(variant))) return true;
  }
  return false;
}

// Dependencies and state are taken by value so the coroutine keeps them alive across its
// suspension; the cache reference below points into that copy. With a cached value and no force,
// the list appears before the await and the value is asked for again without a busy sign.
platform::Task<void> TemplatesSettingsPane::loadTemplates(Dependencies dependencies,
                                                          std::shared_ptr<State> state,
                                                          bool force) {
  const auto& cache = *dependencies.templateCache;
  if (!force && cache.cache->cachedValue()) {
    showSnapshot(*state, cache);
    state->isLoading.set(false);
  } else {
    state->isLoading.set(true);
  }
  // Clears the previous error up front, since the success path below does not touch it.
  state->errorMessage.set(std::nullopt);
  std::exception_ptr failure;
  try {
    (void)co_await cache.cache->value(force, false);
  } catch (...) {
    failure = std::current_exception();
  }
  // Checked before the failure: if a refresh throws but a snapshot is still cached, the saved list
  // stays and the error is not shown. The error text appears only when there is nothing to show in
  // its place.
  if (cache.cache->cachedValue()) {
    showSnapshot(*state, cache);
  } else if (failure) {
    state->templates.set({});
    state->hasTemplatesFolder.set(false);
    state->loadedAt.set(std::nullopt);
    state->errorMessage.set(describe(failure));
  }
  state->isLoading.set(false);
}

// Creates the folder, reports the outcome and reloads. A cancelled run ends without a message,
// while other failures become red footer text.
platform::Task<void> TemplatesSettingsPane::createTemplatesFolder(Dependencies dependencies,
                                                                  std::shared_ptr<State> state) {
  // There is no suspension between this test and setting the flag, so a second call on the main
  // executor finds the flag set and leaves. The other half of the test keeps a running add from
  // overlapping with it.
  if (state->isCreatingTemplatesFolder.peek() || !state->addingBuiltInTemplateIDs.peek().empty()) {
    co_return;
  }
  state->isCreatingTemplatesFolder.set(true);
  state->setupFeedback.set(std::nullopt);
  std::exception_ptr failure;
  try {
    co_await dependencies.templateService->ensureTemplatesFolder();
  } catch (const platform::CancellationError&) {
    // Each early exit has to clear the flag itself; left set, it would block both this flow and
    // adding built-in templates.
    state->isCreatingTemplatesFolder.set(false);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    state->setupFeedback.set(Feedback{true, describe(failure)});
    state->isCreatingTemplatesFolder.set(false);
    co_return;
  }
  // Set before the reload, so the message is already visible while the list is being read again.
  state->setupFeedback.set(Feedback{false, platform::localized("Templates folder created.")});
  co_await loadTemplates(dependencies, state, true);
  // Must follow the reload, which overwrites this flag from the snapshot or sets it to false on
  // failure. The folder is known to exist by now, so the Create Folder offer should not come back.
  state->hasTemplatesFolder.set(true);
  state->isCreatingTemplatesFolder.set(false);
}

// Follows the same steps as creating the folder, under the same mutual guard. The built-in is
// taken by value because the caller's copy may be gone once the coroutine suspends.
platform::Task<void> TemplatesSettingsPane::addBuiltInTemplate(
    Dependencies dependencies, std::shared_ptr<State> state,
    NoteTemplateService::BuiltInTemplate builtIn) {
  if (state->isCreatingTemplatesFolder.peek() || !state->addingBuiltInTemplateIDs.peek().empty()) {
    co_return;
  }
  // Holds the one id being added. The sheet uses it to mark that row as adding, and a set that is
  // not empty disables the other Add buttons.
  state->addingBuiltInTemplateIDs.set({builtIn.id});
  state->setupFeedback.set(std::nullopt);
  bool existed = false;
  std::exception_ptr failure;
  try {
    existed = co_await dependencies.templateService->installBuiltInTemplate(builtIn);
  } catch (const platform::CancellationError&) {
    state->addingBuiltInTemplateIDs.set({});
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    state->setupFeedback.set(Feedback{true, describe(failure)});
    state->addingBuiltInTemplateIDs.set({});
    co_return;
  }
  // The suffix brings its own leading space: a display title of "Agenda" gives "Agenda added.", or
  // "Agenda already exists." when the service reports that it was there before.
  state->setupFeedback.set(Feedback{
      false, builtIn.displayTitle + platform::localized(existed ? " already exists." : " added.")});
  co_await loadTemplates(dependencies, state, true);
  // Installing implies a folder, so this again overrides what the reload may have written.
  state->hasTemplatesFolder.set(true);
  state->addingBuiltInTemplateIDs.set({});
}

namespace {
// The built-in templates sheet over the settings window: the pane's state decides every row's
// Add, Adding or Added and the outcome line, so the sheet and the pane's footer agree.
void presentBuiltInTemplatesSheet(const TemplatesSettingsPane::Dependencies& deps,
                                  const std::shared_ptr<TemplatesSettingsPane::State>& state) {
  auto window = platform::Application::shared().keyWindow();
  // Needs a window to attach to, and a sheet that is still held means one is already open, so a
  // repeated press does nothing.
  if (!window || state->librarySheet) return;
  using Pane = TemplatesSettingsPane;
  // Returns a copy looked up by id. The sheet's items are built from the same list, so the empty
  // fallback just gives the lambda a value on every path.
  auto find = [](const BuiltInLibraryItem& item) {
    for (const auto& builtIn : NoteTemplateService::builtInTemplates())
      if (builtIn.id == item.id) return builtIn;
    return NoteTemplateService::BuiltInTemplate{};
  };
  BuiltInLibrarySheetModel sheet;
  sheet.title = "Built-in Templates";
  sheet.description =
      "Recommended starting points you can add to your Apple Notes Templates folder.";
  for (const auto& builtIn : NoteTemplateService::builtInTemplates())
    sheet.items.push_back({builtIn.id, builtIn.displayTitle, builtIn.summary});
  // State owns the sheet and the sheet owns these callbacks, so a strong pointer in them would
  // form a cycle that keeps both alive. Each callback therefore locks first and has an answer for
  // a state that is gone.
  std::weak_ptr<Pane::State> weak = state;
  sheet.isAdded = [weak, find](const BuiltInLibraryItem& item) {
    auto s = weak.lock();
    return s && Pane::isBuiltInTemplateAdded(find(item), s->templates.get());
  };
  sheet.isAdding = [weak](const BuiltInLibraryItem& item) {
    auto s = weak.lock();
    return s && s->addingBuiltInTemplateIDs.get().contains(item.id);
  };
  // A missing state counts as disabled, since there would be nothing to run the add against.
  sheet.isAddDisabled = [weak](const BuiltInLibraryItem&) {
    auto s = weak.lock();
    return !s || s->isCreatingTemplatesFolder.get() || !s->addingBuiltInTemplateIDs.get().empty();
  };
  sheet.feedback = [weak]() -> std::optional<BuiltInLibraryFeedback> {
    auto s = weak.lock();
    if (!s || !s->setupFeedback.get()) return std::nullopt;
    const auto& feedback = *s->setupFeedback.get();
    return BuiltInLibraryFeedback{feedback.isError ? BuiltInLibraryFeedback::Kind::error
                                                   : BuiltInLibraryFeedback::Kind::message,
                                  feedback.text};
  };
  sheet.onAdd = [deps, weak, find](const BuiltInLibraryItem& item) {
    auto s = weak.lock();
    if (!s) return;
    // The task takes the locked pointer, so the state lives until the add ends even if the pane
    // closes. The item is looked up while the capture is made, when the reference is still valid.
    platform::spawnOnMain([deps, s, builtIn = find(item)] {
      return Pane::addBuiltInTemplate(deps, s, builtIn);
    }).detach();
  };
  state->isShowingBuiltInTemplatesLibrary.set(true);
  state->librarySheet = presentBuiltInLibrarySheet(window, std::move(sheet), [weak] {
    if (auto s = weak.lock()) {
      // Dropping the handle is what allows the sheet to be presented again.
      s->librarySheet.reset();
      s->isShowingBuiltInTemplatesLibrary.set(false);
    }
  });
}
}  // namespace

// Reads the observables with get(), so a change to one rebuilds the pane. The flows use peek() for
// their guards because they run outside a rebuild.
Node TemplatesSettingsPane::body(ViewContext& context) const {
  auto state = context.local<State>();
  auto deps = dependencies_;
  const auto& templates = state->templates.get();
  const bool loading = state->isLoading.get();
  const bool creating = state->isCreatingTemplatesFolder.get();
  const auto& adding = state->addingBuiltInTemplateIDs.get();
  const auto& feedback = state->setupFeedback.get();
  const auto& error = state->errorMessage.get();
  // Turns a flow into a button action that starts it on the main executor and does not wait.
  // Dependencies and state are copied into the closures, as the press comes long after body() has
  // returned.
  auto run = [deps, state](auto flow) {
    return
        [deps, state, flow] { platform::spawnOnMain([=] { return flow(deps, state); }).detach(); };
  };

  std::vector<Node> sections;
  // Shown only if an access check was supplied and it says no; without a check the section is left
  // out.
  if (deps.hasNotesDatabaseAccess && !deps.hasNotesDatabaseAccess()) {
    sections.push_back(Section(
        "",
        {Button(platform::localized("Grant Apple Notes Database Access"),
                [deps] {
                  if (deps.requestNotesDatabaseAccess) deps.requestNotesDatabaseAccess();
                })
             .id("grantAccess")},
        platform::localized("Grant Apple Notes database access to show templates from top-level "
                            "folders named \"Templates\" or \"templates\" in the slash command "
                            "panel.")));
  }

  std::vector<Node> content;
  // The order of the cases matters. The spinner needs an empty list, so a refresh keeps the
  // existing rows on screen, and an error takes the place of rows or the empty message.
  if (loading && templates.empty()) {
    content.push_back(ProgressView());
  } else if (error) {
    content.push_back(Text(*error).foregroundStyle(Color::secondary()).id("templatesError"));
  } else if (!templates.empty()) {
    for (const auto& entry : templates) content.push_back(templateRow(entry));
  } else {
    std::vector<Node> empty{
        Text(platform::localized("No templates found")).foregroundStyle(Color::secondary())};
    // An existing folder without templates gets just the "No templates found" text; the offer to
    // create one would be pointless.
    if (!state->hasTemplatesFolder.get()) {
      empty.push_back(Text(platform::localized("Ondrel can create a top-level Apple Notes folder "
                                               "named \"Templates\" for reusable note templates."))
                          .font(Font::caption())
                          .foregroundStyle(Color::secondary()));
      empty.push_back(Button(busyLabel(creating, platform::localized("Create Folder"), "folder",
                                       platform::localized("Creating Folder")),
                             run([](Dependencies d, std::shared_ptr<State> s) {
                               return createTemplatesFolder(std::move(d), std::move(s));
                             }))
                          .disabled(creating || loading)
                          .id("createFolder"));
    }
    content.push_back(VStack(HorizontalAlignment::leading, 10, std::move(empty)));
  }
  // Feedback from the last create or add wins. Otherwise an empty, idle list gets the hint about
  // the macOS permission prompt, and a list with entries or a load in progress gets the status
  // text.
  const std::string footer =
      feedback ? feedback->text
      : templates.empty() && !loading
          ? platform::localized("macOS may ask you to allow Ondrel to control Apple Notes.")
          : statusText(state->loadedAt.get());
  // Add Built-in Templates is disabled during a load, a folder creation or an add, while Refresh
  // waits only for a load.
  Node header = HStack(VerticalAlignment::center, 8,
                       {Text(platform::localized("Synced Templates")), Spacer(),
                        Button(iconLabel(platform::localized("Add Built-in Templates"), "plus"),
                               [deps, state] { presentBuiltInTemplatesSheet(deps, state); })
                            .controlSize(ControlSize::small)
                            .disabled(loading || creating || !adding.empty())
                            .id("addBuiltIns"),
                        Button(busyLabel(loading, platform::localized("Refresh"), "arrow.clockwise",
                                         platform::localized("Refreshing")),
                               run([](Dependencies d, std::shared_ptr<State> s) {
                                 return loadTemplates(std::move(d), std::move(s), true);
                               }))
                            .controlSize(ControlSize::small)
                            .disabled(loading)
                            .id("refreshTemplates")});
  sections.push_back(
      VStack(
          HorizontalAlignment::leading, 6,
          {header, Section("", std::move(content)),
           Text(footer)
               .font(Font::caption())
               .foregroundStyle(feedback && feedback->isError ? Color::red() : Color::secondary())
               .id("templatesFooter")})
          .id("syncedTemplates"));

  // The template variables' formats, with the custom pattern offered.
  if (const auto& revision = deps.settingsDefaults) {
    // A custom date key is passed here, so a pattern typed by the person has a place of its own;
    // the focus binding lives in State to survive rebuilds.
    DateTimeFormatSettingsSection formats{
        .defaults = revision,
        .appLanguageID = shownAppLanguageID(*revision),
        .dateFormatKey = settings::kTemplateDateFormat,
        .timeFormatKey = settings::kTemplateTimeFormat,
        .customDateFormatKey = std::string(settings::kTemplateCustomDateFormat),
        .configuration = DateTimeFormatSettingsConfiguration::templateVariables,
        .isCustomDateFormatFieldFocused = state->isCustomDateFormatFieldFocused.binding(),
        .exampleEpochMillis = std::nullopt};
    sections.push_back(formats.body());
  }

  // Appearing rechecks database access and starts an unforced load, which shows a cached list at
  // once.
  return settingsForm(std::move(sections))
      .onAppear([deps] {
        if (deps.refreshNotesDatabaseAccess) deps.refreshNotesDatabaseAccess();
      })
      .task(
          [deps, state]() -> platform::Task<void> { co_await loadTemplates(deps, state, false); });
}

}  // namespace ondrel
