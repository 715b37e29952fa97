// The text system's HTML import into styled text, read through the desktop's HTML reader.
#include <algorithm>
#include <vector>

#include "platform/Utf8.h"
#include "platform/desktop/AttributedText.h"
#include "platform/desktop/HTMLReader.h"

namespace ondrel::platform {

namespace {

bool isHeading(std::string_view n) {
  return n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6';
}

// By length first: it is asked at every tag.
bool isBlock(std::string_view n) {
  switch (n.size()) {
    case 1:
      return n == "p";
    case 2:
      return isHeading(n) || n == "li" || n == "ul" || n == "ol" || n == "tr";
    case 3:
      return n == "div" || n == "pre";
    case 5:
      return n == "table";
    case 10:
      return n == "blockquote";
    default:
      return false;
  }
}

// Heading sizes relative to body text, as a browser draws them.
double headingScale(std::string_view n) {
  if (n == "h1") return 2.0;
  if (n == "h2") return 1.5;
  if (n == "h3") return 1.17;
  return 1.0;
}

class AttributedTextReader : public HTMLReader::Handler {
 public:
  AttributedText take() { return std::move(text_); }

  void startElement(std::string_view n,
                    std::span<const HTMLReader::Attribute> attributes) override {
    if (n == "b" || n == "strong") ++bold_;
    if (n == "tt" || n == "code") ++mono_;
    if (n == "a") links_.emplace_back(HTMLReader::attribute(attributes, "href").value_or(""));
    if (n == "br") text_.append("\n", style());
    if (!isBlock(n)) return;
    lineBreak();
    if (n == "pre") ++pre_;
    if (isHeading(n)) headings_.emplace_back(n);
  }

  void endElement(std::string_view n) override {
    if (n == "b" || n == "strong") --bold_;
    if (n == "tt" || n == "code") --mono_;
    if (n == "a") links_.pop_back();
    if (n == "td" || n == "th") text_.append("\t", style());
    if (!isBlock(n)) return;
    lineBreak();
    if (n == "pre") --pre_;
    if (isHeading(n)) headings_.pop_back();
  }

  void text(std::string_view decoded) override {
    if (pre_ > 0) {
      text_.append(decoded, style());
      return;
    }
    // Outside <pre>, a run of white space is one space, and none at the start of a line.
    std::string collapsed;
    bool space = endsSpace();
    for (char c : decoded) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        if (!space) collapsed.push_back(' ');
        space = true;
      } else {
        collapsed.push_back(c);
        space = false;
      }
    }
    text_.append(collapsed, style());
  }

 private:
  TextRunAttributes style() const {
    TextRunAttributes a;
    a.bold = bold_ > 0 || !headings_.empty();
    a.monospaced = mono_ > 0 || pre_ > 0;
    if (!headings_.empty())
      a.fontSize = AttributedText::kSystemFontSize * headingScale(headings_.back());
    if (!links_.empty() && !links_.back().empty()) {
      a.link = links_.back();
      a.color = TextColor::link;
      a.underline = true;
    }
    return a;
  }
  // What the text ends with, so that blocks make one line each and spaces collapse.
  bool endsLine() const {
    const auto& runs = text_.runs();
    return runs.empty() || runs.back().text.back() == '\n';
  }
  bool endsSpace() const {
    const auto& runs = text_.runs();
    return runs.empty() || runs.back().text.back() == '\n' || runs.back().text.back() == ' ';
  }
  void lineBreak() {
    if (!endsLine()) text_.append("\n", style());
  }

  AttributedText text_;
  int bold_ = 0, mono_ = 0, pre_ = 0;
  std::vector<std::string> links_;
  std::vector<std::string> headings_;
};

}  // namespace

std::optional<AttributedText> AttributedText::fromHTML(std::string_view html) {
  if (!isValidUTF8(html)) return std::nullopt;
  AttributedTextReader reader;
  HTMLReader::read(html, reader);
  return reader.take();
}

}  // namespace ondrel::platform
