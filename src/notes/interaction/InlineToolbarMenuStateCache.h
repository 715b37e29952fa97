#pragma once
// The formatting commands read from the Notes menu for the selection the inline toolbar shows,
// tied to that selection's identity: a read under way (with the commands already known for the
// same selection, if any), the last finished read, or nothing. A value, changed as a whole by its
// owner on the main executor; a reset is a new (empty) cache.
//
// A finished read for the same selection never suppresses a new one, a pending read does; and
// commands known for a selection survive a new read for it until that read ends.
#include <optional>
#include <variant>

#include "notes/interaction/NotesAccessibilityContext.h"

namespace ondrel {

struct InlineToolbarMenuStateCache {
  // Two identities match when both are absent, or both present and equal.
  using Identity = std::optional<NotesAccessibilityContext::InlineToolbarSelectionIdentity>;

  struct Pending {
    Identity identity;
    std::optional<NotesFormatCommandSet> commands;
    bool operator==(const Pending&) const = default;
  };
  struct Loaded {
    Identity identity;
    NotesFormatCommandSet commands;
    bool operator==(const Loaded&) const = default;
  };
  struct Empty {
    bool operator==(const Empty&) const = default;
  };

  std::variant<Pending, Loaded, Empty> state = Empty{};

  std::optional<NotesFormatCommandSet> cachedCommands(const Identity& identity) const;
  bool needsRefresh(const Identity& identity) const;
  void beginRefresh(const Identity& identity);
  void completeRefresh(const Identity& identity, NotesFormatCommandSet commands);
  void abandonRefresh(const Identity& identity);

  bool operator==(const InlineToolbarMenuStateCache&) const = default;
};

}  // namespace ondrel
