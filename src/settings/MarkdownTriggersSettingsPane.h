#pragma once
// The settings window's Markdown triggers pane: the two switches of the typing triggers and a
// reference card of every trigger a person can type, drawn as key caps. It only writes the two
// settings; the coordinator reads them at the next typed key. Main executor only.
#include <memory>

#include "ui/View.h"

namespace ondrel {

namespace platform {
class UserDefaults;
}

class MarkdownTriggersSettingsPane final : public ui::View {
 public:
  struct Dependencies {
    std::shared_ptr<platform::UserDefaults> defaults;  // where the two switches are kept
  };
  explicit MarkdownTriggersSettingsPane(Dependencies dependencies)
      : dependencies_(std::move(dependencies)) {}
  ui::Node body(ui::ViewContext& context) const override;

 private:
  Dependencies dependencies_;
};

}  // namespace ondrel
