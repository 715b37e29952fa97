/*
 * Runs userMessage over one table of failures, from user-facing errors to a thrown int and a null
 * pointer, and compares each result with the expected text.
 */
#include "platform/UserMessage.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ondrel::platform {
namespace {

class NoteLockedError : public UserFacingError {
 public:
  NoteLockedError() : UserFacingError("The note is locked.") {}
};

class BuiltLaterError : public UserFacingError {
 public:
  // The base starts with an empty text; count_ is set before the body runs, so 3 gives "3 notes
  // could not be read."
  explicit BuiltLaterError(int count) : count_(count) {
    setUserText(std::to_string(count_) + " notes could not be read.");
  }

 private:
  int count_;
};

TEST(UserMessageTest, EachKindOfFailureShowsItsTextOrTheFallback) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string expected;
  };
  // An empty what(), the int 42 and nullptr take different paths but must all end in the same
  // fallback.
  const Case cases[] = {
      {"an error with a user text", std::make_exception_ptr(NoteLockedError()),
       "The note is locked."},
      {"a text made in the constructor", std::make_exception_ptr(BuiltLaterError(3)),
       "3 notes could not be read."},
      {"another exception", std::make_exception_ptr(std::runtime_error("Server said no")),
       "Server said no"},
      {"an exception without a text", std::make_exception_ptr(std::runtime_error("")),
       "Something failed"},
      {"something that is no exception", std::make_exception_ptr(42), "Something failed"},
      {"no error at all", nullptr, "Something failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(userMessage(c.error, "Something failed"), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace ondrel::platform
