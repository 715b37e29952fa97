// The skill document parser and the summary-line cleaning on arbitrary note text: never fail, and
// the cleaning stays fast on any line (a pathological "__" line once took seconds).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Logger.h"
#include "system/Skill.h"
#include "system/SkillDocument.h"

// The same input is run twice: first as raw text, then as a text built from the pieces below. The
// results are thrown away, so a failure shows only as a crash, an escaped exception, a sanitizer
// report or a timeout.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A function-local static runs its initializer once per process, so the log level is set on the
  // first input and not again for each later one.
  static const bool quiet = [] {
    ondrel::platform::Logger::setMinimumLevel(ondrel::platform::LogLevel::error);
    return true;
  }();
  (void)quiet;
  // The copy takes an explicit length, so zero bytes stay inside the text instead of ending it.
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The second field is empty in this round and "T" in the next, so both cases are run.
  ondrel::Skill skill{"id", "", text, std::nullopt};
  (void)ondrel::SkillDocumentParser::parse(skill);
  (void)skill.summary();
  (void)skill.displayTitle();
  (void)ondrel::Skill::cleanedSummaryLine(text);

  // The same bytes as pieces of front matter and Markdown, which raw bytes rarely spell.
  static constexpr std::string_view kPieces[] = {"---",
                                                 "\n",
                                                 "\r\n",
                                                 "name: ",
                                                 "description: ",
                                                 "presentation: ",
                                                 "version: ",
                                                 "\"",
                                                 "'",
                                                 "#",
                                                 "__",
                                                 "_",
                                                 "**",
                                                 "*",
                                                 "`",
                                                 "[",
                                                 "](",
                                                 ")",
                                                 "(",
                                                 " ",
                                                 "a",
                                                 "A",
                                                 "- ",
                                                 "1. ",
                                                 "> ",
                                                 ":",
                                                 "\xE2\x80\xA8",
                                                 "\xC3\xA9",
                                                 "\v",
                                                 "\f"};
  std::string pieces;
  // Each byte picks a piece by its remainder: with 30 pieces, the bytes 0, 1, 3, 20 spell "---", a
  // line feed, "name: " and "a", and byte 30 gives "---" again.
  for (std::size_t i = 0; i < size; ++i) pieces += kPieces[data[i] % std::size(kPieces)];
  ondrel::Skill pieced{"id", "T", pieces, std::nullopt};
  (void)ondrel::SkillDocumentParser::parse(pieced);
  (void)pieced.summary();
  (void)ondrel::Skill::cleanedSummaryLine(pieces);
  // libFuzzer expects 0 from a run that ended normally.
  return 0;
}
