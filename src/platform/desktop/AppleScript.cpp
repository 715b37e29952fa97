/*
 * Runs scripts against simulated applications by matching text, without interpreting the language.
 * An `AppleScript` passes its source to the shared host, which records it, parses the frame, then
 * tries injected faults, refused permission, a running application and last a registered answerer.
 * That order decides which outcome wins when several apply. The host's state sits behind one
 * mutex, which is released before an application or answerer is called. Errors come back as values
 * and, when the caller gives an empty dictionary, as its entries too.
 */
#include "platform/desktop/AppleScript.h"

#include <algorithm>
#include <cctype>

#include "platform/Logger.h"
#include "platform/TextTrimming.h"
#include "platform/desktop/SimulatedApplication.h"
#include "platform/desktop/Workspace.h"

namespace ondrel::platform {

namespace {
const Logger& appleScriptLog() {
  static const Logger instance("AppleScriptHost");
  return instance;
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The end of the string literal opening at `at` (one past its closing quote), or npos.
std::size_t literalEnd(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // Steps over the escaped character, so an escaped quote does not end the literal: for "a\"b"
      // opening at 0, index 3 is skipped and the result is 6.
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Undoes the escapes between the two quotes; nullopt when the text is not enclosed in quotes. The
// escapes n, t and r become control characters, and any other escaped character stands for itself,
// which covers quotes and backslashes.
std::optional<std::string> unescapeLiteral(std::string_view literal) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
    char c = literal[i];
    // The bound keeps the closing quote from being taken as an escaped character: `i + 1` must
    // still lie before the last index.
    if (c == '\\' && i + 2 < literal.size()) {
      char n = literal[++i];
      switch (n) {
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'r':
          out.push_back('\r');
          break;
        default:
          out.push_back(n);
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string normalizeAppleScriptLine(std::string_view line) {
  std::string out;
  bool pendingSpace = false;
  for (std::size_t i = 0; i < line.size();) {
    char c = line[i];
    if (isSpace(c)) {
      // A run of whitespace is only noted here and written when more text follows, so leading and
      // trailing runs vanish and inner ones become one space.
      pendingSpace = !out.empty();
      ++i;
      continue;
    }
    if (pendingSpace) out.push_back(' ');
    pendingSpace = false;
    if (c == '"') {
      // Literals are copied whole, because spaces inside quotes are part of the value. One that is
      // not closed takes the rest of the line as it is.
      std::size_t end = literalEnd(line, i);
      if (end == std::string_view::npos) end = line.size();
      out.append(line.substr(i, end - i));
      i = end;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

std::optional<ParsedAppleScript> parseAppleScript(std::string_view source) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // `start` may equal the size, which gives one last empty line; the next step moves past the size
  // and ends the loop. A "\r\n" pair also yields an empty line, and empty lines are dropped.
  while (start <= source.size()) {
    std::size_t end = source.find_first_of("\n\r", start);
    if (end == std::string_view::npos) end = source.size();
    std::string line = normalizeAppleScriptLine(source.substr(start, end - start));
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  ParsedAppleScript parsed;
  parsed.source = std::string(source);
  std::size_t first = 0;
  std::size_t last = lines.size();
  if (last >= 2) {
    // The timeout wrapper is optional, but once its first line matches, the last line must close
    // it. Both are then peeled off by narrowing `first` and `last`, so the tell frame is checked
    // the same way with or without it.
    if (auto timeout = AppleScriptLines::match(lines[first], "with timeout of «n» seconds")) {
      if (!AppleScriptLines::match(lines[last - 1], "end timeout")) return std::nullopt;
      parsed.timeoutSeconds = std::stoi(timeout->at(0).text);
      ++first;
      --last;
    }
  }
  // The frame needs separate opening and closing lines. A single statement gives first 0 and last
  // 1, and 1 < 2 rejects it; exactly two lines pass and leave an empty block.
  if (last < first + 2) return std::nullopt;
  auto tell = AppleScriptLines::match(lines[first], "tell application «s»");
  if (!tell || !AppleScriptLines::match(lines[last - 1], "end tell")) return std::nullopt;
  parsed.application = tell->at(0).text;
  parsed.lines.assign(lines.begin() + static_cast<std::ptrdiff_t>(first + 1),
                      lines.begin() + static_cast<std::ptrdiff_t>(last - 1));
  return parsed;
}

// Walks the pattern with `p` and the line with `i`. A placeholder consumes a variable stretch of
// the line and adds one capture, so captures are numbered in pattern order; other characters are
// compared one by one.
std::optional<std::vector<AppleScriptValue>> AppleScriptLines::match(std::string_view line,
                                                                     std::string_view pattern) {
  std::vector<AppleScriptValue> captures;
  std::size_t i = 0;
  std::size_t p = 0;
  // The markers take more than one byte in UTF-8, so they are compared and skipped as strings by
  // their size, not as single characters.
  constexpr std::string_view kOpen = "«";
  constexpr std::string_view kClose = "»";
  while (p < pattern.size()) {
    if (pattern.substr(p, kOpen.size()) == kOpen) {
      std::size_t close = pattern.find(kClose, p);
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view kind = pattern.substr(p + kOpen.size(), close - p - kOpen.size());
      p = close + kClose.size();
      AppleScriptValue value;
      if (kind == "s") {
        if (i >= line.size() || line[i] != '"') return std::nullopt;
        std::size_t end = literalEnd(line, i);
        if (end == std::string_view::npos) return std::nullopt;
        // The dereference relies on the checks above: the slice starts with a quote and
        // `literalEnd` stops just after a closing one, so `unescapeLiteral` gives a value.
        value.text = *unescapeLiteral(line.substr(i, end - i));
        i = end;
      } else if (kind == "l") {
        if (i >= line.size() || line[i] != '{') return std::nullopt;
        ++i;
        auto skipSpaces = [&] {
          while (i < line.size() && line[i] == ' ') ++i;
        };
        skipSpaces();
        // Each round reads one literal and then its separator. `{}` skips the loop and matches
        // with no items, while anything other than a literal fails the whole match.
        while (i < line.size() && line[i] != '}') {
          if (line[i] != '"') return std::nullopt;
          std::size_t end = literalEnd(line, i);
          if (end == std::string_view::npos) return std::nullopt;
          value.items.push_back(*unescapeLiteral(line.substr(i, end - i)));
          i = end;
          skipSpaces();
          if (i < line.size() && line[i] == ',') {
            ++i;
            skipSpaces();
            // A comma must be followed by another item, so {"a", } is refused; the branch below
            // refuses two items without a comma between them.
            if (i < line.size() && line[i] == '}') return std::nullopt;
          } else if (i < line.size() && line[i] != '}') {
            return std::nullopt;
          }
        }
        if (i >= line.size()) return std::nullopt;
        ++i;
      } else if (kind == "n") {
        std::size_t begin = i;
        if (i < line.size() && line[i] == '-') ++i;
        // Remembers where the digits begin, so that a lone minus sign is not accepted as a number.
        // The capture starts at `begin` and keeps the sign.
        std::size_t digits = i;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
        if (i == digits) return std::nullopt;
        value.text = std::string(line.substr(begin, i - begin));
      } else if (kind == "w") {
        std::size_t begin = i;
        while (i < line.size() &&
               (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_'))
          ++i;
        if (i == begin) return std::nullopt;
        value.text = std::string(line.substr(begin, i - begin));
      } else {
        return std::nullopt;
      }
      captures.push_back(std::move(value));
      continue;
    }
    if (i >= line.size() || lowercasedASCII(line[i]) != lowercasedASCII(pattern[p]))
      return std::nullopt;
    ++i;
    ++p;
  }
  // The pattern has to use up the whole line: "activate now" does not match "activate".
  if (i != line.size()) return std::nullopt;
  return captures;
}

std::optional<std::vector<AppleScriptValue>> AppleScriptLines::next(std::string_view pattern) {
  if (atEnd()) return std::nullopt;
  auto captures = match(lines_[position_], pattern);
  // A failed match leaves the position alone, so a caller can try another pattern on the same line
  // or end a loop of repeated lines without losing one.
  if (captures) ++position_;
  return captures;
}

std::string appleScriptQuoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Puts a backslash before the two characters that `literalEnd` and `unescapeLiteral` treat
    // specially, so the text survives the round trip through a script.
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// ---- engine ----

std::shared_ptr<AppleScript> AppleScript::create(std::string source) {
  if (AppleScriptHost::shared().isUnavailable()) return nullptr;
  return std::make_shared<AppleScript>(std::move(source));
}

std::optional<AppleEventDescriptor> AppleScript::executeAndReturnError(
    AppleScriptErrorInfo* errorInfo) {
  auto answer = AppleScriptHost::shared().execute(source_, errorInfo);
  if (!answer) return std::nullopt;
  // A script that succeeds without a value still gives a descriptor, with an empty `stringValue`;
  // an empty outer result therefore means an error.
  return AppleEventDescriptor{*answer};
}

// ---- host ----

AppleScriptHost& AppleScriptHost::shared() {
  static AppleScriptHost host;
  return host;
}

std::uint64_t AppleScriptHost::registerAnswerer(std::string applicationName, Answerer answerer) {
  std::lock_guard lock(mutex_);
  answerers_.emplace(nextAnswerer_,
                     std::make_pair(std::move(applicationName), std::move(answerer)));
  // Ids grow by one per registration and `reset` does not restart them, so an id kept from before
  // a reset cannot remove a later answerer.
  return nextAnswerer_++;
}

void AppleScriptHost::unregisterAnswerer(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  answerers_.erase(id);
}

std::vector<std::string> AppleScriptHost::recordedScripts() const {
  std::lock_guard lock(mutex_);
  return recorded_;
}

void AppleScriptHost::clearRecordedScripts() {
  std::lock_guard lock(mutex_);
  recorded_.clear();
}

void AppleScriptHost::setUnavailable(bool unavailable) {
  std::lock_guard lock(mutex_);
  unavailable_ = unavailable;
}

bool AppleScriptHost::isUnavailable() const {
  std::lock_guard lock(mutex_);
  return unavailable_;
}

void AppleScriptHost::setAutomationPermitted(const std::string& application, bool permitted) {
  std::lock_guard lock(mutex_);
  if (permitted) {
    refused_.erase(application);
  } else {
    refused_.insert(application);
  }
}

void AppleScriptHost::injectError(AppleScriptError error, std::string application, int count) {
  std::lock_guard lock(mutex_);
  // Faults queue in the order they are injected. Each injector fills either the answer or the
  // dictionary, and `execute` relies on one of them being present.
  faults_.push_back(
      {std::move(application), count, std::unexpected(std::move(error)), std::nullopt});
}

void AppleScriptHost::injectTimeout(std::string application, int count) {
  // Takes no lock here, since `injectError` locks the same non-recursive mutex.
  injectError({AppleScriptErrorNumber::kTimedOut, "AppleEvent timed out."}, std::move(application),
              count);
}

void AppleScriptHost::injectAnswer(std::string result, std::string application, int count) {
  std::lock_guard lock(mutex_);
  faults_.push_back(
      {std::move(application), count, AppleScriptAnswer(std::move(result)), std::nullopt});
}

void AppleScriptHost::injectErrorDictionary(AppleScriptErrorInfo info, std::string application,
                                            int count) {
  std::lock_guard lock(mutex_);
  faults_.push_back({std::move(application), count, std::nullopt, std::move(info)});
}

std::optional<AppleScriptHost::Fault> AppleScriptHost::takeFault(const std::string& application) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // A fault without an application fits any script. One with a name skips scripts that could not
    // be parsed, because those arrive with an empty application.
    if (!it->application.empty() && it->application != application) continue;
    // Copied before the count drops, because the erase destroys the queued entry. With a count of
    // 2, the first match leaves 1 and the second removes the fault.
    Fault fault = *it;
    if (--it->remaining <= 0) faults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

void AppleScriptHost::reset() {
  std::lock_guard lock(mutex_);
  recorded_.clear();
  answerers_.clear();
  unavailable_ = false;
  refused_.clear();
  faults_.clear();
}

AppleScriptAnswer AppleScriptHost::execute(const std::string& source,
                                           AppleScriptErrorInfo* errorInfo) {
  {
    // The lock covers just the recording, which happens before parsing so that malformed scripts
    // are kept too. It must be released before `takeFault` locks again.
    std::lock_guard lock(mutex_);
    recorded_.push_back(source);
  }
  auto parsed = parseAppleScript(source);
  const std::string application = parsed ? parsed->application : std::string();
  // Collects the early returns in one lambda, so that logging and filling the dictionary happen in
  // one place below.
  auto answer = [&]() -> AppleScriptAnswer {
    if (auto fault = takeFault(application)) {
      if (fault->dictionary) {
        // The dictionary is handed over unchanged. The returned error has number 0 and takes its
        // message from the dictionary only if that entry holds a string; for another type the
        // pointer form of `any_cast` gives null.
        if (errorInfo) *errorInfo = *fault->dictionary;
        auto message = fault->dictionary->find(AppleScriptErrorKey::kMessage);
        const std::string* text = message == fault->dictionary->end()
                                      ? nullptr
                                      : std::any_cast<std::string>(&message->second);
        return std::unexpected(AppleScriptError{0, text ? *text : std::string()});
      }
      return *fault->answer;
    }
    if (!parsed) {
      return std::unexpected(
          AppleScriptError{AppleScriptErrorNumber::kSyntaxError, "not understood"});
    }
    {
      std::lock_guard lock(mutex_);
      if (refused_.contains(application)) {
        return std::unexpected(
            AppleScriptError{AppleScriptErrorNumber::kNotPermitted,
                             "Not authorized to send Apple events to " + application + "."});
      }
    }
    std::optional<AppleScriptAnswer> result;
    if (auto app = Workspace::shared().scriptableApplication(application)) {
      result = app->answerScript(*parsed);
    } else {
      Answerer answerer;
      {
        std::lock_guard lock(mutex_);
        // The map is ordered by id and the loop does not stop at a match, so the latest
        // registration for a name wins. The function is copied out to be called without the lock.
        for (const auto& [id, entry] : answerers_) {
          if (entry.first == application) answerer = entry.second;
        }
      }
      if (!answerer) {
        return std::unexpected(AppleScriptError{AppleScriptErrorNumber::kApplicationNotRunning,
                                                "Application isn’t running."});
      }
      result = answerer(*parsed);
    }
    if (!result) {
      return std::unexpected(
          AppleScriptError{AppleScriptErrorNumber::kNotUnderstood, "not understood"});
    }
    return *result;
  }();
  if (!answer) {
    appleScriptLog().debug("Script failed", {Logger::pub(answer.error().number)});
    // Only an empty dictionary is filled, which leaves an injected one as it was given. Callers
    // must pass an empty one to get these entries.
    if (errorInfo && errorInfo->empty()) {
      (*errorInfo)[std::string(AppleScriptErrorKey::kMessage)] = answer.error().message;
      (*errorInfo)[std::string(AppleScriptErrorKey::kBriefMessage)] = answer.error().message;
      (*errorInfo)[std::string(AppleScriptErrorKey::kNumber)] = answer.error().number;
      if (!application.empty())
        (*errorInfo)[std::string(AppleScriptErrorKey::kAppName)] = application;
    }
  }
  return answer;
}

}  // namespace ondrel::platform
