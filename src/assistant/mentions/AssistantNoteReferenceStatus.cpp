/*
 * Works out the chip status of each attached note and supplies the localized text for a status.
 * Nothing is stored here, so callers ask again when the attachments change.
 */
#include "assistant/mentions/AssistantNoteReferenceStatus.h"

#include "platform/Localization.h"

namespace ondrel {

std::string label(AssistantNoteReferenceStatus status) {
  switch (status) {
    case AssistantNoteReferenceStatus::ready:
      return platform::localized("Note");
    case AssistantNoteReferenceStatus::loading:
      return platform::localized("Loading note");
    case AssistantNoteReferenceStatus::failed:
      return platform::localized("Could not load");
    case AssistantNoteReferenceStatus::shortened:
      return platform::localized("Shortened");
  }
  // Reached by a value outside the four named ones.
  return {};
}

std::map<std::string, AssistantNoteReferenceStatus> noteReferenceStatuses(
    const std::vector<AssistantNoteMentionState::Attachment>& attachments) {
  std::map<std::string, AssistantNoteReferenceStatus> statuses;
  for (const auto& attachment : attachments) {
    // Failure is tested before missing text, or a failed read without text would count as loading.
    auto status = attachment.failed  ? AssistantNoteReferenceStatus::failed
                  : !attachment.text ? AssistantNoteReferenceStatus::loading
                                     : AssistantNoteReferenceStatus::ready;
    // `emplace` keeps the first entry when two attachments share a note id.
    statuses.emplace(attachment.note.id, status);
  }
  return statuses;
}

}  // namespace ondrel
