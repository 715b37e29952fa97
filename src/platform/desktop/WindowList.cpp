/*
 * Builds the list of other applications' windows afresh on each call by walking the workspace
 * front to back and reading each application's Accessibility tree. Both public queries filter that
 * one walk, and the only state kept between calls is the table that gives an element the same
 * number each time.
 */
#include "platform/desktop/WindowList.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/desktop/AXNode.h"
#include "platform/desktop/SimulatedApplication.h"
#include "platform/desktop/Workspace.h"

namespace ondrel::platform {

namespace {

// Window numbers by element, handed out once.
std::uint32_t numberFor(const std::shared_ptr<AXNode>& node) {
  static std::mutex mutex;
  static std::map<const AXNode*, std::pair<std::weak_ptr<AXNode>, std::uint32_t>> numbers;
  static std::uint32_t next = 9000;
  std::lock_guard lock(mutex);
  // Entries of dead elements go first: the key is a bare address, and a new element placed at the
  // same address must not inherit the old number.
  std::erase_if(numbers, [](const auto& entry) { return entry.second.first.expired(); });
  auto& slot = numbers[node.get()];
  // Zero marks a slot just created by the lookup, as real numbers start at 9000.
  if (slot.second == 0) slot = {node, next++};
  return slot.second;
}

std::vector<WindowDescription> allWindows() {
  std::vector<WindowDescription> windows;
  auto& workspace = Workspace::shared();
  for (const auto& running : workspace.runningApplicationsFrontToBack()) {
    const auto application = workspace.application(running.processIdentifier);
    if (!application) continue;
    const auto node = application->accessibilityApplication();
    if (!node) continue;
    const auto list = node->value(AXAttribute::kWindows);
    if (!list) continue;
    for (const auto& element : list->asElementArray().value_or(std::vector<AXUIElement>{})) {
      const auto& window = element.node();
      if (!window || window->isDestroyed()) continue;
      const auto position = window->value(AXAttribute::kPosition);
      const auto size = window->value(AXAttribute::kSize);
      // A window whose position or size is absent or of another type is left out.
      if (!position || !size || !position->asValue() || !size->asValue()) continue;
      const auto origin = position->asValue()->pointValue();
      const auto extent = size->asValue()->sizeValue();
      if (!origin || !extent) continue;
      // A window without this attribute counts as on screen.
      const auto minimized = window->value("AXMinimized");
      const bool isMinimized = minimized && minimized->asBoolean().value_or(false);
      windows.push_back(
          {numberFor(window), running.processIdentifier, 0, Rect(*origin, *extent), !isMinimized});
    }
  }
  return windows;
}

}  // namespace

std::vector<WindowDescription> WindowList::onScreenWindows() {
  auto windows = allWindows();
  std::erase_if(windows, [](const WindowDescription& w) { return !w.isOnscreen; });
  return windows;
}

// Searches the unfiltered list, so a minimized window is still found.
std::optional<WindowDescription> WindowList::window(std::uint32_t number) {
  for (const auto& window : allWindows()) {
    if (window.number == number) return window;
  }
  return std::nullopt;
}

}  // namespace ondrel::platform
