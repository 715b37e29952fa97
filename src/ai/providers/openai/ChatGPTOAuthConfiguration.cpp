#include "ai/providers/openai/ChatGPTOAuthConfiguration.h"

// Set by the build (CMake cache variables); empty when the build was not given them.
#ifndef ONDREL_CHATGPT_AUTH_BASE_URL
#define ONDREL_CHATGPT_AUTH_BASE_URL ""
#endif
#ifndef ONDREL_CHATGPT_OAUTH_CLIENT_ID
#define ONDREL_CHATGPT_OAUTH_CLIENT_ID ""
#endif
#ifndef ONDREL_CHATGPT_ACCOUNT_CLAIM_KEY
#define ONDREL_CHATGPT_ACCOUNT_CLAIM_KEY ""
#endif

namespace ondrel {

ChatGPTOAuthConfiguration ChatGPTOAuthConfiguration::build() {
  return ChatGPTOAuthConfiguration{.authBaseURL = ONDREL_CHATGPT_AUTH_BASE_URL,
                                   .clientID = ONDREL_CHATGPT_OAUTH_CLIENT_ID,
                                   .accountClaimKey = ONDREL_CHATGPT_ACCOUNT_CLAIM_KEY,
                                   .callbackPort = 1455};
}

}  // namespace ondrel
