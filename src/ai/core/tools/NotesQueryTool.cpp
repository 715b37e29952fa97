/*
 * Describes the `query_notes` tool to the model, turns the calls in a provider's reply into
 * checked requests, runs them and encodes the results. `parseFunctionCall` picks out a matching
 * item and passes its argument text to `parseArguments`, which gives either a request or an error
 * value. `execute` then takes the calls in order and answers them with outputs for the model and
 * events for the user. The caller's `NotesQueryToolState` carries the service, the used query and
 * the number of rejections, so the one-query rule spans every run that shares that state.
 */
#include "ai/core/tools/NotesQueryTool.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <regex>

#include "platform/Localization.h"
#include "platform/Logger.h"
#include "platform/TextTrimming.h"

namespace ondrel {

using platform::Task;
using Kind = ChatMessage::ToolCall::Kind;
using Status = ChatMessage::ToolCall::Status;

namespace {

// The model reads this text, and code below backs parts of it: `queryUsed` in `execute` holds it
// to one query, the clamp in `parseArguments` caps the limit at 20, and the range checks there
// treat the end as exclusive. Change them together.
constexpr std::string_view kDescription =
    "Query the user's Apple Notes locally only when the user explicitly asks about their notes or "
    "the answer clearly depends on their note library. Do not query for general knowledge, and do "
    "not query when the currently visible note context is sufficient. Prefer count mode when only "
    "a quantity is needed. Use at most once per response. Candidate mode returns at most 20 "
    "bounded metadata results, relevant excerpts, and trusted Apple Notes links. An excerpt may "
    "contain the complete text of a short note. Cite a note inside the sentence that uses it, as a "
    "Markdown link with the exact returned title and the exact returned open_url, for example: You "
    "wrote about this in [Weekly review](open_url). Never list the links on their own lines, in a "
    "bullet list, or in a trailing sources section, and never invent an Apple Notes link. Date "
    "range ends are exclusive.";

constexpr std::string_view kOneQueryText = "Ondrel allows one Apple Notes query per response.";
constexpr std::string_view kUnavailableText =
    "Apple Notes search is unavailable in Ondrel right now.";
constexpr std::string_view kFailureText =
    "Ondrel could not query Apple Notes. Ask the user to verify Notes database access in Settings.";
// The rejection sentence is put between this prefix and one of the two suffixes; the spaces at
// their edges join the parts.
constexpr std::string_view kRejectionPrefix = "Apple Notes query was not run. ";
constexpr std::string_view kRetrySuffix = " Correct the arguments and call query_notes again.";
constexpr std::string_view kFinalSuffix = " Do not call query_notes again in this response.";

const platform::Logger& notesQueryToolLog() {
  static const platform::Logger instance("NotesQueryTool");
  return instance;
}

// The arguments as decoded, before any check of their meaning. An empty optional means the key was
// absent or null, or, for `limit`, not usable.
struct Arguments {
  std::optional<std::string> mode, query, createdAfter, createdBefore, modifiedAfter,
      modifiedBefore;
  std::optional<std::int64_t> limit;
};

// Missing or null: absent; a string: its text; anything else fails the whole decoding.
bool decodeText(const JSONValue::Object& object, std::string_view key,
                std::optional<std::string>& out) {
  const JSONValue* value = object.find(key);
  if (!value || value->isNull()) return true;
  if (!value->isString()) return false;
  out = *value->asString();
  return true;
}

// Takes an optional sign and then digits only: "+7" gives 7 and "-3" gives -3, while "", "+" and
// "1.5" give nothing. The plus is dropped because JSON numbers have no leading plus.
std::optional<std::int64_t> parseSignedDigits(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // The integer's own parse decides whether it fits.
  auto decimal = JSONDecimal::parse((negative ? "-" : "") + std::string(digits));
  if (!decimal) return std::nullopt;
  return decimal->wholeValue();
}

// Lenient: a limit never fails the decoding.
std::optional<std::int64_t> decodeLimit(const JSONValue* value) {
  if (!value) return std::nullopt;
  // Whole numbers leave here unclamped; `parseArguments` brings them into range.
  if (auto whole = value->integerValue()) return whole;
  if (value->isNumber()) {
    double number = value->asDecimal()           ? value->asDecimal()->approximateValue()
                    : value->asUnsignedInteger() ? static_cast<double>(*value->asUnsignedInteger())
                                                 : 0.0;
    if (std::isfinite(number)) {
      // Clamping comes before the cast because converting a double outside the integer's range is
      // undefined. So 7.9 becomes 7, 0.4 becomes 1 and 1e30 becomes 20.
      number = std::clamp(number, 1.0, 20.0);
      return static_cast<std::int64_t>(std::trunc(number));
    }
    return std::nullopt;
  }
  if (const auto* text = value->asString()) return parseSignedDigits(platform::trimmed(*text));
  return std::nullopt;
}

std::optional<Arguments> decodeArguments(std::string_view text) {
  auto parsed = parseJSON(text);
  // Valid JSON that is not an object, such as an array, is refused just like text that does not
  // parse. Keys not looked up below are ignored.
  if (!parsed || !parsed->isObject()) return std::nullopt;
  const auto& object = *parsed->asObject();
  Arguments arguments;
  if (!decodeText(object, "mode", arguments.mode) ||
      !decodeText(object, "query", arguments.query) ||
      !decodeText(object, "created_after", arguments.createdAfter) ||
      !decodeText(object, "created_before", arguments.createdBefore) ||
      !decodeText(object, "modified_after", arguments.modifiedAfter) ||
      !decodeText(object, "modified_before", arguments.modifiedBefore))
    return std::nullopt;
  arguments.limit = decodeLimit(object.find("limit"));
  return arguments;
}

std::string isoDate(platform::WallTime time) {
  // Rounds down rather than towards zero, which matters before 1970: half a second before the
  // epoch gives 1969-12-31T23:59:59Z, not midnight of the next day.
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm utc{};
  // Fills the caller's own struct, unlike `gmtime`, whose shared result another thread could
  // overwrite.
  gmtime_r(&seconds, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

// The platform encoder's form: forward slashes escaped. '/' only ever occurs inside strings.
std::string withEscapedSlashes(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '/')
      out += "\\/";
    else
      out.push_back(c);
  }
  return out;
}

// A rejected call has no request to read a mode from, so it is shown as a search even if it asked
// for a count.
Kind eventKind(const NotesQueryFunctionCall& call) {
  return call.request && call.request->query.mode == NotesQuery::Mode::count ? Kind::noteCount
                                                                             : Kind::noteSearch;
}

// Serves the running and completed states, so it passes no failure reason; failures go through
// `failedToolCallEvent`.
AIStreamEvent toolEvent(const NotesQueryFunctionCall& call, Kind kind, Status status,
                        std::optional<std::string> query, std::vector<NoteSource> sources = {},
                        std::map<std::string, std::string> excerpts = {}) {
  return {AIStreamEvent::ToolCallUpdated{
      AIToolCallUpdate::make(call.id, kind, status, std::move(query), std::nullopt, {}, {},
                             std::move(sources), std::move(excerpts))}};
}

}  // namespace

// Builds the JSON Schema object for the arguments. `enum`, `minimum` and `maximum` appear only
// where a property sets them, and `additionalProperties` is false to tell the model that no other
// keys are expected.
JSONValue FunctionToolDefinition::parametersJSON() const {
  JSONValue::Object props;
  for (const auto& [key, property] : properties) {
    JSONValue::Object p{{"type", property.type}, {"description", property.description}};
    if (property.enumValues) {
      JSONValue::Array values;
      for (const auto& v : *property.enumValues) values.emplace_back(v);
      p.set("enum", JSONValue(std::move(values)));
    }
    if (property.minimum) p.set("minimum", *property.minimum);
    if (property.maximum) p.set("maximum", *property.maximum);
    props.set(key, JSONValue(std::move(p)));
  }
  JSONValue::Array requiredKeys;
  for (const auto& key : required) requiredKeys.emplace_back(key);
  return JSONValue(JSONValue::Object{{"type", "object"},
                                     {"properties", JSONValue(std::move(props))},
                                     {"required", JSONValue(std::move(requiredKeys))},
                                     {"additionalProperties", false}});
}

// The name sits beside `type` at the top level, as in the Responses format, not inside a nested
// `function` object.
JSONValue FunctionToolDefinition::toJSON() const {
  return JSONValue(JSONValue::Object{{"type", "function"},
                                     {"name", name},
                                     {"description", description},
                                     {"parameters", parametersJSON()}});
}

namespace NotesQueryTool {

const FunctionToolDefinition& toolDefinition() {
  // Built on first use and kept until the program ends, so the returned reference stays valid.
  static const FunctionToolDefinition definition = [] {
    FunctionToolDefinition d;
    d.name = std::string(kNotesQueryToolName);
    d.description = std::string(kDescription);
    // Only the mode is required by the schema. That a call also needs query text or a date is
    // checked in `parseArguments`.
    d.required = {"mode"};
    d.properties = {
        {"mode",
         {"string", "Return only an aggregate count or a bounded candidate list.",
          std::vector<std::string>{"count", "candidates"}}},
        {"query", {"string", "Optional text to search for in Apple Notes."}},
        {"created_after",
         {"string",
          "Optional inclusive creation date in YYYY-MM-DD using the user's local calendar."}},
        {"created_before",
         {"string",
          "Optional exclusive creation date in YYYY-MM-DD using the user's local calendar."}},
        {"modified_after",
         {"string",
          "Optional inclusive modification date in YYYY-MM-DD using the user's local calendar."}},
        {"modified_before",
         {"string",
          "Optional exclusive modification date in YYYY-MM-DD using the user's local calendar."}},
        {"limit",
         {"integer", "Maximum candidate count. Ignored in count mode.", std::nullopt, 1, 20}},
    };
    return d;
  }();
  return definition;
}

std::optional<std::string> normalizeDateArgument(std::string_view text) {
  // Short text passes through unjudged because `parseCalendarDate` checks it next. Longer text
  // must be a full date and time, seconds included, of which only the date is kept:
  // "2024-03-05T23:30:00Z" gives "2024-03-05". The time and offset are dropped, not converted, so
  // the day stays as the model wrote it.
  if (text.size() <= 10) return std::string(text);
  static const std::regex dateTime(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}[T ](?:[01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9](?:\\.[0-9]+)?"
      "(?:Z|[+-](?:[01][0-9]|2[0-3]):[0-5][0-9])?");
  if (!std::regex_match(text.begin(), text.end(), dateTime)) return std::nullopt;
  return std::string(text.substr(0, 10));
}

// Gives the start of the day in the user's local time zone, or nothing if the text is not exactly
// YYYY-MM-DD or names a day that does not exist.
std::optional<platform::WallTime> parseCalendarDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  auto number = [&](std::size_t from, std::size_t length) {
    int value = 0;
    for (std::size_t i = from; i < from + length; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  std::tm local{};
  // `std::tm` counts years from 1900 and months from 0. The time fields stay zero, which means
  // midnight.
  local.tm_year = number(0, 4) - 1900;
  local.tm_mon = number(5, 2) - 1;
  local.tm_mday = number(8, 2);
  // A negative value lets `mktime` work out whether daylight saving time applies on that date; a
  // fixed value could move the result by an hour.
  local.tm_isdst = -1;
  // `mktime` rewrites `local`, so the date as written is saved for the comparison below.
  // 2023-02-30 comes back as 2 March and 2023-13-01 as 1 January 2024, and both are refused.
  const int year = local.tm_year, month = local.tm_mon, day = local.tm_mday;
  const std::time_t start = std::mktime(&local);
  if (start == static_cast<std::time_t>(-1)) return std::nullopt;
  // A day that does not exist comes back normalised into another one.
  if (local.tm_year != year || local.tm_mon != month || local.tm_mday != day) return std::nullopt;
  return std::chrono::system_clock::from_time_t(start);
}

// The first failed check decides the error: malformed JSON, then the mode, then each date in the
// order of `bounds`, then a missing filter, then the created and modified ranges.
std::variant<NotesQueryToolRequest, NotesQueryArgumentError> parseArguments(std::string_view text) {
  const auto arguments = decodeArguments(text);
  if (!arguments) return NotesQueryArgumentError::malformedArguments();
  if (!arguments->mode) return NotesQueryArgumentError::unsupportedMode();
  // The accepted modes are ASCII; other letters never match whatever their case.
  const std::string mode = platform::lowercasedASCII(*arguments->mode);
  const auto parsedMode = NotesQuery::makeMode(mode);
  if (!parsedMode) return NotesQueryArgumentError::unsupportedMode();

  // One date argument on its way from text to instant. `text` points into `arguments`, which must
  // outlive it.
  struct Bound {
    std::string_view name;
    const std::optional<std::string>* text;
    std::optional<platform::WallTime> instant;
    std::string normalized;
  };
  // The order matters: the range checks and the request below pick the bounds by index, with each
  // start just before its end.
  Bound bounds[] = {{"created_after", &arguments->createdAfter},
                    {"created_before", &arguments->createdBefore},
                    {"modified_after", &arguments->modifiedAfter},
                    {"modified_before", &arguments->modifiedBefore}};
  std::vector<std::string> remembered;
  for (auto& bound : bounds) {
    if (!*bound.text) continue;
    const std::string value = platform::trimmed(**bound.text);
    // A blank date counts as absent: it is no error, but it does not serve as a filter either.
    if (value.empty()) continue;
    auto normalized = normalizeDateArgument(value);
    if (!normalized) return NotesQueryArgumentError::invalidDate(std::string(bound.name));
    bound.instant = parseCalendarDate(*normalized);
    if (!bound.instant) return NotesQueryArgumentError::invalidDate(std::string(bound.name));
    remembered.push_back(*normalized);
  }
  const std::string queryText = arguments->query ? platform::trimmed(*arguments->query) : "";
  // Runs after the dates are parsed, so a call whose only filter is a bad date is told about the
  // date and not about a missing filter.
  if (queryText.empty() && remembered.empty()) return NotesQueryArgumentError::missingFilter();
  // The end is exclusive, so equal dates cover nothing and are refused. To cover 5 March alone,
  // the range must run from 2024-03-05 to 2024-03-06.
  if (bounds[0].instant && bounds[1].instant && !(*bounds[0].instant < *bounds[1].instant))
    return NotesQueryArgumentError::emptyDateRange("created");
  if (bounds[2].instant && bounds[3].instant && !(*bounds[2].instant < *bounds[3].instant))
    return NotesQueryArgumentError::emptyDateRange("modified");

  NotesQueryToolRequest request;
  // Without a usable limit 10 is taken; 0 or a negative limit becomes 1 and 500 becomes 20.
  request.query = {.text = queryText,
                   .createdAfter = bounds[0].instant,
                   .createdBefore = bounds[1].instant,
                   .modifiedAfter = bounds[2].instant,
                   .modifiedBefore = bounds[3].instant,
                   .mode = *parsedMode,
                   .limit = std::clamp<std::int64_t>(arguments->limit.value_or(10), 1, 20)};
  if (!queryText.empty()) {
    request.displayText = queryText;
  } else {
    // With no query text the dates stand in for it, for example "2024-01-01 – 2024-02-01"; a
    // single date appears without a dash.
    for (std::size_t i = 0; i < remembered.size(); ++i) {
      if (i > 0) request.displayText += " \u2013 ";
      request.displayText += remembered[i];
    }
  }
  return request;
}

// Gives nothing for an item that is not a `query_notes` call. Bad arguments still produce a call,
// carrying the error, so that `execute` can answer it.
std::optional<NotesQueryFunctionCall> parseFunctionCall(const AIProviderResponseItem& item) {
  if (!item.payload.isObject()) return std::nullopt;
  const JSONValue* type = item.payload.member("type");
  const JSONValue* name = item.payload.member("name");
  if (!type || !type->asString() || *type->asString() != "function_call") return std::nullopt;
  if (!name || !name->asString() || *name->asString() != kNotesQueryToolName) return std::nullopt;
  const JSONValue* callID = item.payload.member("call_id");
  // Without this id an output could not be matched to its call, so the item cannot be answered at
  // all. Type and name are checked first, so another tool's call without an id is passed over and
  // does not throw.
  if (!callID || !callID->asString() || callID->asString()->empty()) throw NotesQueryToolError();
  NotesQueryFunctionCall call;
  call.callID = *callID->asString();
  const JSONValue* id = item.payload.member("id");
  call.id = id && id->asString() && !id->asString()->empty() ? *id->asString() : call.callID;
  const JSONValue* arguments = item.payload.member("arguments");
  // The arguments must be a string that contains JSON; an object placed directly in the item
  // counts as malformed.
  std::variant<NotesQueryToolRequest, NotesQueryArgumentError> parsed =
      arguments && arguments->asString() ? parseArguments(*arguments->asString())
                                         : NotesQueryArgumentError::malformedArguments();
  if (auto* request = std::get_if<NotesQueryToolRequest>(&parsed)) {
    call.request = std::move(*request);
  } else {
    call.argumentError = std::get<NotesQueryArgumentError>(parsed);
    // Logs the short code, which names at most the argument at fault and not the text the model
    // sent.
    notesQueryToolLog().info("Rejected query_notes arguments:",
                             {platform::Logger::pub(call.argumentError->code())});
  }
  return call;
}

std::vector<NotesQueryFunctionCall> functionCalls(
    const std::vector<AIProviderResponseItem>& items) {
  std::vector<NotesQueryFunctionCall> calls;
  for (const auto& item : items) {
    // An exception from one item leaves the whole function, so the calls gathered before it are
    // lost too.
    if (auto call = parseFunctionCall(item)) calls.push_back(std::move(*call));
  }
  return calls;
}

// The `scope` value tells the model which of two shapes it got: a bare number or a list of
// candidates. A result that is not a count must hold candidates, since that pointer is used
// without a test.
std::string encodeResultOutput(const NotesQueryResult& result) {
  if (const auto* count = result.asCount()) {
    return JSONValue(JSONValue::Object{{"count", count->value}, {"scope", "aggregate_count"}})
        .serialized();
  }
  JSONValue::Array results;
  for (const auto& candidate : result.asCandidates()->results) {
    JSONValue::Object object;  // keys in sorted order
    // Missing dates and links are left out of the object, not written as null.
    if (candidate.createdAt) object.set("created_at", isoDate(*candidate.createdAt));
    object.set("folder_path", candidate.folderPath);
    object.set("id", candidate.id);
    if (candidate.modifiedAt) object.set("modified_at", isoDate(*candidate.modifiedAt));
    if (candidate.openURL) object.set("open_url", *candidate.openURL);
    object.set("snippet", candidate.snippet);
    object.set("title", candidate.title);
    results.emplace_back(std::move(object));
  }
  // The count form above skips the slash escaping, as none of its strings contains a slash.
  return decodeUTF8Lossy(
      withEscapedSlashes(JSONValue(JSONValue::Object{{"results", JSONValue(std::move(results))},
                                                     {"scope", "metadata_and_matching_snippets"}})
                             .serialized()));
}

// Lists the sources shown to the user; a count gives none. A candidate without an Apple Notes link
// is left out here though the model still receives it, so this list can be shorter than the
// encoded one.
std::vector<NoteSource> noteSources(const NotesQueryResult& result) {
  std::vector<NoteSource> sources;
  const auto* candidates = result.asCandidates();
  if (!candidates) return sources;
  for (const auto& c : candidates->results) {
    if (!c.openURL) continue;
    NoteSource source{c.id, c.title, c.folderPath, c.createdAt, c.modifiedAt, *c.openURL};
    if (source.hasAppleNotesOpenURL()) sources.push_back(std::move(source));
  }
  return sources;
}

std::map<std::string, std::string> noteExcerpts(const NotesQueryResult& result) {
  std::map<std::string, std::string> excerpts;
  const auto* candidates = result.asCandidates();
  if (!candidates) return excerpts;
  for (const auto& c : candidates->results) {
    std::string snippet = platform::trimmed(c.snippet);
    // If an id occurs twice, its first non-blank excerpt stays. Excerpts of candidates without a
    // usable link are collected too, and `AIToolCallUpdate::make` drops them because no source
    // matches.
    if (!snippet.empty()) excerpts.try_emplace(c.id, std::move(snippet));
  }
  return excerpts;
}

// Carries a localised reason for the user, while `execute` gives the model its own fixed English
// text.
AIStreamEvent failedToolCallEvent(const NotesQueryFunctionCall& call, Kind kind,
                                  std::optional<std::string> query) {
  return {AIStreamEvent::ToolCallUpdated{
      AIToolCallUpdate::make(call.id, kind, Status::failed, std::move(query),
                             platform::localized("Could not query Apple Notes"), {}, {}, {}, {})}};
}

// Answers the calls one after another, with outputs in call order. The calls and the continuation
// are taken by value and so live as long as the coroutine, but `state` is a reference that the
// caller must keep alive until the task has finished.
Task<std::vector<NotesQueryToolOutput>> execute(std::vector<NotesQueryFunctionCall> calls,
                                                AIEventContinuation continuation,
                                                NotesQueryToolState& state) {
  std::vector<NotesQueryToolOutput> outputs;
  for (const auto& call : calls) {
    // Checked before each call, so a cancelled response starts no further query.
    co_await platform::checkCancellation();
    const Kind kind = eventKind(call);
    // Comes before the look at the arguments, so after a query even a malformed call gets the
    // one-query answer and does not add to `rejectedCount`.
    if (state.queryUsed) {
      continuation.yield(failedToolCallEvent(call, kind, std::nullopt));
      outputs.push_back({call.callID, std::string(kOneQueryText)});
      continue;
    }
    // Leaves `queryUsed` unset, since nothing ran; further calls get this same answer while there
    // is no service.
    if (!state.service) {
      continuation.yield(failedToolCallEvent(call, kind, std::nullopt));
      outputs.push_back({call.callID, std::string(kUnavailableText)});
      continue;
    }
    if (call.request) {
      // Set before the query is awaited, so a query that fails uses up the one allowed as well.
      state.queryUsed = true;
      const auto& display = call.request->displayText;
      // Has the same call id as the completed or failed event that follows, which ties the two
      // together.
      continuation.yield(toolEvent(call, kind, Status::running, display));
      std::exception_ptr failure;
      try {
        auto result = co_await state.service->query(call.request->query);
        // Encoded before the completed event is sent, so a failure here is reported as failed
        // without a completed state showing first.
        auto output = encodeResultOutput(result);
        outputs.push_back({call.callID, std::move(output)});
        continuation.yield(toolEvent(call, kind, Status::completed, display, noteSources(result),
                                     noteExcerpts(result)));
        continue;
      } catch (...) {
        failure = std::current_exception();
      }
      // Cancellation has to reach the caller; as a tool output it would look like a database
      // problem. Other exceptions end here and become an answer for the model, so the loop goes
      // on.
      if (platform::isCancellation(failure)) std::rethrow_exception(failure);
      continuation.yield(failedToolCallEvent(call, kind, display));
      outputs.push_back({call.callID, std::string(kFailureText)});
      continue;
    }
    // Reached only by a call without a request. `queryUsed` stays false, so a corrected call can
    // still run.
    state.rejectedCount += 1;
    // The fallback covers a call built with neither a request nor an error.
    const std::string message = call.argumentError
                                    ? call.argumentError->message()
                                    : NotesQueryArgumentError::malformedArguments().message();
    // The first rejection sends no event, so the user sees nothing while the model tries again. Of
    // two bad calls in one reply, the first is asked to retry and the second is shown as failed
    // and told to stop. The count only picks the answer; it does not block a later valid call.
    if (state.rejectedCount == 1) {
      outputs.push_back(
          {call.callID, std::string(kRejectionPrefix) + message + std::string(kRetrySuffix)});
    } else {
      continuation.yield(failedToolCallEvent(call, kind, std::nullopt));
      outputs.push_back(
          {call.callID, std::string(kRejectionPrefix) + message + std::string(kFinalSuffix)});
    }
  }
  co_return outputs;
}

}  // namespace NotesQueryTool

}  // namespace ondrel
