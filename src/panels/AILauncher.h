#pragma once
// The floating launcher beside the Notes editor: the texts and orders of its buttons, the badge
// model the coordinator writes (backlinks count, assistant open), its view and the controller that
// sizes the window from the number of buttons and keeps it at the editor's bottom-right corner,
// steady against small vertical moves of the Notes window. Created once by the coordinator. Main
// executor only.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Geometry.h"
#include "platform/desktop/Window.h"
#include "preferences/SettingsEnumerations.h"
#include "ui/HostingView.h"
#include "ui/Observable.h"
#include "ui/View.h"

namespace ondrel {

// Left to right on the capsule, top to bottom in the settings pane; the assistant comes last.
inline constexpr std::array<AILauncherAction, 5> kAILauncherDisplayOrder{
    AILauncherAction::backlinks, AILauncherAction::tableOfContents, AILauncherAction::quickOpen,
    AILauncherAction::commandPalette, AILauncherAction::assistant};
std::string aiLauncherHelpText(AILauncherAction action);
std::string aiLauncherSettingsTitle(AILauncherAction action);
std::string aiLauncherSystemImage(AILauncherAction action);
std::optional<std::string> aiLauncherResourceImage(AILauncherAction action);
std::string aiLauncherVisibilityTitle(AILauncherVisibility visibility);

struct AILauncherBacklinksBadge {
  std::int64_t count = 0;
  bool operator==(const AILauncherBacklinksBadge&) const = default;
};

class AILauncherBadgeModel {
 public:
  ui::Observable<std::optional<AILauncherBacklinksBadge>> backlinksBadge;
  ui::Observable<bool> isAssistantActive{false};
};

class AILauncherPanelView final : public ui::View {
 public:
  AILauncherPanelView(std::vector<AILauncherAction> icons,
                      std::shared_ptr<AILauncherBadgeModel> badgeModel,
                      std::function<void(AILauncherAction)> onOpenAction, double buttonSide = 32,
                      double outerPadding = 12);
  ui::Node body(ui::ViewContext& context) const override;

 private:
  ui::Node button(AILauncherAction action, const ui::EnvironmentValues& env) const;
  std::vector<AILauncherAction> icons_;
  std::shared_ptr<AILauncherBadgeModel> badgeModel_;
  std::function<void(AILauncherAction)> onOpenAction_;
  double buttonSide_;
  double outerPadding_;
};

class AILauncherPanelController : public std::enable_shared_from_this<AILauncherPanelController> {
 public:
  static std::shared_ptr<AILauncherPanelController> create();

  static constexpr double kIconSide = 32;
  static constexpr double kIconSpacing = 6;
  static constexpr double kCapsuleInnerPadding = 4;
  static constexpr double kOuterPadding = 12;
  static constexpr double kVisualAnchorInset = 16;
  static constexpr double kVerticalAnchorJitterThreshold = 12;

  const std::shared_ptr<AILauncherBadgeModel> badgeModel;

  void update(std::optional<platform::Rect> editorFrame, std::optional<platform::Rect> windowFrame,
              const std::vector<AILauncherAction>& actions,
              std::function<void(AILauncherAction)> onOpenAction);
  void hide();
  void updateBacklinksBadge(std::optional<AILauncherBacklinksBadge> badge);

  bool isVisible() const { return isVisible_; }
  platform::Rect currentFrame() const { return currentFrame_; }
  const std::vector<AILauncherAction>& currentIcons() const { return currentIcons_; }
  const std::shared_ptr<platform::Panel>& panel() const { return panel_; }
  const std::shared_ptr<ui::HostingView>& hostingView() const { return hostingView_; }

  static platform::Size windowSize(std::size_t buttonCount);
  platform::Point placement(std::optional<platform::Rect> editorFrame,
                            std::optional<platform::Rect> windowFrame, platform::Size size) const;

 private:
  AILauncherPanelController();
  std::shared_ptr<platform::Panel> panel_;
  std::shared_ptr<ui::HostingView> hostingView_;
  std::function<void(AILauncherAction)> onOpenAction_;
  std::vector<AILauncherAction> currentIcons_;
  platform::Rect currentFrame_{};
  bool isVisible_ = false;
};

}  // namespace ondrel
