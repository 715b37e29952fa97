#pragma once
// The open panel of the simulated desktop. `runModal` is answered at once: by the next scripted
// responder (`OpenPanel::script`, first in first out) or, with none, as if the user cancelled.
// `begin` shows the panel as a window of its own (`OpenPanelWindow`) and returns; the answer comes
// on a later turn of the main executor, from the next scripted responder or, with none, when
// someone answers the panel that is showing: the person browsing its window (`OpenPanelWindow`)
// or `respond`. While a responder of `runModal` runs, the panel is the application's modal
// window. Main executor only.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/ModalResponse.h"
#include "platform/desktop/Window.h"

namespace ondrel::platform {

class OpenPanelWindow;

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
  // like any window, and other windows can be attached to it.
  const std::shared_ptr<OpenPanelWindow>& window() const { return window_; }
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
  std::shared_ptr<OpenPanelWindow> window_;
  std::function<void(ModalResponse)> completion_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// One thing in the folder an open panel shows.
struct OpenPanelEntry {
  std::string name;
  std::filesystem::path path;
  bool isDirectory = false;
  bool isChoosable = false;  // what the panel may answer with (else only browsed or shown dimmed)
  bool operator==(const OpenPanelEntry&) const = default;
};

// The window a shown open panel is answered in: the locations (the home folder and its Desktop,
// Documents and Downloads, those that exist) on the left, the folder being browsed with its
// enclosing-folder button above its contents (folders, and files; hidden ones only when the
// panel shows them; sorted by name without regard to case), and Cancel and the prompt's button
// ("Open" when the panel has no prompt). The person clicks a location to browse it, clicks an
// entry to select it (double-clicks a folder to browse it, a choosable file to choose it),
// moves the selection with the arrow keys (Command-Up browses the enclosing folder, Command-Down
// the selected folder), and answers with Return or the prompt's button, or with Escape or Cancel.
// The prompt's button chooses the selected entry when the panel may choose it, browses a selected
// folder it may not choose, and with nothing selected chooses the folder shown when the panel
// chooses folders; otherwise it does nothing. The panel starts in its `directoryURL` (the nearest
// folder of it that exists), else the Documents folder, else the home folder. Its layout (content
// coordinates, origin top-left) is public so that whoever draws it puts the parts where its
// clicks land.
class OpenPanelWindow final : public Panel {
 public:
  static constexpr double kWidth = 640, kHeight = 392;
  static constexpr double kSidebarWidth = 150, kLocationRowHeight = 24, kRowHeight = 22;

  explicit OpenPanelWindow(OpenPanel& panel);
  OpenPanel& panel() const { return panel_; }
  bool canBecomeKeyWindow() const override { return true; }

  static Rect messageFrame() { return {kSidebarWidth + 10, 8, kWidth - kSidebarWidth - 30, 18}; }
  static Rect enclosingFolderButtonFrame() { return {kSidebarWidth + 10, 32, 28, 22}; }
  static Rect folderFrame() { return {kSidebarWidth + 46, 32, kWidth - kSidebarWidth - 66, 22}; }
  static Rect sidebarFrame() { return {0, 0, kSidebarWidth, kHeight}; }
  static Rect locationRowFrame(std::size_t index) {
    return {6, 34 + kLocationRowHeight * static_cast<double>(index), kSidebarWidth - 12,
            kLocationRowHeight};
  }
  static Rect listFrame() {
    return {kSidebarWidth + 10, 62, kWidth - kSidebarWidth - 30, kHeight - 62 - 56};
  }
  // The frame of the `index`-th visible row of the list.
  static Rect rowFrame(std::size_t index) {
    const Rect list = listFrame();
    return {list.minX(), list.minY() + kRowHeight * static_cast<double>(index), list.width(),
            kRowHeight};
  }
  static std::size_t visibleRowCount() {
    return static_cast<std::size_t>(listFrame().height() / kRowHeight);
  }
  // The prompt's button is the rightmost; Cancel sits to its left.
  static Rect openButtonFrame() { return {kWidth - 20 - 90, kHeight - 20 - 24, 90, 24}; }
  static Rect cancelButtonFrame() {
    return {kWidth - 20 - 90 - 12 - 90, kHeight - 20 - 24, 90, 24};
  }

  const std::vector<OpenPanelEntry>& locations() const { return locations_; }
  const std::filesystem::path& directory() const { return directory_; }
  const std::vector<OpenPanelEntry>& entries() const { return entries_; }
  std::optional<std::size_t> selection() const { return selection_; }
  // The index of the first entry shown in the list (the list scrolls to keep the selection).
  std::size_t firstVisibleRow() const { return firstVisibleRow_; }
  std::string prompt() const { return panel_.prompt.empty() ? "Open" : panel_.prompt; }
  // Whether the prompt's button would do something now.
  bool canOpen() const;

  // What the person does.
  void browse(const std::filesystem::path& folder);
  void select(std::optional<std::size_t> index);
  void open();
  void cancel();

 private:
  void reload();
  OpenPanelEntry entryFor(const std::filesystem::directory_entry& item) const;

  OpenPanel& panel_;
  std::vector<OpenPanelEntry> locations_;
  std::filesystem::path directory_;
  std::vector<OpenPanelEntry> entries_;
  std::optional<std::size_t> selection_;
  std::size_t firstVisibleRow_ = 0;
};

}  // namespace ondrel::platform
