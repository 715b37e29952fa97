#pragma once
// Streaming Markdown: a source whose whole text is replaced as an answer grows, and a reader view
// that shows a parsed snapshot of the source after every change.
//
// `StreamSource` is shared (hold it in view-local state so it lives as long as the view's
// identity). `setText` replaces the text whole and counts one replacement, also when the text is
// unchanged, which callers avoid; the reader observes it. Parsing is incremental: blocks that a
// later line can no longer change are parsed once (see `IncrementalParser`). Main executor only.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ui/Node.h"
#include "ui/Observable.h"
#include "ui/markdown/MarkdownDocument.h"

namespace ondrel::ui::markdown {

class StreamSource {
 public:
  explicit StreamSource(std::string text = {});

  const std::string& text() const { return text_.get(); }  // observed by an evaluation
  void setText(std::string text);
  // Keeps the first `kept` characters of the text and puts `tail` after them: one replacement,
  // whose kept head the parser need not look at again.
  void replaceAfter(std::size_t kept, std::string_view tail);
  std::size_t replacementCount() const { return replacements_; }

  // The parsed form of the current text (parsed on first request after a change).
  std::shared_ptr<const Document> snapshot();
  // Characters the last snapshot handed to the parser (the unchanged head is not re-parsed).
  std::size_t lastParsedLength() const { return parser_.lastParsedLength(); }
  // Leading blocks of the last snapshot unchanged from the snapshot before it.
  std::size_t unchangedBlocks() const { return parser_.unchangedBlocks(); }

 private:
  Observable<std::string> text_;
  std::size_t replacements_ = 0;
  IncrementalParser parser_;
  std::shared_ptr<const Document> snapshot_;
  bool stale_ = true;
  std::size_t unchangedHead_ = 0;  // characters at the start unchanged since the last parse
};

// Calls `content` with each parsed snapshot of the source's text and shows what it returns (for
// example `MarkdownText(snapshot)` with styling applied).
Node StreamReader(std::shared_ptr<StreamSource> source,
                  std::function<Node(std::shared_ptr<const Document>)> content);

}  // namespace ondrel::ui::markdown
