#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/Utf8.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Event.h"
#include "platform/desktop/WindowServer.h"
#include "screen/ScreenScene.h"
#include "screen/ScreenTestSupport.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel::platform::screen {
namespace {

using nlohmann::json;

// At the end of a long numbered list the editor's element holds the drawn lines' text and
// paragraphs alone, in the note's own units: each line's text is the note's at its offsets, its
// paragraph's start is where the note's paragraph starts, and the last item is still numbered
// by its place in the whole list. The list's row shows the shown note's title as typed.
TEST(ScreenSceneNotesTest, TheEndOfALongNoteSendsOnlyTheDrawnLinesTextAndParagraphs) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory folder("screen");
  auto notes = launchFrontmostNotes(folder.path(), env);
  notes->focusEditor();
  std::string text = "Steps";
  for (int i = 1; i <= 3000; ++i) text += "\nStep " + std::to_string(i) + " of the long list";
  Accessibility::setAttributeValue(notes->editorNode()->element(), AXAttribute::kValue,
                                   AXObject::string(text));
  notes->setSelection({6, text.size() - 6});
  ASSERT_TRUE(notes->clickMenuItem("Format", "Numbered List"));
  notes->setSelection({text.size(), 0});
  notes->scrollEditor(-1e9);  // to the end
  env.runUntilIdle();

  ScreenScene scene;
  const auto drawn = byID(parsed(scene.fullScene()));
  const json* editor = find(drawn, "textbox", "Note");
  ASSERT_NE(editor, nullptr);
  const std::u16string note = notes->editorText();
  const std::u16string sent = utf16FromUTF8((*editor)["v"].get<std::string>());
  EXPECT_LT(sent.size(), 5000u);
  EXPECT_TRUE(sent.ends_with(u"Step 3000 of the long list"));
  const auto base = (*editor)["vo"].get<std::size_t>();
  const auto first = (*editor)["po"].get<std::size_t>();
  const json& paragraphs = (*editor)["ps"];
  const json& starts = (*editor)["pa"];
  ASSERT_EQ(paragraphs.size(), starts.size());
  EXPECT_EQ(paragraphs.back(), json::parse(R"({"st":"nl","mk":"3000."})"));
  EXPECT_EQ(note.substr(starts.back().get<std::size_t>()), u"Step 3000 of the long list");
  for (const auto& line : (*editor)["ls"]) {
    const auto from = line[0].get<std::size_t>(), to = line[1].get<std::size_t>();
    const auto paragraph = line[2].get<std::size_t>();
    ASSERT_GE(from, base);
    ASSERT_GE(paragraph, first);
    ASSERT_LT(paragraph - first, starts.size());
    EXPECT_EQ(sent.substr(from - base, to - from), note.substr(from, to - from));
    const auto start = starts[paragraph - first].get<std::size_t>();
    EXPECT_TRUE(start == 0 || note[start - 1] == u'\n') << start;
    EXPECT_LE(start, from);
  }

  // The note list's row shows the title as typed, before Notes saves it.
  notes->setSelection({5, 0});
  WindowServer::shared().pressKey(*KeyCode::keyCodeFor('s'), 0, std::string("s"));
  env.runUntilIdle();
  EXPECT_NE(find(byID(parsed(scene.fullScene())), "option", "Stepss"), nullptr);
}

}  // namespace
}  // namespace ondrel::platform::screen
