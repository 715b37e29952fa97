// The default script operation of the skills and templates services: the runner's answer as it is,
// its failures as the error each service makes of them.
#include "skills/NotesFolderAccess.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AppleScript.h"
#include "skills/NoteTemplateService.h"
#include "skills/SkillsService.h"

namespace ondrel {
namespace {

using platform::AppleScriptHost;

// The host's answers are injected, so the text of the script does not affect the results.
constexpr std::string_view kScript = "tell application \"Notes\" to get name";

// What the operation gave: its answer, or its error's text.
template <typename Operation>
std::string outcome(platform::TestEnvironment& env, const Operation& operation) {
  try {
    // The marker keeps an operation that gave no value apart from one that gave an empty text.
    return env.wait(operation(std::string(kScript))).value_or("<none>");
  } catch (const std::exception& error) {
    return std::string("error: ") + error.what();
  }
}

TEST(NotesFolderAccessTest, TheScriptOperationAnswersAndGivesTheRunnersFailuresAsTheCallersErrors) {
  platform::TestEnvironment env;
  // The host is shared by the whole process, so a fault left in place would reach the next run;
  // hence the reset after each step.
  auto& host = AppleScriptHost::shared();
  const auto named = notesScriptOperation(
      "Test fetch", platform::Logger("NotesFolderAccessTest"), [](const auto& error) {
        // The prefix records which kind of failure reached the translation, so the expected
        // strings check the kind as well as the message.
        const bool unavailable = error.kind() == AppleScriptExecutionError::Case::unavailable;
        return std::make_exception_ptr(
            std::runtime_error((unavailable ? "unavailable:" : "script:") + error.message()));
      });
  // Faults are kept as functions because each must be set just before its own run, not when the
  // table is built.
  struct Case {
    std::function<void()> fault;
    std::string expected;
  };
  const Case cases[] = {
      {[&] { host.injectAnswer("rows"); }, "rows"},
      {[&] {
         host.injectError({-10000, "boom"});
       },
       "error: script:boom"},
      {[&] { host.setUnavailable(true); }, "error: unavailable:"},
  };
  for (const auto& c : cases) {
    c.fault();
    EXPECT_EQ(outcome(env, named), c.expected);
    host.reset();
  }

  // Each service keeps its own errors.
  host.setUnavailable(true);
  EXPECT_EQ(outcome(env, SkillsService::defaultExecuteScript()),
            std::string("error: ") + SkillsServiceError::appleScriptUnavailable().what());
  // Skills have a separate error for a missing runner, while templates report it as
  // databaseUnavailable with a fixed message. Building the expected text from the error itself
  // keeps the test independent of its wording.
  EXPECT_EQ(outcome(env, NoteTemplateService::runTemplateScript()),
            std::string("error: ") +
                NoteTemplateServiceError::databaseUnavailable("AppleScript unavailable").what());
  host.reset();
  // Both services run against this failure, and each must carry the runner's message "boom" inside
  // its own error type.
  host.injectError({-10000, "boom"}, {}, 2);
  EXPECT_EQ(outcome(env, SkillsService::defaultExecuteScript()),
            std::string("error: ") + SkillsServiceError::appleScriptError("boom").what());
  EXPECT_EQ(outcome(env, NoteTemplateService::runTemplateScript()),
            std::string("error: ") + NoteTemplateServiceError::databaseUnavailable("boom").what());
  host.reset();
}

}  // namespace
}  // namespace ondrel
