#pragma once
// The observable state of the quick-open panel: what the controller shows and the views bind to.
//
// Every field is an `Observable` that announces a change only when the value really changes, so
// re-applying the same results or the same preview re-evaluates nothing. The object starts nothing
// itself. Main executor only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "navigation/QuickOpenPreview.h"
#include "notes/QuickOpenSearchResult.h"
#include "platform/UserDefaults.h"
#include "preferences/AppSettings.h"
#include "ui/Observable.h"

namespace ondrel {

// What the preview column shows.
struct QuickOpenPreviewState {
  enum class Kind { loading, loaded, failed, empty };
  Kind kind = Kind::empty;
  std::string noteID;
  std::optional<std::string> title;
  std::string location;
  QuickOpenPreview preview;  // loaded and failed
  std::string errorMessage;  // failed
  bool operator==(const QuickOpenPreviewState&) const = default;

  static QuickOpenPreviewState empty() { return {}; }
  static QuickOpenPreviewState loading(std::string noteID, std::optional<std::string> title,
                                       std::string location);
  static QuickOpenPreviewState loaded(std::string noteID, std::optional<std::string> title,
                                      std::string location, QuickOpenPreview preview);
  static QuickOpenPreviewState failed(std::string noteID, std::optional<std::string> title,
                                      std::string location, QuickOpenPreview preview,
                                      std::string errorMessage);
};

class QuickOpenPanelState {
 public:
  static constexpr const char* kPreviewEnabledKey = settings::kQuickOpenPreviewEnabled;

  // Reads the preview preference from `defaults` (the standard store unless given).
  explicit QuickOpenPanelState(std::shared_ptr<platform::UserDefaults> defaults = nullptr);
  QuickOpenPanelState(const QuickOpenPanelState&) = delete;
  QuickOpenPanelState& operator=(const QuickOpenPanelState&) = delete;

  ui::Observable<std::string> query;
  ui::Observable<std::string> searchPlaceholder;
  ui::Observable<std::vector<QuickOpenSearchResult>> results;
  ui::Observable<std::optional<std::string>> selectedResultID;
  ui::Observable<std::optional<std::string>> scrollTargetResultID;
  ui::Observable<bool> isResultShortcutVisible{false};
  ui::Observable<bool> isPreviewEnabled{false};
  ui::Observable<QuickOpenPreviewState> preview;
  ui::Observable<bool> isLoading{false};
  ui::Observable<bool> hasPresentedResults{false};
  ui::Observable<std::optional<std::string>> errorMessage;
  // A fresh random UUID (its text) per showing.
  ui::Observable<std::string> sessionID;
};

}  // namespace ondrel
