/*
 * Shows a save panel as a window and turns keys and clicks into a single answer. `begin` either
 * lets a queued script answer or builds the window, whose content view edits the panel's name
 * field and calls `respond`. `respond` settles `url`, drops the panel from the shown list, closes
 * the window and runs the completion last. `window_` doubles as the state: while it is set an
 * answer is awaited, so a second `begin` or a late `respond` does nothing.
 */
#include "platform/desktop/SavePanel.h"

#include <algorithm>
#include <utility>

#include "platform/Files.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/Event.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/internal/ScriptedModal.h"

namespace ondrel::platform {

namespace {

// Holds raw pointers, so both `respond` and the destructor take a panel out before it can dangle.
std::vector<SavePanel*>& shown() {
  static std::vector<SavePanel*> panels;
  return panels;
}

// A name the folder can hold as one file: a "/" would put the file somewhere else.
bool isSavableName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Removes the last UTF-8 character.
void removeLastCharacter(std::string& text) {
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.back());
    text.pop_back();
    // UTF-8 continuation bytes have the form 10xxxxxx, so popping goes on until the lead byte is
    // gone: for "é" (C3 A9), A9 continues the loop and C3 ends it.
    if ((byte & 0xC0) != 0x80) break;
  }
}

class SavePanelContent final : public ContentView {
 public:
  explicit SavePanelContent(SavePanel& panel) : panel_(panel) {}
  Size fittingSize() override { return {SavePanelWindow::kWidth, SavePanelWindow::kHeight}; }
  void setFrameSize(Size) override {}
  bool keyDown(const Event& event) override {
    if (event.keyCode == KeyCode::kReturn || event.keyCode == KeyCode::kKeypadEnter) {
      panel_.respond(kModalResponseOK);
      return true;
    }
    if (event.keyCode == KeyCode::kEscape) {
      panel_.respond(kModalResponseCancel);
      return true;
    }
    if (event.keyCode == KeyCode::kDelete) {
      removeLastCharacter(panel_.nameFieldStringValue);
      return true;
    }
    // Tested after Return, Escape and Delete, which therefore work with modifiers held; other
    // Command and Control combinations are reported as unhandled, not typed.
    if ((event.modifierFlags & (Modifier::kCommand | Modifier::kControl)) != 0) return false;
    if (!event.characters || event.characters->empty()) return false;
    // Control characters are keys, not text.
    if (static_cast<unsigned char>(event.characters->front()) < 0x20) return false;
    panel_.nameFieldStringValue += *event.characters;
    return true;
  }
  void mouseEvent(const Event& event, Point point) override {
    if (event.type != EventType::leftMouseUp) return;
    if (SavePanelWindow::saveButtonFrame().contains(point)) {
      panel_.respond(kModalResponseOK);
    } else if (SavePanelWindow::cancelButtonFrame().contains(point)) {
      panel_.respond(kModalResponseCancel);
    }
  }

 private:
  SavePanel& panel_;
};

}  // namespace

SavePanelWindow::SavePanelWindow(SavePanel& panel)
    : Panel(Rect{0, 0, kWidth, kHeight}, StyleMask::kTitled | StyleMask::kNonactivatingPanel),
      panel_(panel) {
  setHidesOnDeactivate(false);
  // Above the floating panels it is opened from.
  setLevel(WindowLevel::kModalPanel);
}

// Parts are measured down from the content's top, the screen up from its bottom, so y is flipped.
// The save button's centre is (415, 158); with content at (100, 200), whose top is 390, that gives
// (515, 232).
Point SavePanelWindow::centerOnScreen(const Rect& part) const {
  const Rect content = contentRect();
  const Point center = part.center();
  return {content.minX() + center.x, content.maxY() - center.y};
}

SavePanel::SavePanel() = default;

// Destroying a shown panel closes its window without running the completion.
SavePanel::~SavePanel() {
  std::erase(shown(), this);
  if (!window_) return;
  if (isModal_ && Application::shared().modalWindow() == window_)
    Application::shared().endModalSession();
  window_->orderOut();
}

ModalResponse SavePanel::runModal() {
  return detail::runScriptedModal(*this, [this] { url.clear(); });
}

void SavePanel::begin(std::function<void(ModalResponse)> completion) {
  if (window_) return;
  if (!detail::scriptedAnswers<SavePanel>().empty()) {
    ModalResponse response = runModal();
    if (completion) completion(response);
    return;
  }
  url.clear();
  completion_ = std::move(completion);
  window_ = std::make_shared<SavePanelWindow>(*this);
  window_->setTitle(title.empty() ? std::string("Save") : title);
  window_->setContentView(std::make_shared<SavePanelContent>(*this));
  // Where a save sheet would come down: centred, near the top of the main screen.
  if (auto screen = WindowServer::shared().mainScreen()) {
    const Rect visible = screen->visibleFrame;
    Rect frame = window_->frame();
    // The origin is the bottom-left corner, so subtracting the height fixes the top edge: with a
    // visible top of 875 it sits at 755, whatever the height.
    window_->setFrameOrigin(
        {visible.midX() - frame.width() / 2, visible.maxY() - 120 - frame.height()});
  }
  window_->makeKeyAndOrderFront();
  shown().push_back(this);
}

void SavePanel::beginModal(std::function<void(ModalResponse)> completion) {
  // `begin` would ignore a showing panel, but the lines after it would still turn that panel
  // modal.
  if (window_) return;
  begin(std::move(completion));
  if (!window_) return;  // a script answered
  isModal_ = true;
  Application::shared().beginModalSession(window_);
}

bool SavePanel::isVisible() const { return window_ && window_->isVisible(); }

std::filesystem::path SavePanel::effectiveDirectory() const {
  if (!directoryURL.empty()) return directoryURL;
  const auto home = Files::homeDirectory();
  // Selects the overload that reports errors instead of throwing; a failed lookup falls back to
  // the home folder.
  std::error_code ignored;
  if (std::filesystem::is_directory(home / "Documents", ignored)) return home / "Documents";
  return home;
}

void SavePanel::respond(ModalResponse response) {
  if (!window_) return;
  if (response == kModalResponseOK) {
    // Returns before any state changes, so the panel stays up and the name can be corrected.
    if (!isSavableName(nameFieldStringValue)) return;
    url = effectiveDirectory() / nameFieldStringValue;
  } else {
    url.clear();
  }
  std::erase(shown(), this);
  // Emptying `window_` first makes a nested `respond` a no-op and lets the completion begin this
  // panel again.
  auto window = std::move(window_);
  if (std::exchange(isModal_, false) && Application::shared().modalWindow() == window)
    Application::shared().endModalSession();
  window->orderOut();
  // The completion may release the last owner of this panel.
  auto completion = std::move(completion_);
  // A moved-from std::function has an unspecified value. Clear it before the call, since
  // afterwards the panel may be gone or hold a new completion.
  completion_ = nullptr;
  if (completion) completion(response);
}

// Returns a copy, so answering panels while iterating does not disturb the caller's list.
std::vector<SavePanel*> SavePanel::shownPanels() { return shown(); }

void SavePanel::script(Responder responder) {
  detail::scriptedAnswers<SavePanel>().push_back(std::move(responder));
}
void SavePanel::clearScript() { detail::scriptedAnswers<SavePanel>().clear(); }

}  // namespace ondrel::platform
