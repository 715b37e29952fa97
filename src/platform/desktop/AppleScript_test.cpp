/*
 * Tests the script host through the same calls its clients make, with a small simulated
 * application as the receiver. The fixture launches that application, builds scripts for it and
 * turns the engine's descriptor or error dictionary back into one comparable answer. The cases
 * cover recognised forms, rejected scripts and injected faults, and a separate test checks the
 * line matcher without a host. What the application recorded shows whether a script reached it.
 */
#include "platform/desktop/AppleScript.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/SimulatedApplication.h"
#include "platform/desktop/Workspace.h"
#include "testing/DesktopEnvironment.h"

namespace ondrel::platform {
namespace {

// Answers the folder-show form: `set targetAccount to account "<a>"`, one `set targetFolder`
// line per further component, `show targetFolder`.
class FolderApp final : public SimulatedApplication {
 public:
  FolderApp() : SimulatedApplication("com.apple.Notes", "Notes") {}
  // Reads the lines strictly in order and gives nullopt at the first one that does not fit, which
  // the host turns into a "not understood" error.
  std::optional<AppleScriptAnswer> answerScript(const ParsedAppleScript& script) override {
    AppleScriptLines lines(script.lines);
    if (!lines.skip("activate")) return std::nullopt;
    auto account = lines.next("set targetAccount to account «s»");
    if (!account) return std::nullopt;
    std::vector<std::string> path{account->at(0).text};
    // The first folder hangs off the account and later ones off the previous folder, so the two
    // need different patterns and at least one folder is required.
    auto first = lines.next("set targetFolder to folder «s» of targetAccount");
    if (!first) return std::nullopt;
    path.push_back(first->at(0).text);
    // The attempt that ends this loop does not move the reader, so the same line is still there
    // for the `show targetFolder` check.
    while (auto next = lines.next("set targetFolder to folder «s» of targetFolder"))
      path.push_back(next->at(0).text);
    if (!lines.skip("show targetFolder") || !lines.atEnd()) return std::nullopt;
    // Recorded only once the whole script has matched, so a partly recognised one leaves no trace.
    shown.push_back(path);
    // A success without a value, unlike the bare `std::nullopt` above, which means the script was
    // not recognised.
    return AppleScriptAnswer(std::nullopt);
  }
  std::vector<std::vector<std::string>> shown;
};

struct AppleScriptTest : ::testing::Test {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  // The host is shared by the whole process, so faults and settings made through this reference
  // also apply to scripts created elsewhere.
  AppleScriptHost& host = AppleScriptHost::shared();
  std::shared_ptr<FolderApp> notes = std::make_shared<FolderApp>();
  void SetUp() override { Workspace::shared().launch(notes); }

  // `path` needs at least two entries, the account and its first folder. {"A", "B", "C"} gives one
  // line for the account, one for B of targetAccount and one for C of targetFolder.
  static std::string folderScript(const std::vector<std::string>& path) {
    std::string s = "tell application \"Notes\"\n    activate\n    set targetAccount to account " +
                    appleScriptQuoted(path[0]) + "\n";
    s += "    set targetFolder to folder " + appleScriptQuoted(path[1]) + " of targetAccount\n";
    for (std::size_t i = 2; i < path.size(); ++i)
      s += "    set targetFolder to folder " + appleScriptQuoted(path[i]) + " of targetFolder\n";
    return s + "    show targetFolder\nend tell\n";
  }
  // Runs through `AppleScript`, so the error is rebuilt from the dictionary, not taken from the
  // host's own return value. The engine must be available, because the created script is used
  // without a null check.
  static AppleScriptAnswer run(const std::string& source, AppleScriptErrorInfo* info = nullptr) {
    auto script = AppleScript::create(source);
    AppleScriptErrorInfo local;
    auto result = script->executeAndReturnError(info ? info : &local);
    if (!result) {
      auto& dict = info ? *info : local;
      auto number = dict.find(AppleScriptErrorKey::kNumber);
      auto message = dict.find(AppleScriptErrorKey::kMessage);
      // Missing entries become 0 and an empty message, since an injected dictionary may lack
      // either.
      return std::unexpected(AppleScriptError{
          number == dict.end() ? 0 : std::any_cast<int>(number->second),
          message == dict.end() ? "" : std::any_cast<std::string>(message->second)});
    }
    return result->stringValue;
  }
};

TEST_F(AppleScriptTest, RecognisesAFormStructurallyWithItsParametersTakenOut) {
  // The quote and the backslash check that escaping and unescaping cancel out, and the two folders
  // after the first send the application's loop round twice.
  const std::vector<std::string> path{"iCloud", "Work \"2026\"", "Back\\slash", "Deep"};
  auto answer = run(folderScript(path));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, std::nullopt);  // no value, no error
  ASSERT_EQ(notes->shown.size(), 1u);
  EXPECT_EQ(notes->shown[0], path);
  // Indentation and blank lines do not matter.
  std::string reindented =
      "\n\ntell application \"Notes\"\nactivate\n\t set   targetAccount to account \"A\"\n"
      "set targetFolder to folder \"B\" of targetAccount\n  show targetFolder\n  end tell";
  EXPECT_TRUE(run(reindented));
  EXPECT_EQ(host.recordedScripts().size(), 2u);
}

TEST_F(AppleScriptTest, AnythingElseIsAnErrorNeverASilentSuccess) {
  struct Case {
    std::string source;
    int number;
  };
  // In order: no tell frame, a frame whose statement the application does not know, an application
  // nobody answers for, and a timeout block whose last line is "end tell" where "end timeout" is
  // needed.
  const Case cases[] = {
      {"display dialog \"hi\"", AppleScriptErrorNumber::kSyntaxError},
      {"tell application \"Notes\"\n    delete every note\nend tell",
       AppleScriptErrorNumber::kNotUnderstood},
      {"tell application \"Mail\"\n    activate\nend tell",
       AppleScriptErrorNumber::kApplicationNotRunning},
      {"with timeout of 15 seconds\n tell application \"Notes\"\n  activate\n end tell",
       AppleScriptErrorNumber::kSyntaxError},
  };
  for (const auto& c : cases) {
    auto answer = run(c.source);
    ASSERT_FALSE(answer) << c.source;
    EXPECT_EQ(answer.error().number, c.number) << c.source;
  }
  EXPECT_EQ(run(cases[1].source).error().message, "not understood");
  EXPECT_TRUE(notes->shown.empty());
}

TEST_F(AppleScriptTest, InjectedErrorsTimeoutsAnswersAndDictionaries) {
  const std::string script = folderScript({"A", "B"});
  // The default count is 1, so each injected fault is used up by the next run and the steps do not
  // affect each other.
  host.injectTimeout("Notes");
  EXPECT_EQ(run(script).error().number, AppleScriptErrorNumber::kTimedOut);
  host.injectAnswer("ERR:-1743:Not authorized", "Notes");
  EXPECT_EQ(run(script), AppleScriptAnswer(std::string("ERR:-1743:Not authorized")));
  // No application is named, so this fault fits whichever script runs next.
  host.injectError({-10000, "boom"});
  EXPECT_EQ(run(script).error(), (AppleScriptError{-10000, "boom"}));
  host.injectErrorDictionary({{std::string(AppleScriptErrorKey::kNumber), -1}});
  AppleScriptErrorInfo info;
  EXPECT_FALSE(AppleScript::create(script)->executeAndReturnError(&info));
  EXPECT_EQ(info.count(std::string(AppleScriptErrorKey::kMessage)),
            0u);  // a dictionary without a message
  // A refusal is not used up like a fault; it lasts until permission is given back.
  host.setAutomationPermitted("Notes", false);
  EXPECT_EQ(run(script).error().number, AppleScriptErrorNumber::kNotPermitted);
  host.setAutomationPermitted("Notes", true);
  EXPECT_TRUE(run(script));
  // Faults and the refusal return before the application is asked, so the four earlier errors and
  // the injected answer added nothing here.
  EXPECT_EQ(notes->shown.size(), 1u);  // only the last one reached Notes
  // Comes last, because from here on `create` gives nullptr and `run` could not be used.
  host.setUnavailable(true);
  EXPECT_EQ(AppleScript::create(script), nullptr);
}

TEST(AppleScriptLinesTest, PatternsCaptureStringsListsAndNumbers) {
  auto m = AppleScriptLines::match(
      "if {\"Format\", \"Formát\", \"a\\\"b\"} contains (name of menuBarItem as text) then",
      "if «l» contains (name of «w» as text) then");
  // Must stop the test on failure, since the captures are dereferenced next.
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at(0).items, (std::vector<std::string>{"Format", "Formát", "a\"b"}));
  EXPECT_EQ(m->at(1).text, "menuBarItem");
  EXPECT_TRUE(AppleScriptLines::match("With Timeout Of 15 Seconds", "with timeout of «n» seconds"));
  EXPECT_FALSE(AppleScriptLines::match("with timeout of x seconds", "with timeout of «n» seconds"));
  // The outer spaces go and the double space before x shrinks to one, but the two inside the
  // literal stay.
  EXPECT_EQ(normalizeAppleScriptLine("  set  x to \"a  b\"   "), "set x to \"a  b\"");
  // The four characters a, backslash, quote, b become eight: two enclosing quotes and one extra
  // backslash for each of the two escaped characters.
  EXPECT_EQ(appleScriptQuoted("a\\\"b"), "\"a\\\\\\\"b\"");
}

}  // namespace
}  // namespace ondrel::platform
