// The built-in templates installed into the simulated Notes through the AppleScript host, as the
// Templates settings install them, and the expansion of a template for a paste.
#include <gtest/gtest.h>

#include "platform/FolderGrant.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AppleScript.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "skills/NoteTemplatePaste.h"
#include "skills/NoteTemplateService.h"
#include "testing/DesktopEnvironment.h"
#include "testing/NoteStoreBuilder.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using platform::notes::SimulatedNotes;
using testing::NoteStoreBuilder;

// Each test describes a store, calls launch and then asks service() for a fresh service. That
// order matters, because launch fills in the grant which the service's snapshot reader hands out.
class NoteTemplateInstallTest : public ::testing::Test {
 protected:
  void launch(const NoteStoreBuilder& store) {
    // The store file has to be written before the simulated Notes is created on it, and the grant
    // is made for the folder that holds the file.
    store.write(storeFile_);
    notes_ = SimulatedNotes::create({.storeFile = storeFile_});
    platform::Workspace::shared().launch(notes_);
    env_.runUntilIdle();
    grant_ = *platform::FolderGrant::createBookmarkData(storeFile_.parent_path());
  }
  NoteTemplateService service() {
    // The lambda holds its own copy of the grant, so it does not depend on the fixture's member
    // later on.
    return NoteTemplateService({}, NoteTemplateService::readDefaultDatabaseSnapshot(
                                       [grant = grant_] { return std::optional(grant); }));
  }

  platform::TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  // Initialized from home_, so home_ must stay declared above it.
  std::filesystem::path storeFile_ = home_.file("NoteStore.sqlite");
  NotesBookmarkData grant_;
  std::shared_ptr<SimulatedNotes> notes_;
};

TEST_F(NoteTemplateInstallTest, InstallingBothMakesTheFolderInICloudAndTheStoreListsThem) {
  NoteStoreBuilder store;
  // The local account is added first, so finding the notes in iCloud below shows that the account
  // was chosen and not just taken from the top of the list.
  store.addAccount({"On My Mac"});
  store.addAccount({"iCloud"});
  launch(store);
  // The temporary service lives until the end of the full expression, so it is still there while
  // wait runs the task to its end.
  env_.wait(service().ensureTemplatesFolder());
  for (const auto& builtIn : NoteTemplateService::builtInTemplates()) {
    // False means that the note was newly made; the second round below expects true for the same
    // templates.
    EXPECT_FALSE(env_.wait(service().installBuiltInTemplate(builtIn))) << builtIn.id;
  }
  // Reads the result back through the store snapshot, a different path from the script that added
  // the notes.
  const auto snapshot = env_.wait(service().loadSnapshot());
  EXPECT_TRUE(snapshot.hasTemplatesFolder);
  ASSERT_EQ(snapshot.templates.size(), 2u);
  for (const auto& entry : snapshot.templates) {
    EXPECT_EQ(entry.accountName, "iCloud");
    EXPECT_EQ(entry.folderName, "Templates");
    // The placeholder must reach the store unfilled, since it is replaced only when the template
    // is expanded for a paste.
    EXPECT_NE(entry.plainText.find("{{date}}"), std::string::npos);
  }
  // Installing again finds each note and adds nothing.
  for (const auto& builtIn : NoteTemplateService::builtInTemplates()) {
    EXPECT_TRUE(env_.wait(service().installBuiltInTemplate(builtIn))) << builtIn.id;
  }
  // The count is what rules out duplicates; the return values alone would not show an extra note.
  EXPECT_EQ(env_.wait(service().loadSnapshot()).templates.size(), 2u);
}

TEST_F(NoteTemplateInstallTest, AnAnswerOtherThanCreatedOrExistingIsAnError) {
  // The three cases are an unknown word, no result at all and an empty string. None of them equals
  // "existing", "created" or "ready".
  for (std::optional<std::string> answer :
       {std::optional<std::string>("ok"), std::optional<std::string>(),
        std::optional<std::string>("")}) {
    // Both functions are replaced by stubs, so this test needs no store, no launch and no grant.
    NoteTemplateService odd(
        [answer](std::string) -> platform::Task<std::optional<std::string>> { co_return answer; },
        []() -> platform::Task<std::optional<NoteTemplateSnapshot>> { co_return std::nullopt; });
    EXPECT_THROW(env_.wait(odd.installBuiltInTemplate(NoteTemplateService::builtInTemplates()[0])),
                 NoteTemplateServiceError);
    EXPECT_THROW(env_.wait(odd.ensureTemplatesFolder()), NoteTemplateServiceError);
  }
}

TEST_F(NoteTemplateInstallTest, ASeparatorInsideATemplateKeepsItsTitleThroughTheScript) {
  NoteStoreBuilder store;
  const auto icloud = store.addAccount({"iCloud"});
  const auto folder = store.addFolder({.title = "Templates", .account = icloud});
  // The control characters 0x1F and 0x1E sit in the title and in the body. In the literals, the
  // space and the brace after them end the hex escapes.
  store.addNote({.title = "Weekly\x1F review",
                 .folder = folder,
                 .account = icloud,
                 .body = NoteStoreBuilder::plainBody("Weekly\x1F review\nWins\x1E{{date}}")});
  launch(store);
  // Runs the fetch script directly on the host and parses the raw answer, which leaves the
  // service's own script call out of the test.
  const auto answer =
      platform::AppleScriptHost::shared().run(NoteTemplateService::templateFetchScript());
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  const auto parsed = NoteTemplateService::parseAppleScriptTemplates(*answer);
  // A separator that got through unchanged could split the note into extra fields or records, so
  // the count and the account name are checked as well as the title.
  ASSERT_EQ(parsed.templates.size(), 1u);
  // Two spaces are expected: one replaces the 0x1F and the other was already in the title.
  EXPECT_EQ(parsed.templates[0].title, "Weekly  review");
  EXPECT_EQ(parsed.templates[0].accountName, "iCloud");
  EXPECT_NE(parsed.templates[0].plainText.find("{{date}}"), std::string::npos);
}

TEST(NoteTemplateBuiltInsTest, BodiesAndSegments) {
  const auto& builtIns = NoteTemplateService::builtInTemplates();
  ASSERT_EQ(builtIns.size(), 2u);
  // The daily note has 17 lines with 246 characters, and the 16 newlines between them make 262.
  // The number holds for the English heading; a translated one would change it.
  EXPECT_EQ(builtIns[0].htmlBody.size(), 262u);
  EXPECT_EQ(builtIns[1].htmlBody.size(), 369u);
  const auto segment = NoteTemplateService::installTemplateScriptSegment(
      "A \"B\" \\ C", "one\ntwo\nthree", {"Other"});
  // The quote and the backslash each gain a backslash in front, both in the title and in the list
  // of known titles.
  EXPECT_NE(segment.find(R"(set templateTitle to "A \"B\" \\ C")"), std::string::npos);
  EXPECT_NE(segment.find(R"(set knownTitles to {"A \"B\" \\ C", "Other"})"), std::string::npos);
  // Each newline ends one literal and starts the next, so three lines become three literals joined
  // by return.
  EXPECT_NE(segment.find(R"("one" & return & "two" & return & "three")"), std::string::npos);
}

TEST(NoteTemplatePasteTest, ExpansionDropsTheSameTitleFromEveryFlavourAndFillsPlaceholders) {
  NoteTemplate rich;
  rich.id = "1";
  rich.title = "Standup";
  // The last line exists only in the plain text, so its absence from the first result shows that
  // the HTML was the source. It also holds two spellings that are not placeholders, one with inner
  // spaces and one with a capital D.
  rich.plainText = "Standup\nDate: {{date}}{{time}}\n{{ date }} {{Date}}";
  rich.html = "<div><br></div><h1>Standup</h1><div><b>Date:</b> {{date}}{{time}}</div>";
  // The values contain characters that are special in HTML, so the checks below can tell the
  // escaped HTML from the plain text and RTF, where they stay as given.
  const auto payload = NoteTemplatePasteService::expandTemplate(rich, "A&B", "<9>");
  // The rich text is what the plain text is made of.
  EXPECT_EQ(payload.plainText, "Date: A&B<9>");
  ASSERT_TRUE(payload.htmlData);
  // Only the heading is removed; the blank line in front of it stays.
  EXPECT_EQ(*payload.htmlData, "<div><br></div><div><b>Date:</b> A&amp;B&lt;9&gt;</div>");
  ASSERT_TRUE(payload.rtfData);
  // In RTF the first space after \cf1 merely ends the control word, so the two spaces before A&B
  // are that delimiter and the text's own space.
  EXPECT_NE(payload.rtfData->find("{\\f0\\fs26\\b\\cf1 Date:}{\\f0\\fs26\\cf1  A&B<9>"),
            std::string::npos)
      << *payload.rtfData;
  EXPECT_EQ(payload.rtfData->find("Standup"), std::string::npos);

  // HTML that cannot be read (no text, or not UTF-8) falls back to the plain text alone.
  for (const std::string html : {"<div><br></div>", "<div>\xC3\x28 {{date}}</div>"}) {
    NoteTemplate broken = rich;
    broken.html = html;
    const auto plain = NoteTemplatePasteService::expandTemplate(broken, "d", "t");
    EXPECT_FALSE(plain.htmlData) << html;
    // The title line is gone and the adjacent placeholders give "dt", while the spellings with
    // spaces or a capital letter remain untouched.
    EXPECT_EQ(plain.plainText, "Date: dt\n{{ date }} {{Date}}") << html;
  }
  // A template that is only its title pastes nothing.
  NoteTemplate titleOnly;
  // No title is set here, so the line to drop has to be recognized from the text itself.
  titleOnly.plainText = "Only";
  EXPECT_EQ(NoteTemplatePasteService::expandTemplate(titleOnly, "d", "t").plainText, "");
}

// The RTF flavour on the pasteboard: the placeholders filled in the styled text, each filled-in
// text in the placeholder's own formatting, no placeholder and no title left.
TEST(NoteTemplatePasteTest, TheRTFFlavourCarriesTheFilledPlaceholdersInTheirFormatting) {
  NoteTemplate meeting;
  meeting.title = "Meeting";
  meeting.plainText = "Meeting\nDue {{date}} at {{time}}";
  // The date stands inside the bold run, the time outside it, and the last line has both in
  // teletype, so each filled value has a different formatting to keep.
  meeting.html =
      "<div><h1>Meeting</h1></div><div><b>Due {{date}}</b> at {{time}}</div>"
      "<div><tt>{{time}}{{date}}</tt></div>";
  const auto payload = NoteTemplatePasteService::expandTemplate(meeting, "May 27, 2026", "9:00 AM");
  platform::Pasteboard pasteboard;
  ASSERT_TRUE(NoteTemplatePasteService::writePayload(payload, pasteboard));
  const auto rtf = pasteboard.string(platform::Pasteboard::kRTF);
  ASSERT_TRUE(rtf);
  EXPECT_TRUE(rtf->starts_with("{\\rtf1")) << *rtf;
  EXPECT_NE(rtf->find("{\\f0\\fs26\\b\\cf1 Due May 27, 2026}"), std::string::npos) << *rtf;
  // The literal ends the run with a backslash and a newline, which RTF reads as a paragraph break.
  EXPECT_NE(rtf->find("{\\f0\\fs26\\cf1  at 9:00 AM\\\n}"), std::string::npos) << *rtf;
  // The teletype line uses font f1 where the other runs use f0, and its two values touch because
  // the template has nothing between them.
  EXPECT_NE(rtf->find("{\\f1\\fs26\\cf1 9:00 AMMay 27, 2026"), std::string::npos) << *rtf;
  EXPECT_EQ(rtf->find("{{"), std::string::npos) << *rtf;
  EXPECT_EQ(rtf->find("Meeting"), std::string::npos) << *rtf;
  EXPECT_EQ(pasteboard.string(platform::Pasteboard::kString),
            "Due May 27, 2026 at 9:00 AM\n9:00 AMMay 27, 2026");
  EXPECT_TRUE(pasteboard.string(platform::Pasteboard::kHTML));
}

TEST(NoteTemplatePasteTest, DatesInTheLocaleAndPattern) {
  // 27 May 2026, 09:00:00 UTC.
  const platform::WallTime moment{std::chrono::seconds(1779872400)};
  struct Case {
    const char* pattern;
    const char* locale;
    const char* expected;
  };
  // The rows differ in padding and order: for May, M gives 5 and MM gives 05; for nine o'clock, h
  // gives 9 and HH gives 09. Characters that are not pattern letters, such as the dots and the
  // Chinese signs, are copied through.
  const Case cases[] = {
      {"MMM d, yyyy", "en_US_POSIX", "May 27, 2026"},
      {"yyyy-MM-dd", "en_US_POSIX", "2026-05-27"},
      {"dd.MM.yyyy", "de_DE", "27.05.2026"},
      {"h:mm a", "en_US_POSIX", "9:00 AM"},
      {"HH:mm:ss", "en_US_POSIX", "09:00:00"},
      {"yyyy\u5E74M\u6708d\u65E5", "zh_Hans_CN", "2026\u5E745\u670827\u65E5"},
  };
  for (const auto& c : cases) {
    // The time zone is passed explicitly, so the expected hours do not depend on the machine that
    // runs the test.
    EXPECT_EQ(NoteTemplatePasteService::formatDate(moment, c.pattern, c.locale, "GMT"), c.expected)
        << c.pattern;
  }
}

}  // namespace
}  // namespace ondrel
