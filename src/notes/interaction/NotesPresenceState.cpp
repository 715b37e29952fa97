#include "notes/interaction/NotesPresenceState.h"

#include "notes/interaction/TextEquality.h"
#include "platform/desktop/Workspace.h"

namespace ondrel {

namespace {
std::optional<std::string> nonEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}
// A running application's name may be missing altogether.
std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
  return text ? nonEmpty(*text) : std::nullopt;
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
  return FrontmostAppSnapshot{nonEmpty(application->bundleIdentifier),
                              nonEmpty(application->localizedName), application->processIdentifier};
}

bool FrontmostAppSnapshot::operator==(const FrontmostAppSnapshot& other) const {
  return textEqual(bundleIdentifier, other.bundleIdentifier) &&
         textEqual(localizedName, other.localizedName) &&
         processIdentifier == other.processIdentifier;
}

}  // namespace ondrel
