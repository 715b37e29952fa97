/*
 * Checks the rule for Apple Notes URLs, folder names, equality and the JSON form through the
 * public functions.
 */
#include "notes/NoteSource.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "notes/NoteSearchResult.h"
#include "notes/NoteSourceJSON.h"

namespace ondrel {
namespace {

TEST(NoteSourceTest, AppleNotesOpenURLRuleTable) {
  struct Case {
    const char* url;
    bool accepted;
  };
  // The rows vary the conditions around the two accepted forms: scheme and host ignore case, the
  // item name does not, and an empty value counts as missing. The note/ form is accepted only
  // without "//".
  const Case cases[] = {
      {"applenotes://showNote?identifier=ABC", true},
      {"APPLENOTES://SHOWNOTE?identifier=ABC", true},
      {"applenotes://showNote?Identifier=ABC", false},
      {"applenotes://showNote?identifier=", false},
      {"applenotes://showNote", false},
      {"applenotes://showNote?x=1&identifier=ABC", true},
      {"applenotes:note/ABC?ownerIdentifier=XYZ", true},
      {"applenotes://note/ABC?ownerIdentifier=XYZ", false},
      {"applenotes:note/ABC", false},
      {"applenotes://showNote/note/ABC?ownerIdentifier=XYZ", false},
      {"https://example.invalid/note/ABC?ownerIdentifier=XYZ", false},
      {"file:///tmp/note", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    NoteSource source{"id", "t", "p", std::nullopt, std::nullopt, c.url};
    EXPECT_EQ(source.hasAppleNotesOpenURL(), c.accepted) << c.url;
  }
}

TEST(NoteSourceTest, FolderNameIsTheLastPathPiece) {
  NoteSearchResult result{"id", "t", "iCloud \u203A Work \u203A 2024", {}, {}, "", std::nullopt};
  EXPECT_EQ(result.folderName(), "2024");
  result.folderPath = "Notes";
  EXPECT_EQ(result.folderName(), "Notes");
  // The bare character without its spaces is not the separator, so the text stays whole.
  result.folderPath = "a\u203Ab";
  EXPECT_EQ(result.folderName(), "a\u203Ab");
  NoteSearchResult other = result;
  other.snippet = "different";
  EXPECT_NE(result, other);
}

TEST(NoteSourceTest, JsonFormWritesDatesOnlyWhenPresent) {
  NoteSource source{"id",         "Caf\xc3\xa9", "Work",
                    std::nullopt, std::nullopt,  "applenotes:note/A?ownerIdentifier=B"};
  nlohmann::json json = source;
  // The four keys are id, title, folderPath and openURL; an absent date writes no key at all, not
  // a null.
  EXPECT_EQ(json.size(), 4u);
  EXPECT_EQ(json.get<NoteSource>(), source);
  // Ten seconds after the reference date: 978307210 in Unix time is stored as 10.0.
  source.modifiedAt = platform::WallTime(std::chrono::seconds(978307200 + 10));
  json = source;
  EXPECT_EQ(json["modifiedAt"], 10.0);
  EXPECT_EQ(json.get<NoteSource>(), source);
  json.erase("openURL");
  EXPECT_THROW(json.get<NoteSource>(), nlohmann::json::exception);
  // Canonically equal titles are equal.
  NoteSource decomposed = source;
  // An e followed by U+0301 here, against the single U+00E9 above.
  decomposed.title = "Cafe\xcc\x81";
  EXPECT_EQ(decomposed, source);
}

}  // namespace
}  // namespace ondrel
