// A text view keeps its rows across edits and lays out again only what an edit touched: after
// any edit its lines are those of the same text laid out afresh, and a key typed into a text of
// megabytes lays out a few rows, not the text.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/async/TestEnvironment.h"
#include "ui/Layout.h"
#include "ui/TextView.h"

namespace ondrel::ui {
namespace {

// Every row's start and every unit's place, as a fresh view of the same text lays them out.
void expectLaidOutAsAFreshView(const TextView& edited, double width) {
  TextView fresh;
  fresh.font = edited.font;
  fresh.setString(edited.string());
  const Rect used = edited.usedRect(width);
  ASSERT_EQ(used, fresh.usedRect(width));
  const double lineHeight = edited.font.lineHeight();
  for (double top = 0; top < used.height(); top += lineHeight) {
    const auto a = edited.rowsBetween(top, top + lineHeight, width);
    const auto b = fresh.rowsBetween(top, top + lineHeight, width);
    ASSERT_EQ(a.range, b.range) << "row at " << top;
    ASSERT_EQ(a.offset, b.offset) << "row at " << top;
  }
  for (std::size_t i = 0; i <= edited.length(); ++i)
    ASSERT_EQ(edited.insertionRect(i, width), fresh.insertionRect(i, width)) << "unit " << i;
}

TEST(TextViewRowsTest, AfterEveryEditTheRowsAreThoseOfTheTextLaidOutAfresh) {
  platform::TestEnvironment env;
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> pieces;  // what the edits insert
  };
  const Case cases[] = {
      {"words and paragraphs",
       "the plan for the trip covers the museum, the harbour walk\nand dinner\n\nlater on",
       {"a", " ", "\n", "longer words here", ""}},
      {"a word wider than a line, broken at the edge",
       "key: " + std::string(90, 'k') + " tail and more words",
       {"x", " ", "", "\n"}},
      {"hyphens, runs of spaces and non-ASCII",
       "well-known   words – ça va, 你好 wörter co-operate",
       {"-", "é", "  ", "你"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextView view;
    view.font = Font::system(10);
    view.setString(c.text);
    const double width = 120;
    expectLaidOutAsAFreshView(view, width);
    std::mt19937 random(7);
    for (int edit = 0; edit < 60; ++edit) {
      SCOPED_TRACE(edit);
      const std::size_t at = random() % (view.length() + 1);
      const std::size_t removed = std::min<std::size_t>(random() % 4, view.length() - at);
      const std::string& piece = c.pieces[random() % c.pieces.size()];
      view.replaceCharacters({at, removed}, piece);
      // Two edits between layouts now and then: what they touched is laid out together.
      if (edit % 5 == 4) continue;
      expectLaidOutAsAFreshView(view, width);
    }
  }
}

TEST(TextViewRowsTest, AKeyTypedIntoTenMegabytesLaysOutAFewRows) {
  platform::TestEnvironment env;
  TextView view;
  view.frame = {0, 0, 390, 100};
  std::string pasted;
  while (pasted.size() < 10 * 1024 * 1024) pasted += "the plan for the trip covers the museum\n";
  view.insertText(pasted);
  const double width = view.frame.width();
  const double bottom = view.usedRect(width).maxY();
  for (const std::size_t at : {std::size_t{0}, view.length() / 2, view.length()}) {
    SCOPED_TRACE(at);
    view.setSelectedRange({at, 0});
    const std::size_t before = layout::textBytesMeasured();
    view.insertText("a");
    // What an update asks of it: its height, the rows to draw and the caret.
    view.documentHeight(width);
    view.rowsBetween(bottom - 300, bottom, width);
    view.insertionRect(at + 1, width);
    view.deleteBackward();
    view.usedRect(width);
    EXPECT_LT(layout::textBytesMeasured() - before, 4096u);
  }
}

}  // namespace
}  // namespace ondrel::ui
