// The Skills pane's view: three sections over the pane's model, the clear-cache alert and the
// built-in skills sheet.
#include "panels/SurfaceArbiter.h"
#include "platform/Localization.h"
#include "platform/desktop/Alert.h"
#include "platform/desktop/Application.h"
#include "preferences/FeatureSettings.h"
#include "settings/BuiltInLibrarySheet.h"
#include "settings/LastRefreshedText.h"
#include "settings/SettingsControls.h"
#include "settings/SettingsHost.h"
#include "settings/SkillsSettingsPane.h"
#include "skills/SkillsCache.h"

namespace ondrel {

using namespace ui;

namespace {

// Kept in the view context's local storage, so the model outlasts a single call of body.
// librarySheet is set while the built-in skills sheet is open and empty otherwise.
struct SkillsPaneState {
  std::shared_ptr<SkillsSettingsModel> model;
  std::shared_ptr<platform::Window> librarySheet;
};

// Takes untranslated keys for both texts and localizes the one it shows; symbol is used only in
// the idle form, where the busy form has a spinner.
Node busyLabel(bool busy, const char* symbol, const char* idle, const char* working) {
  if (busy) {
    return HStack(
        VerticalAlignment::center, 6,
        {ProgressView().controlSize(ControlSize::small), Text(platform::localized(working))});
  }
  return HStack(VerticalAlignment::center, 4,
                {SystemImage(symbol), Text(platform::localized(idle))});
}

// Draws the folder list, or whatever stands in for it, with a footer below. The list and the
// footer are chosen separately, so a failed refresh can keep the saved folders on show while the
// footer carries the warning.
Node folderSection(const std::shared_ptr<SkillsSettingsModel>& model) {
  const bool loading = model->isLoading.get();
  const auto& folders = model->syncedFolders.get();
  // Both lists must be empty for the lone spinner; a refresh over known folders leaves them
  // visible and shows its progress in the button.
  const bool empty = folders.empty() && model->skills.get().empty();
  Node refresh = Button(busyLabel(loading, "arrow.clockwise", "Refresh", "Refreshing"),
                        [model] { model->startLoad(true); })
                     .controlSize(ControlSize::small)
                     .disabled(loading)
                     .accessibilityLabel(platform::localized(loading ? "Refreshing" : "Refresh"))
                     .id("skillsRefresh");
  std::vector<Node> content;
  // The order of the cases matters: known folders win over an error, and the offer to create a
  // folder comes last, so a failed load is not mistaken for a missing folder.
  if (loading && empty) {
    content.push_back(ProgressView());
  } else if (!folders.empty()) {
    for (const auto& folder : folders) {
      content.push_back(
          HStack(VerticalAlignment::center, 10,
                 {SystemImage("folder").foregroundStyle(Color::secondary()).frame(16, std::nullopt),
                  Text(folder.displayPath()).lineLimit(1), Spacer()})
              .id("folder-" + folder.id));
    }
  } else if (model->errorMessage.get()) {
    content.push_back(Text(platform::localized("Could not refresh synced folders"))
                          .foregroundStyle(Color::secondary()));
  } else {
    // The button is off during a load as well, since until it ends it is not known whether the
    // folder exists.
    const bool creating = model->isCreatingSkillsFolder.get();
    content.push_back(VStack(
        HorizontalAlignment::leading, 10,
        {Text(platform::localized("No Skills folder found")).foregroundStyle(Color::secondary()),
         settingsCaption(platform::localized("Ondrel can create a top-level Apple Notes folder "
                                             "named \"Skills\" for reusable assistant "
                                             "instructions.")),
         Button(busyLabel(creating, "folder", "Create Folder", "Creating Folder"),
                [model] { model->startCreateSkillsFolder(); })
             .disabled(creating || loading)
             .accessibilityLabel(
                 platform::localized(creating ? "Creating Folder" : "Create Folder"))
             .id("createSkillsFolder")}));
  }
  std::optional<std::string> footer;
  std::optional<ShapeStyle> footerStyle;
  // With no folders and no load running, the Create Folder case or the error case is on show, so
  // the footer gives the result of the last setup action, or else the hint about the macOS
  // permission prompt.
  if (folders.empty() && !loading) {
    if (const auto& error = model->setupErrorMessage.get()) {
      footer = *error;
      footerStyle = Color::red();
    } else if (const auto& message = model->setupMessage.get()) {
      footer = *message;
    } else {
      footer = platform::localized("macOS may ask you to allow Ondrel to control Apple Notes.");
    }
  } else if (const auto& message = model->setupMessage.get()) {
    footer = *message;
  } else if (const auto& warning = model->refreshWarningMessage.get()) {
    footer = *warning;
  } else if (const auto& at = model->loadedAt.get()) {
    footer = lastRefreshedText(*at);
  } else {
    footer = platform::localized(
        "Ondrel syncs notes from top-level Apple Notes folders named \"Skills\" or \"skills\".");
  }
  // Each branch above assigns footer, so the dereference has a value. footerStyle is set only for
  // a setup error, which gives red; the rest fall back to the secondary colour.
  content.push_back(Text(*footer)
                        .font(Font::caption())
                        .foregroundStyle(footerStyle.value_or(Color::secondary()))
                        .id("skillsFolderFooter"));
  return VStack(
             HorizontalAlignment::leading, 8,
             {HStack(VerticalAlignment::center, std::nullopt,
                     {Text(platform::localized("Synced Folders")).fontWeight(FontWeight::semibold),
                      Spacer(), refresh}),
              VStack(HorizontalAlignment::leading, 6, std::move(content))})
      .id("syncedFoldersSection");
}

// Draws the row from the model's current lists. The pin button and the switch change nothing here:
// they call the model, which writes the defaults and sets the list that the next build reads.
Node skillRow(const std::shared_ptr<SkillsSettingsModel>& model, const Skill& skill) {
  const auto& disabled = model->disabledSkillIDs.get();
  const auto& pinned = model->pinnedSkillIDs.get();
  // The stored list names the disabled skills, so a skill that is not in it, such as one just
  // found, starts enabled.
  const bool isEnabled = std::ranges::find(disabled, skill.id) == disabled.end();
  const bool isPinned = std::ranges::find(pinned, skill.id) != pinned.end();
  const std::string title = skill.displayTitle();
  const std::string summary = skill.summary().value_or("");
  // A copy for the closures: skill refers into the model's list, which a refresh may replace
  // before the button is pressed.
  const std::string id = skill.id;
  return HStack(
             VerticalAlignment::center, 12,
             {VStack(HorizontalAlignment::leading, 3,
                     {Text(title).lineLimit(1),
                      settingsCaption(summary.empty() ? platform::localized("No preview") : summary)
                          .lineLimit(1)}),
              Spacer(16),
              Button(SystemImage(isPinned ? "pin.fill" : "pin")
                         .foregroundStyle(isPinned ? Color::accentColor() : Color::secondary()),
                     [model, id, isPinned] { model->setSkillPinned(id, !isPinned); })
                  .buttonStyle(ButtonStyleKind::borderless)
                  .help(platform::localized(isPinned ? "Unpin Skill" : "Pin Skill"))
                  .accessibilityLabel(platform::localized(isPinned ? "Unpin Skill" : "Pin Skill"))
                  .id("pin-" + id),
              Toggle("", Binding<bool>([isEnabled] { return isEnabled; },
                                       [model, id](bool on) { model->setSkillEnabled(id, on); }))
                  .toggleStyle(ToggleStyleKind::switchStyle)
                  .accessibilityLabel(title)
                  .id("enable-" + id)})
      .opacity(isEnabled ? 1 : 0.55)
      .id("skill-" + id);
}

}  // namespace

// Builds the sections afresh from the model. The folder and cache sections are always there; the
// skills section appears only when there is something to list or an error to tell.
Node SkillsSettingsPane::body(ViewContext& context) const {
  auto state = context.local<SkillsPaneState>();
  // A model given by the caller is taken only while the state has none, and it goes before the one
  // built from the controller. Later calls keep the first choice, so messages and busy flags
  // survive a rebuild.
  if (!state->model && model_) state->model = model_;
  if (!state->model) {
    state->model = std::make_shared<SkillsSettingsModel>(controller_->skillsCache(),
                                                         SkillsService::defaultExecuteScript(),
                                                         controller_->sharedDefaults());
  }
  auto model = state->model;
  std::vector<Node> sections{folderSection(model)};

  if (model->hasSkillsContent()) {
    const bool loading = model->isLoading.get();
    const auto& skills = model->skills.get();
    std::vector<Node> rows;
    // The same order as in the folder section: spinner, known skills, error, empty text. The error
    // is given in full here, while the folder section shows only a general line.
    if (loading && skills.empty()) {
      rows.push_back(ProgressView());
    } else if (!skills.empty()) {
      for (const auto& skill : orderedSkills(skills, model->pinnedSkillIDs.get(), true))
        rows.push_back(skillRow(model, skill));
    } else if (const auto& error = model->errorMessage.get()) {
      rows.push_back(Text(*error).foregroundStyle(Color::secondary()));
    } else {
      rows.push_back(
          Text(platform::localized("No skills found")).foregroundStyle(Color::secondary()));
    }
    // Weak, so that neither the button nor the sheet's closing callback keeps the pane's state
    // alive.
    std::weak_ptr<SkillsPaneState> weakState = state;
    Node add =
        Button(HStack(VerticalAlignment::center, 4,
                      {SystemImage("plus"), Text(platform::localized("Add Built-in Skills"))}),
               [weakState] {
                 auto s = weakState.lock();
                 auto window = platform::Application::shared().keyWindow();
                 // Without a key window there is nothing to attach the sheet to, and a sheet that
                 // is already open must not get a second one beside it.
                 if (!s || !window || s->librarySheet) return;
                 // The sheet's closures share ownership of the model, so they can still use it if
                 // the pane's state goes away first.
                 auto m = s->model;
                 BuiltInLibrarySheetModel sheet;
                 sheet.title = "Built-in Skills";
                 sheet.description =
                     "Recommended starting points you can add to your Apple Notes Skills "
                     "folder.";
                 for (const auto& skill : SkillsService::BuiltInSkill::all())
                   sheet.items.push_back({skill.id, skill.displayTitle, skill.summary});
                 // The sheet knows only ids, titles and summaries, so its callbacks come back
                 // through the id to the full skill. The items are made from the same list; an
                 // unknown id gives a default-constructed skill.
                 auto find = [](const BuiltInLibraryItem& item) {
                   for (const auto& skill : SkillsService::BuiltInSkill::all())
                     if (skill.id == item.id) return skill;
                   return SkillsService::BuiltInSkill{};
                 };
                 // Asks the model on each call, so a reload that brings in the new note is
                 // reflected in the answer.
                 sheet.isAdded = [m, find](const BuiltInLibraryItem& item) {
                   return m->isBuiltInSkillAdded(find(item));
                 };
                 sheet.isAdding = [m](const BuiltInLibraryItem& item) {
                   return m->addingBuiltInSkillIDs.get().contains(item.id);
                 };
                 // No item is blocked through this callback; a repeated add is stopped by the
                 // model, which refuses an id that is still in its adding set.
                 sheet.isAddDisabled = [](const BuiltInLibraryItem&) { return false; };
                 // An error goes before a message. startAddBuiltInSkill clears both, so an earlier
                 // result does not stand beside an add in progress.
                 sheet.feedback = [m]() -> std::optional<BuiltInLibraryFeedback> {
                   if (const auto& e = m->setupErrorMessage.get())
                     return BuiltInLibraryFeedback{BuiltInLibraryFeedback::Kind::error, *e};
                   if (const auto& t = m->setupMessage.get())
                     return BuiltInLibraryFeedback{BuiltInLibraryFeedback::Kind::message, *t};
                   return std::nullopt;
                 };
                 // The answer is dropped on purpose: false means only that this skill is already
                 // being added.
                 sheet.onAdd = [m, find](const BuiltInLibraryItem& item) {
                   m->startAddBuiltInSkill(find(item));
                 };
                 // The stored window is what blocks a second sheet, so the closing callback has to
                 // reset it or the button would do nothing from then on.
                 s->librarySheet =
                     presentBuiltInLibrarySheet(window, std::move(sheet), [weakState] {
                       if (auto s2 = weakState.lock()) s2->librarySheet.reset();
                     });
               })
            .controlSize(ControlSize::small)
            .disabled(model->syncedFolders.get().empty() || loading)
            .accessibilityLabel(platform::localized("Add Built-in Skills"))
            .id("addBuiltInSkills");
    // The heading goes in front once the rows are known, because the branches above fill the list
    // from its start; the caption then closes the section.
    rows.insert(
        rows.begin(),
        HStack(VerticalAlignment::center, std::nullopt,
               {Text(platform::localized("Available Skills")).fontWeight(FontWeight::semibold),
                Spacer(), add}));
    rows.push_back(settingsCaption(platform::localized(
        "Disabled skills stay hidden from the assistant picker; pinned skills appear first.")));
    sections.push_back(
        VStack(HorizontalAlignment::leading, 8, std::move(rows)).id("skillsSection"));
  }

  std::weak_ptr<SkillsSettingsModel> weakModel = model;
  Node clear =
      Button(platform::localized("Clear Synced Skills Cache..."),
             [weakModel] {
               auto window = platform::Application::shared().keyWindow();
               platform::Alert alert;
               alert.messageText = platform::localized("Clear Synced Skills Cache?");
               alert.informativeText = platform::localized(
                   "This removes Ondrel's saved Skills snapshot. Your Apple Notes skills are not "
                   "deleted.");
               // The order of the buttons is part of the logic: the answer below recognises Clear
               // Cache by its being the first one added.
               alert.addButton(platform::localized("Clear Cache"));
               alert.addButton(platform::localized("Cancel"));
               auto answer = [weakModel](platform::ModalResponse response) {
                 if (response != platform::kAlertFirstButtonReturn) return;
                 // If the model is gone by the time the alert is answered, nothing is cleared.
                 if (auto m = weakModel.lock()) m->clearSkillsCache();
               };
               presentAlert(alert, window, std::move(answer));
             })
          .foregroundStyle(Color::red())
          .id("clearSkillsCache");
  sections.push_back(
      VStack(HorizontalAlignment::leading, 8,
             {Text(platform::localized("Cache")).fontWeight(FontWeight::semibold), clear,
              settingsCaption(platform::localized(
                  "Clearing the cache removes the saved Skills snapshot Ondrel uses "
                  "when Apple Notes cannot be read. It does not delete notes from "
                  "Apple Notes."))})
          .id("cacheSection"));
  return ScrollView(Axis::vertical, VStack(HorizontalAlignment::leading, 22, std::move(sections))
                                        .padding(EdgeInsets{12, 0, 12, 0})
                                        .frame(FrameSpec{.maxWidth = kSettingsFill,
                                                         .alignment = Alignment::topLeading()}))
      .onAppear([weakModel] {
        // Not forced, so a cached list shows at once when the pane appears; only the Refresh
        // button and the setup tasks force a load.
        if (auto m = weakModel.lock()) m->startLoad(false);
      });
}

}  // namespace ondrel
