#pragma once
// The floating panel in which an inline AI run is shown beside its selection, in Notes or in
// another application. The coordinator writes the fields for each run and calls `render`; the
// controller hosts the view, sizes the window to it, places it once per session below the
// selection (above it when there is no room, over the skills launcher when it replaces it), keeps
// its top edge where it is as the content grows, keeps it on the screen, and moves it with the
// Notes window until the user drags it.
//
// The panel never activates the application. Main executor only; made once by the coordinator.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "inline/InlineAIPanelView.h"
#include "platform/desktop/Geometry.h"
#include "platform/desktop/Window.h"
#include "ui/HostingView.h"

namespace ondrel {

class InlineAIPanelController : public std::enable_shared_from_this<InlineAIPanelController> {
 public:
  static std::shared_ptr<InlineAIPanelController> create();

  InlineAIPanelCallbacks callbacks;
  std::function<void(bool)> onVisibilityChanged;

  std::optional<Skill> skill;
  InlineAIPanelMode mode = InlineAIPanelMode::loading();
  std::string modelName;
  std::vector<std::string> availableModelNames;
  std::map<std::string, std::string> modelReasoningEfforts;
  std::set<InlineAIAction> enabledActions{InlineAIAction::copy, InlineAIAction::continueInChat,
                                          InlineAIAction::replace, InlineAIAction::insertBelow,
                                          InlineAIAction::retry};
  std::set<InlineAIAction> primaryActions{InlineAIAction::copy, InlineAIAction::continueInChat,
                                          InlineAIAction::replace, InlineAIAction::insertBelow};
  platform::Rect anchorRect{};
  std::optional<platform::Rect> replacementFrame;
  std::optional<platform::Rect> notesWindowFrame;
  bool shouldPlaceOnNextRender = true;
  bool hasUserMovedPanel = false;
  bool isHiddenPreservingSession = false;
  std::uint64_t focusParkingResetID = 0;
  bool isRetryModelPickerPresented = false;
  // The store the retry picker reads model names from; the standard one when null.
  std::shared_ptr<platform::UserDefaults> defaults;

  // Builds or updates the view and shows the panel; nothing while no skill is set.
  void render(bool keepOnScreen);
  // The result can no longer be written back: shows `message` under it (kept on the screen as the
  // panel grows). Nothing outside the result mode, nor when that message already shows.
  void updateWriteBackUnavailableMessage(const std::string& message);
  void showPanel();
  void hide();
  // Hidden while Notes is in the background; the session goes on.
  void hidePreservingSession();
  // The Notes window moved or resized to `frame`: the panel moves with it, by the same offset,
  // until the user has dragged the panel.
  void followNotesWindow(platform::Rect frame);
  // Gives the panel the application's appearance and the running system's look (the glass style
  // from release 26 on); `render` does it too.
  void applySystemLook();
  // A rectangle near the pointer's screen when the selection has none.
  platform::Rect fallbackAnchorRect() const;

  bool isShowing() const { return isShowing_; }
  const std::shared_ptr<platform::Panel>& panel() const { return panel_; }
  const std::shared_ptr<ui::HostingView>& hostingView() const { return hostingView_; }

  // The window frame for a surface of `surface` size centred under `anchor` (above it when the
  // visible frame `screen` has no room below), or laid over `replacement`, 8 points inside the
  // visible frame.
  static platform::Rect placement(platform::Rect anchor, std::optional<platform::Rect> replacement,
                                  platform::Size surface, platform::Rect screen);

 private:
  InlineAIPanelController() = default;
  void setShowing(bool showing);
  void setFrameAutomatically(platform::Rect frame);
  bool isApplyingAutomaticFrameChange_ = false;
  bool lastRenderedWasLoading_ = false;
  bool lastRenderedWasStreaming_ = false;
  std::shared_ptr<platform::Panel> panel_;
  std::shared_ptr<ui::HostingView> hostingView_;
  bool isShowing_ = false;
};

}  // namespace ondrel
