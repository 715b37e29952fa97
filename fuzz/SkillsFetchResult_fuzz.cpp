// The parser of the skills fetch script's answer on arbitrary text: never fails, and whatever it
// keeps has an id, a text and unique titles, in one order.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "platform/Logger.h"
#include "skills/NotesFolderReader.h"
#include "skills/SkillsService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    ondrel::platform::Logger::setMinimumLevel(ondrel::platform::LogLevel::error);
    return true;
  }();
  (void)quiet;
  auto check = [](const std::string& output) {
    const auto snapshot = ondrel::SkillsService::parseScriptSnapshot(output);
    std::set<std::string> titles;
    for (const auto& skill : snapshot.skills) {
      if (skill.id.empty() || skill.plainText.empty()) __builtin_trap();
      if (!titles.insert(ondrel::lowercasedTitleKey(skill.title)).second) __builtin_trap();
    }
    auto sorted = snapshot.skills;
    ondrel::sortSkills(sorted);
    if (sorted != snapshot.skills) __builtin_trap();
  };
  check(std::string(reinterpret_cast<const char*>(data), size));

  // The same bytes as pieces of rows, so separators and row kinds come up often.
  static constexpr std::string_view kPieces[] = {
      "\x1E",  "\x1F", "folder", "skill", "f1", "n1",    "n2",     "Skills", "iCloud", "Title",
      "title", "60",   "1e9",    "",      " ",  "<div>", "</div>", "text",   "&amp;",  "\x1F\x1F"};
  std::string pieces;
  for (std::size_t i = 0; i < size; ++i) pieces += kPieces[data[i] % std::size(kPieces)];
  check(pieces);
  return 0;
}
