/*
 * Turns an xAI sign-in error into the text shown to the user. The text is built once, in the
 * constructor, so what() can hand out a pointer into a stored string without allocating. The kind
 * picks the text, and status and message enter it just for the failed kind.
 */
#include "ai/providers/xai/account/XAIOAuthTypes.h"

#include "platform/Localization.h"

namespace ondrel {

namespace {

std::string describe(XAIOAuthError::Kind kind, std::int64_t status, const std::string& message) {
  using Kind = XAIOAuthError::Kind;
  switch (kind) {
    case Kind::failed:
      return platform::localizedFormat("xAI returned status %lld: %@",
                                       {std::to_string(status), message});
    case Kind::missingCredentials:
      return platform::localized("Sign in with xAI in Settings first.");
    case Kind::invalidDeviceResponse:
      return platform::localized("xAI returned an invalid sign-in response.");
    case Kind::untrustedVerificationURI:
      return platform::localized("xAI returned an untrusted sign-in URL.");
    case Kind::invalidTokenResponse:
      return platform::localized("xAI returned an invalid token response.");
    case Kind::authorizationDenied:
      return platform::localized("xAI authorization was denied.");
    case Kind::deviceCodeExpired:
      return platform::localized("The xAI sign-in code expired. Try again.");
    case Kind::deviceFlowTimedOut:
      return platform::localized("xAI sign-in timed out. Try again.");
    case Kind::cancelled:
      return platform::localized("xAI sign-in was cancelled.");
    case Kind::reauthenticationRequired:
      return platform::localized("Sign in with xAI again in Settings.");
  }
  // Reached by a value outside the enumerators. With no default case, compilers can warn about a
  // new kind that has no text.
  return {};
}

}  // namespace

// Members are initialised in the order the header declares them, so text_ has to stay last there:
// describe reads the three members before it.
XAIOAuthError::XAIOAuthError(Kind kind, std::int64_t status, std::string message)
    : kind_(kind),
      status_(status),
      message_(std::move(message)),
      text_(describe(kind_, status_, message_)) {}

}  // namespace ondrel
