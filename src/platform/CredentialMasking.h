#pragma once
// Credentials kept out of every text a person is shown and every log line: some servers echo the
// key they refused in an error's body or in an error event of a stream.
//
// Contract:
// - `rememberCredential` keeps a credential in memory for the rest of the run (never on disk).
//   The HTTP client remembers every credential a request carries before it is sent; the
//   credential store remembers every key it reads or saves. Values shorter than 8 characters are
//   ignored: they are no secret worth masking and would mask ordinary words.
// - `maskingCredentials` replaces every occurrence of a remembered credential, and of `extra`
//   ones, by its mask, the longest first; `credentialMask` keeps the last 4 characters of a
//   credential of 16 characters or more and none of a shorter one.
// - `userMessage` and the logger pass their texts through `maskingCredentials`.
// - Safe from any thread (one mutex guards the remembered set).
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HttpTypes.h"

namespace ondrel::platform {

void rememberCredential(std::string_view credential);

// The credentials in `headers`: the values of the Authorization, Proxy-Authorization, API-key
// and token fields, and the token after an authorization scheme ("Bearer sk-…").
std::vector<std::string> credentialsIn(const HttpHeaders& headers);

std::string credentialMask(std::string_view credential);

std::string maskingCredentials(std::string text, std::span<const std::string> extra = {});

}  // namespace ondrel::platform
