#pragma once
// The prompt editor as a node of the declarative views: a `PromptTextView` inside a
// `ui::PlatformScrollView` (the node's platform view; the text view is its document), kept in
// step with the composer. The text scrolls once it is taller than the frame the composer gives. The
// text is two-way bound; tokens, mentions and statuses restyle the chips only when they change; an
// outside change of the text is one undo step while the conversation (the focus token) stays the
// same, and clears the history otherwise; a new focus token or a changed focus bump moves keyboard
// focus into the editor on the next turn of the main executor; the position of the active "@" or
// "/" trigger is published for the picker. No inset, no line-fragment padding: the first line and
// the placeholder start at the editor's top-left corner.
//
// Rebuilt by the composer on every evaluation; the coordinator and the view live as long as the
// node. Main executor only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assistant/composer/PromptTextView.h"
#include "ui/Node.h"
#include "ui/Observable.h"
#include "ui/PlatformView.h"

namespace ondrel {

struct AlignedPromptTextEditor {
  ui::Binding<std::string> text;
  std::string focusToken;  // the conversation's identifier
  std::vector<std::string> skillMentionTokens;
  std::vector<ChatNoteMention> noteMentions;
  std::map<std::string, AssistantNoteReferenceStatus> noteReferenceStatuses;
  std::optional<std::int64_t> selectionLocation;
  ui::Binding<platform::Point> skillTriggerAnchor;
  bool isSkillPickerPresented = false;
  AssistantSendShortcut sendShortcut = AssistantSendShortcut::commandReturn;
  std::function<void(std::size_t)> onSelectionChange;
  std::function<void(int)> onMoveSkillHighlight;
  std::function<void()> onConfirmHighlightedSkill;
  std::function<void()> onDismissSkillPicker;
  std::function<void()> onBeginInteraction;
  std::function<void(std::vector<std::filesystem::path>)> onImportAttachments;
  int focusBump = 0;
  std::function<void(std::optional<std::string>)> onMarkedTextChange;
  std::function<void()> onSubmit;
  std::shared_ptr<const AttachmentImporter> importer;

  struct Coordinator {
    ui::Binding<std::string> text;
    ui::Binding<platform::Point> skillTriggerAnchor;
    std::optional<std::string> lastFocusedToken;
    int lastFocusBump = 0;
    bool isNormalizingSelection = false;
  };

  // The node: identity "promptEditor" unless the caller gives another.
  ui::Node node() const;
};

}  // namespace ondrel
