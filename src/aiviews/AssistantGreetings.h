#pragma once
// The greetings the empty conversation opens with: one list for the panel, its chrome and its
// transcript, and one of them at random for each new panel.
#include <string>
#include <vector>

namespace ondrel {

const std::vector<std::string>& assistantGreetings();
std::string randomAssistantGreeting();

}  // namespace ondrel
