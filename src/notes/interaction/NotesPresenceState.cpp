/*
 * Builds application snapshots and compares snapshots and presence states. Texts are compared
 * through `textEqual` and process identifiers directly, and this equality is what the presence
 * service uses to drop repeated reports.
 */
#include "notes/interaction/NotesPresenceState.h"

#include "notes/interaction/TextEquality.h"
#include "platform/desktop/Workspace.h"

namespace ondrel {

namespace {
// A running application's name may be missing altogether; an empty one counts as missing.
std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}
}  // namespace

bool NotesPresenceState::operator==(const NotesPresenceState& other) const {
  return textEqual(frontmostBundleIdentifier, other.frontmostBundleIdentifier) &&
         textEqual(frontmostAppName, other.frontmostAppName) &&
         processIdentifier == other.processIdentifier;
}

std::optional<FrontmostAppSnapshot> FrontmostAppSnapshot::from(
    const std::optional<platform::RunningApplication>& application) {
  if (!application) return std::nullopt;
  // A missing name is first turned into an empty one, and `nonEmpty` then makes both cases absent.
  // Snapshots therefore never hold an empty text, and consumers need to test only for absence.
  return FrontmostAppSnapshot{nonEmpty(application->bundleIdentifier),
                              nonEmpty(application->localizedName.value_or(std::string())),
                              application->processIdentifier};
}

bool FrontmostAppSnapshot::operator==(const FrontmostAppSnapshot& other) const {
  return textEqual(bundleIdentifier, other.bundleIdentifier) &&
         textEqual(localizedName, other.localizedName) &&
         processIdentifier == other.processIdentifier;
}

}  // namespace ondrel
