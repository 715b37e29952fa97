#pragma once
// The save panel of the simulated desktop. `runModal` is answered at once: by the next scripted
// responder (`SavePanel::script`, first in first out) or, with none, as if the user cancelled.
// `begin` with a scripted responder queued answers inside the call, as `runModal` does; with none
// it shows the panel as a window of its own (`SavePanelWindow`: the title, the name field, the
// folder, the prompt's button and Cancel) and returns, and the person answers it: typing edits
// the name, Return or a click on the prompt's button saves, Escape or Cancel cancels. A name
// that is empty or holds a "/" (or is "." or "..") cannot be saved: the file stays in the folder
// shown. `beginModal` does the same as the application's modal session. Main executor only.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/ModalResponse.h"
#include "platform/desktop/Window.h"

namespace ondrel::platform {

class SavePanelWindow;

class SavePanel {
 public:
  SavePanel();
  ~SavePanel();
  SavePanel(const SavePanel&) = delete;
  SavePanel& operator=(const SavePanel&) = delete;

  std::string nameFieldStringValue;
  // The folder the file goes to when the person saves; their Documents folder (else their home)
  // when empty.
  std::filesystem::path directoryURL;
  std::vector<std::string> allowedContentTypes;
  bool canCreateDirectories = true;
  std::string message;
  std::string prompt;  // the default button's title; "Save" when empty
  std::string title;

  // Set by the responder (or the person's choice) before an OK response: the chosen file.
  std::filesystem::path url;

  ModalResponse runModal();
  // `completion` runs once with the answer, after the panel's window was ordered out. Beginning a
  // panel that is showing does nothing.
  void begin(std::function<void(ModalResponse)> completion);
  // `begin` with the panel as the application's modal window until it is answered: the form of
  // `runModal` a person answers, since nothing on this desktop blocks for them.
  void beginModal(std::function<void(ModalResponse)> completion);

  // The window of a panel the person answers (null otherwise).
  const std::shared_ptr<SavePanelWindow>& window() const { return window_; }
  bool isVisible() const;
  // Answers a shown panel: OK saves under the name in the field when that name can be saved (and
  // is ignored otherwise). Ignored when the panel is not showing.
  void respond(ModalResponse response);
  // The folder a person's choice is saved in.
  std::filesystem::path effectiveDirectory() const;
  // The prompt's button title.
  std::string effectivePrompt() const { return prompt.empty() ? "Save" : prompt; }

  // Panels shown by `begin` and not answered yet, oldest first.
  static std::vector<SavePanel*> shownPanels();

  using Responder = std::function<ModalResponse(SavePanel&)>;
  static void script(Responder responder);
  static void clearScript();

 private:
  std::shared_ptr<SavePanelWindow> window_;
  std::function<void(ModalResponse)> completion_;
  bool isModal_ = false;
};

// The window a shown save panel is answered in. Its layout (content coordinates, origin top-left)
// is public so that whoever draws it puts the parts where its clicks land.
class SavePanelWindow final : public Panel {
 public:
  static constexpr double kWidth = 480, kHeight = 190;
  explicit SavePanelWindow(SavePanel& panel);
  SavePanel& panel() const { return panel_; }
  bool canBecomeKeyWindow() const override { return true; }

  static Rect nameFieldFrame() { return {110, 24, 340, 24}; }
  static Rect folderFrame() { return {110, 62, 340, 22}; }
  // The prompt's button is the rightmost; Cancel sits to its left.
  static Rect saveButtonFrame() { return {kWidth - 20 - 90, kHeight - 20 - 24, 90, 24}; }
  static Rect cancelButtonFrame() {
    return {kWidth - 20 - 90 - 12 - 90, kHeight - 20 - 24, 90, 24};
  }
  // The centre of a part on the screen, where a user would click.
  Point centerOnScreen(const Rect& part) const;

 private:
  SavePanel& panel_;
};

}  // namespace ondrel::platform
