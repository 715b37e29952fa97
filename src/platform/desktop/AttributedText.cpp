/*
 * Builds styled text as a list of runs and exports it as RTF. The appends keep the list
 * normalized, with no empty run, and the export turns each run into one group, wrapped in a field
 * when it has a link.
 */
#include "platform/desktop/AttributedText.h"

#include <cmath>

#include "platform/Utf8.h"

namespace ondrel::platform {

void AttributedText::append(std::string_view text, const TextRunAttributes& attributes) {
  // Empty text adds no run: the HTML import calls `back()` on the last run's text, which needs at
  // least one character.
  if (text.empty()) return;
  if (!runs_.empty() && runs_.back().attributes == attributes) {
    runs_.back().text += text;
    return;
  }
  runs_.push_back({std::string(text), attributes});
}

void AttributedText::append(const AttributedText& other) {
  // Going through the other overload merges the runs that meet at the seam when their attributes
  // are equal.
  for (const auto& run : other.runs_) append(run.text, run.attributes);
}

void AttributedText::removeTrailingLineFeeds() {
  while (!runs_.empty()) {
    auto& text = runs_.back().text;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty()) return;
    // An emptied run is dropped, and the loop goes on to the one before it.
    runs_.pop_back();
  }
}

std::string AttributedText::string() const {
  std::string out;
  for (const auto& run : runs_) out += run.text;
  return out;
}

namespace {

// RTF text: control characters escaped, line feeds as paragraph breaks, everything outside ASCII
// as UTF-16 units with no fallback character.
void appendRTFText(std::string& out, std::string_view text) {
  for (char16_t unit : utf16FromUTF8(text)) {
    switch (unit) {
      case u'\\':
        out += "\\\\";
        break;
      case u'{':
        out += "\\{";
        break;
      case u'}':
        out += "\\}";
        break;
      case u'\n':
        out += "\\\n";
        break;
      case u'\t':
        // The space ends the control word and is not part of the text.
        out += "\\tab ";
        break;
      default:
        if (unit >= 0x20 && unit < 0x80) {
          out.push_back(static_cast<char>(unit));
        } else {
          out += "\\uc0\\u" + std::to_string(static_cast<std::int16_t>(unit)) + " ";
        }
    }
  }
}

}  // namespace

std::optional<std::string> AttributedText::rtfData() const {
  // Everything is checked before any output, link addresses included, as both go through the
  // UTF-16 conversion.
  for (const auto& run : runs_) {
    if (!isValidUTF8(run.text) || (run.attributes.link && !isValidUTF8(*run.attributes.link)))
      return std::nullopt;
  }
  std::string out =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\n"
      "{\\fonttbl\\f0\\fswiss\\fcharset0 .AppleSystemUIFont;\\f1\\fmodern\\fcharset0 "
      "Menlo-Regular;}\n"
      "{\\colortbl;\\red0\\green0\\blue0;\\red0\\green104\\blue218;}\n";
  for (const auto& run : runs_) {
    const auto& a = run.attributes;
    std::string group = "{";
    group += a.monospaced ? "\\f1" : "\\f0";
    // `\fs` counts half points: 13 gives 26, and 15.21 gives 30.42, rounded to 30.
    group += "\\fs" + std::to_string(static_cast<long>(std::lround(a.fontSize * 2)));
    if (a.bold) group += "\\b";
    if (a.underline) group += "\\ul";
    // The colour table starts with an empty entry, index 0, so black is 1 and the link blue is 2.
    group += a.color == TextColor::link ? "\\cf2 " : "\\cf1 ";
    appendRTFText(group, run.text);
    group += "}";
    if (a.link) {
      // A quote would end the field's argument: the address carries it percent-encoded.
      std::string target;
      for (char c : *a.link) {
        if (c == '"') {
          target += "%22";
        } else {
          target.push_back(c);
        }
      }
      std::string field = "{\\field{\\*\\fldinst{HYPERLINK \"";
      appendRTFText(field, target);
      out += field + "\"}}{\\fldrslt " + group + "}}";
    } else {
      out += group;
    }
  }
  return out + "}";
}

}  // namespace ondrel::platform
