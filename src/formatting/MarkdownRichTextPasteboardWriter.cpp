// The attributed and plain renderings of the Markdown paste dialect and its pasteboard writes.
#include "formatting/MarkdownRichTextPasteboardWriter.h"

#include <functional>

#include "aiviews/markdown/OrderedListNormalizer.h"
#include "formatting/internal/MarkdownSyntax.h"
#include "notes/MarkdownFenceLine.h"
#include "platform/TextTrimming.h"
#include "platform/desktop/Event.h"
#include "platform/desktop/Pasteboard.h"
#include "system/KeyStroke.h"
#include "system/PasteboardRestoration.h"

namespace ondrel {

namespace {

using Writer = MarkdownRichTextPasteboardWriter;
using platform::AttributedText;
using platform::TextRunAttributes;

// Default attributes, also given to the line feeds between lines so that a heading's bold and size
// do not spill onto them.
TextRunAttributes bodyFont() { return {}; }

TextRunAttributes codeFont() {
  TextRunAttributes font;
  font.monospaced = true;
  return font;
}

// Holds its own copy of the text, so it does not depend on the heading match it was taken from.
struct LineTextAndFont {
  std::string text;
  TextRunAttributes font;
};

// A heading's text in bold, 6 points above body text for a title down to 1 point for level 6;
// any other line without its quote prefix in the body font. Markers and pipes stay as typed.
LineTextAndFont plainLineTextAndFont(std::string_view line) {
  // Group 1 is the run of number signs and group 2 the heading's text. The line is tested as
  // typed, before a quote prefix is removed, and what follows that prefix is not tested again.
  if (auto heading = markdown_syntax::heading(line)) {
    TextRunAttributes font;
    font.bold = true;
    // The level is the length of the run: "###" gives 7 - 3, 4 points above the system size.
    font.fontSize = AttributedText::kSystemFontSize + 7 - static_cast<double>((*heading)[1].size());
    return {(*heading)[2], font};
  }
  return {markdown_syntax::removingQuotePrefix(line), bodyFont()};
}

// The lines that produce output, with the code-fence rules of the HTML converter: fence lines
// that open or close a block produce nothing; the lines between them are code.
void forEachOutputLine(const std::vector<std::string>& lines,
                       const std::function<void(std::string_view line, bool isCode)>& visit) {
  // Set while inside a code block, to the fence that opened it. If no closing line follows, it
  // stays set and the remaining lines are all visited as code.
  std::optional<std::string> marker;
  for (const auto& line : lines) {
    // Parsed inside a block too, since a line must first read as a fence before it can be weighed
    // as the closing one.
    const auto fence = MarkdownFenceLine::parseOpening(line);
    if (marker) {
      if (fence && MarkdownFenceLine::isClosingLine(*marker, *fence)) {
        marker.reset();
      } else {
        visit(line, true);
      }
      // Keeps a line inside a block, the closing fence included, from being taken for a new
      // opening.
      continue;
    }
    if (fence) {
      // Rebuilds just the run of fence characters, for example four tildes; a language name after
      // it is not kept. The closing test needs both the character and the length.
      marker = std::string(fence->length, fence->character);
      continue;
    }
    visit(line, false);
  }
}

}  // namespace

// Walks the text byte by byte, asking at each position whether a construct starts there. An
// element's text is appended as it stands and not parsed again, so constructs do not nest: the
// stars in "[**a**](x)" remain visible in the link's text.
AttributedText MarkdownRichTextPasteboardWriter::inlineAttributedText(
    std::string_view text, const TextRunAttributes& base) {
  AttributedText out;
  std::size_t position = 0;
  while (position < text.size()) {
    const auto element = parseInlineElement(text, position);
    if (!element) {
      // Moves on by a single byte so that a construct starting at the next one is still found: in
      // "a**b**" the "a" is copied, then strong text is found at 1 and the walk resumes at 6.
      out.append(text.substr(position, 1), base);
      ++position;
      continue;
    }
    switch (element->kind) {
      case InlineMarkdownElement::Kind::link: {
        // Built from the base attributes, so a link in a heading stays bold and large. If its
        // target is refused, the text is appended in those attributes alone.
        TextRunAttributes link = base;
        if (isSafeLinkTarget(element->target)) {
          link.color = platform::TextColor::link;
          link.underline = true;
          link.link = element->target;
        }
        out.append(element->text, link);
        break;
      }
      case InlineMarkdownElement::Kind::strong: {
        TextRunAttributes strong = base;
        strong.bold = true;
        out.append(element->text, strong);
        break;
      }
      // Ignores the base attributes, so a code span in a heading has neither its bold nor its
      // size.
      case InlineMarkdownElement::Kind::code:
        out.append(element->text, codeFont());
        break;
    }
    // Must lie beyond the old position, or the loop would not end.
    position = element->endIndex;
  }
  return out;
}

// Makes the same walk as inlineAttributedText, so the two must change together to agree on the
// text. Delimiters and link targets are dropped: "See [docs](a&b)" becomes "See docs".
std::string MarkdownRichTextPasteboardWriter::inlinePlainText(std::string_view text) {
  std::string out;
  std::size_t position = 0;
  while (position < text.size()) {
    if (const auto element = parseInlineElement(text, position)) {
      out += element->text;
      position = element->endIndex;
    } else {
      out.push_back(text[position++]);
    }
  }
  return out;
}

AttributedText MarkdownRichTextPasteboardWriter::attributedText(
    const std::vector<std::string>& lines) {
  AttributedText out;
  // A flag rather than a test for empty output, because a blank first line adds nothing yet still
  // needs a line feed before the second.
  bool first = true;
  forEachOutputLine(lines, [&](std::string_view line, bool isCode) {
    if (!first) out.append("\n", bodyFont());
    first = false;
    // Code skips both the heading test and inline parsing, so "**x**" in a block keeps its stars.
    if (isCode) {
      out.append(line, codeFont());
      return;
    }
    const auto [text, font] = plainLineTextAndFont(line);
    out.append(inlineAttributedText(text, font));
  });
  // Blank lines at the end are dropped here, whereas the HTML shows them as empty paragraphs.
  out.removeTrailingLineFeeds();
  return out;
}

std::string MarkdownRichTextPasteboardWriter::plainText(const std::vector<std::string>& lines) {
  std::string out;
  bool first = true;
  forEachOutputLine(lines, [&](std::string_view line, bool isCode) {
    if (!first) out += '\n';
    first = false;
    out += isCode ? std::string(line) : inlinePlainText(plainLineTextAndFont(line).text);
  });
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool MarkdownRichTextPasteboardWriter::writeRichText(std::string_view markdown,
                                                     platform::Pasteboard& pasteboard) {
  const auto lines = splitMarkdownLines(nestBulletsUnderOrderedItems(markdown));
  const AttributedText text = attributedText(lines);
  // Taken from the attributed text, not from plainText, so the plain and RTF flavours come from
  // one rendering.
  const std::string plain = text.string();
  const std::optional<std::string> rtf = text.rtfData();
  const std::string html = markdownToNotesHTML(lines);
  // Every flavour is ready before the old contents are cleared, so no conversion work runs while
  // the pasteboard is empty.
  pasteboard.clearContents();
  if (!pasteboard.setString(html, platform::Pasteboard::kHTML)) return false;
  // Missing RTF is skipped and does not count as a failure; RTF that exists but cannot be written
  // does.
  if (rtf && !pasteboard.setString(*rtf, platform::Pasteboard::kRTF)) return false;
  return pasteboard.setString(plain, platform::Pasteboard::kString);
}

bool MarkdownRichTextPasteboardWriter::writeHTMLAndPlainText(std::string_view markdown,
                                                             platform::Pasteboard& pasteboard) {
  const auto lines = splitMarkdownLines(markdown);
  const std::string html = markdownToNotesHTML(lines);
  const std::string plain = plainText(lines);
  pasteboard.clearContents();
  // Returns with the old contents already cleared; paste relies on its snapshot to undo this.
  if (!pasteboard.setString(html, platform::Pasteboard::kHTML)) return false;
  return pasteboard.setString(plain, platform::Pasteboard::kString);
}

// The text and the coordinator are taken by value so that they live in the coroutine across its
// suspension. The pasteboard is a reference and must outlive the task.
platform::Task<bool> MarkdownRichTextPasteboardWriter::paste(
    std::string markdown, std::shared_ptr<PasteboardRestorationCoordinator> restoration,
    platform::Pasteboard& pasteboard) {
  if (platform::isBlank(markdown)) co_return false;
  // What an earlier paste left pending goes back first, so the snapshot is the user's own.
  co_await restoration->restorePendingSnapshot();
  auto snapshot = PasteboardSnapshot::capture(pasteboard);
  if (!writeHTMLAndPlainText(markdown, pasteboard)) {
    PasteboardSnapshot::restore(snapshot, pasteboard);
    co_return false;
  }
  // Read after our own writes, which would otherwise look like a change made by someone else and
  // stop the later restore.
  const int expectedChangeCount = pasteboard.changeCount();
  if (!postKeyStroke(kKeyCodeV, platform::Modifier::kCommand)) {
    PasteboardSnapshot::restore(snapshot, pasteboard);
    co_return false;
  }
  // The snapshot is moved only here, because both failure branches above still need it. The task
  // then finishes without waiting for the restore, so true means the key press was posted, not
  // that the application has pasted.
  restoration->scheduleRestore(std::move(snapshot), pasteboard, expectedChangeCount, kRestoreDelay);
  co_return true;
}

platform::Task<bool> MarkdownRichTextPasteboardWriter::pasteClipboardMarkdown(
    std::shared_ptr<PasteboardRestorationCoordinator> restoration,
    platform::Pasteboard& pasteboard) {
  // An earlier paste's rich text must not be read back as the clipboard.
  co_await restoration->restorePendingSnapshot();
  // Read after the wait, so it sees the restored contents. The paste call below settles pending
  // restores again before it takes its own snapshot.
  const auto text = pasteboard.string(platform::Pasteboard::kString);
  if (!text || platform::isBlank(*text)) co_return false;
  co_return co_await paste(*text, std::move(restoration), pasteboard);
}

}  // namespace ondrel
