#include "inline/InlineAIWriteBackService.h"

#include "platform/TextTrimming.h"
#include "platform/desktop/Event.h"
#include "platform/desktop/Pasteboard.h"
#include "system/KeyStroke.h"

namespace ondrel {

std::string InlineAIWriteBackService::notesHTML(std::string_view text) {
  std::string html = "<p>";
  int pendingBreaks = 0;
  auto flushBreaks = [&] {
    if (pendingBreaks >= 2) {
      html += "</p><p>";
    } else if (pendingBreaks == 1) {
      html += "<br>";
    }
    pendingBreaks = 0;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') continue;
    if (c == '\n') {
      ++pendingBreaks;
      continue;
    }
    flushBreaks();
    switch (c) {
      case '<': html += "&lt;"; break;
      case '>': html += "&gt;"; break;
      case '&': html += "&amp;"; break;
      case '"': html += "&quot;"; break;
      default: html += c;
    }
  }
  return html + "</p>";
}

InlineAIWriteBackService::RichTextWriter InlineAIWriteBackService::defaultRichTextWriter(
    std::shared_ptr<PasteboardRestorationCoordinator> restoration) {
  return [restoration](std::string markdown) -> platform::Task<Paste> {
    Paste paste;
    // Only a blank text is refused; the line breaks around it place the result.
    const std::string& text = markdown;
    if (platform::isBlank(text)) co_return paste;
    if (restoration) co_await restoration->restorePendingSnapshot();
    auto& pasteboard = platform::Pasteboard::general();
    paste.previous = PasteboardSnapshot::capture(pasteboard);
    pasteboard.clearContents();
    pasteboard.setString(notesHTML(text), platform::Pasteboard::kHTML);
    pasteboard.setString(text, platform::Pasteboard::kString);
    paste.changeCount = pasteboard.changeCount();
    if (!postKeyStroke(platform::KeyCode::kV, platform::Modifier::kCommand)) {
      restore(paste);
      paste.previous.reset();
      co_return paste;
    }
    paste.sent = true;
    co_return paste;
  };
}

void InlineAIWriteBackService::restore(const Paste& paste) {
  if (!paste.previous) return;
  auto& pasteboard = platform::Pasteboard::general();
  if (pasteboard.changeCount() == paste.changeCount) PasteboardSnapshot::restore(*paste.previous, pasteboard);
}

}  // namespace ondrel
