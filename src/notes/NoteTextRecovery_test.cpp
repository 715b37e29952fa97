/*
 * Checks the text acceptance rules one by one and then the extraction built on them.
 */
#include "notes/NoteTextRecovery.h"

#include <gtest/gtest.h>

#include "testing/NoteStoreBuilder.h"

namespace ondrel {
namespace {

TEST(NoteTextRecoveryTest, FragmentTestTable) {
  struct Case {
    const char* text;
    bool plausible;
  };
  // Helvetica passes as a word with one leading capital, and the long identifier on length alone,
  // since 36 is above 17. The literal with control bytes is split because the d of "defgh" would
  // otherwise join the hex escape.
  const Case cases[] = {
      {"two words", true},
      {"Helvetica", true},
      {"camelCase", true},
      {"camelCASE", false},
      {"ABCD", false},
      {"Done.", true},
      {"{{date}}", true},
      {"# H", true},
      {"x", false},
      {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", true},
      {"abc\x01\x02"
       "defgh",
       false},  // 2 of 10 scalars unprintable
      {"qwrtzp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPlausibleTextFragment(c.text), c.plausible) << c.text;
}

TEST(NoteTextRecoveryTest, AcceptanceRejectsControlsAndAcceptsTwelveCharacters) {
  // The explicit length of 13 keeps the NUL in the string, which fails it despite the twelve
  // characters before.
  EXPECT_FALSE(isAcceptableBodyText(std::string("twelve chars\0", 13)));
  EXPECT_FALSE(isAcceptableBodyText("replacement \xef\xbf\xbd here"));
  EXPECT_TRUE(isAcceptableBodyText("abcdefghijkl"));
  EXPECT_TRUE(isAcceptableBodyText("a\nb"));
  EXPECT_FALSE(isAcceptableBodyText("qwrtzp"));
}

TEST(NoteTextRecoveryTest, TitleCaseWordListIsNotABody) {
  EXPECT_EQ(cleanedExtractedText("Helvetica\x01Courier\x01Menlo"), "");
  // The second piece is not a single capitalized word, so both pieces stay.
  EXPECT_EQ(cleanedExtractedText("Helvetica\x01is a font"), "Helvetica\nis a font");
}

TEST(NoteTextRecoveryTest, ExtractionPicksTheLongestCleanCandidate) {
  testing::ProtobufWriter w;
  // Joined, the two lines count 9 + 1 + 31 = 41 graphemes, against 31 for the longer string alone.
  w.bytes(1, std::string_view("short one"))
      .bytes(2, std::string_view("a much longer readable sentence"));
  // The whole buffer read as text wins: its control bytes split it into the two readable lines.
  EXPECT_EQ(extractBodyTextFromRawData(w.data()), "short one\na much longer readable sentence");
  EXPECT_EQ(extractBodyTextFromRawData({}), "");
  EXPECT_EQ(replacingAttachmentCharacters("\xef\xbf\xbc and \xef\xbf\xbc"),
            "[Image 1] and [Image 2]");
}

}  // namespace
}  // namespace ondrel
