#pragma once
// The text of a user message in its bubble, in a read-only, selectable text view: first one chip
// per note the message referenced without mentioning it in the text, then the text, in which
// every mention of a note that still matches the text stands as that note's chip. A chip is the
// Apple Notes icon and the note's title (cut to 20 + "…" + 16 characters beyond 38); a chip whose
// note has an Apple Notes address is a link that opens the note. The view sizes itself to the
// width it is offered, up to 336 points (336 without one), in 18-point lines. Main executor only.
#include <string>
#include <string_view>
#include <vector>

#include "ai/core/chat/ChatMessage.h"
#include "ui/Node.h"
#include "ui/TextView.h"

namespace ondrel {

ui::Node AssistantUserMessageText(const ChatMessage& message);

// The title a note chip shows.
std::string noteChipDisplayTitle(std::string_view title);

// The mentions of the message that become chips: in the order of their place in the text, each
// matching the text it covers, none overlapping an earlier one.
std::vector<ChatNoteMention> validNoteMentions(const ChatMessage& message);

// Fills a text view with the message's chips and text (what the bubble shows).
void setUserMessageText(ui::TextView& view, const ChatMessage& message);

}  // namespace ondrel
