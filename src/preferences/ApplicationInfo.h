#pragma once
// What the build says about the running application: its version and where feedback goes. Both
// are build settings (ONDREL_VERSION, ONDREL_FEEDBACK_ADDRESS).
#include <string>

namespace ondrel {

// The running application's version.
std::string applicationVersion();
// "mailto:<address>?subject=<localized subject>"; empty when the build has no valid address.
std::string feedbackMailURL();

}  // namespace ondrel
