// The simulated Notes on the page: its main window's folder list, note list, editor (text,
// selection, paragraph styles and character formats), search field and banner, and the mouse in the
// list and the editor as Notes' own handling would take it.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Utf8.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Event.h"
#include "platform/desktop/TextGeometry.h"
#include "platform/desktop/TextMeasurer.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/TextApplication.h"
#include "platform/desktop/notes/NoteLayout.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "screen/internal/ScreenSceneInternal.h"

namespace ondrel::platform::screen {

namespace {

using HitRegion = ScreenScene::HitRegion;

// The rows of the simulated Notes' lists (its columns' frames are Notes' own).
constexpr double kNotesRowHeight = 44;
constexpr double kLinkListWidth = 240;
constexpr double kLinkRowHeight = 24;

// The paragraphs of the drawn lines for the page, from paragraph `first` (by its index in
// the note) to `last`: style ("st"), list marker ("mk", numbered items counted within each
// unbroken run of their level, which may start above the drawn ones), checked box ("ck"), block
// quote ("q") and the character formats within [from, to) as [from, to, bits, link] in UTF-16 units
// of the paragraph (bits: 1 bold, 2 italic, 4 underline, 8 strikethrough, 16 highlight, 32
// monospaced; plain runs are left out); an empty last paragraph, which has no unit to carry its
// style, has `trailing` (the editor's). Each paragraph's first unit in the note goes to
// `starts`. Only what is drawn is read, so a key at the end of a long note costs what the lines
// in view hold, not the note.
RawJSON editorParagraphs(const notes::NoteDocument& document, std::size_t first, std::size_t last,
                         std::size_t from, std::size_t to,
                         const notes::ParagraphAttributes& trailing, std::string& starts) {
  using notes::ParagraphStyle;
  auto attributesOf = [&](const notes::NoteDocument::Paragraph& paragraph) {
    return paragraph.start >= document.length() ? trailing
                                                : document.attributesAt(paragraph.start).paragraph;
  };
  auto paragraph = document.paragraphAt(from);
  // The numbering goes on from the first item of the list the drawn lines start in.
  notes::ListNumbering numbering;
  auto listStart = paragraph;
  while (listStart.start > 0) {
    const auto before = document.paragraphAt(listStart.start - 1);
    if (!notes::isListStyle(attributesOf(before).style)) break;
    listStart = before;
  }
  for (auto item = listStart; item.start < paragraph.start; item = document.paragraphAt(item.end))
    numbering.next(attributesOf(item));
  std::string out = "[";
  starts = "[";
  for (std::size_t p = first; p <= last; ++p) {
    if (p > first) {
      out += ',';
      starts += ',';
      // Text ending in a line break has an empty last paragraph.
      paragraph = paragraph.end >= document.length()
                      ? notes::NoteDocument::Paragraph{document.length(), document.length(),
                                                       document.length()}
                      : document.paragraphAt(paragraph.end);
    }
    starts += std::to_string(paragraph.start);
    out += '{';
    const auto attributes = attributesOf(paragraph);
    const char* style = "b";
    std::string marker;
    switch (attributes.style) {
      case ParagraphStyle::body:
        break;
      case ParagraphStyle::title:
        style = "t";
        break;
      case ParagraphStyle::heading:
        style = "h";
        break;
      case ParagraphStyle::subheading:
        style = "sh";
        break;
      case ParagraphStyle::monostyled:
        style = "m";
        break;
      case ParagraphStyle::bulletedList:
        style = "ul";
        marker = "\u2022";
        break;
      case ParagraphStyle::dashedList:
        style = "dl";
        marker = "-";
        break;
      case ParagraphStyle::numberedList:
        style = "nl";
        break;
      case ParagraphStyle::checklist:
        style = "cl";
        break;
    }
    if (const int number = numbering.next(attributes); number > 0)
      marker = std::to_string(number) + ".";
    out += "\"st\":\"";
    out += style;
    out += '"';
    if (!marker.empty()) {
      out += ",\"mk\":";
      appendString(out, marker);
    }
    if (attributes.style == ParagraphStyle::checklist && attributes.checked) out += ",\"ck\":true";
    if (attributes.blockQuote) out += ",\"q\":true";
    std::string runs;
    const std::size_t runsEnd = std::min(paragraph.contentEnd, to);
    for (std::size_t i = std::max(paragraph.start, from); i < runsEnd;) {
      const auto& character = document.attributesAt(i).character;
      std::size_t j = i + 1;
      while (j < runsEnd && document.attributesAt(j).character == character) ++j;
      const int bits = (character.bold ? 1 : 0) | (character.italic ? 2 : 0) |
                       (character.underline ? 4 : 0) | (character.strikethrough ? 8 : 0) |
                       (character.highlight ? 16 : 0) | (character.monospaced ? 32 : 0);
      if (bits != 0 || character.link) {
        if (!runs.empty()) runs += ',';
        runs += '[' + std::to_string(i - paragraph.start) + ',' +
                std::to_string(j - paragraph.start) + ',' + std::to_string(bits);
        if (character.link) {
          runs += ',';
          appendString(runs, *character.link);
        }
        runs += ']';
      }
      i = j;
    }
    if (!runs.empty()) out += ",\"f\":[" + runs + "]";
    out += '}';
  }
  out += ']';
  starts += ']';
  return RawJSON{std::move(out)};
}

// The folder list while it shows: each account's name over its folders, the shown one selected,
// the rows in view as Notes has scrolled them (the page clips a row cut by the list's edge), the
// selection emphasized while the list has the keys; a press anywhere in the list gives it the keys
// (as a Mac's sidebar takes them), one on a folder shows its notes too, and the wheel anywhere
// over the list scrolls it.
void addFolderList(ScreenScene::Capture& out, const std::string& id, const Rect& frame,
                   notes::SimulatedNotes& notes, int pid, bool frontmost) {
  using notes::SimulatedNotes;
  const auto list = notes.folderListFrame();
  if (!list) return;
  auto& l = out.add(id + "/folders", id, "folderlist", *list, frame);
  l["role"] = "listbox";
  l["label"] = "Folders";
  if (frontmost && notes.keyFocus() == SimulatedNotes::Focus::folderList) l["focus"] = true;
  // The list's own region, behind its rows' (a later region is hit first): below the last row.
  out.regions.push_back(HitRegion{HitRegion::Kind::appFolder, *list, pid});
  const auto shown = notes.shownFolder();
  const auto rows = notes.folderListRows();
  const double scrolled = notes.folderListScrollOffset();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Rect row(
        list->minX(),
        list->minY() - scrolled + static_cast<double>(i) * SimulatedNotes::kFolderRowHeight,
        list->width(), SimulatedNotes::kFolderRowHeight);
    if (row.maxY() <= list->minY()) continue;
    if (row.minY() >= list->maxY()) break;
    const auto& folder = rows[i].folder;
    const std::string rowID =
        id + "/folders/" + (folder ? std::to_string(*folder) : "a" + std::to_string(i));
    auto& r = out.add(rowID, id + "/folders", folder ? "folderrow" : "folderhead", row, *list);
    r["t"] = rows[i].title;
    // What of the row shows takes its presses; an account's name shows no folder.
    const double top = std::max(row.minY(), list->minY());
    HitRegion region{HitRegion::Kind::appFolder,
                     Rect(row.minX(), top, row.width(), std::min(row.maxY(), list->maxY()) - top),
                     pid};
    if (folder) {
      r["label"] = rows[i].title;
      r["role"] = "option";
      r["sel"] = shown == folder;
      r["lvl"] = rows[i].level;
      region.rows = {*folder};
    }
    out.regions.push_back(std::move(region));
  }
}

// The note list: one row per note of the folder, the selection emphasized while the list has the
// keys.
void addNoteList(ScreenScene::Capture& out, const std::string& id, const Rect& frame,
                 notes::SimulatedNotes& notes, int pid, bool frontmost) {
  const Rect list = notes.noteListFrame();
  auto& l = out.add(id + "/list", id, "notelist", list, frame);
  l["role"] = "listbox";
  l["label"] = "Notes";
  if (frontmost && notes.keyFocus() == notes::SimulatedNotes::Focus::noteList) l["focus"] = true;
  const auto rows = notes.noteListRows();
  const auto selected = notes.selectedNoteKey();
  std::vector<std::int64_t> keys;
  for (const auto& row : rows) keys.push_back(row.first);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& title = rows[i].second;
    const Rect row(list.minX(), list.minY() + static_cast<double>(i) * kNotesRowHeight,
                   list.width(), kNotesRowHeight);
    if (row.minY() >= list.maxY()) break;
    auto& r = out.add(id + "/list/" + std::to_string(keys[i]), id + "/list", "noterow", row, list);
    r["t"] = title;
    r["label"] = title;
    r["role"] = "option";
    r["sel"] = selected == keys[i];
  }
  HitRegion listRegion{HitRegion::Kind::appList, list, pid};
  listRegion.rows = keys;
  out.regions.push_back(std::move(listRegion));
}

void appendRounded(std::string& out, double value) {
  appendNumber(out, std::round(value * 100) / 100);
}

// The lines that reach below `scrolled` (the lines above the view are passed over by their
// tops, which only grow: a long note has tens of thousands of them).
std::span<const notes::NoteLine> linesFrom(const notes::NoteLayout& layout, double scrolled) {
  const auto lines = layout.lines();
  const auto first =
      std::partition_point(lines.begin(), lines.end(),
                           [&](const notes::NoteLine& l) { return l.top + l.height <= scrolled; });
  return lines.subspan(static_cast<std::size_t>(first - lines.begin()));
}

// The tables among the lines in view, as the page draws them: each as {"a": its attachment's
// unit, "l": the grid's left (the text's inset), "y": the grid's top in the view, "x": the columns'
// lefts and the grid's width, "rw": the rows in view as [row, top, height, [cell texts…]]}, a
// damaged one as {"a", "y", "x", "rw": the one box, "dmg": what it says}. Rows out of view are left
// out, so a long table costs the page only what it shows.
std::string editorTables(const notes::NoteEditor& editor, const notes::NoteLayout& layout,
                         double scrolled, double viewHeight) {
  std::string out = "[";
  for (const auto& line : linesFrom(layout, scrolled)) {
    if (!line.table) continue;
    const auto& grid = *line.table;
    const double y = line.top - scrolled + notes::kTableMargin;
    if (out.size() > 1) out += ',';
    out += "{\"a\":" + std::to_string(line.start) + ",\"l\":";
    appendRounded(out, line.indent);
    out += ",\"y\":";
    appendRounded(out, y);
    out += ",\"x\":[";
    for (std::size_t c = 0; c < grid.columnLefts.size(); ++c) {
      if (c > 0) out += ',';
      appendRounded(out, grid.columnLefts[c]);
    }
    out += "],\"rw\":[";
    const auto& attachment = editor.document().attributesAt(line.start).character.attachment;
    const auto table = attachment ? editor.tables().find(*attachment) : editor.tables().end();
    bool first = true;
    for (std::size_t r = grid.rowAt(-y); r < grid.rows(); ++r) {
      if (y + grid.rowTops[r] >= viewHeight) break;
      if (!first) out += ',';
      first = false;
      out += '[' + std::to_string(r) + ',';
      appendRounded(out, grid.rowTops[r]);
      out += ',';
      appendRounded(out, grid.rowTops[r + 1] - grid.rowTops[r]);
      out += ",[";
      for (std::size_t c = 0; c < grid.columns(); ++c) {
        if (c > 0) out += ',';
        const bool known = table != editor.tables().end() && r < table->second.rows.size() &&
                           c < table->second.rows[r].size();
        appendString(out, known ? table->second.rows[r][c] : std::string());
      }
      out += "]]";
    }
    out += ']';
    if (grid.damaged) {
      out += ",\"dmg\":";
      appendString(out, notes::kDamagedTableText);
    }
    out += '}';
  }
  return out + "]";
}

// Notes' own layout of the text, which the page draws as it is: each line in view as [first
// unit, end, paragraph, top, height, font size, x of its text (its list level's indent, where
// its marker stands beside it)], the caret as [x, top, height] and the selection
// as one [x, top, width, height] band a line, all relative to the editor as it is scrolled (a
// line cut by the frame's top starts above it; the page clips it). With them go the text of
// those lines alone ("v", from unit "vo" of the note on), their paragraphs ("ps", from paragraph
// "po" on) and where each of those paragraphs starts ("pa"): offsets stay the note's own, so
// the selection and clicks map as they do in Notes.
std::optional<Rect> addEditorLayout(ElementWriter& ed, const notes::NoteEditor& editor,
                                    const Rect& frame,
                                    std::vector<std::pair<std::size_t, Rect>>& circles) {
  // The text is laid out as far as the frame's bottom reaches: what lies below it is never drawn.
  const double scrolled = editor.scrollOffset(frame);
  const auto layout =
      editor.layout(frame.width(), {.height = scrolled + frame.height(), .offset = 0});
  std::string lines = "[";
  const notes::NoteLine* firstDrawn = nullptr;
  const notes::NoteLine* lastDrawn = nullptr;
  const auto& text = editor.document();
  for (const auto& line : linesFrom(layout, scrolled)) {
    if (!firstDrawn) firstDrawn = &line;
    lastDrawn = &line;
    // A checklist item's circle stands at its paragraph's first line.
    const bool opens = line.start == 0 || isLineBreak(text.text()[line.start - 1]);
    if (opens && line.start < text.length() &&
        text.attributesAt(line.start).paragraph.style == notes::ParagraphStyle::checklist) {
      circles.emplace_back(line.paragraph, Rect(line.indent, line.top - scrolled, 0, line.height));
    }
    if (lines.size() > 1) lines += ',';
    lines += '[' + std::to_string(line.start) + ',' + std::to_string(line.end) + ',' +
             std::to_string(line.paragraph) + ',';
    appendRounded(lines, line.top - scrolled);
    lines += ',';
    appendRounded(lines, line.height);
    lines += ',';
    appendRounded(lines, line.font.size);
    lines += ',';
    appendRounded(lines, line.indent);
    lines += ']';
  }
  ed["ls"] = RawJSON{lines + "]"};
  ed["ti"] = notes::kTextInset;  // where a quote's bar stands from
  const auto& document = editor.document();
  if (firstDrawn) {
    const std::size_t from = firstDrawn->start, to = lastDrawn->end;
    ed["v"] = utf8FromUTF16(std::u16string_view(document.text()).substr(from, to - from));
    if (from > 0) ed["vo"] = static_cast<std::int64_t>(from);
    std::string starts;
    ed["ps"] = editorParagraphs(document, firstDrawn->paragraph, lastDrawn->paragraph, from, to,
                                editor.emptyLastParagraph(), starts);
    if (firstDrawn->paragraph > 0) ed["po"] = static_cast<std::int64_t>(firstDrawn->paragraph);
    ed["pa"] = RawJSON{std::move(starts)};
  }
  const std::string tables = editorTables(editor, layout, scrolled, frame.height());
  if (tables.size() > 2) ed["tb"] = RawJSON{tables};
  const auto selection = editor.selection();
  if (const auto cell = editor.tableCaretRect(layout)) {
    RawJSON c{"["};
    appendRounded(c.text, cell->minX());
    c.text += ',';
    appendRounded(c.text, cell->minY() - scrolled);
    c.text += ',';
    appendRounded(c.text, cell->height());
    ed["cr"] = RawJSON{c.text + "]"};
    return Rect(cell->minX(), cell->minY() - scrolled, 0, cell->height());
  }
  const bool laidOut = layout.isComplete() || selection.location <= layout.lines().back().end;
  if (selection.length == 0 && laidOut) {
    Rect caret = layout.boundsForRange(selection);
    // Beside a table the caret is a line of text high, at the grid's last line.
    if (const auto& line = layout.lines()[layout.lineOf(selection.location)]; line.table) {
      caret =
          Rect(caret.minX(), line.top + line.height - notes::kTableMargin - notes::kTableLineHeight,
               0, notes::kTableLineHeight);
    }
    RawJSON c{"["};
    appendRounded(c.text, caret.minX());
    c.text += ',';
    appendRounded(c.text, caret.minY() - scrolled);
    c.text += ',';
    appendRounded(c.text, caret.height());
    ed["cr"] = RawJSON{c.text + "]"};
    return Rect(caret.minX(), caret.minY() - scrolled, 0, caret.height());
  }
  std::string bands = "[";
  for (const auto& band : layout.selectionRects(selection)) {
    if (band.maxY() <= scrolled) continue;
    if (bands.size() > 1) bands += ',';
    bands +=
        rectJSON(Rect(band.minX(), band.minY() - scrolled, band.width(), band.height()), Rect())
            .text;
  }
  ed["sb"] = RawJSON{bands + "]"};
  return std::nullopt;
}

// Notes' note-link list under the caret (`caret` relative to the editor's frame): a row for each
// note it offers, the highlighted one marked, or a row saying none has the typed title.
void addNoteLinkPicker(ScreenScene::Capture& out, const std::string& id, const Rect& window,
                       const Rect& editor, notes::SimulatedNotes& notes, int pid,
                       const Rect& caret) {
  const auto picker = notes.noteLinkPicker();
  if (!picker) return;
  const std::size_t rows = std::max<std::size_t>(1, picker->notes.size());
  const double height = static_cast<double>(rows) * kLinkRowHeight + 8;
  // Under the line, or above it where the window's edge would cut the list; never past the
  // editor's right edge.
  double top = editor.minY() + caret.maxY() + 4;
  if (top + height > editor.maxY())
    top = std::max(editor.minY(), editor.minY() + caret.minY() - 4 - height);
  const double left = std::max(
      editor.minX(), std::min(editor.minX() + caret.minX(), editor.maxX() - kLinkListWidth));
  const Rect list(left, top, kLinkListWidth, height);
  auto& l = out.add(id + "/notelinks", id, "notelinks", list, window);
  l["role"] = "listbox";
  l["label"] = "Link to Note";
  for (std::size_t i = 0; i < rows; ++i) {
    const Rect row(list.minX(), list.minY() + 4 + static_cast<double>(i) * kLinkRowHeight,
                   list.width(), kLinkRowHeight);
    auto& r =
        out.add(id + "/notelinks/" + std::to_string(i), id + "/notelinks", "notelink", row, list);
    const bool none = picker->notes.empty();
    r["t"] = none ? std::string("No Notes Found") : picker->titles[i];
    r["label"] = none ? std::string("No Notes Found") : picker->titles[i];
    r["role"] = "option";
    r["sel"] = !none && picker->highlighted == i;
  }
  HitRegion region{HitRegion::Kind::appNoteLinks, list, pid};
  region.rows = picker->notes;
  out.regions.push_back(std::move(region));
}

// The editor: the note's text as Notes lays it out, with the selection.
void addNoteEditor(ScreenScene::Capture& out, const std::string& id, const Rect& frame,
                   notes::SimulatedNotes& notes, int pid, bool frontmost) {
  auto editorFrame = axFrame(notes.editorNode());
  if (!editorFrame) return;
  auto& ed = out.add(id + "/editor", id, "editor", *editorFrame, frame);
  // Text, selection, paragraphs and lines from one read, so they always belong together.
  notes::TextRange selection;
  std::optional<Rect> caret;
  std::vector<std::pair<std::size_t, Rect>> circles;
  notes.readEditor([&](const notes::NoteEditor& editor) {
    selection = editor.selection();
    caret = addEditorLayout(ed, editor, *editorFrame, circles);
  });
  ed["sel"] = RawJSON{"[" + std::to_string(selection.location) + "," +
                      std::to_string(selection.length) + "]"};
  ed["role"] = "textbox";
  ed["label"] = "Note";
  auto focused = attribute(notes.editorNode(), AXAttribute::kFocused);
  if (frontmost && focused && focused->asBoolean() && *focused->asBoolean()) ed["focus"] = true;
  // A click reads the words and paragraphs around it from the note itself (`appWindowMouse`).
  out.regions.push_back(HitRegion{HitRegion::Kind::appEditor, *editorFrame, pid});
  // The circles of the checklist items, in the margin left of their first lines' text (the page
  // draws each 5 points left of the text, 13 wide).
  for (const auto& [paragraph, line] : circles) {
    HitRegion circle{
        HitRegion::Kind::appChecklist,
        Rect(editorFrame->minX() + line.minX() - notes::kListMarkerMargin,
             editorFrame->minY() + line.minY(), notes::kListMarkerMargin + 2, line.height()),
        pid};
    circle.rows = {static_cast<std::int64_t>(paragraph)};
    out.regions.push_back(std::move(circle));
  }
  if (caret) addNoteLinkPicker(out, id, frame, *editorFrame, notes, pid, *caret);
}

// Notes' search fields, drawn as the page draws a text field: the query from the field's start
// (its end kept in view when it is longer than the field), and while the field has the keys its
// caret, or the selection band over the query selected whole.
void addSearchFields(ScreenScene::Capture& out, const std::string& id, const Rect& frame,
                     const std::shared_ptr<AXNode>& window, int pid, bool frontmost) {
  constexpr double kFieldPadding = 8, kLineHeight = 16;
  std::vector<std::shared_ptr<AXNode>> fields;
  collect(window, AXRole::kTextField, fields);
  for (std::size_t f = 0; f < fields.size(); ++f) {
    auto fieldFrame = axFrame(fields[f]);
    if (!fieldFrame) continue;
    auto& s = out.add(id + "/search" + std::to_string(f), id, "searchfield", *fieldFrame, frame);
    const std::string value = stringAttribute(fields[f], AXAttribute::kValue);
    s["v"] = value;
    s["ph"] = "Search";
    s["role"] = "searchbox";
    s["label"] = "Search";
    const std::u16string text = utf16FromUTF8(value);
    const auto carets = textMeasurer()->caretPositions(text, TextFont{.size = 13});
    const double room = fieldFrame->width() - 2 * kFieldPadding;
    const double textX = kFieldPadding + std::min(0.0, room - carets.back());
    s["tx"] = textX;
    s["ly"] = (fieldFrame->height() - kLineHeight) / 2;
    s["lh"] = kLineHeight;
    auto focused = attribute(fields[f], AXAttribute::kFocused);
    auto range = attribute(fields[f], AXAttribute::kSelectedTextRange);
    if (frontmost && focused && focused->asBoolean() && *focused->asBoolean()) {
      s["focus"] = true;
      const auto selection =
          range && range->asValue() ? range->asValue()->rangeValue() : std::nullopt;
      const auto at = [&](std::int64_t offset) {
        return textX + carets[static_cast<std::size_t>(
                           std::clamp<std::int64_t>(offset, 0, std::ssize(text)))];
      };
      if (selection && selection->length > 0) {
        s["sx0"] = at(selection->location);
        s["sx1"] = at(selection->location + selection->length);
      } else {
        s["cx"] = at(selection ? selection->location : std::ssize(text));
      }
    }
    out.regions.push_back(HitRegion{HitRegion::Kind::appSearch, *fieldFrame, pid});
  }
}

void addBanner(ScreenScene::Capture& out, const std::string& id, const Rect& frame,
               notes::SimulatedNotes& notes) {
  // Where Notes puts it: at the top of the note, above the editor's text.
  const std::string banner = notes.windowStatusText();
  const auto bannerFrame = notes.bannerFrame();
  if (banner.empty() || !bannerFrame) return;
  auto& b = out.add(id + "/banner", id, "banner", *bannerFrame, frame);
  b["t"] = banner;
  b["role"] = "status";
}

// Notes' link sheet at the top of the editor: the address field with its caret (or the offered
// address selected), Cancel and OK. The buttons answer presses; the keys go to Notes.
void addLinkSheet(ScreenScene::Capture& out, const std::string& id, const Rect& frame,
                  notes::SimulatedNotes& notes, int pid) {
  const auto sheet = notes.linkSheet();
  if (!sheet) return;
  const auto editor = axFrame(notes.editorNode());
  if (!editor) return;
  constexpr double kWidth = 340, kHeight = 112;
  const Rect box(editor->midX() - kWidth / 2, editor->minY(), kWidth, kHeight);
  auto& b = out.add(id + "/linksheet", id, "box", box, frame);
  b["role"] = "dialog";
  b["label"] = "Add Link";
  b["fill"] = "#ffffff";
  b["stroke"] = "rgba(0,0,0,.18)";
  b["rad"] = 10;
  auto& title = out.add(id + "/linksheet/title", id + "/linksheet", "text",
                        Rect(box.minX() + 16, box.minY() + 12, kWidth - 32, 18), box);
  title["runs"] = RawJSON{R"([{"t":"Link address:","fw":"600"}])"};
  title["lines"] = 1;
  const Rect field(box.minX() + 16, box.minY() + 36, kWidth - 32, 24);
  auto& f = out.add(id + "/linksheet/address", id + "/linksheet", "textField", field, box);
  f["role"] = "textbox";
  f["label"] = "Link address";
  f["v"] = utf8FromUTF16(sheet->address);
  f["ph"] = "https://";
  f["focus"] = true;
  constexpr double kFieldPadding = 6;
  const auto carets = textMeasurer()->caretPositions(sheet->address, TextFont{.size = 13});
  const double caretX = kFieldPadding + carets[std::min(sheet->caret, carets.size() - 1)];
  f["tx"] = kFieldPadding;
  f["ly"] = 4;
  f["lh"] = 16;
  if (sheet->selectedAll) {
    f["sx0"] = kFieldPadding;
    f["sx1"] = kFieldPadding + carets.back();
  } else {
    f["cx"] = caretX;
  }
  const std::pair<const char*, bool> buttons[] = {{"Cancel", false}, {"OK", true}};
  for (std::size_t i = 0; i < 2; ++i) {
    const Rect button(box.maxX() - 16 - static_cast<double>(2 - i) * 80 + 8, box.maxY() - 36, 72,
                      24);
    auto& e =
        out.add(id + "/linksheet/" + buttons[i].first, id + "/linksheet", "button", button, box);
    e["role"] = "button";
    e["label"] = buttons[i].first;
    e["t"] = buttons[i].first;
    HitRegion region{HitRegion::Kind::appLinkSheet, button, pid};
    region.rows = {buttons[i].second ? 1 : 0};
    out.regions.push_back(std::move(region));
  }
}

// Another application's text: line starts by the desktop's fixed text geometry (a CR LF pair is
// one break).
std::int64_t offsetAt(std::u16string_view text, std::int64_t line, std::int64_t column) {
  std::int64_t current = 0;
  std::size_t i = 0;
  while (current < line && i < text.size()) {
    if (isLineBreak(text[i])) {
      if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      ++current;
    }
    ++i;
  }
  std::int64_t offset = static_cast<std::int64_t>(i);
  for (std::int64_t c = 0; c < column && i < text.size() && !isLineBreak(text[i]); ++c, ++i)
    ++offset;
  return offset;
}

bool isWordUnit(char16_t unit) {
  if (unit >= 0x80) return !isLineBreak(unit) && unit != 0x00A0 && unit != 0x3000 && unit != 0xFFFC;
  return std::isalnum(static_cast<unsigned char>(unit)) || unit == u'_' || unit == u'\'';
}

std::pair<std::int64_t, std::int64_t> wordAround(std::u16string_view text, std::int64_t offset) {
  auto from = static_cast<std::size_t>(
      std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(text.size())));
  std::size_t to = from;
  while (from > 0 && isWordUnit(text[from - 1])) --from;
  while (to < text.size() && isWordUnit(text[to])) ++to;
  return {static_cast<std::int64_t>(from), static_cast<std::int64_t>(to)};
}

std::pair<std::int64_t, std::int64_t> paragraphAround(std::u16string_view text,
                                                      std::int64_t offset) {
  auto from = static_cast<std::size_t>(
      std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(text.size())));
  std::size_t to = from;
  while (from > 0 && !isLineBreak(text[from - 1])) --from;
  while (to < text.size() && !isLineBreak(text[to])) ++to;
  return {static_cast<std::int64_t>(from), static_cast<std::int64_t>(to)};
}

}  // namespace

void addNotesWindow(ScreenScene::Capture& out, const std::string& id, const Rect& frame,
                    notes::SimulatedNotes& notes, const std::shared_ptr<AXNode>& window, int pid,
                    bool frontmost) {
  addFolderList(out, id, frame, notes, pid, frontmost);
  addNoteList(out, id, frame, notes, pid, frontmost);
  addNoteEditor(out, id, frame, notes, pid, frontmost);
  addSearchFields(out, id, frame, window, pid, frontmost);
  addBanner(out, id, frame, notes);
  addLinkSheet(out, id, frame, notes, pid);
}

void ScreenScene::appWindowMouse(const std::string& type, const HitRegion& region, Point point,
                                 std::uint64_t flags) {
  auto app = Workspace::shared().application(region.pid);
  if (!app) return;
  auto notes = std::dynamic_pointer_cast<notes::SimulatedNotes>(app);
  auto editor = std::dynamic_pointer_cast<apps::TextApplication>(app);
  if (type == "down") {
    app->activate();
    pressPid_ = region.pid;
  }
  // A switch or button of the application's own: the release on it presses it.
  if (region.kind == HitRegion::Kind::appControl) {
    if (auto control = region.control.lock(); control && type == "up")
      control->perform(AXAction::kPress);
    return;
  }
  if (!notes && !editor) return;
  // The editor's selection as the application's own text view would place it.
  auto select = [&](std::int64_t from, std::int64_t to) {
    if (notes) {
      notes->focusEditor();
      notes->setSelection({static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)});
    } else {
      editor->select({from, to - from});
    }
  };
  auto selectionStart = [&] {
    return notes ? static_cast<std::int64_t>(notes->editorSelection().location)
                 : editor->selection().location;
  };
  if (notes && region.kind == HitRegion::Kind::appNoteLinks) {
    if (type == "down") {
      const auto row = static_cast<std::size_t>(std::max(0.0, point.y - region.rect.minY() - 4) /
                                                kLinkRowHeight);
      notes->chooseNoteLink(row);
    }
    pressPid_ = 0;
    return;
  }
  if (notes && region.kind == HitRegion::Kind::appLinkSheet) {
    if (type == "up" && !region.rows.empty()) notes->closeLinkSheet(region.rows.front() == 1);
    pressPid_ = 0;
    return;
  }
  if (notes && region.kind == HitRegion::Kind::appSearch) {
    if (type == "down") notes->focusSearch();
    pressPid_ = 0;
    return;
  }
  if (notes && region.kind == HitRegion::Kind::appChecklist) {
    if (type == "down" && !region.rows.empty())
      notes->toggleChecklistItem(static_cast<std::size_t>(region.rows.front()));
    pressPid_ = 0;
    return;
  }
  if (notes && region.kind == HitRegion::Kind::appFolder) {
    if (type == "down") {
      notes->focusFolderList();
      if (!region.rows.empty()) notes->showFolder(region.rows.front());
    }
    pressPid_ = 0;
    return;
  }
  if (notes && region.kind == HitRegion::Kind::appList && type == "down") {
    const auto row = static_cast<std::size_t>((point.y - region.rect.minY()) / kNotesRowHeight);
    notes->focusNoteList();
    if (row < region.rows.size()) notes->showNote(region.rows[row]);
    pressPid_ = 0;
    return;
  }
  if (region.kind != HitRegion::Kind::appEditor) return;
  // A click that did not drag opens the link under it; a press on a table's cell puts the caret
  // in the cell.
  if (notes && type == "up" && clickCount_ < 2 && notes->editorSelection().length == 0) {
    notes->openLinkAt(point);
    return;
  }
  if (notes && type == "down" && clickCount_ < 2 && notes->clickTableCell(point)) {
    pressAnchor_ = -1;
    return;
  }
  if (type != "down" && type != "drag") return;
  std::int64_t offset = 0;
  if (notes) {
    // Where Notes' own layout puts the caret for the point.
    notes->readEditor([&](const notes::NoteEditor& e) {
      offset = static_cast<std::int64_t>(e.offsetAt(point, region.rect));
    });
  } else {
    const TextMetrics metrics;
    const auto line = static_cast<std::int64_t>(
        std::max(0.0, (point.y - region.rect.minY()) / metrics.lineHeight));
    const auto column = static_cast<std::int64_t>(
        std::max(0.0, std::round((point.x - region.rect.minX()) / metrics.advance)));
    offset = offsetAt(region.text, line, column);
  }
  if (type == "down" && clickCount_ >= 2) {
    // A double click selects the word, a triple click the paragraph.
    auto around = [&](std::u16string_view text) {
      return clickCount_ == 2 ? wordAround(text, offset) : paragraphAround(text, offset);
    };
    std::pair<std::int64_t, std::int64_t> word;
    if (notes)
      notes->readEditor([&](const notes::NoteEditor& e) { word = around(e.document().text()); });
    else
      word = around(region.text);
    const auto [from, to] = word;
    select(from, to);
    pressAnchor_ = -1;
    return;
  }
  if (type == "down") {
    pressAnchor_ = (flags & Modifier::kShift) != 0 && pressAnchor_ < 0 ? selectionStart() : offset;
  }
  if (pressAnchor_ < 0) return;
  select(std::min(pressAnchor_, offset), std::max(pressAnchor_, offset));
}

}  // namespace ondrel::platform::screen
