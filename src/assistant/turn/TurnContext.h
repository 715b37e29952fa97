#pragma once
// The small decisions about where a turn's note context came from: the card shown above a user
// message that names its source, the request text of a conversation continued from the inline AI
// panel, and whether a Jina Reader key is stored. Pure apart from the one keychain read.
#include <cstddef>
#include <string>
#include <string_view>

#include "ai/core/chat/AINoteContext.h"
#include "ai/core/chat/ChatMessage.h"
#include "ai/core/credentials/CredentialStoring.h"
#include "assistant/mentions/ComposerText.h"  // truncateWithEllipsis

namespace ondrel {

// The trimmed note title, else the first non-blank line of the note text, the selection or the
// current line (in that order), else "Apple Notes"; at most 48 characters.
std::string contextCardTitle(const AINoteContext& context);
ChatMessage::ContextCard contextCard(const AINoteContext& context);

// The user's own prompt for the inline custom-prompt skill, else "/" and the skill's title.
std::string inlineConversationPrompt(std::string_view skillID, std::string_view skillPlainText,
                                     std::string_view skillDisplayTitle);

// Whether a Jina Reader key is stored; a failed read counts as none.
bool hasJinaReaderAPIKey(const CredentialStoring& keychain);

}  // namespace ondrel
