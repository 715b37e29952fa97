#pragma once
// The formatting toolbar over a Notes selection: when it shows for a context, the active formats
// it marks (the context's own, completed from the Notes menus 150 ms after the selection settles
// and cached per selection), the position it keeps for the same selection after an inline style,
// the selection Escape put it away for, and what its buttons do (focus back to the Notes editor,
// the command by shortcut or menu, then the follow-up of its kind).
//
// Every callback and task holds the flow weakly, and the host too. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formatting/InlineFormattingToolbar.h"
#include "notes/interaction/InlineToolbarMenuStateCache.h"
#include "notes/interaction/NotesAccessibilityContext.h"
#include "notes/interaction/NotesFormattingService.h"
#include "panels/FeatureFlowHost.h"
#include "panels/SurfaceArbiter.h"
#include "platform/UserDefaults.h"
#include "platform/async/Runtime.h"
#include "platform/async/Task.h"
#include "system/AccessibilityMonitor.h"

namespace ondrel {

class FormattingToolbarFlow : public std::enable_shared_from_this<FormattingToolbarFlow> {
 public:
  using SelectionIdentity = NotesAccessibilityContext::InlineToolbarSelectionIdentity;

  // The skills the toolbar offers, in picker order, and whether a load is on its way.
  struct OfferedSkills {
    std::vector<Skill> skills;
    bool isLoading = false;
  };

  struct Dependencies {
    std::shared_ptr<InlineFormattingToolbarController> toolbar;
    std::shared_ptr<AccessibilityMonitor> accessibilityMonitor;
    // Formatting commands sent to Notes (shortcuts, menu clicks, the active formatting).
    std::shared_ptr<NotesFormattingService> notesFormatting;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::function<bool()> isNotesFrontmost;
    std::function<std::optional<std::int32_t>()> notesProcessIdentifier;
    // The toolbar shows and goes through the surface table; a surface that keeps the launcher
    // away keeps the toolbar away too.
    std::shared_ptr<SurfaceArbiter> surfaces;
    // Every decision that ends without a toolbar also keeps the inline AI panel in step with Notes.
    std::function<void()> syncInlineAIPanel;
    std::function<OfferedSkills()> offeredSkills;
    // Looks for new skills unless a refresh runs (once per new selection).
    std::function<void()> refreshSkills;
    // The toolbar's skill row, its typed prompt and its gear.
    std::function<void(const Skill&, const NotesAccessibilityContext&)> startInlineAI;
    std::function<void(std::string prompt, const NotesAccessibilityContext&)> submitPrompt;
    std::function<void()> openSkillSettings;
  };

  static constexpr platform::Duration kMenuStateDebounce = std::chrono::milliseconds(150);

  static std::shared_ptr<FormattingToolbarFlow> create(Dependencies dependencies,
                                                       std::weak_ptr<FeatureFlowHost> host);

  // Decides the toolbar for `context`.
  void refreshInlineToolbar(const NotesAccessibilityContext& context);
  // The same decision for the last context (new skills arrived); nothing before the first.
  void refreshForLastContext();
  // The menu read, the kept position and the toolbar go.
  void closeInlineToolbar();
  // Escape: the toolbar stays away until the selection changes.
  void dismissInlineToolbarForCurrentSelection();
  void resetInlineToolbarMenuState();
  // Notes went to the background: the toolbar waits out of sight for the same selection.
  void hideForNotesDeactivation();
  // The run ends: the menu read stops and the toolbar goes without fading.
  void stop();

  static std::string formattingStatusMessage(NotesFormatCommand command);
  // Sends the action's command to Notes by shortcut or menu and says how it went; true when Notes
  // took it. The slash commands' formats use it too.
  platform::Task<bool> applyFormattingCommand(InlineFormattingAction action, bool wasActive);

  const std::shared_ptr<InlineFormattingToolbarController>& toolbar() const {
    return inlineToolbarController_;
  }
  // How many times the Notes menus were read for the toolbar (each read is a System Events round).
  int inlineToolbarMenuStateReads() const { return inlineToolbarMenuStateReads_; }
  const std::optional<NotesAccessibilityContext>& lastInlineToolbarContext() const {
    return lastInlineToolbarContext_;
  }
  const InlineToolbarMenuStateCache& inlineToolbarMenuStateCache() const {
    return inlineToolbarMenuStateCache_;
  }
  const std::optional<platform::MonotonicTime>& inlineToolbarPreservePositionUntil() const {
    return inlineToolbarPreservePositionUntil_;
  }
  const std::optional<SelectionIdentity>& inlineToolbarPreservedSelection() const {
    return inlineToolbarPreservedSelection_;
  }

 private:
  FormattingToolbarFlow(Dependencies dependencies, std::weak_ptr<FeatureFlowHost> host);

  void installFormattingToolbarCallbacks();
  void presentInlineToolbar(const NotesAccessibilityContext& context,
                            std::vector<InlineFormattingAction> actions,
                            NotesFormatCommandSet activeCommands, platform::Rect selection);
  bool shouldPreserveInlineToolbarPosition(const NotesAccessibilityContext& context);
  void beginInlineToolbarMenuStateRefresh(const std::optional<SelectionIdentity>& identity);
  bool isInlineToolbarSelectionCurrent(const std::optional<SelectionIdentity>& identity) const;
  void finishInlineToolbarMenuStateRefresh(const std::string& requestID, bool didStoreResult,
                                           const std::optional<SelectionIdentity>& identity);
  static bool sameIdentity(const std::optional<SelectionIdentity>& a,
                           const std::optional<SelectionIdentity>& b);
  static platform::Task<void> refreshInlineToolbarMenuState(
      std::weak_ptr<FormattingToolbarFlow> coordinator, std::string requestID,
      std::optional<SelectionIdentity> identity, NotesAccessibilityContext context,
      std::vector<InlineFormattingAction> actions, NotesFormatCommandSet shownCommands,
      platform::Rect selection);
  // True when Notes took the command.
  static platform::Task<bool> applyInlineFormattingAction(
      InlineFormattingAction action, std::weak_ptr<FormattingToolbarFlow> coordinator,
      NotesFormatCommandSet activeCommands, NotesAccessibilityContext context);
  void setStatusMessage(std::string message);

  const Dependencies dependencies_;
  const std::weak_ptr<FeatureFlowHost> host_;
  const std::shared_ptr<InlineFormattingToolbarController> inlineToolbarController_;
  const std::shared_ptr<AccessibilityMonitor> accessibilityMonitor_;
  const std::shared_ptr<NotesFormattingService> notesFormatting_;
  const std::shared_ptr<platform::UserDefaults> defaults_;

  std::optional<NotesAccessibilityContext> lastInlineToolbarContext_;
  // The selection the toolbar last looked for new skills for.
  std::optional<SelectionIdentity> lastSkillsSynchronizationSelectionIdentity_;
  std::optional<SelectionIdentity> suppressedInlineToolbarSelection_;
  std::optional<platform::MonotonicTime> inlineToolbarPreservePositionUntil_;
  std::optional<SelectionIdentity> inlineToolbarPreservedSelection_;
  InlineToolbarMenuStateCache inlineToolbarMenuStateCache_;
  platform::Task<void> inlineToolbarMenuStateTask_;
  std::string inlineToolbarMenuStateRefreshID_;
  int inlineToolbarMenuStateReads_ = 0;
};

}  // namespace ondrel
