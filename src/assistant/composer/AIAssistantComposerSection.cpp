// The composer as the bottom section of the assistant panel's root view, with the root view's
// callbacks.
#include "assistant/composer/AIAssistantComposerView.h"

namespace ondrel {

ui::Node composerSection(const AIAssistantPanelView& panel,
                         AIAssistantComposerView::Services services) {
  const auto& c = panel.callbacks();
  AIAssistantComposerCallbacks callbacks;
  callbacks.onAsk = c.onAsk;
  callbacks.onStopResponse = c.onStopResponse;
  callbacks.onImportAttachments =
      [f = c.onImportAttachments](std::vector<std::filesystem::path> files) {
        if (f) f(files);
      };
  callbacks.onUploadFile = c.onUploadFile;
  callbacks.onUploadPhoto = c.onUploadPhoto;
  callbacks.onAddCurrentNoteContext = c.onAddCurrentNoteContext;
  callbacks.onAddFocusedLineContext = c.onAddFocusedLineContext;
  callbacks.onRemovePendingAttachment = [f = c.onRemovePendingAttachment](std::string id) {
    if (f) f(id);
  };
  callbacks.onSelectModel = [f = c.onSelectModel](std::string model) {
    if (f) f(model);
  };
  callbacks.onOpenProviderSettings = c.onOpenProviderSettings;
  callbacks.onOpenWebSearchSettings = c.onOpenWebSearchSettings;
  return embed(std::make_shared<AIAssistantComposerView>(panel.state(), std::move(callbacks),
                                                         std::move(services)));
}

}  // namespace ondrel
