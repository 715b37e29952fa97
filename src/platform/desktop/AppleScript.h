#pragma once
// The AppleScript host of the simulated desktop.
//
// `AppleScript` stands in for the engine object (NSAppleScript): made from the source (nullptr when
// no engine is available), executed synchronously on the caller's thread, answering a result
// descriptor or an error dictionary ("NSAppleScriptErrorMessage", "NSAppleScriptErrorNumber"…).
//
// There is no interpreter. The host parses the script's frame — an optional
// `with timeout of N seconds … end timeout` around `tell application "X" … end tell` — and gives
// the normalised lines of the tell block to whoever answers for X: the running simulated
// application whose `scriptingName()` is X, or an answerer registered under that name. Answerers
// recognise the fixed forms they know structurally (`AppleScriptLines`, with the string and list
// parameters taken out) and return nullopt for anything else, which becomes an error: a script is
// never silently successful. Every script is recorded. Tests inject errors, timeouts, raw answers
// ("ERR:<n>:<msg>"), error dictionaries and refused automation permission.
#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel::platform {

struct AppleScriptError {
  int number = 0;
  std::string message;
  bool operator==(const AppleScriptError&) const = default;
};

// What a script answers: its result as text (nullopt: no value), or an error.
using AppleScriptAnswer = std::expected<std::optional<std::string>, AppleScriptError>;

namespace AppleScriptErrorNumber {
constexpr int kNotUnderstood = -1708;         // errAEEventNotHandled
constexpr int kNoSuchObject = -1728;          // errAENoSuchObject ("Can’t get …")
constexpr int kTimedOut = -1712;              // errAETimeout
constexpr int kNotPermitted = -1743;          // errAEEventNotPermitted
constexpr int kApplicationNotRunning = -600;  // procNotFound
constexpr int kSyntaxError = -2740;           // OSASyntaxError
constexpr int kUserError = -2700;             // `error "…"` in a script
}  // namespace AppleScriptErrorNumber

// The tell block of a parsed script.
struct ParsedAppleScript {
  std::string source;
  std::optional<int> timeoutSeconds;
  std::string application;
  // Statements inside the tell block: trimmed, whitespace runs outside string literals collapsed
  // to one space, blank lines dropped.
  std::vector<std::string> lines;
};

// The frame of `source`, or nullopt when it has none the host understands.
std::optional<ParsedAppleScript> parseAppleScript(std::string_view source);
// The normalised form of one line (see `ParsedAppleScript::lines`).
std::string normalizeAppleScriptLine(std::string_view line);

// A parameter taken out of a line.
struct AppleScriptValue {
  std::string text;  // «s»: the string literal's text, unescaped; «w», «n»: as written
  std::vector<std::string> items;  // «l»: the texts of a list of string literals
};

// Reads a script's lines in order against patterns. A pattern is a normalised line in which
// «s» matches a string literal ("a \"quoted\" text"), «l» a list of string literals ({"a", "b"}),
// «n» an integer and «w» one bare word; the rest must match exactly, except that letters compare
// without case (AppleScript keywords are case-insensitive).
class AppleScriptLines {
 public:
  explicit AppleScriptLines(const std::vector<std::string>& lines) : lines_(lines) {}
  // Matches the next line; on success moves past it and gives the captures.
  std::optional<std::vector<AppleScriptValue>> next(std::string_view pattern);
  // Matches the next line without captures.
  bool skip(std::string_view pattern) { return next(pattern).has_value(); }
  bool atEnd() const { return position_ >= lines_.size(); }
  std::size_t position() const { return position_; }

  static std::optional<std::vector<AppleScriptValue>> match(std::string_view line,
                                                            std::string_view pattern);

 private:
  const std::vector<std::string>& lines_;
  std::size_t position_ = 0;
};

// The string literal AppleScript reads `text` from: backslashes doubled, quotes escaped.
std::string appleScriptQuoted(std::string_view text);

namespace AppleScriptErrorKey {
inline constexpr std::string_view kMessage = "NSAppleScriptErrorMessage";
inline constexpr std::string_view kNumber = "NSAppleScriptErrorNumber";
inline constexpr std::string_view kBriefMessage = "NSAppleScriptErrorBriefMessage";
inline constexpr std::string_view kAppName = "NSAppleScriptErrorAppName";
}  // namespace AppleScriptErrorKey

// The error dictionary: text entries as std::string, numbers as int.
using AppleScriptErrorInfo = std::map<std::string, std::any, std::less<>>;

struct AppleEventDescriptor {
  // The descriptor's string value; nullopt for no value (or one without a string form).
  std::optional<std::string> stringValue;
};

class AppleScript {
 public:
  // nullptr when the engine is unavailable.
  static std::shared_ptr<AppleScript> create(std::string source);
  explicit AppleScript(std::string source) : source_(std::move(source)) {}

  // Compiles and runs the script. On an error, fills `errorInfo` (when given) and returns nullopt.
  std::optional<AppleEventDescriptor> executeAndReturnError(AppleScriptErrorInfo* errorInfo);
  const std::string& source() const { return source_; }

 private:
  std::string source_;
};

class AppleScriptHost {
 public:
  static AppleScriptHost& shared();

  using Answerer = std::function<std::optional<AppleScriptAnswer>(const ParsedAppleScript&)>;
  // Answers scripts to `applicationName` when no running simulated application has that scripting
  // name. Returns an id for `unregisterAnswerer`.
  std::uint64_t registerAnswerer(std::string applicationName, Answerer answerer);
  void unregisterAnswerer(std::uint64_t id);

  // Runs `source` (any thread): records it, applies faults, asks the answerer.
  AppleScriptAnswer run(const std::string& source) { return execute(source, nullptr); }

  std::vector<std::string> recordedScripts() const;
  void clearRecordedScripts();

  // Faults. `application` empty: any script.
  void setUnavailable(bool unavailable);
  bool isUnavailable() const;
  // The user refused (or allowed again) this process's automation of `application` (-1743).
  void setAutomationPermitted(const std::string& application, bool permitted);
  void injectError(AppleScriptError error, std::string application = {}, int count = 1);
  void injectTimeout(std::string application = {}, int count = 1);
  // The script answers `result` as its text (for example "ERR:-1743:Not authorized").
  void injectAnswer(std::string result, std::string application = {}, int count = 1);
  // The engine reports exactly this dictionary (which may lack a message).
  void injectErrorDictionary(AppleScriptErrorInfo info, std::string application = {},
                             int count = 1);

  void reset();

 private:
  friend class AppleScript;
  // As `run`; an error also fills `errorInfo` (an injected dictionary as it was given).
  AppleScriptAnswer execute(const std::string& source, AppleScriptErrorInfo* errorInfo);
  struct Fault {
    std::string application;
    int remaining;
    std::optional<AppleScriptAnswer> answer;
    std::optional<AppleScriptErrorInfo> dictionary;
  };
  std::optional<Fault> takeFault(const std::string& application);

  mutable std::mutex mutex_;
  std::vector<std::string> recorded_;
  std::map<std::uint64_t, std::pair<std::string, Answerer>> answerers_;
  std::uint64_t nextAnswerer_ = 1;
  bool unavailable_ = false;
  std::set<std::string> refused_;
  std::vector<Fault> faults_;
};

}  // namespace ondrel::platform
