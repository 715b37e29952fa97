#pragma once
// One skill: a reusable prompt kept as a note in a skills folder (or one of the built-in skills),
// and one Notes folder that holds skills. Plain values; the derived texts are pure functions of
// the fields (the summary reads the front matter through the skill document parser). Any thread.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/Clock.h"

namespace ondrel {

// The id of the transient skill a typed inline AI instruction travels as.
inline constexpr std::string_view kCustomPromptSkillID = "inline-ai-custom-prompt";

struct Skill {
  std::string id;
  std::string title;
  std::string plainText;  // the note body as text, front matter included
  std::optional<platform::WallTime> modifiedAt;

  // The trimmed title; else the first line of the text, trimmed, when it is not blank (only the
  // first line is tried); else the localized "Untitled Skill".
  std::string displayTitle() const;
  // The one-line subtitle of pickers: the front matter's description, else the first cleaned
  // instruction line that is not the title again; nothing when no line qualifies.
  std::optional<std::string> summary() const;
  // The line's first 300 characters without their Markdown markup (list and heading markers,
  // bold, emphasis, code, links).
  static std::string cleanedSummaryLine(std::string_view line);
  // What usage analytics may know of the skill: "customPrompt", a built-in skill's id (also for a
  // synced copy titled like one in any shipped language), else "syncedSkill"; never the title.
  std::string analyticsIdentifier() const;
  bool operator==(const Skill&) const = default;
};

struct SyncedSkillsFolder {
  std::string id;
  std::string name;
  std::string accountName;  // may be empty

  // "Account/Folder", or the folder alone without an account; a blank name shows as "Skills".
  std::string displayPath() const;
  bool operator==(const SyncedSkillsFolder&) const = default;
};

struct BuiltInSkillName {
  std::string_view title;  // English; also the localization key
  std::string_view id;
};
// "Improve Writing", "Proofread", "Explain", "Reformat" with their fixed ids.
const std::vector<BuiltInSkillName>& builtInSkillNames();
const std::set<std::string, std::less<>>& builtInSkillIDs();

// Splits at every line break (LF, VT, FF, CR, NEL, LS, PS; CR LF is one break), dropping empty
// pieces; a piece of spaces only is kept.
std::vector<std::string_view> skillTextLines(std::string_view text);
// The trimmed title; else the first line of the text, trimmed, when it is not blank; else the
// fallback. The rule by which skills and note templates are named.
std::string displayTitleOf(std::string_view title, std::string_view text,
                           std::string_view fallback);
// Equality under a case-insensitive comparison with full Unicode case folding.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace ondrel
