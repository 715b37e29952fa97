#include "settings/TemplatesSettingsPane.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

// The store gives a template's body back as Markdown; its row reads as the note does in Notes.
TEST(TemplatesSettingsPaneTest, RowSubtitleShowsTheFirstLineAsAPersonReadsIt) {
  struct Case {
    const char* text;
    const char* account;
    const char* folder;
    const char* subtitle;
  };
  const Case cases[] = {
      {"# Meeting Notes\n\n## Agenda", "iCloud", "Templates", "iCloud - Templates - Meeting Notes"},
      {"\n\n### **Weekly** review", "iCloud", " ", "iCloud - Weekly review"},
      {"- [Plan](https://e.org) for `today`", "", "", "Plan for today"},
      {"Plain first line\nsecond", " ", "templates", "templates - Plain first line"},
      {"#hashtag stays", "", "", "#hashtag stays"},
  };
  for (const auto& c : cases) {
    NoteTemplate noteTemplate{.id = "x", .title = "", .plainText = c.text};
    noteTemplate.accountName = c.account;
    noteTemplate.folderName = c.folder;
    EXPECT_EQ(TemplatesSettingsPane::rowSubtitle(noteTemplate), c.subtitle) << c.text;
  }
}

}  // namespace
}  // namespace ondrel
