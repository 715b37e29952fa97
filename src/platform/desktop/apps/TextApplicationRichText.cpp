// How the rich-text editor reads the HTML a paste brings, through the desktop's HTML reader: the
// text it shows and the formatting the tags carry. Unknown tags are skipped, their text kept.
#include <vector>

#include "platform/Utf8.h"
#include "platform/desktop/HTMLReader.h"
#include "platform/desktop/apps/TextApplication.h"

namespace ondrel::platform::apps {

namespace {

// The style an element opens, empty for none.
std::string styleOf(std::string_view name, std::span<const HTMLReader::Attribute> attributes) {
  if (name == "b" || name == "strong") return "bold";
  if (name == "i" || name == "em") return "italic";
  if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') return "heading";
  if (name == "li") return "listItem";
  if (name == "a") {
    const auto href = HTMLReader::attribute(attributes, "href");
    return href ? "link:" + std::string(*href) : std::string();
  }
  return {};
}

bool endsLine(std::string_view name) {
  return name == "div" || name == "p" || name == "li" || name == "tr" || name == "blockquote" ||
         (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6');
}

class RichTextReader : public HTMLReader::Handler {
 public:
  RenderedHTML take() {
    while (!out_.text.empty() && out_.text.back() == u'\n') out_.text.pop_back();
    return std::move(out_);
  }

  void startElement(std::string_view name,
                    std::span<const HTMLReader::Attribute> attributes) override {
    if (name == "br") out_.text += u'\n';
    if (endsLine(name)) newline();
    open_.push_back({styleOf(name, attributes), static_cast<std::int64_t>(out_.text.size())});
  }

  void endElement(std::string_view name) override {
    if (name == "td" || name == "th") out_.text += u'\t';
    if (name == "tr" && !out_.text.empty() && out_.text.back() == u'\t') out_.text.pop_back();
    const Open element = std::move(open_.back());
    open_.pop_back();
    const auto length = static_cast<std::int64_t>(out_.text.size()) - element.start;
    if (!element.style.empty() && length > 0)
      out_.runs.push_back({{element.start, length}, element.style});
    if (endsLine(name)) newline();
  }

  void text(std::string_view text) override {
    std::string kept(text);
    std::erase(kept, '\n');
    out_.text += utf16FromUTF8(kept);
  }

 private:
  void newline() {
    if (!out_.text.empty() && out_.text.back() != u'\n') out_.text += u'\n';
  }

  struct Open {
    std::string style;
    std::int64_t start = 0;
  };
  RenderedHTML out_;
  std::vector<Open> open_;  // every open element, with the style it gives its text
};

}  // namespace

RenderedHTML renderHTML(std::string_view html) {
  RichTextReader reader;
  HTMLReader::read(html, reader);
  return reader.take();
}

}  // namespace ondrel::platform::apps
