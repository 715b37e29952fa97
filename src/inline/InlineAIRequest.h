#pragma once
// The values of one inline AI run: what is to be edited and where it came from, the Notes
// selection a result may replace, where an accepted result goes, and one streamed update.
//
// Immutable values; the selection identity holds an Accessibility element reference and is made
// and used on the main executor.
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "inline/InlineAIPresentationPolicy.h"
#include "inline/InlineAISkill.h"
#include "platform/desktop/AXValue.h"
#include "platform/desktop/Geometry.h"
#include "system/SelectionCapture.h"

namespace ondrel {

struct AISourceContext {
  struct Note {
    std::optional<std::string> title;
    bool operator==(const Note&) const = default;
  };
  struct ExternalApp {
    std::string name;
    std::optional<std::string> bundleID;
    bool operator==(const ExternalApp&) const = default;
  };
  std::variant<Note, ExternalApp> value;
  bool operator==(const AISourceContext&) const = default;

  static AISourceContext note(std::optional<std::string> title) { return {Note{std::move(title)}}; }
  static AISourceContext externalApp(std::string name, std::optional<std::string> bundleID) {
    return {ExternalApp{std::move(name), std::move(bundleID)}};
  }
  bool isNote() const { return std::holds_alternative<Note>(value); }
};

struct InlineAIRequest {
  std::string selectedText;  // exactly as captured
  AISourceContext source;
  std::optional<platform::Rect> anchorRect;
  Skill skill;
  // A parse failure is kept here and surfaces when the run starts.
  std::expected<SkillDocument, SkillDocumentParserError> skillDocument;
  bool operator==(const InlineAIRequest&) const = default;
};

struct InlineAISelectionIdentity {
  platform::AXUIElement element;
  platform::AXRange selectedRange;
  bool operator==(const InlineAISelectionIdentity& other) const {
    return selectedRange == other.selectedRange && element == other.element;
  }
};

struct InlineAIWriteBackTarget {
  struct UnavailableNotesSelection {};
  std::variant<InlineAISelectionIdentity, SelectionPayload, UnavailableNotesSelection> value;
};

struct InlineAIStreamSnapshot {
  std::string text;  // the whole answer so far
  InlineAIPresentationPolicy presentationPolicy = InlineAIPresentationPolicy::automatic;
  bool operator==(const InlineAIStreamSnapshot&) const = default;
};

}  // namespace ondrel
