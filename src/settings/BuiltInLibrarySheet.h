#pragma once
// The sheet in which the user adds ready-made library items (built-in skills, built-in templates)
// to Apple Notes: one row per item with Add / Adding / Added, one feedback line, and "Done"
// (also Return). The host supplies every state as functions of an item and keeps the add itself;
// the sheet decides nothing. `presentBuiltInLibrarySheet` shows it as a sheet of a window.
// Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Window.h"
#include "ui/View.h"

namespace ondrel {

struct BuiltInLibraryFeedback {
  enum class Kind { message, error };
  Kind kind = Kind::message;
  std::string text;
  bool operator==(const BuiltInLibraryFeedback&) const = default;
};

struct BuiltInLibraryItem {
  std::string id;
  std::string displayTitle;
  std::string summary;
};

struct BuiltInLibrarySheetModel {
  std::string title;  // localization keys
  std::string description;
  std::vector<BuiltInLibraryItem> items;
  std::function<bool(const BuiltInLibraryItem&)> isAdded;
  std::function<bool(const BuiltInLibraryItem&)> isAdding;
  std::function<bool(const BuiltInLibraryItem&)> isAddDisabled;
  std::function<std::optional<BuiltInLibraryFeedback>()> feedback;
  std::function<void(const BuiltInLibraryItem&)> onAdd;
};

class BuiltInLibrarySheet final : public ui::View {
 public:
  static constexpr double kWidth = 480;
  BuiltInLibrarySheet(BuiltInLibrarySheetModel model, std::function<void()> dismiss)
      : model_(std::move(model)), dismiss_(std::move(dismiss)) {}
  ui::Node body(ui::ViewContext& context) const override;

 private:
  BuiltInLibrarySheetModel model_;
  std::function<void()> dismiss_;
};

// Shows the sheet on `parent`; `onClose` runs once it is dismissed. Returns the sheet window.
std::shared_ptr<platform::Window> presentBuiltInLibrarySheet(
    const std::shared_ptr<platform::Window>& parent, BuiltInLibrarySheetModel model,
    std::function<void()> onClose);

}  // namespace ondrel
