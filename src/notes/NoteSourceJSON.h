#pragma once
// The stored form of `NoteSource`: an object with the keys "id", "title", "folderPath",
// "createdAt", "modifiedAt", "openURL". The dates are written only when present, as seconds since
// 2001-01-01T00:00:00Z (the chat history's date form). Decoding throws nlohmann::json's error when
// a required key is missing or of the wrong type; unknown keys are ignored.
#include <nlohmann/json_fwd.hpp>

#include "notes/NoteSource.h"

namespace ondrel {

void to_json(nlohmann::json& json, const NoteSource& source);
void from_json(const nlohmann::json& json, NoteSource& source);

}  // namespace ondrel
