#include "assistant/conversation/AssistantUserMessageText.h"

#include "assistant/markdown/AppleNotesCitationChip.h"
#include "notes/NotesUnicode.h"
#include "platform/Localization.h"
#include "platform/desktop/Workspace.h"

namespace ondrel {

using namespace ui;

std::string noteChipDisplayTitle(std::string_view title) {
  auto boundaries = unicode::graphemeBoundaries(title);
  std::size_t count = boundaries.empty() ? 0 : boundaries.size() - 1;
  if (count <= 38) return std::string(title);
  return std::string(title.substr(0, boundaries[20])) + "\u2026" +
         std::string(title.substr(boundaries[count - 16]));
}

Node AssistantUserMessageText(const ChatMessage& message) {
  std::vector<TextRun> runs;
  if (message.turnInput) {
    for (const auto& block : message.turnInput->referenceContext) {
      if (block.kind != ChatTurnInput::ReferenceBlock::Kind::note) continue;
      if (!runs.empty()) runs.push_back(TextRun::plain("  "));
      std::string title = block.title.value_or(platform::localized("Note"));
      bool linked = block.noteSource && block.noteSource->hasAppleNotesOpenURL();
      Node label =
          HStack(VerticalAlignment::center, 4,
                 {SystemImage("note.text").font(Font::system(11)).accessibilityHidden(true),
                  Text(noteChipDisplayTitle(title))
                      .font(Font::system(13, linked ? FontWeight::medium : FontWeight::regular))});
      std::string tooltip = block.noteSource ? noteSourceHelpText(*block.noteSource) : title;
      Node chip = linked ? Button(label,
                                  [url = block.noteSource->openURL] {
                                    platform::Workspace::shared().openURL(url);
                                  })
                               .buttonStyle(ButtonStyleKind::plain)
                         : label;
      runs.push_back(TextRun::view(
          chip.help(tooltip).accessibilityLabel(title).accessibilityIdentifier("user.noteChip")));
    }
  }
  if (!runs.empty() && !message.text.empty()) runs.push_back(TextRun::plain("\n"));
  if (!message.text.empty()) runs.push_back(TextRun::plain(message.text));
  return Text(std::move(runs)).font(Font::system(13)).textSelection(true);
}

}  // namespace ondrel
