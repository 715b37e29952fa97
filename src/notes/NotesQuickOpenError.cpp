#include "notes/NotesQuickOpenError.h"

#include "notes/NotesDatabaseError.h"
#include "platform/Localization.h"

namespace ondrel {

NotesQuickOpenError::NotesQuickOpenError(Case kind, std::string message)
    : kind_(kind), message_(std::move(message)) {
  setUserText(errorDescription());
}

std::string NotesQuickOpenError::errorDescription() const {
  switch (kind_) {
    case Case::databaseUnavailable:
      return notesDatabaseReadFailureText(message_);
    case Case::notesDatabaseAccessRequired:
      return platform::localized(
          "Grant Apple Notes database access in Settings to use Quick open.");
    case Case::noteURLUnavailable:
      return platform::localized(
          "Ondrel could not open this note because its Apple Notes link is missing.");
    case Case::noteOpenFailed:
      return platform::localized("Ondrel could not open this note in Apple Notes.");
    case Case::folderOpenFailed:
      return platform::localized("Ondrel could not open this folder in Apple Notes.");
  }
  return {};
}

}  // namespace ondrel
