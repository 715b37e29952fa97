#include "ai/core/chat/ChatMessageList.h"

#include <gtest/gtest.h>

#include <set>

namespace ondrel {
namespace {

ChatMessage message(const char* text) {
  ChatMessage m{ChatMessage::Role::user, text};
  m.id = text;
  return m;
}

// Every way of changing the list: the messages it touched get revisions no message had; the
// others keep theirs, and the identifiers' revision is renewed by a change of the identifiers or
// roles only. The list changed is a copy, which shares the original's messages until it is changed;
// the original stays as it was.
TEST(ChatMessageListTest, EveryChangeRenewsTheRevisionsOfTheMessagesItTouchesOnly) {
  const ChatMessageList original{message("a"), message("b"), message("c")};
  const std::set<std::uint64_t> seen(original.revisions().begin(), original.revisions().end());
  ASSERT_EQ(seen.size(), 3u);

  struct Case {
    const char* name;
    void (*change)(ChatMessageList&);
    std::vector<const char*> texts;
    // Which of the original messages each result element is (-1: new or changed).
    std::vector<int> keeps;
    bool sameIDs = false;
  };
  const Case cases[] = {
      {"modify",
       [](ChatMessageList& l) { l.modify(1, [](ChatMessage& m) { m.text += "!"; }); },
       {"a", "b!", "c"},
       {0, -1, 2},
       true},
      {"modify that changes the id",
       [](ChatMessageList& l) { l.modify(1, [](ChatMessage& m) { m.id = "x"; }); },
       {"a", "b", "c"},
       {0, -1, 2}},
      {"modify that changes the role",
       [](ChatMessageList& l) {
         l.modify(2, [](ChatMessage& m) { m.role = ChatMessage::Role::assistant; });
       },
       {"a", "b", "c"},
       {0, 1, -1}},
      {"modify that changes nothing",
       [](ChatMessageList& l) { l.modify(0, [](ChatMessage&) {}); },
       {"a", "b", "c"},
       {-1, 1, 2},
       true},
      {"replace",
       [](ChatMessageList& l) { l.replace(2, message("z")); },
       {"a", "b", "z"},
       {0, 1, -1}},
      {"insert",
       [](ChatMessageList& l) { l.insert(l.begin() + 1, message("x")); },
       {"a", "x", "b", "c"},
       {0, -1, 1, 2}},
      {"push_back",
       [](ChatMessageList& l) { l.push_back(message("d")); },
       {"a", "b", "c", "d"},
       {0, 1, 2, -1}},
      {"erase", [](ChatMessageList& l) { l.erase(l.begin()); }, {"b", "c"}, {1, 2}},
      {"pop_back", [](ChatMessageList& l) { l.pop_back(); }, {"a", "b"}, {0, 1}},
      {"shrinkText", [](ChatMessageList& l) { l.shrinkText(1); }, {"a", "b", "c"}, {0, 1, 2}, true},
      {"filtered",
       [](ChatMessageList& l) {
         l = l.filtered([](const ChatMessage& m) { return m.text != "b"; });
       },
       {"a", "c"},
       {0, 2}},
      {"filtered that keeps all",
       [](ChatMessageList& l) { l = l.filtered([](const ChatMessage&) { return true; }); },
       {"a", "b", "c"},
       {0, 1, 2},
       true},
      {"clear", [](ChatMessageList& l) { l.clear(); }, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatMessageList list = original;  // a copy holds the same messages, so keeps the revisions
    ASSERT_EQ(list.revisions(), original.revisions());
    ASSERT_EQ(list.data(), original.data());
    ASSERT_NE(original.idsRevision(), 0u);
    c.change(list);
    EXPECT_EQ(list.idsRevision() == original.idsRevision(), c.sameIDs);
    ASSERT_EQ(original.size(), 3u);
    EXPECT_EQ(original[0].text, "a");
    EXPECT_EQ(original[1].text, "b");
    EXPECT_EQ(original[2].text, "c");
    EXPECT_EQ(std::set<std::uint64_t>(original.revisions().begin(), original.revisions().end()),
              seen);
    ASSERT_EQ(list.size(), c.texts.size());
    ASSERT_EQ(list.revisions().size(), c.texts.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].text, c.texts[i]);
      if (c.keeps[i] >= 0) {
        EXPECT_EQ(list.revision(i), original.revision(static_cast<std::size_t>(c.keeps[i])));
      } else {
        EXPECT_FALSE(seen.contains(list.revision(i))) << i;
      }
    }
  }
}

// A long chat's list keeps at most an eighth of its length as room to grow, whichever way it grows,
// and the messages stay in their places.
TEST(ChatMessageListTest, ALongListKeepsLittleRoomUnused) {
  ChatMessageList list;
  for (int n = 0; n < 1000; ++n) {
    const std::string text = std::to_string(n);
    if (n % 3 == 2) {
      list.insert(list.begin() + 1, message(text.c_str()));
    } else {
      list.push_back(message(text.c_str()));
    }
    const std::size_t size = list.size(), room = list.items().capacity() - size;
    if (size > 64) ASSERT_LE(room, size / 8) << size;
  }
  EXPECT_EQ(list[0].text, "0");
  EXPECT_EQ(list[1].text, "998");
  EXPECT_EQ(list[2].text, "995");
  EXPECT_EQ(list.back().text, "999");
}

TEST(ChatMessageListTest, AListMadeFromMessagesGivesEachANewRevisionAndComparesMessagesOnly) {
  const std::vector<ChatMessage> messages{message("a"), message("b")};
  const ChatMessageList first = messages, second = messages;
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, messages);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_NE(first.revision(i), second.revision(i));
  EXPECT_NE(first.revision(0), first.revision(1));
}

// Handing the list on (a save of a long chat) copies no message; a list moved from is empty and
// can be used again.
TEST(ChatMessageListTest, ACopyOrAFilterKeepingAllCopiesNoMessageAndAListMovedFromIsEmpty) {
  ChatMessageList list{message("a"), message("b")};
  const ChatMessageList copy = list;
  const ChatMessageList kept = list.filtered([](const ChatMessage&) { return true; });
  EXPECT_EQ(copy.data(), list.data());
  EXPECT_EQ(kept.data(), list.data());
  ChatMessageList moved = std::move(list);
  EXPECT_EQ(moved.data(), copy.data());
  EXPECT_TRUE(list.empty());  // NOLINT: a list moved from is left empty
  list.push_back(message("c"));
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(copy.size(), 2u);
}

}  // namespace
}  // namespace ondrel
