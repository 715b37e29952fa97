/*
 * Routes a panel's key events to callbacks before the normal handling sees them. sendEvent takes
 * Command shortcuts and Escape first and passes on what it does not consume; cancelOperation
 * covers a cancel that arrives by another way. The two share escapeOffered_, so that one Escape
 * reaches onEscapeKey once.
 */
#include "assistant/internal/KeyableAIPanel.h"

#include "chat/AttachmentImporter.h"
#include "platform/desktop/Pasteboard.h"

namespace ondrel {

namespace {
bool isCommandOnly(platform::ModifierFlags flags) {
  // A further modifier within kShortcutMask, such as Shift if it is part of the mask, makes the
  // match fail.
  return (flags & platform::Modifier::kShortcutMask) == platform::Modifier::kCommand;
}
}  // namespace

KeyableAIPanel::KeyableAIPanel(platform::Rect contentRect, platform::StyleMaskFlags styleMask,
                               platform::BackingStoreType backing, bool defer)
    : platform::Panel(contentRect, styleMask, backing, defer) {}

platform::Layer& KeyableAIPanel::makeContentLayerBacked() {
  if (!contentLayer_) contentLayer_ = std::make_shared<platform::Layer>();
  return *contentLayer_;
}

std::vector<std::filesystem::path> KeyableAIPanel::pasteboardFileURLs() {
  std::vector<std::filesystem::path> files;
  for (const auto& url : platform::Pasteboard::general().contents().readURLs()) {
    // URLs that yield no file path are skipped.
    if (auto path = AttachmentImporter::filePath(url)) files.push_back(std::move(*path));
  }
  return files;
}

bool KeyableAIPanel::firstResponderHasMarkedText() const {
  auto responder = firstResponder();
  return responder && responder->isTextInputClient() && responder->hasMarkedText();
}

void KeyableAIPanel::sendEvent(const platform::Event& event) {
  if (event.type == platform::EventType::keyDown) {
    if (isCommandOnly(event.modifierFlags)) {
      if (event.keyCode == kKeyCodeY) {
        if (onToggleChatHistory) onToggleChatHistory();
        // The shortcut is consumed even when no callback is set.
        return;
      }
      if (event.keyCode == kKeyCodeW) {
        if (onCloseCommand) onCloseCommand();
        return;
      }
      if (event.keyCode == kKeyCodeV) {
        auto files = pasteboardFileURLs();
        // Without files, Command-V falls through to the ordinary text paste.
        if (!files.empty()) {
          if (onPasteAttachments) onPasteAttachments(std::move(files));
          return;
        }
      }
    }
    // An input method that is composing gets its Escape.
    if (event.keyCode == platform::KeyCode::kEscape && !firstResponderHasMarkedText() &&
        onEscapeKey) {
      if (onEscapeKey()) return;
      // The callback has had this Escape; the panel's own cancel operation does not ask again.
      escapeOffered_ = true;
      platform::Panel::sendEvent(event);
      escapeOffered_ = false;
      return;
    }
  }
  platform::Panel::sendEvent(event);
}

void KeyableAIPanel::cancelOperation() {
  if (firstResponderHasMarkedText() || escapeOffered_) return;
  if (onEscapeKey) onEscapeKey();
}

void KeyableAIPanel::performClose() {
  // Closing is left to the owner; nothing closes here by itself.
  if (onCloseCommand) onCloseCommand();
}

}  // namespace ondrel
