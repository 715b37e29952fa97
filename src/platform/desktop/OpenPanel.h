#pragma once
// The open panel of the simulated desktop. `runModal` is answered at once: by the next scripted
// responder (`OpenPanel::script`, first in first out) or, with none, as if the user cancelled.
// `begin` shows the panel as a window of its own and returns; the answer comes on a later turn of
// the main executor, from the next scripted responder or, with none, when someone answers the
// panel that is showing (`respond`: the user clicking its buttons). While a responder of
// `runModal` runs, the panel is the application's modal window. Main executor only.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/ModalResponse.h"

namespace ondrel::platform {

class Window;

class OpenPanel {
 public:
  OpenPanel();
  ~OpenPanel();
  OpenPanel(const OpenPanel&) = delete;
  OpenPanel& operator=(const OpenPanel&) = delete;

  bool canChooseFiles = true;
  bool canChooseDirectories = false;
  bool allowsMultipleSelection = false;
  bool canCreateDirectories = false;
  bool showsHiddenFiles = false;
  std::vector<std::string> allowedContentTypes;  // file extensions or type identifiers
  std::filesystem::path directoryURL;
  std::string message;
  std::string prompt;
  std::string title;

  // Filled by the responder (the user's choice) before an OK response.
  std::vector<std::filesystem::path> urls;

  ModalResponse runModal();
  // Shows the panel and returns; `completion` runs once with the answer, after the panel's window
  // was ordered out. Beginning a panel that is showing does nothing.
  void begin(std::function<void(ModalResponse)> completion);

  // The window of a panel shown by `begin` until it is answered (null otherwise): it can be moved
  // and resized like any window, and other windows can be attached to it.
  const std::shared_ptr<Window>& window() const { return window_; }
  bool isVisible() const;
  // Answers a panel shown by `begin` (the user choosing `urls` first for OK). Ignored when the
  // panel is not showing.
  void respond(ModalResponse response);

  // Panels shown by `begin` and not answered yet, oldest first.
  static std::vector<OpenPanel*> shownPanels();

  using Responder = std::function<ModalResponse(OpenPanel&)>;
  static void script(Responder responder);
  static void clearScript();
  static std::size_t pendingScripts();

 private:
  std::shared_ptr<Window> window_;
  std::function<void(ModalResponse)> completion_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ondrel::platform
