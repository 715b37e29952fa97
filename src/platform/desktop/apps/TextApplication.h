#pragma once
// A plain text-editing application on the simulated desktop: one window with one text element,
// keyboard editing, Command-C/X/V/A through the pasteboard, and an Accessibility text element
// (value, selection, selected text, bounds and attributed string for a range) whose writes change
// the document. Its options make the variants other applications show: no AX text (only copy and
// paste), read-only AX, AX writes that show up late, a secure field, selected text without line
// breaks, a copy that yields only an image, slow pasteboard work — and the messaging application
// with the WeChat bundle identifier, whose Right Arrow collapses the selection to its end before a
// paste inserts below it. The rich-text variant's Command-V takes HTML before plain text and keeps
// the formatting it carries as style runs over the document.
//
// The document is UTF-16 behind a mutex; AX getters and setters read and write it from any thread.
// Keys and delayed writes run on the main executor.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/SimulatedApplication.h"
#include "platform/desktop/TextGeometry.h"

namespace ondrel::platform::apps {

struct TextApplicationOptions {
  std::string bundleIdentifier = "com.apple.TextEdit";
  std::optional<std::string> name = std::string("TextEdit");
  std::string windowTitle = "Untitled";
  Rect windowFrame{200, 150, 640, 480};      // AX coordinates
  bool exposesText = true;                   // false: the focused element is a group without text
  bool textWritable = true;                  // false: nothing is settable through Accessibility
  std::chrono::nanoseconds axWriteDelay{0};  // AX writes answer success and apply this much later
  bool secure = false;                       // a password field
  bool selectedTextDropsLineBreaks = false;  // "AXSelectedText" leaves out the line breaks
  bool copiesImageOnly = false;              // Command-C puts a PNG, no text, on the pasteboard
  std::chrono::nanoseconds copyLatency{0};
  std::chrono::nanoseconds pasteLatency{0};
  bool readsRichText = false;  // Command-V takes HTML first (else plain text), with its formatting

  // The messaging application ("com.tencent.xinWeChat").
  static TextApplicationOptions weChat();
  // A rich-text editor ("com.apple.TextEdit" in its rich mode).
  static TextApplicationOptions richText();
};

// A piece of formatting over the document (UTF-16 units): "bold", "italic", "heading", "listItem"
// or "link:" followed by the target.
struct TextStyleRun {
  AXRange range;
  std::string style;
  bool operator==(const TextStyleRun&) const = default;
};

// The text an HTML fragment shows (blocks on their own lines, table cells tab-separated,
// character references decoded; read through platform/desktop/HTMLReader.h) and its formatting.
struct RenderedHTML {
  std::u16string text;
  std::vector<TextStyleRun> runs;  // offsets from the start of `text`
};
RenderedHTML renderHTML(std::string_view html);

class TextApplication : public SimulatedApplication {
 public:
  explicit TextApplication(TextApplicationOptions options = {});

  // The document (UTF-8) and its selection (UTF-16 units). Any thread.
  std::string text() const;
  AXRange selection() const;
  // Replaces the document (as a user would type it) and places the selection.
  void setText(const std::string& text, AXRange selection = {});
  void select(AXRange selection);
  int copyCount() const;
  int pasteCount() const;
  // The formatting that rich pastes brought in, in paste order (the rich-text variant only).
  std::vector<TextStyleRun> styleRuns() const;

  const TextApplicationOptions& options() const { return options_; }
  std::shared_ptr<AXNode> window() const;
  // The text element (nullptr when it exposes no text).
  std::shared_ptr<AXNode> textElement() const;
  Rect textFrame() const;

  void didLaunch() override;
  void handleKeyEvent(const Event& event) override;

 private:
  // Replaces `range` and leaves the caret after the new text; posts the notifications.
  void replace(AXRange range, const std::u16string& replacement);
  void setSelectionAndNotify(AXRange selection);
  void copySelection(bool cut);
  void paste();
  std::expected<AXObject, AXError> attributedString(AXRange range) const;
  AXError applyWrite(std::function<void()> apply);

  const TextApplicationOptions options_;
  mutable std::mutex mutex_;
  std::u16string text_;
  AXRange selection_;
  int copies_ = 0;
  int pastes_ = 0;
  std::vector<TextStyleRun> styleRuns_;
  std::shared_ptr<AXNode> window_;
  std::shared_ptr<AXNode> text_element_;
};

}  // namespace ondrel::platform::apps
