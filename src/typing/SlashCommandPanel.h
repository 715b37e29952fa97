#pragma once
// The window of the slash-command list that floats beside the caret while the user types a slash
// command in a Notes editor. The list never takes keyboard focus: the key tap moves the selection
// and chooses through the coordinator, which calls this controller; only hovering and clicking act
// on the panel directly. A hover is accepted only when it comes from a real pointer move over the
// visible, uncovered list. Created once by the coordinator. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Geometry.h"
#include "platform/desktop/Window.h"
#include "typing/SlashCommand.h"
#include "ui/HostingView.h"
#include "ui/Observable.h"
#include "ui/View.h"

namespace ondrel {

// Where the list scrolls the scroll-target row to.
enum class SlashCommandScrollAnchor { top, bottom };

struct SlashCommandPanelState {
  SlashCommandPanelState();
  ui::Observable<std::vector<SlashCommand>> commands;
  ui::Observable<std::optional<std::string>> selectedCommandID;
  ui::Observable<std::optional<std::string>> scrollTargetCommandID;
  ui::Observable<std::optional<SlashCommandScrollAnchor>> scrollAnchor;
  // A new value for every list that opens, so the view tells a new list from an update.
  ui::Observable<std::string> sessionID;
};

class SlashCommandPanelView final : public ui::View {
 public:
  SlashCommandPanelView(std::shared_ptr<SlashCommandPanelState> state,
                        std::function<bool()> canAcceptHover,
                        std::function<void(const SlashCommand&)> onHover,
                        std::function<void(const SlashCommand&)> onSelect)
      : state_(std::move(state)),
        canAcceptHover_(std::move(canAcceptHover)),
        onHover_(std::move(onHover)),
        onSelect_(std::move(onSelect)) {}
  ui::Node body(ui::ViewContext& context) const override;

  static constexpr double kWidth = 318;
  static constexpr double kRowHeight = 32;
  // The list scrolls beyond this height.
  static constexpr double kMaxListHeight = 226;
  static constexpr double kHeaderHeight = 10 + 7 + 3;

 private:
  std::shared_ptr<SlashCommandPanelState> state_;
  std::function<bool()> canAcceptHover_;
  std::function<void(const SlashCommand&)> onHover_;
  std::function<void(const SlashCommand&)> onSelect_;
};

class FloatingCommandPanelController
    : public std::enable_shared_from_this<FloatingCommandPanelController> {
 public:
  using CommandHandler = std::function<void(const SlashCommand&)>;

  static std::shared_ptr<FloatingCommandPanelController> create();
  ~FloatingCommandPanelController();

  void show(std::vector<SlashCommand> commands, std::optional<std::string> selectedCommandID,
            std::optional<std::string> scrollTargetCommandID,
            std::optional<SlashCommandScrollAnchor> scrollAnchor, platform::Rect caretRect,
            CommandHandler onSelect, CommandHandler onHover);
  void updateSelection(std::optional<std::string> selectedCommandID,
                       std::optional<std::string> scrollTargetCommandID,
                       std::optional<SlashCommandScrollAnchor> scrollAnchor);
  void selectHoveredCommand(const std::string& commandID);
  bool acceptsHover();
  void hide();
  void hideForNotesDeactivation();
  void restoreAfterNotesActivation();

  // The panel origin beside the caret: below it with a 10-point gap unless there is more room
  // above, 8 points inside the visible frame of the caret's screen.
  static platform::Point position(platform::Rect caretRect, platform::Size size);

  const std::shared_ptr<SlashCommandPanelState>& state() const { return state_; }
  const std::shared_ptr<platform::Panel>& panel() const { return panel_; }
  const std::shared_ptr<ui::HostingView>& hostingView() const { return hostingView_; }
  bool isShowing() const { return isShowing_; }
  bool isHiddenForNotesDeactivation() const { return isHiddenForNotesDeactivation_; }

  // Hovers within this distance of where the pointer rested at the last show or keyboard move
  // are not the user's.
  static constexpr double kHoverMoveThreshold = 3;

 private:
  FloatingCommandPanelController();
  void ignoreHoverAtCurrentMouseLocation();

  std::shared_ptr<SlashCommandPanelState> state_;
  std::shared_ptr<platform::Panel> panel_;
  std::shared_ptr<ui::HostingView> hostingView_;
  CommandHandler onSelect_;
  CommandHandler onHover_;
  std::optional<platform::Point> ignoredHoverMouseLocation_;
  bool isShowing_ = false;
  bool isHiddenForNotesDeactivation_ = false;
};

}  // namespace ondrel
