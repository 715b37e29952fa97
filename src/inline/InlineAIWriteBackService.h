#pragma once
// The rich-text road of writing an inline AI result into Notes: the Markdown paste writer puts
// the result on the general pasteboard as Notes-style HTML with its plain text, presses
// Command-V, and leaves the user's pasteboard with the shared restoration coordinator, which puts
// it back 750 ms later unless something else wrote to the pasteboard meanwhile.
//
// Main executor only.
#include <functional>
#include <memory>
#include <string>

#include "platform/async/Task.h"
#include "system/PasteboardRestoration.h"

namespace ondrel {

class InlineAIWriteBackService {
 public:
  // Writes Markdown into the frontmost text view as rich text; true when the paste was sent.
  using RichTextWriter = std::function<platform::Task<bool>(std::string markdown)>;

  explicit InlineAIWriteBackService(RichTextWriter writer) : richTextWriter(std::move(writer)) {}
  const RichTextWriter richTextWriter;

  // `MarkdownRichTextPasteboardWriter::paste` on the general pasteboard with `restoration`.
  static RichTextWriter defaultRichTextWriter(std::shared_ptr<PasteboardRestorationCoordinator> restoration);
};

}  // namespace ondrel
