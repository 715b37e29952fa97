#pragma once
// Putting a result back into the application a selection was captured from: replacing the
// selection or inserting after it. It checks that the application still shows the captured
// selection before it writes, prefers a synthetic paste, falls back to a verified Accessibility
// write, and when it cannot apply the result leaves it on the general pasteboard and says so.
//
// Main executor only. Plain text only: the rich-text road waits for the Markdown paste writer.
#include <memory>
#include <set>
#include <string>

#include "platform/async/Task.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Workspace.h"
#include "system/PasteboardRestoration.h"
#include "system/SelectionCapture.h"

namespace ondrel {

enum class SelectionWriteBackOutcome { applied, copiedNotEditable, copiedUnverified };
enum class SelectionWriteBackAction { replace, insertBelow };

class SelectionWriteBackService : public std::enable_shared_from_this<SelectionWriteBackService> {
 public:
  static constexpr std::string_view kMessagingBundleIdentifier = "com.tencent.xinWeChat";
  static constexpr std::uint16_t kKeyCodeRightArrow = 124;

  const platform::Duration pasteDispatchDelay = std::chrono::milliseconds(80);
  const platform::Duration pasteRestoreDelay = std::chrono::milliseconds(750);
  const platform::Duration clipboardCopyTimeout = std::chrono::milliseconds(750);
  const platform::Duration clipboardCopyPollInterval = std::chrono::milliseconds(25);
  const platform::Duration directAXWriteVerificationTimeout = std::chrono::milliseconds(120);

  static std::shared_ptr<SelectionWriteBackService> create(
      std::shared_ptr<PasteboardRestorationCoordinator> pasteboardRestoration);

  std::set<SelectionWriteBackAction> strategies(const SelectionPayload& payload) const;
  platform::Task<SelectionWriteBackOutcome> replaceSelection(SelectionPayload payload,
                                                             std::string text);
  platform::Task<SelectionWriteBackOutcome> insertBelowSelection(SelectionPayload payload,
                                                                 std::string text);

 private:
  enum class DirectWrite { applied, failed, unverified };
  explicit SelectionWriteBackService(
      std::shared_ptr<PasteboardRestorationCoordinator> pasteboardRestoration);
  std::optional<platform::RunningApplication> sourceApplication(
      const SelectionPayload& payload) const;
  std::optional<platform::AXUIElement> elementHoldingSelection(
      const SelectionPayload& payload) const;
  void copyFallback(const std::string& text);
  platform::Task<void> dispatchDelay();
  platform::Task<bool> pasteWithCopyCheck(SelectionPayload payload,
                                          platform::RunningApplication application,
                                          std::string text);
  platform::Task<bool> pasteAtCaret(platform::RunningApplication application, std::string text);
  platform::Task<DirectWrite> directReplace(platform::AXUIElement element, std::string text);
  platform::Task<DirectWrite> directInsert(platform::AXUIElement element, std::string text);
  platform::Task<bool> verify(platform::AXUIElement element, std::string expected);

  platform::Pasteboard& pasteboard_;
  const std::shared_ptr<PasteboardRestorationCoordinator> pasteboardRestoration_;
};

}  // namespace ondrel
