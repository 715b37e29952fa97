/*
 * Checks the log lines of the trace and the prompt date. The fixture collects the log records of
 * the trace's category in memory and switches the development build on, so a test calls the trace
 * and then compares the collected lines. Time comes from the test environment and moves when a
 * test advances it, which makes exact elapsed times possible.
 */
#include "ai/core/transport/AIPerformanceTrace.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Logger.h"
#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

class AIPerformanceTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Logger::setSink([this](const platform::LogRecord& record) {
      if (record.category == "AIPerformance") lines.push_back(record);
    });
    platform::Logger::setMinimumLevel(platform::LogLevel::debug);
    AIPerformanceTrace::setDevelopmentBuild(true);
  }
  // Sink and switch are process-wide, and the sink captures this fixture, so both are reset before
  // the fixture is destroyed.
  void TearDown() override {
    platform::Logger::setSink(nullptr);
    AIPerformanceTrace::setDevelopmentBuild(false);
  }

  platform::TestEnvironment env;
  std::vector<platform::LogRecord> lines;
};

TEST_F(AIPerformanceTraceTest, OutsideTheDevelopmentBuildNothingIsLogged) {
  // Undoes what `SetUp` switched on.
  AIPerformanceTrace::setDevelopmentBuild(false);
  auto trace = AIPerformanceTrace::start(AIPerformanceKind::chat, AIProvider::codex, "gpt", 10, 0);
  trace.logFirstOutput(1);
  trace.finish(2, std::make_exception_ptr(std::runtime_error("x")));
  EXPECT_TRUE(lines.empty());
  // A suppressed call must leave the flag alone, while the identifier exists even without logging.
  EXPECT_FALSE(trace.didLogFirstOutput);
  EXPECT_EQ(trace.requestID.size(), 8u);
}

TEST_F(AIPerformanceTraceTest, LogsEachMilestoneWithNumbersPublicAndTheErrorPrivate) {
  // Private fields have to be hidden for the check on "secret" below to mean anything.
  platform::Logger::setPrivateLoggingEnabled(false);
  auto trace = AIPerformanceTrace::start(AIPerformanceKind::inlineEdit, AIProvider::deepseek,
                                         "deepseek:x", 42, 1);
  auto copy = trace;
  trace.logFirstOutput(3);
  // Adds no line, because this trace has already logged its first output.
  trace.logFirstOutput(4);
  copy.logFirstOutput(5);  // a copy made before the first call logs its own line
  // 1,999,900 µs are 1999.9 ms, so the expected 1999 also proves that fractions are cut off and
  // not rounded.
  env.advance(1999900us);
  trace.finish(7, std::make_exception_ptr(std::runtime_error("server said: secret prompt")));
  // One start, one first output from the trace, one from its copy, and the failure.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].message, "AI request started id=" + trace.requestID +
                                  " kind=inline provider=" + displayName(AIProvider::deepseek) +
                                  " model=deepseek:x promptChars=42 attachments=1");
  EXPECT_NE(lines[1].message.find("outputChars=3"), std::string::npos);
  EXPECT_NE(lines[2].message.find("outputChars=5"), std::string::npos);
  EXPECT_EQ(lines[3].level, platform::LogLevel::error);
  EXPECT_NE(lines[3].message.find("elapsedMs=1999 outputChars=7 error="), std::string::npos);
  EXPECT_EQ(lines[3].message.find("secret"), std::string::npos);
}

TEST_F(AIPerformanceTraceTest, TracesStartedTogetherGetTheirOwnIdentifiers) {
  auto a = AIPerformanceTrace::start(AIPerformanceKind::title, AIProvider::codex, "m", 0, 0);
  auto b = AIPerformanceTrace::start(AIPerformanceKind::title, AIProvider::codex, "m", 0, 0);
  EXPECT_NE(a.requestID, b.requestID);
  // Accepts 0–9 and A–F; a lower-case digit fails.
  for (char c : a.requestID) EXPECT_TRUE(std::isxdigit(c) && !std::islower(c));
  a.finish(0);
  EXPECT_NE(lines.back().message.find("AI request finished"), std::string::npos);
}

TEST(FormatPromptDateTest, WritesTheGregorianDateWithTheWeekdayOfTheLocale) {
  // The date is written in the local zone. In a zone west of Greenwich this instant would still
  // fall on 31 December.
  setenv("TZ", "UTC", 1);
  // 20454 days of 86400 seconds after 1970, which is midnight UTC.
  const platform::WallTime newYear{std::chrono::seconds(1767225600)};  // 2026-01-01, a Thursday
  EXPECT_EQ(formatPromptDate(newYear, "en_US"), "2026-01-01 (Thursday)");
  EXPECT_EQ(formatPromptDate(newYear, "de_DE"), "2026-01-01 (Donnerstag)");
  // The locale asks for the Buddhist calendar, yet the year must stay 2026; just the weekday is in
  // Thai.
  EXPECT_EQ(formatPromptDate(newYear, "th_TH@calendar=buddhist"), "2026-01-01 (วันพฤหัสบดี)");
}

}  // namespace
}  // namespace ondrel
