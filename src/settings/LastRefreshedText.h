#pragma once
// The "Last refreshed …." line under the Skills and Templates panes: the time in the short time
// style of the person's locale (ICU's default locale and time zone), so both panes read alike
// ("9:00 PM" in one locale, "21:00" in another). Any thread.
#include <string>

#include "platform/async/Clock.h"

namespace ondrel {

std::string lastRefreshedText(platform::WallTime time);

}  // namespace ondrel
