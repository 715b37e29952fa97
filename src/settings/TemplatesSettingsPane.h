#pragma once
// The settings window's Templates pane: the note templates of the Notes "Templates" folder as the
// shared template cache has them, a refresh, the folder made when there is none, and the two
// built-in templates added to it as notes. Its view state lives while the pane is on screen; the
// templates stay in the shared cache. An action that started runs to its end in its own task.
// Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "skills/NoteTemplateCache.h"
#include "skills/NoteTemplateService.h"
#include "ui/Observable.h"
#include "ui/View.h"

namespace ondrel {

namespace platform {
class Window;
}
class SettingsDefaultsRevision;

class TemplatesSettingsPane final : public ui::View {
 public:
  struct Dependencies {
    std::shared_ptr<NoteTemplateCache> templateCache;            // the coordinator's, shared
    std::shared_ptr<const NoteTemplateService> templateService;  // runs the folder scripts
    std::function<bool()> hasNotesDatabaseAccess;
    std::function<void()> requestNotesDatabaseAccess;
    std::function<void()> refreshNotesDatabaseAccess;
    // The settings window's defaults, for the template variables' formats (none: no section).
    std::shared_ptr<SettingsDefaultsRevision> settingsDefaults;
  };

  // The outcome line of the last folder creation or built-in addition.
  struct SetupFeedback {
    bool isError = false;
    std::string text;
    bool operator==(const SetupFeedback&) const = default;
  };

  // What the pane shows, while it is on screen.
  struct State {
    ui::Observable<std::vector<NoteTemplate>> templates;
    ui::Observable<bool> hasTemplatesFolder{false};
    ui::Observable<std::optional<platform::WallTime>> loadedAt;
    ui::Observable<bool> isLoading{false};
    ui::Observable<std::optional<std::string>> errorMessage;
    ui::Observable<bool> isCreatingTemplatesFolder{false};
    ui::Observable<std::set<std::string>> addingBuiltInTemplateIDs;
    ui::Observable<bool> isShowingBuiltInTemplatesLibrary{false};
    ui::Observable<std::optional<SetupFeedback>> setupFeedback;
    ui::Observable<bool> isCustomDateFormatFieldFocused{false};
    std::shared_ptr<platform::Window> librarySheet;  // while the built-in sheet shows
  };

  explicit TemplatesSettingsPane(Dependencies dependencies)
      : dependencies_(std::move(dependencies)) {}
  ui::Node body(ui::ViewContext& context) const override;

  // The pane's flows, on its state; each returns when its work (and its reload) is done.
  static platform::Task<void> loadTemplates(Dependencies dependencies, std::shared_ptr<State> state,
                                            bool force);
  static platform::Task<void> createTemplatesFolder(Dependencies dependencies,
                                                    std::shared_ptr<State> state);
  static platform::Task<void> addBuiltInTemplate(Dependencies dependencies,
                                                 std::shared_ptr<State> state,
                                                 NoteTemplateService::BuiltInTemplate builtIn);
  // A listed template bears the built-in's title in one of the application's languages, ignoring
  // case and surrounding space.
  static bool isBuiltInTemplateAdded(const NoteTemplateService::BuiltInTemplate& builtIn,
                                     const std::vector<NoteTemplate>& templates);
  // "account - folder - first line", leaving out what is empty; the line without its Markdown
  // markup (heading and list markers, bold, emphasis, code, links).
  static std::string rowSubtitle(const NoteTemplate& noteTemplate);

 private:
  Dependencies dependencies_;
};

}  // namespace ondrel
