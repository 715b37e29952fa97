/*
 * Turns a captured note context into the model of a chip, or into nothing when its texts are all
 * blank. The texts are trimmed first, so the tests for emptiness, the titles and the counts work
 * on the same strings. The first non-empty one picks the branch, which sets symbol, title, scope
 * and detail together.
 */
#include "assistant/composer/NoteContextSummary.h"

#include <unicode/numfmt.h>

#include <memory>

#include "assistant/mentions/ComposerText.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/Unicode.h"

namespace ondrel {
namespace {

// The number with the grouping of the user's first language ("1,234" in English).
std::string grouped(std::size_t n) {
  auto languages = platform::Localization::preferredLanguages();
  icu::Locale locale(languages.empty() ? "en" : languages.front().c_str());
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(locale, status));
  // Without a usable formatter the digits come out ungrouped, so 1234 reads "1234".
  if (U_FAILURE(status) || !format) return std::to_string(n);
  icu::UnicodeString text;
  format->format(static_cast<int64_t>(n), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string countLine(const std::string& trimmedText) {
  // Counts graphemes rather than bytes, so a letter with a combining accent is one character. Only
  // a count of exactly 1 takes the singular text; the count is never 0 here, since the callers
  // pass non-empty text.
  const std::size_t count = unicode::graphemeCount(trimmedText);
  return platform::localizedFormat(count == 1 ? "%@ character captured" : "%@ characters captured",
                                   {grouped(count)});
}

}  // namespace

std::optional<NoteContextChipModel> noteContextSummary(const AINoteContext& context) {
  NoteContextChipModel model;
  model.usesAppleNotesIcon = context.isFromAppleNotes();
  model.bundleIdentifier = context.sourceBundleID;
  std::string selected = platform::trimmed(context.selectedText);
  std::string note = platform::trimmed(context.noteText);
  std::string line = platform::trimmed(context.currentLine);
  // A missing title and a blank one both become the empty string, so the branches below need a
  // single test.
  std::string title = context.noteTitle ? platform::trimmed(*context.noteTitle) : std::string();
  if (!selected.empty()) {
    model.systemImage = "text.cursor";
    model.title = firstLineSummary(selected, platform::localized("Selected text"));
    model.scope = platform::localized("Selected text");
    model.detail = countLine(selected);
  } else if (!note.empty()) {
    model.systemImage = "note.text";
    model.title =
        !title.empty() ? title : firstLineSummary(note, platform::localized("Apple Notes"));
    model.scope = platform::localized("Visible note");
    model.detail = countLine(note);
  } else if (!line.empty()) {
    model.systemImage = "note.text";
    model.title = firstLineSummary(line, line);
    model.scope = platform::localized("Current line");
    model.detail = countLine(line);
  } else if (!title.empty()) {
    model.systemImage = "note.text";
    model.title = title;
    model.scope = platform::localized("Current note");
    // There is no captured text to count, so the detail repeats the scope.
    model.detail = platform::localized("Current note");
  } else {
    return std::nullopt;
  }
  return model;
}

}  // namespace ondrel
