#pragma once
// Which application is frontmost, as the presence service reports it, and the three facts it takes
// from a running application. Plain values. Whether the frontmost application is Notes is for
// consumers to decide, by comparing the bundle identifier with `kNotesBundleIdentifier`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

namespace platform {
struct RunningApplication;
}

inline constexpr std::string_view kNotesBundleIdentifier = "com.apple.Notes";

struct NotesPresenceState {
  std::optional<std::string> frontmostBundleIdentifier;
  // "Unknown" (localized) when the application has no name or none is known.
  std::string frontmostAppName;
  std::optional<std::int32_t> processIdentifier;

  bool operator==(const NotesPresenceState& other) const;
};

struct FrontmostAppSnapshot {
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> localizedName;
  std::int32_t processIdentifier = 0;

  // None without an application; an empty identifier or name counts as absent.
  static std::optional<FrontmostAppSnapshot> from(
      const std::optional<platform::RunningApplication>& application);

  bool operator==(const FrontmostAppSnapshot& other) const;
};

}  // namespace ondrel
