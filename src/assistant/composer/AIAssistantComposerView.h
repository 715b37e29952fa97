#pragma once
// The composer card at the bottom of the assistant panel: the context chips, the pending
// attachments, the prompt editor with the @ / "/" picker over it, and the toolbar with the
// add-context menu, the model button (its picker opens beside it), the web-search control and the
// send, steer and stop control.
//
// It keeps no state of its own beyond view-local values (focus bumps, the composing text, which
// toolbar panel is open, hover flags); everything else it reads from and writes to the panel state
// through the state's operations, and the work behind sending, stopping and importing is the
// callbacks'. Main executor only.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aiviews/pickers/ModelPickerDetails.h"
#include "assistant/chrome/AIAssistantPanelView.h"
#include "assistant/composer/WebSearchMode.h"
#include "assistant/state/AIAssistantPanelState.h"
#include "preferences/AppSettings.h"
#include "ui/DropItem.h"
#include "ui/Node.h"
#include "ui/View.h"

namespace ondrel {

class AttachmentImporter;

struct AIAssistantComposerCallbacks {
  std::function<void()> onAsk;
  std::function<void()> onStopResponse;
  std::function<void(std::vector<std::filesystem::path>)> onImportAttachments;
  std::function<void()> onUploadFile;
  std::function<void()> onUploadPhoto;
  std::function<void()> onAddCurrentNoteContext;
  std::function<void()> onAddFocusedLineContext;
  std::function<void(std::string id)> onRemovePendingAttachment;
  std::function<void(std::string model)> onSelectModel;
  std::function<void()> onOpenProviderSettings;
  std::function<void()> onOpenWebSearchSettings;
};

class AIAssistantComposerView final : public ui::View {
 public:
  struct Services {
    std::shared_ptr<AttachmentImporter> attachmentImporter;
    std::shared_ptr<ExternalWebSearchSetup> webSearchSetup;  // none: no external service
    std::shared_ptr<OpenRouterLimitRefresher> limitRefresher;
  };

  AIAssistantComposerView(std::shared_ptr<AIAssistantPanelState> state,
                          AIAssistantComposerCallbacks callbacks, Services services);
  ui::Node body(ui::ViewContext& context) const override;

  // The stored send shortcut: exactly "returnKey" sends with Return, anything else with
  // Command-Return.
  static AssistantSendShortcut sendShortcut(const platform::UserDefaults& defaults);
  // Two to six lines of the prompt (or of the text being composed), plus 6 points.
  static double promptEditorHeight(const std::string& text);
  // The card's expected height, which the conversation keeps clear.
  static double estimatedComposerHeight(const AIAssistantPanelState& state,
                                        const std::optional<std::string>& markedText = {});
  // "How can I help with this note?" when the note context holds note text.
  static std::string emptyStateTitle(const AIAssistantPanelState& state);
  // Whether the send control refuses: never while it stops; else without input or without the
  // selected model among the available ones.
  static bool isPrimaryActionDisabled(const AIAssistantPanelState& state);

 private:
  std::shared_ptr<AIAssistantPanelState> state_;
  AIAssistantComposerCallbacks callbacks_;
  Services services_;
};

// The composer as the bottom section of the panel's root view, with the root view's callbacks.
ui::Node composerSection(const AIAssistantPanelView& panel,
                         AIAssistantComposerView::Services services);

// Files dropped on the panel: each item resolved to a file (images written to temporary files).
platform::Task<std::vector<std::filesystem::path>> resolveDroppedItems(
    std::shared_ptr<AttachmentImporter> importer, std::vector<ui::DropItem> items);

}  // namespace ondrel
