#pragma once
// Small shared facts of the chat panel turned into something to show: the kind text under an
// attachment's name, the icon of an installed application, the Apple Notes icon, and the data of
// the chip that says which note context a prompt carries. Main executor only.
#include <optional>
#include <string>
#include <string_view>

#include "ai/core/chat/ChatMessage.h"
#include "platform/desktop/Geometry.h"
#include "platform/desktop/Workspace.h"

namespace ondrel {

// Whether a file is an SVG drawing: by its name's extension, else by its content type (a type
// identifier string; unknown identifiers count as none). The conversation view's shared SVG check
// takes its place once both are in one tree.

// "PDF", "Word document", "Photo", ".zip file"…, localized.
std::string attachmentKindLabel(ChatMessage::Attachment::Kind kind, std::string_view fileName,
                                const std::optional<std::string>& contentType);

// The icon of the installed application with that bundle identifier; none for an absent or blank
// identifier and for an application that is not installed. Asks the workspace on every call.
std::optional<platform::ApplicationIcon> applicationIcon(
    const std::optional<std::string>& bundleIdentifier);

// The Apple Notes icon at its own size and at 13 × 13 points, made once and shared.
struct SizedApplicationIcon {
  platform::ApplicationIcon icon;
  platform::Size size;
};
const std::optional<SizedApplicationIcon>& appleNotesAppIcon();
const std::optional<SizedApplicationIcon>& appleNotesSmallAppIcon();

struct NoteContextChipModel {
  std::string systemImage;  // "text.cursor" for a selection, "note.text" for a note…
  bool usesAppleNotesIcon = false;
  std::optional<std::string> bundleIdentifier;
  std::string title;
  std::string scope;   // "Selected text"…
  std::string detail;  // for a selection: "1,234 characters captured"
  bool operator==(const NoteContextChipModel&) const = default;
};

}  // namespace ondrel
