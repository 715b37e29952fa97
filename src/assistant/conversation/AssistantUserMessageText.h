#pragma once
// The text of a user message in its bubble: first one chip per note the message referenced (its
// title, cut to 20 + "…" + 16 characters beyond 38; a chip whose note has an Apple Notes address
// opens it), then the message text. Selectable. Main executor only.
#include <string>

#include "ai/core/ChatMessage.h"
#include "ui/Node.h"

namespace ondrel {

ui::Node AssistantUserMessageText(const ChatMessage& message);
// The title a note chip shows.
std::string noteChipDisplayTitle(std::string_view title);

}  // namespace ondrel
