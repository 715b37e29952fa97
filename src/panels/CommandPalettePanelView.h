#pragma once
// The command palette's view: the search row, the command list (or the empty state) and the footer
// with the status line and the Close button, on the large-panel glass card. It writes the query
// through its field and the selection on hover; keys are the panel's. Main executor only.
#include <functional>
#include <memory>
#include <string>

#include "panels/CommandPalettePanelState.h"
#include "ui/View.h"

namespace ondrel {

class CommandPalettePanelView final : public ui::View {
 public:
  CommandPalettePanelView(std::shared_ptr<CommandPalettePanelState> state,
                          std::function<void(const std::string&)> onQueryChange,
                          std::function<void(const CommandPaletteCommand&)> onSelect,
                          std::function<void()> onClose);
  ui::Node body(ui::ViewContext& context) const override;

  struct LocalState;

 private:
  ui::Node row(const CommandPaletteCommand& command, std::size_t index,
               const std::shared_ptr<LocalState>& local, const ui::EnvironmentValues& env) const;
  ui::Node list(const std::shared_ptr<LocalState>& local, const ui::EnvironmentValues& env) const;
  ui::Node footer(const std::shared_ptr<LocalState>& local, const ui::EnvironmentValues& env) const;

  std::shared_ptr<CommandPalettePanelState> state_;
  std::function<void(const std::string&)> onQueryChange_;
  std::function<void(const CommandPaletteCommand&)> onSelect_;
  std::function<void()> onClose_;
};

}  // namespace ondrel
