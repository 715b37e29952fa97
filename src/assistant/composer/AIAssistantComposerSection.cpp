// The composer as the bottom section of the assistant panel's root view, with the root view's
// callbacks.
#include <cstdint>

#include "assistant/composer/AIAssistantComposerView.h"
#include "ui/EquatableView.h"

namespace ondrel {

namespace {

AIAssistantComposerCallbacks composerCallbacks(const AIAssistantPanelCallbacks& c) {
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
  return callbacks;
}

// The composer as a component of value inputs while an answer streams: the panel (its state and
// callbacks, made once with it) and the services. Its body is then kept while nothing it read
// changed, so a streamed delta, which changes only the answer, does not make it again. Its
// helpers peek at the state, so the body reads every field of it but the transcript's first (the
// settings it reads itself count through `settingsRevision`). Otherwise every evaluation makes it
// anew, as any view's.
struct ComposerSectionInputs {
  std::shared_ptr<const AIAssistantPanelView> panel;
  AIAssistantComposerView::Services services;
  std::uint64_t pass = 0;  // 0: the body may be kept
  bool operator==(const ComposerSectionInputs& o) const {
    return pass == 0 && o.pass == 0 && panel == o.panel &&
           services.attachmentImporter == o.services.attachmentImporter &&
           services.webSearchSetup == o.services.webSearchSetup &&
           services.limitRefresher == o.services.limitRefresher;
  }
};

std::uint64_t composerPass(const AIAssistantPanelState& state) {
  static std::uint64_t passes = 0;
  return state.isRunning.peek() ? 0 : ++passes;
}

}  // namespace

ui::Node composerSection(const AIAssistantPanelView& panel,
                         AIAssistantComposerView::Services services) {
  return ui::valueComponent(
      ComposerSectionInputs{
          std::static_pointer_cast<const AIAssistantPanelView>(panel.shared_from_this()),
          std::move(services), composerPass(*panel.state())},
      [](const ComposerSectionInputs& in, ui::ViewContext& context) {
        in.panel->state()->observeAllButTranscript();
        const AIAssistantComposerView composer(
            in.panel->state(), composerCallbacks(in.panel->callbacks()), in.services);
        return composer.body(context);
      });
}

}  // namespace ondrel
