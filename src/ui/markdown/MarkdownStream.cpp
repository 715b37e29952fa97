/*
 * Keeps a Markdown text and parses it lazily: edits mark the snapshot stale and lower the count of
 * leading characters known to be unchanged, and the next snapshot request passes text and count to
 * the parser. The reader view rebuilds its content from that snapshot.
 */
#include "ui/markdown/MarkdownStream.h"

#include <algorithm>

#include "ui/View.h"

namespace ondrel::ui::markdown {
namespace {

class ReaderView final : public View {
 public:
  ReaderView(std::shared_ptr<StreamSource> source,
             std::function<Node(std::shared_ptr<const Document>)> content)
      : source_(std::move(source)), content_(std::move(content)) {}
  Node body(ViewContext&) const override {
    if (!source_) return Node();
    source_->text();  // reading it subscribes this evaluation to replacements
    return content_ ? content_(source_->snapshot()) : Node();
  }

 private:
  std::shared_ptr<StreamSource> source_;
  std::function<Node(std::shared_ptr<const Document>)> content_;
};

}  // namespace

StreamSource::StreamSource(std::string text) : text_(std::move(text)) {}

void StreamSource::setText(std::string text) {
  ++replacements_;
  stale_ = true;
  unchangedHead_ = 0;
  text_.set(std::move(text));
}

void StreamSource::replaceAfter(std::size_t kept, std::string_view tail) {
  ++replacements_;
  stale_ = true;
  text_.modify([&](std::string& text) {
    // Clamps the captured variable itself, so the head computed after the edit cannot reach past
    // the old text.
    kept = std::min(kept, text.size());
    text.resize(kept);
    text.append(tail);
    return true;
  });
  // The smallest head since the last parse wins: with 100 characters parsed, keeping 80 and then
  // 90 leaves 80, since characters 80 to 89 may already differ.
  unchangedHead_ = std::min(unchangedHead_, kept);
}

std::shared_ptr<const Document> StreamSource::snapshot() {
  if (stale_ || !snapshot_) {
    snapshot_.reset();  // lets the parser bring it up to date in place when nobody else holds it
    snapshot_ = parser_.parse(text_.peek(), unchangedHead_);
    stale_ = false;
    unchangedHead_ = text_.peek().size();
  }
  return snapshot_;
}

Node StreamReader(std::shared_ptr<StreamSource> source,
                  std::function<Node(std::shared_ptr<const Document>)> content) {
  return embed(std::make_shared<ReaderView>(std::move(source), std::move(content)));
}

}  // namespace ondrel::ui::markdown
