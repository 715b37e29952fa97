/*
 * Serves the version and the feedback link from two build macros, each of which falls back to an
 * empty string when the build does not define it.
 */
#include "preferences/ApplicationInfo.h"

#include <cctype>

#include "platform/Localization.h"
#include "platform/PercentEncoding.h"

#ifndef ONDREL_VERSION
#define ONDREL_VERSION ""
#endif
#ifndef ONDREL_FEEDBACK_ADDRESS
#define ONDREL_FEEDBACK_ADDRESS ""
#endif

namespace ondrel {

namespace {
bool isValidMailAddress(const std::string& address) {
  const auto at = address.find('@');
  // Needs at least one character on each side of the first '@'; an empty address fails here.
  if (at == std::string::npos || at == 0 || at + 1 >= address.size()) return false;
  for (unsigned char c : address) {
    // The address enters the URL unencoded, so '?', '&' or '#' would end it early.
    if (std::iscntrl(c) || std::isspace(c) || c == '?' || c == '&' || c == '#') return false;
  }
  return true;
}
}  // namespace

std::string applicationVersion() { return ONDREL_VERSION; }

std::string feedbackMailURL() {
  const std::string address = ONDREL_FEEDBACK_ADDRESS;
  if (!isValidMailAddress(address)) return {};
  return "mailto:" + address +
         "?subject=" + platform::percentEncoded(platform::localized("Ondrel Feedback"));
}

}  // namespace ondrel
