// How the rich-text editor reads the HTML a paste brings: the text it shows and the formatting
// the tags carry. A small reader for the fragments applications put on the pasteboard, not a
// browser: unknown tags are skipped, their text kept.
#include <cctype>

#include "platform/TextTrimming.h"
#include "platform/Utf8.h"
#include "platform/desktop/apps/TextApplication.h"

namespace ondrel::platform::apps {

namespace {

std::string decodedEntities(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&amp;", "&"},   {"&lt;", "<"},  {"&gt;", ">"},
      {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", "\xC2\xA0"}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool matched = false;
    if (text[i] == '&') {
      for (const auto& [entity, value] : kEntities) {
        if (text.substr(i).starts_with(entity)) {
          out += value;
          i += entity.size();
          matched = true;
          break;
        }
      }
    }
    if (!matched) out += text[i++];
  }
  return out;
}

// The style a tag opens, empty for none.
std::string styleOf(const std::string& name, std::string_view tag) {
  if (name == "b" || name == "strong") return "bold";
  if (name == "i" || name == "em") return "italic";
  if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') return "heading";
  if (name == "li") return "listItem";
  if (name == "a") {
    const auto at = tag.find("href=\"");
    if (at == std::string_view::npos) return {};
    const auto end = tag.find('"', at + 6);
    return "link:" + decodedEntities(tag.substr(at + 6, end - at - 6));
  }
  return {};
}

bool endsLine(const std::string& name) {
  return name == "div" || name == "p" || name == "li" || name == "tr" || name == "blockquote" ||
         (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6');
}

}  // namespace

RenderedHTML renderHTML(std::string_view html) {
  RenderedHTML out;
  struct Open {
    std::string name;
    std::string style;
    std::int64_t start;
  };
  std::vector<Open> open;
  auto newline = [&] {
    if (!out.text.empty() && out.text.back() != u'\n') out.text += u'\n';
  };
  for (std::size_t i = 0; i < html.size();) {
    if (html[i] != '<') {
      const auto next = html.find('<', i);
      const auto chunk = html.substr(i, next == std::string_view::npos ? html.npos : next - i);
      std::string text = decodedEntities(chunk);
      std::erase(text, '\n');
      out.text += utf16FromUTF8(text);
      i = next == std::string_view::npos ? html.size() : next;
      continue;
    }
    const auto close = html.find('>', i);
    if (close == std::string_view::npos) break;
    const std::string_view tag = html.substr(i + 1, close - i - 1);
    i = close + 1;
    const bool closing = tag.starts_with('/');
    const auto nameEnd = tag.find_first_of(" \t/>", closing ? 1 : 0);
    const std::string name = platform::lowercasedASCII(
        tag.substr(closing ? 1 : 0,
                   nameEnd == std::string_view::npos ? tag.npos : nameEnd - (closing ? 1 : 0)));
    if (name == "br") {
      out.text += u'\n';
      continue;
    }
    if (name == "td" || name == "th") {
      if (closing) out.text += u'\t';
      continue;
    }
    if (!closing) {
      if (endsLine(name)) newline();
      if (auto style = styleOf(name, tag); !style.empty())
        open.push_back({name, std::move(style), static_cast<std::int64_t>(out.text.size())});
      continue;
    }
    if (name == "tr" && !out.text.empty() && out.text.back() == u'\t') out.text.pop_back();
    for (auto at = open.rbegin(); at != open.rend(); ++at) {
      if (at->name != name) continue;
      const auto length = static_cast<std::int64_t>(out.text.size()) - at->start;
      if (length > 0) out.runs.push_back({{at->start, length}, at->style});
      open.erase(std::next(at).base());
      break;
    }
    if (endsLine(name)) newline();
  }
  while (!out.text.empty() && out.text.back() == u'\n') out.text.pop_back();
  return out;
}

}  // namespace ondrel::platform::apps
