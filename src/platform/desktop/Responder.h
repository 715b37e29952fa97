#pragma once
// What a window can route keyboard input to. Views that take focus (platform views bridged into the
// view layer, the hosting view) derive from it. Main executor only.
#include <memory>
#include <string>

#include "platform/desktop/Event.h"

namespace ondrel::platform {

class Window;

class Responder : public std::enable_shared_from_this<Responder> {
 public:
  virtual ~Responder() = default;
  virtual bool acceptsFirstResponder() const { return false; }
  virtual bool becomeFirstResponder() { return true; }
  virtual bool resignFirstResponder() { return true; }
  // True when the event was handled; false passes it on (to the window's content).
  virtual bool keyDown(const Event& event) { return false; }
  // The release of a key, to the same responder its press went to; false passes it on.
  virtual bool keyUp(const Event& event) { return false; }
  virtual void flagsChanged(const Event& event) {}
  // Text input clients report an input-method composition in progress.
  virtual bool isTextInputClient() const { return false; }
  virtual bool hasMarkedText() const { return false; }
  // An editing command of the Edit menu ("undo:", "redo:", "cut:", "copy:", "paste:",
  // "selectAll:") sent to the first responder; false when it cannot perform it.
  virtual bool performEditingCommand(const std::string& selector) { return false; }
  // Whether `performEditingCommand` would act now (the Edit menu's items are enabled by it).
  virtual bool canPerformEditingCommand(const std::string& selector) const { return false; }
  // Text an input method committed (or the screen inserted) as one insertion at the selection;
  // false when the responder takes no text.
  virtual bool insertTypedText(const std::string& text) { return false; }
  // The window the responder is shown in, if any.
  virtual Window* window() const { return nullptr; }
};

}  // namespace ondrel::platform
