#pragma once
// An editable text view (the stand-in for the platform's text view) for bridging into the tree.
//
// Holds plain text with attribute runs (named attributes such as "foregroundColor" → "accentColor";
// the simulation does not draw), a selection and insertion point, and input-method marked text.
// Ranges count UTF-16 code units, as the platform's do. Key handling: `onKeyDown` sees every key
// first; then editing commands go through `onCommand` ("insertNewline:", "deleteBackward:",
// "moveLeft:"…), which may take them; unhandled commands and typed characters edit the text.
// Main executor only.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/PlatformView.h"

namespace ondrel::ui {

struct TextRange {
  std::size_t location = 0;
  std::size_t length = 0;
  std::size_t end() const { return location + length; }
  bool operator==(const TextRange&) const = default;
};

using TextAttributes = std::map<std::string, std::string>;

struct AttributeRun {
  TextRange range;
  TextAttributes attributes;
  bool operator==(const AttributeRun&) const = default;
};

class TextView : public PlatformView {
 public:
  TextView();

  std::string string() const;
  void setString(const std::string& text);
  std::size_t length() const { return text_.size(); }
  // The UTF-8 text of a range (clamped).
  std::string substring(TextRange range) const;

  TextRange selectedRange() const { return selection_; }
  void setSelectedRange(TextRange range);
  std::size_t insertionPoint() const { return selection_.location; }

  // Replaces the marked text, else `replacement`, else the selection; the caret follows the text.
  void insertText(const std::string& text, std::optional<TextRange> replacement = std::nullopt);
  void setMarkedText(const std::string& text, TextRange selectedWithinMarked,
                     std::optional<TextRange> replacement = std::nullopt);
  void unmarkText();
  bool hasMarkedText() const override { return marked_.has_value(); }
  std::optional<TextRange> markedRange() const { return marked_; }
  void deleteBackward();

  void addAttribute(const std::string& name, const std::string& value, TextRange range);
  void removeAttribute(const std::string& name, TextRange range);
  TextAttributes attributesAt(std::size_t index) const;
  std::vector<AttributeRun> attributeRuns() const;

  std::string placeholder;
  bool isShowingPlaceholder() const { return text_.empty() && !marked_; }
  bool isEditable = true;

  // Hooks.
  std::function<bool(const platform::Event&)> onKeyDown;
  std::function<bool(const std::string& selector)> onCommand;
  std::function<bool(TextRange, const std::string&)> shouldChangeText;
  std::function<void()> textDidChange;
  std::function<void()> selectionDidChange;

  bool acceptsFirstResponder() const override { return true; }
  bool isTextInputClient() const override { return true; }
  bool keyDown(const platform::Event& event) override;
  // Runs an editing command unless `onCommand` takes it.
  void doCommand(const std::string& selector);

 private:
  void replace(TextRange range, const std::u16string& replacement);
  TextRange clamp(TextRange range) const;

  std::u16string text_;
  std::vector<TextAttributes> attributes_;  // one entry per UTF-16 unit
  TextRange selection_;
  std::optional<TextRange> marked_;
};

}  // namespace ondrel::ui
