#pragma once
// The release of the running system, as the process information reports it. Views that follow the
// system's look ask it (release 26 brought the glass style). Each window server keeps its own, so
// a fresh desktop starts at the default release; tests play the machine and install another one.
// Main executor only.
#include <compare>
#include <string>

namespace ondrel::platform {

struct OperatingSystemVersion {
  int majorVersion = 26;
  int minorVersion = 0;
  int patchVersion = 0;
  auto operator<=>(const OperatingSystemVersion&) const = default;
  // "26.0.1", the patch left out while it is 0 ("15.6").
  std::string string() const;
};

// The running system's release.
OperatingSystemVersion operatingSystemVersion();
// Whether the running system is `version` or later.
bool isOperatingSystemAtLeast(OperatingSystemVersion version);
// Installs another release on the current desktop (the machine was updated or is an older one).
void setOperatingSystemVersion(OperatingSystemVersion version);

// The first release with the glass style.
inline constexpr OperatingSystemVersion kGlassStyleRelease{26, 0, 0};

}  // namespace ondrel::platform
