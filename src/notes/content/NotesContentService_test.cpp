/*
 * Drives the service end to end against the simulated Notes: a test selects a note, waits for the
 * returned task and checks the value or the typed error. Failures are injected into the shared
 * script host, so they have to be set up before the request that is to meet them. The host's
 * unavailable switch and the log sink are shared as well and are put back within the test that
 * changes them. The last test needs no running application: it hands raw answer strings to the two
 * static parsers.
 */
#include "notes/content/NotesContentService.h"

#include <gtest/gtest.h>

#include "notes/content/NotesContentTestSupport.h"
#include "platform/Logger.h"
#include "platform/desktop/AppleScript.h"

namespace ondrel {
namespace {

using platform::AppleScriptError;
using platform::AppleScriptHost;

// The service is constructed with the fixture, before SetUp launches Notes.
class NotesContentServiceTest : public testing::SimulatedNotesFixture {
 protected:
  NotesContentService service_;
};

TEST_F(NotesContentServiceTest, ReadsTheSelectedNoteAndNotesByIdentityFromNotes) {
  const std::string id = select("Welcome to Notes");
  const auto metadata = env_.wait(service_.selectedNoteMetadata());
  ASSERT_TRUE(metadata);
  EXPECT_EQ(*metadata, (NotesNoteMetadata{id, "Welcome to Notes"}));

  const auto body = env_.wait(service_.selectedNoteBody());
  ASSERT_TRUE(body);
  EXPECT_EQ(body->id, id);
  EXPECT_EQ(body->title, "Welcome to Notes");
  EXPECT_TRUE(body->html.starts_with("<div><h1>Welcome to Notes</h1></div>")) << body->html;

  // Moving the selection away first proves that the body is found by its identity. The blanks
  // around the identity must not matter.
  select("Groceries");
  const auto byID = env_.wait(service_.noteBody("  " + id + "\n"));
  ASSERT_TRUE(byID);
  EXPECT_EQ(byID->html, body->html);

  // Unknown identities, also ones that need escaping, are no note; a blank one sends nothing.
  EXPECT_FALSE(env_.wait(service_.noteBody("x-coredata://nothing/ICNote/p999")));
  // Unescaped, the quote and the backslash would break out of a script's string literal. The wait
  // must give no note here, not throw.
  EXPECT_FALSE(env_.wait(service_.noteBody("x-coredata://\"quoted\"\\/ICNote/p1")));
  // Emptied first, so that an empty record afterwards can only mean that the blank identity ran no
  // script.
  AppleScriptHost::shared().clearRecordedScripts();
  EXPECT_FALSE(env_.wait(service_.noteBody("   ")));
  EXPECT_TRUE(AppleScriptHost::shared().recordedScripts().empty());
}

TEST_F(NotesContentServiceTest, ErrorPathsOfNotesAndOfTheScriptEngine) {
  auto& host = AppleScriptHost::shared();
  using Case = NotesContentError::Case;
  select("Private");
  auto locked = errorOf<NotesContentError>(service_.selectedNoteBody());
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->kind(), Case::lockedNote);
  EXPECT_EQ(locked->errorDescription(),
            "The selected note is locked. Unlock it in Apple Notes to share its contents.");
  // The locked note's identity and title are still readable.
  EXPECT_TRUE(env_.wait(service_.selectedNoteMetadata()));

  // A script can succeed and still report a failure in its text: the part after "ERR:", number
  // included, becomes the message.
  host.injectAnswer("ERR:-1743:Not authorized to send Apple events to Notes.", "Notes");
  auto refused = errorOf<NotesContentError>(service_.selectedNoteBody());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind(), Case::appleScriptError);
  EXPECT_EQ(refused->errorDescription(),
            "Apple Notes returned an error: -1743:Not authorized to send Apple events to Notes.");

  host.injectAnswer("ERR:-10000:failed", "Notes");
  EXPECT_EQ(errorOf<NotesContentError>(service_.selectedNoteMetadata())->message(),
            "-10000:failed");

  // select() is evaluated while the timeout is already pending; the body request after it is the
  // one that fails.
  host.injectTimeout("Notes");
  auto timedOut = errorOf<NotesContentError>(service_.noteBody(select("Groceries")));
  ASSERT_TRUE(timedOut);
  EXPECT_EQ(timedOut->kind(), Case::appleScriptError);

  // A switch, not a one-time injection, so it is turned off again before the next step.
  host.setUnavailable(true);
  EXPECT_EQ(errorOf<NotesContentError>(service_.selectedNoteBody())->kind(),
            Case::appleScriptUnavailable);
  host.setUnavailable(false);

  // An empty answer means that there is no selected note, which is an absent value and not an
  // error.
  host.injectAnswer("", "Notes");
  EXPECT_FALSE(env_.wait(service_.selectedNoteMetadata()));

  platform::Workspace::shared().terminate(notes_);
  env_.runUntilIdle();
  auto notRunning = errorOf<NotesContentError>(service_.selectedNoteMetadata());
  ASSERT_TRUE(notRunning);
  EXPECT_EQ(notRunning->kind(), Case::appleScriptError);
}

TEST_F(NotesContentServiceTest, TheRunnerLogsTheEngineTextPrivateAndTheErrorNumberPublic) {
  std::vector<platform::LogRecord> records;
  platform::Logger::setPrivateLoggingEnabled(false);
  platform::Logger::setSink([&](const platform::LogRecord& record) {
    if (record.category == "NotesContentService") records.push_back(record);
  });
  // This fails in the engine itself, unlike the "ERR:" answers, and so takes the error branch of
  // runAppleScript.
  AppleScriptHost::shared().injectError({-1728, "Can’t get note \"Salary review\"."}, "Notes");
  EXPECT_TRUE(errorOf<NotesContentError>(service_.selectedNoteBody()));
  select("Groceries");
  EXPECT_TRUE(env_.wait(service_.selectedNoteMetadata()));
  // The sink refers to `records`, and a failing ASSERT leaves the test at once, so the sink is
  // removed before the checks.
  platform::Logger::setSink(nullptr);
  std::vector<std::string> lines;
  for (const auto& r : records) lines.push_back(r.message);
  // Two requests with two lines from the runner apiece: a start, then either a failure or a
  // finish.
  ASSERT_GE(lines.size(), 4u);
  const auto failed = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.starts_with("failed:"); });
  ASSERT_NE(failed, lines.end());
  EXPECT_NE(failed->find("Notes AppleScript body fetch"), std::string::npos) << *failed;
  EXPECT_NE(failed->find("number=-1728"), std::string::npos) << *failed;
  EXPECT_EQ(failed->find("Salary review"), std::string::npos) << *failed;
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("Finished Notes AppleScript body fetch in ") && l.ends_with("ms");
  }));
}

TEST(NotesContentAnswerTest, FieldsAreSplitAtTheRecordSeparatorKeepingTheBodyWhole) {
  using S = NotesContentService;
  EXPECT_EQ(S::parseMetadataAnswer(std::string("only-id")), (NotesNoteMetadata{"only-id", ""}));
  // Only the first separator splits metadata; later ones stay in the title. The literals are
  // broken up because a hex escape would swallow a following "a" or "b" as a further digit.
  EXPECT_EQ(S::parseMetadataAnswer(std::string("id\x1E"
                                               "a\x1E"
                                               "b")),
            (NotesNoteMetadata{"id",
                               "a\x1E"
                               "b"}));
  // With two fields the second is the body, and the title stays empty.
  EXPECT_EQ(S::parseBodyAnswer(std::string("id\x1E<p>x</p>")),
            (NotesNoteBody{"id", "", "<p>x</p>"}));
  EXPECT_EQ(S::parseBodyAnswer(std::string("id\x1E"
                                           "t\x1E<p>a\x1E"
                                           "b</p>")),
            (NotesNoteBody{"id", "t",
                           "<p>a\x1E"
                           "b</p>"}));
  EXPECT_EQ(S::parseBodyAnswer(std::string("id")), (NotesNoteBody{"id", "", ""}));
  EXPECT_FALSE(S::parseBodyAnswer(std::nullopt));
  EXPECT_THROW(S::parseBodyAnswer(std::string("ERR:-1728:Can’t get body")), NotesContentError);
}

}  // namespace
}  // namespace ondrel
