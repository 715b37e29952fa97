#include "settings/LastRefreshedText.h"

#include <unicode/datefmt.h>

#include <memory>

#include "platform/ICUDate.h"
#include "platform/Localization.h"

namespace ondrel {

std::string lastRefreshedText(platform::WallTime time) {
  // Made for each line: the locale or time zone may have changed since the last one.
  const std::unique_ptr<icu::DateFormat> formatter(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kShort));
  icu::UnicodeString text;
  if (formatter) formatter->format(platform::toUDate(time), text);
  std::string shown;
  text.toUTF8String(shown);
  return platform::localizedFormat("Last refreshed %@.", {shown});
}

}  // namespace ondrel
