/*
 * Reads, compares and replaces the release number that the shared window server holds among its
 * services; nothing is cached here, so a newly installed release shows in the next query.
 */
#include "platform/desktop/SystemVersion.h"

#include "platform/desktop/WindowServer.h"

namespace ondrel::platform {

std::string OperatingSystemVersion::string() const {
  std::string text = std::to_string(majorVersion) + "." + std::to_string(minorVersion);
  if (patchVersion != 0) text += "." + std::to_string(patchVersion);
  return text;
}

OperatingSystemVersion operatingSystemVersion() {
  return WindowServer::shared().services().operatingSystemVersion;
}

bool isOperatingSystemAtLeast(OperatingSystemVersion version) {
  // The parts compare in order, major first: 15.6 is below 26.0 although its minor number is
  // higher.
  return operatingSystemVersion() >= version;
}

void setOperatingSystemVersion(OperatingSystemVersion version) {
  WindowServer::shared().services().operatingSystemVersion = version;
}

}  // namespace ondrel::platform
