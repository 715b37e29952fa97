/*
 * Simulates an application with one text field that can be driven by keys, by the pasteboard and
 * by accessibility writes. Text is kept as UTF-16, because ranges count UTF-16 units, and is
 * converted to UTF-8 at the interface. Edits from all three sources meet in replace() and
 * selection changes in setSelectionAndNotify(), which clamp their ranges under mutex_ and post
 * notifications after releasing it. didLaunch builds the nodes, whose attributes read the live
 * state when asked. Accessibility writes and pasteboard transfers can be delayed, so their
 * callbacks look up the application and its selection again when they run.
 */
#include "platform/desktop/apps/TextApplication.h"

#include <algorithm>

#include "platform/Utf8.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/AppPasteboard.h"

namespace ondrel::platform::apps {

namespace {
constexpr double kTitleBarHeight = 28;
constexpr double kTextInset = 12;

// The smallest PNG: what an image-only copy leaves.
const std::string kImageBytes = std::string("\x89PNG\r\n\x1a\n", 8);

// Empty both for an object that is not a value and for a value that is not a range.
std::optional<AXRange> rangeOf(const AXObject& object) {
  return object.asValue() ? object.asValue()->rangeValue() : std::nullopt;
}

// The location is fixed first, because the room left for the length depends on it. In a text of 5
// units {3, 10} becomes {3, 2}, {9, 2} becomes {5, 0} and {-2, 4} becomes {0, 4}.
AXRange clamp(AXRange range, std::int64_t length) {
  range.location = std::clamp<std::int64_t>(range.location, 0, length);
  range.length = std::clamp<std::int64_t>(range.length, 0, length - range.location);
  return range;
}
}  // namespace

TextApplicationOptions TextApplicationOptions::richText() {
  TextApplicationOptions options;
  options.windowTitle = "Untitled.rtf";
  // Makes paste() ask for HTML ahead of plain text.
  options.readsRichText = true;
  return options;
}

// Runs are added by HTML pastes, with ranges in the text as it stood at that paste; later edits
// leave them unchanged.
std::vector<TextStyleRun> TextApplication::styleRuns() const {
  std::lock_guard lock(mutex_);
  return styleRuns_;
}

TextApplicationOptions TextApplicationOptions::weChat() {
  TextApplicationOptions options;
  options.bundleIdentifier = "com.tencent.xinWeChat";
  options.name = std::string("WeChat");
  options.windowTitle = "WeChat";
  options.windowFrame = {300, 120, 720, 560};
  return options;
}

// The base class is initialised first, so it reads the identifier and name before the options are
// moved away.
TextApplication::TextApplication(TextApplicationOptions options)
    : SimulatedApplication(options.bundleIdentifier, options.name), options_(std::move(options)) {}

std::string TextApplication::text() const {
  std::lock_guard lock(mutex_);
  return utf8FromUTF16(text_);
}

// A copy that may be out of date by the time it is used, which is one reason replace() clamps what
// it is given.
AXRange TextApplication::selection() const {
  std::lock_guard lock(mutex_);
  return selection_;
}

int TextApplication::copyCount() const {
  std::lock_guard lock(mutex_);
  return copies_;
}

int TextApplication::pasteCount() const {
  std::lock_guard lock(mutex_);
  return pastes_;
}

std::shared_ptr<AXNode> TextApplication::window() const {
  std::lock_guard lock(mutex_);
  return window_;
}

// Null before launch, and also afterwards when the options hide the text. The editing methods then
// still change the text but post no notifications.
std::shared_ptr<AXNode> TextApplication::textElement() const {
  std::lock_guard lock(mutex_);
  return text_element_;
}

// A window at {300, 120} of 720 by 560 gives a text area at {312, 160} of 696 by 508.
Rect TextApplication::textFrame() const {
  const Rect& w = options_.windowFrame;
  return {w.minX() + kTextInset, w.minY() + kTitleBarHeight + kTextInset,
          w.width() - 2 * kTextInset, w.height() - kTitleBarHeight - 2 * kTextInset};
}

// Text and selection change under one lock, so no reader can pair the new text with the old
// selection.
void TextApplication::setText(const std::string& text, AXRange selection) {
  {
    std::lock_guard lock(mutex_);
    text_ = utf16FromUTF8(text);
    selection_ = clamp(selection, static_cast<std::int64_t>(text_.size()));
  }
  // Posted after the lock is released: an observer may read the value or selection in response,
  // and those reads take mutex_.
  if (auto element = textElement()) {
    element->post(AXNotification::kValueChanged);
    element->post(AXNotification::kSelectedTextChanged);
  }
}

void TextApplication::select(AXRange selection) { setSelectionAndNotify(selection); }

// Notifies even when the clamped selection equals the old one.
void TextApplication::setSelectionAndNotify(AXRange selection) {
  {
    std::lock_guard lock(mutex_);
    selection_ = clamp(selection, static_cast<std::int64_t>(text_.size()));
  }
  if (auto element = textElement()) element->post(AXNotification::kSelectedTextChanged);
}

// Puts the replacement in place of the range and leaves a caret behind it. Replacing {1, 3} in
// "hello" with "a" gives "hao" and the selection {2, 0}.
void TextApplication::replace(AXRange range, const std::u16string& replacement) {
  {
    std::lock_guard lock(mutex_);
    // std::u16string::replace throws when the position lies past the end, and callers pass ranges
    // they read under an earlier lock.
    range = clamp(range, static_cast<std::int64_t>(text_.size()));
    text_.replace(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length),
                  replacement);
    selection_ = {range.location + static_cast<std::int64_t>(replacement.size()), 0};
  }
  if (auto element = textElement()) {
    element->post(AXNotification::kValueChanged);
    element->post(AXNotification::kSelectedTextChanged);
  }
}

// Applies an accessibility write at once or after axWriteDelay. With a delay the client is told
// success first, so reading straight back still gives the old state.
AXError TextApplication::applyWrite(std::function<void()> apply) {
  if (options_.axWriteDelay <= std::chrono::nanoseconds::zero()) {
    apply();
    return AXError::success;
  }
  // The application takes the write and shows it later.
  auto& clock = Runtime::clock();
  // The clock decides when, but the edit itself is handed to the main thread.
  clock.schedule(clock.now() + options_.axWriteDelay,
                 [apply = std::move(apply)] { postToMain(apply); });
  return AXError::success;
}

// Rejects a range outside the text instead of clamping it: with 5 units {3, 3} is an illegal
// argument, while {5, 0} gives an empty string.
std::expected<AXObject, AXError> TextApplication::attributedString(AXRange range) const {
  std::u16string part;
  {
    std::lock_guard lock(mutex_);
    if (range.location < 0 || range.length < 0 ||
        range.location + range.length > static_cast<std::int64_t>(text_.size()))
      return std::unexpected(AXError::illegalArgument);
    part = text_.substr(static_cast<std::size_t>(range.location),
                        static_cast<std::size_t>(range.length));
  }
  AXAttributedString string;
  string.string = utf8FromUTF16(part);
  AXObject font = AXObject::dictionary({{"AXFontName", AXObject::string("Helvetica")},
                                        {"AXFontFamily", AXObject::string("Helvetica")},
                                        {"AXVisibleName", AXObject::string("Helvetica")},
                                        {"AXFontSize", AXObject::number(12)}});
  // The run covers the whole result and counts from the start of the extracted part, not from the
  // start of the full text.
  string.runs.push_back({{0, static_cast<std::int64_t>(part.size())}, {{"AXFont", font}}});
  return AXObject::attributedString(std::move(string));
}

// Builds the window and its content element, and publishes them in the members last. Text set
// before this point is kept and shows up here, because the attributes read it on demand.
void TextApplication::didLaunch() {
  const int pid = processIdentifier();
  auto app = accessibilityApplication();
  auto window = AXNode::create(pid, AXRole::kWindow);
  window->set(AXAttribute::kSubrole, AXObject::string(std::string(AXRole::kStandardWindow)));
  window->set(AXAttribute::kTitle, AXObject::string(options_.windowTitle));
  window->set(AXAttribute::kPosition, AXObject::value(AXValue::point(options_.windowFrame.origin)));
  window->set(AXAttribute::kSize, AXObject::value(AXValue::size(options_.windowFrame.size)));
  const Rect frame = textFrame();

  std::shared_ptr<AXNode> content;
  // Without exposed text the content is a plain group and text_element_ stays null, but keys and
  // paste still edit the text.
  if (!options_.exposesText) {
    // A custom view: focusable, but with no text attributes.
    content = AXNode::create(pid, AXRole::kGroup);
  } else {
    content = AXNode::create(pid, options_.secure ? AXRole::kTextField : AXRole::kTextArea);
    if (options_.secure)
      content->set(AXAttribute::kSubrole, AXObject::string(std::string(AXRole::kSecureTextField)));
    content->set(AXAttribute::kRoleDescription,
                 AXObject::string(options_.secure ? "secure text field" : "text entry area"));
    // When false, the value, selected text and selected range get an empty Setter in place of a
    // writing one.
    const bool writable = options_.textWritable;
    // The nodes hold these callbacks and the application holds the nodes, so strong pointers would
    // form a cycle. Each callback locks the weak pointer and reports an invalid element once the
    // application is gone.
    std::weak_ptr<TextApplication> weak =
        std::static_pointer_cast<TextApplication>(shared_from_this());

    content->setDynamic(
        AXAttribute::kValue,
        [weak, secure = options_.secure]() -> std::expected<AXObject, AXError> {
          auto self = weak.lock();
          if (!self) return std::unexpected(AXError::invalidUIElement);
          std::string value = self->text();
          if (secure) {
            // A password field shows bullets, never its text.
            std::string bullets;
            // One bullet per UTF-16 unit, so the masked value is as long as the character count
            // and the ranges suggest. A character outside the basic plane shows as two.
            for (std::int64_t i = utf16Length(value); i > 0; --i) bullets += "•";
            value = std::move(bullets);
          }
          return AXObject::string(std::move(value));
        },
        writable ? AXNode::Setter([weak](const AXObject& value) {
          auto self = weak.lock();
          if (!self) return AXError::invalidUIElement;
          if (!value.asString()) return AXError::illegalArgument;
          std::u16string text = utf16FromUTF8(*value.asString());
          // The range to overwrite is measured when the write is applied, so a delayed write also
          // replaces text entered in the meantime.
          return self->applyWrite([weak, text] {
            if (auto s = weak.lock())
              s->replace({0, static_cast<std::int64_t>(utf16FromUTF8(s->text()).size())}, text);
          });
        })
                 : AXNode::Setter());
    content->setDynamic(
        AXAttribute::kSelectedText,
        [weak, drops = options_.selectedTextDropsLineBreaks]() -> std::expected<AXObject, AXError> {
          auto self = weak.lock();
          if (!self) return std::unexpected(AXError::invalidUIElement);
          std::u16string selected;
          {
            // Text and selection are read under one lock. Taken separately, a text shortened in
            // between could make substr throw.
            std::lock_guard lock(self->mutex_);
            selected = self->text_.substr(static_cast<std::size_t>(self->selection_.location),
                                          static_cast<std::size_t>(self->selection_.length));
          }
          // "a\nb" is then reported as "ab", shorter than the selected range; the text itself is
          // untouched.
          if (drops) std::erase_if(selected, isLineBreak);
          return AXObject::string(utf8FromUTF16(selected));
        },
        writable ? AXNode::Setter([weak](const AXObject& value) {
          auto self = weak.lock();
          if (!self) return AXError::invalidUIElement;
          if (!value.asString()) return AXError::illegalArgument;
          std::u16string text = utf16FromUTF8(*value.asString());
          return self->applyWrite([weak, text] {
            // Uses the selection at the moment of applying, which may differ from the one at the
            // request.
            if (auto s = weak.lock()) s->replace(s->selection(), text);
          });
        })
                 : AXNode::Setter());
    content->setDynamic(
        AXAttribute::kSelectedTextRange,
        [weak]() -> std::expected<AXObject, AXError> {
          auto self = weak.lock();
          if (!self) return std::unexpected(AXError::invalidUIElement);
          return AXObject::value(AXValue::range(self->selection()));
        },
        writable ? AXNode::Setter([weak](const AXObject& value) {
          auto self = weak.lock();
          auto range = rangeOf(value);
          if (!self) return AXError::invalidUIElement;
          if (!range) return AXError::illegalArgument;
          // A range past the end still succeeds and is clamped when applied, unlike in the
          // parameterized reads below.
          return self->applyWrite([weak, range = *range] {
            if (auto s = weak.lock()) s->setSelectionAndNotify(range);
          });
        })
                 : AXNode::Setter());
    content->setDynamic(AXAttribute::kNumberOfCharacters,
                        [weak]() -> std::expected<AXObject, AXError> {
                          auto self = weak.lock();
                          if (!self) return std::unexpected(AXError::invalidUIElement);
                          return AXObject::number(static_cast<double>(utf16Length(self->text())));
                        });
    // Parameterized attributes take a range value.
    using RangeAnswer = std::function<std::expected<AXObject, AXError>(TextApplication&, AXRange)>;
    // Wraps an answer with the checks the range attributes share: the application must be alive
    // and the parameter must be a range. Whether that range fits the text is left to each answer.
    auto byRange = [weak](RangeAnswer answer) {
      return [weak, answer = std::move(answer)](
                 const AXObject& parameter) -> std::expected<AXObject, AXError> {
        auto self = weak.lock();
        auto range = rangeOf(parameter);
        if (!self) return std::unexpected(AXError::invalidUIElement);
        if (!range) return std::unexpected(AXError::illegalArgument);
        return answer(*self, *range);
      };
    };
    content->setParameterized(
        AXAttribute::kBoundsForRange,
        byRange([frame](TextApplication& self, AXRange range) -> std::expected<AXObject, AXError> {
          // Check and layout work on the same snapshot, so an edit in between cannot push the
          // range out of bounds.
          std::u16string text = utf16FromUTF8(self.text());
          if (range.location < 0 || range.length < 0 ||
              range.end() > static_cast<std::int64_t>(text.size()))
            return std::unexpected(AXError::illegalArgument);
          return AXObject::value(AXValue::rect(boundsForRange(text, range, frame)));
        }));
    content->setParameterized(
        AXAttribute::kAttributedStringForRange,
        byRange([](TextApplication& self, AXRange range) { return self.attributedString(range); }));
    content->setParameterized(
        AXAttribute::kStringForRange,
        byRange([](TextApplication& self, AXRange range) -> std::expected<AXObject, AXError> {
          // Goes through attributedString for the same bounds check and the same slice, then drops
          // the styling.
          auto part = self.attributedString(range);
          if (!part) return part;
          return AXObject::string(part->asAttributedString()->string);
        }));
  }
  content->set(AXAttribute::kPosition, AXObject::value(AXValue::point(frame.origin)));
  content->set(AXAttribute::kSize, AXObject::value(AXValue::size(frame.size)));
  content->setUpwardLink(AXAttribute::kWindow, window);
  content->set(AXAttribute::kFocused, AXObject::boolean(true),
               [](const AXObject&) { return AXError::success; });
  content->setChildren({});
  window->setChildren({content});

  app->setChildren({window});
  app->set(AXAttribute::kWindows, AXObject::elements({window->element()}));
  app->set(AXAttribute::kFocusedWindow, AXObject::element(window->element()));
  app->set(AXAttribute::kMainWindow, AXObject::element(window->element()));
  // Focus can be handed back to the content element (a refocus after a panel closed).
  app->set(AXAttribute::kFocusedUIElement, AXObject::element(content->element()),
           [content](const AXObject& value) {
             // The content is the one element that can take the focus; any other is refused.
             if (!value.asElement() || !(*value.asElement() == content->element()))
               return AXError::illegalArgument;
             return AXError::success;
           });
  // Taken only now, so that no lock is held while the nodes are being built.
  std::lock_guard lock(mutex_);
  window_ = window;
  if (options_.exposesText) text_element_ = content;
}

// With nothing selected this returns early: the pasteboard keeps its content and the copy is not
// counted.
void TextApplication::copySelection(bool cut) {
  AXRange range = selection();
  if (range.length == 0) return;
  std::u16string selected;
  {
    std::lock_guard lock(mutex_);
    selected = text_.substr(static_cast<std::size_t>(range.location),
                            static_cast<std::size_t>(range.length));
    ++copies_;
  }
  std::vector<AppPasteboard::Representation> item;
  // An image-only copy offers no text at all, so a client waiting for text on the pasteboard gets
  // none.
  if (options_.copiesImageOnly) {
    item.emplace_back(std::string(PasteboardType::kPNG), kImageBytes);
  } else {
    item.emplace_back(std::string(PasteboardType::kPlainText), utf8FromUTF16(selected));
  }
  // The write may land later by copyLatency, whereas a cut removes the text right away. That works
  // because `selected` already holds its own copy.
  AppPasteboard::write(std::move(item), options_.copyLatency);
  if (cut) replace(range, u"");
}

// Counts the request even if nothing is inserted in the end.
void TextApplication::paste() {
  {
    std::lock_guard lock(mutex_);
    ++pastes_;
  }
  std::weak_ptr<TextApplication> weak =
      std::static_pointer_cast<TextApplication>(shared_from_this());
  std::vector<std::string> types;
  if (options_.readsRichText) types.emplace_back(PasteboardType::kHTML);
  types.emplace_back(PasteboardType::kPlainText);
  AppPasteboard::read(std::move(types), options_.pasteLatency,
                      [weak](std::optional<AppPasteboard::Representation> item) {
                        auto self = weak.lock();
                        // The answer can arrive after pasteLatency, by when the application may
                        // have gone or quit.
                        if (!self || !item || !self->isRunning()) return;
                        // The paste lands where the selection is on arrival, not where it was when
                        // the key was pressed.
                        const AXRange at = self->selection();
                        if (item->first != PasteboardType::kHTML) {
                          self->replace(at, utf16FromUTF8(item->second));
                          return;
                        }
                        auto rendered = renderHTML(item->second);
                        {
                          std::lock_guard lock(self->mutex_);
                          for (auto run : rendered.runs) {
                            // Rendered runs count from the start of the fragment. A run {0, 4}
                            // pasted at position 10 is stored as {10, 4}.
                            run.range.location += at.location;
                            self->styleRuns_.push_back(std::move(run));
                          }
                        }
                        // Outside the block above, since replace() locks mutex_ itself.
                        self->replace(at, rendered.text);
                      });
}

// Tries the Command shortcuts first, then the editing keys, and inserts the event's characters if
// neither applies.
void TextApplication::handleKeyEvent(const Event& event) {
  if (event.type != EventType::keyDown) return;
  const ModifierFlags flags = event.modifierFlags & Modifier::kShortcutMask;
  // Command has to be the only flag left by the mask. Together with another one it is no shortcut
  // and is dropped by the check further down.
  if (flags == Modifier::kCommand) {
    switch (event.keyCode) {
      case KeyCode::kC:
        copySelection(false);
        return;
      case KeyCode::kX:
        copySelection(true);
        return;
      case KeyCode::kV:
        paste();
        return;
      case KeyCode::kA: {
        std::int64_t length = utf16Length(text());
        setSelectionAndNotify({0, length});
        return;
      }
      default:
        // An unknown Command key ends here, so its letter is not typed.
        return;
    }
  }
  // Other modifiers pass, as they can be part of typing a character.
  if ((event.modifierFlags & (Modifier::kCommand | Modifier::kControl)) != 0) return;
  AXRange range = selection();
  switch (event.keyCode) {
    case KeyCode::kLeftArrow:
      // A selection collapses to its start, {2, 3} to {2, 0}. A caret moves one unit back and
      // stops at 0.
      setSelectionAndNotify(
          {range.length > 0 ? range.location : std::max<std::int64_t>(0, range.location - 1), 0});
      return;
    // At the end of the text this asks for one unit too many, and the clamp puts the caret back.
    case KeyCode::kRightArrow:
      // A selection collapses to its end; a caret moves one unit.
      setSelectionAndNotify({range.length > 0 ? range.end() : range.location + 1, 0});
      return;
    case KeyCode::kDelete:
      // Removes the selection, or else the one unit before the caret; at the start of the text
      // there is nothing to remove.
      if (range.length > 0) {
        replace(range, u"");
      } else if (range.location > 0) {
        replace({range.location - 1, 1}, u"");
      }
      return;
    case KeyCode::kReturn:
    case KeyCode::kKeypadEnter:
      replace(range, u"\n");
      return;
    // Returning here keeps any characters these events carry, such as a tab, out of the text.
    case KeyCode::kEscape:
    case KeyCode::kUpArrow:
    case KeyCode::kDownArrow:
    case KeyCode::kTab:
      return;
    default:
      break;
  }
  // Typing replaces the selection and leaves the caret behind the new text; events without
  // characters change nothing.
  if (event.characters && !event.characters->empty())
    replace(range, utf16FromUTF8(*event.characters));
}

}  // namespace ondrel::platform::apps
