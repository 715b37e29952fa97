/*
 * Rethrows the captured exception to read its what(); only that text passes through
 * maskingCredentials, and an empty one gives the fallback unmasked.
 */
#include "platform/UserMessage.h"

#include "platform/CredentialMasking.h"

namespace ondrel::platform {

std::string userMessage(const std::exception_ptr& error, std::string_view fallback) {
  std::string text;
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
    }
  }
  return text.empty() ? std::string(fallback) : maskingCredentials(std::move(text));
}

}  // namespace ondrel::platform
