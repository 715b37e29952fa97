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

namespace ondrel {

// When the streaming card keeps its newest text in sight: it follows until the user scrolls away
// from the bottom, and follows again once a scroll ends there. Growth of the content while the
// user is not scrolling never stops the following.
namespace InlineAIStreamingScrollFollowBehavior {

enum class Phase { idle, tracking, interacting, decelerating, animating };

struct Geometry {
  double visibleMaxY = 0;    // the bottom edge of what is shown, in content coordinates
  double contentHeight = 0;  // the height of the scrolled content
  bool operator==(const Geometry&) const = default;
  // At most one point of content lies below the visible area.
  bool isNearBottom() const { return contentHeight - visibleMaxY <= 1.0; }
};

// The follow flag after the scroll phase changed to `phase` (with the geometry at that moment).
inline bool followAfterPhaseChange(bool following, Phase phase, const Geometry& geometry) {
  switch (phase) {
    case Phase::interacting:
    case Phase::decelerating:
      return geometry.isNearBottom();
    case Phase::idle:
      return following || geometry.isNearBottom();
    case Phase::tracking:
    case Phase::animating:
      return following;
  }
  return following;
}

// The follow flag after the geometry changed from `before` to `after` in the remembered phase.
inline bool followAfterGeometryChange(bool following, Phase phase, const Geometry& before,
                                      const Geometry& after) {
  if (phase != Phase::interacting && phase != Phase::decelerating) return following;
  if (after.visibleMaxY == before.visibleMaxY) return following;
  return after.isNearBottom() || after.visibleMaxY >= before.contentHeight - 1.0;
}

}  // namespace InlineAIStreamingScrollFollowBehavior
}  // namespace ondrel
