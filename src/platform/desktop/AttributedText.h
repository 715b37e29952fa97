#pragma once
// Styled text as the desktop's text system holds it: UTF-8 characters in runs, each run with its
// font (point size, bold, monospaced), colour, underline and link. `rtfData` is the text system's
// RTF export of it, the form other applications paste as rich text.
//
// A value type; any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel::platform {

enum class TextColor { label, link };

struct TextRunAttributes {
  double fontSize = 13;
  bool bold = false;
  bool monospaced = false;
  TextColor color = TextColor::label;
  bool underline = false;
  std::optional<std::string> link;
  bool operator==(const TextRunAttributes&) const = default;
};

struct TextRun {
  std::string text;
  TextRunAttributes attributes;
  bool operator==(const TextRun&) const = default;
};

class AttributedText {
 public:
  // The size of the system font, in points.
  static constexpr double kSystemFontSize = 13;

  // Appends `text` with `attributes`, joining it to the last run when that has the same ones.
  void append(std::string_view text, const TextRunAttributes& attributes);
  void append(const AttributedText& other);
  // Removes trailing line feeds, one character at a time, from the last runs.
  void removeTrailingLineFeeds();

  const std::vector<TextRun>& runs() const { return runs_; }
  std::string string() const;
  bool empty() const { return runs_.empty(); }

  // The text system's HTML import, read through the desktop's HTML reader (HTMLReader.h): the
  // characters of the document with bold (<b>, <strong>, and headings, which are larger too),
  // monospaced (<tt>, <code>, <pre>) and link (<a href>) runs; one line per block element (and
  // <br>), "\t" after each table cell, white space collapsed outside <pre>, character references
  // decoded as HTML decodes them, scripts, styles and the head left out. Nothing when the HTML is
  // not valid UTF-8.
  static std::optional<AttributedText> fromHTML(std::string_view html);

  // RTF 1 with a font table (the system and the monospaced font), a colour table (label, link),
  // one group per run, links as HYPERLINK fields and every non-ASCII character as \uN.
  // Nothing when the text cannot be exported (it is not valid UTF-8).
  std::optional<std::string> rtfData() const;

  bool operator==(const AttributedText&) const = default;

 private:
  std::vector<TextRun> runs_;
};

}  // namespace ondrel::platform
