#pragma once
// The observable state behind the backlinks panel: the note whose backlinks are listed, its
// sources, the keyboard selection, the load status, a background-refresh flag, and the two fields
// of the opening and closing motion (a presentation identifier and the dismissing flag). Every
// write is silent when the value is unchanged. Written by the panel controller and the
// coordinator, read by the view. Main executor only.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "notes/backlinks/BacklinkRecords.h"
#include "ui/Observable.h"

namespace ondrel {

struct BacklinksPanelStatus {
  struct Loading {
    bool operator==(const Loading&) const = default;
  };
  struct Loaded {
    BacklinksCoverage coverage;
    bool operator==(const Loaded&) const = default;
  };
  struct Unavailable {
    std::string message;
    bool operator==(const Unavailable&) const = default;
  };
  std::variant<Loading, Loaded, Unavailable> value;

  static BacklinksPanelStatus loading() { return {Loading{}}; }
  static BacklinksPanelStatus loaded(BacklinksCoverage coverage) { return {Loaded{coverage}}; }
  static BacklinksPanelStatus unavailable(std::string message) {
    return {Unavailable{std::move(message)}};
  }
  bool isLoaded() const { return std::holds_alternative<Loaded>(value); }
  bool operator==(const BacklinksPanelStatus&) const = default;
};

class BacklinksPanelState {
 public:
  ui::Observable<std::optional<BacklinkNoteMetadata>> target;
  ui::Observable<std::vector<BacklinkSourceReference>> sources;
  ui::Observable<std::optional<std::int64_t>> selectedSourceRowID;
  ui::Observable<BacklinksPanelStatus> status{BacklinksPanelStatus::loading()};
  ui::Observable<bool> isRefreshing{false};
  ui::Observable<std::string> sessionID;
  ui::Observable<bool> isDismissing{false};

  BacklinksPanelState();

  // Moves the selection by `delta` without wrapping; from no selection a negative step selects
  // the last source and any other the first.
  void moveSelection(int delta);
};

}  // namespace ondrel
