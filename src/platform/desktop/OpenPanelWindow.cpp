// The window a person answers an open panel in: browsing the folders, the selection and the
// answer, by mouse and keys.
#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/Files.h"
#include "platform/TextTrimming.h"
#include "platform/desktop/Event.h"
#include "platform/desktop/OpenPanel.h"

namespace ondrel::platform {

namespace {

// Uses the overload that doesn't throw, so a path that is missing or can't be examined simply
// counts as no folder.
bool isDirectory(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

// The folder itself when it exists, else the nearest enclosing one that does.
std::filesystem::path existingFolder(std::filesystem::path path) {
  // With only `/a` existing, `/a/b/c` is cut to `/a/b` and then `/a`. A relative path can shrink
  // to empty, which ends the loop, while a root is its own parent and needs the check below to
  // avoid looping forever.
  while (!path.empty() && !isDirectory(path)) {
    if (path == path.parent_path()) return {};
    path = path.parent_path();
  }
  return path;
}

// The filename is empty for a root such as `/` or a path with a trailing slash; the whole path is
// shown then.
std::string displayName(const std::filesystem::path& folder) {
  const auto name = folder.filename().string();
  return name.empty() ? folder.string() : name;
}

// Turns keys and clicks into calls on the window, which holds the folder, entries and selection.
// `open` and `cancel` can lead to the window and this view being released, so the handlers touch
// no member after calling them.
class OpenPanelContent final : public ContentView {
 public:
  explicit OpenPanelContent(OpenPanelWindow& window) : window_(window) {}
  Size fittingSize() override { return {OpenPanelWindow::kWidth, OpenPanelWindow::kHeight}; }
  void setFrameSize(Size) override {}

  bool keyDown(const Event& event) override {
    const bool command = (event.modifierFlags & Modifier::kCommand) != 0;
    switch (event.keyCode) {
      case KeyCode::kReturn:
      case KeyCode::kKeypadEnter:
        window_.open();
        return true;
      case KeyCode::kEscape:
        window_.cancel();
        return true;
      case KeyCode::kUpArrow:
        if (command) {
          window_.browse(window_.directory().parent_path());
        } else if (!window_.entries().empty()) {
          const auto at = window_.selection();
          // Without a selection, Up picks the first row, just as Down does; on the first row it
          // stays there.
          window_.select(at && *at > 0 ? *at - 1 : 0);
        }
        return true;
      case KeyCode::kDownArrow: {
        const auto at = window_.selection();
        if (command) {
          if (at && window_.entries()[*at].isDirectory) window_.browse(window_.entries()[*at].path);
        } else if (!window_.entries().empty()) {
          window_.select(at ? std::min(*at + 1, window_.entries().size() - 1) : 0);
        }
        return true;
      }
      default:
        return false;
    }
  }

  void mouseEvent(const Event& event, Point point) override {
    if (event.type == EventType::leftMouseDown) {
      press_ = point;
      for (std::size_t i = 0; i < window_.locations().size(); ++i) {
        if (OpenPanelWindow::locationRowFrame(i).contains(point)) {
          window_.browse(window_.locations()[i].path);
          return;
        }
      }
      if (!OpenPanelWindow::listFrame().contains(point)) return;
      // With the list starting at y 62 and rows 22 high, a click at y 130 gives 68 / 22, cut to
      // row 3. If the list is scrolled to entry 5, that is entry 8.
      const auto row = static_cast<std::size_t>((point.y - OpenPanelWindow::listFrame().minY()) /
                                                OpenPanelWindow::kRowHeight);
      const std::size_t index = window_.firstVisibleRow() + row;
      if (index >= window_.entries().size()) {
        window_.select(std::nullopt);
        return;
      }
      window_.select(index);
      if (event.clickCount == 2) {
        // Copied because `browse` refills the entries while the path is in use.
        const auto entry = window_.entries()[index];
        if (entry.isDirectory) {
          window_.browse(entry.path);
        } else if (entry.isChoosable) {
          window_.open();
        }
      }
      return;
    }
    if (event.type != EventType::leftMouseUp || !press_) return;
    // Buttons act on a release inside the button they were pressed in.
    const Point pressed = *std::exchange(press_, std::nullopt);
    const auto released = [&](const Rect& button) {
      return button.contains(pressed) && button.contains(point);
    };
    if (released(OpenPanelWindow::openButtonFrame())) {
      window_.open();
    } else if (released(OpenPanelWindow::cancelButtonFrame())) {
      window_.cancel();
    } else if (released(OpenPanelWindow::enclosingFolderButtonFrame())) {
      window_.browse(window_.directory().parent_path());
    }
  }

 private:
  OpenPanelWindow& window_;
  std::optional<Point> press_;
};

}  // namespace

// The panel's choosing options are read whenever a folder is loaded, first here through `browse`,
// so later changes to them show only after the next load.
OpenPanelWindow::OpenPanelWindow(OpenPanel& panel)
    : Panel(Rect{0, 0, kWidth, kHeight}, StyleMask::kTitled | StyleMask::kNonactivatingPanel),
      panel_(panel) {
  setHidesOnDeactivate(false);
  setContentView(std::make_shared<OpenPanelContent>(*this));
  const auto home = Files::homeDirectory();
  for (const auto& folder : {home, home / "Desktop", home / "Documents", home / "Downloads"}) {
    if (isDirectory(folder)) locations_.push_back({displayName(folder), folder, true, true});
  }
  // An empty `directoryURL`, or one with no existing ancestor, comes back empty and leads to the
  // fallback folders.
  auto start = existingFolder(panel.directoryURL);
  if (start.empty()) start = isDirectory(home / "Documents") ? home / "Documents" : home;
  browse(start);
  // Where a picker opens: centred on a usual screen, its upper half.
  setFrameOrigin({400, 300});
}

OpenPanelEntry OpenPanelWindow::entryFor(const std::filesystem::directory_entry& item) const {
  std::error_code ignored;
  OpenPanelEntry entry;
  entry.path = item.path();
  entry.name = item.path().filename().string();
  entry.isDirectory = item.is_directory(ignored);
  if (entry.isDirectory) {
    entry.isChoosable = panel_.canChooseDirectories;
  } else if (panel_.canChooseFiles) {
    const auto& types = panel_.allowedContentTypes;
    // `Photo.PNG` becomes `.png`, then `png` once the dot is dropped, and so matches an allowed
    // type written `png` or `PNG`.
    std::string extension = platform::lowercasedASCII(item.path().extension().string());
    if (!extension.empty()) extension.erase(0, 1);
    entry.isChoosable = types.empty() || std::ranges::any_of(types, [&](const std::string& type) {
                          return platform::lowercasedASCII(type) == extension;
                        });
  }
  return entry;
}

void OpenPanelWindow::reload() {
  entries_.clear();
  std::error_code error;
  // Errors end the loop instead of throwing: an unreadable folder lists nothing, and a failure
  // midway keeps the entries read so far.
  for (std::filesystem::directory_iterator it(directory_, error), end; !error && it != end;
       it.increment(error)) {
    const auto name = it->path().filename().string();
    if (!panel_.showsHiddenFiles && name.starts_with('.')) continue;
    entries_.push_back(entryFor(*it));
  }
  std::ranges::sort(entries_, [](const OpenPanelEntry& a, const OpenPanelEntry& b) {
    const auto left = platform::lowercasedASCII(a.name), right = platform::lowercasedASCII(b.name);
    // Names differing only in case, such as `README` and `readme`, fall back to the exact
    // comparison, so their order doesn't depend on how the directory was read.
    return left != right ? left < right : a.name < b.name;
  });
}

void OpenPanelWindow::browse(const std::filesystem::path& folder) {
  if (folder.empty() || !isDirectory(folder)) return;
  // Must come before `reload`: Command-Down passes a path that lives inside `entries_`, which
  // `reload` clears, leaving `folder` dangling.
  directory_ = folder;
  selection_.reset();
  firstVisibleRow_ = 0;
  reload();
}

void OpenPanelWindow::select(std::optional<std::size_t> index) {
  // Keeps a selection always inside `entries_`, which `canOpen` and `open` rely on when they index
  // without a check.
  if (index && *index >= entries_.size()) index.reset();
  selection_ = index;
  if (!index) return;
  // The list scrolls so that the selected row shows.
  if (*index < firstVisibleRow_) firstVisibleRow_ = *index;
  // Twelve whole rows fit (274 / 22). Selecting entry 12 from the top scrolls to 12 + 1 - 12 = 1,
  // so entries 1 to 12 show.
  if (*index >= firstVisibleRow_ + visibleRowCount())
    firstVisibleRow_ = *index + 1 - visibleRowCount();
}

// Mirrors the branches of `open`, so the two must change together.
bool OpenPanelWindow::canOpen() const {
  if (selection_) {
    const auto& entry = entries_[*selection_];
    return entry.isChoosable || entry.isDirectory;
  }
  return panel_.canChooseDirectories;
}

void OpenPanelWindow::open() {
  if (selection_) {
    const auto entry = entries_[*selection_];
    if (!entry.isChoosable) {
      if (entry.isDirectory) browse(entry.path);
      return;
    }
    // `urls` has to be filled before `respond`, whose completion may read it at once.
    panel_.urls = {entry.path};
  } else {
    if (!panel_.canChooseDirectories) return;
    panel_.urls = {directory_};
  }
  // Answering may release this window.
  panel_.respond(kModalResponseOK);
}

void OpenPanelWindow::cancel() { panel_.respond(kModalResponseCancel); }

}  // namespace ondrel::platform
