#pragma once
// The navigator rail over the trailing edge of the transcript: one short mark per step (short for
// user messages, longer for answers, the active one thicker and brighter), chevrons to the
// previous and next step while the pointer is over the rail, and a preview card of a hovered
// mark's text 70 ms after the pointer rests on it. Picks leave through `onSelect`; the rail never
// scrolls the transcript itself. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assistant/conversation/navigator/AIAssistantConversationStepList.h"
#include "ui/Node.h"

namespace ondrel {

struct AIAssistantConversationNavigatorOptions {
  // One list shared by the rail and everything it builds, however many closures hold it.
  AIAssistantConversationStepList steps;
  std::optional<std::string> activeStepID;
  bool isScrollActive = false;
  bool tracksPointerHover = true;
  std::function<std::string(const AIAssistantConversationStep&)> previewText;
  std::function<void(const AIAssistantConversationStep&)> onSelect;
};

ui::Node AIAssistantConversationNavigator(AIAssistantConversationNavigatorOptions options);

}  // namespace ondrel
