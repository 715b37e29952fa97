#pragma once
// The rich-text road of writing an inline AI result into Notes: the result goes onto the general
// pasteboard as Notes-style HTML with its plain text, and Command-V pastes it. The user's
// pasteboard is handed back to the caller instead of being restored on a timer: the caller puts it
// back only once it has read the note and seen the paste land (or given up), so Notes never reads
// the old contents. Only a paragraph-and-line-break form of the Markdown is written here.
//
// Main executor only.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/Task.h"
#include "system/PasteboardRestoration.h"

namespace ondrel {

class InlineAIWriteBackService {
 public:
  struct Paste {
    bool sent = false;
    std::optional<PasteboardSnapshot> previous;
    int changeCount = 0;  // the pasteboard's after the result was written
  };
  using RichTextWriter = std::function<platform::Task<Paste>(std::string markdown)>;

  explicit InlineAIWriteBackService(RichTextWriter writer) : richTextWriter(std::move(writer)) {}
  const RichTextWriter richTextWriter;

  // Waits for a pending restoration of another feature first, so the snapshot is the user's.
  static RichTextWriter defaultRichTextWriter(
      std::shared_ptr<PasteboardRestorationCoordinator> restoration);
  // The user's pasteboard back, unless something else wrote to it after the paste.
  static void restore(const Paste& paste);
  // Paragraphs and line breaks of the text as HTML, every character escaped.
  static std::string notesHTML(std::string_view text);
};

}  // namespace ondrel
