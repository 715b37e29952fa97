/*
 * Defines the event's special members and its comparison, all of which defer to the payload
 * variant; events are equal only when they hold the same alternative with equal contents.
 */
#include "ai/core/AIStreamEvent.h"

namespace ondrel {

AIStreamEvent::AIStreamEvent(Payload payload) : payload(std::move(payload)) {}
AIStreamEvent::AIStreamEvent(const AIStreamEvent& other) = default;
AIStreamEvent::AIStreamEvent(AIStreamEvent&& other) noexcept = default;
AIStreamEvent& AIStreamEvent::operator=(const AIStreamEvent& other) = default;
AIStreamEvent& AIStreamEvent::operator=(AIStreamEvent&& other) noexcept = default;
AIStreamEvent::~AIStreamEvent() = default;
bool AIStreamEvent::operator==(const AIStreamEvent& other) const {
  return payload == other.payload;
}

}  // namespace ondrel
