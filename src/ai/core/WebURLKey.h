#pragma once
// The comparison form of a web URL: trimmed, scheme and host lower-cased, fragment dropped, and
// tracking query items ("utm_…" and the usual click identifiers) removed. Never fails; a text
// that is not an absolute URL comes back trimmed. (The web library owns the full rules.)
#include <string>
#include <string_view>

namespace ondrel {

std::string normalizedWebURLKey(std::string_view url);

}  // namespace ondrel
