#include "platform/SharedText.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace ondrel::platform {
namespace {

// A shared text must read and compare as the `std::string` it replaced: a record's equality (a
// chat's messages) depends on it, whether the text is empty, short or long, held once or shared.
TEST(SharedTextTest, ReadsAndComparesAsItsCharacters) {
  const std::vector<std::string> values = {"", "a", "short", std::string(300, 'x'),
                                           std::string(300, 'y')};
  for (const auto& a : values) {
    for (const auto& b : values) {
      const SharedText textA = a, textB = b;
      EXPECT_EQ(textA == textB, a == b);
      EXPECT_EQ(textA == b, a == b);
      EXPECT_EQ(textA < textB, a < b);
    }
    const SharedText text = a;
    EXPECT_EQ(text.str(), a);
    EXPECT_EQ(std::string_view(text), a);
    EXPECT_EQ(text.size(), a.size());
    EXPECT_EQ(text.empty(), a.empty());
    EXPECT_EQ(text + "!", a + "!");
  }
}

// Copies share the characters, and an edit of one (an append, a shrink, an assignment) never shows
// in another.
TEST(SharedTextTest, AnEditOfOneCopyLeavesTheOthersAsTheyWere) {
  SharedText question = std::string(100, 'q');
  SharedText request = question;
  EXPECT_TRUE(request.sharesWith(question));
  request += " and more";
  EXPECT_FALSE(request.sharesWith(question));
  EXPECT_EQ(question, std::string(100, 'q'));
  EXPECT_EQ(request, std::string(100, 'q') + " and more");

  SharedText answer;
  answer += "streamed";
  answer.edit().reserve(1000);
  SharedText saved = answer;
  answer.shrink_to_fit();
  EXPECT_GE(saved.str().capacity(), 1000u);  // the shared characters were not touched
  EXPECT_EQ(answer, saved);
  answer = "replaced";
  EXPECT_EQ(saved, "streamed");
  saved.clear();
  EXPECT_TRUE(saved.empty());
  EXPECT_EQ(saved, SharedText());
}

// A chat's messages are read by the history's thread while the panel's thread edits its own copy:
// the reader sees the text it copied, whole.
TEST(SharedTextTest, ACopyReadOnAnotherThreadKeepsItsText) {
  SharedText answer = std::string(64, 'a');
  std::vector<SharedText> copies(200, answer);
  std::thread reader([copies = std::move(copies)] {
    for (const auto& copy : copies) EXPECT_EQ(copy, std::string(64, 'a'));
  });
  for (int i = 0; i < 200; ++i) answer += "b";
  reader.join();
  EXPECT_EQ(answer, std::string(64, 'a') + std::string(200, 'b'));
}

}  // namespace
}  // namespace ondrel::platform
