#include "platform/desktop/notes/NoteLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <tuple>

namespace ondrel::platform::notes {
namespace {

using S = ParagraphStyle;

// Proportional widths that a reader can add up: "i" and "l" 3, "m" and "w" 11, a space 4, any
// other unit 7 (at 13 points, in proportion to the size); bold is half as wide again.
class ProportionalMeasurer final : public TextMeasurer {
 public:
  std::vector<double> caretPositions(std::u16string_view text,
                                     const TextFont& font) const override {
    measured += text.size();
    std::vector<double> x{0};
    for (char16_t c : text) {
      double w = c == u'i' || c == u'l' ? 3 : c == u'm' || c == u'w' ? 11 : c == u' ' ? 4 : 7;
      x.push_back(x.back() + w * font.size / 13 * (font.bold ? 1.5 : 1));
    }
    return x;
  }
  mutable std::size_t measured = 0;  // the units shaped so far
};

NoteDocument documentOf(std::u16string_view text, std::vector<ParagraphStyle> styles) {
  NoteDocument document(std::u16string{text});
  const auto paragraphs = document.allParagraphs();
  for (std::size_t i = 0; i < styles.size() && i < paragraphs.size(); ++i)
    document.setParagraphAttributes(paragraphs[i], {.style = styles[i]});
  return document;
}

TEST(NoteLayoutTest, EachStyleHasItsFontSizeAndLineHeightAndLinesStackByTheirHeights) {
  const ProportionalMeasurer measurer;
  const NoteLayout layout(documentOf(u"Title\nHead\nSub\nbody\ncode",
                                     {S::title, S::heading, S::subheading, S::body, S::monostyled}),
                          500, measurer);
  ASSERT_EQ(layout.lines().size(), 5u);
  double top = 0;
  for (const auto& line : layout.lines()) {
    EXPECT_EQ(line.top, top);
    top += line.height;
  }
  const auto& lines = layout.lines();
  EXPECT_GT(lines[0].height, lines[1].height);
  EXPECT_GT(lines[1].height, lines[2].height);
  EXPECT_GT(lines[2].height, lines[3].height);
  EXPECT_GT(lines[0].font.size, lines[1].font.size);
  EXPECT_TRUE(lines[0].font.bold && lines[1].font.bold && lines[2].font.bold);
  EXPECT_FALSE(lines[3].font.bold || lines[3].font.monospaced);
  EXPECT_TRUE(lines[4].font.monospaced);
  // "T" in 24-point bold: 7 × 24 / 13 × 1.5.
  EXPECT_DOUBLE_EQ(layout.boundsForRange({0, 1}).width(), 7 * 24.0 / 13 * 1.5);
  EXPECT_EQ(layout.boundsForRange({16, 0}),
            Rect(7, lines[3].top, 0, lines[3].height));  // after "b"
}

TEST(NoteLayoutTest, AClickPutsTheCaretBeforeTheCharacterWhoseLeftHalfItHits) {
  const ProportionalMeasurer measurer;
  // "mil wim": m [0,11) i [11,14) l [14,17) space [17,21) w [21,32) i [32,35) m [35,46).
  const NoteLayout layout(documentOf(u"Big\nmil wim\n", {S::title, S::body}), 500, measurer);
  const double title = typographyOf(S::title).lineHeight;
  const double big = 24.0 / 13 * 1.5;  // the title's scale
  struct Case {
    Point point;
    std::size_t offset;
  };
  const Case cases[] = {
      {{5, title + 8}, 4},         // the left half of "m"
      {{6, title + 8}, 5},         // its right half
      {{12, title + 8}, 5},        // the left half of the narrow "i"
      {{13, title + 8}, 6},        // its right half
      {{26, title + 8}, 8},        // the left half of "w"
      {{45, title + 8}, 11},       // the right half of the last "m"
      {{400, title + 8}, 11},      // beyond the end of the line: its end
      {{-20, title + 8}, 4},       // left of the text: its start
      {{3.4 * big, 5}, 0},         // the title's "B", left half
      {{3.6 * big, 5}, 1},         // and right half
      {{200, -30}, 3},             // above the text: the first line
      {{0, title + 17 + 40}, 12},  // below it: the empty last line
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layout.offsetAt(c.point), c.offset) << c.point.x << ", " << c.point.y;
  }
}

TEST(NoteLayoutTest, TextWrapsAtTheWidthAfterSpacesAndCutsAWordWiderThanTheLine) {
  const ProportionalMeasurer measurer;
  // "aaa bbb ccc": every word 21 wide, a space 4; 50 holds two words but not three.
  const NoteLayout layout(documentOf(u"aaa bbb ccc\nxxxxxxxxxx", {S::body, S::body}), 50, measurer);
  ASSERT_EQ(layout.lines().size(), 4u);
  const auto& lines = layout.lines();
  EXPECT_EQ(lines[0].start, 0u);
  EXPECT_EQ(lines[0].end, 8u);  // "aaa bbb " (the space after "bbb" hangs)
  EXPECT_FALSE(lines[0].endsParagraph);
  EXPECT_EQ(lines[1].start, 8u);
  EXPECT_EQ(lines[1].end, 11u);
  EXPECT_TRUE(lines[1].endsParagraph);
  EXPECT_EQ(lines[2].end - lines[2].start, 7u);  // seven 7-wide units of ten fit in 50
  EXPECT_EQ(lines[2].paragraph, 1u);
  EXPECT_EQ(lines[3].paragraph, 1u);
  // A caret at the wrap stands at the start of the next line; a range ending there stays on the
  // line it ends.
  EXPECT_EQ(layout.boundsForRange({8, 0}), Rect(0, 17, 0, 17));
  EXPECT_EQ(layout.boundsForRange({4, 4}), Rect(25, 0, 25, 17));
  EXPECT_EQ(layout.boundsForRange({4, 6}), Rect(0, 0, 50, 34));
  // A click past the end of the wrapped line puts the caret at the wrap, below it on the next.
  EXPECT_EQ(layout.offsetAt({49, 5}), 8u);
  EXPECT_EQ(layout.offsetAt({22, 20}), 11u);
  // The selection's bands: to the end of a wrapped line, then to the selection's end.
  const std::vector<Rect> bands = {{25, 0, 25, 17}, {0, 17, 14, 17}};
  EXPECT_EQ(layout.selectionRects({4, 6}), bands);
}

// An inset keeps the text that far in from either side: the lines start after it (a list item's
// margin after that), wrap where the inset begins on the right, and the caret, clicks and the
// selection go by where the text is drawn.
TEST(NoteLayoutTest, TheTextStandsWithinItsInsetOnEitherSide) {
  const ProportionalMeasurer measurer;
  NoteDocument document(u"aaa bbb ccc\nxxx");
  document.setParagraphAttributes(document.allParagraphs()[1], {.style = S::bulletedList});
  const double inset = kTextInset;
  // 50 between the insets holds "aaa bbb " as 50 does without them.
  const NoteLayout layout(document, 50 + 2 * inset, measurer, std::nullopt, {}, {}, nullptr, inset);
  const auto& lines = layout.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].end, 8u);
  EXPECT_EQ(lines[0].indent, inset);
  EXPECT_EQ(lines[2].indent, inset + kListMarkerMargin);
  EXPECT_EQ(layout.boundsForRange({8, 0}), Rect(inset, 17, 0, 17));
  EXPECT_EQ(layout.boundsForRange({4, 6}), Rect(inset, 0, 50, 34));
  EXPECT_EQ(layout.offsetAt({inset + 22, 20}), 11u);
  EXPECT_EQ(layout.offsetAt({0, 5}), 0u);  // in the inset: the line's start
  // The selected line break takes its band up to the inset on the right.
  const std::vector<Rect> bands = {{inset + 25, 0, 25, 17}, {inset, 17, 50, 17}};
  EXPECT_EQ(layout.selectionRects({4, 8}), bands);
}

// A list item's text starts after the margin its marker is drawn in, one indent further right for
// each level, and wraps within what that leaves; the caret, a click and the selection go by where
// it is drawn.
TEST(NoteLayoutTest, AListItemStandsAtItsLevelsIndentAndWrapsWithinTheRest) {
  const ProportionalMeasurer measurer;
  NoteDocument document(u"aaa bbb ccc\nxxx\nyyy");
  const auto paragraphs = document.allParagraphs();
  document.setParagraphAttributes(paragraphs[0], {.style = S::dashedList, .indent = 1});
  document.setParagraphAttributes(paragraphs[1], {.style = S::checklist, .indent = 3});
  document.setParagraphAttributes(paragraphs[2], {.style = S::bulletedList});
  // 50 after one indent and the margin holds "aaa bbb " as at the left (two 21-wide words and a
  // space).
  const double first = kListIndent + kListMarkerMargin;
  const NoteLayout layout(document, 50 + first, measurer);
  const auto& lines = layout.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].end, 8u);
  for (const std::size_t l : {0, 1, 3}) {
    const double indent = l < 2 ? first : kListMarkerMargin;
    EXPECT_EQ(lines[l].indent, indent) << l;
    EXPECT_EQ(lines[l].caretX(lines[l].start), indent) << l;
  }
  EXPECT_EQ(layout.boundsForRange({9, 1}), Rect(first + 7, 17, 7, 17));
  EXPECT_EQ(layout.offsetAt({first + 12, 20}), 10u);
  EXPECT_EQ(layout.offsetAt({0, 20}), 8u);  // left of the item: its line's start
  const std::vector<Rect> bands = {{first + 25, 0, 25, 17}, {first, 17, 14, 17}};
  EXPECT_EQ(layout.selectionRects({4, 6}), bands);
  const NoteLayout wide(document, 500, measurer);
  EXPECT_EQ(wide.lines()[wide.lineOf(12)].indent, 3 * kListIndent + kListMarkerMargin);
  EXPECT_EQ(wide.boundsForRange({12, 0}).minX(), 3 * kListIndent + kListMarkerMargin);
  // A level deeper than the width holds keeps half the width for the text.
  const NoteLayout narrow(document, 40, measurer);
  EXPECT_EQ(narrow.lines()[narrow.lineOf(12)].indent, 20);
}

// A block quote's text starts after the margin its bar is drawn in; a quoted list item's marker
// margin and level come after it.
TEST(NoteLayoutTest, ABlockQuoteStandsAfterTheMarginOfItsBar) {
  const ProportionalMeasurer measurer;
  NoteDocument document(u"said\nitem\nplain");
  const auto paragraphs = document.allParagraphs();
  document.setParagraphAttributes(paragraphs[0], {.blockQuote = true});
  document.setParagraphAttributes(paragraphs[1],
                                  {.style = S::checklist, .blockQuote = true, .indent = 1});
  const NoteLayout layout(document, 500, measurer);
  const auto& lines = layout.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].indent, kBlockQuoteMargin);
  EXPECT_EQ(lines[1].indent, kBlockQuoteMargin + kListIndent + kListMarkerMargin);
  EXPECT_EQ(lines[2].indent, 0);
  EXPECT_EQ(layout.boundsForRange({0, 1}).minX(), kBlockQuoteMargin);
}

TEST(NoteLayoutTest, BoldRunsAreMeasuredInBoldAndTabsAdvanceToTheirStops) {
  const ProportionalMeasurer measurer;
  NoteDocument document = documentOf(u"ab\tc", {S::body});
  document.setCharacterAttributes(0, {.bold = true});
  const NoteLayout layout(document, 500, measurer);
  const auto& carets = layout.lines().front().carets;
  ASSERT_EQ(carets.size(), 5u);
  EXPECT_DOUBLE_EQ(carets[1], 10.5);  // a bold "a"
  EXPECT_DOUBLE_EQ(carets[2], 17.5);
  EXPECT_DOUBLE_EQ(carets[3], 32);  // the tab stop: eight 4-wide spaces
  EXPECT_DOUBLE_EQ(carets[4], 39);

  // A paragraph longer than the chunks it is measured in: every caret where the sum puts it.
  std::u16string longText;
  for (int i = 0; i < 2500; ++i) longText += i % 3 == 2 ? u"i " : u"mw";
  const NoteLayout longLayout(NoteDocument(longText), 0, measurer);
  ASSERT_EQ(longLayout.lines().size(), 1u);
  const auto& all = longLayout.lines().front().carets;
  ASSERT_EQ(all.size(), longText.size() + 1);
  double x = 0;
  for (std::size_t i = 0; i < longText.size(); ++i) {
    x += measurer.caretPositions(longText.substr(i, 1), {}).back();
    ASSERT_DOUBLE_EQ(all[i + 1], x) << i;
  }
}

// A long note is laid out only as far as it is drawn or read; those lines are the whole
// layout's own, and so is what they answer.
TEST(NoteLayoutTest, ALayoutEndedByItsExtentAgreesWithTheWholeLayout) {
  const ProportionalMeasurer measurer;
  std::u16string text;
  for (int i = 0; i < 300; ++i) text += u"a line that wraps at the width\n";
  const NoteDocument document(text);
  const NoteLayout whole(document, 100, measurer);
  const NoteLayout top(document, 100, measurer, std::nullopt, {.height = 60, .offset = 0});
  const NoteLayout upTo(document, 100, measurer, std::nullopt, {.height = 0, .offset = 400});
  EXPECT_TRUE(whole.isComplete());
  EXPECT_FALSE(top.isComplete());
  EXPECT_FALSE(upTo.isComplete());
  ASSERT_LT(top.lines().size(), 10u);
  EXPECT_GE(top.height(), 60);
  EXPECT_LE(upTo.lines().back().start, 400u);
  EXPECT_GE(upTo.lines().back().end, 400u);
  for (const NoteLayout* cut : {&top, &upTo}) {
    for (std::size_t l = 0; l < cut->lines().size(); ++l) {
      EXPECT_EQ(cut->lines()[l].start, whole.lines()[l].start);
      EXPECT_EQ(cut->lines()[l].end, whole.lines()[l].end);
      EXPECT_EQ(cut->lines()[l].top, whole.lines()[l].top);
    }
  }
  EXPECT_EQ(upTo.boundsForRange({390, 10}), whole.boundsForRange({390, 10}));
  EXPECT_EQ(top.offsetAt({30, 40}), whole.offsetAt({30, 40}));
  // A selection running on below the drawn lines is drawn on those.
  const auto bands = top.selectionRects({5, 5000});
  ASSERT_EQ(bands.size(), top.lines().size());
  EXPECT_EQ(bands.back().maxY(), top.height());
}

// A layout given the paragraphs kept from earlier ones lays out only what the edits since
// touched; what it gives is a fresh layout's, line for line and caret for caret, whatever
// the edit (inside a paragraph, across breaks, attributes only, at the end, many between two
// reads) and however far the earlier layouts reached.
TEST(NoteLayoutTest, ALayoutKeptAcrossEditsIsAFreshLayoutOfTheEditedText) {
  const ProportionalMeasurer measurer;
  std::u16string text;
  for (int i = 0; i < 40; ++i)
    text += u"paragraph " + std::u16string(1, u'a' + i % 26) + u" that wraps at the width\n";
  text += u"the last one without a break";
  NoteDocument document = documentOf(text, {S::title, S::body, S::heading});
  const TextAttributes bold{.character = {.bold = true}};
  using Edit = std::function<void(NoteDocument&)>;
  struct Case {
    const char* what;
    Edit edit;
    bool relaysAll = false;  // more edits than the document remembers
  };
  const Case edits[] = {
      {"typing inside a paragraph",
       [](NoteDocument& d) {
         d.replace({300, 0}, u"wide", {});
       }},
      {"a new line",
       [](NoteDocument& d) {
         d.replace({310, 0}, u"\n", {});
       }},
      {"joining two paragraphs",
       [](NoteDocument& d) {
         d.replace({d.paragraphAt(500).end - 1, 1}, u"", {});
       }},
      {"a bold word",
       [&](NoteDocument& d) {
         d.replace({620, 0}, u"mmmm ", bold);
       }},
      {"a style",
       [](NoteDocument& d) {
         d.setParagraphAttributes(d.paragraphAt(700), {.style = S::heading});
       }},
      {"an italic letter",
       [](NoteDocument& d) { d.setCharacterAttributes(800, {.italic = true}); }},
      {"typing at the end",
       [](NoteDocument& d) {
         d.replace({d.length(), 0}, u" wmwmwm", {});
       }},
      {"deleting across paragraphs",
       [](NoteDocument& d) {
         d.replace({100, 250}, u"", {});
       }},
      {"a pasted fragment",
       [](NoteDocument& d) {
         d.replace({40, 0}, d.slice({400, 120}));
       }},
      {"twenty keys between two reads",
       [](NoteDocument& d) {
         for (std::size_t i = 0; i < 20; ++i) d.replace({200 + i, 0}, u"i", {});
       },
       true},
      {"a break at the very end",
       [](NoteDocument& d) {
         d.replace({d.length(), 0}, u"\n", {});
       }},
  };
  const NoteLayout::Extent extents[] = {
      {}, {.height = 60, .offset = 0}, {.height = 0, .offset = 900}};
  for (const auto& reach : extents) {
    NoteDocument edited = document;
    NoteLayoutCache cache;
    NoteLayout(edited, 100, measurer, std::nullopt, {}, {}, &cache);
    for (const auto& [what, edit, relaysAll] : edits) {
      SCOPED_TRACE(what);
      edit(edited);
      const std::size_t before = measurer.measured;
      const NoteLayout kept(edited, 100, measurer, std::nullopt, reach, {}, &cache);
      const std::size_t shapedKept = measurer.measured - before;
      const NoteLayout fresh(edited, 100, measurer, std::nullopt, reach);
      const std::size_t shapedFresh = measurer.measured - before - shapedKept;
      // Only the paragraphs the edit touched are shaped again.
      if (!relaysAll && reach.height > 1000) EXPECT_LT(shapedKept * 5, shapedFresh);
      ASSERT_EQ(kept.lines().size(), fresh.lines().size());
      EXPECT_EQ(kept.isComplete(), fresh.isComplete());
      for (std::size_t l = 0; l < fresh.lines().size(); ++l) {
        const NoteLine& a = kept.lines()[l];
        const NoteLine& b = fresh.lines()[l];
        ASSERT_EQ(std::tie(a.start, a.end, a.paragraph, a.endsParagraph, a.top, a.height),
                  std::tie(b.start, b.end, b.paragraph, b.endsParagraph, b.top, b.height))
            << "line " << l;
        EXPECT_EQ(a.font, b.font);
        EXPECT_TRUE(std::ranges::equal(a.carets, b.carets)) << "line " << l;
      }
      EXPECT_EQ(kept.offsetAt({50, 300}), fresh.offsetAt({50, 300}));
    }
  }
}

// The same lines, carets and grids, and the same answers read from them.
void expectTheSameLayout(const NoteLayout& kept, const NoteLayout& fresh) {
  ASSERT_EQ(kept.lines().size(), fresh.lines().size());
  EXPECT_EQ(kept.isComplete(), fresh.isComplete());
  for (std::size_t l = 0; l < fresh.lines().size(); ++l) {
    const NoteLine& a = kept.lines()[l];
    const NoteLine& b = fresh.lines()[l];
    ASSERT_EQ(std::tie(a.start, a.end, a.paragraph, a.endsParagraph, a.top, a.height, a.table),
              std::tie(b.start, b.end, b.paragraph, b.endsParagraph, b.top, b.height, b.table))
        << "line " << l;
    EXPECT_EQ(a.font, b.font) << "line " << l;
    EXPECT_EQ(a.indent, b.indent) << "line " << l;
    EXPECT_TRUE(std::ranges::equal(a.carets, b.carets)) << "line " << l;
  }
  if (fresh.lines().empty()) return;
  const std::size_t last = fresh.lines().back().end;
  for (const std::size_t offset : {std::size_t{0}, last / 3, last / 2, last}) {
    EXPECT_EQ(kept.lineOf(offset), fresh.lineOf(offset)) << offset;
    EXPECT_EQ(kept.boundsForRange({offset / 2, offset - offset / 2}),
              fresh.boundsForRange({offset / 2, offset - offset / 2}))
        << offset;
  }
  for (const double y : {0.0, fresh.height() / 2, fresh.height() + 50})
    EXPECT_EQ(kept.offsetAt({40, y}), fresh.offsetAt({40, y})) << y;
}

// The editor reads the layout of each revision several times (the key's handling, the scroll to
// the caret, the screen's read: shorter and longer extents by turns), sharing one line list that
// is kept across its edits; every one of those reads is a fresh layout of the same note, its
// styles and grids, whatever came before: keys and breaks in the middle, paragraphs split and
// joined, a paste too long to lay out ahead of the reads, undo to an earlier copy, a table's grid
// or the empty last paragraph's style changed without the text, and a layout still held while the
// next edit's reads change the lines.
TEST(NoteLayoutTest, EveryReadOfTheSharedLinesIsAFreshLayoutOfTheSameNote) {
  const ProportionalMeasurer measurer;
  std::u16string text;
  for (int i = 0; i < 30; ++i)
    text += u"paragraph " + std::u16string(1, u'a' + i % 26) + u" that wraps at the width\n";
  const std::size_t tableAt = text.size();
  text += u"\uFFFC\nafter the table\n";
  NoteDocument document = documentOf(text, {S::title, S::body, S::heading});
  document.setCharacterAttributes(tableAt, {.attachment = "grid"});
  const auto gridOf = [](double height) {
    return std::make_shared<const NoteTableGeometry>(
        NoteTableGeometry{.columnLefts = {0, 60}, .rowTops = {0, height}});
  };
  std::map<std::string, std::shared_ptr<const NoteTableGeometry>> grids{{"grid", gridOf(30)}};
  const NoteTableSizer tables = [&](const std::string& attachment) {
    const auto grid = grids.find(attachment);
    return grid == grids.end() ? nullptr : grid->second;
  };
  const NoteDocument original = document;
  std::optional<ParagraphAttributes> trailing;
  const std::size_t middle = 400;
  using Step = std::function<void(NoteDocument&)>;
  const std::pair<const char*, Step> steps[] = {
      {"the first reads", [](NoteDocument&) {}},
      {"a key in the middle",
       [&](NoteDocument& d) {
         d.replace({middle, 0}, u"w", {});
       }},
      {"a paragraph split in the middle",
       [&](NoteDocument& d) {
         d.replace({middle, 0}, u"\n", {});
       }},
      {"the split joined again",
       [&](NoteDocument& d) {
         d.replace({middle, 1}, u"", {});
       }},
      {"a lone carriage return in the middle",
       [&](NoteDocument& d) {
         d.replace({middle, 0}, u"\r", {});
       }},
      {"a line feed after it, one break with it",
       [&](NoteDocument& d) {
         d.replace({middle + 1, 0}, u"\n", {});
       }},
      {"a key at the start",
       [](NoteDocument& d) {
         d.replace({0, 0}, u"mm", {});
       }},
      {"a long paste in the middle",
       [&](NoteDocument& d) {
         std::u16string pasted;
         while (pasted.size() < 40'000) pasted += u"a pasted line that wraps at the width\n";
         d.replace({middle, 0}, pasted, {});
       }},
      {"undo to the note before the keys", [&](NoteDocument& d) { d = original; }},
      {"two paragraphs joined across their break",
       [&](NoteDocument& d) {
         d.replace({d.paragraphAt(middle).end - 3, 6}, u"ii", {});
       }},
      {"a style in the middle",
       [&](NoteDocument& d) {
         d.setParagraphAttributes(d.paragraphAt(middle), {.style = S::title});
       }},
      {"the table's grid grows", [&](NoteDocument&) { grids["grid"] = gridOf(90); }},
      {"the table's grid is gone", [&](NoteDocument&) { grids.clear(); }},
      {"the table's grid is back", [&](NoteDocument&) { grids["grid"] = gridOf(45); }},
      {"the empty last paragraph's style",
       [&](NoteDocument&) { trailing = ParagraphAttributes{.style = S::heading}; }},
      {"a key at the end",
       [](NoteDocument& d) {
         d.replace({d.length(), 0}, u"x", {});
       }},
      {"a break at the end",
       [](NoteDocument& d) {
         d.replace({d.length(), 0}, u"\n", {});
       }},
      {"a key before the table",
       [&](NoteDocument& d) {
         d.replace({tableAt - 1, 0}, u" ww", {});
       }},
      {"everything replaced",
       [](NoteDocument& d) {
         d.replace({0, d.length()}, u"short", {});
       }},
      {"all deleted",
       [](NoteDocument& d) {
         d.replace({0, d.length()}, u"", {});
       }},
  };
  NoteLayoutCache cache;
  std::optional<NoteLayout> held, heldFresh;
  for (const auto& [what, step] : steps) {
    SCOPED_TRACE(what);
    step(document);
    const std::size_t caret = std::min(middle, document.length());
    const NoteLayout::Extent reads[] = {{.height = 0, .offset = caret},
                                        {.height = 40, .offset = 0},
                                        {},
                                        {.height = 120, .offset = 0},
                                        {.height = 0, .offset = 0}};
    for (const auto& extent : reads) {
      const NoteLayout kept(document, 100, measurer, trailing, extent, tables, &cache);
      expectTheSameLayout(kept, NoteLayout(document, 100, measurer, trailing, extent, tables));
    }
    // The layout held since the last step is as it was laid out.
    if (held) expectTheSameLayout(*held, *heldFresh);
    held.emplace(document, 100, measurer, trailing, NoteLayout::Extent{.height = 200, .offset = 0},
                 tables, &cache);
    heldFresh.emplace(document, 100, measurer, trailing,
                      NoteLayout::Extent{.height = 200, .offset = 0}, tables);
  }
}

// Edits, grids, styles and undo at random places, each followed by reads of any extent: every
// read is a fresh layout's (line breaks of every kind, surrogate pairs and tables included).
TEST(NoteLayoutTest, RandomEditsAndReadsGiveAFreshLayoutEachTime) {
  const ProportionalMeasurer measurer;
  const std::u16string pieces[] = {u"a",      u"word ",
                                   u"\n",     u"\r\n",
                                   u"\r",     u"\U0001F600",
                                   u"\uFFFC", u"long words that wrap ",
                                   u"\n\n",   u"mmmmmmmmmmmmmmmmmmmmmmmm"};
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const auto below = [&](std::size_t n) { return n == 0 ? 0 : random() % n; };
    NoteDocument document(u"start\n");
    std::map<std::string, std::shared_ptr<const NoteTableGeometry>> grids;
    const NoteTableSizer tables = [&](const std::string& attachment) {
      const auto grid = grids.find(attachment);
      return grid == grids.end() ? nullptr : grid->second;
    };
    std::optional<ParagraphAttributes> trailing;
    std::vector<NoteDocument> saved;
    NoteLayoutCache cache;
    for (int step = 0; step < 150; ++step) {
      SCOPED_TRACE(step);
      const std::size_t length = document.length();
      const std::size_t at = below(length + 1);
      switch (below(9)) {
        case 0:
          document.setParagraphAttributes(document.paragraphAt(at),
                                          {.style = static_cast<ParagraphStyle>(below(9)),
                                           .indent = static_cast<int>(below(3))});
          break;
        case 1:
          grids["t" + std::to_string(below(3))] =
              std::make_shared<const NoteTableGeometry>(NoteTableGeometry{
                  .columnLefts = {0, 50.0 + below(3)}, .rowTops = {0, 10.0 + below(30)}});
          break;
        case 2:
          trailing = below(2) ? std::nullopt
                              : std::optional<ParagraphAttributes>(ParagraphAttributes{
                                    .style = static_cast<ParagraphStyle>(below(9)),
                                    .indent = static_cast<int>(below(3))});
          break;
        case 3:
          if (!saved.empty() && below(2)) {
            document = saved.back();  // undo: an earlier copy back
            saved.pop_back();
          } else {
            saved.push_back(document);
          }
          break;
        default: {
          std::u16string typed;
          for (std::size_t k = below(3) + 1; k-- > 0;) typed += pieces[below(std::size(pieces))];
          TextAttributes attributes{.character = {.bold = below(4) == 0}};
          if (typed == u"\uFFFC") attributes.character.attachment = "t" + std::to_string(below(3));
          const std::size_t deleted = std::min(length - at, below(3) == 0 ? below(40) : 0);
          document.replace({at, deleted}, typed, attributes);
        }
      }
      for (int read = 0; read < 3; ++read) {
        const NoteLayout::Extent extents[] = {
            {.height = 0, .offset = below(document.length() + 1)},
            {.height = static_cast<double>(below(400)), .offset = 0},
            {},
            {.height = 0, .offset = 0}};
        const auto& extent = extents[below(std::size(extents))];
        const NoteLayout kept(document, 90, measurer, trailing, extent, tables, &cache);
        ASSERT_NO_FATAL_FAILURE(expectTheSameLayout(
            kept, NoteLayout(document, 90, measurer, trailing, extent, tables)));
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace ondrel::platform::notes
