/*
 * Decodes a note body into styled blocks, from a protobuf message or from plain text. The message
 * keeps the text in one string and the formatting in a list of runs, each covering the next
 * stretch of it, so the runs must be taken in order. Every run is decoded into attributes and
 * handed with its stretch to a builder, which splits at line breaks and attachment characters and
 * gathers spans into the current paragraph. Tables come ready-made from the caller and are looked
 * up by attachment id.
 */
#include "notes/NoteBodyContent.h"

#include <algorithm>
#include <limits>

#include "notes/ProtobufWireReader.h"
#include "platform/Unicode.h"

namespace ondrel {
namespace {

namespace pb = ProtobufWireReader;

constexpr std::string_view kTableTypeIdentifier = "com.apple.notes.table";

// What one attribute run says of the paragraph and of its characters.
struct RunAttributes {
  NoteParagraphStyle style = NoteParagraphStyle::body;
  int level = 0;
  bool checked = false;
  bool quote = false;
  NoteTextSpan character;  // text empty
  std::optional<std::string> attachment;
  bool tableAttachment = false;
};

bool isMonospacedFont(std::string_view name) {
  for (const std::string_view family :
       {"Menlo", "Courier", "Monaco", "SFMono", ".AppleSystemUIFontMonospaced"}) {
    // Matching by prefix lets names of single faces such as "Menlo-Bold" count too.
    if (name.starts_with(family)) return true;
  }
  return false;
}

// Gives nothing both for an absent field and for invalid UTF-8, but an empty string for a field
// that is present and empty.
std::optional<std::string> utf8Field(std::uint64_t field, pb::ByteView bytes) {
  const auto value = pb::firstLengthDelimitedField(field, bytes);
  if (!value || !unicode::isValidUtf8(pb::asText(*value))) return std::nullopt;
  return std::string(pb::asText(*value));
}

RunAttributes runAttributes(pb::ByteView run) {
  RunAttributes a;
  if (const auto paragraph = pb::firstLengthDelimitedField(2, run)) {
    // An absent style number is read as 3, which like any number not listed falls to the default
    // and leaves the paragraph as body text.
    switch (pb::firstVarintField(1, *paragraph).value_or(3)) {
      case 0:
        a.style = NoteParagraphStyle::title;
        break;
      case 1:
        a.style = NoteParagraphStyle::heading;
        break;
      case 2:
        a.style = NoteParagraphStyle::subheading;
        break;
      case 4:
        a.style = NoteParagraphStyle::monostyled;
        break;
      case 100:
        a.style = NoteParagraphStyle::bulletedList;
        break;
      case 101:
        a.style = NoteParagraphStyle::dashedList;
        break;
      case 102:
        a.style = NoteParagraphStyle::numberedList;
        break;
      case 103: {
        a.style = NoteParagraphStyle::checklist;
        const auto item = pb::firstLengthDelimitedField(5, *paragraph);
        // An absent item or an absent value compares unequal to 1, so the entry counts as
        // unchecked.
        a.checked = item && pb::firstVarintField(2, *item) == 1;
        break;
      }
      default:
        break;
    }
    // The indent amount; a level past any a person could type is taken as the deepest kept.
    a.level = static_cast<int>(
        std::clamp<std::int64_t>(pb::firstVarintField(4, *paragraph).value_or(0), 0, 16));
    a.quote = pb::firstVarintField(8, *paragraph) == 1;
  }
  if (const auto font = pb::firstLengthDelimitedField(3, run)) {
    if (const auto name = utf8Field(1, *font)) a.character.code = isMonospacedFont(*name);
  }
  const auto weight = pb::firstVarintField(5, run).value_or(0);
  // One number carries both traits: 1 is bold, 2 is italic, 3 is both.
  a.character.bold = weight == 1 || weight == 3;
  a.character.italic = weight == 2 || weight == 3;
  a.character.underline = pb::firstVarintField(6, run).value_or(0) != 0;
  a.character.strikethrough = pb::firstVarintField(7, run).value_or(0) != 0;
  a.character.link = utf8Field(9, run);
  if (const auto info = pb::firstLengthDelimitedField(12, run)) {
    a.attachment = utf8Field(1, *info);
    if (a.attachment && a.attachment->empty()) a.attachment.reset();
    a.tableAttachment = utf8Field(2, *info) == kTableTypeIdentifier;
  }
  return a;
}

bool isParagraphBreak(char16_t unit) {
  return unit == u'\n' || unit == u'\r' || unit == 0x0B || unit == 0x0C || unit == 0x85 ||
         unit == 0x2028 || unit == 0x2029;
}

// Builds the content paragraph by paragraph as the runs go by.
class ContentBuilder {
 public:
  explicit ContentBuilder(const NoteBodyTables& tables) : tables_(tables) {}

  // Cuts one run's text at breaks and attachments. A run may hold several paragraphs and a
  // paragraph may span several runs, so the unfinished paragraph stays in the builder between
  // calls.
  void add(std::u16string_view units, const RunAttributes& run) {
    std::size_t from = 0;
    auto flushText = [&](std::size_t to) {
      if (to > from) appendText(unicode::toUtf8(units.substr(from, to - from)), run);
    };
    for (std::size_t i = 0; i < units.size(); ++i) {
      const char16_t unit = units[i];
      if (isParagraphBreak(unit)) {
        flushText(i);
        // An empty line has no text to style it, so its break does. This must come before the
        // paragraph is ended, which clears the mark that attributes were taken.
        takeParagraphAttributes(run);
        endParagraph(true);
        // CR LF is one break.
        if (unit == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n') ++i;
        from = i + 1;
      } else if (unit == 0xFFFC) {
        // Text before the attachment goes out first, to keep the order within the line.
        flushText(i);
        attachment(run);
        from = i + 1;
      }
    }
    flushText(units.size());
  }

  NoteContent finish() {
    endParagraph(false);
    return std::move(content_);
  }

 private:
  // The first run that touches a paragraph decides its style, level, check mark and quoting; later
  // runs on the same line change only their own characters.
  void takeParagraphAttributes(const RunAttributes& run) {
    if (styled_) return;
    styled_ = true;
    current_.style = run.style;
    current_.level = run.level;
    current_.checked = run.checked;
    current_.quote = run.quote;
  }

  void appendText(std::string text, const RunAttributes& run) {
    takeParagraphAttributes(run);
    auto& spans = current_.spans;
    NoteTextSpan span = run.character;
    if (!spans.empty() && !spans.back().image) {
      NoteTextSpan last = spans.back();
      last.text.clear();
      // Compared with the text emptied, so equality means equal formatting: two bold runs "He" and
      // "llo" become one span "Hello". Image spans are never extended.
      if (last == span) {
        spans.back().text += text;
        return;
      }
    }
    span.text = std::move(text);
    spans.push_back(std::move(span));
  }

  // An empty paragraph is kept when its line break ends it: it is a line of the note (unless
  // a table stood on it: then the line was the table's).
  void endParagraph(bool byBreak) {
    if (!current_.spans.empty() || (byBreak && !afterTable_))
      content_.blocks.push_back(std::move(current_));
    current_ = NoteBlock{};
    styled_ = false;
    afterTable_ = false;
  }

  void attachment(const RunAttributes& run) {
    takeParagraphAttributes(run);
    const std::string id = run.attachment.value_or("");
    const auto grid = tables_.grids.find(id);
    // One sign is enough: a known grid, an id listed as damaged, or the table type in the run. So
    // a table whose grid can't be found still leaves a damaged-table block instead of passing for
    // an image.
    const bool table =
        grid != tables_.grids.end() || tables_.damaged.contains(id) || run.tableAttachment;
    if (!table) {
      NoteTextSpan span;
      // Images are numbered from 0 in the order they occur; tables do not use up a number.
      span.image = imageCount_++;
      current_.spans.push_back(std::move(span));
      return;
    }
    // A table stands on its own: the paragraph's text before it and after it go around it.
    const NoteBlock paragraph = current_;
    if (!current_.spans.empty()) content_.blocks.push_back(std::move(current_));
    NoteBlock block;
    if (grid != tables_.grids.end() && !grid->second.empty()) {
      block.kind = NoteBlock::Kind::table;
      block.rows = grid->second;
    } else {
      block.kind = NoteBlock::Kind::damagedTable;
    }
    content_.blocks.push_back(std::move(block));
    // Text after the table continues with the same paragraph attributes, though its spans start
    // empty. A line of "a", a table and "b" gives three blocks; a line with only a table gives
    // one, since the flag below keeps its break from adding an empty paragraph.
    current_ = paragraph;
    current_.spans.clear();
    afterTable_ = true;
  }

  // Held by reference, so the tables must outlive the builder.
  const NoteBodyTables& tables_;
  NoteContent content_;
  NoteBlock current_;
  bool styled_ = false;
  bool afterTable_ = false;  // the current line's content so far is a table
  int imageCount_ = 0;
};

std::int64_t clampedRunLength(std::int64_t raw) {
  // A negative length becomes a huge unsigned value and is capped at the signed maximum, so -1
  // ends up covering all the remaining text.
  const auto value = static_cast<std::uint64_t>(raw);
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

std::optional<NoteContent> noteContentFromProtobuf(NotesByteView protobuf,
                                                   const NoteBodyTables& tables) {
  const auto document = pb::firstLengthDelimitedField(2, protobuf);
  if (!document) return std::nullopt;
  const auto note = pb::firstLengthDelimitedField(3, *document);
  if (!note) return std::nullopt;
  const auto text = pb::firstLengthDelimitedField(2, *note);
  if (!text || !unicode::isValidUtf8(pb::asText(*text))) return std::nullopt;
  // Run lengths are counted in UTF-16 units, so the text is converted before it is cut; an emoji
  // outside the basic plane takes two.
  const std::u16string units = unicode::toUtf16(pb::asText(*text));
  const auto length = static_cast<std::int64_t>(units.size());
  ContentBuilder builder(tables);
  std::int64_t position = 0;
  for (const auto& run : pb::lengthDelimitedFields(5, *note)) {
    if (position >= length) break;
    const auto runLength = pb::firstVarintField(1, run);
    // A run without a length is skipped and the position stays, so the next run covers the text
    // from there.
    if (!runLength) continue;
    const std::int64_t take = std::min(clampedRunLength(*runLength), length - position);
    if (take < 1) continue;
    builder.add(std::u16string_view(units).substr(static_cast<std::size_t>(position),
                                                  static_cast<std::size_t>(take)),
                runAttributes(run));
    position += take;
  }
  // Text past the last run is plain body text.
  if (position < length)
    builder.add(std::u16string_view(units).substr(static_cast<std::size_t>(position)), {});
  return builder.finish();
}

std::optional<NoteContent> noteContentFromBody(NotesByteView blob, const NoteBodyTables& tables) {
  if (auto inflated = decompressNotesBlob(blob)) {
    // If the blob can't be inflated, or the inflated bytes do not parse, the blob itself is tried
    // as an uncompressed message.
    if (auto content = noteContentFromProtobuf(*inflated, tables)) return content;
  }
  return noteContentFromProtobuf(blob, tables);
}

NoteContent noteContentFromPlainText(std::string_view text) {
  NoteContent content;
  std::size_t from = 0;
  // The bound includes the end of the text, so "a\n" gives two blocks, the second empty, and an
  // empty text gives one empty block. With no further break, the next start lies past the end and
  // the loop stops.
  while (from <= text.size()) {
    auto at = text.find('\n', from);
    if (at == std::string_view::npos) at = text.size();
    NoteBlock block;
    std::string line(text.substr(from, at - from));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) block.spans.push_back(NoteTextSpan{.text = std::move(line)});
    content.blocks.push_back(std::move(block));
    from = at + 1;
  }
  return content;
}

}  // namespace ondrel
