#pragma once
// A question about the notes library, as the notes query tool asks it, and its answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "notes/NoteSearchResult.h"
#include "platform/async/Clock.h"

namespace ondrel {

struct NotesQuery {
  enum class Mode { count, candidates };
  // Exact, case-sensitive names: "count", "candidates".
  static std::optional<Mode> makeMode(std::string_view rawValue);
  static std::string_view rawValue(Mode mode);

  std::string text;
  // After-bounds are inclusive, before-bounds exclusive.
  std::optional<platform::WallTime> createdAfter;
  std::optional<platform::WallTime> createdBefore;
  std::optional<platform::WallTime> modifiedAfter;
  std::optional<platform::WallTime> modifiedBefore;
  Mode mode = Mode::candidates;
  std::int64_t limit = 10;

  bool hasDateFilter() const {
    return createdAfter || createdBefore || modifiedAfter || modifiedBefore;
  }
  bool operator==(const NotesQuery&) const = default;
};

// Either the number of matching notes or the chosen ones, best first.
struct NotesQueryResult {
  struct Count {
    std::int64_t value = 0;
    bool operator==(const Count&) const = default;
  };
  struct Candidates {
    std::vector<NoteSearchResult> results;
    bool operator==(const Candidates&) const = default;
  };
  std::variant<Count, Candidates> value;

  static NotesQueryResult count(std::int64_t n) { return {Count{n}}; }
  static NotesQueryResult candidates(std::vector<NoteSearchResult> results) {
    return {Candidates{std::move(results)}};
  }
  const Count* asCount() const { return std::get_if<Count>(&value); }
  const Candidates* asCandidates() const { return std::get_if<Candidates>(&value); }
  bool operator==(const NotesQueryResult&) const = default;
};

}  // namespace ondrel
