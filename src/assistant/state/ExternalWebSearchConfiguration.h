#pragma once
// Whether the user chose an external web-search service and it can run: Brave Search with its
// key stored, or Jina Search with its key stored. Reads the settings and the credential store
// now; never fails (an unreadable key counts as absent).
#include "ai/core/credentials/CredentialStoring.h"
#include "platform/UserDefaults.h"

namespace ondrel {

bool isExternalWebSearchConfigured(const platform::UserDefaults& defaults,
                                   const CredentialStoring& credentials);

}  // namespace ondrel
