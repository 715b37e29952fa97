#pragma once
// Markdown as rich text for Notes: the converter to the one HTML dialect Notes takes a paste in
// (headings carry the Notes paragraph style they stand for in "data-notes-style"; lists, tables,
// block quotes and code blocks are plain HTML), the attributed and plain renderings, and the
// three ways the text reaches a pasteboard: `writeRichText` (HTML, RTF and plain text, no key
// press: copies and the selection write-back), `paste` (HTML and plain text, then Command-V in the
// frontmost application, the user's pasteboard back 750 ms later unless it changed meanwhile) and
// `pasteClipboardMarkdown` (the clipboard's Markdown pasted as rich text).
//
// The dialect, line by line: ATX headings, bullet and numbered lists nested by indentation, pipe
// tables, fenced code blocks (backticks or tildes), block-quote lines, paragraphs and blank lines;
// inline links, strong text and code spans. Everything else, HTML in the Markdown included, is
// literal text: every character that HTML gives meaning to is escaped. A link whose address names
// a scheme other than the web's, mail's and Notes' own keeps only its text, so no script or data
// address reaches Notes as a link.
//
// The conversion functions are pure and run on any thread; the pasteboard functions run on the
// main executor.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/Task.h"
#include "platform/desktop/AttributedText.h"

namespace ondrel {

namespace platform {
class Pasteboard;
}
class PasteboardRestorationCoordinator;

struct InlineMarkdownElement {
  enum class Kind { link, strong, code };
  Kind kind = Kind::strong;
  std::string text;          // the raw characters between the delimiters
  std::string target;        // links only
  std::size_t endIndex = 0;  // the byte just after the closing delimiter
  bool operator==(const InlineMarkdownElement&) const = default;
};

struct MarkdownRichTextPasteboardWriter {
  static constexpr std::chrono::milliseconds kRestoreDelay{750};

  // --- Conversion ---------------------------------------------------------------------------
  // Splits at every "\n" (a trailing one yields a last, empty line) and drops one "\r" at the end
  // of each line.
  static std::vector<std::string> splitMarkdownLines(std::string_view markdown);
  // The whole HTML document of the lines.
  static std::string markdownToNotesHTML(const std::vector<std::string>& lines);
  // The inline construct that starts at byte `position` of `text`, if any.
  static std::optional<InlineMarkdownElement> parseInlineElement(std::string_view text,
                                                                 std::size_t position);
  static std::string renderInlineHTML(std::string_view text);
  // Whether a link to `target` may stay a link: no scheme (a relative address) or http, https,
  // mailto, tel or applenotes.
  static bool isSafeLinkTarget(std::string_view target);

  // --- Attributed and plain renderings -----------------------------------------------------
  static platform::AttributedText attributedText(const std::vector<std::string>& lines);
  static platform::AttributedText inlineAttributedText(std::string_view text,
                                                       const platform::TextRunAttributes& base);
  static std::string plainText(const std::vector<std::string>& lines);
  static std::string inlinePlainText(std::string_view text);

  // --- Pasteboards ---------------------------------------------------------------------------
  // HTML, RTF (when it can be produced) and plain text, bullets after a numbered item nested
  // under it; true when every flavour was written.
  static bool writeRichText(std::string_view markdown, platform::Pasteboard& pasteboard);
  // HTML and plain text of the lines as they are; true when both were written.
  static bool writeHTMLAndPlainText(std::string_view markdown, platform::Pasteboard& pasteboard);
  // False, touching nothing, for a blank text. Otherwise settles the coordinator's pending
  // restore, snapshots the pasteboard, writes HTML and plain text, posts Command-V and leaves the
  // snapshot with the coordinator for 750 ms; a failed write or key press puts the snapshot back
  // at once and answers false.
  static platform::Task<bool> paste(std::string markdown,
                                    std::shared_ptr<PasteboardRestorationCoordinator> restoration,
                                    platform::Pasteboard& pasteboard);
  // Pastes the plain text on `pasteboard` (after settling a pending restore) as rich text; false
  // when it holds no text that is not blank.
  static platform::Task<bool> pasteClipboardMarkdown(
      std::shared_ptr<PasteboardRestorationCoordinator> restoration,
      platform::Pasteboard& pasteboard);
};

}  // namespace ondrel
