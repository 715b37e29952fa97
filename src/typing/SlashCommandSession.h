#pragma once
// The slash-command session: "/" typed in the Notes editor opens a list beside the caret, filtered
// by the text typed after the slash; the arrows move the highlight, Return or a click runs the
// command (the typed token removed first), Escape closes it. The session is open while its query
// is set; the key tap swallows the session's keys exactly while it is open.
//
// The chosen command runs here too: formatting through the toolbar's formatting command, a
// template or the date and time pasted at the caret, "Ask AI" through the assistant.
//
// Every callback and task holds the session weakly, and the host too. Main executor only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "notes/interaction/KeyInputEvent.h"
#include "panels/FeatureFlowHost.h"
#include "panels/SurfaceArbiter.h"
#include "platform/async/Task.h"
#include "preferences/AppLanguage.h"
#include "preferences/SettingsEnumerations.h"
#include "skills/NoteTemplateCache.h"
#include "system/AccessibilityMonitor.h"
#include "system/PasteboardRestoration.h"
#include "typing/SlashCommand.h"
#include "typing/SlashCommandPanel.h"
#include "ui/Observable.h"

namespace ondrel::platform {
class UserDefaults;
}

namespace ondrel {

// The Notes editor's text before the caret on its line; none when it cannot be read.
std::optional<std::string> readCaretLine(AccessibilityMonitor& monitor);
// Whether the focused element of the application `pid` has a slash token before its caret (the
// session's query, `SlashCommand::queryOfLine`); true when that cannot be read. Any thread: only
// Accessibility reads, each bounded by `timeout`.
bool isSlashTokenBeforeFocusedCaret(std::int32_t pid, std::chrono::nanoseconds timeout);

class SlashCommandSession : public std::enable_shared_from_this<SlashCommandSession> {
 public:
  struct Dependencies {
    std::shared_ptr<FloatingCommandPanelController> panel;
    std::shared_ptr<AccessibilityMonitor> accessibilityMonitor;
    std::shared_ptr<NoteTemplateCache> noteTemplates;
    std::shared_ptr<PasteboardRestorationCoordinator> pasteboardRestoration;
    std::shared_ptr<platform::UserDefaults> defaults;
    // Languages the system prefers, for the commands' titles and the date formats.
    std::vector<std::string> preferredLanguages;
    std::function<bool()> hasNotesDatabaseAccess;
    // The session opens and closes through the surface table: what never shows with its list
    // goes, and the launcher and the key interception are decided again.
    std::shared_ptr<SurfaceArbiter> surfaces;
    // Applies a formatting command to the Notes selection as the toolbar does; true when it did.
    std::function<platform::Task<bool>(InlineFormattingAction)> applyFormatting;
    std::function<void()> openAssistant;
  };

  static std::shared_ptr<SlashCommandSession> create(Dependencies dependencies,
                                                     std::weak_ptr<FeatureFlowHost> host);

  // "/" was typed in the text area: opens the session with an empty query; the list shows a
  // moment later.
  void open();
  // A key while the session is open: Return runs the highlighted command, Escape closes, the
  // arrows move the highlight, a character extends the query.
  void handleKey(const KeyInputEvent& event);
  // The caret line read from a new context while the session is open: the query follows it, and
  // a line without the slash token closes the session.
  void followLine(const std::string& line);
  // Ends a session: the query, selection and cache cleared, the pending presentation cancelled,
  // the list hidden. No status text.
  void reset();
  // Notes went to the background: the pending presentation stops and the list waits out of sight;
  // the session stays open for the next key.
  void parkForNotesDeactivation();
  void restoreAfterNotesActivation();
  // Ends the session and the template refresh for good (the coordinator stops).
  void stop();

  // Runs a command once the session is closed and the typed token removed.
  void performSlashCommand(const SlashCommand& command);
  // Pastes the template at the Notes caret; true when it pasted. Sets the status either way.
  platform::Task<bool> insertTemplate(NoteTemplate noteTemplate);
  // Pastes `text` at the Notes caret as plain text; sets the success or the failure status.
  platform::Task<bool> insertTextIntoNotes(std::string text, std::string successMessage,
                                           std::string failureMessage);

  bool isOpen() const { return slashQuery_.peek().has_value(); }
  const ui::Observable<std::optional<std::string>>& query() const { return slashQuery_; }
  const std::shared_ptr<FloatingCommandPanelController>& panel() const { return panel_; }

 private:
  SlashCommandSession(Dependencies dependencies, std::weak_ptr<FeatureFlowHost> host);

  void storeSlashQuery(std::optional<std::string> query);
  void updateSlashQuery(const std::string& query);
  void scheduleSlashCommandPanelPresentation();
  void presentSlashCommandPanel(std::optional<std::string> query);
  bool syncSlashQueryFromCurrentLine();
  std::optional<SlashCommand> selectedSlashCommand();
  void moveSlashSelection(int delta, SlashCommandScrollAnchor anchor);
  void hoverSlashCommand(const SlashCommand& command);
  void executeSlashCommand(const SlashCommand& command);
  std::vector<SlashCommand> slashCommands(const std::string& query);
  std::optional<std::string> resolveSlashSelection(const std::vector<SlashCommand>& commands);
  platform::Rect slashCommandAnchorRect(const std::string& query);
  void synchronizeTemplatesForSlashSession();
  void clearSlashCommandCache();
  AppLanguage language() const;
  void setStatusMessage(std::string message);
  static platform::Task<void> runSlashFormattingCommand(std::weak_ptr<SlashCommandSession> weak,
                                                        SlashCommand command);

  const Dependencies dependencies_;
  const std::weak_ptr<FeatureFlowHost> host_;
  const std::shared_ptr<FloatingCommandPanelController> panel_;
  const std::shared_ptr<AccessibilityMonitor> accessibilityMonitor_;
  const std::shared_ptr<NoteTemplateCache> noteTemplateCache_;
  const std::shared_ptr<platform::UserDefaults> defaults_;

  ui::Observable<std::optional<std::string>> slashQuery_;
  ui::Observable<std::optional<std::string>> slashSelectedCommandID_;
  ui::Observable<std::optional<std::string>> slashScrollTargetID_;
  ui::Observable<std::optional<SlashCommandScrollAnchor>> slashScrollAnchor_;
  std::vector<SlashCommand> cachedSlashCommands_;
  std::optional<std::string> cachedSlashCommandsQuery_;
  std::optional<std::optional<platform::WallTime>> cachedSlashCommandsLoadedAt_;
  std::optional<bool> cachedSlashCommandsHasDatabaseAccess_;
  std::optional<AppLanguage> cachedSlashCommandsLanguage_;
  platform::Task<void> slashPanelPresentationTask_;
  platform::Task<void> templateRefreshTask_;
  bool hasSynchronizedTemplatesForCurrentSlashSession_ = false;
};

}  // namespace ondrel
