// The text system's HTML import into styled text.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "platform/Utf8.h"
#include "platform/desktop/AttributedText.h"

namespace ondrel::platform {

namespace {

struct Tag {
  std::string name;  // lower case
  bool closing = false;
  std::string href;
};

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

Tag parseTag(std::string_view inside) {
  Tag tag;
  std::size_t i = 0;
  if (i < inside.size() && inside[i] == '/') {
    tag.closing = true;
    ++i;
  }
  const std::size_t start = i;
  while (i < inside.size() && (std::isalnum(static_cast<unsigned char>(inside[i])) != 0)) ++i;
  tag.name = lowered(inside.substr(start, i - start));
  if (tag.name != "a" || tag.closing) return tag;
  // The href attribute, quoted or not.
  const std::string rest = lowered(inside.substr(i));
  const auto at = rest.find("href");
  if (at == std::string::npos) return tag;
  std::size_t j = i + at + 4;
  while (j < inside.size() && inside[j] == ' ') ++j;
  if (j >= inside.size() || inside[j] != '=') return tag;
  ++j;
  while (j < inside.size() && inside[j] == ' ') ++j;
  if (j < inside.size() && (inside[j] == '"' || inside[j] == '\'')) {
    const char quote = inside[j];
    const auto end = inside.find(quote, j + 1);
    tag.href = std::string(inside.substr(j + 1, end == std::string_view::npos ? end : end - j - 1));
  } else {
    const auto end = inside.find_first_of(" \t\n/", j);
    tag.href = std::string(inside.substr(j, end == std::string_view::npos ? end : end - j));
  }
  return tag;
}

std::string decodeEntities(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out.push_back(text[i]);
      continue;
    }
    const auto end = text.find(';', i);
    if (end == std::string_view::npos || end - i > 10) {
      out.push_back('&');
      continue;
    }
    const std::string_view name = text.substr(i + 1, end - i - 1);
    std::optional<char32_t> scalar;
    if (name == "amp") scalar = U'&';
    if (name == "lt") scalar = U'<';
    if (name == "gt") scalar = U'>';
    if (name == "quot") scalar = U'"';
    if (name == "apos") scalar = U'\'';
    if (name == "nbsp") scalar = U'\u00A0';
    if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t value = 0;
      const auto parsed =
          std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
      if (parsed.ec == std::errc() && parsed.ptr == digits.data() + digits.size() && value > 0 &&
          value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF))
        scalar = static_cast<char32_t>(value);
    }
    if (!scalar) {
      out.push_back('&');
      continue;
    }
    appendUTF8(out, *scalar);
    i = end;
  }
  return out;
}

bool isBlock(const std::string& n) {
  static const char* const kBlocks[] = {"div", "p",          "h1",  "h2", "h3", "h4", "h5",   "h6",
                                        "li",  "blockquote", "pre", "ul", "ol", "tr", "table"};
  return std::any_of(std::begin(kBlocks), std::end(kBlocks), [&](const char* b) { return n == b; });
}

// Heading sizes relative to body text, as a browser draws them.
double headingScale(const std::string& n) {
  if (n == "h1") return 2.0;
  if (n == "h2") return 1.5;
  if (n == "h3") return 1.17;
  return 1.0;
}

}  // namespace

std::optional<AttributedText> AttributedText::fromHTML(std::string_view html) {
  if (!isValidUTF8(html)) return std::nullopt;
  AttributedText text;
  int bold = 0, mono = 0, pre = 0, hidden = 0;
  std::vector<std::string> links;
  std::vector<std::string> headings;
  auto attributes = [&] {
    TextRunAttributes a;
    a.bold = bold > 0 || !headings.empty();
    a.monospaced = mono > 0 || pre > 0;
    if (!headings.empty()) a.fontSize = kSystemFontSize * headingScale(headings.back());
    if (!links.empty() && !links.back().empty()) {
      a.link = links.back();
      a.color = TextColor::link;
      a.underline = true;
    }
    return a;
  };
  // What the text ends with, so that blocks make one line each and spaces collapse.
  auto endsLine = [&] {
    const auto& runs = text.runs();
    return runs.empty() || runs.back().text.back() == '\n';
  };
  auto endsSpace = [&] {
    const auto& runs = text.runs();
    return runs.empty() || runs.back().text.back() == '\n' || runs.back().text.back() == ' ';
  };
  auto lineBreak = [&] {
    if (!endsLine()) text.append("\n", attributes());
  };
  std::size_t i = 0;
  while (i < html.size()) {
    if (html[i] == '<') {
      if (html.substr(i, 4) == "<!--") {
        const auto end = html.find("-->", i);
        i = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      const auto end = html.find('>', i);
      if (end == std::string_view::npos) break;
      const Tag tag = parseTag(html.substr(i + 1, end - i - 1));
      i = end + 1;
      const std::string& n = tag.name;
      const int delta = tag.closing ? -1 : 1;
      if (n == "script" || n == "style" || n == "head" || n == "title") {
        hidden = std::max(0, hidden + delta);
        continue;
      }
      if (hidden > 0) continue;
      if (n == "b" || n == "strong") bold = std::max(0, bold + delta);
      if (n == "tt" || n == "code") mono = std::max(0, mono + delta);
      if (n == "a") {
        if (!tag.closing) {
          links.push_back(tag.href);
        } else if (!links.empty()) {
          links.pop_back();
        }
      }
      if (n == "br") {
        text.append("\n", attributes());
        continue;
      }
      if ((n == "td" || n == "th") && tag.closing) {
        text.append("\t", attributes());
        continue;
      }
      if (!isBlock(n)) continue;
      lineBreak();
      if (n == "pre") pre = std::max(0, pre + delta);
      if (n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6') {
        if (!tag.closing) {
          headings.push_back(n);
        } else if (!headings.empty()) {
          headings.pop_back();
        }
      }
      continue;
    }
    const auto next = html.find('<', i);
    const auto raw = html.substr(i, next == std::string_view::npos ? html.size() - i : next - i);
    i = next == std::string_view::npos ? html.size() : next;
    if (hidden > 0) continue;
    std::string decoded = decodeEntities(raw);
    if (pre > 0) {
      text.append(decoded, attributes());
      continue;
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
    text.append(collapsed, attributes());
  }
  return text;
}

}  // namespace ondrel::platform
