/*
 * Runs the chat session store against real files in a temporary folder. A typical test opens a
 * store on the fixture's path, changes it, drains the shared I/O queue so the bytes are on disk,
 * then reads the file directly or opens a second store on the same path to see what a restart
 * would find. Expected file contents are built with the same session encoder, so they are compared
 * byte for byte. The log sink and the replace interruption hook outlive a single test, so the
 * fixture resets both after a final drain.
 */
#include "chat/ChatSessionStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>

#include "ai/core/wire/JSONValue.h"
#include "chat/ChatSessionJSON.h"
#include "platform/Files.h"
#include "platform/Logger.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using platform::Files;

// A fixed clock reading: session dates count back from it, and a record without dates takes it
// when decoded, so ordering and cutoffs do not depend on when the tests run.
const platform::WallTime kStoreNow{std::chrono::seconds(1767225600)};

// Builds a session with one user message, created at the same moment as the session, so
// `minutesAgo` alone decides where it stands in the list. The id must have at least 34 characters,
// because `substr(34)` throws on a shorter one. The last two characters of a 36-character id
// complete the message id: uuid(1) gives one ending in 01, and ids that differ by 100 would share
// it.
ChatSession makeSession(std::string id, int minutesAgo, std::string text = "Hello") {
  ChatSession session;
  session.id = std::move(id);
  session.createdAt = kStoreNow - std::chrono::minutes(minutesAgo);
  session.model = "gpt-5";
  session.noteContext.appName = "Apple Notes";
  session.noteContext.capturedAt = session.createdAt;
  session.messages = {
      ChatMessage{.role = ChatMessage::Role::user,
                  .text = std::move(text),
                  .id = "D0D0D0D0-0000-4000-8000-0000000000" + session.id.substr(34),
                  .createdAt = session.createdAt}};
  return session;
}

// Zero-pads `n` to twelve digits, so uuid(7) ends in 000000000007. The 36 characters and the
// terminator fit the 40-byte buffer.
std::string uuid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

class ChatSessionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures the fixture and other code may log from another thread, hence the mutex.
    // Other categories are dropped so that tests can count the store's own messages exactly.
    platform::Logger::setSink([this](const platform::LogRecord& record) {
      if (record.category != "ChatSessionStore") return;
      std::lock_guard lock(mutex_);
      logs_.push_back(record.message);
    });
  }
  // The drain has to come first: a write still queued could otherwise log through a sink, or call
  // a hook, whose captured objects are about to go.
  void TearDown() override {
    ChatSessionStore::drainIOQueue();
    Files::setAtomicReplaceInterruptionForTesting(nullptr);
    platform::Logger::setSink(nullptr);
  }
  // Loads whatever is on disk at this moment, so callers drain first when they want to see an
  // earlier store's last save. Each call gives an independent store on the same path, which is how
  // the tests imitate a restart.
  ChatSessionStore open() {
    return ChatSessionStore(file_, [] { return kStoreNow; });
  }
  // Goes through `sessions()`, so it decodes every record and waits for the queue; it is not a
  // check of the summaries alone.
  std::vector<std::string> ids(const ChatSessionStore& store) {
    std::vector<std::string> result;
    for (const auto& session : store.sessions()) result.push_back(session.id);
    return result;
  }
  std::vector<std::string> logs() {
    std::lock_guard lock(mutex_);
    return logs_;
  }
  // The trailing hyphen of the prefix tells files set aside from the history and its summaries,
  // whose names go on with a dot. The folder has to exist, or the iterator throws.
  std::vector<fs::path> asideFiles() {
    std::vector<fs::path> result;
    for (const auto& entry : fs::directory_iterator(folder_.path() / "Ondrel")) {
      if (entry.path().filename().string().starts_with("chat-sessions-"))
        result.push_back(entry.path());
    }
    return result;
  }

  // Declared before `file_`, whose initializer uses it; members are initialized in declaration
  // order. The "Ondrel" subfolder is not made here, so tests that place a file by hand create it
  // first.
  testing::TemporaryDirectory folder_{"chat-store"};
  fs::path file_ = folder_.path() / "Ondrel" / "chat-sessions.json";
  std::mutex mutex_;
  std::vector<std::string> logs_;
};

TEST_F(ChatSessionStoreTest, NoFileStartsEmptyAndTheFirstSaveCreatesIt) {
  ChatSessionStore store = open();
  EXPECT_EQ(store.sessionCount(), 0u);
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_TRUE(logs().empty());
  // Removing nothing still writes the file: an empty list is saved as "[]", which is the size of 2
  // checked below.
  store.removeAll();
  ChatSessionStore::drainIOQueue();
  EXPECT_EQ(Files::readAll(file_).value(), "[]");
  EXPECT_EQ(store.storageByteCount(), 2);
}

// Ages 30, 10, 20 and 10 minutes give the order 4, 2, 3, 1: the two with equal activity stand with
// the later upsert first, and the reopened store must keep that tie as it was.
TEST_F(ChatSessionStoreTest, SessionsComeBackInOrderAfterARestart) {
  {
    ChatSessionStore store = open();
    store.upsert(makeSession(uuid(1), 30));
    store.upsert(makeSession(uuid(2), 10));
    store.upsert(makeSession(uuid(3), 20));
    store.upsert(makeSession(uuid(4), 10));  // equal activity: the upserted one first
    EXPECT_EQ(ids(store), (std::vector{uuid(4), uuid(2), uuid(3), uuid(1)}));
  }
  ChatSessionStore::drainIOQueue();
  ChatSessionStore reopened = open();
  EXPECT_EQ(ids(reopened), (std::vector{uuid(4), uuid(2), uuid(3), uuid(1)}));
  EXPECT_EQ(reopened.session(uuid(3)), makeSession(uuid(3), 20));

  // The cutoff is exclusive. Session 3, exactly 20 minutes old, stays, and only session 1 at 30
  // minutes goes; the second call with the same cutoff therefore finds nothing.
  EXPECT_EQ(reopened.removeSessions(kStoreNow - std::chrono::minutes(20)), std::vector{uuid(1)});
  EXPECT_TRUE(reopened.removeSessions(kStoreNow - std::chrono::minutes(20)).empty());
  reopened.deleteSession(uuid(2));
  EXPECT_EQ(reopened.removeAll(), (std::vector{uuid(4), uuid(3)}));
}

// A session saved with its last messages left out is the session without them: in the list, read
// back, and in the file a fresh store reads. The list it was handed keeps all of them.
TEST_F(ChatSessionStoreTest, ASessionSavedWithoutItsLastMessagesIsTheSessionWithoutThem) {
  ChatSession whole = makeSession(uuid(1), 30, "First question");
  // Minutes are counted from the session's creation. The last message comes at +9 and the one
  // before at +2, so a summary that wrongly counted a message left out would show a later activity
  // date.
  auto later = [&](ChatMessage::Role role, int n, int minutes) {
    return ChatMessage{.role = role,
                       .text = "message " + std::to_string(n),
                       .id = uuid(100 + n),
                       .createdAt = whole.createdAt + std::chrono::minutes(minutes)};
  };
  whole.messages.push_back(later(ChatMessage::Role::assistant, 1, 1));
  whole.messages.push_back(later(ChatMessage::Role::user, 2, 2));
  whole.messages.push_back(later(ChatMessage::Role::assistant, 3, 9));
  // The counts cover saving none of the four messages, the first alone, all but the last, and all
  // of them.
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{4}}) {
    SCOPED_TRACE(count);
    ChatSession saved = whole;
    saved.messages.erase(saved.messages.begin() + static_cast<std::ptrdiff_t>(count),
                         saved.messages.end());
    ChatSession expected = saved;
    ChatSessionStore store = open();
    const ChatSession handed = whole;
    store.upsert(handed, count);
    EXPECT_EQ(handed.messages.size(), 4u);
    EXPECT_EQ(store.session(uuid(1)), expected);
    // A second store is given the already shortened session through the plain `upsert`. Equal
    // summaries and equal files show that passing a count is the same as cutting the list
    // beforehand. Both stores share one queue, so the single drain below covers both files.
    ChatSessionStore reference(folder_.path() / "reference.json", [] { return kStoreNow; });
    reference.upsert(saved);
    EXPECT_EQ(store.summary(uuid(1)), reference.summary(uuid(1)));
    ChatSessionStore::drainIOQueue();
    EXPECT_EQ(Files::readAll(file_).value(),
              Files::readAll(folder_.path() / "reference.json").value());
    EXPECT_EQ(open().session(uuid(1)), expected);
    // Empties both histories so that the next count does not start with this one's session.
    store.removeAll();
    reference.removeAll();
  }
}

// The store keeps records, not messages: a session comes back whole, the file is the array of the
// current encodings (an old-form session on disk is rewritten in the current form at the next
// save), and the summary a turn reads carries no messages.
TEST_F(ChatSessionStoreTest, SessionsAreKeptAsTheirRecordsAndWrittenInTheCurrentForm) {
  ASSERT_TRUE(Files::createDirectories(file_.parent_path()));
  ASSERT_TRUE(
      Files::atomicReplace(file_, "[ {\"id\":\"" + uuid(1) + "\", \"model\":\"gpt-5\"} ]", 0600));
  ChatSessionStore store = open();
  // The old record has no dates, so it takes the fixed clock's reading as its activity. That is
  // newer than the session added at five minutes before, which is why `older` comes first in the
  // expected file.
  ChatSession older = store.session(uuid(1)).value();
  const ChatSession session = makeSession(uuid(2), 5, "Plan the trip\nwith stops");
  store.upsert(session);
  EXPECT_EQ(store.session(uuid(2)), session);
  const auto summary = store.summary(uuid(2)).value();
  EXPECT_TRUE(summary.header.messages.empty());
  EXPECT_EQ(summary.header.model, "gpt-5");
  // The title is the first line of the message only; "with stops" is left out.
  EXPECT_EQ(summary.displayTitle, "Plan the trip");
  EXPECT_EQ(summary.lastActivityDate, session.createdAt);
  EXPECT_FALSE(store.summary(uuid(3)));
  EXPECT_FALSE(store.session(uuid(3)));

  ChatSessionStore::drainIOQueue();
  const std::string expected =
      JSONValue(JSONValue::Array{encodedChatSession(older), encodedChatSession(session)})
          .serialized();
  EXPECT_EQ(Files::readAll(file_).value(), expected);
  store.deleteSession(uuid(1));
  ChatSessionStore::drainIOQueue();
  EXPECT_EQ(Files::readAll(file_).value(),
            JSONValue(JSONValue::Array{encodedChatSession(session)}).serialized());
  EXPECT_EQ(store.sessions(), std::vector{session});
}

// A record of the old form takes its missing dates from the clock when it is read; the session
// opened, listed and saved afterwards keeps the dates its summary was read with, however far the
// clock has moved since.
TEST_F(ChatSessionStoreTest, AnOldFormSessionKeepsTheDatesItWasFirstReadWith) {
  ASSERT_TRUE(Files::createDirectories(file_.parent_path()));
  ASSERT_TRUE(Files::atomicReplace(
      file_, "[{\"id\":\"" + uuid(1) + "\",\"noteContextSnapshot\":\"Roses\"}]", 0600));
  // Each reading of the clock is one second later than the last, so a date taken again at a later
  // decode would differ and be noticed. The counter is atomic because the store may read the clock
  // on its queue, and it is declared before the store so that it outlives it.
  std::atomic<int> ticks{0};
  ChatSessionStore store(file_, [&] { return kStoreNow + std::chrono::seconds(++ticks); });
  const ChatSession header = store.summary(uuid(1)).value().header;
  EXPECT_EQ(header.noteContext.noteText, "Roses");
  // The two dates differ because each came from its own reading of the clock, which shows that the
  // ticking clock was really used.
  EXPECT_NE(header.createdAt, header.noteContext.capturedAt);
  ChatSessionStore::drainIOQueue();
  const ChatSession opened = store.session(uuid(1)).value();
  EXPECT_EQ(opened.createdAt, header.createdAt);
  EXPECT_EQ(opened.noteContext, header.noteContext);
  EXPECT_EQ(store.sessions(), std::vector{opened});

  store.upsert(makeSession(uuid(2), 5));
  ChatSessionStore::drainIOQueue();
  // Opened with the fixed clock, so the dates can match only if the save wrote them into the
  // record.
  ChatSessionStore reopened = open();
  EXPECT_EQ(reopened.session(uuid(1)), opened);
}

TEST_F(ChatSessionStoreTest, AnUndecodableSessionIsSkippedAndTheFileKeptAside) {
  ASSERT_TRUE(Files::createDirectories(file_.parent_path()));
  // Four elements, of which the first alone is readable: the second has an id that is not a UUID,
  // the third is not valid JSON, and the fourth has a `createdAt` with a fraction of a second. The
  // broken syntax of one element must not cost the rest of the array, and each skipped element is
  // logged once.
  const std::string content = "[{\"id\":\"" + uuid(1) +
                              "\"},{\"id\":\"broken\"},{\"id\":},{\"id\":\"" + uuid(2) +
                              "\",\"createdAt\":\"2025-03-01T09:30:00.25Z\"}]";
  ASSERT_TRUE(Files::atomicReplace(file_, content));
  ChatSessionStore store = open();
  EXPECT_EQ(ids(store), std::vector{uuid(1)});
  EXPECT_EQ(store.loadReport().skippedCount, 3u);
  EXPECT_FALSE(store.loadReport().startedEmptyAfterDamage);
  ASSERT_TRUE(store.loadReport().setAsidePath);
  EXPECT_EQ(Files::readAll(*store.loadReport().setAsidePath).value(), content);
  EXPECT_EQ(logs().size(), 3u);
}

TEST_F(ChatSessionStoreTest, AnUnreadableFileIsMovedAsideBeforeAnythingIsSaved) {
  // One content is not JSON at all, the other is valid JSON but an object instead of an array;
  // both count as damage to the whole file.
  for (std::string_view content : {"{not json", "{\"id\":1}"}) {
    ASSERT_TRUE(Files::createDirectories(file_.parent_path()));
    ASSERT_TRUE(Files::atomicReplace(file_, content));
    ChatSessionStore store = open();
    EXPECT_EQ(store.sessionCount(), 0u);
    EXPECT_TRUE(store.loadReport().startedEmptyAfterDamage);
    ASSERT_TRUE(store.loadReport().setAsidePath);
    EXPECT_EQ(store.loadReport().setAsidePath->filename().string().substr(0, 25),
              "chat-sessions-unreadable-");
    EXPECT_EQ(Files::readAll(*store.loadReport().setAsidePath).value(), content);
    store.upsert(makeSession(uuid(1), 1));
    ChatSessionStore::drainIOQueue();
    EXPECT_EQ(open().sessionCount(), 1u);
  }
  // The clock stands still, so both passes produce the same timestamp, and the second file must
  // not replace the first.
  EXPECT_EQ(asideFiles().size(), 2u);  // the second one under a name of its own
}

// A save interrupted at each point of the replacement, as a crash would leave it: the next start
// reads the complete old history or the complete new one.
TEST_F(ChatSessionStoreTest, AnInterruptedSaveLeavesTheOldOrTheNewHistory) {
  using Step = Files::AtomicReplaceStep;
  // `step` is the last point the replacement reaches. The new history counts only once the rename
  // has happened; at every earlier point the path still names the old file.
  struct Case {
    Step step;
    bool expectNew;
  };
  for (const Case& c :
       {Case{Step::created, false}, Case{Step::partlyWritten, false}, Case{Step::written, false},
        Case{Step::flushed, false}, Case{Step::renamed, true}}) {
    std::error_code ignored;
    fs::remove_all(file_.parent_path(), ignored);
    {
      ChatSessionStore store = open();
      store.upsert(makeSession(uuid(1), 5, std::string(4000, 'o')));
      // The first save has to finish before the hook is set, or it would be the one cut short and
      // there would be no old history to fall back on.
      ChatSessionStore::drainIOQueue();
      Files::setAtomicReplaceInterruptionForTesting([&](Step step) { return step != c.step; });
      store.upsert(makeSession(uuid(2), 1, std::string(4000, 'n')));
      // The write runs on the queue, so the hook must stay in place until the drain returns;
      // clearing it earlier could let the save go through whole.
      ChatSessionStore::drainIOQueue();
      Files::setAtomicReplaceInterruptionForTesting(nullptr);
      // The running store still has both, whatever the disk holds.
      EXPECT_EQ(store.session(uuid(1)), makeSession(uuid(1), 5, std::string(4000, 'o')));
      EXPECT_EQ(store.session(uuid(2)), makeSession(uuid(2), 1, std::string(4000, 'n')));
    }
    ChatSessionStore next = open();
    EXPECT_EQ(next.loadReport().skippedCount, 0u);
    EXPECT_FALSE(next.loadReport().startedEmptyAfterDamage);
    // Session 2 is the newer one, so it leads when the new history is expected; otherwise session
    // 1 stands alone.
    EXPECT_EQ(ids(next), c.expectNew ? (std::vector{uuid(2), uuid(1)}) : std::vector{uuid(1)})
        << static_cast<int>(c.step);
    // Only the history and its summaries are left in the folder: the cut-short temporary file is
    // gone.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file_.parent_path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"chat-sessions.json", "chat-sessions.summaries.json"}));
  }
}

// Written sessions are read back from the file the store wrote: a path replaced since does not
// change them; a file written into by another program is read again, each session as it now is.
TEST_F(ChatSessionStoreTest, WrittenSessionsAreReadFromTheFileTheStoreWrote) {
  const ChatSession first = makeSession(uuid(1), 5, "Plan the trip");
  const ChatSession second = makeSession(uuid(2), 1, "Pack the bags");
  {
    ChatSessionStore store = open();
    store.upsert(first);
    store.upsert(second);
    ChatSessionStore::drainIOQueue();
    // This puts a new file at the path and leaves the one the store holds open untouched, so both
    // sessions can still be read and nothing is logged.
    ASSERT_TRUE(Files::atomicReplace(file_, "[]", 0600));
    EXPECT_EQ(store.sessions(), (std::vector{second, first}));
    EXPECT_TRUE(logs().empty());
    store.deleteSession(uuid(2));
    ChatSessionStore::drainIOQueue();
    EXPECT_EQ(Files::readAll(file_).value(),
              JSONValue(JSONValue::Array{encodedChatSession(first)}).serialized());
  }

  ChatSessionStore store = open();
  store.upsert(second);
  ChatSessionStore::drainIOQueue();
  ASSERT_EQ(store.sessionCount(), 2u);
  // In place, as an editor that truncates and writes would: the second session is gone and the
  // first reads differently.
  ChatSession edited = first;
  edited.messages.modify(0, [](ChatMessage& m) { m.text = "Plan the trip to the coast"; });
  {
    // Truncating writes into the very file the store holds open, unlike the replacement above. The
    // inner scope closes the stream, so the bytes are out before the store reads.
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    out << JSONValue(JSONValue::Array{encodedChatSession(edited)}).serialized();
  }
  EXPECT_EQ(store.session(uuid(1)), edited);
  EXPECT_FALSE(store.session(uuid(2)));
  const auto messages = logs();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "The chat history file was changed by another program; reading it again"),
            messages.end());
  const ChatSession third = makeSession(uuid(3), 0, "Book the ferry");
  store.upsert(third);
  ChatSessionStore::drainIOQueue();
  // The save after the outside change builds on what was read again: the edited text stays and the
  // second session does not return.
  EXPECT_EQ(open().sessions(), (std::vector{third, edited}));
}

// A session saved again is written from the messages it kept and the ones that changed; whatever
// the changes, the file reads as the whole session encoded anew would.
TEST_F(ChatSessionStoreTest, ASessionSavedAgainIsWrittenAsItsWholeEncodingWould) {
  // Even numbers make user messages, odd ones assistant messages. All carry the clock's reading,
  // which keeps this session ahead of `other`, nine minutes old, in every expected file.
  auto message = [](std::string text, int n, bool transient = false) {
    return ChatMessage{.role = n % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user,
                       .text = std::move(text),
                       .id = uuid(100 + n),
                       .isTransient = transient,
                       .createdAt = kStoreNow};
  };
  ChatSession session = makeSession(uuid(1), 5, "Plan the trip");
  session.messages.push_back(message("A passing note", 1, true));
  // The quotation marks are escaped in JSON, so the encoded text is longer than the message;
  // copying by the message's own length would go wrong here.
  session.messages.push_back(message("Take the coast road, \"slowly\"", 2));
  const ChatSession other = makeSession(uuid(2), 9, "Pack the bags");
  ChatSessionStore store = open();
  store.upsert(other);
  auto written = [&] {
    ChatSessionStore::drainIOQueue();
    return Files::readAll(file_).value();
  };
  auto whole = [&] {
    return JSONValue(JSONValue::Array{encodedChatSession(session), encodedChatSession(other)})
        .serialized();
  };
  struct Step {
    const char* name;
    std::function<void(ChatMessageList&)> change;
  };
  // The changes add up on one session, so order matters. After the first message is removed and
  // "Hi" is put in front, the passing note is again at index 1, where the last step expects it.
  const Step steps[] = {
      {"first save", [](ChatMessageList&) {}},
      {"nothing changed", [](ChatMessageList&) {}},
      {"a message in the middle edited",
       [](ChatMessageList& m) { m.modify(2, [](ChatMessage& x) { x.text += " — or the pass"; }); }},
      {"one added", [&](ChatMessageList& m) { m.push_back(message("Both are fine", 3)); }},
      {"the first removed", [](ChatMessageList& m) { m.erase(m.begin()); }},
      {"one put first", [&](ChatMessageList& m) { m.insert(m.begin(), message("Hi", 4)); }},
      {"the transient one kept",
       [](ChatMessageList& m) { m.modify(1, [](ChatMessage& x) { x.isTransient = false; }); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(session.messages);
    store.upsert(session);
    EXPECT_EQ(written(), whole());
  }
  // Another program rewrites a message of the file: the running store's own messages are what
  // it writes next, not what lies at the old places.
  ChatSession rewritten = session;
  rewritten.messages.modify(1, [](ChatMessage& x) { x.text = "Something else entirely"; });
  {
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    out << JSONValue(JSONValue::Array{encodedChatSession(rewritten), encodedChatSession(other)})
               .serialized();
  }
  session.messages.push_back(message("Last one", 5));
  store.upsert(session);
  EXPECT_EQ(written(), whole());
  EXPECT_EQ(open().session(uuid(1)), session);
}

// Sessions of every shape a summary reads: a start that reads the summaries lists what a start
// that decodes every record lists, in the same order. It reads no record: one changed behind the
// store's back, leaving the file's size and times as they were, still shows as summarised.
TEST_F(ChatSessionStoreTest, AStartReadsTheSummariesAndListsWhatTheRecordsHold) {
  auto message = [](ChatMessage::Role role, std::string text, int seconds, bool transient = false) {
    static int n = 0;
    return ChatMessage{.role = role,
                       .text = std::move(text),
                       .id = uuid(500 + n++),
                       .isTransient = transient,
                       .createdAt = kStoreNow + std::chrono::seconds(seconds)};
  };
  using Role = ChatMessage::Role;
  std::vector<ChatSession> sessions;
  // Returns a reference into the vector, valid only until the next `add`, which may move the
  // elements. That is why `rich` is filled in completely before the session without messages is
  // added.
  auto add = [&](int minutesAgo, std::vector<ChatMessage> messages) -> ChatSession& {
    ChatSession& session =
        sessions.emplace_back(makeSession(uuid(sessions.size() + 1), minutesAgo));
    session.messages = std::move(messages);
    return session;
  };
  add(1, {message(Role::user, "Plan the trip", 1), message(Role::assistant, "Sure", 2)})
      .generatedTitle = "Trip planning";
  add(2, {message(Role::assistant, "Welcome", 3),
          message(Role::user, "  \n  Pack the bags  \nand the maps", 4),
          message(Role::user, "Later question", 5)});
  add(3, {message(Role::assistant, "Only an answer", 6)});
  add(4, {message(Role::user, std::string(60, 'w') + " and more", 7)});
  add(5, {message(Role::user, "Newest is not last", 30), message(Role::assistant, "Older", 8)});
  add(6, {message(Role::user, "A passing note", 40, true), message(Role::user, "Kept", 9),
          message(Role::assistant, "Streaming", 50, true)});
  ChatSession& rich = add(7, {message(Role::user, "With images", 10)});
  rich.noteImages = {{"png", "images/a.png", 42}};
  rich.codexThreadID = "thread-1";
  rich.reasoningEffort = "high";
  add(8, {});
  {
    ChatSessionStore store = open();
    for (const auto& session : sessions) store.upsert(session);
  }
  ChatSessionStore::drainIOQueue();
  const fs::path summaries = file_.parent_path() / "chat-sessions.summaries.json";
  ASSERT_TRUE(fs::exists(summaries));
  auto listed = [&](const ChatSessionStore& store) {
    std::vector<ChatSessionStore::Summary> result;
    for (const auto& id : ids(store)) result.push_back(store.summary(id).value());
    return result;
  };
  // This start finds the summaries file; the one after its removal has to decode the records.
  // Equal lists show that both ways agree.
  const auto bySummaries = listed(open());
  const std::string summariesText = Files::readAll(summaries).value();
  fs::remove(summaries);
  const auto byRecords = listed(open());
  ASSERT_EQ(bySummaries.size(), sessions.size());
  EXPECT_EQ(bySummaries, byRecords);
  // Dereferences the result without checking it, so `n` must be one of the ids 1 to 8 added above.
  auto of = [&](int n) {
    return *std::find_if(bySummaries.begin(), bySummaries.end(),
                         [&](const auto& summary) { return summary.header.id == uuid(n); });
  };
  EXPECT_EQ(of(2).displayTitle, "Pack the bags");
  // The message begins with 60 letters; the title keeps 48 characters and ends with an ellipsis.
  EXPECT_EQ(of(4).displayTitle, std::string(48, 'w') + "\u2026");
  // The first message, at 30 seconds, is newer than the last, at 8, so activity is the newest date
  // and not the last position.
  EXPECT_EQ(of(5).lastActivityDate, kStoreNow + std::chrono::seconds(30));
  EXPECT_EQ(of(6).displayTitle, "Kept");
  EXPECT_EQ(of(7).header.codexThreadID, "thread-1");

  // The first user message of the second session rewritten in place, its times put back.
  ChatSessionStore::drainIOQueue();
  ASSERT_TRUE(Files::atomicReplace(summaries, summariesText));
  std::string history = Files::readAll(file_).value();
  const auto modified = fs::last_write_time(file_);
  // Both texts have 13 characters, so the file keeps its size, and the stream opened for reading
  // and writing does not truncate it.
  history.replace(history.find("Pack the bags"), 13, "Pack the box!");
  { std::ofstream(file_, std::ios::binary | std::ios::in | std::ios::out) << history; }
  // Must follow the closing of the stream, since writing sets a new time.
  fs::last_write_time(file_, modified);
  ChatSessionStore store = open();
  // The old title proves that the start took the summary without reading the record; opening the
  // session then decodes the record and shows the new text.
  EXPECT_EQ(store.summary(uuid(2))->displayTitle, "Pack the bags");
  EXPECT_EQ(store.session(uuid(2))->messages[1].text, "  \n  Pack the box!  \nand the maps");
}

// Summaries that do not describe the history as it is are not used, whatever left them so: the
// start lists what the history holds, and the next start can read summaries again.
TEST_F(ChatSessionStoreTest, SummariesThatDoNotDescribeTheHistoryAreNotUsed) {
  const fs::path summaries = file_.parent_path() / "chat-sessions.summaries.json";
  const ChatSession first = makeSession(uuid(1), 5, "Plan the trip");
  const ChatSession second = makeSession(uuid(2), 1, "Pack the bags");
  ChatSession renamed = first;
  renamed.generatedTitle = "Renamed elsewhere";
  struct Case {
    const char* name;
    // Returns nothing because the assertions used inside need that. A failed one leaves only this
    // function, not the test.
    std::function<void()> change;
    std::vector<std::string> titles;
  };
  const auto history = [](std::vector<ChatSession> sessions) {
    JSONValue::Array array;
    for (const auto& session : sessions) array.push_back(encodedChatSession(session));
    return JSONValue(std::move(array)).serialized();
  };
  // Captured by reference and filled anew in each pass before `change` runs. It describes a
  // history with the first session alone, so a start that trusted it would miss the second.
  std::string before;  // the summaries before the last save
  const Case cases[] = {
      {"the history replaced by another program",
       [&] { ASSERT_TRUE(Files::atomicReplace(file_, history({renamed}))); },
       {"Renamed elsewhere"}},
      {"the history written in place",
       [&] {
         std::ofstream(file_, std::ios::binary | std::ios::trunc) << history({second, renamed});
       },
       {"Pack the bags", "Renamed elsewhere"}},
      {"the summaries cut short",
       [&] { fs::resize_file(summaries, fs::file_size(summaries) - 40); },
       {"Pack the bags", "Plan the trip"}},
      {"the summaries not a list",
       [&] { ASSERT_TRUE(Files::atomicReplace(summaries, "{}")); },
       {"Pack the bags", "Plan the trip"}},
      {"the summaries of the history before the last save",
       [&] { ASSERT_TRUE(Files::atomicReplace(summaries, before)); },
       {"Pack the bags", "Plan the trip"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(file_.parent_path(), ignored);
    {
      ChatSessionStore store = open();
      store.upsert(first);
      ChatSessionStore::drainIOQueue();
      before = Files::readAll(summaries).value();
      store.upsert(second);
    }
    ChatSessionStore::drainIOQueue();
    c.change();
    // The first start meets the mismatch and has to read the history itself; the drain lets its
    // new summaries reach the disk, and the second start must list the same titles.
    for (int start = 0; start < 2; ++start) {
      ChatSessionStore store = open();
      std::vector<std::string> titles;
      for (const auto& id : ids(store)) titles.push_back(store.summary(id)->displayTitle);
      EXPECT_EQ(titles, c.titles) << "start " << start;
      ChatSessionStore::drainIOQueue();
    }
    EXPECT_EQ(Files::readAll(summaries).value().substr(0, 12), "[{\"history\":");
  }
}

TEST_F(ChatSessionStoreTest, ASaveJustBeforeQuittingIsOnDiskAfterTheDrain) {
  {
    ChatSessionStore store = open();
    // The saves are queued without a drain in between, and each session is newer than the one
    // before, from 99 down to 50 minutes old, so each goes to the front of the list.
    for (int n = 1; n <= 50; ++n) store.upsert(makeSession(uuid(n), 100 - n));
  }
  ChatSessionStore::drainIOQueue();
  EXPECT_EQ(open().sessionCount(), 50u);
}

TEST_F(ChatSessionStoreTest, ObserversHearChanges) {
  ChatSessionStore store = open();
  int changes = 0;
  store.observe([&] { ++changes; });
  store.upsert(makeSession(uuid(1), 1));
  store.deleteSession(uuid(9));
  store.removeAll();
  store.removeAll();
  // Four calls, two notifications: the upsert and the first `removeAll`. Deleting an unknown id
  // and emptying an empty list leave the list as it was.
  EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace ondrel
