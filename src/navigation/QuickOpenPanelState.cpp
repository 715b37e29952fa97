/*
 * Builds the preview states and the panel's starting state. The factories fill
 * `QuickOpenPreviewState` by position, so their order must follow the struct's fields; a swapped
 * note ID and location would still compile, both being strings.
 */
#include "navigation/QuickOpenPanelState.h"

#include "platform/Crypto.h"
#include "platform/Localization.h"
#include "preferences/FeatureSettings.h"

namespace ondrel {

// Text and error stay empty, so two loading states for the same note, title and location are equal
// and setting the second announces nothing.
QuickOpenPreviewState QuickOpenPreviewState::loading(std::string noteID,
                                                     std::optional<std::string> title,
                                                     std::string location) {
  return {Kind::loading, std::move(noteID), std::move(title), std::move(location), {}, {}};
}

QuickOpenPreviewState QuickOpenPreviewState::loaded(std::string noteID,
                                                    std::optional<std::string> title,
                                                    std::string location,
                                                    QuickOpenPreview preview) {
  return {Kind::loaded,        std::move(noteID),  std::move(title),
          std::move(location), std::move(preview), {}};
}

// Keeps a preview beside the error, because the view can show both.
QuickOpenPreviewState QuickOpenPreviewState::failed(std::string noteID,
                                                    std::optional<std::string> title,
                                                    std::string location, QuickOpenPreview preview,
                                                    std::string errorMessage) {
  return {Kind::failed,        std::move(noteID),  std::move(title),
          std::move(location), std::move(preview), std::move(errorMessage)};
}

// The store is read once and not kept, so later changes to it do not reach `isPreviewEnabled` by
// themselves.
QuickOpenPanelState::QuickOpenPanelState(std::shared_ptr<platform::UserDefaults> defaults)
    : searchPlaceholder(platform::localized("Search notes or folders...")),
      sessionID(platform::uuidV4String()) {
  if (!defaults) defaults = platform::UserDefaults::standard();
  isPreviewEnabled.set(loadQuickOpenPreviewEnabled(*defaults));
}

}  // namespace ondrel
