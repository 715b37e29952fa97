#include "inline/InlineAIWriteBackService.h"

#include "formatting/MarkdownRichTextPasteboardWriter.h"
#include "platform/desktop/Pasteboard.h"

namespace ondrel {

InlineAIWriteBackService::RichTextWriter InlineAIWriteBackService::defaultRichTextWriter(
    std::shared_ptr<PasteboardRestorationCoordinator> restoration) {
  // Not a coroutine itself: the paste's frame holds its own reference to the coordinator.
  return [restoration](std::string markdown) {
    return MarkdownRichTextPasteboardWriter::paste(std::move(markdown), restoration, platform::Pasteboard::general());
  };
}

}  // namespace ondrel
