#pragma once
// What a window can route keyboard input to. Views that take focus (platform views bridged into the
// view layer, the hosting view) derive from it. Main executor only.
#include <memory>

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
  // The window the responder is shown in, if any.
  virtual Window* window() const { return nullptr; }
};

}  // namespace ondrel::platform
