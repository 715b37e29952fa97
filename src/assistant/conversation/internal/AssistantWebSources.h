#pragma once
// The web pages an answer drew on: grouped by site (http and https pages only, each page once by
// its normalised address), the "Sources" button of the action bar with the icons of up to four
// sites, and its popover listing the pages by site. Main executor only.
#include <memory>
#include <string>
#include <vector>

#include "ai/core/chat/ChatMessage.h"
#include "assistant/conversation/AssistantConversationViewState.h"
#include "ui/Node.h"

namespace ondrel {

struct WebSearchSourceGroup {
  std::string host;
  std::string displayName;
  std::vector<ChatMessage::WebSearchSource> sources;
  bool operator==(const WebSearchSourceGroup&) const = default;
};

std::vector<WebSearchSourceGroup> webSearchSourceGroups(
    const std::vector<ChatMessage::WebSearchSource>& sources);
// Whether any source has a title of its own or a description worth a group header.
bool sourcesHaveDetails(const std::vector<ChatMessage::WebSearchSource>& sources);

ui::Node webSourcesButton(const ChatMessage& message,
                          const std::shared_ptr<AssistantConversationViewState>& view);

}  // namespace ondrel
