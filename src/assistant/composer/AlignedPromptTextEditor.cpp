/*
 * Keeps a native text view inside a scroll view in step with values that the composer rebuilds on
 * every evaluation. Each rebuild wraps a copy of those values in a new bridge, while the
 * coordinator and the views persist and remember what was last applied. Edits flow out through
 * callbacks into the coordinator's bindings; outside changes flow in through updateView, which
 * compares before it writes so that the user's own typing is not applied twice. The coordinator
 * has to exist before the view is made, because the view's callbacks capture it.
 */
#include "assistant/composer/AlignedPromptTextEditor.h"

#include "platform/async/Runtime.h"
#include "ui/PlatformScrollView.h"

namespace ondrel {
namespace {

// Applied again after a text replacement and at the end of each update, so the font and the zero
// insets hold whatever happened to the view in between.
void setTextAppearance(PromptTextView& view) {
  view.font = ui::Font::system(13);
  view.textContainerInset = {};
  view.lineFragmentPadding = 0;
}

class Bridge final : public ui::PlatformViewBridge {
 public:
  explicit Bridge(AlignedPromptTextEditor editor) : editor_(std::move(editor)) {}

  // The last focused token is left unset, so the first update finds a difference even for an empty
  // token and focuses the editor. The bump starts at 0 on both sides and adds no second request.
  std::shared_ptr<void> makeCoordinator() override {
    auto coordinator = std::make_shared<AlignedPromptTextEditor::Coordinator>();
    coordinator->text = editor_.text;
    coordinator->skillTriggerAnchor = editor_.skillTriggerAnchor;
    return coordinator;
  }

  std::shared_ptr<ui::PlatformView> makeView(ui::BridgeContext& context) override {
    auto view = std::make_shared<PromptTextView>();
    setTextAppearance(*view);
    auto coordinator =
        std::static_pointer_cast<AlignedPromptTextEditor::Coordinator>(context.coordinator);
    // The view owns these closures, so a strong pointer to itself would keep it alive for good.
    // Once the view or the coordinator is gone, the callbacks do nothing.
    std::weak_ptr<PromptTextView> weakView = view;
    std::weak_ptr<AlignedPromptTextEditor::Coordinator> weakCoordinator = coordinator;
    view->textDidChange = [weakView, weakCoordinator] {
      auto v = weakView.lock();
      auto c = weakCoordinator.lock();
      if (!v || !c) return;
      // Goes through the coordinator, whose binding is replaced on each update; the one in this
      // bridge's copy would stay that of the first build.
      c->text.set(v->string());
      v->refreshTokenStyling();
      if (auto anchor = v->skillTriggerAnchorPoint()) c->skillTriggerAnchor.set(*anchor);
      v->setNeedsDisplay();
    };
    view->selectionDidChange = [weakView, weakCoordinator] {
      auto v = weakView.lock();
      auto c = weakCoordinator.lock();
      if (!v || !c || c->isNormalizingSelection) return;
      // Normalising can move the selection and call this closure again. The flag makes that inner
      // call return at once, so the listener hears one location, the normalised one.
      c->isNormalizingSelection = true;
      v->normalizeSelectionAroundTokens();
      c->isNormalizingSelection = false;
      if (v->onSelectionChange) v->onSelectionChange(v->selectedRange().location);
    };
    view->onMarkedTextChange = editor_.onMarkedTextChange;
    view->setString(editor_.text.get());

    auto scroll = std::make_shared<ui::PlatformScrollView>();
    scroll->hasVerticalScroller = true;
    scroll->autohidesScrollers = true;
    scroll->setDocumentView(view);
    // The trigger's anchor is measured from the visible area: it moves with the text.
    scroll->onScroll = [weakView, weakCoordinator] {
      auto v = weakView.lock();
      auto c = weakCoordinator.lock();
      if (!v || !c) return;
      if (auto anchor = v->skillTriggerAnchorPoint()) c->skillTriggerAnchor.set(*anchor);
    };
    return scroll;
  }

  void updateView(ui::PlatformView& platformView, ui::BridgeContext& context) override {
    auto* scroll = dynamic_cast<ui::PlatformScrollView*>(&platformView);
    auto* view = scroll ? dynamic_cast<PromptTextView*>(scroll->documentView()) : nullptr;
    if (!view) return;
    scroll->tile();
    auto& coordinator = context.coordinatorAs<AlignedPromptTextEditor::Coordinator>();
    coordinator.text = editor_.text;
    coordinator.skillTriggerAnchor = editor_.skillTriggerAnchor;

    bool stylingDue = false;
    if (view->skillMentionTokens != editor_.skillMentionTokens) {
      view->skillMentionTokens = editor_.skillMentionTokens;
      stylingDue = true;
    }
    // Statuses are compared as well, since a note going from loading to ready changes its chip
    // without changing any text.
    if (view->noteMentions != editor_.noteMentions ||
        view->noteReferenceStatuses != editor_.noteReferenceStatuses)
      stylingDue = true;
    view->noteMentions = editor_.noteMentions;
    view->noteReferenceStatuses = editor_.noteReferenceStatuses;
    view->isSkillPickerPresented = editor_.isSkillPickerPresented;
    view->sendShortcut = editor_.sendShortcut;
    view->onSelectionChange = editor_.onSelectionChange;
    view->onMoveSkillHighlight = editor_.onMoveSkillHighlight;
    view->onConfirmHighlightedSkill = editor_.onConfirmHighlightedSkill;
    view->onDismissSkillPicker = editor_.onDismissSkillPicker;
    view->onBeginInteraction = editor_.onBeginInteraction;
    view->onImportAttachments = editor_.onImportAttachments;
    view->onMarkedTextChange = editor_.onMarkedTextChange;
    view->onSubmit = editor_.onSubmit;
    view->importer = editor_.importer;

    std::string bound = editor_.text.get();
    // Text still being composed by an input method is left alone; a later update applies the bound
    // text once the composition has ended.
    if (!view->hasMarkedText() && view->string() != bound) {
      // The token compared here is the one from the previous update. Recording the new token
      // before this line would make a switch of conversation look like an undoable edit.
      bool undoable = coordinator.lastFocusedToken == editor_.focusToken && !bound.empty();
      view->replaceText(bound, undoable);
      setTextAppearance(*view);
      stylingDue = true;
      view->setNeedsDisplay();
    }
    // Comes after the replacement, because the location refers to the new text.
    if (!view->hasMarkedText()) view->applySelectionLocation(editor_.selectionLocation);
    if (stylingDue) view->refreshTokenStyling();
    if (auto anchor = view->skillTriggerAnchorPoint()) editor_.skillTriggerAnchor.set(*anchor);
    setTextAppearance(*view);

    std::weak_ptr<PromptTextView> weakView =
        std::static_pointer_cast<PromptTextView>(view->shared_from_this());
    auto focusLater = [weakView] {
      // Posted so that focus moves after this update has returned; the weak pointer covers a view
      // that is gone by then.
      platform::Runtime::main()->post([weakView] {
        if (auto v = weakView.lock()) v->focusInWindow();
      });
    };
    if (coordinator.lastFocusedToken != editor_.focusToken) {
      coordinator.lastFocusedToken = editor_.focusToken;
      focusLater();
    }
    if (coordinator.lastFocusBump != editor_.focusBump) {
      coordinator.lastFocusBump = editor_.focusBump;
      focusLater();
    }
  }

 private:
  AlignedPromptTextEditor editor_;
};

}  // namespace

ui::Node AlignedPromptTextEditor::node() const {
  return ui::PlatformViewNode(std::make_shared<Bridge>(*this)).id("promptEditor");
}

}  // namespace ondrel
