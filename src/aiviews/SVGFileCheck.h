#pragma once
// The one answer to "is this attachment an SVG drawing?", asked before attachments are labelled
// or sent to a model: by the file name's extension ("svg" in any case), by the content type the
// caller knows, or by the type the platform derives from the extension. Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/UniformType.h"

namespace ondrel {

inline constexpr std::string_view kSVGContentType = platform::UniformType::kSVG;

bool isSVGFile(std::string_view name, const std::optional<std::string>& contentType = std::nullopt);

}  // namespace ondrel
