#pragma once
// What a provider, and for some providers a model, can do besides answering text. Fixed rules,
// apart from the OpenRouter tool-calling flags and the custom endpoint configurations read from
// the user defaults. Pure; any thread.
#include <string_view>

#include "ai/core/models/AIProvider.h"

namespace ondrel {

namespace platform {
class UserDefaults;
}

bool supportsGeneratedImages(AIProvider provider);
bool supportsNativeWebSearch(AIProvider provider, std::string_view modelID,
                             const platform::UserDefaults& defaults);
// Only OpenRouter models fetch linked pages themselves.
bool supportsNativeWebFetch(AIProvider provider, std::string_view modelID,
                            const platform::UserDefaults& defaults);
bool supportsLocalNotesQuery(AIProvider provider, std::string_view modelID,
                             const platform::UserDefaults& defaults);
// Judged by the provider that claims the identifier.
bool supportsImageInput(std::string_view modelID);

bool isDeepSeekV4FamilyModel(std::string_view modelID);
bool openCodeModelAcceptsImages(std::string_view modelID);

}  // namespace ondrel
