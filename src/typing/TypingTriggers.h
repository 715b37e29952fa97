#pragma once
// Typing in the Notes editor: the key dispatch's last steps (the slash session's keys, its start,
// the Markdown trigger engine), the caret line's road of the triggers, and the edit that turns a
// typed prefix into Notes formatting or a ">>" note link.
//
// Every task holds the triggers weakly, and the host too. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "formatting/MarkdownTriggers.h"
#include "notes/interaction/KeyInputEvent.h"
#include "notes/interaction/NotesAccessibilityContext.h"
#include "notes/interaction/NotesFormattingService.h"
#include "panels/FeatureFlowHost.h"
#include "platform/async/Task.h"
#include "system/AccessibilityMonitor.h"
#include "typing/SlashCommandSession.h"
#include "ui/Observable.h"

namespace ondrel::platform {
class UserDefaults;
}

namespace ondrel {

class TypingTriggers : public std::enable_shared_from_this<TypingTriggers> {
 public:
  struct Dependencies {
    std::shared_ptr<SlashCommandSession> slash;
    std::shared_ptr<AccessibilityMonitor> accessibilityMonitor;
    std::shared_ptr<NotesFormattingService> notesFormatting;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::function<bool()> isNotesFrontmost;
    // At the last context the Notes editor's text area had the focus.
    std::function<bool()> isNotesTextAreaFocused;
  };

  static std::shared_ptr<TypingTriggers> create(Dependencies dependencies,
                                                std::weak_ptr<FeatureFlowHost> host);

  // A key typed into Notes that no surface took: the slash session's key, its start, or the
  // trigger engine's.
  void handleKey(const KeyInputEvent& event);
  // A new Accessibility context: the slash session follows the caret line, and a trigger just
  // typed at the line's end converts.
  void handleContext(const NotesAccessibilityContext& context, bool textArea);
  // Forgets the typed line (the caret left the text area, or Notes the front).
  void clearCurrentLine() { markdownEngine_.clearCurrentLine(); }
  void stop();

  const ui::Observable<std::optional<TriggerEvent>>& lastTrigger() const { return lastTrigger_; }
  const MarkdownTriggerEngine& markdownEngine() const { return markdownEngine_; }
  bool hasMarkdownTriggerTask() const { return markdownTriggerTask_.isValid(); }

 private:
  TypingTriggers(Dependencies dependencies, std::weak_ptr<FeatureFlowHost> host);

  void scheduleMarkdownTrigger(TriggerEvent event);
  static platform::Task<void> applyMarkdownTrigger(std::weak_ptr<TypingTriggers> weak,
                                                   TriggerEvent event);
  bool removeMarkdownTrigger(const TriggerEvent& event, const std::string& line);
  void replaceNoteLinkTrigger(const TriggerEvent& event);
  void setStatusMessage(std::string message);

  const Dependencies dependencies_;
  const std::weak_ptr<FeatureFlowHost> host_;
  const std::shared_ptr<SlashCommandSession> slash_;
  const std::shared_ptr<AccessibilityMonitor> accessibilityMonitor_;
  const std::shared_ptr<platform::UserDefaults> defaults_;

  MarkdownTriggerEngine markdownEngine_;
  ui::Observable<std::optional<TriggerEvent>> lastTrigger_;
  ui::Observable<std::optional<std::string>> lastAccessibilityTriggerLine_;
  ui::Observable<std::string> observedCurrentLine_;
  // A key reached the text area since the last context: only then is a line's trigger typed.
  bool keyTypedSinceContext_ = false;
  platform::Task<void> markdownTriggerTask_;
  int markdownTriggerGeneration_ = 0;  // which task the field holds, so a replaced one leaves it
};

}  // namespace ondrel
