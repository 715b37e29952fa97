#pragma once
// The text view in which the assistant's question is written. Plain text only; on top of editing:
//
// - skill tokens ("/" and a skill's title, wherever they occur) and note references (the "@"
//   tokens of the mentions still valid in the text) are chips: styled with temporary attributes,
//   never stored in the text, and the longer of two overlapping tokens wins;
// - the caret never rests inside a chip, the arrows step over chips, and deleting removes a chip
//   whole (with one neighbouring space);
// - a plain click or Option-Return on a note reference opens it in Apple Notes;
// - while the picker is shown, Return, Enter, Escape and the vertical arrows go to it; otherwise
//   Return sends or breaks the line as the send shortcut says;
// - pasted and dropped files go to `onImportAttachments` instead of the text. A paste that holds
//   text is pasted as text unless it also holds file URLs: an image that comes with text is the
//   rendering of that text, not a file the user meant to attach.
//
// Positions count UTF-16 units. Main executor only.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/core/chat/ChatNoteMention.h"
#include "assistant/mentions/AssistantNoteReferenceStatus.h"
#include "preferences/AppSettings.h"
#include "ui/TextView.h"

namespace ondrel {

class AttachmentImporter;

class PromptTextView : public ui::TextView {
 public:
  struct Token {
    ui::TextRange range;
    std::size_t priority = 0;  // its length
    bool operator==(const Token&) const = default;
  };
  // Where the status symbol of a note reference is drawn over its "@".
  struct NoteReferenceIcon {
    platform::Rect rect;
    std::string image;  // a symbol name, or "notesApplicationIcon"
    std::string accessibilityDescription;
  };

  static constexpr const char* kNotesIcon = "notesApplicationIcon";
  static std::string placeholderText();

  PromptTextView();

  std::vector<std::string> skillMentionTokens;
  std::vector<ChatNoteMention> noteMentions;
  std::map<std::string, AssistantNoteReferenceStatus> noteReferenceStatuses;
  std::function<void(const std::string& url)> openNoteURL = defaultOpenNoteURL;
  bool isSkillPickerPresented = false;
  AssistantSendShortcut sendShortcut = AssistantSendShortcut::commandReturn;
  // Whether the Notes application's icon exists (it then stands in for the "@" of references).
  bool hasNotesApplicationIcon = true;
  // Reads files from pasteboards (pasted images become temporary files); none: files are ignored.
  std::shared_ptr<const AttachmentImporter> importer;

  std::function<void(std::size_t location)> onSelectionChange;
  std::function<void(int offset)> onMoveSkillHighlight;
  std::function<void()> onConfirmHighlightedSkill;
  std::function<void()> onDismissSkillPicker;
  std::function<void()> onBeginInteraction;
  std::function<void(std::vector<std::filesystem::path>)> onImportAttachments;
  std::function<void(std::optional<std::string>)> onMarkedTextChange;
  std::function<void()> onSubmit;

  static void defaultOpenNoteURL(const std::string& url);

  // Tokens in priority order (longest first, then leftmost); none overlap.
  std::vector<Token> tokenRanges() const;
  void refreshTokenStyling();
  void normalizeSelectionAroundTokens();
  std::optional<ChatNoteMention> noteMention(std::size_t characterIndex) const;
  std::optional<ChatNoteMention> noteMentionAt(platform::Point local) const;
  bool openNoteMention(const ChatNoteMention& mention);
  bool moveCaretBackwardOverToken();
  bool moveCaretForwardOverToken();
  std::vector<NoteReferenceIcon> noteReferenceIcons() const;
  bool drawsPlaceholder() const { return length() == 0 && !hasMarkedText(); }

  // For the editor bridge: a replacement from outside (undoable as one step when asked; otherwise
  // the undo history is cleared), its undo, a caret request and the trigger's position.
  void replaceText(const std::string& text, bool registeringUndo);
  void restoreTextSnapshot(const std::string& text, ui::TextRange selected);
  void applySelectionLocation(std::optional<std::int64_t> location);
  // The top-left of the active "@" or "/" trigger's line, relative to the visible area of the
  // enclosing scroll view (it moves as the text scrolls).
  std::optional<platform::Point> skillTriggerAnchorPoint() const;
  void focusInWindow();

  bool keyDown(const platform::Event& event) override;
  void mouseDown(const platform::Event& event, platform::Point local) override;
  void insertText(const std::string& text,
                  std::optional<ui::TextRange> replacement = std::nullopt) override;
  void setMarkedText(const std::string& text, ui::TextRange selectedWithinMarked,
                     std::optional<ui::TextRange> replacement = std::nullopt) override;
  void unmarkText() override;
  void deleteBackward() override;
  void deleteForward() override;
  void paste() override;
  ui::DragOperation draggingEntered(const ui::DraggingInfo& info) override;
  bool performDragOperation(const ui::DraggingInfo& info) override;

 private:
  const std::u16string& utf16() const;
  void reportSelection();
  void reportMarkedText();
  std::optional<ui::TextRange> tokenDeletionRange(const Token& token) const;
  // What a deletion removes instead of the platform's own; none: the platform deletes.
  std::optional<ui::TextRange> deletionRange(bool forward) const;
  void performTokenAwareDeletion(std::optional<ui::TextRange> range, bool forward);
  std::optional<std::vector<std::filesystem::path>> files(
      const platform::PasteboardContents& pasteboard) const;
};

}  // namespace ondrel
