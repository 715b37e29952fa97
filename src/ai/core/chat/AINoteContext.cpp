/*
 * Compares, completes, renders and stores captured note texts. isSameContext() decides whether a
 * title may be borrowed, and fillingMissingTitle() returns a completed copy on the strength of it.
 * For a prompt, focusLabel() names the most useful text and block() fences each one. encoded() and
 * decode() are a pair: a key changed in one must change in the other, and both leave the date's
 * form to the caller.
 */
#include "ai/core/chat/AINoteContext.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

#include "platform/TextTrimming.h"
#include "platform/Unicode.h"

namespace ondrel {
namespace {

constexpr std::size_t kSubstantialCharacters = 24;
constexpr std::size_t kSubstantialWords = 4;

// Counts the starts of runs that are not Unicode white space, so "a  b" has 2 words and a blank
// text has 0.
std::size_t wordCount(std::string_view text) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  std::size_t words = 0;
  bool inWord = false;
  while (offset < length) {
    UChar32 codePoint = 0;
    U8_NEXT(data, offset, length, codePoint);
    // U8_NEXT gives a negative value for malformed UTF-8. Such bytes count as part of a word and
    // are never passed on to the ICU property lookup.
    const bool space = codePoint >= 0 && u_isUWhiteSpace(codePoint);
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  return words;
}

// Both limits must hold: three very long words fail on the word count, four tiny ones on the
// length.
bool isSubstantial(std::string_view fragment) {
  return unicode::graphemeCount(fragment) >= kSubstantialCharacters &&
         wordCount(fragment) >= kSubstantialWords;
}

// A text with "```" of its own would close a backtick fence early, so it is fenced with "~~~". A
// blank text gives "(none)" without a fence.
std::string block(std::string_view text) {
  const std::string trimmedText = platform::trimmed(text);
  if (trimmedText.empty()) return "(none)";
  const std::string fence = trimmedText.find("```") != std::string::npos ? "~~~" : "```";
  return fence + "\n" + trimmedText + "\n" + fence;
}

// Null stands both for an absent key and for a value that is not a string; decode() rejects the
// two alike.
const std::string* stringMember(const JSONValue& value, std::string_view key) {
  const auto* member = value.member(key);
  return member ? member->asString() : nullptr;
}

}  // namespace

bool AINoteContext::hasContent() const {
  return !platform::isBlank(selectedText) || !platform::isBlank(currentLine) ||
         !platform::isBlank(noteText);
}

// A title of white space counts as missing, so fillingMissingTitle() may replace it.
bool AINoteContext::hasNoteTitle() const { return noteTitle && !platform::isBlank(*noteTitle); }

// Any one of the three signs is enough. Names are trimmed but compared with their case.
bool AINoteContext::isFromAppleNotes() const {
  return isAppleNotesActive || platform::trimmed(appName) == "Apple Notes" ||
         (sourceBundleID && platform::trimmed(*sourceBundleID) == "com.apple.Notes");
}

// The test is one-sided: the fragments of this context are looked up in the candidate's note text,
// never the reverse, so swapping the two can change the answer.
bool AINoteContext::isSameContext(const AINoteContext& candidate) const {
  const std::string ownText = platform::trimmed(noteText);
  const std::string candidateText = platform::trimmed(candidate.noteText);
  // Once this context has a note text, equality alone decides; the selection and line are not
  // consulted.
  if (!ownText.empty()) return !candidateText.empty() && candidateText == ownText;
  if (candidateText.empty()) return false;
  std::vector<std::string> fragments;
  for (const auto* text : {&selectedText, &currentLine}) {
    if (auto fragment = platform::trimmed(*text); !fragment.empty())
      fragments.push_back(std::move(fragment));
  }
  if (fragments.empty()) return false;
  // A short fragment such as "the" occurs in many notes, so at least one must be long enough to
  // identify this one.
  bool anySubstantial = false;
  for (const auto& fragment : fragments) anySubstantial = anySubstantial || isSubstantial(fragment);
  if (!anySubstantial) return false;
  // Short fragments need not be substantial but must still be found. The search is exact,
  // including case and inner line breaks.
  for (const auto& fragment : fragments) {
    if (candidateText.find(fragment) == std::string::npos) return false;
  }
  return true;
}

AINoteContext AINoteContext::fillingMissingTitle(const AINoteContext& lastAvailable,
                                                 const AINoteContext& shown) const {
  if (hasNoteTitle()) return *this;
  // The order is the priority: lastAvailable wins when both candidates show the same note and have
  // a title. One with a blank title is passed over, not taken as the answer.
  for (const auto* candidate : {&lastAvailable, &shown}) {
    if (!isSameContext(*candidate) || !candidate->noteTitle) continue;
    auto title = platform::trimmed(*candidate->noteTitle);
    if (title.empty()) continue;
    // Only the title is borrowed; noteID and the other fields stay as captured.
    AINoteContext completed = *this;
    completed.noteTitle = std::move(title);
    return completed;
  }
  return *this;
}

// The note text ranks above the current line, so the line is named only when it is all there is.
std::string AINoteContext::focusLabel() const {
  if (!platform::isBlank(selectedText)) return "Selected text";
  if (!platform::isBlank(noteText)) return "Full visible note text";
  if (!platform::isBlank(currentLine)) return "Current line";
  return "No note text available";
}

// appName goes in as captured, while the title and the three texts are trimmed. A test compares
// the whole rendered text, so a change of wording or spacing must be made there too.
std::string AINoteContext::renderedPromptContext() const {
  std::string text = "## Environment\nApp: " + appName;
  text += "\nApple Notes active: ";
  text += isAppleNotesActive ? "yes" : "no";
  text += "\nNote title: " +
          (hasNoteTitle() ? platform::trimmed(*noteTitle) : std::string("(unknown)"));
  text += "\nOndrel permission: read-only\nFocus: " + focusLabel();
  text += "\nNote completeness: All captured note text is supplied.\n\n## Selected Text\n";
  text += block(selectedText);
  text += "\n\n## Current Line\n" + block(currentLine);
  text += "\n\n## Full Visible Note Text\n" + block(noteText);
  return text;
}

JSONValue AINoteContext::encoded(const DateEncoder& encodeDate) const {
  JSONValue::Object object;
  object.set("appName", appName);
  object.set("isAppleNotesActive", isAppleNotesActive);
  object.set("selectedText", selectedText);
  object.set("currentLine", currentLine);
  object.set("noteText", noteText);
  // An absent optional leaves its key out instead of storing null.
  if (noteID) object.set("noteID", *noteID);
  if (noteTitle) object.set("noteTitle", *noteTitle);
  if (sourceBundleID) object.set("sourceBundleID", *sourceBundleID);
  object.set("capturedAt", encodeDate(capturedAt));
  return JSONValue(std::move(object));
}

std::optional<AINoteContext> AINoteContext::decode(const JSONValue& value,
                                                   const DateDecoder& decodeDate) {
  if (!value.isObject()) return std::nullopt;
  AINoteContext context;
  const std::pair<std::string_view, std::string*> texts[] = {
      {"appName", &context.appName},
      {"selectedText", &context.selectedText},
      {"currentLine", &context.currentLine},
      {"noteText", &context.noteText}};
  // An empty string is accepted; only a missing key or another type rejects the whole context.
  for (const auto& [key, field] : texts) {
    const auto* text = stringMember(value, key);
    if (!text) return std::nullopt;
    *field = *text;
  }
  const auto* active = value.member("isAppleNotesActive");
  // Tests that a boolean is there, not that it is true: a stored false is valid.
  if (!active || !active->asBool()) return std::nullopt;
  context.isAppleNotesActive = *active->asBool();
  const std::pair<std::string_view, std::optional<std::string>*> optionals[] = {
      {"noteID", &context.noteID},
      {"noteTitle", &context.noteTitle},
      {"sourceBundleID", &context.sourceBundleID}};
  for (const auto& [key, field] : optionals) {
    const auto* member = value.member(key);
    // Null reads the same as a missing key, but any other value that is not a string fails the
    // decoding.
    if (!member || member->isNull()) continue;
    if (!member->isString()) return std::nullopt;
    *field = *member->asString();
  }
  const auto* date = value.member("capturedAt");
  if (!date) return std::nullopt;
  auto capturedAt = decodeDate(*date);
  if (!capturedAt) return std::nullopt;
  context.capturedAt = *capturedAt;
  return context;
}

}  // namespace ondrel
