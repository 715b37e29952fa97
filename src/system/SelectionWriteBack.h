#pragma once
// Putting a result back into the application a selection was captured from: replacing the
// selection or inserting after it. It checks that the application still shows the captured
// selection before it writes, prefers a synthetic paste, falls back to a verified Accessibility
// write, and when it cannot apply the result leaves it on the general pasteboard and says so.
//
// A result written as rich text is Markdown, put on the pasteboard by the rich-text writer the
// service was made with (HTML, RTF and the plain string, as Copy would), for the paste and for
// the copy fallback alike; without a writer it goes as a plain string.
//
// Main executor only.
#include <functional>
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

  // Puts Markdown on the pasteboard as rich text; true when every flavour was written.
  using RichTextWriter = std::function<bool(std::string_view markdown, platform::Pasteboard&)>;

  static std::shared_ptr<SelectionWriteBackService> create(
      std::shared_ptr<PasteboardRestorationCoordinator> pasteboardRestoration,
      RichTextWriter richTextWriter = nullptr);

  std::set<SelectionWriteBackAction> strategies(const SelectionPayload& payload) const;
  platform::Task<SelectionWriteBackOutcome> replaceSelection(SelectionPayload payload,
                                                             std::string text,
                                                             bool asRichText = false);
  platform::Task<SelectionWriteBackOutcome> insertBelowSelection(SelectionPayload payload,
                                                                 std::string text,
                                                                 bool asRichText = false);

 private:
  enum class DirectWrite { applied, failed, unverified };
  SelectionWriteBackService(std::shared_ptr<PasteboardRestorationCoordinator> pasteboardRestoration,
                            RichTextWriter richTextWriter);
  std::optional<platform::RunningApplication> sourceApplication(
      const SelectionPayload& payload) const;
  std::optional<platform::AXUIElement> elementHoldingSelection(
      const SelectionPayload& payload) const;
  // Clears the pasteboard and writes the text, rich or plain; true when it was written.
  bool writeText(const std::string& text, bool asRichText);
  void copyFallback(const std::string& text, bool asRichText);
  platform::Task<void> dispatchDelay();
  platform::Task<bool> pasteWithCopyCheck(SelectionPayload payload,
                                          platform::RunningApplication application,
                                          std::string text, bool asRichText);
  platform::Task<bool> pasteAtCaret(platform::RunningApplication application, std::string text,
                                    bool asRichText);
  platform::Task<DirectWrite> directReplace(platform::AXUIElement element, std::string text);
  platform::Task<DirectWrite> directInsert(platform::AXUIElement element, std::string text);
  platform::Task<bool> verify(platform::AXUIElement element, std::string expected);
  // A direct insert as the last road of an insertion: applied, or the copy fallback.
  platform::Task<SelectionWriteBackOutcome> insertDirectly(platform::AXUIElement element,
                                                           std::string text,
                                                           std::string fallbackText,
                                                           bool asRichText);

  platform::Pasteboard& pasteboard_;
  const std::shared_ptr<PasteboardRestorationCoordinator> pasteboardRestoration_;
  const RichTextWriter richTextWriter_;
};

}  // namespace ondrel
