#pragma once
// The default models and reasoning efforts written after an account sign-in in the first-run
// setup: each feature keeps a stored model that is still available (or the last-used marker) and
// otherwise gets a sensible available one; each keeps a stored reasoning effort that its model
// supports, so that reopening the setup and signing in again loses no choice the user made.
#include "ai/core/AIProviderAvailability.h"
#include "platform/UserDefaults.h"

namespace ondrel {

// Writes nothing when no model is available.
void applyDefaultModelSelections(const AIProviderAvailability& availability,
                                 platform::UserDefaults& defaults);

}  // namespace ondrel
